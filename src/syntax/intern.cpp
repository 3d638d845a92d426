#include "syntax/intern.h"

namespace kvc {

namespace {

constexpr int64_t kInitialSlots = 1024;

// The first free slot for a hash, probing forward with wrap-around.
int64_t free_slot(const Interner& in, uint64_t h) {
  int64_t i = static_cast<int64_t>(h & static_cast<uint64_t>(in.mask));
  while (in.slots[i] != 0) i = (i + 1) & in.mask;
  return i;
}

}  // namespace

Interner interner_new() {
  Interner in;
  in.names.reserve(kInitialSlots / 2);
  in.slots.assign(kInitialSlots, 0);
  in.mask = kInitialSlots - 1;
  return in;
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
  int64_t i = static_cast<int64_t>(h & static_cast<uint64_t>(in.mask));
  const size_t len = static_cast<size_t>(to - from);
  const char* bytes = text.data() + from;
  while (int64_t v = in.slots[i]) {
    // slice_eq, with the short names of a program compared in the loop
    // rather than through a library call.
    const std::string& name = in.names[v - 1];
    if (name.size() == len) {
      size_t k = 0;
      while (k < len && name[k] == bytes[k]) k++;
      if (k == len) return v - 1;
    }
    i = (i + 1) & in.mask;
  }
  int64_t id = static_cast<int64_t>(in.names.size());
  in.names.emplace_back(text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
  in.slots[i] = static_cast<int32_t>(id + 1);
  if (2 * static_cast<int64_t>(in.names.size()) > in.mask) intern_grow(in);
  return id;
}

int64_t intern(Interner& in, std::string_view text) {
  return intern_slice(in, text, 0, static_cast<int64_t>(text.size()));
}

void intern_grow(Interner& in) {
  int64_t n = (in.mask + 1) * 2;
  in.slots.assign(static_cast<size_t>(n), 0);
  in.mask = n - 1;
  for (size_t id = 0; id < in.names.size(); id++) {
    const std::string& s = in.names[id];
    in.slots[free_slot(in, hash_slice(s, 0, static_cast<int64_t>(s.size())))] =
        static_cast<int32_t>(id + 1);
  }
}

}  // namespace kvc
