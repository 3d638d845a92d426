// The option words of a command line: matching one word against a
// command's table of options, with the "--name=value" form of an option
// that takes a value, and the errors for a word that begins with "-" but
// is no option of the command.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvc {

// One option of a command: its word and whether the next word is its value.
struct OptionWord {
  std::string_view word;
  bool value = false;
};

// Matches word i against the table. Returns the row's index, with the
// option's value in *value (the next word, i then moves past it, or the
// part after "=" of "--name=value"); -1 for a plain word (one that does
// not begin with "-", "-" itself, or the empty word). Fails with E0002 for
// a word that begins with "-" and is no option of the table (naming the
// nearest option), for an option that takes a value written last, and for
// "--name=value" of an option that takes none. `command` names the command
// in the messages ("kvc" for a compile, "kvc fix" for fix).
int match_option(const std::vector<std::string>& args, size_t& i, std::span<const OptionWord> table,
                 std::string* value, std::string_view command);

// Fails with E0002 for a second plain word where a command takes one
// file: `first` is the one it has; `what` says what the command takes.
inline constexpr std::string_view kOneProgram = "one program file (the one with its main; what it imports comes along)";
// A help line, when given, says what the user most likely meant.
[[noreturn]] void second_file(std::string_view command, const std::string& first, const std::string& word,
                              std::string_view what = kOneProgram, const std::string& help = "");

}  // namespace kvc
