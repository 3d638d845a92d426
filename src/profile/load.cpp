// Loading a profile: the main file and its includes, the top-level forms,
// variables, and the once-only settings.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "profile/checks.h"
#include "support/files.h"
#include "support/text.h"

namespace kvc {

namespace {

// An include read again counts again, so a file that includes another
// twice, forty deep, cannot make the load read for ever.
constexpr size_t kMaxFilesRead = 1000;

// Nor can ten large files that each include the next twice make it read
// and hold a gigabyte: the text of one load, includes read again
// included, stays within 8 MiB (and the node table's text offsets within
// 32 bits).
constexpr int64_t kMaxLoadBytes = int64_t{8} << 20;

// Returns an empty string when the path cannot be resolved, for instance because it does not
// exist. An empty argument stands for the current directory, which realpath itself would refuse.
std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.empty() ? "." : path.c_str(), buf) == nullptr) return "";
  return buf;
}

std::string alternatives(std::initializer_list<std::string_view> choices) {
  std::string out;
  for (std::string_view c : choices) {
    if (!out.empty()) out += " | ";
    out += c;
  }
  return out;
}

// Declared ahead because loading is recursive: pf_load_file runs pf_form on each form, which calls
// pf_include, which calls pf_load_file again.
void pf_include(PfLoad& L, int64_t form);
void pf_var(PfLoad& L, int64_t form);
void pf_load_file(PfLoad& L, const std::string& path, int64_t include_node);

// Handles one form inside (profile ...). `included` is true for any file but the main one, and
// then the settings that belong to the whole program are refused before anything is stored.
void pf_form(PfLoad& L, int64_t node, bool included) {
  const ProfileNodes& n = L.p.nodes;
  std::string head = pf_head(n, node);
  if (head.empty())
    pf_err(L, node, "E1002", "expected a form, (name ...), in the profile: " + pf_src(L.p, node));
  // The caller has already checked the version, before the first form is handled.
  if (head == "version") return;
  if (included && (head == "mode" || head == "on-deny" || head == "log" || head == "var" ||
                   head == "budgets"))
    pf_err(L, node, "E1007",
           "(" + head + " ...) in an included profile: it belongs to the program's own profile");
  if (head == "mode") {
    pf_once(L, "mode", node);
    L.p.mode = pf_word(L, node, {"enforce", "audit", "learn"});
  } else if (head == "on-deny") {
    pf_once(L, "on-deny", node);
    L.p.on_deny = pf_word(L, node, {"fail", "trap"});
  } else if (head == "ffi") {
    pf_once(L, "ffi", node);
    L.p.ffi = pf_word(L, node, {"deny", "allow"});
  } else if (head == "include") {
    pf_include(L, node);
  } else if (head == "log") {
    // The key "log" is looked up again by pf_finish to find this node for its messages.
    pf_once(L, "log", node);
    int64_t s = pf_one_str(L, node, "path");
    pf_glob_check(L, s, false);
    L.p.log = pf_text(L.p.nodes, s);
    if (pf_has_wild(L.p.log)) pf_err(L, s, "E1003", "the log is one file: a path, not a glob");
  } else if (head == "var") {
    pf_var(L, node);
  } else if (head == "fs" || head == "net" || head == "process" || head == "budgets") {
    std::vector<int64_t> items = pf_items(L.p.nodes, node);
    // Item 0 is the head word itself, so the rules start at 1.
    for (size_t i = 1; i < items.size(); ++i) {
      if (head == "fs") pf_fs_rule(L, items[i]);
      else if (head == "net") pf_net_rule(L, items[i]);
      else if (head == "process") pf_proc_rule(L, items[i]);
      else pf_budget(L, items[i]);
    }
  } else if (head == "profile") {
    pf_err(L, node, "E1002", "a profile inside a profile: use (include \"file.kvs\")");
  } else {
    pf_err(L, node, "E1002",
           "unknown form (" + head +
               " ...) (the forms: version, mode, on-deny, include, log, var, fs, net, process, "
               "ffi, budgets)");
  }
}

