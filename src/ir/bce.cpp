// Bounds-check elimination: index checks, overflow checks and branches into
// out-of-bounds blocks that difference constraints prove can never fail.
// Constraints "x <= y + c" in mathematical integers come from the function's
// own instructions (additions of a constant, lengths, counting phis) and,
// as facts, from the dominating checks and branch conditions; a bounded
// depth-first search chains them. A check that no proof reaches stays.
#include <algorithm>
#include <tuple>

#include "ir/opt.h"
#include "ir/rtcalls.h"

namespace kvc {

namespace {

constexpr int64_t G_BCE_ACC_LIMIT = int64_t{1} << 62;
constexpr int64_t G_BCE_LEN_MAX = int64_t{1} << 48;
constexpr int64_t G_BCE_ADD_MAX = 1000000000;

bool in_bound(int64_t x) { return x >= -G_BCE_BOUND && x <= G_BCE_BOUND; }

// The node of a value that is no constant: its number from s.first on.
int32_t node_at(const BceState& s, ValueId v) {
  return static_cast<int32_t>(v.raw() - s.first.raw());
}

// Whether a fact keeps x + d from wrapping, for an edge that holds only
// then: x <= m - d from x (d > 0) wants x <= y - d, m <= x + d into x
// (d < 0) wants y <= x + d, for a value y.
bool no_wrap_fact(const BceState& s, int32_t e, int32_t x) {
  const bool down = s.edge_to[e] == x;
  const BceFacts& F = s.facts;
  for (int32_t f = down ? F.first_to(x) : F.first_from(x); f >= 0; f = down ? F.next_to(f) : F.next_from(f))
    if (F.from(f) != s.zero && F.to(f) != s.zero && F.k(f) <= s.edge_k[e]) return true;
  return false;
}

bool edge_usable(BceState& s, int32_t e, bool nested) {
  int32_t kind = s.edge_kind[e];
  if (kind == -1) return true;
  if (kind == -2) return s.induction[s.edge_flag[e]] != 0;
  return !nested && (bce_bounded(s, kind) || no_wrap_fact(s, e, kind));
}

void push_fact(BceState& s, int32_t from, int32_t to, int64_t c) { s.facts.push(from, to, c, s.cur_pos); }

void pop_facts(BceState& s, size_t h) { s.facts.pop_to(h); }

// v >= 0 as a fact (v not a constant).
void push_nonneg(const Kir& k, BceState& s, ValueId v) {
  int32_t n;
  int64_t o;
  bce_node(k, s, v, n, o);
  push_fact(s, s.zero, n, 0);
}

bool nonneg_with(const Kir& k, BceState& s, ValueId v, int64_t budget) {
  check_value(k, v);
  if (k.ops[v] == G_K_CONST) return as<Const>(k, v).value >= 0;
  if (s.ranges != nullptr) {
    int64_t lo, hi;
    value_range(k, *s.ranges, v, lo, hi);
    if (lo >= 0) return true;
  }
  int32_t n;
  int64_t o;
  bce_node(k, s, v, n, o);
  s.budget = budget;
  return bce_path(s, s.zero, n, 0, 0, 6, false);
}

// The facts that l op r guarantees on an edge.
void edge_facts_of(const Kir& k, BceState& s, int64_t op, ValueId l, ValueId r) {
  bool lc = k.ops[l] == G_K_CONST, rc = k.ops[r] == G_K_CONST;
  switch (op) {
    case G_O_LT: bce_fact(k, s, l, r, -1); break;
    case G_O_LE: bce_fact(k, s, l, r, 0); break;
    case G_O_GT: bce_fact(k, s, r, l, -1); break;
    case G_O_GE: bce_fact(k, s, r, l, 0); break;
    case G_O_EQEQ:
      bce_fact(k, s, l, r, 0);
      bce_fact(k, s, r, l, 0);
      break;
    case G_O_NE: {
      // A value that is never negative and not 0 is at least 1.
      if (rc && as<Const>(k, r).value == 0 && !lc && bce_quick_nonneg(k, s, l)) bce_fact(k, s, r, l, -1);
      if (lc && as<Const>(k, l).value == 0 && !rc && bce_quick_nonneg(k, s, r)) bce_fact(k, s, l, r, -1);
      // l != r where l <= r already holds: l < r (a scan to i <= n that
      // stops at i == n reads below n).
      const size_t used = s.used.size();
      if (bce_prove(k, s, l, r, 0))
        bce_fact(k, s, l, r, -1);
      else if (bce_prove(k, s, r, l, 0))
        bce_fact(k, s, r, l, -1);
      s.used.resize(used);
      break;
    }
    case G_K_ULT: case G_K_ULE: {
      int64_t c = op == G_K_ULT ? -1 : 0;
      if (rc && as<Const>(k, r).value >= 0 && !lc) {
        bce_fact(k, s, l, r, c);
        push_nonneg(k, s, l);
      }
      if (!lc && !rc && bce_quick_nonneg(k, s, r)) {
        bce_fact(k, s, l, r, c);
        push_nonneg(k, s, l);
      }
      break;
    }
    case G_K_UGT: case G_K_UGE:
      if (!lc && !rc && bce_quick_nonneg(k, s, l)) {
        bce_fact(k, s, r, l, op == G_K_UGT ? -1 : 0);
        push_nonneg(k, s, r);
      }
      break;
    default: break;
  }
}

bool in_block(const Kir& k, BlockId block, ValueId v) {
  for (ValueId u = first_of(k, block); !u.is_none(); u = next_of(k, u))
    if (u == v) return true;
  return false;
}

void make_const(Kir& k, ValueId v, int64_t value) {
  reform(k, v, Const{value});
}

// Decides the branch that ends block b when one side is an out-of-bounds
// block and the comparison can never lead there.
void fold_branch(Kir& k, BceState& s, BceLog& log, BlockId b) {
  const Br br = as<Br>(k, b);
  ValueId cond = br.cond;
  check_value(k, cond);
  if (k.ops[cond] != G_K_BIN || !is_cmp_op(as<Bin>(k, cond).code) || !in_block(k, b, cond)) return;
  int g;
  if (oob_block(k, br.if_true))
    g = 1;
  else if (oob_block(k, br.if_false))
    g = 0;
  else
    return;
  s.used.clear();
  if (never_fails(k, s, cond, g)) {
    bce_log(log, s, pos_word(k, cond), 0);
    make_const(k, cond, 1 - g);
    s.changed = 1;
  } else {
    log.kept[0]++;
  }
}

// The addition that the signed 64-bit check c, proven, stood for (the next
// instruction that is no constant) never wraps there.
void mark_nowrap(Kir& k, ValueId c) {
  const ChkOvf check = as<ChkOvf>(k, c);
  if (check.code != kAddI64) return;
  ValueId t = next_real(k, c);
  if (t.is_none() || k.ops[t] != G_K_BIN) return;
  const Bin sum = as<Bin>(k, t);
  if (sum.code == G_O_PLUS && ((sum.lhs == check.lhs && sum.rhs == check.rhs) ||
                               (sum.lhs == check.rhs && sum.rhs == check.lhs)))
    k.flags[t] |= G_BF_NOWRAP;
}

// The value ranges, or bounds on both operands at this point, keep the
// exact result of the checked operation v inside i64.
bool ranges_proved(const Kir& k, BceState& s, ValueId v) {
  if (s.ranges == nullptr) return false;
  if (halves_prove_ovf(k, s, *s.ranges, v)) return true;
  if (!ranges_prove_ovf(k, *s.ranges, v)) return false;
  s.used.clear();
  s.used.push_back(-1);
  return true;
}

// An index check that a later check of the same block and line implies:
// that one checks index j against the same length, 0 <= i <= j is proved,
// and nothing in between stores, calls, fails or defines j. The later check
// then takes this one's place: when j is out of bounds the program stops
// here with the same report, and when it is not, neither is i.
bool merge_into_later(Kir& k, BceState& s, ValueId v) {
  const ChkIdx c = as<ChkIdx>(k, v);
  for (ValueId w = next_of(k, v); !w.is_none(); w = next_of(k, w)) {
    const int op = k.ops[w];
    if (op == G_K_CHKIDX) {
      const ChkIdx d = as<ChkIdx>(k, w);
      if (d.length != c.length || pos_word(k, w) != pos_word(k, v)) return false;
      for (ValueId u = next_of(k, v); u != w; u = next_of(k, u))
        if (u == d.index) return false;
      if (!bce_prove(k, s, c.index, d.index, 0) || !bce_prove_nonneg(k, s, c.index)) return false;
      ChkIdx merged = c;
      merged.index = d.index;
      put(k, v, merged);
      k.ops[w] = G_K_NOP;
      return true;
    }
    if (op != G_K_NOP && op != G_K_LOAD && !hoistable(k, w)) return false;
  }
  return false;
}

// A phi that an index check compares with a length defined above the
// phi's block: phi <= length - 1 (and phi >= 0) hold where the phi is
// defined when they hold for its value from each predecessor at the end
// of that predecessor (a value from a back edge is the last round's, and
// the length cannot have changed since). The walk of mode 2 tries every
// incoming value with the facts of its predecessor; mode 1 takes the
// proven bounds as facts at the top of the phi's block.
struct PhiBound {
  ValueId phi, length;
  int32_t seen = 0;
  bool below = true, nonneg = true;
};
struct PhiBounds {
  std::vector<PhiBound> all;
  std::vector<int32_t> start;  // by block position: that block's phis are [start[p], start[p+1])
};

// Mode 2 at the end of block pos: the incoming values it hands the phis of
// its one successor, under the facts that hold there.
void try_phi_bounds(const Kir& k, const Cfg& g, int32_t pos, BceState& s, PhiBounds& pb) {
  const BlockId b = g.blocks[pos];
  if (k.term_kind[b] != G_TM_JMP) return;
  const int32_t t = cfg_pos(g, as<Jmp>(k, b).target);
  if (t < 0) return;
  for (int32_t q = pb.start[t]; q < pb.start[t + 1]; q++) {
    PhiBound& e = pb.all[static_cast<size_t>(q)];
    const PoolList in = as<Phi>(k, e.phi).pairs;
    ValueId w = ValueId::none();
    for (int32_t j = 0; j + 1 < list_len(k, in); j += 2)
      if (BlockId(list_at(k, in, j)) == b) w = ValueId(list_at(k, in, j + 1));
    if (w.is_none()) continue;
    e.seen++;
    if (e.below && !bce_prove(k, s, w, e.length, -1)) e.below = false;
    if (e.nonneg && !bce_prove_nonneg(k, s, w)) e.nonneg = false;
  }
}

// Mode 1 at the top of block pos: the bounds proven for its phis.
void push_phi_bounds(const Kir& k, const Cfg& g, int32_t pos, BceState& s, const PhiBounds& pb) {
  for (int32_t q = pb.start[pos]; q < pb.start[pos + 1]; q++) {
    const PhiBound& e = pb.all[static_cast<size_t>(q)];
    if (e.seen != npreds(g, pos)) continue;
    s.cur_pos = pos_word(k, e.phi);
    if (e.below) bce_fact(k, s, e.phi, e.length, -1);
    if (e.nonneg) push_nonneg(k, s, e.phi);
  }
}

void walk_bce(Kir& k, const Cfg& g, int32_t pos, BceState& s, BceLog& log,
              const std::vector<int32_t>& steps, int mode, PhiBounds& pb) {
  BlockId b = g.blocks[pos];
  size_t h0 = s.facts.size();
  if (mode == 1) push_phi_bounds(k, g, pos, s, pb);
  for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
    s.cur_pos = pos_word(k, v);
    int op = k.ops[v];
    int32_t node = node_at(s, v);
    if (mode == 0 && node >= 0 && node < s.zero && steps[node] > 0) {
      ValueId x = as<Bin>(k, v).lhs;
      int64_t step = step_of(k, v, x);
      int32_t xn = node_at(s, x);
      s.budget = G_BCE_BUDGET;
      bool ok = false;
      if (step >= 1)
        ok = bce_path(s, xn, s.zero, G_BCE_BOUND, 0, 5, true);
      else if (step <= -1)
        ok = bce_path(s, s.zero, xn, G_BCE_BOUND, 0, 5, true);
      // A step taken only while x stays that far below (above) another
      // value cannot wrap either.
      const BceFacts& F = s.facts;
      for (int32_t f = step >= 1 ? F.first_from(xn) : F.first_to(xn); !ok && f >= 0;
           f = step >= 1 ? F.next_from(f) : F.next_to(f)) {
        if (F.from(f) == s.zero || F.to(f) == s.zero) continue;
        ok = step >= 1 ? F.k(f) <= -step : F.k(f) <= step;
      }
      if (ok) s.induction[steps[node] - 1] = 1;
    }
    if (mode == 1 && (op == G_K_OVF || op == G_K_CHKOVF)) {
      s.used.clear();
      if (ovf_proved(k, s, v) || ranges_proved(k, s, v)) {
        bce_log(log, s, pos_word(k, v), 1);
        if (op == G_K_OVF) {
          make_const(k, v, 0);
          s.changed = 1;
        } else {
          mark_nowrap(k, v);
          k.ops[v] = G_K_NOP;
        }
      } else {
        log.kept[1]++;
      }
    }
    if (mode == 1 && op == G_K_TRAPNZ && s.ranges != nullptr) {
      // The window test a product by a constant became: gone when the
      // factor's range keeps it inside.
      const int64_t i = v.raw() - s.first.raw();
      if (i >= 0 && i < static_cast<int64_t>(s.ranges->exact.size()) &&
          s.ranges->exact[static_cast<size_t>(i)] != 0) {
        s.used.assign(1, -1);
        bce_log(log, s, pos_word(k, v), 1);
        k.ops[v] = G_K_NOP;
      }
    }
    if (op == G_K_CHKIDX) {
      const ChkIdx chk = as<ChkIdx>(k, v);
      ValueId i = chk.index, n = chk.length;
      if (mode == 1) {
        s.used.clear();
        if (bce_prove(k, s, i, n, -1) && bce_prove_nonneg(k, s, i)) {
          bce_log(log, s, pos_word(k, v), 0);
          k.ops[v] = G_K_NOP;
        } else if (merge_into_later(k, s, v)) {
          bce_log(log, s, pos_word(k, v), 0);
          log.kept[0]++;
          i = as<ChkIdx>(k, v).index;
        } else {
          log.kept[0]++;
        }
      }
      bce_fact(k, s, i, n, -1);
      if (k.ops[i] != G_K_CONST) push_nonneg(k, s, i);
    }
  }
  if (mode == 2) try_phi_bounds(k, g, pos, s, pb);
  bool is_br = k.term_kind[b] == G_TM_BR;
  if (mode == 1 && is_br) fold_branch(k, s, log, b);
  size_t h1 = s.facts.size();
  for (int32_t d = g.dom_off[pos]; d < g.dom_off[pos + 1]; d++) {
    int32_t c = g.dom_kids[d];
    const Br br = as<Br>(k, b);
    if (npreds(g, c) == 1 && is_br && br.if_true != br.if_false) {
      ValueId cond = br.cond;
      if (k.ops[cond] == G_K_BIN) {
        s.cur_pos = pos_word(k, cond);
        const Bin test = as<Bin>(k, cond);
        int64_t op = test.code;
        if (negate_cmp(op) != 0) {
          if (g.blocks[c] == br.if_false) op = negate_cmp(op);
          edge_facts_of(k, s, op, test.lhs, test.rhs);
        }
      }
    }
    walk_bce(k, g, c, s, log, steps, mode, pb);
    pop_facts(s, h1);
  }
  pop_facts(s, h0);
}

}  // namespace

