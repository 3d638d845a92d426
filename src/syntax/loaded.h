// What loading a program leaves for the phases after it: the top-level
// declarations of every file in load order, the paths loaded, one record
// per import statement, and the installation's directory.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "syntax/column.h"

namespace kvc {

struct ImportRecord {
  int64_t w0 = 0, w1 = 0, w2 = 0;
};

// A file on disk: its device and inode.
struct FileKey {
  uint64_t dev = 0, ino = 0;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  size_t operator()(const FileKey& k) const {
    return static_cast<size_t>(k.ino * 0x9e3779b97f4a7c15ull ^ k.dev);
  }
};

// Shared by the installation search and source loading.
struct LoadContext {
  TableVector<int64_t> decls;  // on column memory (see column.h)
  std::vector<std::string> loaded;
  // The file index of each loaded path, and of each loaded file on disk,
  // so that an import finds whether it is loaded in constant time.
  std::unordered_map<std::string, int64_t> index_by_path;
  std::unordered_map<FileKey, int64_t, FileKeyHash> index_by_file;
  std::vector<ImportRecord> imports;
  std::string home;
  std::vector<std::string> searched;
};

}  // namespace kvc
