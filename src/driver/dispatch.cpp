/*
 * Routes a command line to its subcommand. Small readers turn the words into option structs, and
 * dispatch tries its branches in order: help and version, then subcommands short of words, then
 * the tools. A tool that runs to its end here sets the status and yields true. Queries, renames
 * and anything unrecognized yield false instead, with the hand-over filled in and, for the first
 * two, the request stored in the session's rf, so that the caller carries on. The order of the
 * branches matters, because later ones rely on the word counts that earlier ones have checked.
 */
#include <iostream>

#include "driver/build.h"
#include "driver/codes.h"
#include "driver/driver.h"
#include "driver/help.h"
#include "driver/home.h"
#include "driver/provenance.h"
#include "driver/subcommands.h"
#include "driver/version.h"
#include "driver/words.h"
#include "pkg/listing.h"
#include "profile/profile.h"
#include "support/files.h"
#include "support/process.h"
#include "support/progmap.h"
#include "syntax/diag.h"
#include "tools/doc/doc.h"
#include "tools/browser/browser.h"
#include "tools/docs/docs.h"
#include "tools/events/events.h"
#include "tools/fix/fix.h"
#include "tools/fmt/fmt.h"
#include "tools/lsp/lsp.h"
#include "tools/outline/outline.h"
#include "tools/test/test.h"
#include "tools/trace/trace.h"

namespace kvc {

namespace {

void out(const std::string& text) {
  std::cout << text;
  std::cout.flush();
}

// Standard output is flushed first, so that text already written there appears before the error
// when both streams go to one terminal.
void err_line(const std::string& text) {
  std::cout.flush();
  std::cerr << text << "\n";
  std::cerr.flush();
}

int version_report() {
  std::string text = "kvc " + std::string(G_KVC_VERSION) + "\n";
  // The summary of the running executable's own record; kvc built without
  // one shows that its sources are not recorded.
  const std::string summary = record_summary(prov_of(program_map_bytes(exe_path())));
  if (summary.empty()) text += "sources: not recorded (built by v0)\n";
  std::vector<std::string> shown;
  size_t pos = 0;
  // A last line without a newline is still read: nl becomes the size of the summary, and pos then
  // moves past it, which ends the loop.
  while (pos <= summary.size()) {
    size_t nl = summary.find('\n', pos);
    if (nl == std::string::npos) nl = summary.size();
    const std::string line = summary.substr(pos, nl - pos);
    pos = nl + 1;
    if (!rec_starts(line, "kivo: ") && !rec_starts(line, "sources: ") && !rec_starts(line, "runtime: ")) continue;
    bool seen = false;
    // A line already shown is dropped, so a record that repeats the same runtime line prints it
    // once.
    for (const auto& l : shown) seen = seen || l == line;
    if (seen) continue;
    shown.push_back(line);
    text += line + "\n";
  }
  out(text);
  return 0;
}

// Whether a word after the subcommand's name is a file or a name rather
// than an option or an option's value (--man and --home H are not).
bool names_something(const std::vector<std::string>& a) {
  for (size_t i = 2; i < a.size(); ++i) {
    const std::string& w = a[i];
    // The value of such an option is stepped over, so "kvc doc --home H" names nothing while "kvc
    // doc --home H std" does. A lone "-" counts as a name.
    if (w == "--home" || w == "--kinds" || w == "--target" || w == "--root") ++i;
    else if (w.empty() || w[0] != '-' || w == "-") return true;
  }
  return false;
}

// Whether the words name a subcommand that needs more words than it has:
// doc, trace, outline and fix a file, query its mode, file and name (or,
// at a position, file, file, line and column), refactor rename its file
// and two names.
bool missing_words(const std::vector<std::string>& a) {
  const size_t k = a.size() - 1;
  if (k < 1) return false;
  const std::string& w = a[1];
  if (w == "doc" || w == "trace" || w == "outline" || w == "fix") return !names_something(a);
  // The count is tested before a[2] is read. For example, "kvc query at a.kv b.kv 3" has k = 5,
  // one short of the column, and gets the help page.
  if (w == "query") return k < 4 || (a[2] == "at" && k < 6);
  if (w == "refactor") return k < 5 || a[2] != "rename";
  return false;
}

// The number of results of kvc docs -n: a whole number from 1 on (a
// count of 0, a negative or an overflowing one would show nothing, or say
// that nothing matches).
int64_t docs_count_value(const std::string& v) {
  constexpr int64_t kMost = 100000;
  // Six characters are enough for kMost and keep the parsed value at 999999 or less, so parsing
  // cannot overflow. Anything that is not all digits becomes 0 and fails the range test below with
  // the same message.
  const bool digits = !v.empty() && v.size() <= 6 && v.find_first_not_of("0123456789") == std::string::npos;
  const int64_t n = digits ? parse_int_prefix(v) : 0;
  if (n < 1 || n > kMost)
    fatal(-1, 0, "E0007",
          "kvc docs -n " + escaped_name(v) + ": the number of results is a whole number from 1 to " +
              std::to_string(kMost));
  return n;
}

// The value of kvc test --timeout: whole seconds, from 1 to a day.
int test_timeout_value(const std::string& v) {
  constexpr int64_t kLongest = 86400;
  // The length limit bounds the value before the range test, as for the docs count, and the
  // accepted range fits the int that is returned.
  const bool digits = !v.empty() && v.size() <= 6 && v.find_first_not_of("0123456789") == std::string::npos;
  const int64_t n = digits ? parse_int_prefix(v) : 0;
  if (n < 1 || n > kLongest)
    fatal(-1, 0, "E0007",
          "kvc test --timeout " + escaped_name(v) + ": the time limit of a test is a whole number of seconds from 1 to " +
              std::to_string(kLongest));
  return static_cast<int>(n);
}

}  // namespace

DocArgs read_doc_args(const std::vector<std::string>& a) {
  DocArgs d;
  bool named = false;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--man") d.man = true;
    else if (a[i] == "--brief") d.brief = true;
    else if (a[i] == "--home" && i + 1 < a.size()) d.home = a[++i];
    else if (!named) {
      d.name = a[i];
      named = true;
    }
  }
  return d;
}

