// `kvc profile check | explain | fmt`: the author's tool for profiles.
#include <iostream>
#include <new>

#include "profile/profile.h"
#include "support/text.h"

namespace kvc {

namespace {

// Returns 2, which sets a wrong command line apart from the 1 of a denied or failed request.
int pf_usage() {
  eprintln("usage: kvc profile check <profile.kvs>");
  eprintln(
      "       kvc profile explain <profile.kvs> [<op> <arg>]   (op: read write create remove list "
      "exec PATH; connect listen udp HOST:PORT; resolve NAME; env NAME)");
  eprintln("       kvc profile fmt [--check] <profile.kvs | ->...");
  return 2;
}

std::string plural(size_t n, const char* word) {
  return n == 1 ? std::string("1 ") + word : std::to_string(n) + " " + word + "s";
}

int pf_check(DiagState& d, const std::string& path) {
  Profile p = profile_load(d, path);
  size_t rules = p.fs_rules.size() + p.net_rules.size() + p.exec_rules.size() + p.env_rules.size();
  std::cout << "profile \"" << escape_controls(p.name) << "\": " << plural(rules, "rule") << ", "
            << plural(p.files.size(), "file") << " checked\n"
            << std::flush;
  return 0;
}

// pos holds the profile alone or the profile, operation and argument; profile_main refuses other
// counts, so pos[2] exists once the single case has returned.
int pf_explain(DiagState& d, const std::vector<std::string>& pos) {
  Profile p = profile_load(d, pos[0]);
  if (pos.size() == 1) {
    pf_summary(p);
    return 0;
  }
  const std::string& op = pos[1];
  const std::string& arg = pos[2];
  for (const char* o : {"read", "write", "create", "remove", "list", "exec"}) {
    if (op != o) continue;
    // Answered here as denied, with status 1, before the path reaches pf_explain_path.
    if (arg.find('\0') != std::string::npos) {
      std::cout << "denied: " << op << ": a path with a NUL byte\n" << std::flush;
      return 1;
    }
    return pf_explain_path(p, op, arg);
  }
  for (const char* o : {"connect", "listen", "udp", "resolve"})
    if (op == o) return pf_explain_net(p, op, arg);
  if (op == "env") return pf_explain_env(p, arg);
  eprintln("kvc profile explain: unknown operation " + op);
  return pf_usage();
}

// One argument of fmt; false when it failed or, under --check, would change.
bool pf_fmt_one(const DiagState& d, const std::string& arg, bool check) {
  std::string text;
  FileStamp stamp;
  const bool in = arg == "-";
  // The stamp is filled only for a named file; standard input is never written back and needs
  // none.
  const ReadResult got = in ? read_stdin(text, kMaxProfileBytes) : pf_read_regular(arg, text, &stamp);
  if (got == ReadResult::too_large) {
    say_error(d, "", "E1001", escape_controls("cannot read the profile " + arg + kPfTooLarge));
    return false;
  }
  // An empty profile is reported like an unreadable one and never gets to the formatter.
  if (got != ReadResult::ok || text.empty()) {
    say_error(d, "", "E1001",
              escape_controls("cannot read the profile " + arg + " (missing, unreadable or empty)"));
    return false;
  }
  PfFmtResult r;
  // Running out of memory fails this one argument, and the remaining ones are still formatted.
  try {
    r = pf_fmt_text(text);
  } catch (const std::bad_alloc&) {
    say_error(d, "", "E1001", escape_controls("cannot format the profile " + arg + ": out of memory"));
    return false;
  }
  if (r.too_large) {
    say_error(d, "", "E1001",
              escape_controls("cannot format the profile " + arg +
                              ": the formatted text would be larger than 1 MiB, the most a profile may hold"));
    return false;
  }
  if (!r.error.empty()) {
    // r.at is an offset into the text as read, so line and column are counted there and not in the
    // formatted text.
    std::string where = (in ? std::string("<stdin>") : escape_controls(arg)) + ":" +
                        std::to_string(pf_line_of(text, r.at)) + ":" +
                        std::to_string(pf_col_of(text, r.at));
    say_error(d, where, "E1001", "not an s-expression: " + r.error);
    return false;
  }
  // Formatted standard input is written out even under --check; only the result tells whether it
  // differed.
  if (in) {
    std::cout << r.text << std::flush;
    // Under --check, piped text that would change fails the check too.
    return !(check && r.text != text);
  }
  // A file that is already formatted is left untouched, and under --check its name is not printed.
  if (r.text == text) return true;
  if (check) {
    std::cout << escape_controls(arg) << '\n' << std::flush;
    return false;
  }
  std::string kept;
  // The rewrite gets the text that was read and its stamp along with the new text, so text must
  // stay unmodified up to here. kept is handed on to the failure message.
  const RewriteResult w = rewrite_file(arg, text, r.text, stamp, kept);
  if (w != RewriteResult::ok) {
    say_error(d, "", "E0006", escape_controls(rewrite_message(w, arg, kept)));
    return false;
  }
  return true;
}

}  // namespace

int profile_main(DiagState& d, const std::vector<std::string>& args) {
  // args[2] is the subcommand, and its own arguments start at args[3].
  if (args.size() < 3) return pf_usage();
  bool check = false;
  std::vector<std::string> pos;
  for (size_t i = 3; i < args.size(); ++i) {
    // --home and its value are skipped here. As the last argument, with no value after it, --home
    // counts as a positional one.
    if (args[i] == "--home" && i + 1 < args.size()) {
      ++i;
    } else if (args[i] == "--check") {
      check = true;
    } else {
      pos.push_back(args[i]);
    }
  }
  const std::string& sub = args[2];
  if (sub == "check") {
    if (pos.size() != 1) return pf_usage();
    return pf_check(d, pos[0]);
  }
  if (sub == "explain") {
    // An operation without its argument makes two positionals and gets the usage text.
    if (pos.size() != 1 && pos.size() != 3) return pf_usage();
    return pf_explain(d, pos);
  }
  if (sub == "fmt") {
    if (pos.empty()) return pf_usage();
    bool ok = true;
    // The call stands before "&& ok" so that each argument is still handled after one has failed;
    // a single failure makes the status 1.
    for (const std::string& a : pos) ok = pf_fmt_one(d, a, check) && ok;
    return ok ? 0 : 1;
  }
  eprintln("kvc profile: unknown subcommand " + sub);
  return pf_usage();
}

}  // namespace kvc
