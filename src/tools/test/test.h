// kvc test: finds the #test functions of Kivo source files by scanning
// their lines, appends a generated runner to a copy of each file, builds
// it with a child compiler and runs every test in a process of its own.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvc {

struct DiagState;

namespace test {

// The name of the generated runner, the test executable's entry.
inline constexpr std::string_view kRunner = "__kivo_tests";

// --- finder.cpp: the finder, the runner's text and small string routines ---

// The tests marked in the text, in line order: a plain test's entry is its
// name, an async test's "async " and its name.
std::vector<std::string> tst_names(std::string_view text);
// The runner's source text, appended to the file's text.
std::string tst_runner(const std::vector<std::string>& names);
// The string without leading and trailing spaces, tabs and carriage returns.
std::string_view tst_trim(std::string_view s);
// An entry of the test list without its "async ".
std::string_view tst_bare(std::string_view entry);
bool tst_starts_with(std::string_view s, std::string_view prefix);
bool tst_ends_with(std::string_view s, std::string_view suffix);
bool tst_contains(std::string_view s, std::string_view part);
bool tst_is_name_char(unsigned char c);

// The string as one single-quoted word for /bin/sh.
std::string tst_quote(std::string_view s);
// Sorts by bytes as unsigned values, a prefix before its extensions; equal
// strings keep their order.
void tst_sort(std::vector<std::string>& items);
// A duration in nanoseconds as "N us", "N ms" or "N s".
std::string tst_time(int64_t ns);
// The lines of a test's output to show: its runner frames left out, at
// most 30, then "... (N more lines)" for the rest.
std::vector<std::string> tst_shown_output(std::string_view out);

// --- run.cpp: the subcommand ---

// Makes scratch + "kvc-test-N" (scratch ends in "/") with the first free
// N by the system call, readable by its owner only: an existing name, a
// planted link too, is passed over, never used. Its path with "/", or ""
// when none could be made.
std::string tst_make_dir(const std::string& scratch);

// Appends the .kv files under the directory, a directory's own files
// before its subdirectories', names beginning with "." passed over.
void tst_walk(const std::string& dir, std::vector<std::string>& files);
// The native parts of the package a test file lies in, which the driver
// knows: whether the package has any for this machine, and the link of a
// test program's assembly with them (0, or 1 after the error).
struct NativeParts {
  std::function<bool(const std::string& file)> has;
  std::function<int(const std::string& file, const std::string& assembly, const std::string& output)> link;
};

// What kvc test [PATH...] [-g] [--filter TEXT] [--home DIR] [--timeout S]
// was asked: the driver reads it from the command line.
struct TestOptions {
  bool debug = false;
  std::string filter;
  std::string home;
  std::vector<std::string> inputs;  // files and directories (none: ".")
  // Each test process's time limit in seconds: a test that loops fails,
  // and the run goes on with the next one.
  int timeout_s = 60;
};

// Runs the tests: 0 when every selected test passed or none ran, 1
// otherwise. A file of a package with native parts is built with them, as
// kvc build builds the package.
int test_main(const DiagState& diag, const TestOptions& options, const NativeParts& native);

}  // namespace test
}  // namespace kvc
