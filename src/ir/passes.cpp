// The pass table, its runner and the well-formedness check of a function.
#include "ir/passes.h"

#include "support/fail.h"

namespace kvc {

namespace {

// The table's routines: each pass behind one signature.
int run_tail_recursion(Kir& k, FuncId fn, PassEnv& e) {
  if (e.tail_self != 0) tail_recursion(k, fn, e.tail_self, e.tail_params, e.tail_head, e.tail_acc);
  return 0;
}
template <void (*P)(Kir&, FuncId)>
int run_void(Kir& k, FuncId fn, PassEnv&) {
  P(k, fn);
  return 0;
}
template <int (*P)(Kir&, FuncId)>
int run_int(Kir& k, FuncId fn, PassEnv&) {
  return P(k, fn);
}
int run_lent_records(Kir& k, FuncId fn, PassEnv& e) { return lent_records(k, fn, e.lent_arrays); }
int run_scalar_boxes(Kir& k, FuncId fn, PassEnv& e) { return scalar_boxes(k, fn, e.flat); }
int run_fuse_ranges(Kir& k, FuncId fn, PassEnv&) { return fuse_ranges(k, fn) ? 1 : 0; }
int run_retain_pairs(Kir& k, FuncId fn, PassEnv& e) { return retain_pairs(k, fn, e.lent); }
int run_bce(Kir& k, FuncId fn, PassEnv& e) {
  if (e.bce_log != nullptr) return bce(k, fn, *e.bce_log);
  BceLog log;
  return bce(k, fn, log);
}

constexpr PassOn A = PassOn::always, D = PassOn::by_default;

constexpr PassStep kSteps[] = {
    {"tail_recursion", "", A, false, run_tail_recursion},
    {"split_critical_edges", "", A, false, run_void<split_critical_edges>},
    {"mem2reg", "", A, false, run_void<mem2reg>},
    {"scalar_boxes", "scalar_boxes", D, false, run_scalar_boxes},
    {"lent_records", "lent_records", D, false, run_lent_records},
    {"simplify", "", A, false, run_void<simplify>},
    {"rotates", "rotates", D, false, run_void<rotates>},
    {"reassoc32", "reassoc32", D, false, run_int<reassoc32>},
    {"range_checks", "range_checks", D, false, run_void<range_checks>},
    {"fuse_ranges", "fuse_ranges", D, false, run_fuse_ranges},
    {"simplify", "", A, true, run_void<simplify>},
    {"if_convert", "if_convert", D, false, run_void<if_convert>},
    {"merge_blocks", "", A, false, run_void<merge_blocks>},
    {"thread_branches", "thread_branches", D, false, run_int<thread_branches>},
    {"merge_blocks", "", A, true, run_void<merge_blocks>},
    {"retain_pairs", "retain_pairs", D, false, run_retain_pairs},
    {"licm", "licm", D, false, run_void<licm>},
    {"nonneg_sums", "nonneg_sums", D, false, run_void<nonneg_sums>},
    {"simplify", "", A, false, run_void<simplify>},
    {"bce", "bce", D, false, run_bce},
    {"simplify", "", A, true, run_void<simplify>},
    {"merge_blocks", "", A, true, run_void<merge_blocks>},
    {"div_consts", "div_consts", D, false, run_int<div_consts>},
    {"simplify", "", A, true, run_void<simplify>},
    {"licm", "", A, true, run_void<licm>},
    {"clip_loops", "clip_loops", D, false, run_int<clip_loops>},
    {"fill_loops", "fill_loops", D, false, run_int<fill_loops>},
    {"push_lens", "push_lens", D, false, run_int<push_lens>},
    {"reduce_strength", "reduce_strength", D, false, run_int<reduce_strength>},
    {"reduce_products", "reduce_products", D, false, run_int<reduce_products>},
    {"pair_accesses", "pair_accesses", D, false, run_int<pair_accesses>},
    {"loop_ranges", "loop_ranges", D, false, run_void<loop_ranges>},
};

}  // namespace

std::span<const PassStep> pass_table() { return kSteps; }

const PassStep* find_pass(std::string_view name) {
  for (const PassStep& s : kSteps)
    if (s.name == name) return &s;
  return nullptr;
}

bool pass_on_spec(std::string_view spec, std::string_view name, bool dflt) {
  if (spec.size() <= 2) return dflt;
  const std::string key(name);
  if (spec.find(",-" + key + ",") != std::string_view::npos) return false;
  if (spec.find(",+" + key + ",") != std::string_view::npos) return true;
  return dflt;
}

bool dump_each_pass(std::string_view spec) { return spec.find(",ir,") != std::string_view::npos; }

bool step_switched_on(const PassStep& s, const PassEnv& env) {
  if (s.on == PassOn::always) return true;
  return pass_on_spec(env.switches, s.key, s.on == PassOn::by_default);
}

void run_pass_table(Kir& k, FuncId fn, PassEnv& env) {
  // Whether the step the next `follows` steps follow ran and changed something.
  bool lead_changed = false;
  bool ssa = false;
  for (const PassStep& s : kSteps) {
    if (s.follows ? !lead_changed : !step_switched_on(s, env)) {
      if (!s.follows) lead_changed = false;
      continue;
    }
    const int changed = s.run(k, fn, env);
    if (!s.follows) lead_changed = changed != 0;
    if (s.name == "mem2reg") ssa = true;
#ifndef NDEBUG
    const std::string bad = kir_problems(k, fn, ssa);
    if (!bad.empty())
      internal_failure("ill-formed KIR after " + std::string(s.name) + " in " + k.fn_name[fn] + ":\n" +
                       bad);
#endif
    if (env.after != nullptr) env.after(env.after_ctx, k, fn, s.name);
  }
  (void)ssa;
}

// ------------------------------------------------------ well-formedness

namespace {

// The block that holds each instruction of the function's reachable blocks
// (-1 elsewhere), and its index within the block.
struct Places {
  std::vector<int32_t> block, index;
};

Places places(const Kir& k, const Cfg& g) {
  Places p;
  p.block.assign(k.ops.size(), -1);
  p.index.assign(k.ops.size(), -1);
  for (BlockId b : g.blocks) {
    int32_t i = 0;
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      p.block[v.raw()] = static_cast<int32_t>(b.raw());
      p.index[v.raw()] = i++;
    }
  }
  return p;
}

// Position a dominates position b (each dominates itself).
bool dominates_pos(const Cfg& g, int32_t a, int32_t b) {
  for (;;) {
    if (a == b) return true;
    if (b == 0) return false;
    b = g.idom[b];
  }
}

}  // namespace

