// kvc test: collects the source files, makes the run's private test
// directory, builds each file with its runner through a child compiler,
// runs every selected test in a process of its own and reports.
#include <sys/stat.h>

#include <cerrno>
#include <iostream>

#include "link/link.h"
#include "support/files.h"
#include "support/process.h"
#include "support/text.h"
#include "syntax/diag.h"
#include "tools/test/test.h"

namespace kvc::test {

namespace {

// The state of one run.
struct TestRun : TestOptions {
  // In the order of the inputs; a file's index here also names its files in the test directory.
  std::vector<std::string> files;
  std::string dir;  // the test directory, with its final "/"
  std::string exe;
  // Not owned: points at test_main's argument, which outlives the run.
  const NativeParts* native = nullptr;
  int64_t passed = 0;
  // Includes every selected test of a file that did not build, while not_built counts such files.
  int64_t failed = 0;
  int64_t not_built = 0;
  int64_t filtered = 0;
  int64_t total_ns = 0;
};

// Flushes each line, so that progress shows before the next child process starts.
void say(const std::string& line) { std::cout << line << '\n' << std::flush; }

// The file list; false (after E0002) for an input that is neither a
// directory nor a file with text.
bool collect(const DiagState& diag, TestRun& run) {
  // Taken by value because the trailing slashes are cut from it: "src/" becomes "src", and
  // tst_walk then forms "src/a.kv" with one slash. A lone "/" stays.
  for (std::string input : run.inputs) {
    std::vector<DirEntry> listing;
    if (list_dir(input, listing)) {
      while (input.size() > 1 && input.back() == '/') input.pop_back();
      tst_walk(input, run.files);
      continue;
    }
    if (read_file_or_empty(input).empty()) {
      say_error(diag, "", "E0002", "cannot read " + input);
      return false;
    }
    run.files.push_back(input);
  }
  return true;
}

// Starts rm directly, with no shell, so the paths need no quoting. -f accepts names that were
// never made, so callers can pass the full list, and -r is there for directories. The status is
// ignored: a failed removal does not change the result of the tests.
void remove_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> argv = {"/bin/rm", "-rf", "--"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  run_child(argv);
}

std::vector<std::string> built_files(const std::string& stem) {
  return {stem + ".kv", stem + ".s", stem + ".bin", stem + ".bin.dSYM"};
}

std::vector<std::string> all_files(const std::string& stem) {
  std::vector<std::string> f = built_files(stem);
  f.push_back(stem + ".out");
  f.push_back(stem + ".time");
  return f;
}

// Builds stem + ".bin" and returns 0 on success. The child is given the original path, and
// --overlay pairs that path with the copy holding the runner, which must be written by then.
int build_file(const TestRun& run, const std::string& path, const std::string& stem) {
  // With native parts the child writes the assembly, and the parts are
  // compiled and linked with it here.
  const bool native = run.native != nullptr && run.native->has && run.native->has(path);
  std::vector<std::string> argv = {run.exe, path, "-o", stem + (native ? ".s" : ".bin"), "--overlay",
                                   normalize_path(path) + "=" + stem + ".kv", "--entry",
                                   std::string(kRunner)};
  if (!run.home.empty()) {
    argv.push_back("--home");
    argv.push_back(run.home);
  }
  if (run.debug) argv.push_back("-g");
  if (native) argv.push_back("--native-parts");
  const int status = run_child(argv);
  // The link step needs the assembly, so it runs only after the child has succeeded.
  if (status != 0 || !native) return status;
  return run.native->link(path, stem + ".s", stem + ".bin");
}

// Runs one test of a built file. The .time and .out files are shared by all tests of that file, so
// tests run one after another and each result is read before the next starts.
void run_one(TestRun& run, const std::string& stem, const std::string& bare) {
  // Clears the time of the test before. The runner writes it only after the test function returns,
  // so a test that traps or is stopped leaves it empty and no duration is shown.
  write_file(stem + ".time", "");
  // Every word is quoted, the test's name too, so nothing reaches the
  // shell as more than one word.
  const std::string cmd = tst_quote(stem + ".bin") + " " + tst_quote(bare) + " " +
                          tst_quote(stem + ".time") + " > " + tst_quote(stem + ".out") + " 2>&1";
  ChildIO io;
  io.time_limit_s = run.timeout_s;
  const int status = run_child({"/bin/sh", "-c", cmd}, io);
  const std::string time_text = read_file_or_empty(stem + ".time");
  std::string took;
  if (!time_text.empty()) {
    const int64_t ns = parse_int_prefix(time_text);
    // The builtin stores the wrapped sum even when it reports overflow, so the total is set to the
    // maximum afterwards.
    if (__builtin_add_overflow(run.total_ns, ns, &run.total_ns)) run.total_ns = INT64_MAX;
    took = tst_time(ns);
  }
  if (status == 0) {
    ++run.passed;
    say("  pass  " + bare + " (" + took + ")");
    return;
  }
  ++run.failed;
  if (status == kChildStopped) {
    say("  FAIL  " + bare + " (timed out after " + std::to_string(run.timeout_s) + " s)");
    for (const auto& line : tst_shown_output(read_file_or_empty(stem + ".out"))) say(line);
    return;
  }
  const std::string head = "  FAIL  " + bare + " (status " + std::to_string(status);
  say(took.empty() ? head + ")" : head + ", " + took + ")");
  for (const auto& line : tst_shown_output(read_file_or_empty(stem + ".out"))) say(line);
}

// Builds and runs the selected tests of one file; false after a failed
// write of its copy (the run then ends).
bool run_file(const DiagState& diag, TestRun& run, size_t index) {
  const std::string& path = run.files[index];
  const std::string text = read_file_or_empty(path);
  // A cheap test that spares files without the marker the line scan and the build.
  if (!tst_contains(text, "#test")) return true;
  const std::vector<std::string> names = tst_names(text);
  std::vector<std::string> selected;
  for (const auto& e : names) {
    const std::string bare(tst_bare(e));
    // The filter also matches across file and name: "a.kv:sum" selects sum_all in src/a.kv.
    if (run.filter.empty() || tst_contains(bare, run.filter) ||
        tst_contains(path + ":" + bare, run.filter))
      selected.push_back(bare);
    else
      ++run.filtered;
  }
  // With every test filtered out the file is not built at all, and not named in the output.
  if (selected.empty()) return true;
  say("test " + path);
  // The index keeps equally named files from different directories apart: file 3 becomes "3.kv" in
  // the test directory.
  const std::string stem = run.dir + std::to_string(index);
  // The runner covers all names, not only the selected ones, as the test to run is chosen by
  // argument. It takes the entries with their "async ", which selected no longer has.
  if (!write_file(stem + ".kv", text + tst_runner(names))) {
    say_error(diag, "", "E0006", "cannot write " + stem + ".kv");
    return false;
  }
  if (build_file(run, path, stem) != 0) {
    say("  FAIL  (does not build)");
    ++run.not_built;
    // None of the selected tests could run, so all count as failed; returning true lets the next
    // file go on.
    run.failed += static_cast<int64_t>(selected.size());
    remove_paths(built_files(stem));
    return true;
  }
  for (const auto& bare : selected) run_one(run, stem, bare);
  // Done after each file, so the scratch space holds one file's build at a time.
  remove_paths(all_files(stem));
  return true;
}

int summary(const TestRun& run) {
  // Finding nothing to run is not a failure. A file that did not build has already added to
  // failed, so it does not end up here.
  if (run.passed + run.failed == 0) {
    if (run.filtered > 0)
      say("no test matches \"" + run.filter + "\" (" + std::to_string(run.filtered) + " filtered out)");
    else
      say("no tests found (#test fn name() -> i32)");
    return 0;
  }
  std::string line = std::to_string(run.passed) + " passed, " + std::to_string(run.failed) + " failed";
  if (run.not_built > 0) line += " (" + std::to_string(run.not_built) + " files did not build)";
  if (run.filtered > 0) line += ", " + std::to_string(run.filtered) + " filtered out";
  say(line + " (" + tst_time(run.total_ns) + ")");
  return run.failed > 0 ? 1 : 0;
}

}  // namespace

std::string tst_make_dir(const std::string& scratch) {
  for (int n = 0; n < 10000; ++n) {
    const std::string dir = scratch + "kvc-test-" + std::to_string(n);
    // mkdir tests and creates in one step, so two runs at the same time cannot both get the same
    // name.
    if (::mkdir(dir.c_str(), 0700) == 0) return dir + "/";
    // Only a taken name is worth another number; any other error, such as a missing parent
    // directory, ends the search.
    if (errno != EEXIST) return "";
  }
  return "";
}

void tst_walk(const std::string& dir, std::vector<std::string>& files) {
  std::vector<DirEntry> listing;
  // A directory that cannot be listed adds nothing and raises no error.
  if (!list_dir(dir, listing)) return;
  std::vector<std::string> names;
  std::vector<std::string> dirs;
  for (const auto& e : listing) {
    if (e.name.empty() || e.name[0] == '.') continue;
    (e.kind == 'd' ? dirs : names).push_back(e.name);
  }
  // Sorting makes the order of the tests independent of the order in which the system lists names.
  tst_sort(names);
  tst_sort(dirs);
  // Under "." the paths carry no "./", so they read "a.kv" and "sub/b.kv".
  const std::string prefix = dir == "." ? "" : dir + "/";
  for (const auto& n : names)
    if (tst_ends_with(n, ".kv")) files.push_back(prefix + n);
  for (const auto& d : dirs) tst_walk(prefix + d, files);
}

int test_main(const DiagState& diag, const TestOptions& options, const NativeParts& native) {
  TestRun run;
  // Assigns the options part only; the counters and the file list keep their initial values.
  static_cast<TestOptions&>(run) = options;
  if (run.inputs.empty()) run.inputs.push_back(".");
  run.native = &native;
  // Comes before the directory is made, so a wrong input leaves nothing to remove.
  if (!collect(diag, run)) return 1;
  const std::string scratch = scratch_dir();
  run.dir = tst_make_dir(scratch);
  if (run.dir.empty()) {
    say_error(diag, "", "E0006", "cannot make a directory for the tests in " + scratch);
    return 1;
  }
  run.exe = exe_path();
  for (size_t i = 0; i < run.files.size(); ++i) {
    if (!run_file(diag, run, i)) {
      // From here on the directory exists, and both ways out remove it. A failed write ends the
      // run without a summary.
      remove_paths({run.dir});
      return 1;
    }
  }
  remove_paths({run.dir});
  return summary(run);
}

}  // namespace kvc::test
