// Which float results may keep the bits the hardware gives them. x86 and
// arm64 make different NaNs (sign and payload), so a NaN's bits must be the
// one canonical NaN wherever the program can see them; the float operations
// themselves cannot tell one NaN from another. A result that only float
// operations read, directly or through phis that only they read, skips the
// canonicalisation. A store canonicalises the float results it writes
// itself, so they may stay raw until then; every other reader (a call, a
// return, a bit cast, hashing, equality, printing, integer arithmetic on
// its bits) sees the canonical form, made where the value is made. Values
// that cross a function boundary or memory are therefore always canonical.
// Copies (a `copy`, an integer + 0) count as phis do: their readers decide.
#include <cstdint>
#include <vector>

#include "codegen/regalloc.h"

namespace kvc {

namespace {

bool float_arith(int64_t op) {
  return is_f64_arith(op) || (op >= G_K_FADD + 10 && op < G_K_FADD + 14);
}
bool float_compare(int64_t op) { return is_float_cmp(op); }
bool float_cvt_result(int64_t c) {
  return c == G_CV_F2FS || c == G_CV_FS2F || c == G_CV_FSQRT || c == G_CV_FSSQRT;
}
bool float_cvt_operand(int64_t c) { return float_cvt_result(c) || c == G_CV_F2I || c == G_CV_FS2I; }

}  // namespace

bool from_integer(const Kir& k, ValueId v) {
  return k.ops[v] == G_K_CVT && (as<Cvt>(k, v).conv == G_CV_I2F || as<Cvt>(k, v).conv == G_CV_I2FS);
}

ValueId copied_value(const Kir& k, ValueId v) {
  const int op = k.ops[v];
  if (op == G_K_COPY) return as<Copy>(k, v).value;
  if (op != G_K_BIN || as<Bin>(k, v).code != G_O_PLUS) return ValueId::none();
  const ValueId x = as<Bin>(k, v).lhs, y = as<Bin>(k, v).rhs;
  auto zero = [&](ValueId c) { return k.ops[c] == G_K_CONST && as<Const>(k, c).value == 0; };
  if (zero(y)) return x;
  if (zero(x)) return y;
  return ValueId::none();
}

bool makes_float(const Kir& k, ValueId v) {
  const int op = k.ops[v];
  if (op == G_K_BIN) return float_arith(as<Bin>(k, v).code);
  if (op == G_K_CVT) return float_cvt_result(as<Cvt>(k, v).conv);
  return false;
}

bool reads_float(const Kir& k, ValueId v) {
  const int op = k.ops[v];
  if (op == G_K_BIN) return float_arith(as<Bin>(k, v).code) || float_compare(as<Bin>(k, v).code);
  if (op == G_K_CVT) return float_cvt_operand(as<Cvt>(k, v).conv);
  return false;
}

namespace {

// Whether value c is a small constant that has no place of its own.
bool loc_of_const(const Kir& k, const Allocation& a, ValueId c) {
  const int64_t i = c.raw() - a.first;
  return i >= 0 && i < a.count && a.locs[static_cast<size_t>(i)] == G_L_CONST && k.ops[c] == G_K_CONST;
}

}  // namespace

std::vector<uint8_t> mark_raw_floats(const Kir& k, const Cfg& g, Allocation& a) {
  const int32_t first = a.first, count = a.count;
  const auto n = static_cast<size_t>(count);
  auto ours = [&](ValueId v) { return v.raw() >= first && v.raw() < first + count; };
  auto at = [&](ValueId v) { return static_cast<size_t>(v.raw() - first); };
  // need[i]: 0 only float operations read value i; 1 stores too (which
  // then canonicalise it); 2 another reader needs its canonical bits.
  std::vector<uint8_t> need(n, 0);
  std::vector<int32_t> edge_from, edge_to;  // value read by a phi or copy, and that reader
  auto needs = [&](ValueId o, uint8_t level) {
    if (ours(o) && need[at(o)] < level) need[at(o)] = level;
  };
  auto edge = [&](ValueId o, ValueId v) {
    if (!ours(o)) return;
    edge_from.push_back(o.raw() - first);
    edge_to.push_back(v.raw() - first);
  };
  for (BlockId b : g.blocks) {
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      const int op = k.ops[v];
      if (reads_float(k, v)) continue;
      if (op == G_K_PHI) {
        for_operands(k, v, [&](ValueId o) { edge(o, v); });
      } else if (const ValueId o = copied_value(k, v); !o.is_none()) {
        // A copy reads its operand as its own readers do.
        edge(o, v);
      } else if (op == G_K_STORE || op == G_K_STORE1) {
        const Store st = as<Store>(k, v);
        needs(st.addr, 2);
        needs(st.value, 1);
      } else {
        for_operands(k, v, [&](ValueId o) { needs(o, 2); });
      }
    }
    const int tk = k.term_kind[b];
    if (tk == G_TM_BR || tk == G_TM_RET) needs(term_value(k, b), 2);
  }
  // The edges grouped by reader, and by the value read.
  auto group = [&](const std::vector<int32_t>& key, const std::vector<int32_t>& item,
                   std::vector<int32_t>& start, std::vector<int32_t>& items) {
    start.assign(n + 1, 0);
    items.assign(key.size(), 0);
    for (int32_t t : key) start[static_cast<size_t>(t) + 1]++;
    for (size_t i = 0; i < n; i++) start[i + 1] += start[i];
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (size_t e = 0; e < key.size(); e++) items[fill[key[e]]++] = item[e];
  };
  std::vector<int32_t> in_start, inputs, out_start, readers, work;
  group(edge_to, edge_from, in_start, inputs);
  group(edge_from, edge_to, out_start, readers);
  auto passes = [&](int32_t i) { return in_start[i + 1] > in_start[i]; };

