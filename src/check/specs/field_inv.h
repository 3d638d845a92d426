// Field invariants and their write windows, as the checker records them
// for the verifier and lowering. A field invariant is a row
//   left term <= right term + c
// where a term is a field's integer value (path 0) or its length (path 1),
// both fields of one struct. A write window is a run of statements of one
// block that write fields the rows name, all through one access path; the
// rows may be broken inside it and must hold again where it ends.
#pragma once
#include <cstdint>
#include <vector>

namespace kvc {

// A field default that cannot be told (a named constant, an expression).
inline constexpr int64_t G_INV_UNKNOWN = INT64_MIN;

// One row per field invariant, appended struct by struct (so the rows of a
// struct are contiguous); the struct list of bad defaults names the
// structs whose field defaults are not shown to satisfy their rows.
struct InvariantTable {
  std::vector<int32_t> strct, left, right, bound;
  std::vector<uint8_t> left_path, right_path;
  std::vector<int64_t> c;
  std::vector<int32_t> bad_defaults;

  size_t size() const { return strct.size(); }
  bool empty() const { return strct.empty(); }
  // Whether some row of the struct has the field on either side.
  bool names(int64_t s, int64_t field) const {
    for (size_t i = 0; i < strct.size(); i++)
      if (strct[i] == s && (left[i] == field || right[i] == field)) return true;
    return false;
  }
  bool has(int64_t s) const {
    for (int32_t x : strct)
      if (x == s) return true;
    return false;
  }
  bool bad_default(int64_t s) const {
    for (int32_t x : bad_defaults)
      if (x == s) return true;
    return false;
  }
};

// One entry per window. A window's path is its root variable followed by
// tail_len field names taken from path_pool; the fields it writes are
// field_count names of field_pool. The check node is an empty statement at
// the first write, where the verifier records its proof and where messages
// and run-time checks point. `marks` has one byte per syntax node: 1 on the
// statements that start or end some window.
struct WindowTable {
  std::vector<int32_t> start, end, root, tail_start, tail_len, strct, fields_start, field_count, check;
  std::vector<int32_t> path_pool, field_pool;
  std::vector<uint8_t> marks;

  size_t size() const { return start.size(); }
  bool wrote(int64_t w, int64_t field) const {
    const size_t b = static_cast<size_t>(fields_start[static_cast<size_t>(w)]);
    for (size_t i = 0; i < static_cast<size_t>(field_count[static_cast<size_t>(w)]); i++)
      if (field_pool[b + i] == field) return true;
    return false;
  }
  bool boundary(int64_t node) const {
    return node >= 0 && static_cast<size_t>(node) < marks.size() && marks[static_cast<size_t>(node)] != 0;
  }
};

}  // namespace kvc
