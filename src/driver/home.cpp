/*
 * Locates the installation that the loader reads std/ and rt/ from, and warns when PWD does not
 * lead to a relative input. The search records each place it tries in the load context, and the
 * missing-home error later prints that list.
 */
#include "driver/home.h"

#include <iostream>

#include "driver/session.h"
#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {

// The separator is kept so that callers can append a name directly: "a/b.kv" gives "a/", and a
// bare "b.kv" gives "".
std::string dir_of(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (path[i - 1] == '/' || path[i - 1] == '\\') return path.substr(0, i);
  return "";
}

std::string find_home(const std::string& home_opt, const std::string& exe_arg, LoadContext& lc) {
  // An explicit value is returned untested and leaves the searched list empty.
  if (!home_opt.empty()) return home_opt;
  std::vector<std::string> cands;
  std::string v = env_or_empty("KIVO_HOME");
  if (!v.empty()) cands.push_back(v);
  std::string dir = dir_of(exe_arg);
  // A command started by bare name has no directory part, so it adds no candidates beside the
  // executable.
  if (!dir.empty()) {
    cands.push_back(dir + "../share/kivo");
    cands.push_back(dir + "..");
    cands.push_back(dir + "../..");
  }
  v = env_or_empty("XDG_DATA_HOME");
  if (!v.empty()) cands.push_back(v + "/kivo");
  v = env_or_empty("HOME");
  if (!v.empty()) cands.push_back(v + "/.local/share/kivo");
  cands.push_back("/usr/local/share/kivo");
  cands.push_back("/opt/homebrew/share/kivo");
  cands.push_back("/usr/share/kivo");
  v = env_or_empty("LOCALAPPDATA");
  if (!v.empty()) cands.push_back(v + "\\kivo");
  v = env_or_empty("ProgramFiles");
  if (!v.empty()) cands.push_back(v + "\\kivo");
  cands.push_back(".");
  for (const auto& c : cands) {
    // Recorded before the test, so a failed search lists every candidate in order.
    lc.searched.push_back(c);
    if (file_has_bytes(c + "/rt/core.s")) return c;
  }
  return "";
}

void home_missing(const LoadContext& lc) {
  std::string msg =
      "cannot find the Kivo installation (a directory with rt/core.s). Pass --home DIR or set "
      "KIVO_HOME. Searched:";
  for (const auto& s : lc.searched) msg += "\n  " + s;
  fatal(-1, 0, "E0001", msg);
}

void check_pwd(PathState& paths, const std::string& path) {
  paths.pwd_ok = true;
  if (path.empty() || path[0] == '/' || (path.size() > 1 && path[1] == ':')) return;
  // An input without bytes proves nothing about PWD, so no warning is given.
  if (!file_has_bytes(path)) return;
  std::string p = env_or_empty("PWD");
  // Compares by reach, not by directory: PWD passes if the same relative path gives bytes under
  // it.
  if (!p.empty() && p[0] == '/' && file_has_bytes(p + "/" + path)) return;
  if (p.empty() && os_of(host_target()) == "kvos") return;
  paths.pwd_ok = false;
  // Flushing standard output first keeps the warning after what was already printed.
  std::cout.flush();
  std::cerr << "kvc: warning: $PWD is not the working directory: the build names its files as "
               "given ("
            << path
            << "); give absolute paths, or set PWD, for one that does not depend on where it ran\n";
  std::cerr.flush();
}

}  // namespace kvc