// Words that are not options are joined by single spaces, so "kvc docs array slice" and "kvc docs
// 'array slice'" ask the same query.
DocsArgs read_docs_args(const std::vector<std::string>& a) {
  DocsArgs d;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--home" && i + 1 < a.size()) d.home = a[++i];
    else if (a[i] == "-n" && i + 1 < a.size()) d.count = docs_count_value(a[++i]);
    else if (a[i] == "--page" && i + 1 < a.size()) d.page = a[++i];
    else {
      if (!d.query.empty()) d.query += ' ';
      d.query += a[i];
    }
  }
  return d;
}

OutlineArgs read_outline_args(const std::vector<std::string>& a) {
  OutlineArgs o;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--home" && i + 1 < a.size()) o.home = a[++i];
    else if (a[i] == "--deps") o.deps = true;
    else o.files.push_back(a[i]);
  }
  return o;
}

// When several codes are given, the last one wins. With none, the code stays empty, which makes
// explain_main list the table.
ExplainArgs read_explain_args(const std::vector<std::string>& a) {
  ExplainArgs e;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--home" && i + 1 < a.size()) e.home = a[++i];
    else e.code = a[i];
  }
  return e;
}

FixArgs read_fix_args(const std::vector<std::string>& a) {
  static constexpr OptionWord kFixOptions[] = {
      {"--home", true}, {"--kinds", true}, {"--target", true}, {"--root", true}, {"--verify", false},
  };
  FixArgs f;
  for (size_t i = 2; i < a.size(); ++i) {
    std::string v;
    // The case numbers are row positions in kFixOptions, so a row that is inserted or moved there
    // needs the cases renumbered with it.
    switch (match_option(a, i, kFixOptions, &v, "kvc fix")) {
      case 0: f.home = v; break;
      case 1:
        // The kinds are checked while the words are read, before fix_program is given the program.
        fix::check_kinds(v);
        f.kinds = v;
        break;
      case 2: f.target = v; break;
      case 3: f.root = v; break;
      case 4: f.verify = true; break;
      default:
        if (!f.program.empty()) second_file("kvc fix", f.program, a[i]);
        f.program = a[i];
    }
  }
  return f;
}

test::TestOptions read_test_args(const std::vector<std::string>& a) {
  static constexpr OptionWord kTestOptions[] = {
      {"-g", false}, {"--filter", true}, {"--home", true}, {"--timeout", true}};
  test::TestOptions t;
  for (size_t i = 2; i < a.size(); ++i) {
    std::string v;
    // These cases follow the row order of kTestOptions; a word that matches no row is an input,
    // and inputs keep their order.
    switch (match_option(a, i, kTestOptions, &v, "kvc test")) {
      case 0: t.debug = true; break;
      case 1: t.filter = v; break;
      case 2: t.home = v; break;
      case 3: t.timeout_s = test_timeout_value(v); break;
      default: t.inputs.push_back(a[i]);
    }
  }
  return t;
}

