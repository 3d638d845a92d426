// Loop boundary copies: for every outermost call-free loop, the values that
// live into it get a copy (value + 0) at the end of its preheader and those
// that live out of it a copy at the front of its exit block, and the uses on
// the far side are redirected to the copies, so that each live range ends
// at the loop boundary. Also the natural loop of a header, which other
// passes share.
#include "ir/opt.h"

namespace kvc {

namespace {

// The upper bound is summed in 64 bits, so a large first plus n does not wrap at 32. With first
// 100 and n 20, values 100 to 119 pass.
bool in_range(ValueId first, int32_t n, ValueId v) {
  return v.raw() >= first.raw() && v.raw() < first.raw() + int64_t{n};
}
// The row of one of the n values from first in a table by value.
size_t row(ValueId first, ValueId v) { return static_cast<size_t>(v.raw() - first.raw()); }

// Gives -1 both for a value outside the table and for one that was met in no block when the table
// was filled, so callers must test the sign before they index by it.
int32_t where(const std::vector<int32_t>& block_of, ValueId first, int32_t n, ValueId v) {
  return in_range(first, n, v) ? block_of[row(first, v)] : -1;
}

}  // namespace

// Walks predecessors backwards from the sources of the back edges to h. With edges 0-1, 1-2, 2-1
// and 1-3 and h = 1, only 2 is dominated by 1, so the body is {1, 2}. When h has no back edge the
// result holds h alone.
std::vector<uint8_t> loop_body(const Cfg& g, int32_t h) {
  std::vector<uint8_t> in(static_cast<size_t>(cfg_size(g)), 0);
  std::vector<int32_t> stack;
  for (int32_t i = 0; i < npreds(g, h); i++) {
    int32_t p = pred_at(g, h, i);
    if (dominates(g, h, p) && !in[p]) {
      in[p] = 1;
      stack.push_back(p);
    }
  }
  in[h] = 1;
  while (!stack.empty()) {
    int32_t j = stack.back();
    stack.pop_back();
    // The header's own predecessors are not followed, or the walk would leak out through the
    // loop's entry. A block that jumps to itself gets here, since it was pushed as its own back
    // edge.
    if (j == h) continue;
    for (int32_t i = 0; i < npreds(g, j); i++) {
      int32_t p = pred_at(g, j, i);
      if (!in[p]) {
        in[p] = 1;
        stack.push_back(p);
      }
    }
  }
  return in;
}

bool calls_in(const std::vector<uint8_t>& body, const std::vector<uint8_t>& has_call) {
  for (size_t p = 0; p < body.size(); p++)
    if (body[p] && has_call[p]) return true;
  return false;
}

// Tells whether a value used in the loop deserves a copy before it. Constants and addresses do
// not: their uses in the loop go on naming the original.
bool outside_value(const Kir& k, const std::vector<uint8_t>& body, ValueId first, int32_t n,
                   const std::vector<int32_t>& block_of, ValueId v) {
  if (!in_range(first, n, v)) return false;
  int32_t p = where(block_of, first, n, v);
  if (p >= 0 && body[static_cast<size_t>(p)]) return false;
  switch (k.ops[v]) {
    case G_K_CONST: case G_K_SLOTADDR: case G_K_GLOBALADDR: case G_K_STR: case G_K_RTSYM:
    case G_K_FNADDR: case G_K_NOP:
      return false;
    default:
      return true;
  }
}

// Unlike outside_value, this refuses a value with no block, and it lets addresses computed in the
// loop through.
bool in_loop_value(const Kir& k, const std::vector<uint8_t>& body, ValueId first, int32_t n,
                   const std::vector<int32_t>& block_of, ValueId v) {
  if (!in_range(first, n, v)) return false;
  int32_t p = where(block_of, first, n, v);
  if (p < 0 || !body[static_cast<size_t>(p)]) return false;
  return k.ops[v] != G_K_CONST && k.ops[v] != G_K_NOP;
}

// One lookup, not a chain: an entry is either the value itself or its copy. Copies are numbered
// past the table, so they come back unchanged and a later loop does not copy them again.
ValueId mapped(const std::vector<ValueId>& map, ValueId first, int32_t n, ValueId v) {
  if (!in_range(first, n, v)) return v;
  return map[row(first, v)];
}

void rewrite_in(Kir& k, const std::vector<ValueId>& map, ValueId first, int32_t n, ValueId v) {
  map_operands(k, v, [&](ValueId o) { return mapped(map, first, n, o); });
}

namespace {

void rewrite_term(Kir& k, const std::vector<ValueId>& map, ValueId first, int32_t n, BlockId b) {
  map_term_value(k, b, [&](ValueId o) { return mapped(map, first, n, o); });
}

std::vector<ValueId> identity(ValueId first, int32_t n) {
  std::vector<ValueId> map(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; i++) map[static_cast<size_t>(i)] = ValueId(first.raw() + i);
  return map;
}

}  // namespace

void copy_loop_inputs(Kir& k, const Cfg& g, const std::vector<uint8_t>& body, int32_t h,
                      ValueId first, int32_t n, const std::vector<int32_t>& block_of) {
  int32_t pre = -1, outside = 0;
  for (int32_t i = 0; i < npreds(g, h); i++)
    if (!body[pred_at(g, h, i)]) {
      outside++;
      pre = pred_at(g, h, i);
    }
  // With a second way in, a copy made in one predecessor would not reach the header on every path.
  if (outside != 1) return;
  BlockId pb = g.blocks[pre];
  // Behind a conditional branch the copies would also run on the path that skips the loop.
  if (k.term_kind[pb] != G_TM_JMP) return;
  std::vector<ValueId> map = identity(first, n);
  ValueId zero = ValueId::none();
  bool any = false;
  auto visit = [&](ValueId v) {
    if (!outside_value(k, body, first, n, block_of, v)) return;
    // An entry that no longer maps to itself already has its copy, so a value used five times in
    // the loop is still copied once.
    if (map[row(first, v)] != v) return;
    if (zero.is_none()) zero = inst(k, pb, G_K_CONST, 0, 0, 0);
    map[row(first, v)] = inst(k, pb, G_K_BIN, G_O_PLUS, v, zero);
    any = true;
  };
  int32_t np = cfg_size(g);
  for (int32_t p = 0; p < np; p++) {
    if (!body[p]) continue;
    BlockId b = g.blocks[p];
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      // A phi reads its operand on the incoming edge, so phis keep the original values here and in
      // the rewrite below.
      if (k.ops[v] == G_K_PHI) continue;
      int cnt = op_count(k, v);
      for (int i = 0; i < cnt; i++) visit(op_nth(k, v, i));
    }
    if (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET) visit(term_value(k, b));
  }
  if (!any) return;
  for (int32_t p = 0; p < np; p++) {
    if (!body[p]) continue;
    BlockId b = g.blocks[p];
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v))
      if (k.ops[v] != G_K_PHI) rewrite_in(k, map, first, n, v);
    rewrite_term(k, map, first, n, b);
  }
}

