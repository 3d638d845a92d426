// Selection of memory accesses: loads and stores through a plain address
// or an element address folded into them (a small constant index becomes a
// displacement, any other index an indexed access), atomics, and the
// pairing of two neighbouring word loads or stores.
#include <string>

#include "codegen/isel.h"
#include "support/fail.h"

namespace kvc {

void emit_load(IselOut& em, std::string_view d, std::string_view p, int64_t o, int64_t width) {
  load_w(em.e, d, p, o, width);
}

void emit_store(const Kir& k, IselOut& em, ValueId v, std::string_view sv, std::string_view p,
                int64_t o) {
  std::string m = "_ST";
  if (k.ops[v] == G_K_STORE1) {
    int64_t w = store_width(k, v);
    m = w == 2 ? "_STH" : w == 4 ? "_STW" : "_STB";
  }
  em.line(m + " " + std::string(sv) + ", " + std::string(p) + ", " + std::to_string(o));
}

namespace {

// A store of a float that may hold the hardware's NaN, or that lives in a
// float register: the address into r9, the canonical bits into r10, then
// the store.
void canonical_store(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  const Store store = as<Store>(k, v);
  const ValueId a = store.addr, c = store.value;
  int64_t off = store.offset;
  std::string p;
  if (s.a.folded[value_index(s.a, a)] == 1) {
    const ElemAddr elem = as<ElemAddr>(k, a);
    const ValueId base = elem.base, idx = elem.index;
    const int64_t scale = elem.size;
    if (loc_of(s.a, idx) == G_L_CONST) {
      off += as<Const>(k, idx).value * scale;
      p = opnd(s, base, G_R_SCRATCH1);
    } else {
      const std::string sb = opnd(s, base, G_R_SCRATCH1);
      const std::string si = opnd(s, idx, G_R_SCRATCH2);
      s.em.line("_ADDSLL r9, " + sb + ", " + si + ", " + std::to_string(log2_exact(scale)));
      p = "r9";
    }
  } else {
    p = opnd(s, a, G_R_SCRATCH1);
  }
  const bool single = store_canon(s.a, c) == 2;
  const int64_t l = loc_of(s.a, c);
  if (is_freg(l) && k.ops[v] == G_K_STORE) {
    // Straight from the float register; the canonical NaN is written only
    // on the branch a NaN takes.
    const char* m = store_canon(s.a, c) == 0 ? "_FSTX " : single ? "_FSTCXS " : "_FSTCX ";
    s.em.line(m + std::to_string(freg_num(l)) + ", " + p + ", " + std::to_string(off));
    return;
  }
  if (is_freg(l) && store_canon(s.a, c) == 0) {
    // No NaN can reach it: the bits as they are.
    s.em.line("_FMOVGX r10, " + std::to_string(freg_num(l)));
  } else if (is_freg(l)) {
    s.em.line(std::string(single ? "_FOUTXS" : "_FOUTX") + " r10, " + std::to_string(freg_num(l)));
  } else {
    const std::string sv = opnd(s, c, G_R_SCRATCH2);
    s.em.line(std::string(single ? "_FCANONS" : "_FCANON") + " r10, " + sv);
  }
  emit_store(k, s.em, v, "r10", p, off);
}

// The store v through `base` at offset off; a word store of a small
// constant stores it as an immediate, not rebuilt in a register first.
void store_at(const Sel& s, ValueId v, ValueId base, int64_t off) {
  const ValueId c = as<Store>(s.k, v).value;
  if (s.k.ops[v] == G_K_STORE && loc_of(s.a, c) == G_L_CONST) {
    const std::string sb = opnd(s, base, G_R_SCRATCH1);
    s.em.line("_STI " + std::to_string(as<Const>(s.k, c).value) + ", " + sb + ", " + std::to_string(off));
    return;
  }
  const std::string sv = opnd(s, c, G_R_SCRATCH2);
  const std::string sb = opnd(s, base, G_R_SCRATCH1);
  emit_store(s.k, s.em, v, sv, sb, off);
}

}  // namespace

void emit_mem_ra(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  const Access at = as<Access>(k, v);
  const bool load = k.ops[v] == G_K_LOAD;
  // A load's third word is its width, a store's the value stored.
  const ValueId a = at.addr, c = load ? ValueId::none() : as<Store>(k, v).value;
  const int64_t b = at.offset, width = load ? as<Load>(k, v).width : 0;
  if (!load && (store_canon(s.a, c) != 0 || is_freg(loc_of(s.a, c)))) {
    canonical_store(s, v);
    return;
  }
  int64_t r = dst_reg(s.a, v);
  std::string R = rname(r);
  if (s.a.folded[value_index(s.a, a)] == 1) {
    const ElemAddr elem = as<ElemAddr>(k, a);
    ValueId base = elem.base, idx = elem.index;
    int64_t scale = elem.size;
    if (loc_of(s.a, idx) == G_L_CONST) {
      int64_t d = b + as<Const>(k, idx).value * scale;
      if (load) {
        std::string sb = opnd(s, base, G_R_SCRATCH1);
        emit_load(s.em, R, sb, d, width);
        finish_def(s, v, r);
      } else {
        store_at(s, v, base, d);
      }
      return;
    }
    // The indexed forms have no displacement. A constant index outside the
    // small range is not a constant Location: it holds a register or a slot
    // like any other index, so the indexed forms serve it too.
    if (b != 0)
      internal_failure("an indexed access with a displacement (v" + std::to_string(v.raw()) + ")");
    if (load) {
      std::string sb = opnd(s, base, G_R_SCRATCH1);
      std::string si = opnd(s, idx, G_R_SCRATCH2);
      if (width == 8) {
        s.em.line("_LDX " + R + ", " + sb + ", " + si);
      } else {
        s.em.line("_LDBX " + R + ", " + sb + ", " + si);
        if (width == -1) s.em.line("_SEXTB " + R);
      }
      finish_def(s, v, r);
      return;
    }
    std::string m = k.ops[v] == G_K_STORE ? "_STX" : "_STBX";
    if (!is_reg(loc_of(s.a, base)) && !is_reg(loc_of(s.a, idx)) && !is_reg(loc_of(s.a, c))) {
      load_into(s, base, G_R_SCRATCH1);
      load_into(s, idx, G_R_SCRATCH2);
      if (scale == 8) s.em.line("_SHLI r10, 3");
      s.em.line("_ADD r9, r10");
      load_into(s, c, G_R_SCRATCH2);
      emit_store(k, s.em, v, "r10", "r9", 0);
      return;
    }
    int64_t next = G_R_SCRATCH1;
    auto take = [&](ValueId x) {
      int64_t l = loc_of(s.a, x);
      if (is_reg(l)) return rname(l);
      return opnd(s, x, next++);
    };
    std::string sb = take(base);
    std::string si = take(idx);
    if (loc_of(s.a, c) == G_L_CONST) {
      // A small constant is stored as an immediate: no register rebuilt
      // on each pass of a loop.
      s.em.line(m + "I " + std::to_string(as<Const>(k, c).value) + ", " + sb + ", " + si);
      return;
    }
    std::string sv = take(c);
    s.em.line(m + " " + sv + ", " + sb + ", " + si);
    return;
  }
  if (load) {
    std::string sb = opnd(s, a, G_R_SCRATCH1);
    emit_load(s.em, R, sb, b, width);
    finish_def(s, v, r);
  } else {
    store_at(s, v, a, b);
  }
}

void emit_atomic_ra(const Sel& s, ValueId v, int64_t rd) {
  const Kir& k = s.k;
  const Atomic atomic = as<Atomic>(k, v);
  int64_t code = atomic.code;
  PoolList list = atomic.args;
  auto item = [&](int64_t i) { return ValueId(list_at(k, list, i)); };
  int64_t kind = code / 100, w = (code / 10) % 10, o = code % 10;
  std::string tail = ", " + std::to_string(w) + ", " + std::to_string(o);
  std::string R = rname(rd);
  if (kind == G_AT_FENCE) {
    s.em.line("_FENCE " + std::to_string(o));
    return;
  }
  if (kind < 1 || kind > 9) internal_failure("atomic kind " + std::to_string(kind));
  std::string A = opnd(s, item(0), G_R_SCRATCH1);
  if (kind == G_AT_LOAD) {
    s.em.line("_ALOAD " + R + ", " + A + tail);
    finish_def(s, v, rd);
    return;
  }
  std::string V = opnd(s, item(1), G_R_SCRATCH2);
  if (kind == G_AT_STORE) {
    s.em.line("_ASTORE " + V + ", " + A + tail);
    return;
  }
  if (kind != G_AT_CAS) {
    s.em.line(std::string(G_AT_MACROS[kind]) + " " + R + ", " + A + ", " + V + tail);
    finish_def(s, v, rd);
    return;
  }
  ValueId n = item(2);
  int64_t ln = loc_of(s.a, n);
  if (is_reg(ln)) {
    s.em.line("_ACAS " + R + ", " + A + ", " + V + ", " + rname(ln) + tail);
  } else {
    // No scratch register is left for the new value: borrow a callee-saved
    // one around the operation.
    int64_t t = 5;
    while (rname(t) == A || rname(t) == V || rname(t) == R) t++;
    std::string T = rname(t);
    s.em.line("_PUSH " + T);
    load_into(s, n, t);
    s.em.line("_ACAS " + R + ", " + A + ", " + V + ", " + T + tail);
    s.em.line("_POP " + T);
  }
  finish_def(s, v, rd);
}

namespace {

// Two neighbouring stores of f64 values in float registers that both need
// the canonical NaN, through addresses in registers: one comparison tests
// both for a NaN, and only then does each store canonicalise on its own.
bool emit_nan_pair(const Sel& s, ValueId i, ValueId j) {
  const Kir& k = s.k;
  std::string part[2];
  for (int n = 0; n < 2; n++) {
    const Store st = as<Store>(k, n == 0 ? i : j);
    const int64_t l = loc_of(s.a, st.value);
    if (store_canon(s.a, st.value) != 1 || !is_freg(l)) return false;
    if (s.a.folded[value_index(s.a, st.addr)] != 0 || !is_reg(loc_of(s.a, st.addr))) return false;
    part[n] = std::to_string(freg_num(l)) + ", " + rname(loc_of(s.a, st.addr)) + ", " +
              std::to_string(st.offset);
  }
  s.em.line("_FSTCX2 " + part[0] + ", " + part[1]);
  return true;
}

}  // namespace

ValueId emit_pair(const Sel& s, ValueId i) {
  const Kir& k = s.k;
  int op = k.ops[i];
  if (op != G_K_LOAD && op != G_K_STORE) return ValueId::none();
  ValueId j = next_of(k, i);
  while (!j.is_none() &&
         (k.ops[j] == G_K_NOP || (k.ops[j] == G_K_CONST && imm_small(as<Const>(k, j).value))))
    j = next_of(k, j);
  if (j.is_none() || k.ops[j] != op) return ValueId::none();
  if (op == G_K_STORE && emit_nan_pair(s, i, j)) return j;
  const Access first = as<Access>(k, i), second = as<Access>(k, j);
  if (second.addr != first.addr) return ValueId::none();
  if (op == G_K_LOAD && (as<Load>(k, i).width != 8 || as<Load>(k, j).width != 8)) return ValueId::none();
  ValueId base = first.addr;
  if (s.a.folded[value_index(s.a, base)] != 0 || !is_reg(loc_of(s.a, base))) return ValueId::none();
  ValueId lo, hi;
  if (second.offset - first.offset == 8) {
    lo = i;
    hi = j;
  } else if (first.offset - second.offset == 8) {
    lo = j;
    hi = i;
  } else {
    return ValueId::none();
  }
  std::string tail = ", " + rname(loc_of(s.a, base)) + ", " + std::to_string(as<Access>(k, lo).offset);
  if (op == G_K_LOAD) {
    int64_t rl = loc_of(s.a, lo), rh = loc_of(s.a, hi);
    if (!is_reg(rl) || !is_reg(rh) || rl == rh || rl >= 10 || rh >= 10) return ValueId::none();
    s.em.line("_LDP " + rname(rl) + ", " + rname(rh) + tail);
  } else {
    const ValueId xl = as<Store>(k, lo).value, xh = as<Store>(k, hi).value;
    int64_t rl = loc_of(s.a, xl), rh = loc_of(s.a, xh);
    if (!is_reg(rl) || !is_reg(rh)) return ValueId::none();
    if (store_canon(s.a, xl) != 0 || store_canon(s.a, xh) != 0) return ValueId::none();
    s.em.line("_STP " + rname(rl) + ", " + rname(rh) + tail);
  }
  return j;
}

}  // namespace kvc
