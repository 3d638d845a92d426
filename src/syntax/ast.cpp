// The syntax tree store: node rows and the list pool.
#include "syntax/ast.h"

#include <algorithm>
#include <limits>

#include "syntax/diag.h"

namespace kvc {

SyntaxTree ast_new() {
  SyntaxTree t;
  ast_reserve(t, 4096);
  t.list_stack.reserve(256);
  node_new(t, 0, 0, 0, 0);
  t.list_pool.push_back(0);
  return t;
}

namespace {

// Room for `want` rows in every dense node column, the same in each.
void reserve_rows(SyntaxTree& t, size_t want) {
  each_dense_column([&](auto column) { (t.*column).reserve(want); });
}

// The rows the dense columns should hold room for, to fit `more` rows
// beyond the tree's; 0 when they already do.
size_t rows_wanted(const SyntaxTree& t, int64_t more) {
  size_t want = static_cast<size_t>(t.size() + more);
  if (want <= t.kinds.capacity()) return 0;
  return std::max(want, 2 * t.kinds.capacity());  // keep growth geometric across files
}

}  // namespace

void ast_reserve(SyntaxTree& t, int64_t more) {
  size_t want = rows_wanted(t, more);
  if (want == 0) return;
  reserve_rows(t, want);
  // Measured on real programs: slot d is set by about one node in 16, g
  // by one in 40, e, f and h by fewer than one in 100.
  t.d.expect(want / 16);
  t.g.expect(want / 40);
  for (auto* v : {&t.e, &t.f, &t.h}) v->expect(want / 100);
  t.list_pool.reserve(t.list_pool.size() + static_cast<size_t>(more));
}

void ast_prepare(const SyntaxTree& t, SyntaxTree& room, int64_t more) {
  size_t want = rows_wanted(t, more);
  if (want == 0) return;
  reserve_rows(room, want);
  room.list_pool.reserve(t.list_pool.size() + static_cast<size_t>(more));
}

void ast_adopt(SyntaxTree& t, SyntaxTree& room) {
  each_dense_column([&](auto column) { (t.*column).adopt_room(room.*column); });
  t.list_pool.adopt_room(room.list_pool);
}

int64_t node_new(SyntaxTree& t, int64_t kind, int64_t file, int64_t token, int64_t line) {
  return node_new(t, kind, file, token, line, -1);
}

namespace {

// Gives the dense node columns room for more rows, the same in each.
[[gnu::noinline]] void ast_grow(SyntaxTree& t) {
  reserve_rows(t, std::max(t.kinds.capacity() * 2, t.kinds.size() + 64));
}

}  // namespace

int64_t node_new(SyntaxTree& t, int64_t kind, int64_t file, int64_t token, int64_t line,
                 int64_t span_start) {
  int64_t id = t.size();
  if (id == std::numeric_limits<int32_t>::max())
    fatal(-1, 0, "E0002", "the program is too large: more than 2147483646 syntax nodes");
  // kinds has no more room than the other dense columns (ast_reserve and
  // ast_grow give them the same), so one check covers them all. Every
  // row's place is claimed first and written last: a one-byte store may
  // alias the columns' bookkeeping. Slots d to h are sparse: a node that
  // never sets them stores nothing.
  if (t.kinds.room() == 0) [[unlikely]]
    ast_grow(t);
  uint8_t kd = Column<uint8_t>::narrow(kind);
  t.files.push_back(file);
  const auto i = static_cast<size_t>(id);
  int32_t* a = t.a.claim_dense(i);
  int32_t* b = t.b.claim_dense(i);
  int32_t* c = t.c.claim_dense(i);
  auto ss = t.span_starts.claim(i, span_start);
  auto se = t.span_ends.claim_minus_one(i);
  auto tk = t.tokens.claim(i, token);
  auto ln = t.lines.claim(i, line);
  uint8_t* k = t.kinds.claim(i);
  *a = 0;
  *b = 0;
  *c = 0;
  *ss.at = ss.code;
  *se.at = se.code;
  *tk.at = tk.code;
  *ln.at = ln.code;
  *k = kd;
  return id;
}

int64_t list_strided(SyntaxTree& t, int64_t mark, int64_t stride, int64_t k) {
  int64_t pushed = static_cast<int64_t>(t.list_stack.size()) - mark;
  int64_t m = pushed > k ? (pushed - k + stride - 1) / stride : 0;
  if (m <= 0) return 0;
  int64_t id = static_cast<int64_t>(t.list_pool.size());
  if (id + m >= std::numeric_limits<int32_t>::max())
    fatal(-1, 0, "E0002", "the program is too large: more than 2147483646 list entries");
  t.list_pool.push_back(m);
  for (int64_t i = mark + k; i < mark + pushed; i += stride)
    t.list_pool.push_back(t.list_stack[static_cast<size_t>(i)]);
  return id;
}

void list_drop(SyntaxTree& t, int64_t mark) { t.list_stack.resize(static_cast<size_t>(mark)); }

int64_t list_finish(SyntaxTree& t, int64_t mark) {
  int64_t id = list_strided(t, mark, 1, 0);
  list_drop(t, mark);
  return id;
}

std::vector<int64_t> list_items(const SyntaxTree& t, int64_t list) {
  std::vector<int64_t> out;
  int64_t n = list_len(t, list);
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) out.push_back(list_at(t, list, i));
  return out;
}

}  // namespace kvc
