// What lowering hands on to emission besides the Kir, finished and read
// only: the struct layouts (field counts, sizes, field offsets and access
// widths, element strides), the module globals kept as static tables, and
// the generic drop-method instances lowering made.
//
// A struct's layout is fixed by its declaration: a plain struct keeps every
// field in an 8-byte word whatever its type arguments, and an extern or
// packed struct takes no parameters. So the table has one row per struct
// declaration, at the declaration's own type id, and every instance of the
// declaration reads that row.
#pragma once
#include <cstdint>
#include <vector>

#include "support/ids.h"

namespace kvc {

struct Layouts {
  // Per type id; a row only at a struct declaration's own type (first_field
  // -1 elsewhere).
  std::vector<int32_t> first_field;  // the row of its first field
  std::vector<int32_t> field_count;  // its number of fields
  std::vector<int64_t> bytes;        // the bytes of its fields
  std::vector<int64_t> stride;       // the bytes of one array element of the type
  // Per field row.
  std::vector<int64_t> offset;      // the field's offset in the struct's bytes
  std::vector<int8_t> width;        // its access width (negative: signed); 0 stored in place
  std::vector<int64_t> elem_bytes;  // an array stored in place: its element's bytes; else 0
};

// The queries of one struct declaration's type `key` (internal failure for
// a type without a row).
int64_t nfields(const Layouts& lay, TypeId key);
int64_t struct_bytes(const Layouts& lay, TypeId key);
int64_t elem_size(const Layouts& lay, TypeId key);
int64_t field_off(const Layouts& lay, TypeId key, int64_t i);
int64_t field_wd(const Layouts& lay, TypeId key, int64_t i);
bool inline_field(const Layouts& lay, TypeId key, int64_t i);
int64_t inline_elem_bytes(const Layouts& lay, TypeId key, int64_t i);

// A module global kept as a static table: a fixed-length array of
// integers, zeroed or initialised with integer literals. `global` is its
// index in the checker's list of globals.
struct StaticTable {
  int64_t global = 0;
  int64_t len = 0;
  int64_t elem_size = 8;
  bool has_init = false;
  std::vector<int64_t> values;
};

// Lowering's finished results for emission.
struct Lowered {
  Layouts layouts;
  std::vector<StaticTable> tables;
  // The generic drop-method instances: their name ids, and the struct type
  // each was made for.
  std::vector<int64_t> drop_instances;
  std::vector<int64_t> drop_instance_types;
};

}  // namespace kvc
