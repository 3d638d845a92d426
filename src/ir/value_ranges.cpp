// Value ranges: for each value of a function, an interval [lo, hi] that
// holds on every run, found in one pass over the blocks in reverse
// postorder. Sources are constants, the program's argument count (the C
// `argc`, never negative and at most 2^31 - 1), masks, exact sums,
// differences and products of bounded values (in 128 bits: a result that
// could leave the i64 range gets no range), joins of bounded values,
// counters that start at a bounded value and step up by a constant while
// below a bounded limit, lengths (never negative, below 2^48, as bounds
// checking takes them), negations, and quotients and right shifts by a
// constant, and the arguments the whole program's calls pass to a
// parameter, where they are known. A use also takes the tests its operand
// passed on the way: under `i >= 0` and `i < n` (the edges of the dominating branches, a few
// steps up) i lies in [0, n's largest value - 1]. A value read before it
// has a range (a phi's value from a back edge, anything else) counts as
// unbounded, so every interval is sound. With them the signed 64-bit
// overflow checks whose operands cannot reach an overflow, there or
// anywhere, are proven away.
#include <algorithm>
#include <limits>

#include "ir/opt.h"
#include "ir/rtcalls.h"

namespace kvc {

namespace {

using Wide = __int128;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int kGetArgc = rt_id("rt_get_argc");
static_assert(kGetArgc >= 0);
// Counters step by at most this much (a larger step proves nothing here).
constexpr int64_t kMaxStep = int64_t{1} << 32;
// Two values within +-kHalf add or subtract to within +-2^62.
constexpr int64_t kHalf = int64_t{1} << 61;
// The largest length of an array or string.
constexpr int64_t kLenMax = int64_t{1} << 48;
// How many dominating blocks up a use looks for the tests on its operands.
constexpr int kTestSteps = 8;

bool fits(Wide x) { return x >= kMin && x <= kMax; }

struct Span {
  Wide lo, hi;
};

// The exact interval of x op y over two intervals.
Span combine(int64_t op, Span x, Span y) {
  if (op == G_O_PLUS) return {x.lo + y.lo, x.hi + y.hi};
  if (op == G_O_MINUS) return {x.lo - y.hi, x.hi - y.lo};
  Wide c[4] = {x.lo * y.lo, x.lo * y.hi, x.hi * y.lo, x.hi * y.hi};
  return {*std::min_element(c, c + 4), *std::max_element(c, c + 4)};
}

class Ranges {
 public:
  Ranges(const Kir& k, const Cfg& g, FuncId fn)
      : k_(k), g_(g), first_(ValueId(k.fn_first.at(fn))), count_(k.fn_count[fn]) {
    r_.first = first_;
    r_.lo.assign(static_cast<size_t>(count_), kMin);
    r_.hi.assign(static_cast<size_t>(count_), kMax);
    r_.exact.assign(static_cast<size_t>(count_), 0);
    block_of_.assign(static_cast<size_t>(count_), -1);
    for (int32_t p = 0; p < cfg_size(g); p++)
      for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v))
        if (own(v)) block_of_[row(v)] = p;
    // The comparison on each position's one entering edge, its depth in
    // the dominator tree and its nearest dominator (itself included) that
    // has one: each use's walk up the tree visits only those.
    const auto n = static_cast<size_t>(cfg_size(g));
    edges_.assign(n, EdgeTest{});
    depth_.assign(n, 0);
    near_.assign(n, 0);
    for (int32_t p = 1; p < cfg_size(g); p++) {
      EdgeTest& e = edges_[static_cast<size_t>(p)];
      if (!edge_test(p, e.test, e.op)) e.op = 0;
      const int32_t d = g.idom[p];
      depth_[static_cast<size_t>(p)] = depth_[static_cast<size_t>(d)] + 1;
      near_[static_cast<size_t>(p)] = e.op != 0 ? p : near_[static_cast<size_t>(d)];
    }
  }

