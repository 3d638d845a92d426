// The installation search: the directory holding rt/core.s.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "codegen/paths.h"
#include "syntax/loaded.h"

namespace kvc {

// The installation directory: the --home value when given, otherwise the
// first candidate whose rt/core.s reads as non-empty; empty when none does.
// exe_arg is the name kvc was started under.
std::string find_home(const std::string& home_opt, const std::string& exe_arg, LoadContext& lc);

// Always throws E0001 listing the directories the search tried.
[[noreturn]] void home_missing(const LoadContext& lc);

// The directory part of a path, final separator included.
std::string dir_of(const std::string& path);

// Checks whether PWD names the working directory for a relative input;
// clears paths.pwd_ok and warns once when it does not.
void check_pwd(PathState& paths, const std::string& path);

}  // namespace kvc