void copy_loop_outputs(Kir& k, const Cfg& g, const std::vector<uint8_t>& body, ValueId first,
                       int32_t n, const std::vector<int32_t>& block_of) {
  int32_t np = cfg_size(g), exit = -1;
  for (int32_t p = 0; p < np; p++) {
    if (!body[p]) continue;
    for (int s = 0; s < 2; s++) {
      // Each block has two successor slots, negative when empty: block 3 owns entries 6 and 7.
      int32_t q = g.succs[2 * static_cast<size_t>(p) + s];
      if (q < 0 || body[q]) continue;
      // Two different exit blocks would need a copy in each and a phi wherever they meet, so such
      // a loop is left alone.
      if (exit >= 0 && exit != q) return;
      exit = q;
    }
  }
  if (exit < 0) return;
  // If the exit could also be reached from outside the loop, a copy at its front would read a
  // value that was not computed on that path.
  for (int32_t i = 0; i < npreds(g, exit); i++)
    if (!body[pred_at(g, exit, i)]) return;
  BlockId x = g.blocks[exit];
  ValueId last_phi = ValueId::none();
  for (ValueId v = first_of(k, x); !v.is_none() && k.ops[v] == G_K_PHI; v = next_of(k, v))
    last_phi = v;
  // Uses are gathered first and copies inserted afterwards, so the walk does not meet its own
  // insertions and a value with many uses gets one copy.
  std::vector<uint8_t> used(static_cast<size_t>(n), 0);
  bool any = false;
  auto mark = [&](ValueId v) {
    if (in_loop_value(k, body, first, n, block_of, v)) {
      used[row(first, v)] = 1;
      any = true;
    }
  };
  for (int32_t p = 0; p < np; p++) {
    if (body[p]) continue;
    BlockId b = g.blocks[p];
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      // The exit's phis stand before the copies and read on the edges leaving the loop, so they
      // must keep the loop's own values.
      if (b == x && k.ops[v] == G_K_PHI) continue;
      int cnt = op_count(k, v);
      for (int i = 0; i < cnt; i++) mark(op_nth(k, v, i));
    }
    if (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET) mark(term_value(k, b));
  }
  if (!any) return;
  std::vector<ValueId> map = identity(first, n);
  ValueId zero = insert_after(k, x, last_phi, G_K_CONST, 0, 0, 0);
  // Each copy goes in after the one before it, which keeps them behind the zero they all use and
  // in the order of the values.
  ValueId at = zero;
  for (int32_t i = 0; i < n; i++)
    if (used[static_cast<size_t>(i)])
      map[static_cast<size_t>(i)] = at =
          insert_after(k, x, at, G_K_BIN, G_O_PLUS, first.raw() + i, zero);
  for (int32_t p = 0; p < np; p++) {
    if (body[p]) continue;
    BlockId b = g.blocks[p];
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      // The new copies are known by their right operand, the zero made just above. Rewriting one
      // would turn c = v + 0 into c = c + 0.
      if (b == x && (k.ops[v] == G_K_PHI || (k.ops[v] == G_K_BIN && as<Bin>(k, v).rhs == zero)))
        continue;
      rewrite_in(k, map, first, n, v);
    }
    rewrite_term(k, map, first, n, b);
  }
}