  // The pass, run again while a loop phi's guess fails (at most a few
  // times, then once with no guess at all).
  ValueRanges run() {
    guess_.assign(static_cast<size_t>(count_), kNoGuess);
    guessed_.assign(static_cast<size_t>(count_), 0);
    for (int round = 0;; round++) {
      pass();
      if (guesses_hold() || round == kGuessRounds) break;
      if (round + 1 == kGuessRounds) guess_.assign(static_cast<size_t>(count_), kNoGuess);
      r_.lo.assign(static_cast<size_t>(count_), kMin);
      r_.hi.assign(static_cast<size_t>(count_), kMax);
      r_.exact.assign(static_cast<size_t>(count_), 0);
    }
    return std::move(r_);
  }

 private:
  static constexpr int64_t kNoGuess = kMin;
  static constexpr int kGuessRounds = 4;

  // Every loop phi guessed never to fall below its entry values' least
  // value is shown so: each value it takes, from a back edge or on entry,
  // stays at or above the guess, by ranges found with every guess in
  // force; so the guesses hold together, round by round. An entry value
  // is asked again too: it may be another loop's phi (an outer one) whose
  // guess failed, so that its range has grown below the guess made from
  // it. A guess that fails is dropped.
  bool guesses_hold() {
    bool ok = true;
    for (size_t i = 0; i < guess_.size(); i++) {
      if (guess_[i] == kNoGuess) continue;
      const ValueId phi(first_.raw() + static_cast<int32_t>(i));
      const PoolList list = as<Phi>(k_, phi).pairs;
      for (int32_t j = 1; j < list_len(k_, list); j += 2) {
        const ValueId w = ValueId(list_at(k_, list, j));
        if (!w.is_none() && k_.ops[w] == G_K_CONST && as<Const>(k_, w).value >= guess_[i]) continue;
        if (w.is_none() || k_.ops[w] == G_K_CONST || !own(w) || r_.lo[row(w)] < guess_[i]) {
          guess_[i] = kNoGuess;
          ok = false;
          break;
        }
      }
    }
    return ok;
  }

  void pass() {
    for (int32_t p = 0; p < cfg_size(g_); p++) {
      before_ = ValueId::none();
      for (ValueId v = first_of(k_, g_.blocks[p]); !v.is_none(); v = next_of(k_, v)) {
        if ((k_.ops[v] == G_K_CHKOVF || k_.ops[v] == G_K_OVF) && own(v)) r_.exact[row(v)] = check_exact(v, p);
        if (k_.ops[v] == G_K_TRAPNZ && own(v)) r_.exact[row(v)] = window_holds(v, p);
        Span s = of_inst(v, p);
        if (own(v) && s.lo <= s.hi) {
          r_.lo[row(v)] = static_cast<int64_t>(s.lo);
          r_.hi[row(v)] = static_cast<int64_t>(s.hi);
        }
        if (k_.ops[v] != G_K_NOP && k_.ops[v] != G_K_CONST) before_ = v;
      }
    }
  }

  bool own(ValueId v) const {
    return v.raw() >= first_.raw() && v.raw() < first_.raw() + int64_t{count_};
  }
  // The row of one of the function's values in the per-value tables.
  size_t row(ValueId v) const { return static_cast<size_t>(v.raw() - first_.raw()); }

  Span get(ValueId v) const {
    int64_t lo, hi;
    value_range(k_, r_, v, lo, hi);
    return {lo, hi};
  }

  static Span full() { return {kMin, kMax}; }

  // The check v at position p guards an exact result inside i64.
  uint8_t check_exact(ValueId v, int32_t p) const {
    const Ovf check = as<Ovf>(k_, v);
    const int64_t code = check.code;
    if (code != kAddI64 && code != kSubI64 && code != kMulI64) return 0;
    Span s = combine(code / 32, tested(check.lhs, p), tested(check.rhs, p));
    return fits(s.lo) && fits(s.hi) ? 1 : 0;
  }

