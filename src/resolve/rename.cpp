// Rename refactoring: a top-level declaration and every reference to it
// get a new name. Only the last segment of a name is replaced, so a
// reference written with a module path keeps its path. The edits are
// listed, and with --write applied to the source files: every new text is
// written beside its file first and moved into place only when all of them
// were written, so a failed write leaves the program as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "resolve/refsearch.h"
#include "syntax/diag.h"

namespace kvc {

bool is_ident(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

bool is_keyword_text(std::string_view text) {
  for (std::string_view k : G_KEYWORDS)
    if (k == text) return k != "from" && k != "ffi" && k != "map" && k != "new";
  return false;
}

void check_new_name(Resolver& r, RefSearch& rs) {
  const std::string& nw = r.s.rf.new_name;
  if (!is_ident(nw) || is_keyword_text(nw))
    fatal(-1, 0, "E0213", "'" + nw + "' is not a name that can be declared");
  rs.new_id = r.intern_text(nw);
}

namespace {

struct PendingWrite {
  std::string path;  // the file to replace (links followed)
  std::string tmp;   // the new text, written beside it
  int64_t file;
};

void remove_temps(const std::vector<PendingWrite>& ws) {
  for (const PendingWrite& w : ws)
    if (!w.tmp.empty()) ::unlink(w.tmp.c_str());
}

// Writes the text to a new file beside `path`, with the mode of `path`;
// the new file's name is returned, "" when it cannot be written.
std::string write_beside(const std::string& path, const std::string& text) {
  std::string tmpl = path + ".rename-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return "";
  struct stat st;
  bool ok = ::stat(path.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return "";
  }
  return tmpl;
}

// Whether the path lies in the installation (its standard library and
// runtime are shared by every program and are never rewritten).
bool in_installation(const Resolver& r, const std::string& path) {
  if (r.lc.home.empty()) return false;
  std::string home = normalize_path(r.lc.home);
  if (home.empty() || home == ".") return path.rfind("std/", 0) == 0 || path.rfind("rt/", 0) == 0;
  if (home.back() != '/') home += "/";
  return normalize_path(path).rfind(home, 0) == 0;
}

}  // namespace

void rename_apply(Resolver& r, RefSearch& rs) {
  DiagState& dg = r.s.diag;
  const QuerySettings& q = r.s.rf;
  const int64_t F = static_cast<int64_t>(dg.files.size());

  // A file that binds the new name already would see the renamed
  // declaration clash with its own.
  for (const RefLocation& l : rs.locations)
    if (rs.new_id < r.bt.name_count && r.binding(l.file, rs.new_id) != 0)
      fatal(l.file, l.line, "E0214",
            "renaming '" + rs.old_name + "' to '" + rs.new_name + "' would clash with the '" +
                rs.new_name + "' this file already declares or imports");

  // The edits by file, in increasing position order.
  std::vector<std::vector<RefLocation>> edits(static_cast<size_t>(F));
  for (const RefLocation& l : rs.locations)
    if (l.file >= 1 && l.file < F) edits[static_cast<size_t>(l.file)].push_back(l);
  for (auto& e : edits)
    std::stable_sort(e.begin(), e.end(),
                     [](const RefLocation& a, const RefLocation& b) { return a.start < b.start; });

  if (q.write)
    for (int64_t k = 1; k < F; k++)
      if (!edits[static_cast<size_t>(k)].empty() &&
          (runtime_file(dg, k) || in_installation(r, dg.files[static_cast<size_t>(k)])))
        fatal(-1, 0, "E0006",
              "cannot write " + file_name(dg, k) + ": it belongs to the installation");

  const bool to_report = !dg.fix_file.empty();
  std::string out;
  std::vector<std::pair<int64_t, std::string>> texts;
  for (int64_t k = 1; k < F; k++) {
    const std::vector<RefLocation>& e = edits[static_cast<size_t>(k)];
    if (e.empty()) continue;
    const std::string& text = rs.texts[static_cast<size_t>(k)];
    const std::string fname = file_name(dg, k);
    std::string nt;
    nt.reserve(text.size() + e.size() * q.new_name.size());
    int64_t copy = 0;
    for (const RefLocation& l : e) {
      nt.append(text, static_cast<size_t>(copy), static_cast<size_t>(l.start - copy));
      nt += q.new_name;
      if (to_report)
        report(dg, "edit\t" + fname + "\t" + std::to_string(l.line) + "\t" +
                       std::to_string(l.col) + "\t" + std::to_string(l.end - l.start) + "\t" +
                       q.new_name);
      else
        out += fname + ":" + std::to_string(l.line) + ":" + std::to_string(l.col) + ": " +
               rs.short_name + " -> " + q.new_name + "\n";
      copy = l.end;
    }
    nt.append(text, static_cast<size_t>(copy), std::string::npos);
    texts.emplace_back(k, std::move(nt));
  }
  std::cout << out << std::flush;

  if (q.write) {
    std::vector<PendingWrite> ws;
    for (auto& [k, nt] : texts) {
      std::string path = dg.files[static_cast<size_t>(k)];
      char buf[PATH_MAX];
      if (::realpath(path.c_str(), buf) != nullptr) path = buf;
      std::string tmp = write_beside(path, nt);
      if (tmp.empty()) {
        remove_temps(ws);
        fatal(-1, 0, "E0006", "cannot write " + file_name(dg, k));
      }
      ws.push_back({path, tmp, k});
    }
    for (size_t i = 0; i < ws.size(); i++) {
      if (::rename(ws[i].tmp.c_str(), ws[i].path.c_str()) != 0) {
        std::vector<PendingWrite> rest(ws.begin() + static_cast<long>(i), ws.end());
        remove_temps(rest);
        fatal(-1, 0, "E0006", "cannot write " + file_name(dg, ws[i].file));
      }
    }
  }
  if (!q.write && !to_report) eprintln("(not written: add --write)");
}

}  // namespace kvc
