// The Kir record: building it, questions about single instructions, operand
// access, replacement maps and the placement of instructions.
#include "ir/kir.h"

#include <limits>

#include "support/fail.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

// Ids, pool indices and position indices sit in int32_t columns, so this is the ceiling for all of
// them.
constexpr int64_t kMaxIds = std::numeric_limits<int32_t>::max();

// Refuses a compilation whose intermediate form outgrows 32-bit ids.
void check_room(int64_t size, const char* what) {
  // The size passed in is usually the id about to be handed out. The largest id accepted is
  // therefore 2147483646, and the count of ids after it still fits an int32_t, which kir_size
  // relies on.
  if (size >= kMaxIds)
    fatal(-1, 0, "E0099", std::string("the program is too large: more than 2147483646 ") + what);
}

// The index of a position word in the position table, entered on first use.
// Runs of instructions share a position, so the last one is kept at hand.
int32_t pos_id(Kir& k, int64_t word) {
  // Entry 0 of the table already stands for no position but is missing from pos_index; without
  // this return, word 0 would be entered a second time under another index.
  if (word == 0) return 0;
  if (word == k.pos_last_word && k.pos_last != 0) return k.pos_last;
  // The candidate index is the table's size before the push below, so index and entry agree: the
  // first word on a fresh record gets 1. A word already known keeps its old index and fresh is
  // false.
  auto [it, fresh] = k.pos_index.try_emplace(word, static_cast<int32_t>(k.pos.size()));
  if (fresh) {
    check_room(static_cast<int64_t>(k.pos.size()), "source positions");
    k.pos.push_back(word);
  }
  k.pos_last_word = word;
  k.pos_last = it->second;
  return it->second;
}

// Appends the words of a new instruction; links nothing.
ValueId append(Kir& k, int op, int64_t a, int64_t b, int64_t c, int64_t line, int64_t inl) {
  // The id is read before any column grows. Every per-instruction column must then gain exactly
  // one entry, because one value number indexes them all.
  ValueId v = k.ops.next_id();
  check_room(v.raw(), "intermediate instructions");
  if (line < 0) kir_out_of_bounds("source position", line, std::numeric_limits<int64_t>::max());
  if (inl < 0 || inl > std::numeric_limits<int32_t>::max())
    kir_out_of_bounds("inlined call site", inl, std::numeric_limits<int32_t>::max());
  k.ops.push_back(static_cast<uint8_t>(op));
  k.opa.push_back(a);
  k.opb.push_back(b);
  k.opc.push_back(c);
  k.next.push_back(-1);
  k.flags.push_back(0);
  k.line.push_back(pos_id(k, line));
  k.inlined.push_back(static_cast<int32_t>(inl));
  return v;
}

}  // namespace

void kir_out_of_bounds(const char* what, int64_t index, int64_t length) {
  internal_failure(std::string("OutOfBounds{index: ") + std::to_string(index) +
                   ", length: " + std::to_string(length) + "} (" + what + ")");
}

void kir_bad_view(int64_t have, int64_t want) {
  internal_failure("instruction view of opcode " + std::to_string(want) + " on opcode " +
                   std::to_string(have));
}

void set_pos(Kir& k, ValueId v, int64_t word) {
  check_value(k, v);
  if (word < 0) kir_out_of_bounds("source position", word, std::numeric_limits<int64_t>::max());
  k.line[v] = pos_id(k, word);
}

Kir kir_new(int64_t insts) {
  Kir k;
  if (insts > 0) {
    auto n = static_cast<size_t>(insts);
    k.ops.reserve(n);
    k.opa.reserve(n);
    k.opb.reserve(n);
    k.opc.reserve(n);
    k.next.reserve(n);
    k.flags.reserve(n);
    k.line.reserve(n);
    k.inlined.reserve(n);
    // Capacity guesses only, one pool word per two instructions and one block per four: 1000
    // instructions reserve 501 pool words and 251 blocks. The columns may still grow past them.
    k.pool.reserve(n / 2 + 1);
    size_t blocks = n / 4 + 1;
    k.blk_first.reserve(blocks);
    k.blk_last.reserve(blocks);
    k.term_kind.reserve(blocks);
    k.term_a.reserve(blocks);
    k.term_b.reserve(blocks);
    k.term_c.reserve(blocks);
  }
  // This word is the length of list 0, so list_len reads 0 there, and no stored list can ever be
  // given index 0. It must be in place before the first list is stored.
  k.pool.push_back(0);
  k.strings = interner_new();
  k.floats = interner_new();
  return k;
}

