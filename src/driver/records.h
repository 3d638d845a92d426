// The names under which a build records the files it was made from.
#pragma once
#include <string>
#include <vector>

#include "driver/session.h"

namespace kvc {

// The listed name of a file: its mapped name under a --map-root, else its
// path within the installation, else the name as given.
std::string record_name(const Session& s, const std::string& name, const std::string& home);

struct RecordedFiles {
  std::vector<std::string> program_paths;
  std::vector<std::string> program_names;
  std::vector<std::string> runtime_paths;
  std::vector<std::string> runtime_names;
  std::string home;  // the installation, whose layout digested its files
};

// Gathers the program's and the runtime's files from the file table, the
// extra recorded files and the runtime prelude's assembly files.
RecordedFiles gather_recorded(const Session& s, const std::vector<std::string>& extra,
                              const std::string& home);

}  // namespace kvc
