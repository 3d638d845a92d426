// Explain: whether a confined program may perform one operation, and which
// rule or built-in list decides it; and the summary of a whole profile.
// A path is judged as the monitor judges it: denials hold for its
// normalised text and for the object it names on this machine (its
// symbolic links followed, each before the ".." after it), grants for that
// object alone.
#include <unistd.h>

#include <iostream>

#include "profile/checks.h"
#include "support/text.h"

namespace kvc {

namespace {

// Paths that no profile can grant, matched with ASCII case folding. The
// same files under a thread's directory (/proc/PID/task/TID/...) are the
// process's own and are refused alike.
constexpr std::string_view kFixedDeny[] = {
    "/proc/*/mem",
    "/proc/*/map_files/**",
    "/proc/*/fd/**",
    "/proc/*/root/**",
    "/proc/*/cwd/**",
    "/proc/*/environ",
    "/proc/sysrq-trigger",
    "/dev/mem",
    "/dev/kmem",
    "/dev/port",
    "/dev/sd*",
    "/dev/nvme*",
    "/dev/disk*",
    "/dev/rdisk*",
    "/proc/*/task/*/mem",
    "/proc/*/task/*/map_files/**",
    "/proc/*/task/*/fd/**",
    "/proc/*/task/*/root/**",
    "/proc/*/task/*/cwd/**",
    "/proc/*/task/*/environ",
    // A descriptor's path gives a new one of the same file (on macOS a
    // copy of the descriptor itself, the monitor's among them).
    "/dev/fd/**",
    "/dev/std*",
};

// Compared by plain equality with the resolved object, for read and write alone. The test comes
// after both deny passes, so a profile's own deny rule still wins over this list.
constexpr std::string_view kFloorFiles[] = {"/dev/null", "/dev/zero", "/dev/urandom"};

// Names, globs and hosts come from the profile: their control bytes are
// escaped.
void println(const std::string& line) { std::cout << escape_controls(line) << '\n' << std::flush; }

std::string rule_text(const Profile& p, const FsRule& r) {
  return "(" + r.right + " " + pf_src(p, r.node) + ") at " + pf_where(p, r.node);
}

// port_lo and port_hi are parallel lists of inclusive ranges: 8000 in one and 8080 in the other
// take in both ends. A rule with no list covers every port.
bool port_in(const NetRule& r, int64_t port) {
  if (r.port_lo.empty()) return true;
  for (size_t i = 0; i < r.port_lo.size(); ++i)
    if (port >= r.port_lo[i] && port <= r.port_hi[i]) return true;
  return false;
}

// Tells whether address `a` lies in the i-th network of the rule. Networks are packed as records
// of 17 numbers, 16 address bytes and then the prefix length in bits. `a` must hold 16 bytes,
// which the callers make sure of first.
bool pf_net_has(const NetRule& r, size_t i, const std::vector<int64_t>& a) {
  int64_t prefix = r.addrs[17 * i + 16];
  for (size_t k = 0; k < 16; ++k) {
    int64_t rb = r.addrs[17 * i + k];
    // The prefix bits still to compare from byte k on. A prefix of 20 leaves 20, 12 and then 4, so
    // two bytes are compared whole and the third in part. A prefix of 0 matches at once, whatever
    // the address.
    int64_t r_bits = prefix - 8 * static_cast<int64_t>(k);
    if (r_bits <= 0) return true;
    if (r_bits >= 8) {
      if (rb != a[k]) return false;
      continue;
    }
    // Keeps the top r_bits of the byte: for 4 bits, 16 * 255 = 4080, and 4080 % 256 = 240, which
    // is 11110000 in binary.
    int64_t mask = ((int64_t{1} << (8 - r_bits)) * 255) % 256;
    return (rb & mask) == (a[k] & mask);
  }
  // Reached only when all 16 bytes were compared whole and were equal, as with a prefix of 128.
  return true;
}

// A grant's glob matches the object as written or with the directories it
// names literally resolved through their links.
bool grant_matches(const AbsGlob& g, const std::vector<std::string>& real) {
  return pf_abs_match(g, real, false) || pf_abs_match(pf_glob_real(g), real, false);
}

}  // namespace

// Returns 0 for allowed and 1 for denied, and prints one line either way. The order of the steps
// is the rule: fixed denials, the profile's denials, the floor, then grants. The first step that
// decides ends the search, and what nothing grants is denied.
int pf_explain_path(const Profile& p, const std::string& op, const std::string& arg) {
  const std::string path = pf_abs_path(arg);
  // A program is started through its links; a file's last link is followed
  // only where the profile allows links and the request is no create or
  // remove (which act on the link itself).
  const bool follow = op == "exec" || (p.links != 0 && op != "create" && op != "remove");
  // An empty result means too many links. It is tested before anything is matched, since there is
  // then no object to judge.
  const std::string real = pf_real_path(arg, follow);
  // The object judged, beside the path as written, where a link makes
  // them differ.
  const std::string q = op + " " + path + (!real.empty() && real != path ? " (the object " + real + ")" : "");
  if (real.empty()) {
    println("denied: " + q + ": more than 32 symbolic links on its way (a loop?)");
    return 1;
  }
  const std::vector<std::string> parts = pf_split(path);
  const std::vector<std::string> rparts = pf_split(real);
  for (std::string_view g : kFixedDeny) {
    const AbsGlob fixed{true, {}, std::string(g)};
    if (pf_abs_match(fixed, parts, true) || pf_abs_match(fixed, rparts, true)) {
      println("denied: " + q + ": the fixed deny list (\"" + std::string(g) +
              "\": no rule can grant it)");
      return 1;
    }
  }
  // Every deny rule is tried before any grant, so its place in the profile does not matter: a deny
  // written after a wider read rule still wins.
  for (const FsRule& r : p.fs_rules) {
    if (r.right != "deny") continue;
    const AbsGlob g = pf_glob_abs(p, r.glob);
    if (pf_abs_match(g, parts, true) || pf_abs_match(g, rparts, true) || pf_abs_match(pf_glob_real(g), rparts, true)) {
      println("denied: " + q + ": " + rule_text(p, r));
      return 1;
    }
  }
  // The resolved object is compared, so a link to /dev/null passes here only where links are
  // followed. Otherwise the path still names the link and goes on to the link check below.
  if (op != "exec" && (op == "read" || op == "write")) {
    for (std::string_view f : kFloorFiles) {
      if (real == f) {
        println("allowed: " + q + ": the floor (every profile allows it)");
        return 0;
      }
    }
  }
  // This branch ends in a return on both ways out, so no fs rule can ever grant exec. The exec
  // rules are tried in profile order, and the first match is the one shown.
  if (op == "exec") {
    for (const ExecRule& e : p.exec_rules) {
      if (!grant_matches(pf_glob_abs(p, e.program), rparts)) continue;
      std::string line = "allowed: " + q + ": (exec " + pf_src(p, e.node) + ") at " + pf_where(p, e.node);
      line += e.unconfined ? " (unconfined: it is not confined at all)"
                           : " (not confined: a started program runs outside the monitor)";
      if (e.args_given) line += " (its arguments limited by (args ...))";
      line += " (its environment: only the variables (env ...) names)";
      println(line);
      return 0;
    }
    println("denied: " + q + ": no exec rule names it");
    return 1;
  }
  if (!p.links && op != "create" && op != "remove") {
    char buf[8];
    // Used only as a test: readlink succeeds on a symbolic link and fails on any other file or a
    // missing one. The target is not read, so its being cut to 8 bytes does no harm.
    if (::readlink(real.c_str(), buf, sizeof buf) >= 0) {
      println("denied: " + q + ": a symbolic link, which a profile without (links allow) does not follow");
      return 1;
    }
  }
  for (const FsRule& r : p.fs_rules) {
    bool applies = r.right == op || ((op == "create" || op == "remove") && r.right == "write") ||
                   (op == "list" && r.right == "read" && pf_ends(r.glob, "/**"));
    if (applies && grant_matches(pf_glob_abs(p, r.glob), rparts)) {
      println("allowed: " + q + ": " + rule_text(p, r));
      return 0;
    }
  }
  println("denied: " + q + ": no fs rule grants " + op);
  return 1;
}

// Returns 0 for allowed, 1 for denied and 2 for an argument that cannot be parsed. For resolve the
// argument is a bare host and the port stays -1, which switches off the port tests below.
int pf_explain_net(const Profile& p, const std::string& op, const std::string& arg) {
  std::string host = arg;
  int64_t port = -1;
  if (op != "resolve") {
    // The last colon separates the port, so "[::1]:443" gives "[::1]" and 443. Without brackets,
    // "::1" would be split into the host ":" and port 1.
    size_t colon = arg.rfind(':');
    if (colon == std::string::npos) {
      eprintln("kvc profile explain: " + op + " HOST:PORT ([::1]:443 for IPv6), not " + arg);
      return 2;
    }
    port = pf_int(std::string_view(arg).substr(colon + 1));
    if (port < 0 || port > 65535) {
      eprintln("kvc profile explain: a port is 0 to 65535: " + arg);
      return 2;
    }
    host = arg.substr(0, colon);
    // The size test comes first because ":443" leaves an empty host, on which front() and back()
    // may not be called.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  // Only the copy used for matching is folded to lower case; the messages show the argument as it
  // was typed.
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  const std::vector<int64_t> addr = pf_addr(host);
  const bool is_addr = addr.size() == 16;
  const std::string q = op + " " + arg;
  // Set when a rule names the host or address but not the port. It changes only the wording of the
  // denial, never the verdict.
  bool named_elsewhere = false;
  for (const NetRule& r : p.net_rules) {
    // A connect or udp rule also lets its hosts be resolved, since both need the address. A listen
    // rule does not.
    if (!(r.kind == op || (op == "resolve" && (r.kind == "connect" || r.kind == "udp")))) continue;
    if (port >= 0 && !port_in(r, port)) {
      if (is_addr) {
        for (size_t i = 0; i < r.ips.size(); ++i) named_elsewhere = named_elsewhere || pf_net_has(r, i, addr);
      } else {
        for (const std::string& h : r.hosts) named_elsewhere = named_elsewhere || pf_host_match(h, host);
      }
      continue;
    }
    // A literal address is compared with the rule's networks alone, so a (host ...) rule never
    // allows a connection given by number.
    if (is_addr) {
      for (size_t i = 0; i < r.ips.size(); ++i) {
        if (!pf_net_has(r, i, addr)) continue;
        println("allowed: " + q + ": (ip \"" + r.ips[i] + "\") of the rule at " + pf_where(p, r.node));
        return 0;
      }
      continue;
    }
    for (const std::string& h : r.hosts) {
      if (!pf_host_match(h, host)) continue;
      std::string note = op == "resolve" ? "it is resolved" : "its public addresses are pinned for the rule's ports";
      if (p.resolver == "none") note += ", from /etc/hosts only (resolver none)";
      println("allowed: " + q + ": (host \"" + h + "\") of the rule at " + pf_where(p, r.node) + ": " + note);
      return 0;
    }
  }
  if (is_addr)
    println("denied: " + q + ": no (" + op + " (ip ...)) rule covers it" +
            (named_elsewhere ? " on that port" : ""));
  else if (op == "resolve")
    println("denied: " + q + ": no host rule names it: it is not resolved, and no query is sent");
  else
    println("denied: " + q + ": no (" + op + " (host ...)) rule names it" +
            (named_elsewhere ? " for that port" : "") + ": it is not resolved, and no query is sent");
  return 1;
}

// The patterns are tried in order and the first match is shown. Returns 0 or 1, as the path check
// does.
int pf_explain_env(const Profile& p, const std::string& name) {
  for (const std::string& pat : p.env_rules) {
    if (pf_match_comp(pat, name, false)) {
      println("allowed: env " + name + ": (env \"" + pat + "\")");
      return 0;
    }
  }
  println("denied: env " + name + ": no (env ...) names it (it reads as unset)");
  return 1;
}

// ---- the summary -----------------------------------------------------------------

std::string pf_show_ns(int64_t d) {
  // The largest unit that divides the time exactly is used, so nothing is rounded away: 120
  // seconds shows as "2m", but 90 seconds as "90s".
  if (d % 3600000000000 == 0) return std::to_string(d / 3600000000000) + "h";
  if (d % 60000000000 == 0) return std::to_string(d / 60000000000) + "m";
  if (d % 1000000000 == 0) return std::to_string(d / 1000000000) + "s";
  return std::to_string(d / 1000000) + "ms";
}

std::string pf_show_bytes(int64_t n) {
  // The test for n > 0 keeps zero as "0", since zero divides by every unit. 1610612736 is not a
  // whole number of G and shows as "1536M".
  if (n > 0 && n % 1073741824 == 0) return std::to_string(n / 1073741824) + "G";
  if (n > 0 && n % 1048576 == 0) return std::to_string(n / 1048576) + "M";
  if (n > 0 && n % 1024 == 0) return std::to_string(n / 1024) + "K";
  return std::to_string(n);
}

std::string pf_show_budget(const Profile& p, int id) {
  int64_t v = p.budget_values[static_cast<size_t>(id)];
  // The two markers are handled before any formatting, or they would be printed as if they were
  // amounts.
  if (v == PF_UNLIMITED) return "unlimited";
  if (v == PF_UNSET) {
    if (id == PB_FLASH || id == PB_RAM || id == PB_GPU_BATCH) return "-";
    return id == PB_THREADS ? "1" : "0";
  }
  // The unit follows from the order of the PB_ constants: a range of times, then counts from
  // PB_FILES on, and bytes for the rest. A new budget must be placed in the range of its unit.
  if (id >= PB_WALL && id <= PB_GPU_BATCH) return pf_show_ns(v);
  if (id >= PB_FILES) return std::to_string(v);
  return pf_show_bytes(v);
}

void pf_summary(const Profile& p) {
  auto b = [&](int id) { return pf_show_budget(p, id); };
  // files[0] is the main profile, which the loader adds first. A file included twice is counted
  // twice, since each read adds an entry.
  std::string tail = p.files.size() > 1 ? ", " + std::to_string(p.files.size() - 1) + " included" : "";
  println("profile \"" + p.name + "\" (" + p.files[0] + tail + ")");
  println("  mode " + p.mode + ", on-deny " + p.on_deny + ", ffi " + p.ffi);
  std::string fs;
  // Rights are listed in this fixed order, not the profile's, and those without rules are left
  // out.
  for (std::string_view right : {"read", "write", "create", "remove", "list", "devices", "deny"}) {
    int64_t n = 0;
    for (const FsRule& r : p.fs_rules) n += r.right == right;
    if (n == 0) continue;
    if (!fs.empty()) fs += ", ";
    fs += std::string(right) + " " + std::to_string(n);
  }
  println("  fs: " + (fs.empty() ? std::string("none") : fs) + (p.links ? "; links allowed" : ""));
  if (p.net_rules.empty()) {
    println("  net: none");
  } else {
    int64_t c = 0, l = 0, u = 0;
    for (const NetRule& r : p.net_rules) {
      c += r.kind == "connect";
      l += r.kind == "listen";
      u += r.kind == "udp";
    }
    println("  net: connect " + std::to_string(c) + ", listen " + std::to_string(l) + ", udp " +
            std::to_string(u) + "; resolver " + p.resolver);
  }
  println("  process: exec " + std::to_string(p.exec_rules.size()) + ", env " +
          std::to_string(p.env_rules.size()) + ", signal " + p.signal + ", inherited descriptors " +
          std::to_string(p.inherit_fds.size()));
  std::string share = p.cpu_max_pct > 0 ? std::to_string(p.cpu_max_pct) + "% per " +
                                              pf_show_ns(p.cpu_window) + " (" + p.cpu_on_exceed + ")"
                                        : "none";
  println("  budgets: lifetime wall " + b(PB_WALL) + ", cpu " + b(PB_CPU) + ", gpu " + b(PB_GPU) +
          "; cpu share " + share);
  println("    heap " + b(PB_HEAP) + ", stack " + b(PB_STACK) + ", disk-write " + b(PB_DISK) +
          ", net-bytes " + b(PB_NET));
  println("    open-files " + b(PB_FILES) + ", processes " + b(PB_PROCS) + ", threads " +
          b(PB_THREADS) + ", gpu-batch " + b(PB_GPU_BATCH) + "; flash " + b(PB_FLASH) + ", ram " +
          b(PB_RAM));
  if (p.events_node >= 0) {
    std::string dest = p.events_fd >= 0 ? "descriptor " + std::to_string(p.events_fd) : p.events_path;
    println("  events: to " + dest + ", a sample every " + pf_show_ns(p.events_every_ns) +
            ", heap steps of " + pf_show_bytes(p.events_step) + " (docs/EVENTS.md)");
  }
  // The three files are written out by hand here, so a change to kFloorFiles must be repeated in
  // this text.
  println(
      "  floor: descriptors 0-2, the monotonic clock, random bytes, one thread, /dev/null, "
      "/dev/zero, /dev/urandom");
}

}  // namespace kvc
