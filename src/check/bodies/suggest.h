// Suggestions for a name that nothing declares: the declared name most
// like it, and the standard-library module whose import would declare it.
// They never fail: no installation, an unreadable module or a name too
// short to guess from gives an empty text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/closest.h"

namespace kvc {

// The modules under the std directory: its own files first, then one level
// of directories, without the per-platform parts. Entries are taken in
// name order, so the answer does not depend on the file system's order.
void std_modules(const std::string& dir, const std::string& prefix,
                 std::vector<std::string>& out, int64_t depth);

// Whether a module's text exports a declaration of the name at the start
// of a line.
bool exports(const std::string& text, const std::string& name);

// The import line that would declare the name, from the first std module
// that exports it; "" when none does or std_dir is empty.
std::string std_import(const std::string& std_dir, const std::string& name, bool as_type);

}  // namespace kvc
