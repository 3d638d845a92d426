// The verifier's fact store: saturating arithmetic at the infinities, atoms
// with base bounds, the three name maps with their undo trail, difference
// facts kept in per-atom linked lists, marks and restores, and the bounded
// searches (prove_le, atom_hi, atom_lo, between_search) with their caches.
#include "verify/verifier.h"

#include <algorithm>

#include "support/fail.h"

namespace kvc {

// ---- saturating arithmetic -----------------------------------------------------------------

int64_t sadd(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? G_V_MAX : G_V_MIN;
}

int64_t sneg(int64_t a) { return a == G_V_MIN ? G_V_MAX : -a; }

int64_t smul(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  int64_t r = 0;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? G_V_MIN : G_V_MAX;
}

bool mul_exact(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return true;
  int64_t r = 0;
  return !__builtin_mul_overflow(a, b, &r);
}

// The limit tests compare with lim - b and lim - a exactly, in 128 bits.
bool sum_over(int64_t a, int64_t b, int64_t lim) {
  using W = __int128;
  if (b > 0) return W{a} > W{lim} - b;
  return a > lim && W{b} > W{lim} - a;
}

bool sum_under(int64_t a, int64_t b, int64_t lim) {
  using W = __int128;
  if (b < 0) return W{a} < W{lim} - b;
  return a < lim && W{b} < W{lim} - a;
}

bool sub_over(int64_t a, int64_t b, int64_t lim) {
  if (b == G_V_MIN) return __int128{a} > __int128{lim} + G_V_MIN;
  return sum_over(a, -b, lim);
}

bool sub_under(int64_t a, int64_t b, int64_t lim) {
  if (b == G_V_MIN) return false;
  return sum_under(a, -b, lim);
}

// ---- atoms and names -------------------------------------------------------------------------

namespace {

void check_atom(const VerifierState& s, int64_t x) {
  if (x < 0 || x >= static_cast<int64_t>(s.base_lo.size()))
    internal_failure("verifier atom " + std::to_string(x) + " outside the atom table");
}

std::vector<int64_t>& map_of(VerifierState& s, int map) {
  return map == 0 ? s.val_map : map == 1 ? s.len_map : s.ty_map;
}

}  // namespace

void state_reset_atoms(VerifierState& s) {
  s.base_lo.clear();
  s.base_hi.clear();
  s.out_head.clear();
  s.in_head.clear();
  s.hi_cache.clear();
  s.hi_ver.clear();
  s.lo_cache.clear();
  s.lo_ver.clear();
  s.wide.clear();
  s.hi_top.clear();
  s.f_from.clear();
  s.f_to.clear();
  s.f_c.clear();
  s.f_next_out.clear();
  s.f_next_in.clear();
  s.f_zrun.clear();
  s.f_zafter.clear();
  s.f_zhigher.clear();
  new_atom(s, 0, 0);
}

int64_t new_atom(VerifierState& s, int64_t lo, int64_t hi, bool wide) {
  const int64_t n = static_cast<int64_t>(s.base_lo.size());
  if (n >= INT32_MAX) internal_failure("the verifier's atom table is full");
  s.base_lo.push_back(lo);
  s.base_hi.push_back(hi);
  s.out_head.push_back(0);
  s.in_head.push_back(0);
  s.hi_cache.push_back(0);
  s.hi_ver.push_back(-1);
  s.lo_cache.push_back(0);
  s.lo_ver.push_back(-1);
  s.wide.push_back(wide && hi == G_V_MAX ? 1 : 0);
  s.hi_top.push_back(0);
  return n;
}

int64_t name_entry(const VerifierState& s, int map, NameId id) {
  const std::vector<int64_t>& m = map == 0 ? s.val_map : map == 1 ? s.len_map : s.ty_map;
  const int64_t name = id.raw();
  return name >= 0 && name < static_cast<int64_t>(m.size()) ? m[static_cast<size_t>(name)] : 0;
}

void set_name(VerifierState& s, int map, NameId id, int64_t value) {
  const int64_t name = id.raw();
  if (name < 0) internal_failure("verifier name " + std::to_string(name) + " outside the name maps");
  std::vector<int64_t>& m = map_of(s, map);
  if (name >= static_cast<int64_t>(m.size())) {
    s.val_map.resize(static_cast<size_t>(name) + 1, 0);
    s.len_map.resize(static_cast<size_t>(name) + 1, 0);
    s.ty_map.resize(static_cast<size_t>(name) + 1, 0);
  }
  int64_t& slot = m[static_cast<size_t>(name)];
  s.undo_name.push_back(id);
  s.undo_map.push_back(map == 0 || map == 1 ? map : 2);
  s.undo_old.push_back(slot);
  slot = value;
  if (map == 0 || map == 1) s.change_counter++;
}

// ---- facts, marks and restores -----------------------------------------------------------------

void add_fact(VerifierState& s, int64_t from, int64_t to, int64_t c) {
  if (from == to || c == G_V_MAX) return;
  check_atom(s, from);
  check_atom(s, to);
  // The same fact again (a condition repeated along a chain, say) tells
  // nothing new; the one before it outlives it on the undo trail.
  const int64_t last = s.out_head[static_cast<size_t>(from)];
  if (last != 0 && s.f_to[static_cast<size_t>(last - 1)] == to && s.f_c[static_cast<size_t>(last - 1)] <= c) return;
  const int64_t next_in = s.in_head[static_cast<size_t>(to)];
  int64_t zrun = 0, zafter = next_in, zhigher = 0;
  if (from == 0) {
    zrun = 1;
    if (next_in != 0 && s.f_from[static_cast<size_t>(next_in - 1)] == 0) {
      zrun += s.f_zrun[static_cast<size_t>(next_in - 1)];
      zafter = s.f_zafter[static_cast<size_t>(next_in - 1)];
      // The lower bounds of the run rising from here on: the first above
      // this one, found along those of the next fact.
      zhigher = next_in;
      while (zhigher != 0 && sneg(s.f_c[static_cast<size_t>(zhigher - 1)]) <= sneg(c))
        zhigher = s.f_zhigher[static_cast<size_t>(zhigher - 1)];
    }
  }
  s.f_zrun.push_back(zrun);
  s.f_zafter.push_back(zafter);
  s.f_zhigher.push_back(zhigher);
  s.f_from.push_back(from);
  s.f_to.push_back(to);
  s.f_c.push_back(c);
  s.f_next_out.push_back(s.out_head[static_cast<size_t>(from)]);
  s.f_next_in.push_back(next_in);
  const int64_t n = static_cast<int64_t>(s.f_from.size());
  s.out_head[static_cast<size_t>(from)] = n;
  s.in_head[static_cast<size_t>(to)] = n;
  s.fact_version++;
}

VMark vmark(const VerifierState& s) {
  return VMark{static_cast<int64_t>(s.undo_name.size()), static_cast<int64_t>(s.f_from.size())};
}

void vrestore(VerifierState& s, const VMark& m) {
  while (static_cast<int64_t>(s.undo_name.size()) > m.trail) {
    const int64_t old = s.undo_old.back(), map = s.undo_map.back(), name = s.undo_name.back().raw();
    s.undo_old.pop_back();
    s.undo_map.pop_back();
    s.undo_name.pop_back();
    map_of(s, static_cast<int>(map))[static_cast<size_t>(name)] = old;
  }
  while (static_cast<int64_t>(s.f_from.size()) > m.facts) {
    const size_t i = s.f_from.size() - 1;
    s.out_head[static_cast<size_t>(s.f_from[i])] = s.f_next_out[i];
    s.in_head[static_cast<size_t>(s.f_to[i])] = s.f_next_in[i];
    s.f_from.pop_back();
    s.f_to.pop_back();
    s.f_c.pop_back();
    s.f_next_out.pop_back();
    s.f_next_in.pop_back();
    s.f_zrun.pop_back();
    s.f_zafter.pop_back();
    s.f_zhigher.pop_back();
    s.fact_version++;
  }
}

// ---- searches ----------------------------------------------------------------------------------

namespace {

// One step of a search: an atom entered or a fact followed. Counting the
// facts too keeps a search within its budget however many facts leave one
// atom. The atom a search starts from has a second budget of its own for
// its own facts, so that a fact of its own is still seen after a deep
// search elsewhere spent the first one (following it then ends at once).
bool spend(VerifierState& s) { return --s.budget >= 0; }

bool path_le(VerifierState& s, int64_t x, int64_t y, int64_t acc, int64_t k, int64_t depth) {
  if (x == y && acc <= k) return true;
  if (depth == 0) return false;
  if (!spend(s)) return false;
  int64_t own = G_V_BUDGET;
  for (int64_t f = s.out_head[static_cast<size_t>(x)]; f != 0; f = s.f_next_out[static_cast<size_t>(f - 1)]) {
    if (!spend(s) && (depth != G_V_DEPTH || --own < 0)) break;
    const size_t i = static_cast<size_t>(f - 1);
    if (path_le(s, s.f_to[i], y, sadd(acc, s.f_c[i]), k, depth - 1)) return true;
  }
  return false;
}

// The upper-bound search. `top` says the bound found is the unknown top of
// a wide atom: adding a constant to it gives no bound, so it stays
// G_V_MAX, and a real bound of G_V_MAX wins over it.
int64_t up_search(VerifierState& s, int64_t x, int64_t depth, bool& top) {
  top = false;
  if (x == 0) return 0;
  int64_t r = s.base_hi[static_cast<size_t>(x)];
  top = s.wide[static_cast<size_t>(x)] != 0 && r == G_V_MAX;
  if (depth == 0 || !spend(s)) return r;
  int64_t own = G_V_BUDGET;
  for (int64_t f = s.out_head[static_cast<size_t>(x)]; f != 0; f = s.f_next_out[static_cast<size_t>(f - 1)]) {
    if (!spend(s) && (depth != G_V_DEPTH || --own < 0)) break;
    const size_t i = static_cast<size_t>(f - 1);
    bool t2 = false;
    const int64_t u = up_search(s, s.f_to[i], depth - 1, t2);
    const int64_t cand = t2 ? G_V_MAX : sadd(u, s.f_c[i]);
    if (cand < r || (cand == r && top && !t2)) {
      r = cand;
      top = t2;
    }
  }
  return r;
}

// The run of facts from atom 0 that starts at fact f (1-based) in an
// in-list, met with the budget and the starting atom's own budget as they
// are: each fact costs one step as the search below pays it, and gives its
// constant (atom 0's lower bound is 0, found without a step). Takes the
// best bound of the facts the budgets pay for into r, and gives the fact
// after the run, or 0 when the budgets end inside it (the search stops).
int64_t zero_run(VerifierState& s, int64_t f, bool top, int64_t& own, int64_t& r) {
  const size_t i = static_cast<size_t>(f - 1);
  const int64_t len = s.f_zrun[i];
  // Steps within the budget; at the top, then within its own budget.
  const int64_t paid = std::clamp<int64_t>(s.budget, 0, len);
  const int64_t owned = top ? std::min(len - paid, own) : 0;
  const int64_t taken = paid + owned;
  const bool stops = taken < len;
  s.budget -= taken + (stops ? 1 : 0);
  own = top && stops ? -1 : own - owned;
  if (taken > 0) {
    int64_t best = f;
    for (int64_t h = s.f_zhigher[i]; h != 0 && len - s.f_zrun[static_cast<size_t>(h - 1)] < taken;
         h = s.f_zhigher[static_cast<size_t>(h - 1)])
      best = h;
    r = vmax(r, sneg(s.f_c[static_cast<size_t>(best - 1)]));
  }
  return stops ? 0 : s.f_zafter[i];
}

int64_t down_search(VerifierState& s, int64_t x, int64_t depth) {
  if (x == 0) return 0;
  int64_t r = s.base_lo[static_cast<size_t>(x)];
  if (depth == 0 || !spend(s)) return r;
  int64_t own = G_V_BUDGET;
  for (int64_t f = s.in_head[static_cast<size_t>(x)]; f != 0;) {
    const size_t i = static_cast<size_t>(f - 1);
    if (s.f_from[i] == 0) {
      f = zero_run(s, f, depth == G_V_DEPTH, own, r);
      continue;
    }
    if (!spend(s) && (depth != G_V_DEPTH || --own < 0)) break;
    r = vmax(r, sadd(down_search(s, s.f_from[i], depth - 1), sneg(s.f_c[i])));
    f = s.f_next_in[i];
  }
  return r;
}

}  // namespace

bool prove_le(VerifierState& s, int64_t x, int64_t y, int64_t k) {
  if (x == y) return k >= 0;
  const int64_t h = atom_hi(s, x), l = atom_lo(s, y);
  if (h != G_V_MAX && l != G_V_MIN && k >= sadd(h, sneg(l))) return true;
  if (x == 0 || y == 0) return false;
  s.budget = G_V_BUDGET;
  return path_le(s, x, y, 0, k, G_V_DEPTH);
}

int64_t atom_hi(VerifierState& s, int64_t x) {
  if (x == 0) return 0;
  check_atom(s, x);
  const size_t i = static_cast<size_t>(x);
  if (s.hi_ver[i] == s.fact_version) return s.hi_cache[i];
  s.budget = G_V_BUDGET;
  bool top = false;
  const int64_t v = up_search(s, x, G_V_DEPTH, top);
  s.hi_cache[i] = v;
  s.hi_top[i] = top ? 1 : 0;
  s.hi_ver[i] = s.fact_version;
  return v;
}

int64_t hi_plus(VerifierState& s, int64_t x, int64_t off) {
  const int64_t h = atom_hi(s, x);
  if (x != 0 && s.hi_top[static_cast<size_t>(x)] != 0) return G_V_MAX;
  return sadd(h, off);
}

int64_t atom_lo(VerifierState& s, int64_t x) {
  if (x == 0) return 0;
  check_atom(s, x);
  const size_t i = static_cast<size_t>(x);
  if (s.lo_ver[i] == s.fact_version) return s.lo_cache[i];
  s.budget = G_V_BUDGET;
  const int64_t v = down_search(s, x, G_V_DEPTH);
  s.lo_cache[i] = v;
  s.lo_ver[i] = s.fact_version;
  return v;
}

int64_t between_search(VerifierState& s, int64_t x, int64_t y, int64_t depth) {
  if (x == y) return 0;
  if (depth == 0 || !spend(s)) return G_V_MAX;
  int64_t r = G_V_MAX;
  int64_t own = G_V_BUDGET;
  for (int64_t f = s.out_head[static_cast<size_t>(x)]; f != 0; f = s.f_next_out[static_cast<size_t>(f - 1)]) {
    if (!spend(s) && (depth != G_V_DEPTH || --own < 0)) break;
    const size_t i = static_cast<size_t>(f - 1);
    const int64_t b = between_search(s, s.f_to[i], y, depth - 1);
    if (b != G_V_MAX) r = vmin(r, sadd(b, s.f_c[i]));
  }
  return r;
}

int64_t bound_between(VerifierState& s, int64_t x, int64_t y) {
  check_atom(s, x);
  check_atom(s, y);
  s.budget = G_V_BUDGET;
  return between_search(s, x, y, G_V_DEPTH);
}

// ---- abstract values -------------------------------------------------------------------------

BoundedValue val_const(int64_t c) { return BoundedValue{c, c, 0, c}; }
BoundedValue val_range(int64_t lo, int64_t hi) { return BoundedValue{lo, hi, -1, 0}; }
BoundedValue val_atom(VerifierState& s, int64_t x) {
  const int64_t lo = atom_lo(s, x);
  return BoundedValue{lo, atom_hi(s, x), x, 0};
}

}  // namespace kvc
