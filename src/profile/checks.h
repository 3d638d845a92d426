// The load-time checks of the profile module: one load's context, the
// error and warning makers, and the readers of each kind of form.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "profile/profile.h"

namespace kvc {

// One load: the profile being filled and the diagnostics' file table;
// the stamps of the files being read, beside the profile's include stack,
// tell a file reached again by another path (through a link); and the
// bytes read so far.
struct PfLoad {
  Profile& p;
  DiagState& d;
  std::vector<FileStamp> stack_stamps;
  int64_t bytes_read = 0;
};

// Errors: each appends the profile file's path to the file table and
// throws a Diagnostic with the span in that file.
[[noreturn]] void pf_err_at(PfLoad& L, int64_t file, int64_t start, int64_t end,
                            const std::string& code, const std::string& message);
[[noreturn]] void pf_err(PfLoad& L, int64_t node, const std::string& code,
                         const std::string& message);
// A warning at a node, printed on standard error in the profile's own line
// form; counted in the profile's warnings.
void pf_warn(PfLoad& L, int64_t node, const std::string& code, const std::string& message);
// A once-only setting: the second time a key is seen is E1003.
void pf_once(PfLoad& L, const std::string& key, int64_t node);
int64_t pf_once_at(const Profile& p, const std::string& key);

// (head WORD) with WORD one of the choices.
std::string pf_word(PfLoad& L, int64_t node, std::initializer_list<std::string_view> choices);
// (head "STRING"): the string's node.
int64_t pf_one_str(PfLoad& L, int64_t node, const std::string& hint);
// Refuses a string holding a NUL, tab, carriage return or line feed.
void pf_plain(PfLoad& L, int64_t node);

void pf_glob_check(PfLoad& L, int64_t node, bool program);
void pf_fs_rule(PfLoad& L, int64_t rule);
void pf_net_rule(PfLoad& L, int64_t rule);
void pf_host_ok(PfLoad& L, int64_t node);
void pf_proc_rule(PfLoad& L, int64_t rule);
void pf_budget(PfLoad& L, int64_t item);
void pf_finish(PfLoad& L);

bool pf_var_known(const Profile& p, const std::string& name);
int64_t pf_top(const Profile& p);

inline int pf_kind(const Profile& p, int64_t n) {
  return p.nodes.kind[static_cast<size_t>(n)];
}

}  // namespace kvc