void bce_index_edges(BceState& s) {
  const int32_t nodes = s.zero + 1;
  s.by_target.resize(s.edge_to.size());
  for (int32_t v = 0; v < nodes; v++) {
    const int32_t lo = s.edge_start[v], hi = s.edge_start[v + 1];
    for (int32_t e = lo; e < hi; e++) s.by_target[static_cast<size_t>(e)] = e;
    std::sort(s.by_target.begin() + lo, s.by_target.begin() + hi, [&](int32_t x, int32_t y) {
      return s.edge_to[x] < s.edge_to[y] || (s.edge_to[x] == s.edge_to[y] && x < y);
    });
  }
  s.loose_start.assign(static_cast<size_t>(nodes) + 1, 0);
  s.loose_edges.clear();
  for (int32_t v = 0; v < nodes; v++) {
    s.loose_start[v + 1] = s.loose_start[v];
    for (int32_t e = s.edge_start[v]; e < s.edge_start[v + 1]; e++)
      if (s.edge_kind[e] < 0) {
        s.loose_edges.push_back(e);
        s.loose_start[v + 1]++;
      }
  }
  s.kind_run_end.resize(s.edge_to.size());
  for (int32_t v = 0; v < nodes; v++)
    for (int32_t e = s.edge_start[v + 1] - 1; e >= s.edge_start[v]; e--)
      s.kind_run_end[e] = s.edge_kind[e] >= 0 && e + 1 < s.edge_start[v + 1] && s.edge_kind[e + 1] == s.edge_kind[e]
                              ? s.kind_run_end[e + 1]
                              : e + 1;
  s.loose_by_k = s.loose_edges;
  for (int32_t v = 0; v < nodes; v++)
    std::sort(s.loose_by_k.begin() + s.loose_start[v], s.loose_by_k.begin() + s.loose_start[v + 1],
              [&](int32_t x, int32_t y) { return s.edge_k[x] < s.edge_k[y] || (s.edge_k[x] == s.edge_k[y] && x < y); });
}

