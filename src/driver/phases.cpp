// The phases of one compilation, in their fixed order.
#include <iostream>

#include "driver/driver.h"
#include "driver/home.h"
#include "support/files.h"
#include "syntax/diag.h"
#include "syntax/intern.h"
#include "syntax/lexer.h"

namespace kvc {

namespace {

// Looks for a package manifest in the program's directory and above.
bool package_above(const std::string& program) {
  std::string dir = normalize_path(abs_path(PathState{}, program));
  for (;;) {
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return false;
    dir = dir.substr(0, slash);
    if (file_exists((dir.empty() ? std::string("/") : dir) + "/index.json")) return true;
    if (dir.empty()) return false;
  }
}

}  // namespace

int run_phases(Session& s, CompileValues& cv) {
  // 1. The program's path, and whether PWD can be trusted for it.
  cv.program = normalize_path(cv.program);
  check_pwd(s.paths, cv.program);

  // 2. The package around the program file.
  bool is_std = cv.program.size() > 4 && cv.program.rfind("std/", 0) == 0;
  if (!cv.runtime && !is_std && package_above(cv.program)) not_built("phase 'package'");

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
    s.diag.files.push_back(cv.program);
    TokenStream ts = lex(text, 0);
    intern_tokens(ts, names, 0);
    std::cout << token_listing(ts) << std::flush;
    return 0;
  }

  // 6. Parsing.
  not_built("phase 'parsing'");
}

}  // namespace kvc
