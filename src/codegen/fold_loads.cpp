// Loads folded into the arithmetic that uses them: a 64-bit word load whose
// only user is a two-register +, -, &, | or ^ later in its block (with its
// fused signed overflow check, when it has one), or an f64 +, -, * or /
// that reads it on the right (either side for + and *), is not given a
// register; selection reads the word as that operation's memory operand.
// A byte load that only the block's branch reads is tested in memory by
// the branch.
// On x86-64, where the arithmetic reads its memory operand itself, a word
// that several +, -, *, &, | or ^ of its block read is read from memory by
// each of them; it then needs no register, and the first user can work in
// place on its other operand where it would have copied the word first.
// Nothing in between may write memory, so the value read late is the value
// read early.
#include "codegen/isel.h"
#include "codegen/regalloc.h"

namespace kvc {

namespace {

bool memory_op(int64_t op) {
  return op == G_O_PLUS || op == G_O_MINUS || op == G_O_AMP || op == G_O_PIPE ||
         op == G_O_CARET;
}

// Instructions that neither write memory nor call: a load may move past them.
bool keeps_memory(int op) {
  switch (op) {
    case G_K_NOP: case G_K_CONST: case G_K_BIN: case G_K_LOAD: case G_K_HLOAD:
    case G_K_CHKOVF: case G_K_CHKIDX: case G_K_ELEMADDR: case G_K_SELECT: case G_K_NEG:
    case G_K_NOT: case G_K_EXT: case G_K_SETNZ:
      return true;
    default:
      return false;
  }
}

// The other instruction of a load pair that selection would make of v and
// its neighbour (the same base, offsets 8 apart), so that folding v does
// not cost the pair.
bool paired(const Kir& k, ValueId v, ValueId w) {
  if (w.is_none() || k.ops[w] != G_K_LOAD) return false;
  const Load lw = as<Load>(k, w), lv = as<Load>(k, v);
  return lw.addr == lv.addr && lw.width == 8 &&
         (lw.offset - lv.offset == 8 || lv.offset - lw.offset == 8);
}

ValueId next_inst(const Kir& k, ValueId v) {
  ValueId j = next_of(k, v);
  while (!j.is_none() &&
         (k.ops[j] == G_K_NOP || (k.ops[j] == G_K_CONST && imm_small(as<Const>(k, j).value))))
    j = next_of(k, j);
  return j;
}

// Whether v is one of the allocated function's values, and its value index.
bool ours(const Allocation& a, ValueId v) {
  return v.raw() >= a.first && v.raw() < a.first + int64_t{a.count};
}
size_t idx(const Allocation& a, ValueId v) { return static_cast<size_t>(v.raw() - a.first); }

// The byte loads that only their block's `br` reads, with nothing after
// them in the block that writes memory: the branch tests the byte in memory.
void fold_branch_loads(const Kir& k, const Cfg& g, Allocation& a) {
  for (int32_t p = 0; p < cfg_size(g); p++) {
    BlockId b = g.blocks[p];
    ValueId c = as<Br>(k, b).cond;
    if (k.term_kind[b] != G_TM_BR || !ours(a, c) || k.ops[c] != G_K_LOAD) continue;
    const int64_t width = as<Load>(k, c).width;
    if ((width != 1 && width != -1) || a.use_count[idx(a, c)] != 1 ||
        a.folded[idx(a, c)] != 0)
      continue;
    ValueId v = first_of(k, b);
    while (!v.is_none() && v != c) v = next_of(k, v);
    if (v.is_none()) continue;
    bool clear = true;
    for (ValueId u = next_of(k, v); !u.is_none(); u = next_of(k, u))
      clear = clear && keeps_memory(k.ops[u]);
    if (!clear || !branch_address(k, a, c)) continue;
    a.folded[idx(a, c)] = 1;
    a.locs[idx(a, c)] = G_L_FOLDED;
  }
}

bool float_commutes(int64_t op) { return op == G_K_FADD || op == G_K_FADD + 2; }

bool folds_float_load(const Kir& k, ValueId u, ValueId v) {
  if (k.ops[u] != G_K_BIN) return false;
  const Bin bin = as<Bin>(k, u);
  // f64 arithmetic takes its right operand from memory.
  if (!is_f64_arith(bin.code) || bin.lhs == bin.rhs) return false;
  return bin.rhs == v || (bin.lhs == v && float_commutes(bin.code));
}

// The operation that the chkovf u (+, - or *, signed 64-bit) checks when
// selection fuses the two: the next instruction, the same operation of
// the same operands (either way round but for -); none otherwise.
ValueId fused_op(const Kir& k, ValueId u) {
  if (k.ops[u] != G_K_CHKOVF) return ValueId::none();
  const ChkOvf check = as<ChkOvf>(k, u);
  const int64_t code = check.code;
  const ValueId n = next_of(k, u);
  if (code % 32 != 17 || n.is_none() || k.ops[n] != G_K_BIN) return ValueId::none();
  const Bin bin = as<Bin>(k, n);
  if (bin.code != code / 32 || (bin.code != G_O_PLUS && bin.code != G_O_MINUS && bin.code != G_O_STAR))
    return ValueId::none();
  const bool same = bin.lhs == check.lhs && bin.rhs == check.rhs;
  const bool swapped = bin.code != G_O_MINUS && bin.lhs == check.rhs && bin.rhs == check.lhs;
  return same || swapped ? n : ValueId::none();
}

// The checked or plain operation u, right after the load v in its block,
// when it can read v from memory: v on the right (or either side when the
// operator commutes), the other operand in a register. A fused check
// (fused_op) is skipped.
ValueId memory_user(const Kir& k, const Allocation& a, ValueId u, ValueId v) {
  if (k.ops[u] == G_K_CHKOVF) {
    u = fused_op(k, u);
    if (u.is_none()) return u;
  }
  if (k.ops[u] != G_K_BIN || !ours(a, u) || a.folded[idx(a, u)] != 0) return ValueId::none();
  const Bin bin = as<Bin>(k, u);
  if ((!memory_op(bin.code) && bin.code != G_O_STAR) || bin.lhs == bin.rhs) return ValueId::none();
  if (bin.rhs != v && !(bin.lhs == v && commutative(bin.code))) return ValueId::none();
  const ValueId other = bin.lhs == v ? bin.rhs : bin.lhs;
  if (ours(a, other) && (a.locs[idx(a, other)] == G_L_CONST || a.folded[idx(a, other)] != 0))
    return ValueId::none();
  return u;
}

// Whether every use of the word load v is an operation later in its block
// that reads it from memory (memory_user), with nothing from v to the last
// of them that writes memory.
bool reread_by_users(const Kir& k, const Allocation& a, ValueId v) {
  int32_t left = a.use_count[idx(a, v)];
  auto reads = [&](ValueId u) {
    int32_t n = 0;
    for_operands(k, u, [&](ValueId o) { n += o == v ? 1 : 0; });
    return n;
  };
  for (ValueId u = next_of(k, v); !u.is_none() && left > 0; u = next_of(k, u)) {
    int32_t n = reads(u);
    if (n == 0) {
      if (!keeps_memory(k.ops[u])) return false;
      continue;
    }
    const ValueId bin = memory_user(k, a, u, v);
    if (bin.is_none()) return false;
    if (bin != u) n += reads(bin);
    left -= n;
    u = bin;
  }
  return left == 0;
}

}  // namespace

bool branch_address(const Kir& k, const Allocation& a, ValueId c) {
  auto folded = [&](ValueId v) { return ours(a, v) && a.folded[idx(a, v)] != 0; };
  auto konst = [&](ValueId v) { return ours(a, v) && a.locs[idx(a, v)] == G_L_CONST; };
  const Load load = as<Load>(k, c);
  ValueId e = load.addr;
  if (!folded(e)) return !konst(e);
  // A folded element address: a constant index is a displacement; a
  // register index takes the indexed form, which has none.
  if (k.ops[e] != G_K_ELEMADDR) return false;
  const ElemAddr elem = as<ElemAddr>(k, e);
  if (folded(elem.base) || konst(elem.base)) return false;
  if (konst(elem.index)) return true;
  return elem.size == 1 && load.offset == 0 && !folded(elem.index);
}

bool folds_load(const Kir& k, const Allocation& a, ValueId u, ValueId v) {
  if (!ours(a, v) || a.folded[idx(a, v)] == 0) return false;
  if (k.ops[v] != G_K_LOAD) return false;
  if (k.ops[u] != G_K_BIN) return false;
  const Bin bin = as<Bin>(k, u);
  int64_t op = bin.code;
  if ((!memory_op(op) && op != G_O_STAR) || bin.lhs == bin.rhs) return false;
  return bin.rhs == v || (bin.lhs == v && commutative(op));
}

void fold_loads(const Kir& k, const Cfg& g, Allocation& a, bool reread_words) {
  fold_branch_loads(k, g, a);
  for (int32_t p = 0; p < cfg_size(g); p++) {
    ValueId prev = ValueId::none();
    for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] == G_K_NOP || (k.ops[v] == G_K_CONST && imm_small(as<Const>(k, v).value))) continue;
      ValueId before = prev;
      prev = v;
      if (!ours(a, v) || k.ops[v] != G_K_LOAD || as<Load>(k, v).width != 8 || a.folded[idx(a, v)] != 0)
        continue;
      ValueId base = as<Load>(k, v).addr;
      if (ours(a, base) && (a.folded[idx(a, base)] != 0 || a.locs[idx(a, base)] == G_L_CONST))
        continue;
      // A neighbour of a word that f64 arithmetic reads from memory pairs
      // with it only in general registers, which neither takes there.
      const bool pairs = (!before.is_none() && paired(k, v, before)) || paired(k, v, next_inst(k, v));
      int32_t uses = a.use_count[idx(a, v)];
      if (reread_words && uses > 0 && reread_by_users(k, a, v)) {
        a.folded[idx(a, v)] = 1;
        a.locs[idx(a, v)] = G_L_FOLDED;
        continue;
      }
      if (uses != 1 && uses != 2) continue;
      // The user: the first instruction after v that reads it.
      ValueId u = next_of(k, v);
      bool clear = true;
      for (; !u.is_none(); u = next_of(k, u)) {
        bool reads = false;
        for_operands(k, u, [&](ValueId o) { reads = reads || o == v; });
        if (reads) break;
        if (!keeps_memory(k.ops[u])) {
          clear = false;
          break;
        }
      }
      if (!clear || u.is_none()) continue;
      ValueId bin = u;
      if (pairs && !(uses == 1 && folds_float_load(k, bin, v))) continue;
      if (uses == 2) {
        // chkovf of the same operands right before the operation:
        // selection fuses the two.
        bin = fused_op(k, u);
        if (bin.is_none()) continue;
      }
      // Only a `bin` takes a memory operand; a * takes one only through
      // reread_by_users above.
      if (!ours(a, bin) || a.folded[idx(a, bin)] != 0 || k.ops[bin] != G_K_BIN) continue;
      const Bin op = as<Bin>(k, bin);
      if (op.code == G_O_STAR) continue;
      ValueId other = op.lhs == v ? op.rhs : op.lhs;
      if (ours(a, other) && (a.locs[idx(a, other)] == G_L_CONST || a.folded[idx(a, other)] != 0))
        continue;
      if (uses == 1 && folds_float_load(k, bin, v)) {
        a.folded[idx(a, v)] = 1;
        a.locs[idx(a, v)] = G_L_FOLDED;
        continue;
      }
      a.folded[idx(a, v)] = 1;
      if (!folds_load(k, a, bin, v)) {
        a.folded[idx(a, v)] = 0;
        continue;
      }
      a.locs[idx(a, v)] = G_L_FOLDED;
    }
  }
}

}  // namespace kvc