void BceFacts::reset(int32_t nodes) {
  for (auto* v : {&from_, &to_, &pos_, &next_from_, &prev_from_, &next_to_, &prev_to_}) v->clear();
  k_.clear();
  for (auto* v : {&head_from_, &tail_from_, &head_to_, &tail_to_}) v->assign(static_cast<size_t>(nodes), -1);
}

void BceFacts::push(int32_t from, int32_t to, int64_t k, int32_t pos) {
  const int32_t f = static_cast<int32_t>(from_.size());
  from_.push_back(from);
  to_.push_back(to);
  k_.push_back(k);
  pos_.push_back(pos);
  // Appended at the end of both its nodes' lists.
  auto append = [f](std::vector<int32_t>& next, std::vector<int32_t>& prev, int32_t& head, int32_t& tail) {
    next.push_back(-1);
    prev.push_back(tail);
    (tail >= 0 ? next[static_cast<size_t>(tail)] : head) = f;
    tail = f;
  };
  append(next_from_, prev_from_, head_from_[static_cast<size_t>(from)], tail_from_[static_cast<size_t>(from)]);
  append(next_to_, prev_to_, head_to_[static_cast<size_t>(to)], tail_to_[static_cast<size_t>(to)]);
}

void BceFacts::pop_to(size_t count) {
  // The last fact pushed is the last of both its lists.
  auto unlink = [](std::vector<int32_t>& next, int32_t prev, int32_t& head, int32_t& tail) {
    (prev >= 0 ? next[static_cast<size_t>(prev)] : head) = -1;
    tail = prev;
  };
  while (from_.size() > count) {
    const size_t f = from_.size() - 1;
    unlink(next_from_, prev_from_[f], head_from_[static_cast<size_t>(from_[f])], tail_from_[static_cast<size_t>(from_[f])]);
    unlink(next_to_, prev_to_[f], head_to_[static_cast<size_t>(to_[f])], tail_to_[static_cast<size_t>(to_[f])]);
    for (auto* v : {&from_, &to_, &pos_, &next_from_, &prev_from_, &next_to_, &prev_to_}) v->pop_back();
    k_.pop_back();
  }
}