// Only word 2 is looked at. An empty result means that no file was named.
std::string read_provenance_file(const std::vector<std::string>& a) {
  return a.size() > 2 && a[2] != "--home" ? a[2] : "";
}

std::pair<std::string, std::string> read_trace_args(const std::vector<std::string>& a) {
  std::string program = a.size() > 2 ? a[2] : "";
  std::string report = a.size() > 3 && a[3] != "--home" ? a[3] : "";
  return {program, report};
}

// On true, *status is set and hand is untouched; on false, hand is set and *status is untouched. A
// new branch has to keep to this, since the result tells the caller which of the two to read.
bool dispatch(Session& s, const std::vector<std::string>& a, int* status, HandOver& hand) {
  const size_t k = a.empty() ? 0 : a.size() - 1;
  // The index is not checked, so a condition has to test k before it calls w.
  auto w = [&](size_t i) -> const std::string& { return a[i]; };
  if (k == 1 && (w(1) == "-h" || w(1) == "--help" || w(1) == "help")) {
    out(help_text(G_KVC_VERSION));
    *status = 0;
    return true;
  }
  if (k == 2 && w(1) == "help") {
    std::string text = help_cmd_text(w(2));
    if (text.empty()) {
      err_line("kvc: no subcommand '" + w(2) + "' (kvc --help lists them)");
      *status = 2;
    } else {
      out(text);
      *status = 0;
    }
    return true;
  }
  if (k == 1 && w(1) == "--version") {
    *status = version_report();
    return true;
  }
  // kvc SUB --help: the subcommand's page.
  if (k >= 2 && (w(2) == "--help" || w(2) == "-h") && !help_cmd_text(w(1)).empty()) {
    out(help_cmd_text(w(1)));
    *status = 0;
    return true;
  }
  // A subcommand without the words it needs: its page on standard error.
  if (missing_words(a)) {
    std::cout.flush();
    std::cerr << help_cmd_text(w(1));
    std::cerr.flush();
    *status = 2;
    return true;
  }
  if (k >= 2 && w(1) == "doc") {
    DocArgs d = read_doc_args(a);
    // The flag is only ever raised here, so a brief setting already in the session stays on
    // without --brief.
    if (d.brief) s.drv.doc_brief = true;
    const bool index = d.name == "std" || d.name == "std/";
    std::string home;
    // An installation is searched for only when the name lies in the standard library; for an
    // ordinary file home stays empty, so documenting it needs no installation. The length test
    // leaves "std/" itself to the index.
    if (index || (d.name.size() > 4 && d.name.rfind("std/", 0) == 0)) {
      LoadContext lc;
      home = find_home(d.home, s.drv.exe_arg, lc);
      if (home.empty()) home_missing(lc);
    }
    if (index) *status = doc_index(home, d.man);
    else *status = doc_main(d.name, doc_path(d.name, home), d.man, s.drv.doc_brief, s.diag);
    return true;
  }
  if (k >= 1 && w(1) == "manifest") {
    *status = manifest_main(s, a);
    return true;
  }
  if (k >= 1 && w(1) == "docs") {
    // The pages embedded in this executable serve without --home; the
    // installation adds its standard library (or all pages when none are
    // embedded).
    DocsArgs d = read_docs_args(a);
    DocsSet set;
    // With --home the set stays empty at this point, which sends the pages through docs_read
    // below.
    if (d.home.empty()) set = docs_embedded(exe_path());
    LoadContext lc;
    const std::string home = find_home(d.home, s.drv.exe_arg, lc);
    if (set.empty()) {
      if (home.empty()) home_missing(lc);
      set = docs_read(home + "/docs");
      if (set.empty())
        fatal(-1, 0, "E0002", "no docs at " + home + "/docs (run make in kvc's source tree: it lays them out beside the compiler)");
    }
    // When the embedded pages were found, a missing installation is no error: the standard library
    // is just not added.
    if (!home.empty()) docs_add_std(set, home);
    // Without a query the pages are browsed, and only then does --page count; the number given
    // with -n is used only by the search.
    if (d.query.empty()) {
      *status = browse::browse_main(set, home, d.page);
      return true;
    }
    *status = docs_main(d.query, set, d.count, s.diag);
    return true;
  }
  if (k >= 1 && w(1) == "fmt") {
    // The options are read before any file is formatted: a misspelt
    // --check is refused rather than taken as a path while the files
    // after it are rewritten.
    static constexpr OptionWord kFmtOptions[] = {{"--check", false}, {"--home", true}};
    std::vector<std::string> paths;
    bool check = false;
    for (size_t i = 2; i < a.size(); ++i) {
      std::string v;
      // A negative row marks a word that is no option, here a path.
      const int row = match_option(a, i, kFmtOptions, &v, "kvc fmt");
      if (row == 0) check = true;
      else if (row < 0) paths.push_back(a[i]);
    }
    *status = fmt_main(paths, check, s.diag.message_format);
    return true;
  }
  if (k >= 1 && w(1) == "build") {
    *status = build_main(s, a);
    return true;
  }
  if (k >= 1 && w(1) == "run") {
    *status = run_main(s, a);
    return true;
  }
  if (k >= 1 && w(1) == "provenance") {
    *status = prov_main(s.diag, read_provenance_file(a));
    return true;
  }
  if (k >= 2 && w(1) == "trace") {
    auto [program, report] = read_trace_args(a);
    *status = trace_main(program, report, s.diag);
    return true;
  }
  if (k >= 2 && w(1) == "outline") {
    OutlineArgs o = read_outline_args(a);
    LoadContext lc;
    *status = outline_main(o.files, find_home(o.home, s.drv.exe_arg, lc), o.deps, s.diag);
    return true;
  }
  if (k >= 1 && w(1) == "explain") {
    ExplainArgs e = read_explain_args(a);
    *status = explain_main(e.code, e.home, s.drv.exe_arg);
    return true;
  }
  if (k >= 1 && w(1) == "events") {
    *status = events::events_main(s.diag, a);
    return true;
  }
  // The test options and the native parts are both evaluated before test_main starts, in an order
  // C++ leaves open, so neither may depend on the other.
  if (k >= 1 && w(1) == "test") {
    *status = test::test_main(s.diag, read_test_args(a), test_native_parts(s));
    return true;
  }
  if (k >= 1 && w(1) == "fuzz") {
    err_line(
        "kvc fuzz is kvfz now: kvfz FILE [--target NAME] [options] (guides/TOOLS.md, "
        "\"Fuzzing\")");
    *status = 2;
    return true;
  }
  if (k >= 1 && w(1) == "profile") {
    *status = profile_main(s.diag, a);
    return true;
  }
  if (k >= 1 && w(1) == "lsp") {
    // --home is recognized only directly after "lsp" and with a value behind it; otherwise the
    // search starts from an empty home.
    LoadContext lc;
    *status = lsp::lsp_main(s.diag, a, find_home(k >= 3 && w(2) == "--home" ? w(3) : "", s.drv.exe_arg, lc));
    return true;
  }
  if (k >= 6 && w(1) == "query" && w(2) == "at") {
    s.rf.mode = "at";
    s.rf.at_file = w(4);
    s.rf.line = parse_int_prefix(w(5));
    s.rf.col = parse_int_prefix(w(6));
    hand = {w(3), StopStage::CheckOnly, 7};
    return false;
  }
  if (k >= 4 && w(1) == "query") {
    // Only def and refs take a name; any other word is refused here, so
    // that it never reaches the search as a mode it does not know.
    if (w(2) != "def" && w(2) != "refs") {
      err_line("kvc: no query mode '" + w(2) + "': kvc query def|refs <file.kv> <name>");
      *status = 2;
      return true;
    }
    s.rf.mode = w(2);
    s.rf.name = w(4);
    // Words 1 to 4 are used up: the subcommand, the mode, the file and the name. The number handed
    // on is the index of the word after them.
    hand = {w(3), StopStage::CheckOnly, 5};
    return false;
  }
  if (k >= 2 && w(1) == "fix") {
    FixArgs f = read_fix_args(a);
    // A home given with --home is passed on as it stands; the search runs only without one.
    if (f.home.empty()) {
      LoadContext lc;
      f.home = find_home("", s.drv.exe_arg, lc);
    }
    *status = fix::fix_program(s.diag, f.program, f.home, f.kinds, f.target, f.root, f.verify);
    return true;
  }
  // Another word than "rename", or too few words, was already answered with the help page by
  // missing_words.
  if (k >= 5 && w(1) == "refactor" && w(2) == "rename") {
    s.rf.mode = "rename";
    s.rf.name = w(4);
    s.rf.new_name = w(5);
    hand = {w(3), StopStage::CheckOnly, 6};
    return false;
  }
  // No branch took the words, so they are handed on from word 1, with no file chosen and no stage
  // to stop at.
  hand = {"", StopStage::None, 1};
  return false;
}

}  // namespace kvc
