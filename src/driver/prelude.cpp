// The runtime prelude and the monitor surgery of confined builds.
#include "driver/prelude.h"

#include <sys/stat.h>

#include "driver/frontend.h"
#include "support/files.h"
#include "support/text.h"
#include "syntax/diag.h"

namespace kvc {

// Each name here must begin with "sys_": mon_surgery and prelude drop four characters to form the
// __kivo_os_ and __kivo_mon_ names. Adding an entry makes a confined build relabel that routine,
// or give it a stub where no file read defines it.
const std::string_view kMonEntries[32] = {
    "sys_open_read",    "sys_open_write",      "sys_fs_open_c",   "sys_fs_info_c",
    "sys_fs_list_c",    "sys_fs_op_c",         "sys_fs_seek",     "sys_read",
    "sys_write",        "sys_close",           "sys_run",         "sys_proc_spawn",
    "sys_proc_wait",    "sys_proc_kill",       "sys_proc_write",  "sys_term_ioctl",
    "sys_net_listen",   "sys_net_accept",      "sys_net_connect", "sys_net_error",
    "sys_net_port",     "sys_net_read",        "sys_net_write",   "sys_net_udp_bind",
    "sys_net_udp_connect", "sys_net_udp_send", "sys_net_udp_recv", "sys_io_register",
    "sys_fs_sync",      "sys_fs_sync_dir_c",   "sys_fs_path_c",   "sys_fs_times_c"};

// Only listed() reads this table. A routine named here passes the check of mon_unlisted and keeps
// its own label, so calls to it do not go through the monitor.
const std::string_view kMonFloorRoutines[55] = {
    "sys_alloc",         "sys_alloc_at",       "sys_free",          "sys_stack_new",
    "sys_clock_ns",      "sys_clock_real_ns",  "sys_sleep_ns",      "sys_cpu_ns",
    "sys_random",        "sys_exit",           "sys_exit_now",      "sys_trap_init",
    "sys_trap_done",     "sys_exe_path",       "sys_thread_start",  "sys_tls_set",
    "sys_tls_get",       "sys_futex_wait",     "sys_futex_wake",    "sys_yield",
    "sys_cpu_count",     "sys_on_main_thread", "sys_gettid",        "sys_ctx_new",
    "sys_ctx_switch",    "sys_detect_libc",    "sys_io_init",       "sys_io_wait",
    "sys_io_wake",       "sys_poll_one",       "sys_write_retry",   "sys_throttle",
    "sys_ev_heap",       "sys_net_peer",       "sys_signal_watch",  "sys_secret_signals",
    "sys_fail_stop",     "sys_fd_nonblock",    "sys_net_code",      "sys_efd_new",
    "sys_efd_rfd",       "sys_efd_signal",     "sys_efd_drain",     "sys_getenv",
    "sys_environ",       "sys_proc_id",        "sys_proc_quiet_pipe", "sys_cpuprof_start",
    "sys_cpuprof_stop",  "sys_ccall2",         "sys_ccall3",        "sys_std_reserve",
    "sys_worker_new",    "sys_thread_start_own", "sys_remap"};

namespace {

// Both section texts begin and end with a newline because they replace "\n    .text\n" whole, and
// are also appended after text that may not end its last line.
constexpr std::string_view kMonSection =
    "\n    .section __TEXT,__kivo_mon,regular,pure_instructions\n";
constexpr std::string_view kMonSectionElf = "\n    .section .text.kivo_mon,\"ax\"\n";

// The processor and operating system of a known target.
bool split_target(const std::string& target, std::string& arch, std::string& os) {
  // The processor comes first in the parts although a target's name puts the system first:
  // kvos-arm64 gives arch "arm64" and os "kvos". On failure both outputs stay as they were.
  std::vector<std::string> parts = target_parts(target);
  if (parts.size() != 2) return false;
  arch = parts[0];
  os = parts[1];
  return true;
}

bool listed(std::string_view name) {
  for (auto e : kMonEntries)
    if (e == name) return true;
  for (auto e : kMonFloorRoutines)
    if (e == name) return true;
  return false;
}

// The size test must come first: with a longer t the subtraction would wrap and substr would
// throw.
bool ends_with(std::string_view s, std::string_view t) {
  return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}

}  // namespace

std::string mon_unlisted(std::string_view text) {
  size_t n = text.size();
  // At least six characters must remain, enough for "sys_x:". The bound is written as a sum
  // because n - 5 would wrap on a shorter text.
  for (size_t i = 0; i + 5 < n; i++) {
    if ((i != 0 && text[i - 1] != '\n') || text.substr(i, 4) != "sys_") continue;
    size_t j = i;
    while (j < n && text[j] != ':' && text[j] != '\n' && text[j] != ' ') j++;
    // Only a colon makes the word a label; one that ends at a space, a newline or the end of the
    // text is passed over.
    if (j < n && text[j] == ':') {
      std::string_view name = text.substr(i, j - i);
      if (!listed(name)) return std::string(name);
    }
  }
  return "";
}

// The colon must end the line, and a label on the text's very first line is not found, which is
// why mon_surgery tests that case itself.
bool mon_has_label(std::string_view text, std::string_view label) {
  std::string pattern = "\n" + std::string(label) + ":\n";
  return text.find(pattern) != std::string_view::npos;
}

// Of the names prelude_files can list, this takes rt/sys_*.s and the per-system files of std/fs,
// std/process, std/term and std/net. The macros, rt/core.s, rt/float.s, the profile,
// std/fs/common.s and std/crypto/ stay outside.
bool mon_os_layer(std::string_view name) {
  if (name.substr(0, 7) == "rt/sys_") return true;
  return name.substr(0, 4) == "std/" && name.substr(0, 11) != "std/crypto/" &&
         !ends_with(name, "/common.s");
}

std::string_view mon_section(const std::string& os) {
  return os == "macos" ? kMonSection : kMonSectionElf;
}

// Only labels change, not the calls to them. For sys_read the body becomes __kivo_os_read, and a
// new sys_read jumps to __kivo_mon_read, so existing callers reach the monitor without being
// edited.
std::string mon_surgery(std::string_view name, const std::string& text, std::string_view section) {
  if (!mon_os_layer(name)) return text;
  std::string t = str_replace_all(text, "\n    .text\n", std::string(section));
  for (auto e : kMonEntries) {
    std::string head = std::string(e) + ":\n";
    bool first_line = t.compare(0, head.size(), head) == 0;
    if (!mon_has_label(t, e) && !first_line) continue;
    std::string rest(e.substr(4));
    std::string r = "__kivo_os_" + rest;
    t = str_replace_all(t, "\n" + head, "\n" + r + ":\n");
    if (first_line) t = r + ":\n" + t.substr(head.size());
    // The jump is appended after the renaming; added earlier, its own label would be renamed with
    // the body's.
    t += std::string(section) + "    .p2align 2\n" + std::string(e) +
         ":\n    _JMP __kivo_mon_" + rest + "\n";
  }
  // The next file's text follows directly in the prelude, so the section must be switched back or
  // that code would land in the monitor's.
  t += "\n    .text\n";
  return t;
}

std::vector<std::string> prelude_files(const std::string& target, const PreludeFlags& f) {
  std::string arch, os;
  std::vector<std::string> list;
  if (!split_target(target, arch, os)) return list;
  // For these systems fs, proc and term add no file. With fs and flt set, linux on arm64 gives
  // kpl/arm64.inc, kpl/os_linux_arm64.inc, rt/sys_linux.s, rt/float.s and rt/core.s.
  bool separate = os != "linux" && os != "kvos";
  list.push_back("kpl/" + arch + ".inc");
  list.push_back("kpl/os_" + os + "_" + arch + ".inc");
  list.push_back("rt/sys_" + os + ".s");
  if (f.fs && separate) {
    list.push_back("std/fs/" + os + ".s");
    list.push_back("std/fs/common.s");
  }
  if (f.flt) list.push_back("rt/float.s");
  if (f.proc && separate) list.push_back("std/process/" + os + ".s");
  if (f.term && separate) list.push_back("std/term/" + os + ".s");
  if (f.net && os == "windows") list.push_back("std/net/windows.s");
  if (f.crypto_hw) list.push_back("std/crypto/hw/" + arch + ".s");
  if (f.confined) list.push_back("rt/profile_" + os + ".s");
  list.push_back("rt/core.s");
  return list;
}

std::string runtime_object(const Session& s, const std::string& home, const std::string& target,
                           const PreludeFlags& f) {
  std::string arch, os;
  // On linux only flt, crypto_hw and confined change the file list. The last two are refused here
  // and flt picks the object's name, so the other flags need no test.
  if (!split_target(target, arch, os) || os != "linux" || f.confined || f.crypto_hw) return "";
  std::string path = home + "/rt/linux-" + arch + (f.flt ? "-float" : "") + ".o";
  struct stat obj;
  if (::stat(path.c_str(), &obj) != 0 || !S_ISREG(obj.st_mode)) return "";
  // This relies on prelude() having filled the list first. A source that cannot be examined also
  // rejects the object, while one of the same second is accepted.
  for (const auto& p : s.drv.prelude_paths) {
    struct stat src;
    if (::stat(p.c_str(), &src) != 0 || src.st_mtime > obj.st_mtime) return "";
  }
  return path;
}

std::string prelude(Session& s, const std::string& home, const std::string& target,
                    const PreludeFlags& f) {
  std::string arch, os;
  if (!split_target(target, arch, os)) fatal_name(s.diag, -1, 0, "E0004", "unknown target", target);
  if (s.diag.on_failure != 0 && os != "none" && os != "kvos") {
    std::string mode = s.diag.on_failure == 2 ? "reboot" : "halt";
    fatal(-1, 0, "E0236",
          "on_failure " + mode + ": a program on " + target +
              " is a process of its operating system, which a failure ends with status 70; "
              "halt and reboot are for none-arm64 and kvos-arm64");
  }
  // The last match names the module: with both fs and proc set, the message says std/process.
  if (os == "none" && (f.fs || f.proc || f.term)) {
    std::string module = "std/fs";
    if (f.proc) module = "std/process";
    if (f.term) module = "std/term";
    fatal_name(s.diag, -1, 0, "E0011",
               target + " has no operating system, and this program uses a module that needs one:",
               module);
  }
  // KvOS's system interface (its calls, its process start, its memory) is
  // given nowhere, so there is no layer of it to read: a build for it stops
  // here, before a missing file would look like a broken installation.
  if (os == "kvos")
    fatal(-1, 0, "E0009",
          "kvc cannot build for " + target +
              " yet: KvOS's system interface is not published, so kvc has no KvOS layer "
              "(kpl/os_kvos_arm64.inc, rt/sys_kvos.s) to build the program with (see the README)");
  std::string out;
  s.drv.prelude_macros_len = 0;
  for (const auto& name : prelude_files(target, f)) {
    std::string path = home + "/" + name;
    std::string text = read_file_or_empty(path);
    // An empty file is refused like an unreadable one, since both read as "".
    if (text.empty()) fatal_name(s.diag, -1, 0, "E0003", "cannot read runtime file", path);
    // The two lists grow together, as gather_recorded pairs them by index.
    s.drv.prelude_paths.push_back(path);
    s.drv.prelude_names.push_back(name);
    if (f.confined) {
      if (mon_os_layer(name)) {
        // Without this stop, an unlisted routine would keep its plain label and be reachable past
        // the monitor.
        std::string u = mon_unlisted(text);
        if (!u.empty())
          fatal_name(s.diag, -1, 0, "E1014",
                     "an OS-layer routine that the monitor's table lacks (P4: main, MON_ENTRIES "
                     "or MON_FLOOR_ROUTINES; please report it):",
                     name + ": " + u);
      }
      text = mon_surgery(name, text, mon_section(os));
    }
    out += text;
    // Each macro file overwrites the length, so the last one's end remains; this needs
    // prelude_files to list them first.
    if (name.compare(0, 4, "kpl/") == 0) s.drv.prelude_macros_len = out.size();
  }
  if (f.confined) {
    std::string section = std::string(mon_section(os)) + "    .p2align 2\n";
    // An entry that no file read defines gets a body that just returns -9, so each __kivo_os_ name
    // has a definition.
    for (auto e : kMonEntries) {
      std::string r = "__kivo_os_" + std::string(e.substr(4));
      if (!mon_has_label(out, r)) section += r + ":\n    _LI rdi, -9\n    _RET\n";
    }
    // The symbol is set ahead of the macro files, so their text can already test it, and the
    // closing .text returns the code that follows to the ordinary section.
    out = ".set KPL_MONITOR, 1\n" + out + section + "    .text\n";
  }
  return out;
}

}  // namespace kvc
