// The --checks report: the run-time checks that bounds-check elimination
// removed, with the source lines of the facts that proved them, printed on
// standard error after the whole program has been optimized.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "codegen/paths.h"
#include "ir/opt.h"

namespace kvc {

// The facts of one removed check: every piece that begins with a digit is
// a position (file index * kPosFile + line) and becomes its line; "line " or
// "lines " goes in front when one or more pieces were positions.
std::string lines_text(std::string_view facts);

// The report's text: the summary line, then one line per removed check in
// source order (equal positions in the order of removal). `files` are the
// loaded source files' paths by file index.
std::string checks_report(const BceLog& log, const std::vector<std::string>& files,
                          const PathState& paths);

}  // namespace kvc