  // The trap v at position p tests x - lo >u w, the window a product by a
  // constant leaves its factor (x in [lo, lo + w]), and x, as the tests on
  // the way narrow it, never leaves that window.
  uint8_t window_holds(ValueId v, int32_t p) const {
    const ValueId q = as<TrapNz>(k_, v).value;
    if (!own(q) || k_.ops[q] != G_K_BIN || as<Bin>(k_, q).code != G_K_UGT) return 0;
    const ValueId t = as<Bin>(k_, q).lhs, w = as<Bin>(k_, q).rhs;
    if (!own(t) || k_.ops[t] != G_K_BIN || as<Bin>(k_, t).code != G_O_MINUS || k_.ops[w] != G_K_CONST)
      return 0;
    const ValueId x = as<Bin>(k_, t).lhs, c = as<Bin>(k_, t).rhs;
    if (k_.ops[c] != G_K_CONST || as<Const>(k_, w).value < 0) return 0;
    const Wide lo = as<Const>(k_, c).value, hi = lo + as<Const>(k_, w).value;
    const Span s = tested(x, p);
    return s.lo >= lo && s.hi <= hi ? 1 : 0;
  }

  Span of_inst(ValueId v, int32_t p) const {
    switch (k_.ops[v]) {
      case G_K_CONST: return {as<Const>(k_, v).value, as<Const>(k_, v).value};
      case G_K_RTCALL:
        if (as<RtCall>(k_, v).routine == kGetArgc) return {0, std::numeric_limits<int32_t>::max()};
        return full();
      case G_K_PARAM: {
        const auto at = k_.param_range.find(v.raw());
        if (at == k_.param_range.end()) return full();
        return {at->second.first, at->second.second};
      }
      case G_K_BIN: return of_bin(v, p);
      case G_K_NEG: {
        Span x = tested(as<Neg>(k_, v).value, p);
        return fits(-x.hi) && fits(-x.lo) ? Span{-x.hi, -x.lo} : full();
      }
      case G_K_HLOAD:
        if (as<HLoad>(k_, v).offset == 0) return {0, kLenMax};
        return full();
      case G_K_PHI: return of_phi(v, p);
      default: return full();
    }
  }

  Span of_bin(ValueId v, int32_t p) const {
    const Bin bin = as<Bin>(k_, v);
    int64_t op = bin.code;
    Span x = tested(bin.lhs, p), y = tested(bin.rhs, p);
    if (op == G_O_PLUS || op == G_O_MINUS || op == G_O_STAR) {
      Span s = combine(op, x, y);
      if (fits(s.lo) && fits(s.hi)) return s;
      // Under an overflow check of the same operation the result is exact
      // (an overflow traps first): only the side that cannot overflow
      // keeps its bound.
      if (checked(v, bin) && (fits(s.lo) || fits(s.hi))) return {fits(s.lo) ? s.lo : kMin, fits(s.hi) ? s.hi : kMax};
      return full();
    }
    if (op == G_O_AMP) {
      // A mask with a value never negative keeps the bits of that value.
      if (x.lo >= 0 && y.lo >= 0) return {0, std::min(x.hi, y.hi)};
      if (x.lo >= 0) return {0, x.hi};
      if (y.lo >= 0) return {0, y.hi};
    }
    // Both are monotone in x for a positive divisor and a shift in range.
    if (y.lo != y.hi) return full();
    if ((op == G_O_SLASH || (op == G_K_UDIV && x.lo >= 0)) && y.lo > 0) return {x.lo / y.lo, x.hi / y.lo};
    // Unsigned by d >= 2: any 64-bit x gives a quotient below 2^63 and a
    // remainder below d.
    if (op == G_K_UDIV && y.lo > 1) return {0, static_cast<Wide>(~uint64_t{0} / static_cast<uint64_t>(y.lo))};
    if (op == G_K_UREM && y.lo > 0) return {0, x.lo >= 0 ? std::min(x.hi, y.lo - 1) : y.lo - 1};
    // The high word of a product by a constant is monotone in x (falling
    // for a negative signed factor): a reduced division keeps its range.
    if (op == G_K_MULHS) {
      Wide a = (x.lo * y.lo) >> 64, b = (x.hi * y.lo) >> 64;
      return {std::min(a, b), std::max(a, b)};
    }
    if (op == G_K_MULHU && x.lo >= 0) {
      using U = unsigned __int128;
      const U m = static_cast<uint64_t>(static_cast<int64_t>(y.lo));
      return {static_cast<Wide>((static_cast<U>(x.lo) * m) >> 64), static_cast<Wide>((static_cast<U>(x.hi) * m) >> 64)};
    }
    if ((op == G_O_SHR || (op == G_K_SHRU && x.lo >= 0)) && y.lo >= 0 && y.lo < 64)
      return {x.lo >> y.lo, x.hi >> y.lo};
    return full();
  }

