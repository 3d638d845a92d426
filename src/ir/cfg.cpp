// Building the control-flow graph: an iterative depth-first search for the
// reverse postorder, predecessor lists in compressed-row form, immediate
// dominators by semidominators, the dominator tree with the walk numbers
// that answer dominance in constant time, and dominance frontiers.
#include "ir/cfg.h"

namespace kvc {

int succ_n(const Kir& k, BlockId block) {
  check_block(k, block);
  int t = k.term_kind[block];
  if (t == G_TM_JMP) return 1;
  if (t == G_TM_BR) return 2;
  return 0;
}

BlockId succ_at(const Kir& k, BlockId block, int i) {
  check_block(k, block);
  if (k.term_kind[block] == G_TM_JMP) return as<Jmp>(k, block).target;
  const Br br = as<Br>(k, block);
  return i == 0 ? br.if_true : br.if_false;
}

void block_succs(const Kir& k, BlockId block, std::vector<BlockId>& out) {
  int n = succ_n(k, block);
  for (int i = 0; i < n; i++) out.push_back(succ_at(k, block, i));
}

namespace {

// The scratch of the dominator computation, by position unless said
// otherwise: the depth-first numbering and tree, the semidominators (as
// depth-first numbers) and the forest that evaluation compresses.
struct DomScratch {
  std::vector<int32_t> dfn;       // depth-first number, -1 when not reached
  std::vector<int32_t> vertex;    // position by depth-first number
  std::vector<int32_t> parent;    // depth-first tree parent
  std::vector<int32_t> semi;      // semidominator's depth-first number
  std::vector<int32_t> ancestor;  // forest link, -1 at a root
  std::vector<int32_t> label;     // least-semi position on the compressed path
  std::vector<int32_t> bucket;    // first position whose semidominator this is
  std::vector<int32_t> next;      // next position of the same bucket
  std::vector<int32_t> path;      // compression stack
};

// The temporaries of building a graph, kept from one build to the next
// (every pass builds its own graph of every function): each build reuses
// their room instead of allocating them again.
struct CfgScratch {
  std::vector<uint8_t> state;
  std::vector<int32_t> stack_b, stack_t, post, count, fill, tried, stack, next;
  DomScratch dom;
};

CfgScratch& cfg_scratch() {
  static thread_local CfgScratch s;
  return s;
}

}  // namespace

namespace {

// The last graphs built, each with what it was built from: the function's
// block list and every block's terminator kind and targets, which decide
// the whole graph. Passes that change no block or terminator build the same
// graph again and again; a build whose inputs equal a kept one's shares it
// instead of searching and computing dominators anew.
struct CfgMemo {
  static constexpr int kKept = 4;
  std::vector<int32_t> shape[kKept];
  CfgRef graph[kKept];
  int next = 0;
  std::vector<int32_t> probe;
};

CfgMemo& cfg_memo() {
  static thread_local CfgMemo m;
  return m;
}

// Writes the inputs of fn's graph into out.
void cfg_shape(const Kir& k, int32_t list, int32_t m, std::vector<int32_t>& out) {
  out.clear();
  out.reserve(4 * static_cast<size_t>(m) + 1);
  out.push_back(m);
  for (int32_t i = 0; i < m; i++) {
    const BlockId b(k.pool[list + 1 + i]);
    check_block(k, b);
    const int t = k.term_kind[b];
    out.push_back(b.raw());
    out.push_back(t);
    if (t == G_TM_JMP) {
      out.push_back(as<Jmp>(k, b).target.raw());
      out.push_back(-1);
    } else if (t == G_TM_BR) {
      const Br br = as<Br>(k, b);
      out.push_back(br.if_true.raw());
      out.push_back(br.if_false.raw());
    } else {
      out.push_back(-1);
      out.push_back(-1);
    }
  }
}

Cfg build_fresh(const Kir& k, FuncId fn);

}  // namespace

CfgRef shared_cfg(const Kir& k, FuncId fn) {
  if (!k.fn_blocks.has(fn)) kir_out_of_bounds("function", fn.raw(), kir_fns(k));
  const int32_t list = k.fn_blocks[fn];
  const int32_t m = list_len(k, list);
  if (m <= 0) kir_out_of_bounds("function block list", 0, 0);
  check_pool(k, static_cast<int64_t>(list) + m);
  CfgMemo& memo = cfg_memo();
  cfg_shape(k, list, m, memo.probe);
  for (int i = 0; i < CfgMemo::kKept; i++)
    if (memo.graph[i] != nullptr && memo.shape[i] == memo.probe) return memo.graph[i];
  auto g = std::make_shared<const Cfg>(build_fresh(k, fn));
  const int slot = memo.next;
  memo.next = (memo.next + 1) % CfgMemo::kKept;
  memo.shape[slot].swap(memo.probe);
  memo.graph[slot] = g;
  return g;
}

Cfg build_cfg(const Kir& k, FuncId fn) { return *shared_cfg(k, fn); }

namespace {

Cfg build_fresh(const Kir& k, FuncId fn) {
  Cfg g;
  int32_t list = k.fn_blocks[fn];
  int32_t m = list_len(k, list);
  int32_t lo = k.pool[list + 1], hi = lo;
  for (int32_t i = 0; i < m; i++) {
    int32_t b = k.pool[list + 1 + i];
    check_block(k, b);
    if (b < lo) lo = b;
    if (b > hi) hi = b;
  }
  g.base = lo;
  int32_t span = hi - lo + 1;
  g.pos.assign(static_cast<size_t>(span), -1);
  auto index = [&](int32_t b) {
    if (b < lo || b > hi) kir_out_of_bounds("successor block", b, hi + 1);
    return b - lo;
  };

  // Depth-first search; successors tried from the last to the first.
  CfgScratch& sc = cfg_scratch();
  std::vector<uint8_t>& state = sc.state;
  std::vector<int32_t>&stack_b = sc.stack_b, &stack_t = sc.stack_t, &post = sc.post;
  state.assign(static_cast<size_t>(span), 0);
  stack_b.clear();
  stack_t.clear();
  post.clear();
  int32_t entry = k.pool[list + 1];
  state[index(entry)] = 1;
  stack_b.push_back(entry);
  stack_t.push_back(0);
  while (!stack_b.empty()) {
    int32_t b = stack_b.back();
    int t = stack_t.back();
    int s = succ_n(k, BlockId(b));
    if (t >= s) {
      state[index(b)] = 2;
      post.push_back(b);
      stack_b.pop_back();
      stack_t.pop_back();
      continue;
    }
    stack_t.back() = t + 1;
    int32_t c = succ_at(k, BlockId(b), s - 1 - t).raw();
    if (state[index(c)] == 0) {
      state[index(c)] = 1;
      stack_b.push_back(c);
      stack_t.push_back(0);
    }
  }
  int32_t n = static_cast<int32_t>(post.size());
  g.blocks.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; i++) {
    g.blocks[i] = BlockId(post[n - 1 - i]);
    g.pos[post[n - 1 - i] - lo] = i;
  }

