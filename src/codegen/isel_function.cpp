// One optimised function as macro-assembly text: label, first line mark,
// early-exit guard, prologue with the callee-saved saves, the parameter
// moves, the blocks in their layout (forwarding blocks left out, one-sided
// arms that store or call and failure returns moved to the end, backward
// branch targets aligned with their padding jumped over, loop tests copied
// to the bottom of the body, no jump past blocks that write nothing),
// and the trap stubs of the function's checks.
#include <string>

#include "codegen/isel.h"
#include "codegen/liveness.h"
#include "codegen/regalloc.h"
#include "support/fail.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

std::string lb(BlockId b) { return "Lb" + std::to_string(b.raw()); }

// The block layout: which positions are written, in which order, and which
// are aligned as loop heads.
struct Layout {
  std::vector<uint8_t> forward;
  std::vector<uint8_t> out_of_line;
  std::vector<int32_t> order;
  std::vector<int64_t> rank;
  std::vector<uint8_t> header;
};

Layout lay_out(const Kir& k, const Cfg& g, const Allocation& a, const std::vector<BlockId>& ex) {
  int32_t n = cfg_size(g);
  Layout l;
  l.forward.assign(n, 0);
  l.out_of_line.assign(n, 0);
  l.rank.assign(n, -1);
  l.header.assign(n, 0);
  for (int32_t i = 1; i < n; i++)
    if (jump_target(k, g.blocks[i]) != g.blocks[i]) l.forward[i] = 1;
  if (ex.size() == 2) {
    int32_t p = cfg_pos(g, ex[0]);
    if (p > 0 && npreds(g, p) == 1) l.forward[p] = 1;
  }
  for (int32_t i = 0; i < n; i++) {
    BlockId b = g.blocks[i];
    if (l.forward[i] || k.term_kind[b] != G_TM_BR) continue;
    for (int side = 0; side < 2; side++) {
      const Br br = as<Br>(k, b);
      BlockId gb = side == 0 ? br.if_true : br.if_false;
      BlockId hb = side == 0 ? br.if_false : br.if_true;
      int32_t gp = cfg_pos(g, gb);
      if (gp > 0 && npreds(g, gp) == 1 && k.term_kind[gb] == G_TM_JMP &&
          jump_target(k, as<Jmp>(k, gb).target) == jump_target(k, hb) && stores_or_calls(k, gb))
        l.out_of_line[gp] = 1;
    }
  }
  for (int32_t i = 1; i < n; i++) {
    BlockId b = g.blocks[i];
    if (k.term_kind[b] != G_TM_RET) continue;
    ValueId v = as<Ret>(k, b).value;
    if (v.is_none() || k.ops[v] != G_K_PAIR) continue;
    ValueId tag = as<Pair>(k, v).second;
    if (k.ops[tag] == G_K_CONST && as<Const>(k, tag).value != 0) l.out_of_line[i] = 1;
  }
  l.order.reserve(n);
  for (int pass = 0; pass < 2; pass++)
    for (int32_t i = 0; i < n; i++)
      if (!l.forward[i] && l.out_of_line[i] == pass) l.order.push_back(i);
  for (size_t r = 0; r < l.order.size(); r++) l.rank[l.order[r]] = static_cast<int64_t>(r);
  std::vector<BlockId> targets;
  for (size_t r = 0; r < l.order.size(); r++) {
    int32_t p = l.order[r];
    targets.clear();
    branch_targets(k, a, g.blocks[p], targets);
    for (BlockId t : targets) {
      int32_t m = cfg_pos(g, t);
      if (m >= 0 && !l.forward[m] && l.rank[m] >= 0 && l.rank[m] <= static_cast<int64_t>(r) &&
          dominates_rpo(g, m, p))
        l.header[m] = 1;
    }
  }
  return l;
}

// Where the end of a block falls through to. Blocks that write nothing
// (an empty block whose jump needs no move and lands where it falls) are
// one place with the block they fall into: a run of them and that block
// form a group, and a target anywhere in the group needs no jump.
struct Next {
  const Cfg& g;
  const Layout& l;
  const std::vector<int32_t>& group;  // per layout rank
  int64_t rank;                       // the rank fallen into; -1 for none

  bool at(BlockId t) const {
    if (rank < 0 || t.is_none()) return false;
    int32_t p = cfg_pos(g, t);
    return p >= 0 && l.rank[p] >= 0 && group[l.rank[p]] == group[rank];
  }
};

