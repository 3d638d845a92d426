// Secure profiles: the .kvs reader and its checks, the Profile record,
// matching of paths, hosts and variables, the policy text handed to a
// confined program's monitor, explain, the summary, the formatter and the
// `kvc profile` subcommand.
//
// A profile error ends the load: it is a thrown Diagnostic whose file is a
// new entry of the file table (the profile file's path), printed by the
// driver like any source error. Warnings are printed at once and counted.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {

// Node kinds of the reader.
inline constexpr int PF_LIST = 0;
inline constexpr int PF_ATOM = 1;
inline constexpr int PF_STR = 2;

// Budget value markers.
inline constexpr int64_t PF_UNSET = -1;
inline constexpr int64_t PF_UNLIMITED = -2;

// Budget ids: the index of each name in PF_BUDGET_NAMES.
inline constexpr int PB_FLASH = 0;
inline constexpr int PB_RAM = 1;
inline constexpr int PB_WALL = 2;
inline constexpr int PB_CPU = 3;
inline constexpr int PB_GPU = 4;
inline constexpr int PB_GPU_BATCH = 5;
inline constexpr int PB_HEAP = 6;
inline constexpr int PB_STACK = 7;
inline constexpr int PB_DISK = 8;
inline constexpr int PB_NET = 9;
inline constexpr int PB_FILES = 10;
inline constexpr int PB_PROCS = 11;
inline constexpr int PB_THREADS = 12;
inline constexpr int PB_COUNT = 13;

inline constexpr std::array<std::string_view, PB_COUNT> PF_BUDGET_NAMES = {
    "flash",     "ram",        "lifetime wall", "lifetime cpu", "lifetime gpu",
    "gpu-batch", "heap",       "stack",         "disk-write",   "net-bytes",
    "open-files", "processes", "threads"};

// The built-in variables a glob may begin with.
inline constexpr std::array<std::string_view, 6> PF_VARS = {"HOME",    "TMP",    "CWD",
                                                             "EXE_DIR", "CONFIG", "CACHE"};

// The node table that all files of one profile share. A node id indexes
// every column; texts live in one pool.
struct ProfileNodes {
  std::vector<uint8_t> kind;
  std::vector<uint32_t> text_at;   // offset of the node's text in pool
  std::vector<uint32_t> text_len;  // an atom: as written; a string: after escapes
  std::vector<uint32_t> start;     // byte offset of the node in its file
  std::vector<uint32_t> end;       // just past the node
  std::vector<int32_t> file;       // index into Profile::files
  std::vector<int32_t> first_child;
  std::vector<int32_t> next_sibling;
  std::string pool;
  int64_t size() const { return static_cast<int64_t>(kind.size()); }
};

struct FsRule {
  std::string right;  // read, write, create, remove, list, deny, devices
  std::string glob;   // as written, variables unexpanded
  int64_t node = -1;  // the glob's string node
};

struct NetRule {
  std::string kind;  // connect, listen, udp
  std::vector<std::string> hosts;
  std::vector<std::string> ips;  // the ip items as written
  std::vector<int64_t> addrs;    // 17 values per entry of ips
  std::vector<int64_t> port_lo;
  std::vector<int64_t> port_hi;
  int64_t from_any = 0;
  int64_t node = -1;  // the whole rule
};

struct ExecRule {
  std::string program;  // the program's glob as written
  std::vector<std::string> args;
  int64_t args_given = 0;
  std::string path_env;
  int64_t unconfined = 0;
  int64_t node = -1;  // where the program was named
};

constexpr std::array<int64_t, PB_COUNT> pf_filled(int64_t v) {
  std::array<int64_t, PB_COUNT> a{};
  for (auto& x : a) x = v;
  return a;
}

struct Profile {
  std::string name;
  std::vector<std::string> files;  // every file read, the main file first
  std::vector<std::string> texts;  // their texts, same index
  ProfileNodes nodes;
  std::string base_dir;  // the main file's directory with its "/", or empty
  std::vector<std::string> include_stack;
  std::string mode = "enforce";
  std::string on_deny = "fail";
  std::string ffi = "deny";
  std::string log;
  std::vector<std::string> var_names;
  std::vector<std::string> var_values;
  std::vector<FsRule> fs_rules;
  int64_t links = 0;
  std::vector<NetRule> net_rules;
  std::string resolver = "system";
  std::vector<std::string> resolver_ips;
  std::vector<ExecRule> exec_rules;
  std::vector<std::string> env_rules;
  std::string signal = "none";
  std::vector<int64_t> inherit_fds;
  std::array<int64_t, PB_COUNT> budget_values = pf_filled(PF_UNSET);
  std::array<int64_t, PB_COUNT> budget_nodes = pf_filled(-1);
  int64_t cpu_max_pct = -1;
  int64_t cpu_window = 0;
  std::string cpu_on_exceed = "throttle";
  std::string events_path;
  int64_t events_fd = -1;
  int64_t events_every_ns = 100000000;
  int64_t events_step = 1048576;
  int64_t events_node = -1;
  std::vector<std::string> once_names;
  std::vector<int64_t> once_nodes;
  int64_t warnings = 0;
};

// ---- loading -------------------------------------------------------------

// An empty profile with every default.
Profile pf_new();

// Reads the profile at path with its includes, applies and checks every
// form and runs the final checks. Errors throw a Diagnostic; warnings are
// printed on standard error in the message format of d.
Profile profile_load(DiagState& d, const std::string& path);