  // The comparison that holds on the one edge into the block at position
  // t: a two-way branch's compare, negated on its false edge. False when
  // t has more than one predecessor or its edge tests no comparison.
  bool edge_test(int32_t t, Bin& test, int64_t& op) const {
    if (npreds(g_, t) != 1) return false;
    BlockId bb = g_.blocks[pred_at(g_, t, 0)];
    const Br br = as<Br>(k_, bb);
    if (k_.term_kind[bb] != G_TM_BR || br.if_true == br.if_false) return false;
    ValueId cond = br.cond;
    check_value(k_, cond);
    if (k_.ops[cond] != G_K_BIN) return false;
    test = as<Bin>(k_, cond);
    op = test.code;
    if (negate_cmp(op) == 0) return false;
    if (g_.blocks[t] == br.if_false) op = negate_cmp(op);
    return true;
  }

  // The range of v where the block at position p uses it: its own, narrowed
  // by the comparisons of v whose edges lead, a few dominators up, to p.
  Span tested(ValueId v, int32_t p) const {
    Span s = get(v);
    if (k_.ops[v] == G_K_CONST) return s;
    // The tests of the positions within kTestSteps dominators of p.
    const int32_t top = depth_[static_cast<size_t>(p)] - kTestSteps;
    for (int32_t t = near_[static_cast<size_t>(p)]; t > 0 && depth_[static_cast<size_t>(t)] > top;
         t = near_[static_cast<size_t>(g_.idom[t])]) {
      const EdgeTest& e = edges_[static_cast<size_t>(t)];
      int64_t op = e.op;
      ValueId l = e.test.lhs, r = e.test.rhs;
      if (r == v && l != v) {
        std::swap(l, r);
        op = mirror_cmp(op);
      }
      if (l != v || r == v) continue;
      narrow(s, op, get(r));
    }
    return s;
  }

  // s narrowed by `x op y` holding for x in s and y in r. An empty result
  // (a branch never taken) keeps s as it was.
  static void narrow(Span& s, int64_t op, Span r) {
    Span n = s;
    switch (op) {
      case G_O_LT: n.hi = std::min(n.hi, r.hi - 1); break;
      case G_O_LE: n.hi = std::min(n.hi, r.hi); break;
      case G_O_GT: n.lo = std::max(n.lo, r.lo + 1); break;
      case G_O_GE: n.lo = std::max(n.lo, r.lo); break;
      case G_O_EQEQ:
        n.lo = std::max(n.lo, r.lo);
        n.hi = std::min(n.hi, r.hi);
        break;
      // Unsigned: below a value never negative puts x in [0, y - 1].
      case G_K_ULT:
      case G_K_ULE:
        if (r.lo >= 0) {
          n.lo = std::max<Wide>(n.lo, 0);
          n.hi = std::min(n.hi, op == G_K_ULT ? r.hi - 1 : r.hi);
        }
        break;
      default: break;
    }
    if (n.lo <= n.hi) s = n;
  }