// Block b's jump lands in group `to` and moves nothing.
bool silent_jump(const Sel& s, const Cfg& g, const Layout& l, const std::vector<int32_t>& group,
                 BlockId b, int32_t to) {
  const Kir& k = s.k;
  if (k.term_kind[b] != G_TM_JMP || !block_is_empty(k, b)) return false;
  BlockId u = as<Jmp>(k, b).target;
  int32_t p = cfg_pos(g, jump_target(k, u));
  if (p < 0 || l.rank[p] < 0 || group[l.rank[p]] != to) return false;
  for (ValueId i = first_of(k, u); !i.is_none(); i = next_of(k, i)) {
    if (k.ops[i] != G_K_PHI || loc_of(s.a, i) == G_L_NONE) continue;
    int64_t at = phi_pos(k, i, b);
    if (at < 0 || k.pool[at] < 0) return false;
    int64_t src = loc_of(s.a, ValueId(k.pool[at]));
    if (src == G_L_CONST || src == G_L_NONE || src != loc_of(s.a, i)) return false;
  }
  return true;
}

// The group of every layout rank, from the end: a block that writes
// nothing and is not run into as a loop head joins the group after it.
std::vector<int32_t> fall_groups(const Sel& s, const Cfg& g, const Layout& l) {
  auto n = static_cast<int32_t>(l.order.size());
  std::vector<int32_t> group(static_cast<size_t>(n));
  for (int32_t r = n - 1; r >= 0; r--) {
    group[r] = r;
    int32_t pos = l.order[r];
    if (r + 1 < n && pos != 0 && !l.header[l.order[r + 1]] &&
        silent_jump(s, g, l, group, g.blocks[pos], group[r + 1]))
      group[r] = group[r + 1];
  }
  return group;
}

// The branch at the end of a block on a folded comparison, or a copy of
// the test of the block a jump reaches.
void cmp_edges(const Sel& s, ValueId c, BlockId tt, BlockId te, const Next& next) {
  const Bin test = as<Bin>(s.k, c);
  int64_t cc = test.code;
  ValueId x = test.lhs, y = test.rhs;
  if (is_float_cmp(cc)) {
    if (next.at(tt)) {
      emit_float_branch(s, c, true, lb(te));
      return;
    }
    emit_float_branch(s, c, false, lb(tt));
    if (!next.at(te)) s.em.line("_JMP " + lb(te));
    return;
  }
  if (next.at(tt)) {
    emit_cmp_branch(s, cc_negate(cc), x, y, lb(te));
    return;
  }
  emit_cmp_branch(s, cc, x, y, lb(tt));
  if (!next.at(te)) s.em.line("_JMP " + lb(te));
}

void emit_jmp(const Sel& s, BlockId b, BlockId u, const Next& next) {
  const Kir& k = s.k;
  MoveSet ms;
  for (ValueId i = first_of(k, u); !i.is_none(); i = next_of(k, i)) {
    if (k.ops[i] != G_K_PHI || loc_of(s.a, i) == G_L_NONE) continue;
    int64_t at = phi_pos(k, i, b);
    if (at < 0 || k.pool[at] < 0)
      internal_failure("phi v" + std::to_string(i.raw()) + " has no value from block " +
                       std::to_string(b.raw()));
    add_move(k, s.a, ms, ValueId(k.pool[at]), loc_of(s.a, i));
  }
  par_move(s.em, ms);
  BlockId t = jump_target(k, u);
  ValueId ht = header_test(k, s.a, t);
  if (!ht.is_none() && !next.at(t)) {
    const Br br = as<Br>(k, t);
    cmp_edges(s, ht, jump_target(k, br.if_true), jump_target(k, br.if_false), next);
    return;
  }
  if (!next.at(t)) s.em.line("_JMP " + lb(t));
}

// The operands "p, o" or "p, i" of a byte load folded into a branch, and
// the branch macros' suffix for them ("B" or "BX").
std::string byte_opnd(const Sel& s, ValueId c, std::string& suffix) {
  const Kir& k = s.k;
  const Load load = as<Load>(k, c);
  ValueId e = load.addr;
  if (loc_of(s.a, e) != G_L_FOLDED) {
    suffix = "B";
    return mem_opnd(s, c, G_R_SCRATCH1);
  }
  const ElemAddr elem = as<ElemAddr>(k, e);
  ValueId base = elem.base, idx = elem.index;
  std::string p = opnd(s, base, G_R_SCRATCH1);
  if (loc_of(s.a, idx) == G_L_CONST) {
    suffix = "B";
    return p + ", " + std::to_string(load.offset + as<Const>(k, idx).value * elem.size);
  }
  suffix = "BX";
  return p + ", " + opnd(s, idx, G_R_SCRATCH2);
}