void loop_ranges(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  int32_t np = cfg_size(g);
  ValueId first = ValueId(k.fn_first.at(fn));
  // Counts up to the end of the whole Kir as it is before any copy is made. Rows of values that
  // sit in no block of this function stay -1.
  int32_t n = kir_size(k) - static_cast<int32_t>(first.raw());
  std::vector<int32_t> block_of(static_cast<size_t>(n), -1);
  std::vector<uint8_t> has_call(static_cast<size_t>(np), 0);
  for (int32_t p = 0; p < np; p++)
    for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v)) {
      if (in_range(first, n, v)) block_of[row(first, v)] = p;
      if (is_call(k.ops[v])) has_call[p] = 1;
    }
  std::vector<int32_t> headers;
  for (int32_t h = 0; h < np; h++)
    for (int32_t i = 0; i < npreds(g, h); i++)
      if (dominates(g, h, pred_at(g, h, i))) {
        headers.push_back(h);
        break;
      }
  // Only a call-free loop marks the headers inside it. If loop {1, 2, 3, 4} calls in block 4 and
  // holds loop {2, 3}, header 2 stays unmarked and the inner loop gets the copies; without that
  // call, only the outer one does.
  std::vector<uint8_t> nested(static_cast<size_t>(np), 0);
  for (int32_t h : headers) {
    std::vector<uint8_t> body = loop_body(g, h);
    if (calls_in(body, has_call)) continue;
    for (int32_t o : headers)
      if (o != h && body[o]) nested[o] = 1;
  }
  // The block tables stay valid from loop to loop, because the copies add neither blocks nor calls
  // and move no existing value.
  for (int32_t h : headers) {
    if (nested[h]) continue;
    std::vector<uint8_t> body = loop_body(g, h);
    if (calls_in(body, has_call)) continue;
    copy_loop_inputs(k, g, body, h, first, n, block_of);
    copy_loop_outputs(k, g, body, first, n, block_of);
  }
  fn_cover_new(k, fn);
}

}  // namespace kvc