  Span of_phi(ValueId v, int32_t p) const {
    Span c = counter(v, p);
    if (c.lo <= c.hi) return c;
    const PoolList list = as<Phi>(k_, v).pairs;
    Span u{kMax, kMin};
    bool back = false;
    for (int32_t i = 1; i < list_len(k_, list); i += 2) {
      ValueId w = ValueId(list_at(k_, list, i));
      if (w.is_none()) return full();
      check_value(k_, w);
      // A value not yet visited (one from a back edge) bounds nothing,
      // unless the phi's guess stands for it.
      if (k_.ops[w] != G_K_CONST && !(own(w) && visited(w, p))) {
        back = true;
        continue;
      }
      Span s = get(w);
      u = {std::min(u.lo, s.lo), std::max(u.hi, s.hi)};
    }
    if (u.lo > u.hi) return full();
    if (!back) return u;
    if (!own(v)) return full();
    // A loop phi: first guessed never to fall below its entry values.
    Wide& guess = guess_[row(v)];
    if (guess == kNoGuess && !guessed_[row(v)] && u.lo > kMin) {
      guessed_[row(v)] = 1;
      guess = u.lo;
    }
    return guess != kNoGuess ? Span{guess, kMax} : full();
  }

  // The overflow check of the `bin` v's operation and operands stands
  // right before it in its block (`before_`, what the pass met last).
  bool checked(ValueId v, const Bin& bin) const {
    const ValueId prev = before_;
    if (prev.is_none() || prev == v || k_.ops[prev] != G_K_CHKOVF) return false;
    const Ovf c = as<Ovf>(k_, prev);
    if (c.code != bin.code * 32 + 8 * 2 + 1) return false;
    return (c.lhs == bin.lhs && c.rhs == bin.rhs) ||
           (bin.code != G_O_MINUS && c.lhs == bin.rhs && c.rhs == bin.lhs);
  }

  // w was given its range before the phi at position p is reached: its
  // block comes earlier in reverse postorder.
  bool visited(ValueId w, int32_t p) const {
    int32_t wp = block_of_[row(w)];
    return wp >= 0 && wp < p;
  }

  // A counter: the phi of header position h takes `start` on entry and
  // phi + c (c a constant from 1 to kMaxStep) from its one latch, and that
  // sum is made only where a test phi < x (or phi <= x) held in the same
  // round. It then never falls below start and never climbs past x's
  // largest value - 1 + c. An empty span when the shape differs.
  Span counter(ValueId phi, int32_t h) const {
    const Span none{1, 0};
    if (list_len(k_, as<Phi>(k_, phi).pairs) != 4 || npreds(g_, h) != 2) return none;
    int32_t a = pred_at(g_, h, 0), b = pred_at(g_, h, 1);
    int32_t lp = dominates(g_, h, a) ? a : b, pp = lp == a ? b : a;
    if (!dominates(g_, h, lp) || dominates(g_, h, pp)) return none;
    int64_t ip = phi_pos(k_, phi, g_.blocks[pp]), il = phi_pos(k_, phi, g_.blocks[lp]);
    if (ip < 0 || il < 0) return none;
    ValueId start = ValueId(k_.pool[ip]), next = ValueId(k_.pool[il]);
    if (start.is_none() || next.is_none() || !own(next)) return none;
    ValueId step = added_to(k_, next, phi);
    if (step.is_none() || k_.ops[step] != G_K_CONST) return none;
    const int64_t by = as<Const>(k_, step).value;
    if (by < 1 || by > kMaxStep) return none;
    int32_t np = block_of_[row(next)];
    Wide limit;
    if (np < 0 || !bounded_above(phi, h, np, limit)) return none;
    Span s = get(start);
    Wide hi = std::max(s.hi, limit + by);
    return fits(hi) ? Span{s.lo, hi} : none;
  }

  // Every path to position np passes, after the last entry into header h,
  // the edge of a test that keeps phi at or below `limit`.
  bool bounded_above(ValueId phi, int32_t h, int32_t np, Wide& limit) const {
    for (int32_t t = np; t != h && t > 0; t = g_.idom[t]) {
      const EdgeTest& e = edges_[static_cast<size_t>(t)];
      if (e.op == 0) continue;
      int64_t op = e.op;
      ValueId l = e.test.lhs, r = e.test.rhs;
      if (r == phi && l != phi) {
        std::swap(l, r);
        op = mirror_cmp(op);
      }
      if (l != phi || r == phi || (op != G_O_LT && op != G_O_LE)) continue;
      limit = Wide{get(r).hi} - (op == G_O_LT ? 1 : 0);
      return true;
    }
    return false;
  }

