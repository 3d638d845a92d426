// kvc fmt: lays Kivo source out again from its tokens and comments, and
// never writes a text whose tokens differ from the input's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvc {

// The outcome of formatting one text: the formatted text, or a failure
// (err not empty) with its code and line (0 when it has none); the text
// is then empty and the caller must not write it anywhere.
struct FmtResult {
  std::string text;
  std::string err;
  std::string code;
  int64_t line = 0;
  int64_t runs = 0;  // formatting runs made (a settled text takes at least two)
  bool failed() const { return !err.empty(); }
};

// Formats one text until it settles.
FmtResult fmt_text(const std::string& text);

// The `fmt` subcommand: the paths (files, directories, "-" for standard
// input) as the driver read them, and --check (only list the files that
// are not formatted); message_format selects the printed form of error
// lines. Returns the exit status: 0, 1, or 2 for a usage error.
int fmt_main(const std::vector<std::string>& paths, bool check, const std::string& message_format);

}  // namespace kvc