void bce_node(const Kir& k, const BceState& s, ValueId v, int32_t& node, int64_t& off) {
  check_value(k, v);
  if (k.ops[v] == G_K_CONST) {
    node = s.zero;
    off = as<Const>(k, v).value;
    return;
  }
  if (v < s.first || node_at(s, v) >= s.zero)
    kir_out_of_bounds("bce node", v.raw(), s.first.raw() + s.zero);
  node = node_at(s, v);
  off = 0;
}

void bce_fact(const Kir& k, BceState& s, ValueId x, ValueId y, int64_t c) {
  int32_t nx, ny;
  int64_t ox, oy;
  bce_node(k, s, x, nx, ox);
  bce_node(k, s, y, ny, oy);
  if (!in_bound(ox) || !in_bound(oy)) return;
  push_fact(s, nx, ny, c + oy - ox);
}

namespace {

// Once the budget is spent, a step along an edge succeeds only where the
// edge ends at the target within the goal (the search then returns at
// once); every other step fails without a look. The first edge of cur
// from index e on that does so, usable as bce_path would take it (zero:
// the edges the zero node follows), or -1.
int32_t spent_step(BceState& s, int32_t cur, int32_t e, int32_t target, int64_t goal, int64_t acc,
                   bool zero) {
  const int32_t lo = s.edge_start[cur], hi = s.edge_start[cur + 1];
  const int32_t* first = s.by_target.data() + lo;
  const int32_t* last = s.by_target.data() + hi;
  const int32_t* at = std::lower_bound(first, last, e, [&](int32_t x, int32_t from) {
    return s.edge_to[x] < target || (s.edge_to[x] == target && x < from);
  });
  for (; at != last && s.edge_to[*at] == target; ++at) {
    const int32_t x = *at;
    if (acc + s.edge_k[x] > goal) continue;
    const int32_t kind = s.edge_kind[x];
    const bool usable = zero ? kind == -1 || (kind == -2 && s.induction[s.edge_flag[x]] != 0)
                             : edge_usable(s, x, false);
    if (usable) return x;
  }
  return -1;
}

// Once bce_below's budget is spent, a step along an edge succeeds only
// where it ends within the goal; an edge that needs a node proven bounded
// can no longer be taken (that proof is out of budget too, and what else
// would let it is not searched for). Whether n has a loose edge that does
// so, looked for from the smallest constant up.
bool spent_below(const BceState& s, int32_t n, int64_t acc, int64_t goal) {
  for (int32_t i = s.loose_start[n]; i < s.loose_start[n + 1]; i++) {
    const int32_t e = s.loose_by_k[i];
    if (acc + s.edge_k[e] > goal) return false;
    if (s.edge_kind[e] == -1 || s.induction[s.edge_flag[e]] != 0) return true;
  }
  return false;
}

// Edge e was found unusable at a cost of the budget from `before` on, with
// `used` steps of proof before. An edge that needs its node proven bounded
// is unusable when that proof fails and no fact keeps its sum from
// wrapping; while nothing is known of the node the next edges of its run
// fail the same way, each by the same search at the same cost (a failed
// search that stayed within the budget, and left no proof behind, takes
// the same steps again from any budget that covers it). The last edge of
// the run the budget pays for, after paying: the walk then goes on as if
// it had looked at each.
int32_t unusable_run(BceState& s, int32_t e, int64_t before, size_t used) {
  const int32_t kind = s.edge_kind[e];
  const int64_t cost = before - s.budget;
  if (kind < 0 || s.budget < 0 || cost <= 0 || s.used.size() != used || s.facts.first_from(kind) >= 0 ||
      s.facts.first_to(kind) >= 0)
    return e;
  const int64_t skipped = std::min<int64_t>(s.kind_run_end[e] - e - 1, s.budget / cost);
  s.budget -= skipped * cost;
  return e + static_cast<int32_t>(skipped);
}

}  // namespace

