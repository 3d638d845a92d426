// Locations in code (moves, parallel moves, operands) and the pieces every
// selector shares: destination registers, condition codes, compare-and-
// branch and trap stubs.
#include <algorithm>
#include <string>

#include "codegen/isel.h"
#include "support/fail.h"

namespace kvc {

// Allocation covers a contiguous range of ids starting at a.first. With first 100 and 8 locations,
// ids 100 to 107 are valid and any other is reported as out of bounds instead of reading past the
// table.
int64_t loc_of(const Allocation& a, ValueId id) {
  int64_t i = id.raw() - a.first;
  if (i < 0 || i >= static_cast<int64_t>(a.locs.size()))
    kir_out_of_bounds("allocated value", id.raw(), a.first + static_cast<int64_t>(a.locs.size()));
  return a.locs[i];
}

// Emits a move between any two kinds of location. k matters only when src is G_L_CONST, where it
// is the constant itself. A move that cannot be done directly passes through r9, so callers must
// not keep a live value there across such a move.
void emit_move(IselOut& em, int64_t src, int64_t k, int64_t dst) {
  // G_L_CONST names a kind and not a place, so equal numbers do not make a constant move
  // redundant.
  if (src == dst && src != G_L_CONST) return;
  if (is_freg(dst)) {
    const std::string d = std::to_string(freg_num(dst));
    if (is_freg(src)) {
      em.line("_FMOVX " + d + ", " + std::to_string(freg_num(src)));
      return;
    }
    // A float register is filled from a general register only; a constant, slot or argument is
    // brought into r9 first.
    int64_t r = src;
    if (!is_reg(src)) {
      emit_move(em, src, k, G_R_SCRATCH1);
      r = G_R_SCRATCH1;
    }
    em.line("_FMOVXG " + d + ", " + rname(r));
    return;
  }
  if (is_freg(src)) {
    // A whole float register's word; the bits as they are.
    const int64_t r = is_reg(dst) ? dst : G_R_SCRATCH1;
    em.line("_FMOVGX " + rname(r) + ", " + std::to_string(freg_num(src)));
    // A slot cannot take the float directly here: the bits are in r9 now and the recursive call
    // stores them.
    if (r != dst) emit_move(em, r, 0, dst);
    return;
  }
  if (is_reg(dst)) {
    std::string d = rname(dst);
    // Location numbers are ordered: general registers lie below G_L_SLOT, slots run from there up
    // to G_L_ARG, and arguments follow. G_L_SLOT + 3 is therefore read as local 3. The argument
    // test must come before the slot case, which is the last one left.
    if (src == G_L_CONST)
      em.line("_LI " + d + ", " + std::to_string(k));
    else if (src >= G_L_ARG)
      em.line("_LDARG " + d + ", " + std::to_string(src - G_L_ARG));
    else if (src < G_L_SLOT)
      em.line("_MOV " + d + ", " + rname(src));
    else
      em.line("_LDL " + d + ", " + std::to_string(src - G_L_SLOT));
    return;
  }
  // What remains is a stack slot as destination, reached by one store from a register or through
  // r9 from anything else.
  int64_t n = dst - G_L_SLOT;
  if (is_reg(src)) {
    em.line("_STL " + rname(src) + ", " + std::to_string(n));
    return;
  }
  emit_move(em, src, k, G_R_SCRATCH1);
  em.line("_STL r9, " + std::to_string(n));
}

void add_move(const Kir& k, const Allocation& a, MoveSet& ms, ValueId id, int64_t dst) {
  int64_t l = loc_of(a, id);
  if (l == G_L_CONST)
    add_raw(ms, G_L_CONST, as<Const>(k, id).value, dst);
  else
    add_raw(ms, l, 0, dst);
}

// Carries out the moves as if all happened at once: a move is emitted only when no pending move
// still reads its destination. Destinations must be distinct, and r9 must stay out of the set
// because slot-to-slot moves overwrite it. The sources in ms are changed when a cycle is broken.
void par_move(IselOut& em, MoveSet& ms) {
  size_t m = ms.dsts.size();
  if (m == 0) return;
  // The Locations that sources name (r10 included, which breaking a cycle
  // introduces), and how many pending moves still read each.
  std::vector<int64_t> locs(ms.srcs.begin(), ms.srcs.end());
  locs.push_back(G_R_SCRATCH2);
  std::sort(locs.begin(), locs.end());
  locs.erase(std::unique(locs.begin(), locs.end()), locs.end());
  // Gives the position in the sorted list, or -1 for a location that no move reads. Such a
  // destination can never block.
  auto index = [&](int64_t l) {
    auto it = std::lower_bound(locs.begin(), locs.end(), l);
    return it != locs.end() && *it == l ? it - locs.begin() : -1;
  };
  std::vector<int32_t> readers(locs.size(), 0);
  std::vector<uint8_t> pending(m, 0);
  size_t left = 0;
  for (size_t i = 0; i < m; i++)
    if (ms.srcs[i] != ms.dsts[i] || ms.srcs[i] == G_L_CONST) {
      // A move onto itself is left out, otherwise it would count as a reader of its own
      // destination and block itself for good. Constants have no location to be read, so they are
      // pending but not counted.
      pending[i] = 1;
      left++;
      if (ms.srcs[i] != G_L_CONST) readers[index(ms.srcs[i])]++;
    }
  // Blocked: another pending move reads the destination (a move never
  // reads its own destination while pending).
  auto blocked = [&](size_t i) {
    auto at = index(ms.dsts[i]);
    return at >= 0 && readers[at] > 0;
  };
  while (left > 0) {
    bool wrote = false;
    for (size_t i = 0; i < m; i++) {
      if (!pending[i] || blocked(i)) continue;
      emit_move(em, ms.srcs[i], ms.consts[i], ms.dsts[i]);
      pending[i] = 0;
      left--;
      // Releasing the source at once can unblock a move later in the same pass; earlier ones wait
      // for the next pass.
      if (ms.srcs[i] != G_L_CONST) readers[index(ms.srcs[i])]--;
      wrote = true;
    }
    if (wrote) continue;
    // Every pending move is blocked: they form cycles. Save the first
    // one's destination in r10 and let its readers read r10.
    size_t i = 0;
    while (!pending[i]) i++;
    // Swapping locations 1 and 2 shows this: 1->2 and 2->1 block each other, so 2 is saved in r10
    // and the second move reads r10. Then 1->2 is emitted, followed by r10->1. With distinct
    // destinations, all moves being blocked means separate cycles, and each one unwinds completely
    // before another is broken, so r10 is free again in time.
    int64_t l = ms.dsts[i];
    emit_move(em, l, 0, G_R_SCRATCH2);
    auto from = index(l), to = index(G_R_SCRATCH2);
    for (size_t j = 0; j < m; j++)
      if (pending[j] && ms.srcs[j] == l) {
        ms.srcs[j] = G_R_SCRATCH2;
        readers[from]--;
        readers[to]++;
      }
  }
}

// A load folded into its user that is read into a register after all.
bool folded_load(const Sel& s, ValueId id) {
  return loc_of(s.a, id) == G_L_FOLDED && s.k.ops[id] == G_K_LOAD;
}

// Returns the "register, offset" text of an access. An address without a register is loaded into
// scratch first, so the caller must use the text before scratch changes.
std::string mem_opnd(const Sel& s, ValueId id, int64_t scratch) {
  const Access at = as<Access>(s.k, id);
  return opnd(s, at.addr, scratch) + ", " + std::to_string(at.offset);
}

// Returns the name of a register that holds the value. A value already in a register costs no
// code; otherwise scratch is overwritten. Two operands of one instruction therefore need different
// scratch registers.
std::string opnd(const Sel& s, ValueId id, int64_t scratch) {
  int64_t l = loc_of(s.a, id);
  if (is_reg(l)) return rname(l);
  if (folded_load(s, id)) {
    load_into(s, id, scratch);
    return rname(scratch);
  }
  if (l == G_L_CONST)
    emit_move(s.em, G_L_CONST, as<Const>(s.k, id).value, scratch);
  else if (l < G_L_SLOT)
    s.em.line("_LI " + rname(scratch) + ", 0");
  else
    emit_move(s.em, l, 0, scratch);
  return rname(scratch);
}

void load_into(const Sel& s, ValueId id, int64_t reg) {
  int64_t l = loc_of(s.a, id);
  // Only a full 8-byte load whose address is not folded itself can be read back as a plain load;
  // any other stops compilation rather than yield a wrong value.
  if (folded_load(s, id) &&
      (as<Load>(s.k, id).width != 8 || loc_of(s.a, as<Load>(s.k, id).addr) == G_L_FOLDED))
    internal_failure("v" + std::to_string(id.raw()) + " is a load folded into a branch");
  if (folded_load(s, id))
    s.em.line("_LD " + rname(reg) + ", " + mem_opnd(s, id, reg));
  else if (l == G_L_CONST)
    emit_move(s.em, G_L_CONST, as<Const>(s.k, id).value, reg);
  else if (l == G_L_NONE || l == G_L_FOLDED)
    s.em.line("_LI " + rname(reg) + ", 0");
  else
    emit_move(s.em, l, 0, reg);
}

// ------------------------------------------------- shared selector pieces

int64_t dst_reg(const Allocation& a, ValueId v) {
  // Values without a register are computed in r10, and finish_def called with the same register
  // then writes the slot.
  int64_t l = loc_of(a, v);
  return is_reg(l) ? l : G_R_SCRATCH2;
}

void finish_def(const Sel& s, ValueId v, int64_t r) {
  int64_t l = loc_of(s.a, v);
  if (l >= G_L_SLOT && l < G_L_ARG) s.em.line("_STL " + rname(r) + ", " + std::to_string(l - G_L_SLOT));
}

std::string_view cc_name(int64_t op) {
  switch (op) {
    case G_O_EQEQ: return "EQ";
    case G_O_NE: return "NE";
    case G_O_LT: return "LT";
    case G_O_LE: return "LE";
    case G_O_GT: return "GT";
    case G_O_GE: return "GE";
    case G_K_ULT: return "LTU";
    case G_K_ULE: return "LEU";
    case G_K_UGT: return "GTU";
    case G_K_UGE: return "GEU";
    default: return "GE";
  }
}

// Gives the opposite outcome, which is not the same as exchanging the operands: LT becomes GE
// here, while mirror_cmp would turn it into GT.
int64_t cc_negate(int64_t op) {
  switch (op) {
    case G_O_EQEQ: return G_O_NE;
    case G_O_NE: return G_O_EQEQ;
    case G_O_LT: return G_O_GE;
    case G_O_LE: return G_O_GT;
    case G_O_GT: return G_O_LE;
    case G_O_GE: return G_O_LT;
    case G_K_ULT: return G_K_UGE;
    case G_K_ULE: return G_K_UGT;
    case G_K_UGT: return G_K_ULE;
    case G_K_UGE: return G_K_ULT;
    default: return G_O_LE;
  }
}


void emit_cmp_branch(const Sel& s, int64_t cc, ValueId x, ValueId y, std::string_view label) {
  std::string lb(label);
  // The right operand is tested first, so with two constants the right one becomes the immediate
  // and the left one is loaded into r9.
  if (loc_of(s.a, y) == G_L_CONST) {
    std::string r = opnd(s, x, G_R_SCRATCH1);
    s.em.line("_B" + std::string(cc_name(cc)) + "I " + r + ", " + std::to_string(as<Const>(s.k, y).value) +
              ", " + lb);
    return;
  }
  if (loc_of(s.a, x) == G_L_CONST) {
    std::string r = opnd(s, y, G_R_SCRATCH1);
    // The constant must stand on the right, so the operands change places and the condition is
    // mirrored: 5 < x is emitted as x > 5.
    s.em.line("_B" + std::string(cc_name(mirror_cmp(cc))) + "I " + r + ", " +
              std::to_string(as<Const>(s.k, x).value) + ", " + lb);
    return;
  }
  std::string ra = opnd(s, x, G_R_SCRATCH1);
  std::string rb = opnd(s, y, G_R_SCRATCH2);
  s.em.line("_B" + std::string(cc_name(cc)) + " " + ra + ", " + rb + ", " + lb);
}

// Reserves a label and records the trap; no code is written here. The four vectors run in
// parallel, so they must grow together. The source line and inlining state are captured now
// because they belong to the instruction being selected.
int64_t trap_stub(IselState& st, IselOut& em, int64_t kind) {
  int64_t n = em.new_label();
  st.trap_labels.push_back(n);
  st.trap_kinds.push_back(kind);
  st.trap_lines.push_back(em.current_line());
  st.trap_inlined.push_back(em.current_inlined());
  return n;
}

std::string_view trap_routine(int64_t kind) {
  // The order is the numbering that callers pass to trap_stub, for example 0 for an index check, 1
  // for a division and 2 for an overflow. The range check below must follow any change in length.
  constexpr std::string_view names[] = {"rt_bounds_fail", "rt_div_zero",  "rt_overflow",
                                        "rt_bad_char",    "rt_bad_enum",  "rt_bad_refine",
                                        "rt_bad_narrow",  "rt_bad_spec"};
  if (kind < 0 || kind > 7) kir_out_of_bounds("trap kind", kind, 8);
  return names[kind];
}

}  // namespace kvc