BlockId new_block(Kir& k) {
  BlockId b = k.blk_first.next_id();
  check_room(b.raw(), "blocks");
  k.blk_first.push_back(-1);
  k.blk_last.push_back(-1);
  k.term_kind.push_back(G_TM_NONE);
  k.term_a.push_back(0);
  k.term_b.push_back(0);
  k.term_c.push_back(0);
  return b;
}

// Site 0 exists from the start, so the first call returns 1. cur_inline is recorded as the parent
// but not changed; instructions are stamped with the new site only once the caller sets cur_inline
// to the returned number.
int64_t new_site(Kir& k, int64_t name) {
  const int64_t n = static_cast<int64_t>(k.site_name.size());
  check_room(n, "inlined call sites");
  if (name < 0 || name > std::numeric_limits<int32_t>::max())
    kir_out_of_bounds("inlined name", name, std::numeric_limits<int32_t>::max());
  k.site_name.push_back(static_cast<int32_t>(name));
  k.site_line.push_back(k.cur_line);
  k.site_parent.push_back(static_cast<int32_t>(k.cur_inline));
  return n;
}

ValueId inst(Kir& k, BlockId block, int op, OpWord a, OpWord b, OpWord c) {
  ValueId v = append(k, op, a.w, b.w, c.w, k.cur_line, k.cur_inline);
  check_block(k, block);
  // A block without instructions has -1 in blk_last, and then v is its head too. Otherwise the old
  // tail must be linked to v before blk_last moves on, or the tail could no longer be found.
  if (k.blk_last[block] < 0)
    k.blk_first[block] = v.raw();
  else
    k.next[last_of(k, block)] = v.raw();
  k.blk_last[block] = v.raw();
  return v;
}

void terminate(Kir& k, BlockId block, int kind, OpWord a, OpWord b, OpWord c) {
  check_block(k, block);
  // A later call is dropped silently. Code that means to change an existing terminator uses
  // set_terminator or put instead.
  if (k.term_kind[block] != G_TM_NONE) return;
  k.term_kind[block] = static_cast<uint8_t>(kind);
  k.term_a[block] = static_cast<int32_t>(a.w);
  k.term_b[block] = static_cast<int32_t>(b.w);
  k.term_c[block] = static_cast<int32_t>(c.w);
}

int32_t kir_list(Kir& k, std::span<const int32_t> items) {
  if (items.empty()) return 0;
  int64_t at = static_cast<int64_t>(k.pool.size());
  // The extra 1 is the count word. Storing 7 and 9 when the pool holds 10 words writes 2, 7, 9 at
  // indices 10 to 12 and returns 10.
  check_room(at + static_cast<int64_t>(items.size()) + 1, "operand-list words");
  // This push may reallocate the pool, so items must not point into it.
  k.pool.push_back(static_cast<int32_t>(items.size()));
  k.pool.insert(k.pool.end(), items.begin(), items.end());
  return static_cast<int32_t>(at);
}

namespace {

template <class I>
PoolList id_list(Kir& k, std::span<const I> items) {
  if (items.empty()) return PoolList::none();
  int64_t at = static_cast<int64_t>(k.pool.size());
  check_room(at + static_cast<int64_t>(items.size()) + 1, "operand-list words");
  k.pool.push_back(static_cast<int32_t>(items.size()));
  for (I x : items) k.pool.push_back(static_cast<int32_t>(x.raw()));
  return PoolList(at);
}

}  // namespace

PoolList kir_list(Kir& k, std::span<const ValueId> items) { return id_list(k, items); }
PoolList kir_list(Kir& k, std::span<const BlockId> items) { return id_list(k, items); }

