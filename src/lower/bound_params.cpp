// The whole program's step after every function is lowered: the functions
// only ever reached by a direct `call` of the Kir get bounds on their
// parameters from what their call sites pass, and the overflow checks
// those bounds prove are removed. A function is left open (its parameters
// unbounded) when anything else may call it: the entry and `main`, an
// exported, C-callable or no-return function, a drop method, the runtime's
// own functions, and any function whose value a `fnaddr` takes (closures,
// tasks, function values and the tables that hold them all take one).
#include <unordered_set>

#include "check/checked_program.h"
#include "ir/opt.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// The symbol the emitted code calls for a name id: the C name of a C or
// C-callable function, else "K_" + its label.
std::string symbol_of(const CheckedProgram& ck, NameId name) {
  const int64_t s = ck.sym(name);
  if (s == G_SY_FFI) return ck.nm(name);
  if (s == G_SY_FN && ck.is_kpl_fn(ck.sym_decl(name))) return ck.nm(name);
  return "K_" + lab(ck.nm(name));
}

}  // namespace

void bound_params(Lowerer& L) {
  Kir& k = L.kir;
  const CheckedProgram& C = *L.ck;
  std::unordered_map<std::string, FuncId> by_symbol;
  for (int32_t f = 0; f < kir_fns(k); f++) by_symbol[k.fn_name[FuncId(f)]] = FuncId(f);
  // A library has no entry: any function may be called from outside.
  if (by_symbol.count("kivo_main") == 0) return;
  std::unordered_set<std::string> open = {"kivo_main", "K_" + lab(C.diag().entry)};
  const ParserState& ps = C.parser();
  for (int64_t d : ps.kpl_fns) open.insert(C.nm(FnDecl{ps.tree, NodeId(d)}.name()));
  for (int64_t d : ps.noreturn_fns) open.insert(symbol_of(C, FnDecl{ps.tree, NodeId(d)}.name()));
  for (int64_t d : ps.export_fns) open.insert("K_" + lab(C.nm(FnDecl{ps.tree, NodeId(d)}.name())));
  for (const Lowerer::LabelRow& r : L.drop_insts) open.insert(symbol_of(C, r.label));
  std::unordered_set<int64_t> dropped;
  std::vector<ValueId> calls;
  for (int32_t i = 0; i < kir_size(k); i++) {
    const ValueId v(i);
    const int op = k.ops[v];
    if (op == G_K_FNADDR) open.insert(symbol_of(C, NameId(as<FnAddr>(k, v).name)));
    if (op == G_K_CALL) calls.push_back(v);
    if (op == G_K_DROP && dropped.insert(as<Drop>(k, v).type).second)
      for (int64_t m : C.drop_methods_of(TypeId(as<Drop>(k, v).type)))
        open.insert(symbol_of(C, FnDecl{ps.tree, NodeId(m)}.name()));
  }
  std::unordered_map<int64_t, FuncId> closed;
  for (ValueId v : calls) {
    const int64_t name = as<Call>(k, v).callee;
    if (closed.count(name) != 0) continue;
    const std::string sym = symbol_of(C, NameId(name));
    if (sym.compare(0, 2, "K_") != 0 || sym.compare(0, 7, "K___rt_") == 0 || open.count(sym) != 0) continue;
    const auto at = by_symbol.find(sym);
    if (at != by_symbol.end()) closed[name] = at->second;
  }
  if (closed.empty()) return;
  for (FuncId f : param_ranges(k, closed)) {
    // The checks proven now are new removals: the first run counted them kept.
    BceLog log;
    log.report = true;
    if (bce(k, f, log) == 0 && log.kind.empty()) continue;
    for (size_t i = 0; i < log.kind.size(); i++) {
      // Only bounds and overflow checks are counted kept (a branch is not),
      // and none are when the first run was switched off.
      const uint8_t kind = log.kind[i];
      if (kind < 2 && L.bce_log.kept[kind] > 0) L.bce_log.kept[kind]--;
      if (!L.bce_log.report) continue;
      L.bce_log.line.push_back(log.line[i]);
      L.bce_log.kind.push_back(log.kind[i]);
      L.bce_log.by.push_back(log.by[i]);
    }
    tidy(k, f);
  }
}

}  // namespace kvc
