// kvc outline: a line-based lister of the imports and declarations of Kivo
// source files. Nothing is lexed or parsed: a declaration is recognised by
// the text its line begins with.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/package.h"
#include "syntax/diag.h"

namespace kvc {

// The state of one outline run.
struct OutlineRun {
  std::vector<std::string> out;   // the printout, one entry per line
  std::vector<std::string> deps;  // the files the outlined files import
  std::vector<std::string> seen;  // cleaned paths of the files outlined
  std::string home;               // the installation directory, or ""
  std::string cwd;                // PWD, set when package imports need it
  PkgState pkgs;                  // the packages import paths resolve through
};

// The line-level routines.
std::vector<std::string> ol_lines(std::string_view text);
bool ol_starts(std::string_view s, std::string_view prefix);
std::string ol_trim(std::string_view s);
int64_t ol_indent(std::string_view line);
std::string ol_squeeze(std::string_view text);
bool ol_is_decl(std::string_view trimmed);
std::string ol_decl(const std::vector<std::string>& lines, size_t first);
std::string ol_doc_above(const std::vector<std::string>& lines, size_t first);
std::string ol_import_path(const OutlineRun& run, std::string_view file, std::string_view path);
std::string ol_clean(std::string_view path);
std::string ol_num(int64_t n);

// Appends the printout of one file to run.out and its imports to run.deps.
void ol_file(OutlineRun& run, const std::string& path);
// Outlines the .kv files under the directory, then its subdirectories.
void ol_dir(OutlineRun& run, const std::string& dir);

// The subcommand: 0, or 1 after a named file that cannot be read (E0002
// through say_error, nothing printed on standard output).
int outline_main(const std::vector<std::string>& paths, const std::string& home, bool deps,
                 const DiagState& diag);

}  // namespace kvc
