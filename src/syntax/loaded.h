// What loading a program leaves for the phases after it: the top-level
// declarations of every file in load order, the paths loaded, one record
// per import statement, and the installation's directory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "syntax/column.h"

namespace kvc {

struct ImportRecord {
  int64_t w0 = 0, w1 = 0, w2 = 0;
};

// Shared by the installation search and source loading.
struct LoadContext {
  TableVector<int64_t> decls;  // on column memory (see column.h)
  std::vector<std::string> loaded;
  std::vector<ImportRecord> imports;
  std::string home;
  std::vector<std::string> searched;
};

}  // namespace kvc
