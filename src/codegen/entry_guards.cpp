// Early exits of optimised functions. A function whose entry block only
// compares a parameter with a small constant or another parameter, and
// returns a parameter or a small constant on one side, tests that first and
// returns without a frame ("Lpro" + fn follows the test). A direct call of
// such a function within the same section makes the test itself after the
// argument moves and calls the prologue label, so that the calls that would
// return at once are never made (the monitor's functions excepted).
#include <algorithm>
#include <string>

#include "codegen/isel.h"
#include "codegen/regalloc.h"

namespace kvc {

namespace {

bool small_const(const Kir& k, ValueId i) {
  return k.ops[i] == G_K_CONST && imm_small(as<Const>(k, i).value);
}

bool plain_block(const Kir& k, BlockId b) {
  for (ValueId i = first_of(k, b); !i.is_none(); i = next_of(k, i))
    if (k.ops[i] != G_K_CONST && k.ops[i] != G_K_NOP) return false;
  return true;
}

std::string pro_label(int64_t fn) { return "Lpro" + std::to_string(fn); }

// The compare-and-branch line that goes to `label` when the guard's
// condition `cc` holds.
std::string guard_branch(const EntryGuard& g, int64_t cc, const std::string& label) {
  std::string head = "_B" + std::string(cc_name(cc));
  if (g.y < 0)
    return head + "I " + rname(g.x) + ", " + std::to_string(g.k) + ", " + label;
  return head + " " + rname(g.x) + ", " + rname(g.y) + ", " + label;
}

// The line that puts the early result into rdi, or "" when it is there.
std::string result_line(const EntryGuard& g) {
  if (g.ret < 0) return "_LI rdi, " + std::to_string(g.ret_k);
  return g.ret == 0 ? "" : "_MOV rdi, " + rname(g.ret);
}

int32_t count_params(const Kir& k, FuncId fn) {
  PoolList list = fn_block_list(k, fn);
  int32_t m = list_len(k, list), n = 0;
  for (int32_t j = 0; j < m; j++)
    for (ValueId i = first_of(k, BlockId(k.pool[list.raw() + 1 + j])); !i.is_none();
         i = next_of(k, i))
      if (k.ops[i] == G_K_PARAM) n++;
  return n;
}

}  // namespace

bool find_entry_guard(const Kir& k, FuncId fn, BlockId entry, int64_t params, EntryGuard& g,
                      BlockId& exit, BlockId& cont) {
  if (params > 6) return false;
  ValueId t = ValueId::none();
  for (ValueId i = first_of(k, entry); !i.is_none(); i = next_of(k, i)) {
    int op = k.ops[i];
    if (op == G_K_PARAM || op == G_K_NOP || small_const(k, i)) continue;
    if (op == G_K_BIN && is_cmp_op(as<Bin>(k, i).code) && t.is_none()) {
      t = i;
      continue;
    }
    return false;
  }
  const Br br = as<Br>(k, entry);
  if (t.is_none() || k.term_kind[entry] != G_TM_BR || br.cond != t) return false;
  const Bin test = as<Bin>(k, t);
  ValueId x = test.lhs, y = test.rhs;
  if (k.ops[x] != G_K_PARAM) return false;
  if (k.ops[y] != G_K_PARAM && !small_const(k, y)) return false;
  ValueId first = fn_first_value(k, fn);
  int64_t side = -1;
  exit = BlockId::none();
  for (int s = 0; s < 2 && exit.is_none(); s++) {
    BlockId o = jump_target(k, s == 0 ? br.if_true : br.if_false);
    if (o == entry || k.term_kind[o] != G_TM_RET || !plain_block(k, o)) continue;
    ValueId v = as<Ret>(k, o).value;
    if (v < first || !(k.ops[v] == G_K_PARAM || small_const(k, v))) continue;
    exit = o;
    side = s;
  }
  if (exit.is_none()) return false;
  g.fn = fn.raw();
  g.params = static_cast<int32_t>(params);
  g.cc = side == 1 ? test.code : cc_negate(test.code);
  g.x = static_cast<int32_t>(arg_reg(as<Param>(k, x).index));
  g.y = k.ops[y] == G_K_PARAM ? static_cast<int32_t>(arg_reg(as<Param>(k, y).index)) : -1;
  g.k = k.ops[y] == G_K_PARAM ? 0 : as<Const>(k, y).value;
  ValueId v = as<Ret>(k, exit).value;
  g.ret = k.ops[v] == G_K_PARAM ? static_cast<int32_t>(arg_reg(as<Param>(k, v).index)) : -1;
  g.ret_k = k.ops[v] == G_K_PARAM ? 0 : as<Const>(k, v).value;
  cont = jump_target(k, side == 0 ? br.if_false : br.if_true);
  return true;
}

std::vector<BlockId> early_exit(const Kir& k, IselOut& em, const Cfg& g, FuncId fn,
                                int64_t params) {
  EntryGuard eg;
  BlockId exit = BlockId::none(), cont = BlockId::none();
  if (!find_entry_guard(k, fn, g.blocks[0], params, eg, exit, cont)) return {};
  std::string pro = pro_label(fn.raw());
  em.line(guard_branch(eg, eg.cc, pro));
  std::string r = result_line(eg);
  if (!r.empty()) em.line(r);
  em.line("_RET");
  em.put(pro + ":\n");
  return {exit, cont};
}

void collect_entry_guards(const Kir& k, Emitter& e, int64_t opt_level) {
  e.guard_labels.clear();
  e.guards.clear();
  if (opt_level <= 0) return;
  std::vector<std::pair<std::string, EntryGuard>> found;
  for (int32_t i = 0; i < kir_fns(k); i++) {
    const FuncId f = FuncId(i);
    // The monitor's functions are left alone: its validator wants each of
    // their checking calls made on every path.
    if (static_cast<size_t>(i) >= e.live.size() || e.live[static_cast<size_t>(i)] == 0 ||
        k.fn_unopt[f] != 0 || k.fn_monitor[f] != 0)
      continue;
    PoolList list = fn_block_list(k, f);
    if (list_len(k, list) <= 0) continue;
    EntryGuard g;
    BlockId exit = BlockId::none(), cont = BlockId::none();
    if (!find_entry_guard(k, f, BlockId(list_at(k, list, 0)), count_params(k, f), g, exit, cont))
      continue;
    g.monitor = k.fn_monitor[f] != 0;
    found.emplace_back(k.fn_name[f], g);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& f : found) {
    e.guard_labels.push_back(std::move(f.first));
    e.guards.push_back(f.second);
  }
}

bool emit_guarded_call(const Sel& s, const std::string& label, int32_t nargs) {
  const Emitter& e = s.em.e;
  auto it = std::lower_bound(e.guard_labels.begin(), e.guard_labels.end(), label);
  if (it == e.guard_labels.end() || *it != label) return false;
  const EntryGuard& g = e.guards[static_cast<size_t>(it - e.guard_labels.begin())];
  if (g.params != nargs || g.monitor || e.in_monitor) return false;
  std::string pro = pro_label(g.fn);
  std::string r = result_line(g);
  if (r.empty()) {
    // The early result is the first argument, already in rdi.
    std::string done = "Lk" + std::to_string(s.em.new_label());
    s.em.line(guard_branch(g, cc_negate(g.cc), done));
    s.em.line("_CALL " + pro);
    s.em.put(done + ":\n");
    return true;
  }
  std::string call = "Lk" + std::to_string(s.em.new_label());
  std::string done = "Lk" + std::to_string(s.em.new_label());
  s.em.line(guard_branch(g, g.cc, call));
  s.em.line(r);
  s.em.line("_JMP " + done);
  s.em.put(call + ":\n");
  s.em.line("_CALL " + pro);
  s.em.put(done + ":\n");
  return true;
}

}  // namespace kvc
