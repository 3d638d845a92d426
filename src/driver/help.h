// The help page and the pages of single subcommands.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvc {

struct CommandRow {
  std::string name;
  std::string args;
  std::string description;
};

inline constexpr int64_t G_HELP_WIDTH = 80;
inline constexpr int64_t G_HELP_COL = 26;

std::vector<CommandRow> help_cmds();
// Whether the word names a subcommand (build, run, test, ...).
bool is_subcommand(const std::string& word);
std::vector<std::string> help_opts();
// Breaks the text at spaces so no line passes width, when the first
// character stands at column col; further lines start with indent spaces.
std::string help_wrap(const std::string& text, int64_t col, int64_t width, int64_t indent);
std::string help_row(const std::string& name, const std::string& description);
std::string help_text(const std::string& version);
// The page of one subcommand, or the empty string when there is none.
std::string help_cmd_text(const std::string& name);

}  // namespace kvc
