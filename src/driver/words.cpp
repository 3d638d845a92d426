/*
 * Turns one word of a command line into a row of the command's option table, or fails with E0002.
 * match_option tries the whole word first, then the part before an "=", and hands what is left to
 * unknown_option, which picks a hint: a word that stands alone, an optimization level, the nearest
 * option, or the command's help page.
 */
#include "driver/words.h"

#include "support/closest.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

std::string_view undashed(std::string_view w) {
  while (!w.empty() && w.front() == '-') w.remove_prefix(1);
  return w;
}

// The option of the table nearest to a misspelt word, compared without
// their leading dashes; empty when none is near.
std::string nearest(std::string_view word, std::span<const OptionWord> table) {
  // The search runs on undashed copies, so its hit has to be mapped back to the table's spelling:
  // with --verify in the table, a hit of "verify" comes back as "--verify".
  std::vector<std::string> bare;
  bare.reserve(table.size());
  for (const OptionWord& o : table) bare.emplace_back(undashed(o.word));
  const std::string hit = closest(std::string(undashed(word)), bare);
  if (hit.empty()) return "";
  for (const OptionWord& o : table)
    if (undashed(o.word) == hit) return std::string(o.word);
  return "";
}

// -O1, -O2, -O3, -Os and the like: the levels of other compilers.
bool other_level(std::string_view w) { return w.size() >= 3 && w.substr(0, 2) == "-O" && w != "-O0"; }

[[noreturn]] void unknown_option(std::string_view command, const std::string& w,
                                 std::span<const OptionWord> table) {
  std::string msg = "unknown option '" + escaped_name(w) + "'";
  if (w == "--help" || w == "-h" || w == "--version") {
    // substr(4) drops "kvc ", so "kvc fix" gives "fix". Plain "kvc" has only three characters and
    // would make substr throw, hence the test before it.
    msg += " here: it stands alone (kvc " + w + (command == "kvc" ? "" : ", or kvc help " + std::string(command.substr(4))) + ")";
  } else if (other_level(w) && command == "kvc") {
    msg += ": kvc optimizes by default (-O0 turns it off)";
  } else if (const std::string near = nearest(w, table); !near.empty()) {
    msg += " (did you mean " + near + "?)";
  } else {
    msg += command == "kvc" ? " (kvc --help lists the options)"
                            : " (kvc help " + std::string(command.substr(4)) + " lists its options)";
  }
  fatal(-1, 0, "E0002", msg);
}

}  // namespace

int match_option(const std::vector<std::string>& args, size_t& i, std::span<const OptionWord> table,
                 std::string* value, std::string_view command) {
  const std::string& w = args[i];
  for (size_t r = 0; r < table.size(); ++r) {
    if (w != table[r].word) continue;
    if (table[r].value) {
      // Tested before i moves, so that args[++i] stays in range. i is left on the value itself,
      // and the caller's own step goes on to the next word.
      if (i + 1 >= args.size())
        fatal(-1, 0, "E0002", "option '" + w + "' takes a value, and none follows it");
      *value = args[++i];
    }
    return static_cast<int>(r);
  }
  if (w.size() < 2 || w[0] != '-') return -1;
  // --name=value; a one-dash option (-o) takes its value only as the next word
  if (const size_t eq = w.find('='); eq != std::string::npos) {
    // Only the first "=" splits the word: "--name=a=b" gives the value "a=b", and "--name=" gives
    // an empty one.
    const std::string_view name = std::string_view(w).substr(0, eq);
    for (size_t r = 0; r < table.size(); ++r) {
      if (name != table[r].word) continue;
      if (w.compare(0, 2, "--") != 0 && table[r].value)
        fatal(-1, 0, "E0002",
              "option '" + std::string(name) + "' takes its value as the next word: '" + std::string(name) + " " +
                  escaped_name(w.substr(eq + 1)) + "', not '" + escaped_name(w) + "'");
      // A one-dash option without a value has no "=" form, so the word is reported as unknown.
      if (w.compare(0, 2, "--") != 0) break;
      if (!table[r].value) {
        if (!nearest(w, table).empty()) unknown_option(command, w, table);
        fatal(-1, 0, "E0002",
              "option '" + std::string(name) + "' takes no value: '" + escaped_name(w) + "'");
      }
      *value = w.substr(eq + 1);
      return static_cast<int>(r);
    }
  }
  unknown_option(command, w, table);
}

void second_file(std::string_view command, const std::string& first, const std::string& word,
                 std::string_view what, const std::string& help) {
  const std::string msg = "a second file '" + escaped_name(word) + "' after '" + escaped_name(first) + "': " +
                          std::string(command) + " takes " + std::string(what);
  if (help.empty()) fatal(-1, 0, "E0002", msg);
  fatal_help(-1, 0, -1, -1, "E0002", msg, help);
}

}  // namespace kvc
