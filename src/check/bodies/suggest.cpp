// Name suggestions: the search of the standard library for a module that
// exports a name (the closest name itself is support/closest's).
#include "check/bodies/suggest.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "support/files.h"

namespace kvc {

namespace {

// Finds the import line for a name by listing the library's modules and searching the text of
// each. std_import gathers the module paths with std_modules, reads the files in that order and
// stops at the first whose text passes exports. The search compares text and does not parse, so
// word_byte has to tell where an identifier ends. A directory that cannot be opened adds no
// modules, and a file that reads as empty is passed over.
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool word_byte(char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; }

bool os_part(std::string_view base) {
  for (std::string_view p : {"linux", "macos", "windows", "kvos", "none", "common", "bound"})
    if (base == p) return true;
  return false;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

void std_modules(const std::string& dir, const std::string& prefix,
                 std::vector<std::string>& out, int64_t depth) {
  DIR* dp = opendir(dir.c_str());
  if (dp == nullptr) return;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  while (struct dirent* e = readdir(dp)) {
    std::string name = e->d_name;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems leave d_type unknown, so lstat decides instead. It does not follow
    // symbolic links, and an entry it cannot read counts as a file.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      is_dir = lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::move(name), is_dir);
  }
  closedir(dp);
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> subdirs;
  for (const auto& [name, is_dir] : entries) {
    if (name.empty() || name[0] == '.') continue;
    if (is_dir) {
      subdirs.push_back(name);
      continue;
    }
    if (name.size() <= 3 || !ends_with(name, ".kv")) continue;
    std::string base = name.substr(0, name.size() - 3);
    // A linux.kv directly in the std directory is listed, but one a level down is skipped as a
    // platform part.
    if (depth > 0 && os_part(base)) continue;
    out.push_back(prefix + "/" + base);
  }
  if (depth == 0)
    for (const auto& s : subdirs) std_modules(dir + "/" + s, prefix + "/" + s, out, depth + 1);
}

bool exports(const std::string& text, const std::string& name) {
  for (std::string_view prefix :
       {"export struct ", "export enum ", "export interface ", "export failure ", "export fn ",
        "export async fn ", "export task fn ", "export let ", "export var ", "export type "}) {
    std::string needle = std::string(prefix) + name;
    size_t from = 0;
    while (true) {
      size_t p = text.find(needle, from);
      if (p == std::string::npos) break;
      size_t after = p + needle.size();
      bool line_start = p == 0 || text[p - 1] == '\n';
      // For the name map, "export fn map(" matches, while "export fn mapper" does not, because the
      // byte after the needle is a word byte.
      bool word_end = after >= text.size() || !word_byte(text[after]);
      if (line_start && word_end) return true;
      from = after;
    }
  }
  return false;
}

std::string std_import(const std::string& std_dir, const std::string& name, bool as_type) {
  if (std_dir.empty() || name.empty()) return "";
  std::vector<std::string> modules;
  std_modules(std_dir, "std", modules, 0);
  for (const auto& m : modules) {
    // substr(4) drops the leading "std/", so std/os/file is read from os/file.kv under std_dir.
    std::string text = read_file_or_empty(std_dir + "/" + m.substr(4) + ".kv");
    if (text.empty() || !exports(text, name)) continue;
    std::string shortname = m.substr(m.rfind('/') + 1);
    if (as_type) return "import { " + name + " } from \"" + m + "\";";
    return "import " + shortname + " from \"" + m + "\"; then " + shortname + "::" + name +
           "(...)";
  }
  return "";
}

}  // namespace kvc
