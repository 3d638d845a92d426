// The read-only queries of the struct layout table lowering hands on.
#include "ir/lowered.h"

#include <string>

#include "support/fail.h"

namespace kvc {
namespace {

// The row of field i of the struct declaration's type `key`.
size_t field_row(const Layouts& lay, TypeId type, int64_t i) {
  const int64_t key = type.raw();
  const size_t k = static_cast<size_t>(key);
  // The order of the tests matters: the key's sign and bound must pass before first_field[k] and
  // field_count[k] are read, since a negative key casts to a huge k.
  if (key < 0 || k >= lay.first_field.size() || lay.first_field[k] < 0 || i < 0 ||
      i >= lay.field_count[k])
    internal_failure("no layout of field " + std::to_string(i) + " of type " + std::to_string(key));
  // Fields of one struct sit in consecutive rows: with first_field 12, field 2 is row 14.
  return static_cast<size_t>(lay.first_field[k] + i);
}

// Per-type columns are indexed by the type id itself, so this only checks that the row exists.
size_t type_row(const Layouts& lay, TypeId type) {
  const int64_t key = type.raw();
  const size_t k = static_cast<size_t>(key);
  if (key < 0 || k >= lay.first_field.size() || lay.first_field[k] < 0)
    internal_failure("no layout of type " + std::to_string(key));
  return k;
}

}  // namespace

int64_t nfields(const Layouts& lay, TypeId key) { return lay.field_count[type_row(lay, key)]; }
int64_t struct_bytes(const Layouts& lay, TypeId key) { return lay.bytes[type_row(lay, key)]; }
int64_t elem_size(const Layouts& lay, TypeId key) { return lay.stride[type_row(lay, key)]; }

int64_t field_off(const Layouts& lay, TypeId key, int64_t i) { return lay.offset[field_row(lay, key, i)]; }
int64_t field_wd(const Layouts& lay, TypeId key, int64_t i) { return lay.width[field_row(lay, key, i)]; }
// Signed fields have negative widths, so the test is for exactly 0: a width of -4 is not in place.
bool inline_field(const Layouts& lay, TypeId key, int64_t i) { return field_wd(lay, key, i) == 0; }
int64_t inline_elem_bytes(const Layouts& lay, TypeId key, int64_t i) {
  return lay.elem_bytes[field_row(lay, key, i)];
}

}  // namespace kvc