void pf_include(PfLoad& L, int64_t form) {
  int64_t s = pf_one_str(L, form, "file.kvs");
  // The string becomes a path that is opened: a NUL would open the file
  // named by the bytes before it.
  pf_plain(L, s);
  std::string text = pf_text(L.p.nodes, s);
  // A relative include starts from the directory of the file that contains it, not from the main
  // profile's. With the file "app/net/a.kvs", "../b.kvs" becomes "app/b.kvs", which is still
  // inside "app/".
  std::string dir = pf_dir_of(L.p.files[static_cast<size_t>(L.p.nodes.file[static_cast<size_t>(s)])]);
  std::string path = text.empty() || text[0] != '/' ? dir + text : text;
  // Must come before the prefix test: "app/../x" begins with "app/" as text, yet lies outside it.
  path = normalize_path(path);
  const std::string& base = L.p.base_dir;
  // An empty base means the main profile was named without a directory. There is then no prefix to
  // compare, so the path must be relative and must not climb with "..".
  bool inside = base.empty() ? !path.empty() && path[0] != '/' && !pf_starts(path, "..")
                             : pf_starts(path, base);
  // A link inside the directory may still lead out of it: the real paths
  // must agree as well.
  if (inside) {
    std::string real = real_path(path);
    std::string real_base = real_path(base);
    // If either path cannot be resolved, the verdict on the text stands. A missing file is then
    // reported by pf_load_file as one that cannot be read.
    if (!real.empty() && !real_base.empty()) {
      // The added slash stops "/srv/app" from taking in "/srv/app2/x". The root already ends in
      // one, and "//" would match nothing.
      if (real_base != "/") real_base += "/";
      inside = pf_starts(real, real_base);
    }
  }
  if (!inside)
    pf_err(L, s, "E1006",
           "an include outside the profile's directory (" + (base.empty() ? "." : base) +
               "): " + path);
  pf_load_file(L, path, s);
}

void pf_var(PfLoad& L, int64_t form) {
  const ProfileNodes& n = L.p.nodes;
  std::vector<int64_t> items = pf_items(n, form);
  if (items.size() != 3 || pf_kind(L.p, items[1]) != PF_ATOM || pf_kind(L.p, items[2]) != PF_STR)
    pf_err(L, form, "E1002", "expected (var NAME \"/absolute/path\")");
  std::string name = pf_text(n, items[1]);
  if (!pf_var_name(name))
    pf_err(L, items[1], "E1003", "a variable's name is capitals, digits and _: " + name);
  pf_plain(L, items[2]);
  std::string value = pf_text(n, items[2]);
  // The size test refuses both an empty value and "/" before the characters are looked at.
  // Comparing with the normalised form refuses any other spelling, such as "/a/../b".
  if (value.size() < 2 || value[0] != '/' || pf_has_wild(value) || value.back() == '/' ||
      value != normalize_path(value))
    pf_err(L, items[2], "E1003",
           "a variable's value is an absolute path, written plainly (not /, no globs, no . or ..)");
  // The name is part of the key, so different variables do not clash while the same one declared
  // again does.
  pf_once(L, "var " + name, form);
  // The two lists are parallel: a variable's name and value share one index, so they must always
  // be added together.
  L.p.var_names.push_back(name);
  L.p.var_values.push_back(value);
}

