#include "syntax/intern.h"

#include <cstring>

namespace kvc {

namespace {

constexpr int64_t kInitialSlots = 1024;
// Entries of Interner::recent: 2^13, as recent_slot picks one (192 KiB,
// which stays in a core's cache).
constexpr size_t kRecent = size_t{1} << 13;

// A slot: the hash's low 32 bits (which hold the first slot it probes, in
// every table of up to 2^32 slots: room for every 32-bit id at most half
// full) above name id + 1.
inline uint64_t slot_of(uint64_t h, int64_t id) {
  return (h << 32) | static_cast<uint64_t>(id + 1);
}
inline int64_t slot_id(uint64_t v) { return static_cast<int64_t>(static_cast<uint32_t>(v)) - 1; }
inline bool same_tag(uint64_t v, uint64_t h) { return (v >> 32) == static_cast<uint32_t>(h); }

// Makes the table `n` slots (a power of two) and places every name again,
// in id order, from its slot in the old table.
void rebuild(Interner& in, int64_t n) {
  std::vector<uint64_t> by_id(in.names.size());
  for (uint64_t v : in.slots)
    if (v != 0) by_id[static_cast<size_t>(slot_id(v))] = v;
  in.slots.assign(static_cast<size_t>(n), 0);
  in.mask = n - 1;
  for (uint64_t v : by_id) {
    int64_t i = static_cast<int64_t>((v >> 32) & static_cast<uint64_t>(in.mask));
    while (in.slots[i] != 0) i = (i + 1) & in.mask;
    in.slots[i] = v;
  }
}

// Whether the `len` bytes at a and b are equal, for the short names of a
// program: a few overlapping loads of 8, 4, 2 or 1 bytes, none past the
// end of either.
inline bool bytes_eq(const char* a, const char* b, size_t len) {
  auto load8 = [](const char* p) { uint64_t w; std::memcpy(&w, p, 8); return w; };
  auto load4 = [](const char* p) { uint32_t w; std::memcpy(&w, p, 4); return w; };
  auto load2 = [](const char* p) { uint16_t w; std::memcpy(&w, p, 2); return w; };
  if (len >= 8) {
    for (size_t k = 0; k + 8 < len; k += 8)
      if (load8(a + k) != load8(b + k)) return false;
    return load8(a + len - 8) == load8(b + len - 8);
  }
  if (len >= 4) return load4(a) == load4(b) && load4(a + len - 4) == load4(b + len - 4);
  if (len >= 2) return load2(a) == load2(b) && load2(a + len - 2) == load2(b + len - 2);
  return len == 0 || a[0] == b[0];
}

// Adds the `len` bytes at `bytes` as a new name in the free slot i; out of
// the probe loop (and with few enough arguments to be a jump) so that the
// lookup of a name already present stays small.
[[gnu::noinline]] int64_t add_name(Interner& in, const char* bytes, size_t len, uint64_t h,
                                   int64_t i) {
  int64_t id = static_cast<int64_t>(in.names.size());
  in.names.emplace_back(bytes, len);
  in.slots[i] = slot_of(h, id);
  if (2 * static_cast<int64_t>(in.names.size()) > in.mask) intern_grow(in);
  return id;
}

}  // namespace

Interner interner_new() {
  Interner in;
  in.names.reserve(kInitialSlots / 2);
  in.slots.assign(kInitialSlots, 0);
  in.mask = kInitialSlots - 1;
  return in;
}

void intern_reserve(Interner& in, size_t names) {
  in.names.reserve(names);
  // At most half full, as intern_hashed keeps it: 2 * names <= mask.
  int64_t n = in.mask + 1;
  while (2 * static_cast<int64_t>(names) > n - 1) n *= 2;
  if (n != in.mask + 1) rebuild(in, n);
}

uint64_t hash_slice(std::string_view text, int64_t from, int64_t to) {
  uint64_t h = kFnvBasis;
  for (int64_t i = from; i < to; i++) {
    h ^= static_cast<unsigned char>(text[i]);
    h *= kFnvPrime;
  }
  return h;
}

bool slice_eq(std::string_view text, int64_t from, int64_t to, std::string_view name) {
  if (to - from != static_cast<int64_t>(name.size())) return false;
  return text.compare(static_cast<size_t>(from), name.size(), name) == 0;
}

int64_t intern_slice(Interner& in, std::string_view text, int64_t from, int64_t to) {
  return intern_hashed(in, text, from, to, hash_slice(text, from, to));
}

int64_t intern_hashed(Interner& in, std::string_view text, int64_t from, int64_t to, uint64_t h) {
  const uint64_t* slots = in.slots.data();
  const std::string* names = in.names.data();
  const int64_t mask = in.mask;
  const size_t len = static_cast<size_t>(to - from);
  const char* bytes = text.data() + from;
  int64_t i = static_cast<int64_t>(h & static_cast<uint64_t>(mask));
  while (uint64_t v = slots[i]) {
    if (same_tag(v, h)) {
      const std::string& name = names[slot_id(v)];
      if (name.size() == len && bytes_eq(name.data(), bytes, len)) return slot_id(v);
    }
    i = (i + 1) & mask;
  }
  return add_name(in, bytes, len, h, i);
}

int64_t intern_recent(Interner& in, std::string_view text, int64_t from, int64_t to, uint64_t lo,
                      uint64_t hi) {
  int64_t id = intern_slice(in, text, from, to);
  if (in.recent.empty()) in.recent.assign(kRecent, Interner::Recent{0, 0, 0});
  in.recent[recent_slot(lo, hi)] = {lo, hi, id};
  return id;
}

int64_t intern(Interner& in, std::string_view text) {
  return intern_slice(in, text, 0, static_cast<int64_t>(text.size()));
}

void intern_grow(Interner& in) { rebuild(in, (in.mask + 1) * 2); }

}  // namespace kvc