bool bce_path(BceState& s, int32_t cur, int32_t target, int64_t goal, int64_t acc, int depth,
              bool nested) {
  if (cur == target && acc <= goal) return true;
  if (depth == 0 || acc > G_BCE_ACC_LIMIT || acc < -G_BCE_ACC_LIMIT) return false;
  if (--s.budget < 0) return false;
  if (cur != s.zero && nested) {
    for (int32_t i = s.loose_start[cur]; i < s.loose_start[cur + 1]; i++) {
      const int32_t e = s.loose_edges[i];
      if (!edge_usable(s, e, true)) continue;
      if (bce_path(s, s.edge_to[e], target, goal, acc + s.edge_k[e], depth - 1, true)) {
        s.used.push_back(-1);
        return true;
      }
    }
  } else if (cur != s.zero) {
    for (int32_t e = s.edge_start[cur]; e < s.edge_start[cur + 1]; e++) {
      if (s.budget < 0) {
        if (spent_step(s, cur, e, target, goal, acc, false) < 0) break;
        s.used.push_back(-1);
        return true;
      }
      const int64_t before = s.budget;
      const size_t used = s.used.size();
      if (!edge_usable(s, e, false)) {
        e = unusable_run(s, e, before, used);
        continue;
      }
      if (bce_path(s, s.edge_to[e], target, goal, acc + s.edge_k[e], depth - 1, false)) {
        s.used.push_back(-1);
        return true;
      }
    }
  } else {
    for (int32_t e = s.edge_start[cur]; e < s.edge_start[cur + 1]; e++) {
      if (s.budget < 0) {
        if (spent_step(s, cur, e, target, goal, acc, true) < 0) break;
        s.used.push_back(-1);
        return true;
      }
      int32_t kind = s.edge_kind[e];
      if (kind != -1 && !(kind == -2 && s.induction[s.edge_flag[e]] != 0)) continue;
      if (bce_path(s, s.edge_to[e], target, goal, acc + s.edge_k[e], std::min(depth - 1, 1),
                   nested)) {
        s.used.push_back(-1);
        return true;
      }
    }
  }
  const BceFacts& F = s.facts;
  for (int32_t f = F.first_from(cur); f >= 0; f = F.next_from(f)) {
    if (bce_path(s, F.to(f), target, goal, acc + F.k(f), depth - 1, nested)) {
      s.used.push_back(F.pos(f));
      return true;
    }
  }
  return false;
}

bool bce_bounded(BceState& s, int32_t n) {
  return bce_path(s, n, s.zero, G_BCE_BOUND, 0, 5, true) &&
         bce_path(s, s.zero, n, G_BCE_BOUND, 0, 5, true);
}