// Reads one file, adds its nodes to the shared table and applies its forms in order, going into
// includes as they are met. include_node is the string that named the file, or -1 for the main
// profile, which no node points to.
void pf_load_file(PfLoad& L, const std::string& path, int64_t include_node) {
  Profile& p = L.p;
  for (size_t i = 0; i < p.include_stack.size(); ++i) {
    // Only files still being read are on this stack, so including a file twice in a row is no
    // cycle. The message shows the whole loop, for example "a.kvs -> b.kvs -> a.kvs".
    if (p.include_stack[i] != path) continue;
    std::string chain;
    for (size_t j = i; j < p.include_stack.size(); ++j) chain += p.include_stack[j] + " -> ";
    pf_err(L, include_node, "E1006", "an include cycle: " + chain + path);
  }
  // The main profile counts too: with 1000 files already read, the next include is refused.
  if (include_node >= 0 && p.files.size() >= kMaxFilesRead)
    pf_err(L, include_node, "E1006",
           "more than 1000 profile files read in one load (an include read again counts "
           "again): " +
               path);
  std::string text;
  FileStamp stamp;
  const ReadResult got = pf_read_regular(path, text, &stamp);
  if (got == ReadResult::too_large) {
    // The main profile has no include form to blame, so the failure is reported without a place in
    // any file.
    if (include_node < 0)
      fatal(-1, 0, "E1001", escape_controls("cannot read the profile " + path + kPfTooLarge));
    pf_err(L, include_node, "E1006", "cannot read the included profile " + path + kPfTooLarge);
  }
  if (got != ReadResult::ok || text.empty()) {
    if (include_node < 0)
      fatal(-1, 0, "E1001",
            escape_controls("cannot read the profile " + path + " (missing, unreadable or empty)"));
    pf_err(L, include_node, "E1006", "cannot read the included profile " + path);
  }
  // The same file by another path (a link to a directory above it) is a
  // cycle too.
  for (size_t i = 0; i < L.stack_stamps.size(); ++i) {
    // Device and inode together identify a file whatever path led to it. The stamps run parallel
    // to include_stack, so index i also finds the paths for the message.
    if (L.stack_stamps[i].dev != stamp.dev || L.stack_stamps[i].ino != stamp.ino) continue;
    std::string chain;
    for (size_t j = i; j < p.include_stack.size(); ++j) chain += p.include_stack[j] + " -> ";
    pf_err(L, include_node, "E1006", "an include cycle: " + chain + path);
  }
  L.bytes_read += static_cast<int64_t>(text.size());
  // The main profile alone cannot get here, being at most 1 MiB, so include_node names a real node
  // whenever this fails.
  if (L.bytes_read > kMaxLoadBytes)
    pf_err(L, include_node, "E1006",
           "more than 8 MiB of profile text read in one load (an include read again counts "
           "again): " +
               path);
  // Taken before the push, so it is the index of this file in both files and texts. Nodes carry
  // it, and pf_include uses it to find the directory of their file.
  const int64_t file = static_cast<int64_t>(p.files.size());
  p.files.push_back(path);
  p.texts.push_back(std::move(text));
  ProfileReader r;
  r.text = p.texts.back();
  r.file = file;
  std::vector<int64_t> top = pf_read(p.nodes, r);
  if (!r.error.empty())
    pf_err_at(L, file, r.error_pos, r.error_pos + 1, "E1001", "not an s-expression: " + r.error);
  if (top.empty()) pf_err_at(L, file, 0, 0, "E1002", "no (profile \"name\" ...) form in the file");
  bool first_is_profile = pf_head(p.nodes, top[0]) == "profile";
  // Points at the form that is out of place: the first if it is not a profile, else the second,
  // which must exist because the list is neither empty nor of length one.
  if (top.size() != 1 || !first_is_profile)
    pf_err(L, first_is_profile ? top[1] : top[0], "E1002",
           "a profile file is one form, (profile \"name\" ...): its rules go inside it");
  int64_t form = top[0];
  std::vector<int64_t> items = pf_items(p.nodes, form);
  if (items.size() < 2 || pf_kind(p, items[1]) != PF_STR)
    pf_err(L, form, "E1002", "(profile \"name\" ...): the profile's name, a string, comes first");
  pf_plain(L, items[1]);
  // An included file must have a name as well, but only the main one names the loaded profile.
  if (include_node < 0) p.name = pf_text(p.nodes, items[1]);
  int64_t version = -1;
  // A pass of its own, before any rule is applied, so (version 1) may stand anywhere in the form
  // and a file of another version is refused before its rules are judged.
  for (size_t i = 2; i < items.size(); ++i) {
    int64_t v = items[i];
    if (pf_head(p.nodes, v) != "version") continue;
    if (version >= 0)
      pf_err(L, v, "E1003", "version is set twice (first at " + pf_where(p, version) + ")");
    std::vector<int64_t> vi = pf_items(p.nodes, v);
    if (vi.size() != 2 || pf_kind(p, vi[1]) != PF_ATOM || pf_text(p.nodes, vi[1]) != "1")
      pf_err(L, v, "E1005", "this compiler knows profile version 1 only: " + pf_src(p, v));
    version = v;
  }
  if (version < 0) pf_err(L, form, "E1005", "the profile has no (version 1)");
  // Both stacks grow and shrink together, and only around the forms. This is what lets a nested
  // include see its ancestors, and a later one read the same file again.
  p.include_stack.push_back(path);
  L.stack_stamps.push_back(stamp);
  for (size_t i = 2; i < items.size(); ++i) pf_form(L, items[i], include_node >= 0);
  p.include_stack.pop_back();
  L.stack_stamps.pop_back();
}

}  // namespace