  // Successors and predecessor counts.
  g.succs.assign(2 * static_cast<size_t>(n), -1);
  std::vector<int32_t>& count = sc.count;
  count.assign(static_cast<size_t>(n) + 1, 0);
  for (int32_t p = 0; p < n; p++) {
    BlockId b = g.blocks[p];
    int s = succ_n(k, b);
    int32_t first = s >= 1 ? g.pos[index(succ_at(k, b, 0).raw())] : -1;
    int32_t second = s >= 2 ? g.pos[index(succ_at(k, b, 1).raw())] : -1;
    g.succs[2 * p] = first;
    g.succs[2 * p + 1] = second;
    if (first >= 0) count[first]++;
    if (second >= 0 && second != first) count[second]++;
  }
  g.pred_off.assign(static_cast<size_t>(n) + 1, 0);
  for (int32_t p = 0; p < n; p++) g.pred_off[p + 1] = g.pred_off[p] + count[p];
  g.preds.assign(static_cast<size_t>(g.pred_off[n]), 0);
  std::vector<int32_t>& fill = sc.fill;
  fill.assign(g.pred_off.begin(), g.pred_off.end() - 1);
  for (int32_t p = 0; p < n; p++) {
    int32_t first = g.succs[2 * p], second = g.succs[2 * p + 1];
    if (first >= 0) g.preds[fill[first]++] = p;
    if (second >= 0 && second != first) g.preds[fill[second]++] = p;
  }
  compute_dominators(g);
  return g;
}

// Numbers the positions reachable from 0 in depth-first preorder.
void number_depth_first(const Cfg& g, DomScratch& d) {
  CfgScratch& sc = cfg_scratch();
  std::vector<int32_t>&stack = sc.stack, &tried = sc.tried;
  stack.assign(1, 0);
  tried.assign(g.blocks.size(), 0);
  d.dfn[0] = 0;
  d.vertex.push_back(0);
  while (!stack.empty()) {
    int32_t p = stack.back();
    if (tried[p] == 2) {
      stack.pop_back();
      continue;
    }
    int32_t c = g.succs[2 * static_cast<size_t>(p) + tried[p]++];
    if (c < 0 || d.dfn[c] >= 0) continue;
    d.dfn[c] = static_cast<int32_t>(d.vertex.size());
    d.vertex.push_back(c);
    d.parent[c] = p;
    stack.push_back(c);
  }
}

// The position of least semidominator on v's path to the root of its tree
// in the forest, compressing that path on the way.
int32_t eval_dom(DomScratch& d, int32_t v) {
  if (d.ancestor[v] < 0) return v;
  d.path.clear();
  for (int32_t x = v; d.ancestor[d.ancestor[x]] >= 0; x = d.ancestor[x]) d.path.push_back(x);
  for (size_t i = d.path.size(); i-- > 0;) {
    int32_t x = d.path[i], a = d.ancestor[x];
    if (d.semi[d.label[a]] < d.semi[d.label[x]]) d.label[x] = d.label[a];
    d.ancestor[x] = d.ancestor[a];
  }
  return d.label[v];
}

// Entry and exit numbers of a walk over the dominator tree, children in
// their order: a dominates b exactly when b's pair lies within a's.
void number_dom_tree(Cfg& g) {
  auto n = static_cast<size_t>(cfg_size(g));
  g.dom_in.assign(n, -1);
  g.dom_out.assign(n, -1);
  if (n == 0) return;
  CfgScratch& sc = cfg_scratch();
  std::vector<int32_t>&stack = sc.stack, &next = sc.next;
  stack.assign(1, 0);
  next.assign(g.dom_off.begin(), g.dom_off.end() - 1);
  int32_t clock = 0;
  g.dom_in[0] = clock++;
  while (!stack.empty()) {
    int32_t p = stack.back();
    if (next[p] < g.dom_off[p + 1]) {
      int32_t c = g.dom_kids[next[p]++];
      g.dom_in[c] = clock++;
      stack.push_back(c);
    } else {
      g.dom_out[p] = clock++;
      stack.pop_back();
    }
  }
}

}  // namespace

