// The fmt subcommand: its arguments, the files it selects and in which
// order, what it reads and writes, its error lines and its exit status.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "support/files.h"
#include "syntax/diag.h"
#include "tools/fmt/fmt.h"

namespace kvc {

namespace {

// The largest text kvc fmt reads: the layout stores offsets in 32 bits.
constexpr size_t kMaxText = size_t{1} << 30;

constexpr const char* kUsage =
    "usage: kvc fmt [--check] <file.kv | dir | ->...   (- : standard input to standard output)";

struct Entry {
  char kind;
  std::string name;
};

// Lists a directory: every entry but "." and "..", each with its kind
// ('d' directory, 'f' regular file, 'l' link, 'o' anything else). An
// entry the system does not type is looked up without following links,
// so a link is never taken for a directory.
bool list_dir(const std::string& dir, std::vector<Entry>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    char kind = 'o';
    switch (e->d_type) {
      case DT_DIR: kind = 'd'; break;
      case DT_REG: kind = 'f'; break;
      case DT_LNK: kind = 'l'; break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::lstat((prefix + name).c_str(), &st) == 0) {
          if (S_ISDIR(st.st_mode)) kind = 'd';
          else if (S_ISREG(st.st_mode)) kind = 'f';
          else if (S_ISLNK(st.st_mode)) kind = 'l';
        }
        break;
      }
      default: break;
    }
    out.push_back(Entry{kind, std::move(name)});
  }
  const bool ok = errno == 0;
  ::closedir(d);
  return ok;
}

// Appends every selected source file under dir, in walk order: names in
// byte order at each level, subdirectories walked where they fall, hidden
// names and "build" and "dist" directories passed over.
bool files_under(const std::string& dir, std::vector<std::string>& out) {
  std::vector<Entry> es;
  if (!list_dir(dir, es)) return false;
  const std::string prefix = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
  std::stable_sort(es.begin(), es.end(), [](const Entry& a, const Entry& b) {
    return std::lexicographical_compare(
        a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  });
  for (const Entry& e : es) {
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

// Reads all of standard input; false on a read error.
bool read_stdin(std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > kMaxText) return false;
    out.append(buf, static_cast<size_t>(n));
  }
}

void say_out(const std::string& text) {
  std::cout << text;
  std::cout.flush();
}

}  // namespace

int fmt_main(const std::vector<std::string>& args, const std::string& message_format) {
  DiagState d;
  d.message_format = message_format;
  bool check = false;
  std::vector<std::string> paths;
  for (size_t i = 2; i < args.size(); i++) {
    if (args[i] == "--check") check = true;
    else if (args[i] == "--home" && i + 1 < args.size()) i++;
    else paths.push_back(args[i]);
  }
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
      if (!read_stdin(text)) {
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
      say_error(d, "", "E0002", path + " is not a .kv file or a directory kvc fmt can read");
      status = 1;
      continue;
    }
    for (const std::string& file : files) {
      std::string text;
      if (!read_regular_file(file, text, kMaxText)) {
        say_error(d, "", "E0002", "cannot read " + file);
        status = 1;
        continue;
      }
      FmtResult r = fmt_text(text);
      if (r.failed()) {
        say_error(d, file + ":" + std::to_string(r.line), r.code, r.err);
        status = 1;
        continue;
      }
      if (r.text == text) continue;
      if (check) {
        say_out(file + "\n");
        status = 1;
        continue;
      }
      if (!replace_file(file, r.text)) {
        say_error(d, "", "E0006", "cannot write " + file);
        status = 1;
        continue;
      }
      say_out(file + "\n");
    }
  }
  return status;
}

}  // namespace kvc
