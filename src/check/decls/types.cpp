// The type table: making it, appending entries and lists, reading fields.
#include "check/decls/types.h"

#include <cstdint>
#include <string>

#include "support/fail.h"

namespace kvc {

void type_id_outside(const TypeTable& t, int64_t id) {
  internal_failure("type id " + std::to_string(id) + " outside the type table of " + std::to_string(t.size()));
}

void type_bad_view(int64_t have, const char* want) {
  // A kind outside the table has no row to take a name from, so its number is printed instead.
  const std::string kind = have >= 0 && have < kTypeKindCount ? kTypeKindRows[have].name : std::to_string(have);
  internal_failure(std::string("type view ") + want + " on an entry of kind " + kind);
}

TypeTable types_new() {
  TypeTable t;
  // This must come before any other list: it makes id 0 the empty list, which lets a term of 0
  // mean no arguments.
  t.lists.push_back(0);
  // Ids follow from the append order, so the rows must match the TY_ constants.
  for (const auto& bt : G_BUILTIN_TYPES) types_add(t, bt.kind, bt.a, bt.b);
  return t;
}

TypeId types_add(TypeTable& t, int64_t kind, int64_t a, int64_t b) {
  // Taken before the pushes, since size() counts the kind column.
  int64_t id = t.size();
  t.kind.push_back(static_cast<uint8_t>(kind));
  if (a < INT32_MIN || a > INT32_MAX || b < INT32_MIN || b > INT32_MAX || id >= INT32_MAX)
    internal_failure("a type operand beyond 32 bits: the compilation is too large");
  t.a.push_back(static_cast<int32_t>(a));
  t.b.push_back(static_cast<int32_t>(b));
  t.lo.push_back(G_NO_LO);
  t.hi.push_back(G_NO_HI);
  t.exact_top.push_back(0);
  t.term.push_back(0);
  return TypeId(id);
}

// Stores the count and then the ids: in a new table, ids 6 and 13 give list id 1 and a pool of 0,
// 2, 6, 13.
TypeListId tl_new(TypeTable& t, const std::vector<int64_t>& ids) {
  const TypeListId id(static_cast<int64_t>(t.lists.size()));
  t.lists.push_back(static_cast<int64_t>(ids.size()));
  t.lists.insert(t.lists.end(), ids.begin(), ids.end());
  return id;
}

int64_t tl_at(const TypeTable& t, TypeListId list, int64_t i) {
  // Skips the count: list 1 at index 1 reads slot 3. The check below guards only the pool's ends,
  // so callers keep i under tl_len.
  int64_t at = list.raw() + 1 + i;
  if (list.raw() < 0 || i < 0 || at >= static_cast<int64_t>(t.lists.size()))
    internal_failure("type list index " + std::to_string(at) + " outside the list pool");
  return t.lists[static_cast<size_t>(at)];
}

}  // namespace kvc
