// The phases of one compilation, in their fixed order.
#include <iostream>

#include "codegen/dump.h"
#include "driver/driver.h"
#include "driver/frontend.h"
#include "driver/home.h"
#include "driver/load.h"
#include "pkg/package.h"
#include "resolve/resolve.h"
#include "support/files.h"
#include "syntax/diag.h"
#include "syntax/intern.h"
#include "syntax/lexer.h"

namespace kvc {

int run_phases(Session& s, CompileValues& cv) {
  // 1. The program's path, and whether PWD can be trusted for it.
  cv.program = normalize_path(cv.program);
  // A name that would break the one-line forms of diagnostics and fix
  // lines is refused before anything shows it.
  check_file_name(cv.program);
  check_pwd(s.paths, cv.program);

  // 2. The package around the program file.
  // The nearest directory at or above the program's that holds a manifest
  // is read with its dependencies; a program outside it compiles alone.
  if (!packages_read(s.pkg) && !cv.runtime && !is_std(cv.program)) {
    std::string pkg_dir = package_above(dir_of(cv.program));
    if (!pkg_dir.empty()) {
      if (is_absolute(pkg_dir) && !is_absolute(cv.program)) {
        cv.program = normalize_path(pk_cwd() + "/" + cv.program);
        s.diag.shown_cwd = normalize_path(pk_cwd()) + "/";
        s.diag.shown_pkg = pkg_dir;
      }
      if (read_file_package(s.pkg, s.diag, pkg_dir, cv.program) > 0) return 1;
    }
  }

  // 3. The secure profile.
  if (!cv.profile.empty()) not_built("phase 'secure profile'");

  // 4. The program file.
  std::string text = read_source(s.diag, cv.program);
  if (text.empty())
    fatal_name(s.diag, -1, 0, "E0002", "cannot open input file (missing, unreadable or empty)",
               cv.program);

  // 5. The interner, keywords first so that a keyword's index is its name
  // id. With --tokens the program file alone is lexed and listed.
  Interner names = interner_new();
  intern_keywords(names);
  if (cv.stop == "--tokens") {
    add_file(s.diag, cv.program);
    TokenStream ts = lex(std::move(text), 0);
    intern_tokens(ts, names, 0);
    write_token_listing(ts, std::cout);
    std::cout << std::flush;
    return 0;
  }

  // 6. The records of the compilation, the installation, and the loading
  // of the prelude (file 0), the program (file 1) and everything it
  // imports, depth first. Runtime source modules are loaded only for a
  // compilation that goes on to produce code.
  ParserState ps = parser_new(std::move(names), &s.diag);
  LoadContext lc;
  lc.home = find_home(cv.home_given, s.drv.exe_arg, lc);
  s.diag.std_dir = std_dir_of(lc.home);
  load_prelude(s, ps, lc);
  // A build that produces code loads the runtime's source modules and,
  // with --fs-backend, sends the program's file primitives to the backend.
  // No build produces code until the checking phases exist.
  constexpr bool code_phases_built = false;
  const bool makes_code =
      code_phases_built && cv.stop.empty() && s.rf.mode.empty() && !s.drv.allocs_report;
  s.front.fs_rename = makes_code && !s.drv.fs_backend.empty();
  if (cv.runtime) s.diag.runtime_entry = static_cast<int64_t>(s.diag.files.size());
  load_file(s, ps, lc, cv.program, std::move(text));
  if (cv.runtime) {
    s.load.core_loaded = true;
    load_runtime(s, ps, lc, "rt/core.kv");
  }
  if (makes_code) load_runtime_modules(s, ps, lc, cv);
  mem_phase(s, "lex + parse");
  // No later phase reads the last file's tokens.
  ps.tokens = TokenStream();

  // 7. Names, across all files; a query or rename is answered here and
  // ends the compilation.
  resolve_modules(s, ps, lc);
  mem_phase(s, "resolve");
  if (!s.rf.mode.empty()) return fix_flush(s.diag) ? 0 : 1;

  // 8. The stops after resolution.
  if (cv.stop == "--ast") {
    for (int64_t d : lc.decls) {
      std::string buf;
      dump_node(ps, d, buf);
      std::cout << buf << '\n';
    }
    std::cout << std::flush;
    return 0;
  }
  if (cv.stop == "--parse-only") {
    std::cout << lc.decls.size() << " declarations, " << ps.tree.size() << " nodes parsed"
              << std::endl;
    return 0;
  }
  not_built("phase 'checking'");
}

}  // namespace kvc