// Immediate dominators by semidominators over a depth-first tree, with path
// compression (Lengauer and Tarjan): near-linear, where intersecting over
// reverse postorder turns quadratic on long chains of branches into one
// join. The immediate dominator does not depend on the method.
void compute_dominators(Cfg& g) {
  int32_t n = cfg_size(g);
  auto un = static_cast<size_t>(n);
  g.idom.assign(un, -1);
  DomScratch& d = cfg_scratch().dom;
  d.vertex.clear();
  d.path.clear();
  d.dfn.assign(un, -1);
  d.parent.assign(un, -1);
  d.ancestor.assign(un, -1);
  d.bucket.assign(un, -1);
  d.next.assign(un, -1);
  d.vertex.reserve(un);
  if (n > 0) number_depth_first(g, d);
  d.semi.assign(d.dfn.begin(), d.dfn.end());
  d.label.resize(un);
  for (int32_t p = 0; p < n; p++) d.label[p] = p;
  for (auto i = static_cast<int32_t>(d.vertex.size()) - 1; i >= 1; i--) {
    int32_t w = d.vertex[i];
    for (int32_t j = g.pred_off[w]; j < g.pred_off[w + 1]; j++) {
      int32_t v = g.preds[j];
      if (d.dfn[v] < 0) continue;
      int32_t u = eval_dom(d, v);
      if (d.semi[u] < d.semi[w]) d.semi[w] = d.semi[u];
    }
    int32_t s = d.vertex[d.semi[w]];
    d.next[w] = d.bucket[s];
    d.bucket[s] = w;
    int32_t pw = d.parent[w];
    d.ancestor[w] = pw;
    for (int32_t v = d.bucket[pw]; v >= 0; v = d.next[v]) {
      int32_t u = eval_dom(d, v);
      g.idom[v] = d.semi[u] < d.semi[v] ? u : pw;
    }
    d.bucket[pw] = -1;
  }
  for (size_t i = 1; i < d.vertex.size(); i++) {
    int32_t w = d.vertex[i];
    if (g.idom[w] != d.vertex[d.semi[w]]) g.idom[w] = g.idom[g.idom[w]];
  }
  if (n > 0) g.idom[0] = 0;
  g.dom_off.assign(un + 1, 0);
  for (int32_t k = 1; k < n; k++)
    if (g.idom[k] >= 0) g.dom_off[g.idom[k] + 1]++;
  for (int32_t k = 0; k < n; k++) g.dom_off[k + 1] += g.dom_off[k];
  g.dom_kids.assign(static_cast<size_t>(g.dom_off[n]), 0);
  std::vector<int32_t>& fill = cfg_scratch().fill;
  fill.assign(g.dom_off.begin(), g.dom_off.end() - 1);
  for (int32_t k = 1; k < n; k++)
    if (g.idom[k] >= 0) g.dom_kids[fill[g.idom[k]]++] = k;
  number_dom_tree(g);
}

