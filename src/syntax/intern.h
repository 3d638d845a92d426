// The interner: every name of a compilation becomes a small integer, its
// name id. Ids are dense from 0 in order of first appearance and never
// change; the keyword table is interned first, so keyword i has id i.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvc {

struct Interner {
  std::vector<std::string> names;  // the text of every name, by name id
  // Open addressing, probed forward from the slot the hash's low bits
  // pick: 0 free, else the hash's low 32 bits above name id + 1. A probe
  // reads a name's text only when those bits are equal, and growing places
  // every name again from its slot alone, without hashing its text.
  std::vector<uint64_t> slots;
  int64_t mask = 0;  // number of slots - 1 (a power of two - 1)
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