void emit_br(const Sel& s, BlockId b, const Next& next) {
  const Kir& k = s.k;
  const Br br = as<Br>(k, b);
  ValueId c = br.cond;
  BlockId bt = br.if_true, be = br.if_false;
  if (block_has_phi(k, bt) || block_has_phi(k, be))
    fatal(-1, 0, "E0099", "internal error: phi on a critical edge");
  BlockId tt = jump_target(k, bt), te = jump_target(k, be);
  bool folded = c.raw() >= s.a.first && c.raw() < s.a.first + s.a.count &&
                s.a.folded[c.raw() - s.a.first] != 0;
  if (folded && k.ops[c] != G_K_LOAD) {
    cmp_edges(s, c, tt, te, next);
    return;
  }
  // A folded byte load is tested where it lies in memory.
  std::string m, r = folded ? byte_opnd(s, c, m) : opnd(s, c, G_R_SCRATCH1);
  if (next.at(tt)) {
    s.em.line("_BZ" + m + " " + r + ", " + lb(te));
    return;
  }
  s.em.line("_BNZ" + m + " " + r + ", " + lb(tt));
  if (!next.at(te)) s.em.line("_JMP " + lb(te));
}

void emit_ret(const Sel& s, ValueId v) {
  if (!v.is_none() && s.k.ops[v] == G_K_PAIR) {
    MoveSet ms;
    const Pair pair = as<Pair>(s.k, v);
    add_move(s.k, s.a, ms, pair.first, 0);
    add_move(s.k, s.a, ms, pair.second, 1);
    par_move(s.em, ms);
  } else if (!v.is_none()) {
    load_into(s, v, 0);
  }
  emit_restore(s.a, s.em);
}

}  // namespace

void emit_function_alloc(const Kir& k, IselOut& em, FuncId fn, const Cfg& g,
                         const Allocation& a) {
  Sel s{k, a, em};
  IselState st;
  em.put(k.fn_name[fn] + ":\n");
  em.set_current(-1, 0);
  em.mark_line(first_line(k, fn), 0);
  std::vector<BlockId> ex = early_exit(k, em, g, fn, a.param_count);
  em.line("_ENTER " + std::to_string(frame_words(a)));
  emit_saves(a, em, "_STL");

  MoveSet params;
  int64_t p = a.param_count;
  for (ValueId i = first_of(k, g.blocks[0]); !i.is_none(); i = next_of(k, i)) {
    if (k.ops[i] != G_K_PARAM || loc_of(a, i) == G_L_NONE) continue;
    int64_t idx = as<Param>(k, i).index;
    add_raw(params, p <= 6 ? arg_reg(idx) : G_L_ARG + (p - 1 - idx), 0, loc_of(a, i));
  }
  par_move(em, params);

  Layout l = lay_out(k, g, a, ex);
  std::vector<int32_t> group = fall_groups(s, g, l);
  int64_t lines = static_cast<int64_t>(std::min(k.line.size(), k.inlined.size()));
  for (size_t r = 0; r < l.order.size(); r++) {
    int32_t pos = l.order[r];
    BlockId b = g.blocks[pos];
    // A loop head's alignment padding is not run into: the block before it
    // jumps there as though it did not follow.
    bool falls = r + 1 < l.order.size() && !l.header[l.order[r + 1]];
    Next next{g, l, group, falls ? static_cast<int64_t>(r + 1) : -1};
    if (l.header[pos]) em.line(".p2align 6");
    em.put(lb(b) + ":\n");
    for (ValueId i = first_of(k, b); !i.is_none();) {
      if (i.raw() < lines) em.mark_line(pos_word(k, i), k.inlined[i]);
      ValueId t = emit_pair(s, i);
      if (!t.is_none()) {
        i = next_of(k, t);
        continue;
      }
      emit_inst_ra(s, st, i);
      i = next_of(k, i);
    }
    switch (k.term_kind[b]) {
      case G_TM_JMP:
        emit_jmp(s, b, as<Jmp>(k, b).target, next);
        break;
      case G_TM_BR:
        if (pos == 0 && ex.size() == 2) {
          if (!next.at(ex[1])) em.line("_JMP " + lb(ex[1]));
        } else {
          emit_br(s, b, next);
        }
        break;
      case G_TM_RET:
        emit_ret(s, as<Ret>(k, b).value);
        break;
      default:
        em.line("_LI rdi, 0");
        emit_restore(a, em);
    }
  }

  em.set_current(-1, em.current_inlined());
  for (size_t i = 0; i < st.trap_labels.size(); i++) {
    em.mark_line(st.trap_lines[i], st.trap_inlined[i]);
    em.put("Lk" + std::to_string(st.trap_labels[i]) + ":\n");
    em.line("_CALL " + std::string(trap_routine(st.trap_kinds[i])));
  }
}

void emit_function_ra(const Kir& k, const RegTables& regs, IselOut& em, FuncId fn) {
  Cfg g = build_cfg(k, fn);
  Allocation a = allocate(k, fn, g, regs);
  emit_function_alloc(k, em, fn, g, a);
}

void emit_function_ra(EmitSource& src, const RegTables& regs, Emitter& e, FuncId fn) {
  CheckerOut out(e, src);
  emit_function_ra(src.kir, regs, out, fn);
}

}  // namespace kvc
