/*
 * Both checks of a confined build work on what is already loaded: one walks the syntax tree for C
 * declarations, the other lexes the sources again and compares identifiers with names gathered
 * from the monitor's modules. They share the boundary between program and runtime files, report a
 * finding as a fatal diagnostic, and leave their lists in s.link.
 */
#include "driver/monitor.h"

#include "syntax/diag.h"
#include "syntax/lexer.h"

namespace kvc {

namespace {

const char* const kFfiHelp =
    "leave the C out of this build, or give the profile (ffi allow) (it is then advisory: W1004); "
    "guides/SANDBOX.md, C code";

// The first file index that is not the program's.
int64_t program_end(const Session& s) {
  // A negative runtime_files means no boundary is set, so all files count as the program's. With 5
  // files and runtime_files 3, the program's are 0 to 2.
  return s.diag.runtime_files >= 0 ? s.diag.runtime_files
                                   : static_cast<int64_t>(s.diag.files.size());
}

// The size test comes first because the subtraction would wrap around for an s shorter than t.
bool ends_with(const std::string& s, std::string_view t) {
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

void mon_ffi_check(Session& s, const SyntaxTree& t, const Interner& in,
                   const std::vector<int64_t>& extern_bodies, bool ffi_allowed) {
  // Emptied even when C is denied, so names from an earlier run cannot stay in the list.
  s.link.sfi_c_names.clear();
  int64_t first = program_end(s);
  for (int64_t id = 0; id < t.size(); id++) {
    size_t k = static_cast<size_t>(id);
    // Nodes without a file, and those of runtime files, are passed over: the runtime's own C
    // declarations are neither refused nor listed.
    if (t.kinds[k] != G_D_FFI || t.c[k] == 3 || t.files[k] < 0 || t.files[k] >= first) continue;
    const std::string& name = in.names[static_cast<size_t>(t.f[k])];
    if (ffi_allowed) {
      s.link.sfi_c_names.push_back("_" + name);
      continue;
    }
    fatal_help(t.files[k], t.lines[k], t.span_starts[k], t.span_ends[k], "E1010",
               "C code (extern fn " + name +
                   ") in a build whose profile has (ffi deny), the default: C reaches the OS past "
                   "the monitor",
               kFfiHelp);
  }
  // Reached under a denying profile only when the loop found no declaration to refuse; the first
  // body in parse order stands for the rest.
  if (!ffi_allowed && !extern_bodies.empty()) {
    size_t k = static_cast<size_t>(extern_bodies[0]);
    fatal_help(t.files[k], t.lines[k], t.span_starts[k], t.span_ends[k], "E1010",
               "a function C calls (extern with a body) in a build whose profile has (ffi deny), "
               "the default: C reaches the OS past the monitor",
               kFfiHelp);
  }
}

void mon_names_check(Session& s, const std::string& monitor_text) {
  std::vector<std::string> names;
  const auto& files = s.diag.files;
  for (size_t i = 0; i < files.size(); i++) {
    const std::string& f = files[i];
    if (!ends_with(f, "rt/profile.kv") && f != "<profile>") continue;
    // "<profile>" is a label and not a path to read, so its text comes from the caller.
    std::string text = f == "<profile>" ? monitor_text : read_source(s.diag, f);
    TokenStream ts = lex(text, static_cast<int64_t>(i));
    // Brace depth keeps local names out: of "fn f() { let x = 1 }" only f is collected, since the
    // let stands at depth 1.
    int64_t depth = 0;
    for (int64_t k = 0; k < ts.size(); k++) {
      std::string_view w = ts.text(k);
      if (w == "{") depth++;
      if (w == "}") depth--;
      if (depth == 0 && (w == "fn" || w == "struct" || w == "var" || w == "let") &&
          k + 1 < ts.size()) {
        // Copied, because the token text is a view and names is used after this token stream is
        // gone.
        std::string next(ts.text(k + 1));
        names.push_back(next);
        if (w == "var" || w == "let") s.link.sfi_mon_globals.push_back("G_" + next);
      }
    }
  }
  int64_t first = program_end(s);
  for (int64_t i = 0; i < first && i < static_cast<int64_t>(files.size()); i++) {
    const std::string& f = files[static_cast<size_t>(i)];
    // The prelude's index lies below the boundary although it is not a source file of the program.
    if (f == "<prelude>") continue;
    TokenStream ts = lex(read_source(s.diag, f), i);
    for (int64_t k = 0; k < ts.size(); k++) {
      if (ts.kinds[static_cast<size_t>(k)] != G_T_IDENT) continue;
      // With the entry "main", the declaration "fn main" and the member "x.main" pass, while a
      // call "main()" is refused.
      std::string_view w = ts.text(k);
      // The entry runs once, called by the program's start after the
      // monitor has started: the program itself never names it but to
      // declare it (a global's initialiser would otherwise run it first).
      if (w == s.diag.entry && (k == 0 || (ts.text(k - 1) != "fn" && ts.text(k - 1) != ".")))
        fatal_at(i, ts.lines[static_cast<size_t>(k)], ts.starts[static_cast<size_t>(k)],
                 ts.end(static_cast<size_t>(k)), "E1013",
                 std::string(w) + " is the program's entry, which runs once after the monitor has started: "
                     "a program built with a profile cannot name it");
      // Unlike the entry, these names have no exception for declarations or members: if "poll" was
      // collected, "fn poll" and "x.poll" are both refused, but "poll2" passes since the whole
      // word must match.
      for (const auto& n : names)
        if (n == w)
          fatal_at(i, ts.lines[static_cast<size_t>(k)], ts.starts[static_cast<size_t>(k)],
                   ts.end(static_cast<size_t>(k)), "E1013",
                   n + " is the monitor's (rt/profile.kv): a program built with a profile cannot "
                       "name it");
    }
  }
}

}  // namespace kvc
