// The checks of a whole profile, once every file has been read: known
// variables, the event stream's descriptor, the budgets that must be
// written, grants that their budgets make unusable, the log, and the
// warnings for (ffi allow) and for unlimited budgets.
#include "profile/checks.h"

namespace kvc {

namespace {

// An empty name means the glob uses no variable. The name is held without its $, as the (var ...)
// names are.
void pf_check_var(PfLoad& L, int64_t node, const std::string& glob) {
  std::string name = pf_glob_var(glob);
  if (!name.empty() && !pf_var_known(L.p, name))
    pf_err(L, node, "E1004",
           "unknown variable $" + name +
               " (known: $HOME, $TMP, $CWD, $EXE_DIR, $CONFIG, $CACHE, and each (var NAME ...))");
}

// A budget that was never given counts as zero, so a grant that depends on it is refused just as
// with a written 0.
bool pf_zero(const Profile& p, int id) {
  int64_t v = p.budget_values[static_cast<size_t>(id)];
  return v == 0 || v == PF_UNSET;
}

// Meant for a budget that pf_zero has accepted: it tells the user whether the zero was written or
// merely left out.
std::string pf_given(const Profile& p, int id) {
  return p.budget_values[static_cast<size_t>(id)] == PF_UNSET ? "0 (not given)" : "0";
}

// Gives the node where a once-only setting was written, for messages to point at, or -1 if it was
// not. The key must be the very text that the loader passed to pf_once.
int64_t once_node(const Profile& p, const std::string& key) {
  int64_t i = pf_once_at(p, key);
  return i < 0 ? -1 : p.once_nodes[static_cast<size_t>(i)];
}

}  // namespace

bool pf_var_known(const Profile& p, const std::string& name) {
  for (std::string_view v : PF_VARS)
    if (name == v) return true;
  for (const std::string& v : p.var_names)
    if (name == v) return true;
  return false;
}

// Nodes of all files share one table, so the search is limited to file 0, the main profile. Errors
// about something absent are reported there, having no form of their own to point at.
int64_t pf_top(const Profile& p) {
  for (int64_t n = 0; n < p.nodes.size(); ++n)
    if (p.nodes.file[static_cast<size_t>(n)] == 0 && pf_kind(p, n) == PF_LIST &&
        pf_head(p.nodes, n) == "profile")
      return n;
  return 0;
}

// Must run after the last file is read: a variable may be declared below its first use, and a
// grant may come from an include while its budget stands in the main file. An error ends the load,
// so the order of the checks decides which one is reported.
void pf_finish(PfLoad& L) {
  Profile& p = L.p;
  // 1. Variables.
  for (const FsRule& r : p.fs_rules) pf_check_var(L, r.node, r.glob);
  for (const ExecRule& r : p.exec_rules) pf_check_var(L, r.node, r.program);
  if (!p.log.empty()) pf_check_var(L, once_node(p, "log"), p.log);
  if (!p.events_path.empty()) pf_check_var(L, p.events_node, p.events_path);

  // 2. The event stream's descriptor is the monitor's alone.
  for (int64_t fd : p.inherit_fds)
    if (fd == p.events_fd)
      pf_err(L, p.events_node, "E1003",
             "the event stream's descriptor " + std::to_string(fd) +
                 " is also one the program inherits (inherit-fd): the stream is the monitor's "
                 "alone");

  // 3. Budgets without a usable minimum.
  std::string missing;
  // The names are collected first, so that one message lists every absent budget. A written 0
  // passes here, as only absence is tested.
  for (int id : {PB_WALL, PB_CPU, PB_HEAP, PB_STACK}) {
    if (p.budget_values[static_cast<size_t>(id)] != PF_UNSET) continue;
    if (!missing.empty()) missing += ", ";
    missing += PF_BUDGET_NAMES[static_cast<size_t>(id)];
  }
  if (!missing.empty())
    pf_err(L, pf_top(p), "E1018",
           "the profile does not give " + missing +
               ": a profile starts with nothing, and these have no usable minimum (unlimited "
               "must be written)");

  // 4. Grants that their budget makes unusable.
  int64_t first_write = -1, first_grant = -1;
  // Only the first rule of each sort is kept, as the place to report. Any right but deny needs
  // open files, while disk-write is asked for by write rules alone.
  for (const FsRule& r : p.fs_rules) {
    if (first_write < 0 && r.right == "write") first_write = r.node;
    if (first_grant < 0 && r.right != "deny") first_grant = r.node;
  }
  int64_t first_net = p.net_rules.empty() ? -1 : p.net_rules[0].node;
  if (first_write >= 0 && pf_zero(p, PB_DISK))
    pf_err(L, first_write, "E1019",
           "a write rule, but disk-write is " + pf_given(p, PB_DISK) +
               ": nothing could be written (give (disk-write SIZE) in budgets)");
  if (first_net >= 0 && pf_zero(p, PB_NET))
    pf_err(L, first_net, "E1019",
           "a net rule, but net-bytes is " + pf_given(p, PB_NET) +
               ": nothing could be sent (give (net-bytes SIZE) in budgets)");
  if (!p.exec_rules.empty() && pf_zero(p, PB_PROCS))
    pf_err(L, p.exec_rules[0].node, "E1019",
           "an exec rule, but processes is " + pf_given(p, PB_PROCS) +
               ": nothing could be run (give (processes N) in budgets)");
  // A file grant is preferred over a net rule as the place to report. A profile with nothing but
  // deny rules opens nothing and may leave open-files out.
  int64_t opener = first_grant >= 0 ? first_grant : first_net;
  if (opener >= 0 && pf_zero(p, PB_FILES))
    pf_err(L, opener, "E1019",
           "a file or net rule, but open-files is " + pf_given(p, PB_FILES) +
               ": nothing could be opened (give (open-files N) in budgets)");

  // 5. The log must be writable.
  if (!p.log.empty()) {
    // The log and each write glob go through the same expansion before they are compared, so a log
    // under a declared variable matches a rule that spells out its path.
    std::string log = pf_glob_declared(p, p.log);
    bool covered = false;
    for (const FsRule& r : p.fs_rules)
      if (!covered && r.right == "write") covered = pf_glob_match(pf_glob_declared(p, r.glob), log, false);
    if (!covered)
      pf_err(L, once_node(p, "log"), "E1019", "the log " + p.log + " is not covered by a write rule");
  }

  // 6, 7. Warnings.
  if (p.ffi == "allow")
    pf_warn(L, once_node(p, "ffi"), "W1004",
            "(ffi allow): C code builds, and can do what the profile denies; the profile is "
            "advisory");
  // Unlike the errors above, this goes through every budget and gives one warning for each
  // unlimited one, at the form that set it.
  for (int id = 0; id < PB_COUNT; ++id)
    if (p.budget_values[static_cast<size_t>(id)] == PF_UNLIMITED)
      pf_warn(L, p.budget_nodes[static_cast<size_t>(id)], "W1009",
              std::string(PF_BUDGET_NAMES[static_cast<size_t>(id)]) + " is unlimited");
}

}  // namespace kvc
