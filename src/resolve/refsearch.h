// The search behind query and rename: the resolved tree says which nodes
// refer to a declaration; the file's tokens, lexed again, say where the
// name's text stands in the file.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "resolve/resolve.h"
#include "syntax/tokens.h"

namespace kvc {

// One occurrence of the searched name in a file.
struct RefLocation {
  int64_t file = 0;
  int64_t start = 0;  // byte offset of the name's token
  int64_t end = 0;    // just past it
  int64_t line = 0;   // from 1
  int64_t col = 0;    // byte column from 1
  int64_t is_def = 0;
};

struct RefSearch {
  NameId target;           // the global name searched for
  std::string short_name;  // its last segment: the text in the source
  NameId short_id{0};
  NameId new_id;           // the interned new name of a rename
  std::string old_name;    // the old name as given, for messages
  std::string new_name;
  NameId enum_known;            // the target that target_is_enum was found for
  bool target_is_enum = false;  // the target is declared as an enum
  std::vector<RefLocation> locations;
  std::unordered_set<uint64_t> seen;  // (file, start) of each location; membership only
  std::vector<std::string> texts;  // by file, once read
  std::vector<TokenStream> streams;
  std::vector<uint8_t> lexed;
};

RefSearch ref_search_new(const Resolver& r);

// Adds the occurrences of the target that node k accounts for, in the
// stretch with mark j.
void refs_of(Resolver& r, RefSearch& rs, NodeId k, NodeId j, const std::vector<uint8_t>& roots);

// The rename's steps after the search: the new name's checks come before
// it (check_new_name), the file clash, the edits and the writes after.
void check_new_name(Resolver& r, RefSearch& rs);
// The node kind of the target's declaration outside the prelude; 0 when
// there is none.
int64_t target_kind(const Resolver& r, const RefSearch& rs);
void rename_apply(Resolver& r, RefSearch& rs);

}  // namespace kvc