// The largest profile file, or profile text on standard input: 1 MiB.
inline constexpr int64_t kMaxProfileBytes = 1024 * 1024;
// How a profile over that size is told: " (larger than 1 MiB, ...)".
extern const char* const kPfTooLarge;

// Reads a regular file of at most kMaxProfileBytes without blocking, and
// its stamp when asked for; too_large over the limit, unreadable for
// anything else (missing, a directory, a FIFO, a device).
ReadResult pf_read_regular(const std::string& path, std::string& out, FileStamp* stamp = nullptr);

// ---- the reader ----------------------------------------------------------

struct ProfileReader {
  std::string_view text;
  int64_t pos = 0;
  int64_t file = 0;
  int64_t depth = 0;
  std::string error;
  int64_t error_pos = 0;
};

std::vector<int64_t> pf_read(ProfileNodes& n, ProfileReader& r);
std::vector<int64_t> pf_items(const ProfileNodes& n, int64_t node);
std::string pf_text(const ProfileNodes& n, int64_t node);
std::string pf_head(const ProfileNodes& n, int64_t node);
std::string pf_src(const Profile& p, int64_t node);
int64_t pf_line_of(std::string_view text, int64_t offset);
int64_t pf_col_of(std::string_view text, int64_t offset);
std::string pf_where(const Profile& p, int64_t node);
std::string pf_dir_of(const std::string& path);
bool pf_starts(std::string_view text, std::string_view prefix);
bool pf_ends(std::string_view text, std::string_view suffix);

// ---- values --------------------------------------------------------------

bool pf_var_name(std::string_view text);
bool pf_has_wild(std::string_view text);
std::string pf_glob_var(std::string_view glob);
std::vector<int64_t> pf_v4(std::string_view text);
std::vector<int64_t> pf_addr(std::string_view text);
std::vector<int64_t> pf_cidr(std::string_view text);
std::vector<int64_t> pf_ports(std::string_view text);
int64_t pf_int(std::string_view text);
int64_t pf_size(std::string_view text);
int64_t pf_duration(std::string_view text);

// ---- matching ------------------------------------------------------------

std::vector<std::string> pf_split(std::string_view path);
std::vector<std::string> pf_expand(std::string_view glob);
bool pf_match_comp(std::string_view pat, std::string_view text, bool fold);
bool pf_match_parts(const std::vector<std::string>& pat, size_t pi,
                    const std::vector<std::string>& path, size_t ti, bool fold);
bool pf_glob_match(std::string_view glob, std::string_view path, bool fold);
bool pf_host_match(std::string_view pattern, std::string_view host);
// The value of one variable (name without "$"), or empty for none. The
// host decides $CONFIG and $CACHE; pf_var_value asks the running one.
std::string pf_var_value_on(const Profile& p, const std::string& name, bool macos_host);
std::string pf_var_value(const Profile& p, const std::string& name);
// The glob with a leading (var NAME ...) replaced by its declared value.
std::string pf_glob_declared(const Profile& p, const std::string& glob);
// A rule's glob made absolute: a leading $NAME or "./" becomes the value's
// components, matched literally (a value is a path, never a pattern); the
// rest stays a glob. `valid` is false when the variable has no value.
struct AbsGlob {
  bool valid = false;
  std::vector<std::string> lead;
  std::string rest;
};
AbsGlob pf_glob_abs(const Profile& p, const std::string& glob);
bool pf_abs_match(const AbsGlob& g, const std::vector<std::string>& path, bool fold);
std::string pf_abs_path(const std::string& path);
// The object that PATH (made absolute from $PWD) names on this machine, as
// the monitor finds it: walked from the root one component at a time, each
// symbolic link replaced by its target before the next component is read
// (so a ".." after a link leaves the link's target), the last component's
// only when `follow`; "" when more than 32 links are met.
std::string pf_real_path(const std::string& path, bool follow);
// The glob with the directories it names literally (before its first
// component that holds "*", "?" or "{") resolved the same way.
AbsGlob pf_glob_real(const AbsGlob& g);

// ---- the policy text -----------------------------------------------------

std::string profile_text(const Profile& p);
std::string profile_literal(const Profile& p);
std::string pf_escape_literal(std::string_view text);

// ---- explain and summary (each prints one answer on standard output) -------

int pf_explain_path(const Profile& p, const std::string& op, const std::string& path);
int pf_explain_net(const Profile& p, const std::string& op, const std::string& arg);
int pf_explain_env(const Profile& p, const std::string& name);
void pf_summary(const Profile& p);
std::string pf_show_ns(int64_t ns);
std::string pf_show_bytes(int64_t n);
std::string pf_show_budget(const Profile& p, int id);

// ---- the formatter ---------------------------------------------------------

struct PfFmtResult {
  std::string text;
  std::string error;  // empty on success
  int64_t at = 0;     // the byte offset of the failure
  // The formatted text would hold more than kMaxProfileBytes (the text is
  // then empty; error stays empty).
  bool too_large = false;
};
PfFmtResult pf_fmt_text(std::string_view text);

// ---- the subcommand --------------------------------------------------------

// `kvc profile ...`: args[0] the program, args[1] "profile", args[2] the
// subcommand. Returns the exit status; a profile that fails to load
// throws its Diagnostic.
int profile_main(DiagState& d, const std::vector<std::string>& args);

}  // namespace kvc
