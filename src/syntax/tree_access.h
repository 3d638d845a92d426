// Checked access to the syntax tree by node id: a node's kind, position and
// raw operand slots, the lists of the pool and the nodes and lists that
// checking adds. Every read of a node's columns outside the parser goes
// through these, so the store may change the width of its columns without
// touching the phases. The raw slots fa..fh and set_a..set_h are what the
// named views (views.h) are built on; phases read slots through the views.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/fail.h"
#include "support/ids.h"
#include "syntax/ast.h"

namespace kvc::syn {

// The faults of the checked reads below, kept out of line so that the
// reads themselves stay small enough to inline everywhere.
[[noreturn, gnu::cold, gnu::noinline]] inline void node_outside(int64_t n, int64_t size) {
  internal_failure("node " + std::to_string(n) + " outside the syntax tree of " + std::to_string(size));
}
[[noreturn, gnu::cold, gnu::noinline]] inline void list_outside(int64_t list) {
  internal_failure("list " + std::to_string(list) + " outside the list pool");
}
[[noreturn, gnu::cold, gnu::noinline]] inline void item_outside(int64_t k) {
  internal_failure("list item " + std::to_string(k) + " outside the list pool");
}

[[gnu::always_inline]] inline size_t at(const SyntaxTree& t, NodeId node) {
  const int64_t n = node.raw();
  // One unsigned comparison: a negative id is beyond every size.
  if (static_cast<uint64_t>(n) >= static_cast<uint64_t>(t.size())) [[unlikely]]
    node_outside(n, t.size());
  return static_cast<size_t>(n);
}

inline int64_t count(const SyntaxTree& t) { return t.size(); }

// Scans of the tree by kind: f(NodeId) for every node from `from` up to
// `end` (to the tree's end as it grows when `end` is -1) whose kind is k,
// or one of ks, in the order of their ids. f may add nodes and change
// kinds: the kinds are read afresh after each call, as a loop over the
// rows would read them.
template <class F>
void each_of_kind(const SyntaxTree& t, int64_t k, int64_t from, int64_t end, F&& f) {
  for (int64_t i = from;;) {
    const int64_t stop = end < 0 ? t.size() : end;
    if (i >= stop) return;
    const uint8_t* kinds = t.kinds.data();
    const void* hit = std::memchr(kinds + i, static_cast<int>(k), static_cast<size_t>(stop - i));
    if (hit == nullptr) return;
    i = static_cast<const uint8_t*>(hit) - kinds;
    f(NodeId(i));
    i++;
  }
}
// Of the 16 kinds from p, the first that is one of ks (at most 4 of them):
// its position, 16 when there is none (where bytes are not stored lowest
// first, 0 when there is one, for the caller's own search to find).
inline int64_t first_of_16(const uint8_t* p, const uint8_t* ks, size_t n) {
  typedef uint8_t Bytes __attribute__((vector_size(16)));
  typedef int8_t Mask __attribute__((vector_size(16)));
  Bytes x;
  Mask hit = {};
  std::memcpy(&x, p, sizeof x);
  for (size_t j = 0; j < n; j++) hit |= (x == ks[j]);
  uint64_t lo, hi;
  std::memcpy(&lo, &hit, 8);
  std::memcpy(&hi, reinterpret_cast<const uint8_t*>(&hit) + 8, 8);
  if constexpr (std::endian::native == std::endian::little) {
    if (lo != 0) return std::countr_zero(lo) / 8;
    if (hi != 0) return 8 + std::countr_zero(hi) / 8;
    return 16;
  } else {
    return (lo | hi) == 0 ? 16 : 0;
  }
}
template <class F>
void each_of_kinds(const SyntaxTree& t, std::initializer_list<int64_t> ks, int64_t from, int64_t end, F&& f) {
  bool want[256] = {};
  uint8_t wanted[4];
  size_t n = 0;
  for (const int64_t k : ks) {
    want[static_cast<uint8_t>(k)] = true;
    if (n < 4) wanted[n] = static_cast<uint8_t>(k);
    n++;
  }
  for (int64_t i = from;; i++) {
    const int64_t stop = end < 0 ? t.size() : end;
    const uint8_t* kinds = t.kinds.data();
    // Sixteen rows at a time up to the first of a wanted kind.
    if (n <= 4)
      while (i + 16 <= stop) {
        const int64_t skip = first_of_16(kinds + i, wanted, n);
        i += skip;
        if (skip < 16) break;
      }
    while (i < stop && !want[kinds[i]]) i++;
    if (i >= stop) return;
    f(NodeId(i));
  }
}
inline int64_t kind(const SyntaxTree& t, NodeId n) { return t.kinds[at(t, n)]; }
inline int64_t fa(const SyntaxTree& t, NodeId n) { return t.a[at(t, n)]; }
inline int64_t fb(const SyntaxTree& t, NodeId n) { return t.b[at(t, n)]; }
inline int64_t fc(const SyntaxTree& t, NodeId n) { return t.c[at(t, n)]; }
inline int64_t fd(const SyntaxTree& t, NodeId n) { return t.d[at(t, n)]; }
inline int64_t fe(const SyntaxTree& t, NodeId n) { return t.e[at(t, n)]; }
inline int64_t ff(const SyntaxTree& t, NodeId n) { return t.f[at(t, n)]; }
inline int64_t fg(const SyntaxTree& t, NodeId n) { return t.g[at(t, n)]; }
inline int64_t fh(const SyntaxTree& t, NodeId n) { return t.h[at(t, n)]; }
inline int64_t file(const SyntaxTree& t, NodeId n) { return t.files[at(t, n)]; }
inline int64_t line(const SyntaxTree& t, NodeId n) { return node_line(t, static_cast<int64_t>(at(t, n))); }
inline int64_t span_start(const SyntaxTree& t, NodeId n) { return t.span_starts[at(t, n)]; }
inline int64_t span_end(const SyntaxTree& t, NodeId n) { return t.span_ends[at(t, n)]; }
inline int64_t token(const SyntaxTree& t, NodeId n) { return t.tokens[at(t, n)]; }

// The text of a string literal (operand a of an E_STR indexes the table).
inline const std::string* string_at(const SyntaxTree& t, int64_t s) {
  return s >= 0 && s < static_cast<int64_t>(t.strings.size()) ? &t.strings[static_cast<size_t>(s)]
                                                              : nullptr;
}

// The writes checking makes to parsed nodes: a payload struct takes its
// program-wide name, a constrained parameter becomes a type parameter.
inline void set_a(SyntaxTree& t, NodeId n, int64_t v) { t.a[at(t, n)] = v; }
inline void set_kind(SyntaxTree& t, NodeId n, int64_t k) { t.kinds[at(t, n)] = k; }
// Identifiers and binary operations rewritten by the expression checks;
// failure lists named in place or replaced, spreads expanded into fields.
inline void set_b(SyntaxTree& t, NodeId n, int64_t v) { t.b[at(t, n)] = v; }
inline void set_c(SyntaxTree& t, NodeId n, int64_t v) { t.c[at(t, n)] = v; }
// An identifier falls back to its module binding (slot d).
inline void set_d(SyntaxTree& t, NodeId n, int64_t v) { t.d[at(t, n)] = v; }
inline void set_f(SyntaxTree& t, NodeId n, int64_t v) { t.f[at(t, n)] = v; }
// Places and literals rewritten in place: an operator node made from a
// compound assignment, x.len turned into a call, a variant's tag.
inline void set_e(SyntaxTree& t, NodeId n, int64_t v) { t.e[at(t, n)] = v; }
inline void set_h(SyntaxTree& t, NodeId n, int64_t v) { t.h[at(t, n)] = v; }
inline void set_span(SyntaxTree& t, NodeId n, int64_t start, int64_t end) {
  t.span_starts[at(t, n)] = start;
  t.span_ends[at(t, n)] = end;
}
inline void set_g(SyntaxTree& t, NodeId n, int64_t v) { t.g[at(t, n)] = v; }
// Pattern facts and the ? mark of operations.
inline void set_item(SyntaxTree& t, ListId l, int64_t i, int64_t v) {
  const int64_t list = l.raw();
  int64_t k = list + 1 + i;
  if (list <= 0 || i < 0 || k >= static_cast<int64_t>(t.list_pool.size())) [[unlikely]]
    item_outside(k);
  t.list_pool[static_cast<size_t>(k)] = v;
}

// Operand slots by bit, for the operations below that take a node's slots
// whatever its kind: bit 0 is slot a, bit 7 slot h.
inline constexpr uint32_t kSlotA = 1u << 0, kSlotB = 1u << 1, kSlotC = 1u << 2, kSlotD = 1u << 3;
inline constexpr uint32_t kSlotE = 1u << 4, kSlotF = 1u << 5, kSlotG = 1u << 6, kSlotH = 1u << 7;

// Copies the slots in mask of node `from` into node `to`: checking
// duplicates a node of any kind, or moves a node's operands into a new one.
inline void copy_slots(SyntaxTree& t, NodeId from, NodeId to, uint32_t mask) {
  if ((mask & kSlotA) != 0) set_a(t, to, fa(t, from));
  if ((mask & kSlotB) != 0) set_b(t, to, fb(t, from));
  if ((mask & kSlotC) != 0) set_c(t, to, fc(t, from));
  if ((mask & kSlotD) != 0) set_d(t, to, fd(t, from));
  if ((mask & kSlotE) != 0) set_e(t, to, fe(t, from));
  if ((mask & kSlotF) != 0) set_f(t, to, ff(t, from));
  if ((mask & kSlotG) != 0) set_g(t, to, fg(t, from));
  if ((mask & kSlotH) != 0) set_h(t, to, fh(t, from));
}

// Sets the slots in mask of a node to 0: checking rewrites a node into a
// kind that has no use for what the old kind kept there.
inline void clear_slots(SyntaxTree& t, NodeId n, uint32_t mask) {
  if ((mask & kSlotA) != 0) set_a(t, n, 0);
  if ((mask & kSlotB) != 0) set_b(t, n, 0);
  if ((mask & kSlotC) != 0) set_c(t, n, 0);
  if ((mask & kSlotD) != 0) set_d(t, n, 0);
  if ((mask & kSlotE) != 0) set_e(t, n, 0);
  if ((mask & kSlotF) != 0) set_f(t, n, 0);
  if ((mask & kSlotG) != 0) set_g(t, n, 0);
  if ((mask & kSlotH) != 0) set_h(t, n, 0);
}

// A node made by checking: the kind, operands 0, no span, and the file,
// token and line of the node it is made at.
inline NodeId make_node(SyntaxTree& t, int64_t kind, NodeId where) {
  size_t w = at(t, where);
  return NodeId(node_new(t, kind, t.files[w], t.tokens[w], node_line(t, static_cast<int64_t>(w))));
}

// Slots a, b and c of a node that checking makes, filled alike whatever its
// kind: for code that makes nodes of several kinds in one place.
inline void fill_slots(SyntaxTree& t, NodeId n, int64_t a, int64_t b, int64_t c) {
  const size_t i = at(t, n);
  t.a[i] = a;
  t.b[i] = b;
  t.c[i] = c;
}

// Appends a list to the pool; returns its list id.
inline ListId make_list(SyntaxTree& t, const std::vector<int64_t>& items) {
  const ListId id(static_cast<int64_t>(t.list_pool.size()));
  t.list_pool.push_back(static_cast<int64_t>(items.size()));
  for (int64_t v : items) t.list_pool.push_back(v);
  return id;
}

// Lists of the pool: the count, and the item at i (not compared with it).
inline int64_t nlen(const SyntaxTree& t, ListId l) {
  const int64_t list = l.raw();
  if (static_cast<uint64_t>(list) >= t.list_pool.size()) [[unlikely]]
    list_outside(list);
  return t.list_pool[static_cast<size_t>(list)];
}
// The length of a list slot that may be empty (0).
inline int64_t count_of(const SyntaxTree& t, ListId list) {
  return list.raw() <= 0 ? 0 : nlen(t, list);
}
// Whether a list slot that may be empty holds x.
inline bool list_has(const SyntaxTree& t, ListId l, int64_t x) {
  const int64_t list = l.raw();
  for (int64_t i = 0, n = count_of(t, l); i < n; i++)
    if (t.list_pool[static_cast<size_t>(list + 1 + i)] == x) return true;
  return false;
}
// Whether the ids collected from the tree hold x.
inline bool contains(const std::vector<int64_t>& ids, int64_t x) {
  for (int64_t y : ids)
    if (y == x) return true;
  return false;
}
inline int64_t nat(const SyntaxTree& t, ListId l, int64_t i) {
  const int64_t list = l.raw();
  int64_t k = list + 1 + i;
  if ((list | i) < 0 || static_cast<uint64_t>(k) >= t.list_pool.size()) [[unlikely]]
    item_outside(k);
  return t.list_pool[static_cast<size_t>(k)];
}
// The item at i of a list of nodes, of a list of names (not compared with
// the count): nat read as the id the list holds.
inline NodeId node_at(const SyntaxTree& t, ListId l, int64_t i) { return NodeId(nat(t, l, i)); }
inline NameId name_at(const SyntaxTree& t, ListId l, int64_t i) { return NameId(nat(t, l, i)); }

}  // namespace kvc::syn