PoolList phi_list(Kir& k, std::span<const std::pair<BlockId, ValueId>> pairs) {
  if (pairs.empty()) return PoolList::none();
  int64_t at = static_cast<int64_t>(k.pool.size());
  check_room(at + 2 * static_cast<int64_t>(pairs.size()) + 1, "operand-list words");
  // The count is in words, not pairs. The pairs (3, 17) and (5, none) are stored as 4, 3, 17, 5,
  // -1, so values stand at the odd item positions; the loops over phi values start at 1 and step
  // by 2 for that reason.
  k.pool.push_back(static_cast<int32_t>(2 * pairs.size()));
  for (const auto& [b, v] : pairs) {
    k.pool.push_back(static_cast<int32_t>(b.raw()));
    k.pool.push_back(static_cast<int32_t>(v.raw()));
  }
  return PoolList(at);
}

FuncId kir_add_fn(Kir& k, std::string name, PoolList blocks, ValueId first, int32_t count,
                  int32_t slots, bool unopt, bool monitor) {
  FuncId f = k.fn_name.next_id();
  k.fn_name.push_back(std::move(name));
  k.fn_blocks.push_back(blocks.raw());
  k.fn_first.push_back(first.raw());
  k.fn_count.push_back(count);
  k.fn_slots.push_back(slots);
  k.fn_unopt.push_back(unopt ? 1 : 0);
  k.fn_monitor.push_back(monitor ? 1 : 0);
  return f;
}

void fn_cover_new(Kir& k, FuncId fn) {
  if (!k.fn_count.has(fn)) kir_out_of_bounds("function", fn.raw(), kir_fns(k));
  const int32_t end = k.fn_first[fn] + k.fn_count[fn], size = kir_size(k);
  if (size <= end) return;
  // The values appended since the function was covered are its own only
  // when no later function's values lie between them and its range:
  // functions keep contiguous ranges, so one that is not last cannot grow.
  if (fn.raw() + 1 != kir_fns(k))
    for (int32_t g = 0; g < kir_fns(k); g++)
      if (g != fn.raw() && k.fn_first[FuncId(g)] >= end && k.fn_first[FuncId(g)] < size)
        fatal(-1, 0, "E0099",
              "internal error: values appended to " + k.fn_name[fn] + ", which is not the last function");
  // For a last function that starts at 100 with 40 values, a record grown to 150 instructions
  // gives a count of 50.
  k.fn_count[fn] = size - k.fn_first[fn];
}

int64_t store_width(const Kir& k, ValueId v) {
  check_value(k, v);
  if (k.flags[v] & G_MC_W2) return 2;
  if (k.flags[v] & G_MC_W4) return 4;
  return 1;
}

int64_t mem_bytes(const Kir& k, ValueId v) {
  check_value(k, v);
  if (k.ops[v] == G_K_STORE) return 8;
  if (k.ops[v] == G_K_STORE1) return store_width(k, v);
  const int64_t c = as<OpWords>(k, v).c;
  return c < 0 ? -c : c;
}

int op_count(const Kir& k, ValueId v) {
  check_value(k, v);
  int m = operand_mask(k.ops[v]);
  const OpWords w = as<OpWords>(k, v);
  int n = (m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1);
  if ((m & 8) && w.b != 0) n += list_len(k, w.b);
  if (m & 16) {
    int64_t l = w.a;
    int32_t len = list_len(k, l);
    // Checking the list's last word once covers the unchecked pool reads in the loop.
    check_pool(k, l + len);
    for (int32_t i = 1; i < len; i += 2)
      if (k.pool[l + 1 + i] >= 0) n++;
  }
  return n;
}

