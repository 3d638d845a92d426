// The phases of one compilation, in their fixed order.
#include <iostream>

#include "driver/driver.h"
#include "driver/home.h"
#include "pkg/package.h"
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
  bool is_std = cv.program.size() > 4 && cv.program.rfind("std/", 0) == 0;
  if (!packages_read(s.pkg) && !cv.runtime && !is_std) {
    std::string pkg_dir = package_above(dir_of(cv.program));
    if (!pkg_dir.empty()) {
      if (pk_is_abs(pkg_dir) && !pk_is_abs(cv.program)) {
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
    TokenStream ts = lex(text, 0);
    intern_tokens(ts, names, 0);
    std::cout << token_listing(ts) << std::flush;
    return 0;
  }

  // 6. Parsing.
  not_built("phase 'parsing'");
}

}  // namespace kvc
