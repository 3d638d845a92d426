// Parameter ranges across the program. A function whose every call is a
// `call` instruction the Kir shows (its caller names the set) runs only
// with the arguments those calls pass, so each of its parameters lies in
// the union of the ranges its call sites give that argument. A call site's
// ranges depend on its caller's own parameters, recursion included: the
// bounds are found by iteration over the call graph, from empty ranges, a
// bound that keeps moving jumping to the end of the i64 range, until every function's ranges hold what its call
// sites pass (the first moves of a bound only join what arrives). The union of the call sites' ranges under those bounds is
// then kept: every run's arguments lie in it.
#include <deque>
#include <limits>

#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// How many times a bound grows to the union before it widens.
constexpr uint8_t kJoins = 3;

struct Bound {
  int64_t lo = 1, hi = 0;  // empty while lo > hi
  bool empty() const { return lo > hi; }
  bool full() const { return lo == kMin && hi == kMax; }
};

Bound join(Bound a, Bound b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

bool within(Bound a, Bound b) { return a.empty() || (!b.empty() && b.lo <= a.lo && a.hi <= b.hi); }

// old grown to hold u, a bound that moves going all the way.
Bound widen(Bound old, Bound u) {
  if (old.empty()) return u;
  return {u.lo < old.lo ? kMin : old.lo, u.hi > old.hi ? kMax : old.hi};
}

// A call of a closed function: its caller, the instruction, the callee.
struct Site {
  FuncId caller;
  ValueId call;
  FuncId callee;
};

class Solver {
 public:
  Solver(Kir& k, const std::unordered_map<int64_t, FuncId>& closed) : k_(k) {
    const auto n = static_cast<size_t>(kir_fns(k));
    closed_.assign(n, 0);
    arity_.assign(n, 0);
    params_.resize(n);
    out_.resize(n);
    in_.resize(n);
    for (const auto& [name, f] : closed) closed_[static_cast<size_t>(f.raw())] = 1;
    for (size_t f = 0; f < n; f++)
      if (closed_[f] != 0)
        each(FuncId(static_cast<int32_t>(f)), [&](ValueId v) {
          if (k.ops[v] != G_K_PARAM) return;
          params_[f].push_back(v);
          arity_[f] = std::max<int32_t>(arity_[f], static_cast<int32_t>(as<Param>(k, v).index) + 1);
        });
    // A call that passes fewer words than the callee reads leaves it open.
    std::vector<Site> sites;
    for (size_t g = 0; g < n; g++)
      each(FuncId(static_cast<int32_t>(g)), [&](ValueId v) {
        if (k.ops[v] != G_K_CALL) return;
        const auto at = closed.find(as<Call>(k, v).callee);
        if (at == closed.end()) return;
        const FuncId f = at->second;
        if (list_len(k, as<Call>(k, v).args) < arity_[static_cast<size_t>(f.raw())])
          closed_[static_cast<size_t>(f.raw())] = 0;
        sites.push_back({FuncId(static_cast<int32_t>(g)), v, f});
      });
    for (const Site& s : sites) {
      if (closed_[static_cast<size_t>(s.callee.raw())] == 0) continue;
      out_[static_cast<size_t>(s.caller.raw())].push_back(sites_.size());
      in_[static_cast<size_t>(s.callee.raw())].push_back(sites_.size());
      sites_.push_back(s);
    }
    passed_.resize(sites_.size());
    bounds_.resize(n);
    moves_.resize(n);
    for (size_t f = 0; f < n; f++) {
      bounds_[f].assign(static_cast<size_t>(arity_[f]), Bound{});
      moves_[f].assign(static_cast<size_t>(arity_[f]), 0);
    }
  }

  std::vector<FuncId> run() {
    const auto n = static_cast<size_t>(kir_fns(k_));
    std::vector<uint8_t> queued(n, 0);
    std::deque<size_t> work;
    for (size_t g = 0; g < n; g++)
      if (closed_[g] == 0 && !out_[g].empty()) {
        work.push_back(g);
        queued[g] = 1;
      }
    std::vector<uint8_t> reached(n, 0);
    while (!work.empty()) {
      const size_t g = work.front();
      work.pop_front();
      queued[g] = 0;
      visit(FuncId(static_cast<int32_t>(g)));
      for (size_t s : out_[g]) {
        const auto f = static_cast<size_t>(sites_[s].callee.raw());
        const std::vector<Bound> u = passed_to(f);
        bool moved = reached[f] == 0;
        reached[f] = 1;
        for (size_t j = 0; j < u.size(); j++)
          if (!within(u[j], bounds_[f][j])) {
            uint8_t& m = moves_[f][j];
            bounds_[f][j] = m < kJoins ? join(bounds_[f][j], u[j]) : widen(bounds_[f][j], u[j]);
            if (m < kJoins) m++;
            moved = true;
          }
        if (!moved) continue;
        publish(f, bounds_[f]);
        if (!out_[f].empty() && queued[f] == 0) {
          work.push_back(f);
          queued[f] = 1;
        }
      }
    }
    // Every call site now passes what its callee's bounds hold: the union
    // of what they pass is as sound and tighter.
    std::vector<FuncId> gained;
    for (size_t f = 0; f < n; f++) {
      if (closed_[f] == 0 || reached[f] == 0) continue;
      const bool optimised = k_.fn_unopt[FuncId(static_cast<int32_t>(f))] == 0;
      const std::vector<Bound> u = passed_to(f);
      publish(f, u);
      for (const Bound& b : u)
        if (optimised && !b.full()) {
          gained.push_back(FuncId(static_cast<int32_t>(f)));
          break;
        }
    }
    return gained;
  }

 private:
  template <class F>
  void each(FuncId f, F&& fn) const {
    const int32_t first = k_.fn_first[f], end = first + k_.fn_count[f];
    for (int32_t i = first; i < end; i++) fn(ValueId(i));
  }

  // What the call sites analysed so far pass to f's parameters.
  std::vector<Bound> passed_to(size_t f) const {
    std::vector<Bound> u(static_cast<size_t>(arity_[f]));
    for (size_t s : in_[f])
      for (size_t j = 0; j < passed_[s].size() && j < u.size(); j++) u[j] = join(u[j], passed_[s][j]);
    return u;
  }

  // The parameters of f take the bounds b in the value ranges.
  void publish(size_t f, const std::vector<Bound>& b) {
    for (ValueId v : params_[f]) {
      const auto j = static_cast<size_t>(as<Param>(k_, v).index);
      if (j < b.size() && !b[j].empty() && !b[j].full())
        k_.param_range[v.raw()] = {b[j].lo, b[j].hi};
      else
        k_.param_range.erase(v.raw());
    }
  }

  // The ranges of the arguments g's calls of closed functions pass, under
  // the bounds its own parameters have now.
  void visit(FuncId g) {
    const auto& mine = out_[static_cast<size_t>(g.raw())];
    if (k_.fn_unopt[g] != 0) {
      for (size_t s : mine)
        passed_[s].assign(static_cast<size_t>(list_len(k_, as<Call>(k_, sites_[s].call).args)),
                          Bound{kMin, kMax});
      return;
    }
    const Cfg cfg = build_cfg(k_, g);
    const ValueRanges r = value_ranges(k_, cfg, g);
    for (size_t s : mine) {
      const PoolList args = as<Call>(k_, sites_[s].call).args;
      passed_[s].resize(static_cast<size_t>(list_len(k_, args)));
      for (int32_t j = 0; j < list_len(k_, args); j++) {
        Bound& b = passed_[s][static_cast<size_t>(j)];
        value_range(k_, r, ValueId(list_at(k_, args, j)), b.lo, b.hi);
      }
    }
  }

  Kir& k_;
  std::vector<uint8_t> closed_;
  std::vector<int32_t> arity_;
  std::vector<std::vector<ValueId>> params_;
  std::vector<Site> sites_;
  std::vector<std::vector<size_t>> out_, in_;  // per function: its sites as caller, as callee
  std::vector<std::vector<Bound>> passed_;     // per site: the ranges of its arguments
  std::vector<std::vector<Bound>> bounds_;     // per function: its parameters' bounds
  std::vector<std::vector<uint8_t>> moves_;    // per parameter: how often its bound joined
};

}  // namespace

std::vector<FuncId> param_ranges(Kir& k, const std::unordered_map<int64_t, FuncId>& closed) {
  return Solver(k, closed).run();
}

}  // namespace kvc