  // The width a store canonicalises with: 1 an f64, 2 an f32, 0 not yet
  // known (no NaN can come), 3 none (a value that is no float result may
  // be any NaN, whose bits a store must keep). Phis and copies join their
  // inputs' widths.
  std::vector<uint8_t> width(n, 0);
  auto is_nan_bits = [](int64_t x) {
    const auto u = static_cast<uint64_t>(x);
    const bool d = (u & 0x7FF0000000000000u) == 0x7FF0000000000000u && (u & 0xFFFFFFFFFFFFFu) != 0;
    const bool f = (u & 0x7F800000u) == 0x7F800000u && (u & 0x7FFFFFu) != 0;
    return d || f;
  };
  for (size_t i = 0; i < n; i++) {
    const ValueId v(first + static_cast<int64_t>(i));
    const int op = k.ops[v];
    if (makes_float(k, v)) {
      const int64_t code = op == G_K_BIN ? as<Bin>(k, v).code : as<Cvt>(k, v).conv;
      const bool single = op == G_K_BIN ? code >= G_K_FADD + 10 : code == G_CV_F2FS || code == G_CV_FSSQRT;
      width[i] = single ? 2 : 1;
    } else if (op == G_K_FLIT || op == G_K_PHI || !copied_value(k, v).is_none() || from_integer(k, v)) {
      width[i] = 0;
    } else if (op == G_K_CONST) {
      width[i] = is_nan_bits(as<Const>(k, v).value) ? 3 : 0;
    } else {
      width[i] = 3;
    }
  }
  for (size_t i = 0; i < n; i++)
    if (width[i] != 0) work.push_back(static_cast<int32_t>(i));
  while (!work.empty()) {
    const int32_t x = work.back();
    work.pop_back();
    for (int32_t e = out_start[x]; e < out_start[x + 1]; e++) {
      const int32_t p = readers[e];
      const uint8_t w = width[p] == 0 ? width[x] : width[p] == width[x] || width[x] == 0 ? width[p] : 3;
      if (w != width[p]) {
        width[p] = w;
        work.push_back(p);
      }
    }
  }
  // A stored value that a store could not canonicalise needs its canonical
  // bits made by whatever made it; a phi or copy that needs them hands the
  // need on to its inputs.
  for (size_t i = 0; i < n; i++)
    if (need[i] == 1 && width[i] == 3) need[i] = 2;
  for (size_t i = 0; i < n; i++)
    if (need[i] == 2 && passes(static_cast<int32_t>(i))) work.push_back(static_cast<int32_t>(i));
  while (!work.empty()) {
    const int32_t p = work.back();
    work.pop_back();
    for (int32_t e = in_start[p]; e < in_start[p + 1]; e++)
      if (need[inputs[e]] < 2) {
        need[inputs[e]] = 2;
        if (passes(inputs[e])) work.push_back(inputs[e]);
      }
  }
  a.raw_float.assign(n, 0);
  a.store_canon.assign(n, 0);
  std::vector<uint8_t> fits(n, 0);
  for (int32_t i = 0; i < count; i++) {
    const ValueId v(first + i);
    if (need[i] == 2) continue;
    const bool made = makes_float(k, v);
    if (made) a.raw_float[i] = 1;
    if (need[i] == 1 && width[i] != 0) a.store_canon[i] = width[i];
    const int op = k.ops[v];
    // A load of a word or of 32 bits from a base in a register, or of a
    // word from an element address folded into it.
    bool load = false;
    const Load ld = op == G_K_LOAD ? as<Load>(k, v) : Load{};
    if (op == G_K_LOAD && (ld.width == 8 || ld.width == 4) && ours(ld.addr)) {
      const ValueId e = ld.addr;
      load = a.locs[at(e)] != G_L_FOLDED ||
             (a.folded[at(e)] == 1 && k.ops[e] == G_K_ELEMADDR &&
              (ld.width == 8 || loc_of_const(k, a, as<ElemAddr>(k, e).index)));
    }
    if ((made || load || from_integer(k, v) || op == G_K_FLIT || op == G_K_PHI || !copied_value(k, v).is_none()) &&
        a.use_count[i] > 0 && a.folded[i] == 0 && a.locs[i] == G_L_NONE)
      fits[i] = 1;
  }
  return fits;
}

}  // namespace kvc