const char* const kPfTooLarge = " (larger than 1 MiB, the most a profile may hold)";

ReadResult pf_read_regular(const std::string& path, std::string& out, FileStamp* stamp) {
  // Regular files only, opened without blocking, and no larger than a
  // profile may be.
  return read_input(path, out, kMaxProfileBytes, stamp);
}

Profile pf_new() { return Profile{}; }

Profile profile_load(DiagState& d, const std::string& path) {
  Profile p = pf_new();
  // The load state works on p itself, so everything the files add ends up in the profile returned.
  // The includes' stamps start empty and the byte count at 0.
  PfLoad L{p, d, {}, 0};
  std::string norm = normalize_path(path);
  // The path is shown in one-line messages: refused up front, as a program
  // file's name is, when a tab or line break would break them.
  check_file_name(norm);
  // Must be set before the load, since each include is measured against it. It stays the main
  // profile's directory however deep the includes go.
  p.base_dir = pf_dir_of(norm);
  pf_load_file(L, norm, -1);
  pf_finish(L);
  return p;
}

// Returns the word of a form such as (mode audit) if it is among the choices. There is no return
// at the end: the function relies on pf_err not coming back, as do the other checks here.
std::string pf_word(PfLoad& L, int64_t node, std::initializer_list<std::string_view> choices) {
  const ProfileNodes& n = L.p.nodes;
  std::string head = pf_head(n, node);
  std::string alts = alternatives(choices);
  std::vector<int64_t> items = pf_items(n, node);
  if (items.size() == 2 && pf_kind(L.p, items[1]) == PF_ATOM) {
    std::string word = pf_text(n, items[1]);
    for (std::string_view c : choices)
      if (word == c) return word;
    pf_err(L, items[1], "E1002", "(" + head + " ...) is (" + head + " " + alts + "), not " + word);
  }
  pf_err(L, node, "E1002", "expected (" + head + " " + alts + ")");
}

// Returns the node and not its text, so that the caller can still point at the string when it
// refuses what it says.
int64_t pf_one_str(PfLoad& L, int64_t node, const std::string& hint) {
  std::vector<int64_t> items = pf_items(L.p.nodes, node);
  if (items.size() == 2 && pf_kind(L.p, items[1]) == PF_STR) return items[1];
  pf_err(L, node, "E1002", "expected (" + pf_head(L.p.nodes, node) + " \"" + hint + "\")");
}

void pf_plain(PfLoad& L, int64_t node) {
  std::string t = pf_text(L.p.nodes, node);
  // The length 4 has to be given: without it the view would end at the leading NUL, be empty and
  // find nothing.
  if (t.find_first_of(std::string_view("\0\t\n\r", 4)) != std::string::npos)
    pf_err(L, node, "E1003", "a NUL, tab or line break in a profile's string");
}

}  // namespace kvc