bool bce_below(BceState& s, int32_t n, int64_t acc, int64_t goal, int depth) {
  if (acc <= goal) return true;
  if (depth == 0 || acc > G_BCE_ACC_LIMIT || acc < -G_BCE_ACC_LIMIT) return false;
  if (--s.budget < 0) return false;
  if (n != s.zero) {
    for (int32_t e = s.edge_start[n]; e < s.edge_start[n + 1]; e++) {
      // Out of budget among the edges of a node with many: the rest are
      // not walked one by one.
      if (s.budget < 0) {
        if (!spent_below(s, n, acc, goal)) break;
        s.used.push_back(-1);
        return true;
      }
      const int64_t before = s.budget;
      const size_t used = s.used.size();
      if (!edge_usable(s, e, false)) {
        e = unusable_run(s, e, before, used);
        continue;
      }
      if (bce_below(s, s.edge_to[e], acc + s.edge_k[e], goal, depth - 1)) {
        s.used.push_back(-1);
        return true;
      }
    }
  }
  const BceFacts& F = s.facts;
  for (int32_t f = F.first_from(n); f >= 0; f = F.next_from(f)) {
    if (bce_below(s, F.to(f), acc + F.k(f), goal, depth - 1)) {
      s.used.push_back(F.pos(f));
      return true;
    }
  }
  return false;
}

bool bce_above(BceState& s, int32_t n, int64_t acc, int64_t goal, int depth) {
  if (acc <= goal) return true;
  if (depth == 0 || acc > G_BCE_ACC_LIMIT || acc < -G_BCE_ACC_LIMIT) return false;
  if (--s.budget < 0) return false;
  const BceFacts& F = s.facts;
  for (int32_t f = F.first_to(n); f >= 0; f = F.next_to(f)) {
    if (bce_above(s, F.from(f), acc + F.k(f), goal, depth - 1)) {
      s.used.push_back(F.pos(f));
      return true;
    }
  }
  return false;
}

bool bce_prove(const Kir& k, BceState& s, ValueId x, ValueId y, int64_t c) {
  int32_t nx, ny;
  int64_t ox, oy;
  bce_node(k, s, x, nx, ox);
  bce_node(k, s, y, ny, oy);
  if (!in_bound(ox) || !in_bound(oy)) return false;
  s.budget = G_BCE_BUDGET;
  return bce_path(s, nx, ny, c - ox + oy, 0, 6, false);
}

bool bce_quick(const Kir& k, BceState& s, ValueId x, ValueId y, int64_t c) {
  int32_t nx, ny;
  int64_t ox, oy;
  bce_node(k, s, x, nx, ox);
  bce_node(k, s, y, ny, oy);
  if (!in_bound(ox) || !in_bound(oy)) return false;
  s.budget = G_BCE_BUDGET_QUICK;
  return bce_path(s, nx, ny, c + oy - ox, 0, 6, false);
}

bool bce_quick_nonneg(const Kir& k, BceState& s, ValueId v) {
  return nonneg_with(k, s, v, G_BCE_BUDGET_QUICK);
}

bool bce_prove_nonneg(const Kir& k, BceState& s, ValueId v) {
  return nonneg_with(k, s, v, G_BCE_BUDGET);
}

namespace {

// Whether -bound <= x <= bound at the current point (bound >= 0): by x's
// range or the facts, and for a product of a constant c and y by y's
// bound over |c| (the exact product then lies within bound, so the
// machine's product is exact too).
bool within(const Kir& k, BceState& s, ValueId x, int64_t bound, int depth);

// Whether the product of a and b, one of them a constant, lies within bound.
bool product_within(const Kir& k, BceState& s, ValueId a, ValueId b, int64_t bound, int depth) {
  const ValueId c = k.ops[b] == G_K_CONST ? b : a, y = c == b ? a : b;
  if (k.ops[c] != G_K_CONST || k.ops[y] == G_K_CONST) return false;
  const int64_t f = as<Const>(k, c).value;
  if (f == 0 || f == INT64_MIN) return f == 0;
  return within(k, s, y, bound / (f < 0 ? -f : f), depth);
}

bool within(const Kir& k, BceState& s, ValueId x, int64_t bound, int depth) {
  check_value(k, x);
  int64_t lo, hi;
  if (s.ranges != nullptr) {
    value_range(k, *s.ranges, x, lo, hi);
  } else {
    lo = INT64_MIN;
    hi = INT64_MAX;
  }
  if (k.ops[x] == G_K_CONST || (lo >= -bound && hi <= bound)) return lo >= -bound && hi <= bound;
  if (k.ops[x] == G_K_BIN && as<Bin>(k, x).code == G_O_STAR && depth > 0)
    return product_within(k, s, as<Bin>(k, x).lhs, as<Bin>(k, x).rhs, bound, depth - 1);
  if (x < s.first || node_at(s, x) >= s.zero) return false;
  const int32_t xn = node_at(s, x);
  s.budget = G_BCE_BUDGET;
  if (hi > bound && !bce_path(s, xn, s.zero, bound, 0, 6, false)) return false;
  s.budget = G_BCE_BUDGET;
  return lo >= -bound || bce_path(s, s.zero, xn, bound, 0, 6, false);
}

}  // namespace

