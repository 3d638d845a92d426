// kvc fix: compiles the program round after round as a child in
// check-only mode with a fix report, keeps the fixes that lie in the
// program's own files and are of the kinds asked for, rewrites those
// files, and goes on until a round brings nothing to apply. Only errors
// bring fixes: the verifier's obligations are errors only with --verify,
// so a program that compiles is left as it is.
#include <algorithm>
#include <iostream>

#include "link/link.h"
#include "support/files.h"
#include "support/process.h"
#include "syntax/diag.h"
#include "tools/fix/fix.h"

namespace kvc::fix {

namespace {

constexpr int kMaxRounds = 50;
constexpr const char* kReportName = "kvc-fix.txt";

void say(const std::string& line) {
  std::cout << line << "\n";
  std::cout.flush();
}

// The private directory of one run, removed with its report at the end.
struct RunDir {
  std::string dir;
  ~RunDir() { remove_private_dir(dir, {kReportName}); }
};

// The directory whose files are the program's own, ending in "/" (or
// empty: the working directory).
std::string program_dir(const std::string& file, const std::string& root) {
  if (!root.empty()) {
    const std::string r = normalize_path(root);
    return r.empty() || r.back() == '/' ? r : r + "/";
  }
  const std::string p = normalize_path(file);
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

// Whether a fix may change its file: under the program's directory, and
// not (through a link or a "../") inside the installation, whose files
// every program shares.
bool own_file(const std::string& file, const std::string& dir, const std::string& home) {
  return under(file, dir) && !inside_real_dir(real_path(file), home);
}

void show_errors(const std::vector<std::string>& errors) {
  for (const std::string& e : errors) say("  " + e);
}

std::vector<std::string> child_args(const std::string& exe, const std::string& file,
                                    const std::string& report, const std::string& home,
                                    const std::string& target, bool verify) {
  // A file named like an option is passed as a path.
  const std::string path = !file.empty() && file[0] == '-' ? "./" + file : file;
  std::vector<std::string> a = {exe, path, "--check-only", "--fixes", "--fix-file", report};
  if (verify) a.push_back("--verify");
  if (!home.empty()) a.insert(a.end(), {"--home", home});
  if (!target.empty()) a.insert(a.end(), {"--target", target});
  return a;
}

}  // namespace

std::string kind_names() {
  std::string out;
  for (const FixKindRow& k : kFixKinds) out += (out.empty() ? "" : ", ") + std::string(k.kind);
  return out;
}

void check_kinds(std::string_view kinds) {
  size_t from = 0;
  for (;;) {
    const size_t comma = kinds.find(',', from);
    const std::string_view piece = kinds.substr(from, comma == std::string_view::npos ? kinds.npos : comma - from);
    bool known = false;
    for (const FixKindRow& k : kFixKinds) known = known || k.kind == piece;
    if (!known)
      fatal(-1, 0, "E0007",
            "--kinds " + escaped_name(std::string(kinds)) + ": '" + escaped_name(std::string(piece)) +
                "' is no kind of fix (the kinds: " + kind_names() + ")");
    if (comma == std::string_view::npos) return;
    from = comma + 1;
  }
}

bool kind_wanted(std::string_view kinds, const FixRecord& fix) {
  if (kinds.empty()) return true;
  size_t from = 0;
  for (;;) {
    const size_t comma = kinds.find(',', from);
    if (kinds.substr(from, comma == std::string_view::npos ? kinds.npos : comma - from) == fix.kind)
      return true;
    if (comma == std::string_view::npos) return false;
    from = comma + 1;
  }
}

bool under(const std::string& file, const std::string& dir) {
  const std::string p = normalize_path(file);
  if (!dir.empty()) return p.size() >= dir.size() && p.compare(0, dir.size(), dir) == 0;
  return !p.empty() && p[0] != '/' && (p.size() <= 2 || p.compare(0, 2, "..") != 0);
}

int64_t apply_fixes(const std::vector<FixRecord>& fixes) {
  std::vector<std::string> files;
  for (const FixRecord& f : fixes)
    if (std::find(files.begin(), files.end(), f.file) == files.end()) files.push_back(f.file);
  int64_t counter = 0;
  for (const std::string& file : files) {
    std::string text;
    FileStamp stamp;
    // A file that the compiler read a moment ago and that cannot be read
    // now stops the run: fixes are never applied to an empty reading.
    if (!read_regular_file(file, text, static_cast<size_t>(kMaxInputBytes), &stamp))
      fatal(-1, 0, "E0002", "cannot read " + escaped_name(file) + " to apply its fixes");
    const std::string fresh = fixed_text(file, text, fixes, counter);
    if (fresh == text) continue;
    std::string kept;
    const RewriteResult r = rewrite_file(file, text, fresh, stamp, kept);
    if (r != RewriteResult::ok) fatal(-1, 0, "E0006", rewrite_message(r, escaped_name(file), kept));
  }
  return counter;
}

int fix_program(const DiagState& diag, const std::string& file, const std::string& home,
                const std::string& kinds, const std::string& target, const std::string& root, bool verify) {
  // The report lies in a directory of this run's own, so no other user
  // can plant a link where it is written and two runs never share one.
  RunDir run{make_private_dir(scratch_dir(), "kvc-fix-")};
  if (run.dir.empty()) {
    say_error(diag, "", "E0006", "cannot make a scratch directory in " + scratch_dir());
    return 1;
  }
  const std::string report = run.dir + kReportName;
  const std::string exe = exe_path();
  int64_t total = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    const std::string j = std::to_string(round);
    write_file(report, "");
    const int status = run_child(child_args(exe, file, report, home, target, verify));
    if (status < 0) {
      say_error(diag, "", "E0001", "cannot run " + exe + " (kvc fix runs the compiler for each round)");
      return 1;
    }
    std::vector<FixRecord> fixes;
    std::vector<std::string> errors;
    std::string text;
    if (!read_regular_file(report, text, static_cast<size_t>(kMaxInputBytes))) text.clear();
    parse_report(text, fixes, errors);
    if (fixes.empty()) {
      say("round " + j + ": nothing to fix; " + std::to_string(total) + " fixes applied");
      show_errors(errors);
      return status != 0 ? 1 : 0;
    }
    const std::string dir = program_dir(file, root);
    std::vector<FixRecord> selected;
    int64_t not_asked = 0;
    for (const FixRecord& f : fixes) {
      if (!own_file(f.file, dir, home)) continue;
      if (kind_wanted(kinds, f)) selected.push_back(f);
      else ++not_asked;
    }
    if (selected.empty()) {
      const auto outside = static_cast<int64_t>(fixes.size()) - not_asked;
      std::string why = std::to_string(outside) + " outside it, not changed";
      if (not_asked > 0) why += "; " + std::to_string(not_asked) + " of kinds not asked for";
      say("round " + j + ": nothing to fix in the program; " + std::to_string(total) +
          " fixes applied (" + why + ")");
      show_errors(errors);
      return status != 0 ? 1 : 0;
    }
    const int64_t k = apply_fixes(selected);
    total += k;
    say("round " + j + ": " + std::to_string(k) + " fixes" +
        (errors.empty() ? "" : ", stopped by: " + errors[0]));
  }
  say("too many rounds");
  return 1;
}

}  // namespace kvc::fix
