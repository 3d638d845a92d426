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

std::string lb(int64_t b) { return "Lb" + std::to_string(b); }

// The block layout: which positions are written, in which order, and which
// are aligned as loop heads.
struct Layout {
  std::vector<uint8_t> forward;
  std::vector<uint8_t> out_of_line;
  std::vector<int32_t> order;
  std::vector<int64_t> rank;
  std::vector<uint8_t> header;
};

Layout lay_out(const Kir& k, const Cfg& g, const Allocation& a, const std::vector<int64_t>& ex) {
  int32_t n = cfg_size(g);
  Layout l;
  l.forward.assign(n, 0);
  l.out_of_line.assign(n, 0);
  l.rank.assign(n, -1);
  l.header.assign(n, 0);
  for (int32_t i = 1; i < n; i++)
    if (jump_target(k, BlockId(g.blocks[i])).raw() != g.blocks[i]) l.forward[i] = 1;
  if (ex.size() == 2) {
    int32_t p = cfg_pos(g, BlockId(ex[0]));
    if (p > 0 && npreds(g, p) == 1) l.forward[p] = 1;
  }
  for (int32_t i = 0; i < n; i++) {
    int32_t b = g.blocks[i];
    if (l.forward[i] || k.term_kind[b] != G_TM_BR) continue;
    for (int side = 0; side < 2; side++) {
      int32_t gb = side == 0 ? k.term_b[b] : k.term_c[b];
      int32_t hb = side == 0 ? k.term_c[b] : k.term_b[b];
      int32_t gp = cfg_pos(g, BlockId(gb));
      if (gp > 0 && npreds(g, gp) == 1 && k.term_kind[gb] == G_TM_JMP &&
          jump_target(k, BlockId(k.term_a[gb])) == jump_target(k, BlockId(hb)) &&
          stores_or_calls(k, BlockId(gb)))
        l.out_of_line[gp] = 1;
    }
  }
  for (int32_t i = 1; i < n; i++) {
    int32_t b = g.blocks[i];
    if (k.term_kind[b] != G_TM_RET) continue;
    int64_t v = k.term_a[b];
    if (v < 0 || k.ops[v] != G_K_PAIR) continue;
    int64_t tag = k.opb[v];
    if (k.ops[tag] == G_K_CONST && k.opa[tag] != 0) l.out_of_line[i] = 1;
  }
  l.order.reserve(n);
  for (int pass = 0; pass < 2; pass++)
    for (int32_t i = 0; i < n; i++)
      if (!l.forward[i] && l.out_of_line[i] == pass) l.order.push_back(i);
  for (size_t r = 0; r < l.order.size(); r++) l.rank[l.order[r]] = static_cast<int64_t>(r);
  std::vector<int64_t> targets;
  for (size_t r = 0; r < l.order.size(); r++) {
    int32_t p = l.order[r];
    targets.clear();
    branch_targets(k, a, BlockId(g.blocks[p]), targets);
    for (int64_t t : targets) {
      int32_t m = cfg_pos(g, BlockId(t));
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

  bool at(int64_t t) const {
    if (rank < 0 || t < 0) return false;
    int32_t p = cfg_pos(g, BlockId(static_cast<int32_t>(t)));
    return p >= 0 && l.rank[p] >= 0 && group[l.rank[p]] == group[rank];
  }
};

// Block b's jump lands in group `to` and moves nothing.
bool silent_jump(const Sel& s, const Cfg& g, const Layout& l, const std::vector<int32_t>& group,
                 int64_t b, int32_t to) {
  const Kir& k = s.k;
  if (k.term_kind[b] != G_TM_JMP || !block_is_empty(k, BlockId(b))) return false;
  int64_t u = k.term_a[b];
  int32_t p = cfg_pos(g, jump_target(k, BlockId(u)));
  if (p < 0 || l.rank[p] < 0 || group[l.rank[p]] != to) return false;
  for (int64_t i = k.blk_first[u]; i >= 0; i = k.next[i]) {
    if (k.ops[i] != G_K_PHI || loc_of(s.a, i) == G_L_NONE) continue;
    int64_t at = phi_pos(k, static_cast<int32_t>(i), static_cast<int32_t>(b));
    if (at < 0 || k.pool[at] < 0) return false;
    int64_t src = loc_of(s.a, k.pool[at]);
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
void cmp_edges(const Sel& s, int64_t c, int64_t tt, int64_t te, const Next& next) {
  int64_t cc = s.k.opa[c], x = s.k.opb[c], y = s.k.opc[c];
  if (next.at(tt)) {
    emit_cmp_branch(s, cc_negate(cc), ValueId(x), ValueId(y), lb(te));
    return;
  }
  emit_cmp_branch(s, cc, ValueId(x), ValueId(y), lb(tt));
  if (!next.at(te)) s.em.line("_JMP " + lb(te));
}

void emit_jmp(const Sel& s, int64_t b, int64_t u, const Next& next) {
  const Kir& k = s.k;
  MoveSet ms;
  for (int64_t i = k.blk_first[u]; i >= 0; i = k.next[i]) {
    if (k.ops[i] != G_K_PHI || loc_of(s.a, i) == G_L_NONE) continue;
    int64_t at = phi_pos(k, static_cast<int32_t>(i), static_cast<int32_t>(b));
    if (at < 0 || k.pool[at] < 0)
      internal_failure("phi v" + std::to_string(i) + " has no value from block " +
                       std::to_string(b));
    add_move(k, s.a, ms, ValueId(k.pool[at]), loc_of(s.a, i));
  }
  par_move(s.em, ms);
  int64_t t = jump_target(k, BlockId(u)).raw();
  int64_t ht = header_test(k, s.a, BlockId(t)).raw();
  if (ht >= 0 && !next.at(t)) {
    cmp_edges(s, ht, jump_target(k, BlockId(k.term_b[t])).raw(),
              jump_target(k, BlockId(k.term_c[t])).raw(), next);
    return;
  }
  if (!next.at(t)) s.em.line("_JMP " + lb(t));
}

// The operands "p, o" or "p, i" of a byte load folded into a branch, and
// the branch macros' suffix for them ("B" or "BX").
std::string byte_opnd(const Sel& s, int64_t c, std::string& suffix) {
  const Kir& k = s.k;
  int64_t e = k.opa[c];
  if (loc_of(s.a, e) != G_L_FOLDED) {
    suffix = "B";
    return mem_opnd(s, ValueId(c), G_R_SCRATCH1);
  }
  int64_t base = k.opa[e], idx = k.opb[e];
  std::string p = opnd(s, base, G_R_SCRATCH1);
  if (loc_of(s.a, idx) == G_L_CONST) {
    suffix = "B";
    return p + ", " + std::to_string(k.opb[c] + k.opa[idx] * k.opc[e]);
  }
  suffix = "BX";
  return p + ", " + opnd(s, idx, G_R_SCRATCH2);
}

void emit_br(const Sel& s, int64_t b, const Next& next) {
  const Kir& k = s.k;
  int64_t c = k.term_a[b], bt = k.term_b[b], be = k.term_c[b];
  if (block_has_phi(k, BlockId(bt)) || block_has_phi(k, BlockId(be)))
    fatal(-1, 0, "E0099", "internal error: phi on a critical edge");
  int64_t tt = jump_target(k, BlockId(bt)).raw(), te = jump_target(k, BlockId(be)).raw();
  bool folded = c >= s.a.first && c < s.a.first + s.a.count && s.a.folded[c - s.a.first] != 0;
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

void emit_ret(const Sel& s, int64_t v) {
  if (v >= 0 && s.k.ops[v] == G_K_PAIR) {
    MoveSet ms;
    add_move(s.k, s.a, ms, ValueId(s.k.opa[v]), 0);
    add_move(s.k, s.a, ms, ValueId(s.k.opb[v]), 1);
    par_move(s.em, ms);
  } else if (v >= 0) {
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
  std::vector<int64_t> ex = early_exit(k, em, g, fn, a.param_count);
  em.line("_ENTER " + std::to_string(a.slot_count + static_cast<int64_t>(a.saved_regs.size())));
  emit_saves(a, em, "_STL");

  MoveSet params;
  int64_t p = a.param_count;
  for (int64_t i = k.blk_first[g.blocks[0]]; i >= 0; i = k.next[i]) {
    if (k.ops[i] != G_K_PARAM || loc_of(a, i) == G_L_NONE) continue;
    int64_t idx = k.opa[i];
    add_raw(params, p <= 6 ? arg_reg(idx) : G_L_ARG + (p - 1 - idx), 0, loc_of(a, i));
  }
  par_move(em, params);

  Layout l = lay_out(k, g, a, ex);
  std::vector<int32_t> group = fall_groups(s, g, l);
  int64_t lines = static_cast<int64_t>(std::min(k.line.size(), k.inlined.size()));
  for (size_t r = 0; r < l.order.size(); r++) {
    int32_t pos = l.order[r];
    int64_t b = g.blocks[pos];
    // A loop head's alignment padding is not run into: the block before it
    // jumps there as though it did not follow.
    bool falls = r + 1 < l.order.size() && !l.header[l.order[r + 1]];
    Next next{g, l, group, falls ? static_cast<int64_t>(r + 1) : -1};
    if (l.header[pos]) em.line(".p2align 6");
    em.put(lb(b) + ":\n");
    for (int64_t i = k.blk_first[b]; i >= 0;) {
      if (i < lines) em.mark_line(k.line[i], k.inlined[i]);
      int64_t t = emit_pair(s, ValueId(i)).raw();
      if (t >= 0) {
        i = k.next[t];
        continue;
      }
      emit_inst_ra(s, st, ValueId(i));
      i = k.next[i];
    }
    switch (k.term_kind[b]) {
      case G_TM_JMP:
        emit_jmp(s, b, k.term_a[b], next);
        break;
      case G_TM_BR:
        if (pos == 0 && ex.size() == 2) {
          if (!next.at(ex[1])) em.line("_JMP " + lb(ex[1]));
        } else {
          emit_br(s, b, next);
        }
        break;
      case G_TM_RET:
        emit_ret(s, k.term_a[b]);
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