bool ovf_proved(const Kir& k, BceState& s, ValueId v) {
  check_value(k, v);
  const Ovf check = as<Ovf>(k, v);
  int64_t code = check.code;
  int64_t op = code / 32, bytes = (code % 32) / 2;
  bool is_signed = (code & 1) != 0;
  // A product by a constant: the other factor within i64's bound over it.
  if (code == kMulI64) return product_within(k, s, check.lhs, check.rhs, INT64_MAX, 1);
  if (op != G_O_PLUS && op != G_O_MINUS) return false;
  ValueId x = check.lhs, y = check.rhs;
  check_value(k, x);
  check_value(k, y);
  if (op == G_O_PLUS && k.ops[x] == G_K_CONST) std::swap(x, y);
  if (k.ops[y] != G_K_CONST || k.ops[x] == G_K_CONST) return false;
  int64_t c = as<Const>(k, y).value;
  if (!in_bound(c)) return false;
  if (op == G_O_MINUS) c = -c;
  if (bytes >= 8 && !is_signed) return false;
  int64_t lo, hi;
  if (bytes >= 8) {
    lo = INT64_MIN;
    hi = INT64_MAX;
  } else if (is_signed) {
    lo = -(int64_t{1} << (8 * bytes - 1));
    hi = (int64_t{1} << (8 * bytes - 1)) - 1;
  } else {
    lo = 0;
    hi = (int64_t{1} << (8 * bytes)) - 1;
  }
  s.budget = G_BCE_BUDGET;
  if (c == 0) return true;
  int32_t xn = node_at(s, x);
  bool wide = bytes >= 8 && is_signed;
  if (c < 0) {
    if (bce_path(s, s.zero, xn, c - lo, 0, 6, false)) return true;
    if (!wide) return false;
    s.budget = G_BCE_BUDGET_BELOW;
    return bce_above(s, xn, 0, c, 6) || within(k, s, x, INT64_MAX + c, 1);
  }
  if (bce_path(s, xn, s.zero, hi - c, 0, 6, false)) return true;
  if (!wide) return false;
  s.budget = G_BCE_BUDGET_BELOW;
  // A sum with a product of a bounded value: that value's bound.
  return bce_below(s, xn, 0, -c, 6) || within(k, s, x, INT64_MAX - c, 1);
}

bool oob_block(const Kir& k, BlockId block) {
  check_block(k, block);
  int n = 0;
  for (ValueId v = first_of(k, block); !v.is_none() && n < 4; v = next_of(k, v), n++)
    if (k.ops[v] == G_K_RTCALL && as<RtCall>(k, v).routine == G_RT_OOB_PAYLOAD) return true;
  return false;
}

bool never_fails(const Kir& k, BceState& s, ValueId cond, int fails_true) {
  const Bin test = as<Bin>(k, cond);
  int64_t op = fails_true ? test.code : negate_cmp(test.code);
  ValueId l = test.lhs, r = test.rhs;
  ValueId a, b;
  if (op == G_K_UGE) {
    a = l;
    b = r;
  } else if (op == G_K_ULE) {
    a = r;
    b = l;
  } else {
    return false;
  }
  return bce_quick(k, s, a, b, -1) && bce_quick_nonneg(k, s, a);
}

void bce_log(BceLog& log, const BceState& s, int32_t pos, int kind) {
  if (!log.report) return;
  log.line.push_back(pos);
  log.kind.push_back(static_cast<uint8_t>(kind));
  std::string text;
  std::vector<int32_t> seen;
  bool edge = false;
  for (int32_t p : s.used) {
    if (p < 0) {
      edge = true;
    } else if (p > 0 && std::find(seen.begin(), seen.end(), p) == seen.end()) {
      seen.push_back(p);
      if (!text.empty()) text += ",";
      text += std::to_string(p);
    }
  }
  if (edge) text += text.empty() ? "-1" : ",-1";
  log.by.push_back(std::move(text));
}

