// The global-borrow pass.
//
// While bodies are checked, the notes of gbnotes.cpp record which var
// globals are borrowed at each call and at each drop that may run a user
// drop function, and the ownership checks record every write of a global.
// Whether the code such a call or drop runs may write a borrowed global
// depends on the whole program (what the callee calls, what a function
// value may hold, which drop functions letting a value go runs, the type
// arguments of generic calls): the effect summary (effects.cpp) answers it
// for every function. This pass runs once after every body has been
// checked and reports E0461 at the first call or drop point that may run a
// function whose summary writes a global borrowed there.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

void add_unique(std::vector<int64_t>& list, int64_t x) {
  if (!syn::contains(list, x)) list.push_back(x);
}

// The type-argument list of a call, none when it has none.
TypeListId call_targs(const Checker& ck, NodeId call) {
  const auto& col = ck.node[NC_CALL_TARGS];
  const size_t i = syn::at(ck.tree(), call);
  return i < col.size() ? TypeListId(col[i]) : TypeListId::none();
}

// The position of a type parameter's declaration among a function's
// compile-time parameters, -1 when it is not there.
int64_t tparam_pos(Checker& ck, DeclId fn, DeclId decl) {
  const SyntaxTree& t = ck.tree();
  if (fn.is_none() || syn::kind(t, fn) != G_D_FN) return -1;
  const ListId params = ct_params(ck, fn);
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++)
    if (syn::nat(t, params, i) == decl.raw()) return i;
  return -1;
}

std::string fn_name(Checker& ck, DeclId f) { return nm(ck, NamedDecl{ck.tree(), f}.name()); }

bool is_fn_expr(const Checker& ck, DeclId f) {
  for (const Checker::ClosureEntry& c : ck.cls)
    if (c.fn_node == f.raw() && c.is_expr == 1) return true;
  return false;
}

// Who wrote a global, as the message shows it.
std::string gb_writer(Checker& ck, int32_t record) {
  const GlobalWriteRef w = fx_write(ck, record);
  const std::string line = std::to_string(syn::line(ck.tree(), w.node));
  if (is_fn_expr(ck, w.writer)) return "a function expression writes it, line " + line;
  return "'" + fn_name(ck, w.writer) + "' writes it, line " + line;
}

// The write record by which running a function may write the global (or,
// with whole set, assign it whole), 0 when it may not.
int32_t writes(const Checker& ck, DeclId f, NameId g, bool whole) {
  for (const EffectSummary::Effect& e : fx_of(ck, f))
    if (e.local.is_none() && e.key == g.raw()) return whole ? e.whole : e.write;
  return 0;
}

// The functions a row's call or drop may run first, in the order they are
// looked at: a named callee (and the drops its type parameters stand for
// at this call), what a function value of the type may hold, or the drop
// functions of the type let go.
std::vector<int64_t> candidates(Checker& ck, const Checker::GbNote& row, std::vector<int64_t>& memo) {
  std::vector<int64_t> out;
  if (row.kind == 0) {
    const DeclId target(row.target);
    out.push_back(target.raw());
    const TypeListId list = call_targs(ck, row.node);
    const EffectSummary& S = ck.effects;
    if (list.is_none()) return out;
    for (int32_t i = S.pair_head.get(target.raw()); i != 0; i = S.pairs[static_cast<size_t>(i - 1)].prev) {
      const EffectSummary::DropPair& p = S.pairs[static_cast<size_t>(i - 1)];
      if (p.any) {
        for (const Checker::DropImpl& d : ck.drop_impls) out.push_back(d.method.raw());
        continue;
      }
      const TypeId r = resolve(ck, p.type);
      if (tk(ck.types, r) != G_TK_TPARAM) continue;
      const int64_t k = tparam_pos(ck, target, type_as<DeclTy>(ck.types, r).decl);
      if (k < 0 || k >= tl_len(ck.types, list)) continue;
      for (int64_t d : fx_drops(ck, TypeId(tl_at(ck.types, list, k)), memo)) out.push_back(d);
    }
  } else if (row.kind == 1) {
    for (const DeclId f : value_targets(ck, TypeId(row.target))) out.push_back(f.raw());
    std::vector<DeclId> closures;
    fx_closures_of(ck, TypeId(row.target), closures);
    for (const DeclId c : closures) out.push_back(c.raw());
  } else {
    out = fx_drops(ck, TypeId(row.target), memo);
  }
  return out;
}

}  // namespace

void gb_checks(Checker& ck) {
  if (ck.gwrites.empty() && ck.c_global_writes.empty()) return;
  if (ck.gb_notes.empty()) return;
  std::vector<int64_t> memo;
  // Per borrowed global and whole flag, in order of first note.
  std::vector<int64_t> keys;
  for (const Checker::GbNote& n : ck.gb_notes) add_unique(keys, 2 * n.global.raw() + n.whole);
  for (const int64_t key : keys) {
    const NameId g(key / 2);
    const bool whole = key % 2 == 1;
    std::vector<int64_t> reported;
    for (size_t row = 0; row < ck.gb_notes.size(); row++) {
      const Checker::GbNote note = ck.gb_notes[row];
      if (2 * note.global.raw() + note.whole != key || syn::contains(reported, note.node.raw())) continue;
      for (int64_t c : candidates(ck, note, memo)) {
        const int32_t record = c > 0 ? writes(ck, DeclId(c), g, whole) : 0;
        if (record == 0) continue;
        reported.push_back(note.node.raw());
        const std::string by = gb_writer(ck, record);
        const std::string global = nm(ck, g);
        if (sym(ck, g) != G_SY_GLOBAL) {
          // Region objects of a struct (region_object_key): any binding may
          // reach the one borrowed.
          const size_t dot = global.find('.');
          const std::string what = "region objects of '" + global.substr(0, dot) + "'" +
                                   (dot == std::string::npos ? "" : " (their " + global.substr(dot + 1) + ")");
          err(ck, note.node, "E0410",
              (note.kind == 2 ? "a value let go here runs " + fn_name(ck, DeclId(c)) + ", which" : std::string("this call")) +
                  " may write " + what + ", one of which is borrowed here (" + by +
                  "): end the borrow first");
          break;
        }
        if (note.kind == 2)
          err(ck, note.node, "E0461",
              "a value let go here runs " + fn_name(ck, DeclId(c)) + ", which may write the global '" + global +
                  "', borrowed here (" + by + "): end the borrow before the value goes, or let it go after");
        else
          err(ck, note.node, "E0461",
              "this call may write the global '" + global + "', which is borrowed here (" + by +
                  "): end the borrow before the call, or copy what it reads");
        break;
      }
    }
  }
}

}  // namespace kvc
