// The manifest reader proper: the reading steps of one "index.json", the
// top-level identity keys, the message forms and the value readers.
#include "pkg/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "pkg/native.h"
#include "pkg/pktext.h"
#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

void err_text(const std::string& text) {
  std::cout.flush();
  std::cerr << text << "\n";
  std::cerr.flush();
}

// Whether something that is not a regular file stands at the path.
bool not_regular(const std::string& path) {
  struct stat st;
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         !S_ISREG(st.st_mode);
}

}  // namespace

std::string pk_read_text(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "";
  // Only a regular file is a manifest: a FIFO or a device (a link to
  // /dev/zero) would block the reader or never end. The open itself does
  // not wait for a FIFO's writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  std::string out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) out.clear();
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

std::string pk_kind_word(int64_t kind) {
  switch (kind) {
    case J_STRING: return "a string";
    case J_NUMBER: return "a number";
    case J_ARRAY: return "an array";
    case J_OBJECT: return "an object";
    case J_TRUE:
    case J_FALSE: return "a boolean";
    default: return "null";
  }
}

void ManifestReader::perr(const std::string& code, const std::string& message) {
  say_error(diag, st.file, code, message);
  ++st.errors;
}

void ManifestReader::pwarn(const std::string& message) {
  err_text(st.file + ": warning: " + message);
}

void ManifestReader::pwarn_code(const std::string& code, const std::string& message) {
  std::string text = st.file + ": warning[" + code + "]: " + message;
  if (diag.message_format != "short") text += "\n  = see: kvc explain " + code;
  err_text(text);
}

std::string ManifestReader::get_str(int64_t obj, std::string_view key, const std::string& where) {
  int64_t v = json_get(doc, obj, key);
  if (v < 0) return "";
  if (json_kind(doc, v) == J_STRING) return std::string(json_str(doc, v));
  perr("E0218", where + std::string(key) + ": expected a string, found " +
                    pk_kind_word(json_kind(doc, v)));
  return "";
}

std::vector<std::string> ManifestReader::strs(int64_t node, const std::string& where) {
  std::vector<std::string> out;
  if (node < 0) return out;
  if (json_kind(doc, node) != J_ARRAY) {
    perr("E0218", where + ": expected an array of strings, found " +
                      pk_kind_word(json_kind(doc, node)));
    return out;
  }
  out.reserve(static_cast<size_t>(json_len(doc, node)));
  int64_t i = 0;
  for (int64_t e = json_first(doc, node); e >= 0; e = json_next(doc, e), ++i) {
    if (json_kind(doc, e) == J_STRING) out.emplace_back(json_str(doc, e));
    else
      perr("E0218", where + "[" + std::to_string(i) + "]: expected a string, found " +
                        pk_kind_word(json_kind(doc, e)));
  }
  return out;
}

bool ManifestReader::whole(int64_t node) const {
  if (json_kind(doc, node) != J_NUMBER) return false;
  return json_raw(doc, node).find_first_of(".eE") == std::string_view::npos;
}

void ManifestReader::warn_keys(int64_t node, std::initializer_list<std::string_view> known,
                               const std::string& where) {
  if (json_kind(doc, node) != J_OBJECT) return;
  for (int64_t m = json_first(doc, node); m >= 0; m = json_next(doc, m)) {
    std::string_view key = json_raw(doc, m);
    bool found = false;
    for (std::string_view k : known) found = found || k == key;
    if (found) continue;
    std::string list;
    for (std::string_view k : known) {
      if (!list.empty()) list += ", ";
      list += k;
    }
    pwarn(where + ": unknown key " + json_quote(key) + " (ignored; known: " + list + ")");
  }
}

namespace {

// Reads the one manifest in dir and appends its record, without its
// dependencies: their URLs go to *urls. Gives the record's index and sets
// *fresh; gives the existing index when dir was read already, and -1 when
// there is no manifest or it is not a JSON object.
int64_t read_one(PkgState& st, const DiagState& diag, const std::string& dir,
                 const std::string& from, std::vector<std::string>* urls, bool* fresh) {
  *fresh = false;
  for (size_t i = 0; i < st.pkgs.size(); ++i)
    if (st.pkgs[i].dir == dir) return static_cast<int64_t>(i);

  const std::string manifest = dir + "index.json";
  std::string text = pk_read_text(manifest);
  st.file = manifest;
  if (!text.empty()) st.manifests.push_back(manifest);
  JsonDoc empty_doc;
  ManifestReader early{st, diag, empty_doc};
  if (text.empty() && not_regular(manifest)) {
    early.perr("E0216", from.empty()
                            ? "index.json is not a regular file: a package's manifest is a file"
                            : "index.json is not a regular file, for the dependency of " + from);
    return -1;
  }
  if (text.empty()) {
    if (from.empty())
      early.perr("E0216", "no index.json: a package is a directory with its manifest in index.json");
    else
      early.perr("E0216", "no package here (no index.json), for the dependency of " + from);
    return -1;
  }
  st.text = pk_strip_jsonc(text);
  JsonDoc doc = json_parse(st.text);
  if (doc.error != -1) {
    std::string msg = "line " + std::to_string(pk_line_at(st.text, doc.error)) +
                      ": this is not JSON (with comments) from here on";
    if (doc.too_deep)
      msg += " (nested more than " + std::to_string(kJsonMaxDepth) + " levels deep)";
    early.perr("E0217", msg);
    return -1;
  }
  if (json_kind(doc, 0) != J_OBJECT) {
    early.perr("E0217", "the manifest is a JSON object");
    return -1;
  }
  ManifestReader r{st, diag, doc};
  const int64_t root = 0;
  r.warn_keys(root,
              {"name", "version", "description", "license", "authors", "entry", "output",
               "products", "repo", "dependencies", "fs_backend", "include", "exclude", "sources",
               "link", "compile", "targets"},
              "top level");

  Package p;
  p.dir = dir;
  p.name = r.get_str(root, "name", "");
  if (!pk_good_name(p.name))
    r.perr("E0218", "name: a package needs a name: letters, digits, - and _, starting with a letter (" +
                        json_quote(p.name) + ")");
  p.version = r.get_str(root, "version", "");
  if (!p.version.empty() && !pk_good_version(p.version))
    r.perr("E0218", "version: expected major.minor.patch (" + json_quote(p.version) + ")");
  p.entry = r.get_str(root, "entry", "");
  if (p.entry.empty()) p.entry = "src/main.kv";
  p.fs_backend = r.get_str(root, "fs_backend", "");
  p.output = r.get_str(root, "output", "");
  r.output("output", p.output, p.name);
  if (p.output.empty()) p.output = "build/" + p.name;

  r.products(root, p);
  p.include = r.strs(json_get(doc, root, "include"), "include");
  p.exclude = r.strs(json_get(doc, root, "exclude"), "exclude");
  r.platforms(root, p);
  // A dependency's compile settings run on the builder's machine.
  if (!from.empty()) pk_check_dependency_tools(r, root);
  r.targets(root, p);
  r.repo(root, p);
  *urls = r.dependencies(root, p);
  *fresh = true;
  st.pkgs.push_back(std::move(p));
  return static_cast<int64_t>(st.pkgs.size()) - 1;
}

}  // namespace

int64_t pk_read_package(PkgState& st, const DiagState& diag, const std::string& dir,
                        const std::string& from) {
  // The packages are read depth first, each record going in before its
  // dependencies are read, so that a dependency that depends back on it
  // ends there. The walk keeps its own stack: a chain of dependencies
  // of any length is read without deep recursion.
  struct Frame {
    int64_t n;
    std::string manifest;
    std::vector<std::string> urls;
    std::vector<std::string> dirs;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  bool fresh = false;
  std::vector<std::string> urls;
  const int64_t first = read_one(st, diag, dir, from, &urls, &fresh);
  if (fresh) stack.push_back({first, dir + "index.json", std::move(urls), {}, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.urls.size()) {
      st.pkgs[static_cast<size_t>(f.n)].dep_dirs = std::move(f.dirs);
      st.file = f.manifest;
      stack.pop_back();
      continue;
    }
    const std::string& u = f.urls[f.next++];
    std::string path = pk_join_path(st.pkgs[static_cast<size_t>(f.n)].dir, u);
    std::string d = path.empty() ? "./" : path.back() == '/' ? path : path + "/";
    if (f.dirs.empty()) f.dirs.reserve(f.urls.size());
    f.dirs.push_back(d);
    if (u.empty() || pk_has_scheme(u)) continue;
    std::string from_manifest = f.manifest;  // f may move when the stack grows
    int64_t n = read_one(st, diag, d, from_manifest, &urls, &fresh);
    if (fresh) stack.push_back({n, d + "index.json", std::move(urls), {}, 0});
  }
  return first;
}

}  // namespace kvc
