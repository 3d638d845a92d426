// Positions in long lists by name: the first place of a name in a list of
// names (a struct literal's field names, an enum's variants) and of a
// member in a struct's member list, found through a table instead of a
// search, so that a question asked once per element of a long list costs
// nothing like the list's length each time. A short list is searched as it
// stands.
#pragma once
#include <cstdint>
#include <vector>

#include "check/node_map.h"
#include "support/ids.h"

namespace kvc {

struct SyntaxTree;

class ListPositions {
 public:
  // The first position of the name in the list of names; -1 when absent.
  int64_t name_pos(const SyntaxTree& t, ListId names, NameId name) const;
  // The first member of the list (struct members: fields and spreads)
  // whose name is the name; -1 when none is.
  int64_t member_pos(const SyntaxTree& t, ListId members, NameId name) const;

 private:
  // A list longer than this gets a table the first time it is asked
  // about. The list's id is the table's key: the checker gives a struct a
  // new member list when it changes one, and edits no list of names.
  static constexpr int64_t kSearched = 16;
  const NodeMap& table(const SyntaxTree& t, ListId list, bool members) const;

  // Lookup tables only, filled as questions come: the answers are the
  // searches' own, so the record stays the same for everyone reading it.
  mutable NodeMap which_;                 // list id -> its table's index + 1
  mutable std::vector<NodeMap> tables_;   // name id -> first position + 1
};

}  // namespace kvc