  const Kir& k_;
  const Cfg& g_;
  ValueId first_;
  int32_t count_;
  std::vector<int32_t> block_of_;
  // By position: the comparison on its entering edge (op 0 for none), its
  // depth in the dominator tree, its nearest dominator with a comparison
  // (0 for none).
  struct EdgeTest {
    Bin test{};
    int64_t op = 0;
  };
  std::vector<EdgeTest> edges_;
  std::vector<int32_t> depth_, near_;
  ValueRanges r_;
  // Per loop phi: the least value it is guessed never to fall below
  // (kNoGuess for none), and whether it was ever guessed (a dropped guess
  // is not made again).
  ValueId before_ = ValueId::none();
  mutable std::vector<Wide> guess_;
  mutable std::vector<uint8_t> guessed_;
};

}  // namespace

ValueRanges value_ranges(const Kir& k, const Cfg& g, FuncId fn) { return Ranges(k, g, fn).run(); }

void value_range(const Kir& k, const ValueRanges& r, ValueId v, int64_t& lo, int64_t& hi) {
  check_value(k, v);
  lo = kMin;
  hi = kMax;
  int64_t i = v.raw() - r.first.raw();
  if (k.ops[v] == G_K_CONST) {
    lo = hi = as<Const>(k, v).value;
  } else if (i >= 0 && i < static_cast<int64_t>(r.lo.size())) {
    lo = r.lo[static_cast<size_t>(i)];
    hi = r.hi[static_cast<size_t>(i)];
  }
}

bool ranges_prove_ovf(const Kir& k, const ValueRanges& r, ValueId v) {
  check_value(k, v);
  const Ovf check = as<Ovf>(k, v);
  int64_t code = check.code;
  if (code == kAddI64 - 1 || code == kSubI64 - 1 || code == kMulI64 - 1) {
    // Unsigned 64 bits: operands that are never negative are below 2^63,
    // so a sum or product whose exact signed range fits cannot carry, and
    // a difference whose lowest value is not negative cannot borrow.
    int64_t xl, xh, yl, yh;
    value_range(k, r, check.lhs, xl, xh);
    value_range(k, r, check.rhs, yl, yh);
    if (xl < 0 || yl < 0) return false;
    Span s = combine(code / 32, {xl, xh}, {yl, yh});
    return s.lo >= 0 && fits(s.lo) && fits(s.hi);
  }
  if (code != kAddI64 && code != kSubI64 && code != kMulI64) return false;
  const int64_t i = v.raw() - r.first.raw();
  if (i >= 0 && i < static_cast<int64_t>(r.exact.size()) && r.exact[static_cast<size_t>(i)] != 0) return true;
  return ranges_exact(k, r, code / 32, check.lhs, check.rhs);
}

bool ranges_exact(const Kir& k, const ValueRanges& r, int64_t op, ValueId a, ValueId b) {
  int64_t xl, xh, yl, yh;
  value_range(k, r, a, xl, xh);
  value_range(k, r, b, yl, yh);
  Span s = combine(op, {xl, xh}, {yl, yh});
  return fits(s.lo) && fits(s.hi);
}

bool halves_prove_ovf(const Kir& k, BceState& s, const ValueRanges& r, ValueId v) {
  check_value(k, v);
  const Ovf check = as<Ovf>(k, v);
  int64_t code = check.code;
  if (code != kAddI64 && code != kSubI64) return false;
  s.used.clear();
  for (ValueId o : {check.lhs, check.rhs}) {
    int64_t lo, hi;
    value_range(k, r, o, lo, hi);
    if (k.ops[o] == G_K_CONST && (lo < -kHalf || hi > kHalf)) return false;
    int32_t node;
    int64_t off;
    bce_node(k, s, o, node, off);
    s.budget = G_BCE_BUDGET;
    if (hi > kHalf && !bce_path(s, node, s.zero, kHalf, 0, 6, false)) return false;
    s.budget = G_BCE_BUDGET;
    if (lo < -kHalf && !bce_path(s, s.zero, node, kHalf, 0, 6, false)) return false;
  }
  return true;
}

}  // namespace kvc
