/*
 * Finds where a name first stands in a list, scanning from the front when the list has at most
 * kSearched entries or the name's id is negative, and otherwise asking a table built at the first
 * question and kept under the list's raw id. Scan and table both read names through item_name, so
 * they agree on what an entry is called.
 */
#include "check/list_positions.h"

#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

NameId item_name(const SyntaxTree& t, ListId list, int64_t i, bool members) {
  return members ? FieldDecl{t, syn::node_at(t, list, i)}.name() : syn::name_at(t, list, i);
}

int64_t searched(const SyntaxTree& t, ListId list, NameId name, bool members) {
  for (int64_t i = 0, n = syn::nlen(t, list); i < n; i++)
    if (item_name(t, list, i, members) == name) return i;
  return -1;
}

}  // namespace

const NodeMap& ListPositions::table(const SyntaxTree& t, ListId list, bool members) const {
  if (const int32_t* at = which_.find(list.raw())) return tables_[static_cast<size_t>(*at - 1)];
  NodeMap positions;
  // Filled from the back because put replaces: for a, b, a the entry of a is first 3, then 1, so
  // the lookup gives position 0. Nameless entries are left out.
  for (int64_t i = syn::nlen(t, list) - 1; i >= 0; i--)
    if (const NameId name = item_name(t, list, i, members); name.raw() >= 0)
      positions.put(name.raw(), static_cast<int32_t>(i + 1));
  tables_.push_back(std::move(positions));
  which_.put(list.raw(), static_cast<int32_t>(tables_.size()));
  // The reference points into a vector that the next new table may reallocate, so both callers
  // read from it at once.
  return tables_.back();
}

int64_t ListPositions::name_pos(const SyntaxTree& t, ListId names, NameId name) const {
  if (syn::nlen(t, names) <= kSearched || name.raw() < 0) return searched(t, names, name, false);
  return table(t, names, false).get(name.raw()) - 1;
}

int64_t ListPositions::member_pos(const SyntaxTree& t, ListId members, NameId name) const {
  if (syn::nlen(t, members) <= kSearched || name.raw() < 0) return searched(t, members, name, true);
  return table(t, members, true).get(name.raw()) - 1;
}

}  // namespace kvc