// n is used up by each operand passed over, in the order for_operands visits them; the two and
// op_count must agree. With mask 6, where b and c are values, n = 1 passes b, drops to 0 and
// returns c.
ValueId op_nth(const Kir& k, ValueId v, int n) {
  check_value(k, v);
  if (n < 0) return ValueId::none();
  int m = operand_mask(k.ops[v]);
  const OpWords w = as<OpWords>(k, v);
  if (m & 1) {
    if (n == 0) return ValueId(static_cast<int32_t>(w.a));
    n--;
  }
  if (m & 2) {
    if (n == 0) return ValueId(static_cast<int32_t>(w.b));
    n--;
  }
  if (m & 4) {
    if (n == 0) return ValueId(static_cast<int32_t>(w.c));
    n--;
  }
  if ((m & 8) && w.b != 0) {
    int32_t len = list_len(k, w.b);
    if (n < len) return ValueId(list_at(k, w.b, n));
    n -= len;
  }
  if (m & 16) {
    int64_t l = w.a;
    int32_t len = list_len(k, l);
    check_pool(k, l + len);
    for (int32_t i = 1; i < len; i += 2) {
      int32_t x = k.pool[l + 1 + i];
      // A phi value not known yet does not use up n, just as op_count leaves it out.
      if (x < 0) continue;
      if (n == 0) return ValueId(x);
      n--;
    }
  }
  return ValueId::none();
}

ReplacementMap rep_make(ValueId base, int32_t count) {
  ReplacementMap m;
  m.base = base.raw();
  m.rep.resize(static_cast<size_t>(count < 0 ? 0 : count));
  // Entries are value numbers, not offsets: base 100 and count 3 give 100, 101, 102. A negative
  // count gives an empty map.
  for (int32_t i = 0; i < count; i++) m.rep[i] = m.base + i;
  return m;
}

// Needed after instructions are appended and before their values are looked up, since rep_find
// stops on a value past the map. Entries already present keep their replacements.
void rep_extend(ReplacementMap& m, const Kir& k) {
  for (int64_t v = m.base + static_cast<int64_t>(m.rep.size()); v < kir_size(k); v++)
    m.rep.push_back(static_cast<int32_t>(v));
}

ValueId rep_find(ReplacementMap& m, ValueId id) {
  int32_t v = id.raw();
  int64_t len = static_cast<int64_t>(m.rep.size());
  auto at = [&](int32_t x) -> int32_t& {
    if (x < m.base || x - m.base >= len) kir_out_of_bounds("replacement map", x, m.base + len);
    return m.rep[x - m.base];
  };
  // The first walk finds the value that names itself; it ends only if the entries form no cycle.
  int32_t r = v;
  while (at(r) != r) r = at(r);
  // The second walk points each entry passed straight at that value. With 5 -> 7 -> 9, entry 5
  // becomes 9 and entry 7 already is, so the next lookup of 5 takes one step.
  int32_t u = v;
  for (;;) {
    int32_t w = at(u);
    if (w == r) break;
    at(u) = r;
    u = w;
  }
  return ValueId(r);
}

void rewrite_operands(Kir& k, ReplacementMap& m, ValueId v) {
  check_value(k, v);
  // Lists change inside the pool, so any other instruction that shares the list sees the new
  // operands too.
  map_operands(k, v, [&](ValueId o) { return rep_find(m, o); });
}

void replace_trivial_phis(Kir& k, const std::vector<ValueId>& phis, ReplacementMap& m,
                          const std::vector<BlockId>& blocks) {
  // Another round is needed because replacing one phi can make the inputs of an earlier one agree.
  for (bool changed = true; changed;) {
    changed = false;
    for (ValueId v : phis) {
      if (k.ops[v] != G_K_PHI) continue;
      int64_t l = as<Phi>(k, v).pairs.raw();
      int32_t n = list_len(k, l);
      ValueId only = ValueId::none();
      bool one = true;
      for (int32_t i = 1; i < n && one; i += 2) {
        int32_t x = k.pool[l + 1 + i];
        if (x < 0) continue;
        // The pool still holds the old inputs during these rounds, so each is looked up in the map
        // to see replacements made so far.
        ValueId r = rep_find(m, ValueId(x));
        // A phi that feeds itself round a loop adds no new value: phi 8 with inputs 3 and 8 is
        // replaced by 3.
        if (r == v) continue;
        if (only.is_none())
          only = r;
        else if (only != r)
          one = false;
      }
      // A phi whose inputs are all itself or unknown has nothing to stand for it and stays a phi.
      if (one && !only.is_none()) {
        // The replacement is a representative other than v, so this link cannot close a cycle in
        // the map.
        rep_set(m, v, only);
        k.ops[v] = G_K_NOP;
        changed = true;
      }
    }
  }
  // Each value operand met here goes through rep_find, so the map must cover all values these
  // blocks read, not just the phis.
  for (BlockId b : blocks) {
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) rewrite_operands(k, m, v);
    rewrite_terminator(k, m, b);
  }
}

