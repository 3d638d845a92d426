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
bool paired(const Kir& k, int32_t v, int32_t w) {
  return w >= 0 && k.ops[w] == G_K_LOAD && k.opa[w] == k.opa[v] && k.opc[w] == 8 &&
         (k.opb[w] - k.opb[v] == 8 || k.opb[v] - k.opb[w] == 8);
}

int32_t next_inst(const Kir& k, int32_t v) {
  int32_t j = k.next[v];
  while (j >= 0 && (k.ops[j] == G_K_NOP || (k.ops[j] == G_K_CONST && imm_small(k.opa[j]))))
    j = k.next[j];
  return j;
}

// The byte loads that only their block's `br` reads, with nothing after
// them in the block that writes memory: the branch tests the byte in memory.
void fold_branch_loads(const Kir& k, const Cfg& g, Allocation& a) {
  const int32_t first = a.first, count = a.count;
  auto ours = [&](int64_t v) { return v >= first && v < first + count; };
  auto idx = [&](int64_t v) { return static_cast<size_t>(v - first); };
  for (int32_t p = 0; p < cfg_size(g); p++) {
    int32_t b = g.blocks[p];
    int64_t c = k.term_a[b];
    if (k.term_kind[b] != G_TM_BR || !ours(c) || k.ops[c] != G_K_LOAD) continue;
    if ((k.opc[c] != 1 && k.opc[c] != -1) || a.use_count[idx(c)] != 1 || a.folded[idx(c)] != 0)
      continue;
    int32_t v = k.blk_first[b];
    while (v >= 0 && v != c) v = k.next[v];
    if (v < 0) continue;
    bool clear = true;
    for (int32_t u = k.next[v]; u >= 0; u = k.next[u]) clear = clear && keeps_memory(k.ops[u]);
    if (!clear || !branch_address(k, a, ValueId(c))) continue;
    a.folded[idx(c)] = 1;
    a.locs[idx(c)] = G_L_FOLDED;
  }
}

}  // namespace

bool branch_address(const Kir& k, const Allocation& a, ValueId cid) {
  const int64_t c = cid.raw();
  auto folded = [&](int64_t v) {
    return v >= a.first && v < a.first + a.count && a.folded[v - a.first] != 0;
  };
  auto konst = [&](int64_t v) {
    return v >= a.first && v < a.first + a.count && a.locs[v - a.first] == G_L_CONST;
  };
  int64_t e = k.opa[c];
  if (!folded(e)) return !konst(e);
  // A folded element address: a constant index is a displacement; a
  // register index takes the indexed form, which has none.
  if (k.ops[e] != G_K_ELEMADDR || folded(k.opa[e]) || konst(k.opa[e])) return false;
  if (konst(k.opb[e])) return true;
  return k.opc[e] == 1 && k.opb[c] == 0 && !folded(k.opb[e]);
}

bool folds_load(const Kir& k, const Allocation& a, ValueId uid, ValueId vid) {
  const int64_t u = uid.raw(), v = vid.raw();
  if (v < a.first || v >= a.first + a.count || a.folded[v - a.first] == 0) return false;
  if (k.ops[v] != G_K_LOAD) return false;
  int64_t op = k.opa[u];
  if (k.ops[u] != G_K_BIN || !memory_op(op) || k.opb[u] == k.opc[u]) return false;
  return k.opc[u] == v || (k.opb[u] == v && commutes(op));
}

void fold_loads(const Kir& k, const Cfg& g, Allocation& a) {
  fold_branch_loads(k, g, a);
  const int32_t first = a.first, count = a.count;
  auto ours = [&](int64_t v) { return v >= first && v < first + count; };
  auto idx = [&](int64_t v) { return static_cast<size_t>(v - first); };
  for (int32_t p = 0; p < cfg_size(g); p++) {
    int32_t prev = -1;
    for (int32_t v = k.blk_first[g.blocks[p]]; v >= 0; v = k.next[v]) {
      if (k.ops[v] == G_K_NOP || (k.ops[v] == G_K_CONST && imm_small(k.opa[v]))) continue;
      int32_t before = prev;
      prev = v;
      if (!ours(v) || k.ops[v] != G_K_LOAD || k.opc[v] != 8 || a.folded[idx(v)] != 0) continue;
      int64_t base = k.opa[v];
      if (ours(base) && (a.folded[idx(base)] != 0 || a.locs[idx(base)] == G_L_CONST)) continue;
      if ((before >= 0 && paired(k, v, before)) || paired(k, v, next_inst(k, v))) continue;
      int32_t uses = a.use_count[idx(v)];
      if (uses != 1 && uses != 2) continue;
      // The user: the first instruction after v that reads it.
      int32_t u = k.next[v];
      bool clear = true;
      for (; u >= 0; u = k.next[u]) {
        bool reads = false;
        for_operands(k, u, [&](int32_t o) { reads = reads || o == v; });
        if (reads) break;
        if (!keeps_memory(k.ops[u])) {
          clear = false;
          break;
        }
      }
      if (!clear || u < 0) continue;
      int32_t bin = u;
      if (uses == 2) {
        // chkovf (+ or -, signed 64-bit) of the same operands right before
        // the operation: selection fuses the two.
        int64_t code = k.opa[u];
        int32_t n = k.next[u];
        if (k.ops[u] != G_K_CHKOVF || code % 32 != 17 || n < 0 || k.ops[n] != G_K_BIN ||
            k.opa[n] != code / 32 || (code / 32 != G_O_PLUS && code / 32 != G_O_MINUS))
          continue;
        bool same = k.opb[n] == k.opb[u] && k.opc[n] == k.opc[u];
        bool swapped = code / 32 == G_O_PLUS && k.opb[n] == k.opc[u] && k.opc[n] == k.opb[u];
        if (!same && !swapped) continue;
        bin = n;
      }
      if (!ours(bin) || a.folded[idx(bin)] != 0) continue;
      int64_t other = k.opb[bin] == v ? k.opc[bin] : k.opb[bin];
      if (ours(other) && (a.locs[idx(other)] == G_L_CONST || a.folded[idx(other)] != 0)) continue;
      a.folded[idx(v)] = 1;
      if (!folds_load(k, a, ValueId(bin), ValueId(v))) {
        a.folded[idx(v)] = 0;
        continue;
      }
      a.locs[idx(v)] = G_L_FOLDED;
    }
  }
}

}  // namespace kvc
