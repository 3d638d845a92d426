// The interner: every name of a compilation becomes a small integer, its
// name id. Ids are dense from 0 in order of first appearance and never
// change; the keyword table is interned first, so keyword i has id i.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/column.h"

namespace kvc {

struct Interner {
  TableVector<std::string> names;  // the text of every name, by name id
  // Open addressing, probed forward from the slot the hash's low bits
  // pick: 0 free, else the hash's low 32 bits above name id + 1. A probe
  // reads a name's text only when those bits are equal, and growing places
  // every name again from its slot alone, without hashing its text.
  TableVector<uint64_t> slots;
  int64_t mask = 0;  // number of slots - 1 (a power of two - 1)
  // Names of up to 16 bytes met lately (see intern_word): their bytes as
  // two little-endian words (the rest 0) and their id, by a hash of the
  // words. Empty until the first intern_word.
  struct Recent {
    uint64_t lo, hi;
    int64_t id;
  };
  TableVector<Recent> recent;
};

// A new interner: no names, 1024 free slots.
Interner interner_new();

// Room for `names` names in all: the slot table grows at once to the size
// that holds them at most half full, so adding them never re-places the
// names already there.
void intern_reserve(Interner& in, size_t names);

// The id of the whole text, added when new.
int64_t intern(Interner& in, std::string_view text);

// The id of text[from, to), added when new; no substring is made for a
// name already present.
int64_t intern_slice(Interner& in, std::string_view text, int64_t from, int64_t to);

// intern_slice for a caller that has hashed text[from, to) already (with
// hash_slice's hash, say while scanning it).
int64_t intern_hashed(Interner& in, std::string_view text, int64_t from, int64_t to, uint64_t h);

// The bytes of text[from, from + len), len 1 to 16, as two little-endian
// words, the bytes past the name 0; false when 16 bytes from `from` would
// pass the end of the text.
inline bool name_words(std::string_view text, int64_t from, size_t len, uint64_t& lo,
                       uint64_t& hi) {
  if (static_cast<size_t>(from) + 16 > text.size()) return false;
  std::memcpy(&lo, text.data() + from, 8);
  std::memcpy(&hi, text.data() + from + 8, 8);
  auto low_bytes = [](size_t n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; };
  lo &= low_bytes(len);
  hi &= len > 8 ? low_bytes(len - 8) : 0;
  return true;
}
inline size_t recent_slot(uint64_t lo, uint64_t hi) {
  return ((lo ^ (hi * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL) >> 51;
}

// intern_slice for a name whose bytes are lo and hi (see name_words), which
// it also keeps among the names met lately.
int64_t intern_recent(Interner& in, std::string_view text, int64_t from, int64_t to, uint64_t lo,
                      uint64_t hi);

// intern_slice for the identifiers of a text, which hold no 0 byte: a name
// of up to 16 bytes met lately is found by its bytes alone, without hashing
// them byte by byte or probing the table.
inline int64_t intern_word(Interner& in, std::string_view text, int64_t from, int64_t to) {
  const auto len = static_cast<size_t>(to - from);  // 0 wraps round: no name is empty
  uint64_t lo, hi;
  if (len - 1 >= 16 || !name_words(text, from, len, lo, hi)) [[unlikely]]
    return intern_slice(in, text, from, to);
  if (!in.recent.empty()) [[likely]] {
    const Interner::Recent& r = in.recent[recent_slot(lo, hi)];
    if (r.lo == lo && r.hi == hi) return r.id;
  }
  return intern_recent(in, text, from, to, lo, hi);
}

// 64-bit FNV-1a of text[from, to): the offset basis, then per byte an
// exclusive or and a multiply by the prime.
inline constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
uint64_t hash_slice(std::string_view text, int64_t from, int64_t to);

// Whether text[from, to) equals name.
bool slice_eq(std::string_view text, int64_t from, int64_t to, std::string_view name);

// Doubles the slot table and inserts every name again in id order.
void intern_grow(Interner& in);

}  // namespace kvc