int bce(Kir& k, FuncId fn, BceLog& log) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  ValueId first = ValueId(k.fn_first.at(fn));
  int32_t n = k.fn_count[fn];
  // The node of one of the function's values that is no constant.
  auto node = [&](ValueId v) { return static_cast<int32_t>(v.raw() - first.raw()); };
  struct Edge {
    int32_t from, to;
    int64_t c;
    int32_t kind, flag;
  };
  std::vector<Edge> edges;
  std::vector<int32_t> steps(static_cast<size_t>(n), 0);
  auto node_of = [&](ValueId v) { return k.ops[v] == G_K_CONST ? n : node(v); };
  bool work = false;
  std::vector<int32_t> block_of(static_cast<size_t>(n), -1);
  std::vector<ValueId> indexed;  // the index checks whose index is a phi
  for (int32_t p = 0; p < cfg_size(g); p++) {
    for (ValueId m = first_of(k, g.blocks[p]); !m.is_none(); m = next_of(k, m)) {
      int op = k.ops[m];
      if (op == G_K_CHKIDX || op == G_K_OVF || op == G_K_CHKOVF || op == G_K_TRAPNZ) work = true;
      int32_t mn = node(m);
      block_of[static_cast<size_t>(mn)] = p;
      if (op == G_K_CHKIDX && k.ops[as<ChkIdx>(k, m).index] == G_K_PHI) indexed.push_back(m);
      const Bin sum = op == G_K_BIN ? as<Bin>(k, m) : Bin{};
      if (op == G_K_BIN && (sum.code == G_O_PLUS || sum.code == G_O_MINUS)) {
        ValueId x = sum.lhs, r = sum.rhs;
        if (k.ops[r] != G_K_CONST || k.ops[x] == G_K_CONST) continue;
        int64_t d = as<Const>(k, r).value;
        if (sum.code == G_O_MINUS) d = static_cast<int64_t>(0 - static_cast<uint64_t>(d));
        int32_t xn = node_of(x);
        if (d > 0 && d < G_BCE_ADD_MAX) {
          edges.push_back({mn, xn, d, -1, 0});
          edges.push_back({xn, mn, -d, xn, 0});
        } else if (d < 0 && d > -G_BCE_ADD_MAX) {
          edges.push_back({xn, mn, -d, -1, 0});
          edges.push_back({mn, xn, d, xn, 0});
        } else if (d == 0) {
          edges.push_back({mn, xn, 0, -1, 0});
          edges.push_back({xn, mn, 0, -1, 0});
        }
      } else if (op == G_K_HLOAD && as<HLoad>(k, m).offset == 0) {
        edges.push_back({mn, n, G_BCE_LEN_MAX, -1, 0});
        edges.push_back({n, mn, 0, -1, 0});
      } else if (op == G_K_PHI && list_len(k, as<Phi>(k, m).pairs) == 4) {
        const PoolList pairs = as<Phi>(k, m).pairs;
        ValueId v1 = ValueId(list_at(k, pairs, 1)), v2 = ValueId(list_at(k, pairs, 3));
        if (v1.is_none() || v2.is_none()) continue;
        ValueId next, start;
        if (step_of(k, v1, m) != 0) {
          next = v1;
          start = v2;
        } else if (step_of(k, v2, m) != 0) {
          next = v2;
          start = v1;
        } else {
          continue;
        }
        int64_t st = step_of(k, next, m);
        if (k.ops[start] == G_K_CONST) {
          int64_t c0 = as<Const>(k, start).value;
          if (c0 <= -G_BCE_BOUND || c0 >= G_BCE_BOUND) continue;
          steps[static_cast<size_t>(node(next))] = mn + 1;
          if (st < 0) edges.push_back({mn, n, c0, -2, mn});
          if (st > 0) edges.push_back({n, mn, -c0, -2, mn});
        } else if (start != m) {
          steps[static_cast<size_t>(node(next))] = mn + 1;
          int32_t sn = node(start);
          if (st < 0) edges.push_back({mn, sn, 0, -2, mn});
          if (st > 0) edges.push_back({sn, mn, 0, -2, mn});
        }
      }
    }
  }
  if (!work) return 0;

  BceState s;
  s.first = first;
  s.zero = n;
  s.edge_start.assign(static_cast<size_t>(n) + 2, 0);
  for (const Edge& e : edges) s.edge_start[static_cast<size_t>(e.from) + 1]++;
  for (int32_t i = 0; i <= n; i++) s.edge_start[i + 1] += s.edge_start[i];
  size_t ne = edges.size();
  s.edge_to.resize(ne);
  s.edge_k.resize(ne);
  s.edge_kind.resize(ne);
  s.edge_flag.resize(ne);
  std::vector<int32_t> placed(static_cast<size_t>(n) + 1, 0);
  for (const Edge& e : edges) {
    size_t at = static_cast<size_t>(s.edge_start[e.from] + placed[e.from]++);
    s.edge_to[at] = e.to;
    s.edge_k[at] = e.c;
    s.edge_kind[at] = e.kind;
    s.edge_flag[at] = e.flag;
  }
  bce_index_edges(s);
  s.induction.assign(static_cast<size_t>(n), 0);
  s.facts.reset(n + 1);
  ValueRanges ranges = value_ranges(k, g, fn);
  s.ranges = &ranges;
  PhiBounds pb;
  pb.start.assign(static_cast<size_t>(cfg_size(g)) + 1, 0);
  auto own = [&](ValueId v) { return v.raw() >= first.raw() && v.raw() < first.raw() + n; };
  for (ValueId c : indexed) {
    const ChkIdx chk = as<ChkIdx>(k, c);
    if (!own(chk.index) || (!own(chk.length) && k.ops[chk.length] != G_K_CONST)) continue;
    const int32_t at = block_of[static_cast<size_t>(node(chk.index))];
    if (k.ops[chk.length] != G_K_CONST) {
      const int32_t lb = block_of[static_cast<size_t>(node(chk.length))];
      if (lb < 0 || lb == at || !cfg_dominates(g, lb, at)) continue;
    }
    pb.all.push_back(PhiBound{chk.index, chk.length});
  }
  // By block, one entry per phi and length.
  auto key = [&](const PhiBound& e) {
    return std::tuple(block_of[static_cast<size_t>(node(e.phi))], e.phi.raw(), e.length.raw());
  };
  std::sort(pb.all.begin(), pb.all.end(), [&](const PhiBound& a, const PhiBound& b) { return key(a) < key(b); });
  pb.all.erase(std::unique(pb.all.begin(), pb.all.end(),
                           [&](const PhiBound& a, const PhiBound& b) { return key(a) == key(b); }),
               pb.all.end());
  for (const PhiBound& e : pb.all) pb.start[static_cast<size_t>(block_of[static_cast<size_t>(node(e.phi))]) + 1]++;
  for (size_t p = 1; p < pb.start.size(); p++) pb.start[p] += pb.start[p - 1];
  walk_bce(k, g, 0, s, log, steps, 0, pb);
  if (!pb.all.empty()) walk_bce(k, g, 0, s, log, steps, 2, pb);
  walk_bce(k, g, 0, s, log, steps, 1, pb);
  return s.changed;
}

}  // namespace kvc