void rewrite_terminator(Kir& k, ReplacementMap& m, BlockId block) {
  check_block(k, block);
  map_term_value(k, block, [&](ValueId o) { return rep_find(m, o); });
}

void rewrite_fn(Kir& k, ReplacementMap& m, FuncId fn) {
  const PoolList list = fn_block_list(k, fn);
  for (int32_t i = 0; i < list_len(k, list); i++) {
    const BlockId b = BlockId(list_at(k, list, i));
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) rewrite_operands(k, m, v);
    rewrite_terminator(k, m, b);
  }
}

int64_t phi_pos(const Kir& k, ValueId phi, BlockId block) {
  check_value(k, phi);
  int64_t l = as<OpWords>(k, phi).a;
  int32_t n = list_len(k, l);
  check_pool(k, l + n);
  // Item i is the block and item i + 1 its value. In a list at 10 holding 3, 17, 5, -1, block 5
  // matches at i = 2 and the result is 14, the word a caller can overwrite to fill in the value.
  for (int32_t i = 0; i + 1 < n; i += 2)
    if (k.pool[l + 1 + i] == block.raw()) return l + 2 + i;
  return -1;
}

ValueId inst_front(Kir& k, BlockId block, int op, OpWord a, OpWord b, OpWord c) {
  check_block(k, block);
  ValueId v = append(k, op, a.w, b.w, c.w, 0, 0);
  // The old head is saved as v's successor before blk_first is overwritten; the other order would
  // link v to itself and lose the rest of the block.
  k.next[v] = k.blk_first[block];
  k.blk_first[block] = v.raw();
  if (k.blk_last[block] < 0) k.blk_last[block] = v.raw();
  return v;
}

ValueId inst_after_params(Kir& k, BlockId block) {
  check_block(k, block);
  ValueId p = ValueId::none();
  // The walk stops at the first instruction that is not a `param`, so p ends as the last of the
  // leading run and a `param` further down is not considered.
  for (ValueId x = first_of(k, block); !x.is_none() && k.ops[x] == G_K_PARAM; x = next_of(k, x))
    p = x;
  if (p.is_none()) return inst_front(k, block, G_K_CONST, 0, 0, 0);
  return insert_after(k, block, p, G_K_CONST, 0, 0, 0);
}

ValueId insert_after(Kir& k, BlockId block, ValueId after, int op, OpWord a, OpWord b,
                     OpWord c) {
  if (after.is_none()) return inst_front(k, block, op, a, b, c);
  check_block(k, block);
  check_value(k, after);
  ValueId v = append(k, op, a.w, b.w, c.w, 0, 0);
  // v takes over the successor before `after` is pointed at v. `after` must belong to `block`,
  // which is not checked: otherwise the tail test below compares against the wrong block.
  k.next[v] = k.next[after];
  k.next[after] = v.raw();
  if (k.blk_last[block] == after.raw()) k.blk_last[block] = v.raw();
  return v;
}

// The two blocks must differ, since the chain is relinked while it is walked and `from` is emptied
// at the end. Phi pairs that name `from` are not updated.
void move_insts(Kir& k, BlockId from, BlockId to) {
  check_block(k, from);
  check_block(k, to);
  for (ValueId x = first_of(k, from); !x.is_none();) {
    // The successor is read first because the link is cleared next; clearing it makes the last
    // instruction moved a proper end for `to`.
    ValueId nx = next_of(k, x);
    k.next[x] = -1;
    if (k.blk_last[to] < 0)
      k.blk_first[to] = x.raw();
    else
      k.next[last_of(k, to)] = x.raw();
    k.blk_last[to] = x.raw();
    x = nx;
  }
  k.blk_first[from] = -1;
  k.blk_last[from] = -1;
}

}  // namespace kvc
