// Loads folded into the arithmetic that uses them: a 64-bit word load whose
// only user is a two-register +, -, &, | or ^ later in its block (with its
// fused signed overflow check, when it has one) is not given a register;
// selection reads the word as that operation's memory operand. A byte load
// that only the block's branch reads is tested in memory by the branch.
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
  return !w.is_none() && k.ops[w] == G_K_LOAD && k.opa[w] == k.opa[v] && k.opc[w] == 8 &&
         (k.opb[w] - k.opb[v] == 8 || k.opb[v] - k.opb[w] == 8);
}

ValueId next_inst(const Kir& k, ValueId v) {
  ValueId j = next_of(k, v);
  while (!j.is_none() &&
         (k.ops[j] == G_K_NOP || (k.ops[j] == G_K_CONST && imm_small(k.opa[j]))))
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
    ValueId c = ValueId(k.term_a[b]);
    if (k.term_kind[b] != G_TM_BR || !ours(a, c) || k.ops[c] != G_K_LOAD) continue;
    if ((k.opc[c] != 1 && k.opc[c] != -1) || a.use_count[idx(a, c)] != 1 ||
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

}  // namespace

bool branch_address(const Kir& k, const Allocation& a, ValueId c) {
  auto folded = [&](ValueId v) { return ours(a, v) && a.folded[idx(a, v)] != 0; };
  auto konst = [&](ValueId v) { return ours(a, v) && a.locs[idx(a, v)] == G_L_CONST; };
  ValueId e = val_a(k, c);
  if (!folded(e)) return !konst(e);
  // A folded element address: a constant index is a displacement; a
  // register index takes the indexed form, which has none.
  if (k.ops[e] != G_K_ELEMADDR || folded(val_a(k, e)) || konst(val_a(k, e))) return false;
  if (konst(val_b(k, e))) return true;
  return k.opc[e] == 1 && k.opb[c] == 0 && !folded(val_b(k, e));
}

bool folds_load(const Kir& k, const Allocation& a, ValueId u, ValueId v) {
  if (!ours(a, v) || a.folded[idx(a, v)] == 0) return false;
  if (k.ops[v] != G_K_LOAD) return false;
  int64_t op = k.opa[u];
  if (k.ops[u] != G_K_BIN || !memory_op(op) || k.opb[u] == k.opc[u]) return false;
  return val_c(k, u) == v || (val_b(k, u) == v && commutes(op));
}

void fold_loads(const Kir& k, const Cfg& g, Allocation& a) {
  fold_branch_loads(k, g, a);
  for (int32_t p = 0; p < cfg_size(g); p++) {
    ValueId prev = ValueId::none();
    for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] == G_K_NOP || (k.ops[v] == G_K_CONST && imm_small(k.opa[v]))) continue;
      ValueId before = prev;
      prev = v;
      if (!ours(a, v) || k.ops[v] != G_K_LOAD || k.opc[v] != 8 || a.folded[idx(a, v)] != 0)
        continue;
      ValueId base = val_a(k, v);
      if (ours(a, base) && (a.folded[idx(a, base)] != 0 || a.locs[idx(a, base)] == G_L_CONST))
        continue;
      if ((!before.is_none() && paired(k, v, before)) || paired(k, v, next_inst(k, v))) continue;
      int32_t uses = a.use_count[idx(a, v)];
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
      if (uses == 2) {
        // chkovf (+ or -, signed 64-bit) of the same operands right before
        // the operation: selection fuses the two.
        int64_t code = k.opa[u];
        ValueId n = next_of(k, u);
        if (k.ops[u] != G_K_CHKOVF || code % 32 != 17 || n.is_none() || k.ops[n] != G_K_BIN ||
            k.opa[n] != code / 32 || (code / 32 != G_O_PLUS && code / 32 != G_O_MINUS))
          continue;
        bool same = k.opb[n] == k.opb[u] && k.opc[n] == k.opc[u];
        bool swapped = code / 32 == G_O_PLUS && k.opb[n] == k.opc[u] && k.opc[n] == k.opb[u];
        if (!same && !swapped) continue;
        bin = n;
      }
      if (!ours(a, bin) || a.folded[idx(a, bin)] != 0) continue;
      ValueId other = val_b(k, bin) == v ? val_c(k, bin) : val_b(k, bin);
      if (ours(a, other) && (a.locs[idx(a, other)] == G_L_CONST || a.folded[idx(a, other)] != 0))
        continue;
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