std::string kir_problems(const Kir& k, FuncId fn, bool ssa) {
  std::string bad;
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  Places pl = places(k, g);
  int32_t first = k.fn_first[FuncId(fn)];
  int32_t end = first + k.fn_count[FuncId(fn)];
  auto say = [&](const std::string& s) { bad += s + "\n"; };
  auto name = [](auto id) { return std::to_string(id.raw()); };
  auto defined = [&](ValueId o) {
    return o.raw() >= first && o.raw() < end && o.raw() < kir_size(k) &&
           pl.block[o.raw()] >= 0 && k.ops[ValueId(o)] != G_K_NOP;
  };
  // Whether o is available at the end of position p (or before instruction
  // `at` of p's block when at is some).
  auto reaches = [&](ValueId o, int32_t p, ValueId at) {
    int32_t dp = cfg_pos(g, BlockId(pl.block[o.raw()]));
    if (dp != p) return dominates_pos(g, dp, p);
    return at.is_none() || pl.index[o.raw()] < pl.index[at.raw()];
  };
  // The values past the range belong to later functions, or to none.
  bool last = true;
  for (int32_t f = 0; f < kir_fns(k); f++)
    if (FuncId(f) != fn && k.fn_first[FuncId(f)] >= end) last = false;
  if (end > kir_size(k) || (last && kir_size(k) != end)) say("fn_count does not cover the instructions");
  for (int32_t p = 0; p < cfg_size(g); p++) {
    BlockId b = g.blocks[p];
    if (k.term_kind[BlockId(b)] == G_TM_NONE) say("b" + name(b) + " has no terminator");
    bool body = false;
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[ValueId(v)] == G_K_NOP) continue;
      if (k.ops[ValueId(v)] != G_K_PHI) {
        body = true;
        for_operands(k, v, [&](ValueId o) {
          if (!defined(o))
            say("v" + name(v) + " uses undefined v" + name(o));
          else if (ssa && !reaches(o, p, v))
            say("v" + name(v) + " uses v" + name(o) + " not dominating it");
        });
        continue;
      }
      if (!ssa) continue;
      if (body) say("phi v" + name(v) + " after other instructions");
      int64_t l = as<Phi>(k, ValueId(v)).pairs.raw();
      int32_t n = list_len(k, l);
      if (n != 2 * npreds(g, p))
        say("phi v" + name(v) + " has " + std::to_string(n / 2) + " pairs for " +
            std::to_string(npreds(g, p)) + " predecessors");
      for (int32_t i = 0; i < npreds(g, p); i++) {
        BlockId pb = g.blocks[pred_at(g, p, i)];
        int64_t at = phi_pos(k, ValueId(v), BlockId(pb));
        if (at < 0) {
          say("phi v" + name(v) + " lacks b" + name(pb));
          continue;
        }
        ValueId o = ValueId(k.pool[at]);
        if (!defined(o))
          say("phi v" + name(v) + " takes undefined v" + name(o));
        else if (!reaches(o, pred_at(g, p, i), ValueId::none()))
          say("phi v" + name(v) + " takes v" + name(o) + " not reaching b" + name(pb));
      }
    }
    int t = k.term_kind[BlockId(b)];
    if (t == G_TM_BR || t == G_TM_RET) {
      ValueId o = term_value(k, BlockId(b));
      if (!defined(o))
        say("b" + name(b) + " ends with undefined v" + name(o));
      else if (ssa && !reaches(o, p, ValueId::none()))
        say("b" + name(b) + " ends with v" + name(o) + " not dominating it");
    }
  }
  return bad;
}

}  // namespace kvc
