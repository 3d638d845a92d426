// Which float results may keep the bits the hardware gives them. x86 and
// arm64 make different NaNs (sign and payload), so a NaN's bits must be the
// one canonical NaN wherever the program can see them; the float operations
// themselves cannot tell one NaN from another. A result that only float
// operations read, directly or through phis that only they read, skips the
// canonicalisation; every other reader (a store, a call, a return, a bit
// cast, hashing, equality, printing, integer arithmetic on its bits) sees
// the canonical form. Values that cross a function boundary or memory are
// therefore always canonical. Copies (a `copy`, an integer + 0) count as
// phis do: their readers decide.
#include <cstdint>
#include <vector>

#include "codegen/regalloc.h"

namespace kvc {

namespace {

bool float_arith(int64_t op) {
  return (op >= G_K_FADD && op < G_K_FADD + 4) || (op >= G_K_FADD + 10 && op < G_K_FADD + 14);
}
bool float_compare(int64_t op) {
  return (op >= G_K_FEQ && op < G_K_FEQ + 6) || (op >= G_K_FEQ + 10 && op < G_K_FEQ + 16);
}
bool float_cvt_result(int64_t c) {
  return c == G_CV_F2FS || c == G_CV_FS2F || c == G_CV_FSQRT || c == G_CV_FSSQRT;
}
bool float_cvt_operand(int64_t c) { return float_cvt_result(c) || c == G_CV_F2I || c == G_CV_FS2I; }

}  // namespace

ValueId copied_value(const Kir& k, ValueId v) {
  const int op = k.ops[v];
  if (op == G_K_COPY) return val_a(k, v);
  if (op != G_K_BIN || k.opa[v] != G_O_PLUS) return ValueId::none();
  const ValueId x = val_b(k, v), y = val_c(k, v);
  auto zero = [&](ValueId c) { return k.ops[c] == G_K_CONST && k.opa[c] == 0; };
  if (zero(y)) return x;
  if (zero(x)) return y;
  return ValueId::none();
}

bool makes_float(const Kir& k, ValueId v) {
  const int op = k.ops[v];
  if (op == G_K_BIN) return float_arith(k.opa[v]);
  if (op == G_K_CVT) return float_cvt_result(k.opa[v]);
  return false;
}

bool reads_float(const Kir& k, ValueId v) {
  const int op = k.ops[v];
  if (op == G_K_BIN) return float_arith(k.opa[v]) || float_compare(k.opa[v]);
  if (op == G_K_CVT) return float_cvt_operand(k.opa[v]);
  return false;
}

std::vector<uint8_t> mark_raw_floats(const Kir& k, const Cfg& g, Allocation& a) {
  const int32_t first = a.first, count = a.count;
  auto ours = [&](ValueId v) { return v.raw() >= first && v.raw() < first + count; };
  // seen[i]: some reader of value i needs its canonical bits.
  std::vector<uint8_t> seen(static_cast<size_t>(count), 0);
  std::vector<int32_t> phi_from, phi_to;  // value read by a phi, and the phi
  auto see = [&](ValueId o) {
    if (ours(o)) seen[static_cast<size_t>(o.raw() - first)] = 1;
  };
  for (BlockId b : g.blocks) {
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      if (reads_float(k, v)) continue;
      if (k.ops[v] == G_K_PHI) {
        for_operands(k, v, [&](ValueId o) {
          if (!ours(o)) return;
          phi_from.push_back(o.raw() - first);
          phi_to.push_back(v.raw() - first);
        });
        continue;
      }
      if (const ValueId o = copied_value(k, v); !o.is_none()) {
        // A copy reads its operand as its own readers do.
        if (ours(o)) {
          phi_from.push_back(o.raw() - first);
          phi_to.push_back(v.raw() - first);
        }
        continue;
      }
      for_operands(k, v, see);
    }
    const int tk = k.term_kind[b];
    if (tk == G_TM_BR || tk == G_TM_RET) see(ValueId(k.term_a[b]));
  }
  // A phi that a canonical reader reads hands the need on to its inputs:
  // the edges grouped by phi, then a worklist of the phis in need.
  std::vector<int32_t> start(static_cast<size_t>(count) + 1, 0), from(phi_from.size());
  for (int32_t t : phi_to) start[static_cast<size_t>(t) + 1]++;
  for (int32_t i = 0; i < count; i++) start[i + 1] += start[i];
  std::vector<int32_t> fill(start.begin(), start.end() - 1), work;
  for (size_t i = 0; i < phi_from.size(); i++) from[fill[phi_to[i]]++] = phi_from[i];
  for (int32_t i = 0; i < count; i++)
    if (seen[i] && start[i + 1] > start[i]) work.push_back(i);
  while (!work.empty()) {
    const int32_t p = work.back();
    work.pop_back();
    for (int32_t j = start[p]; j < start[p + 1]; j++)
      if (!seen[from[j]]) {
        seen[from[j]] = 1;
        if (start[from[j] + 1] > start[from[j]]) work.push_back(from[j]);
      }
  }
  a.raw_float.assign(static_cast<size_t>(count), 0);
  std::vector<uint8_t> fits(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; i++) {
    const ValueId v(first + i);
    if (seen[i]) continue;
    const bool made = makes_float(k, v);
    if (made) a.raw_float[i] = 1;
    const int op = k.ops[v];
    // A load of a word or of 32 bits from a base in a register.
    const bool load = op == G_K_LOAD && (k.opc[v] == 8 || k.opc[v] == 4) && ours(val_a(k, v)) &&
                      a.locs[static_cast<size_t>(val_a(k, v).raw() - first)] != G_L_FOLDED;
    if ((made || load || op == G_K_FLIT || op == G_K_PHI || !copied_value(k, v).is_none()) &&
        a.use_count[i] > 0 && a.folded[i] == 0 && a.locs[i] == G_L_NONE)
      fits[i] = 1;
  }
  return fits;
}

}  // namespace kvc
