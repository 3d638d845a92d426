// The fmt subcommand: its arguments, the files it selects and in which
// order, what it reads and writes, its error lines and its exit status.
#include <algorithm>
#include <iostream>

#include "support/files.h"
#include "support/text.h"
#include "syntax/diag.h"
#include "tools/fmt/fmt.h"

namespace kvc {

namespace {

// The largest text kvc fmt reads: the layout stores offsets in 32 bits.
constexpr size_t kMaxText = size_t{1} << 30;

constexpr const char* kUsage =
    "usage: kvc fmt [--check] <file.kv | dir | ->...   (- : standard input to standard output)";

// Appends every selected source file under dir, in walk order: names in
// byte order at each level, subdirectories walked where they fall, hidden
// names and "build" and "dist" directories passed over.
bool files_under(const std::string& dir, std::vector<std::string>& out) {
  std::vector<DirEntry> es;
  if (!list_dir(dir, es)) return false;
  const std::string prefix = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
  std::stable_sort(es.begin(), es.end(), [](const DirEntry& a, const DirEntry& b) {
    return std::lexicographical_compare(
        a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  });
  for (const DirEntry& e : es) {
    if (e.name.empty() || e.name[0] == '.') continue;
    if (e.kind == 'd') {
      if (e.name == "build" || e.name == "dist") continue;
      if (!files_under(prefix + e.name, out)) return false;
      continue;
    }
    if (ends_kv(prefix + e.name)) out.push_back(prefix + e.name);
  }
  return true;
}

void say_out(const std::string& text) {
  std::cout << text;
  std::cout.flush();
}

// A file's path on a line of its own; a name's control bytes are escaped.
void say_path(const std::string& file) { say_out(escape_controls(file) + "\n"); }

}  // namespace

int fmt_main(const std::vector<std::string>& paths, bool check, const std::string& message_format) {
  DiagState d;
  d.message_format = message_format;
  if (paths.empty()) {
    std::cout.flush();
    std::cerr << kUsage << "\n";
    std::cerr.flush();
    return 2;
  }
  int status = 0;
  for (const std::string& path : paths) {
    if (path == "-") {
      std::string text;
      if (read_stdin(text, static_cast<int64_t>(kMaxText)) != ReadResult::ok) {
        say_error(d, "", "E0002", "cannot read standard input");
        return 1;
      }
      FmtResult r = fmt_text(text);
      if (r.failed()) {
        say_error(d, "<stdin>:" + std::to_string(r.line), r.code, r.err);
        return 1;
      }
      say_out(r.text);
      continue;
    }
    std::vector<std::string> files;
    if (ends_kv(path)) {
      files.push_back(path);
    } else if (!files_under(path, files)) {
      say_error(d, "", "E0002",
                escape_controls(path) + " is not a .kv file or a directory kvc fmt can read");
      status = 1;
      continue;
    }
    for (const std::string& file : files) {
      std::string text;
      FileStamp stamp;
      if (!read_regular_file(file, text, kMaxText, &stamp)) {
        say_error(d, "", "E0002", "cannot read " + escape_controls(file));
        status = 1;
        continue;
      }
      FmtResult r = fmt_text(text);
      if (r.failed()) {
        say_error(d, escape_controls(file) + ":" + std::to_string(r.line), r.code, r.err);
        status = 1;
        continue;
      }
      if (r.text == text) continue;
      if (check) {
        say_path(file);
        status = 1;
        continue;
      }
      std::string kept;
      const RewriteResult w = rewrite_file(file, text, r.text, stamp, kept);
      if (w != RewriteResult::ok) {
        say_error(d, "", "E0006", escape_controls(rewrite_message(w, file, kept)));
        status = 1;
        continue;
      }
      say_path(file);
    }
  }
  return status;
}

}  // namespace kvc