void dominance_frontiers(const Cfg& g, std::vector<int32_t>& offsets,
                         std::vector<int32_t>& items) {
  int32_t n = cfg_size(g);
  // (runner, b) pairs in the order found; b rises, so a repeat of b in a
  // runner's frontier is always its last entry (tracked in `last`). A
  // runner that already holds b was passed by an earlier predecessor's
  // walk, which went on from there up to b's immediate dominator: the rest
  // of this walk would add nothing.
  std::vector<int32_t> who, what, last(static_cast<size_t>(n), -1);
  std::vector<int32_t> count(static_cast<size_t>(n), 0);
  for (int32_t b = 0; b < n; b++) {
    if (npreds(g, b) < 2) continue;
    for (int32_t i = 0; i < npreds(g, b); i++) {
      int32_t r = pred_at(g, b, i);
      while (r != g.idom[b] && last[r] != b) {
        last[r] = b;
        who.push_back(r);
        what.push_back(b);
        count[r]++;
        r = g.idom[r];
      }
    }
  }
  int32_t base = static_cast<int32_t>(items.size());
  std::vector<int32_t> fill(static_cast<size_t>(n), 0);
  int32_t run = 0;
  for (int32_t j = 0; j < n; j++) {
    offsets.push_back(run);
    fill[j] = base + run;
    run += count[j];
  }
  offsets.push_back(run);
  items.resize(static_cast<size_t>(base + run));
  for (size_t i = 0; i < who.size(); i++) items[fill[who[i]]++] = what[i];
}

std::vector<int32_t> block_positions(const Kir& k, const Cfg& g, FuncId fn) {
  const int32_t first = k.fn_first.at(fn);
  const int32_t count = k.fn_count[fn];
  std::vector<int32_t> block_of(static_cast<size_t>(count), -1);
  for (int32_t p = 0; p < cfg_size(g); p++)
    for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v))
      if (v.raw() >= first && v.raw() < first + count)
        block_of[static_cast<size_t>(v.raw() - first)] = p;
  return block_of;
}

}  // namespace kvc
