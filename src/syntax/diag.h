// Diagnostics: the error record, its short and full printed forms,
// warnings, fix lines, the report channel, the file table with the names
// shown to the user, source reading with editor overlays, and the option
// state of the source module.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/source.h"

namespace kvc {

// An error or warning. An error that ends a compilation is thrown as a
// Diagnostic and caught by the driver, which prints it.
struct Diagnostic {
  int64_t file = -1;   // index into the file table; -1 for none
  int64_t line = 0;    // 1-based; 0 for none
  std::string message;
  std::string code;    // "E0101", "W0222", or empty
  int64_t start = -1;  // byte offset of the span in the file's text
  int64_t end = -1;    // just past the span
  std::string help;
  // Further places that explain the error (where a borrow was taken, where
  // it is used later): one line each after the help in the full form.
  std::vector<std::string> notes = {};
};

// The module state of the source and diagnostics module, one per process.
// Per-run fields are cleared by diag_reset; the rest persist.
struct DiagState {
  // The printed form: only "short" selects the one-line form.
  std::string message_format = "full";
  std::vector<std::string> warned;  // keys of the warnings printed this run

  // Fix lines and the report file.
  bool fix_mode = false;
  std::string fix_file;
  std::string fix_buf;

  // The file table and the names shown.
  std::vector<std::string> files;
  int64_t runtime_files = -1;
  int64_t runtime_entry = -1;
  std::string shown_cwd;
  std::string shown_pkg;
  std::string std_dir;

  // Editor overlays: unsaved text read in a file's place.
  std::vector<std::string> overlay_real;
  std::vector<std::string> overlay_tmp;
  // --report-reads: every path whose source was asked for (through an
  // overlay or not) is kept, and the report ends with one "read" line per
  // path, so that an editor learns which of its texts a run can read.
  bool report_reads = false;
  mutable std::vector<std::string> sources_asked;
  // The other files the compilation read: the package manifests, the
  // secure profile's files.
  std::vector<std::string> read_also;

  // Option state read by later phases.
  std::string entry = "main";
  bool lib_mode = false;
  int on_failure = 0;  // 0 exit, 1 halt, 2 reboot
  std::vector<std::string> soft_codes;
};

// Resets the per-run state at the start of a compilation.
void diag_reset(DiagState& d);

// Makers: each throws the Diagnostic it builds.
// A phase, subcommand or option whose subsystem is not built: E0099.
[[noreturn]] void not_built(const std::string& what);

[[noreturn]] void fatal(int64_t file, int64_t line, const std::string& code,
                        const std::string& message);
[[noreturn]] void fatal_at(int64_t file, int64_t line, int64_t start, int64_t end,
                           const std::string& code, const std::string& message);
[[noreturn]] void fatal_help(int64_t file, int64_t line, int64_t start, int64_t end,
                             const std::string& code, const std::string& message,
                             const std::string& help);
[[noreturn]] void fatal_name(const DiagState& d, int64_t file, int64_t line,
                             const std::string& code, const std::string& message,
                             const std::string& path);

// Printing.
std::string text_as(const DiagState& d, const Diagnostic& g, const std::string& kind);
std::string error_text(const DiagState& d, const Diagnostic& g);
std::string full_as(const DiagState& d, const Diagnostic& g, const std::string& help,
                    const std::string& kind);
std::string error_full(const DiagState& d, const Diagnostic& g, const std::string& help);
std::string error_report(const DiagState& d, const Diagnostic& g, const std::string& help);
std::string pad_of(const Diagnostic& g);
int64_t diag_line_start(const std::string& source, const Diagnostic& g);
int64_t diag_column(const DiagState& d, const Diagnostic& g);

// Warnings (each printed at most once per run) and position-less errors.
void warn_at(DiagState& d, int64_t file, int64_t line, int64_t start, int64_t end,
             const std::string& code, const std::string& message);
void say_error(const DiagState& d, const std::string& where, const std::string& code,
               const std::string& message);

// The report channel, fix lines and the report file.
void report(DiagState& d, const std::string& text);
std::string fix_line_text(const DiagState& d, const std::string& kind, int64_t file,
                          int64_t first, int64_t second, const std::string& text);
void fix_line(DiagState& d, const std::string& kind, int64_t file, int64_t first,
              int64_t second, const std::string& text);
// Names the report file (--fix-file, --report) and selects the short
// message form. The file is not touched: only the last one named counts.
void set_report_file(DiagState& d, const std::string& path);
// After the options: refuses (E0006) a report file that is the program
// file or an overlay's text, or that cannot be opened for writing; it is
// created when missing but not truncated yet.
void open_report_file(DiagState& d, const std::string& program);
// Whether the path names a file the compilation read: one of its file
// table, an overlay's text or another file it read (`read_also`), by
// spelling or as the same file (links count). No file it read may be
// written as an output.
bool read_by_compilation(const DiagState& d, const std::string& path);
// After the compilation's sources are read: refuses (E0006) a report file
// that is one of them, then empties it, so that a report left by an
// earlier run is never read as this run's.
void claim_report_file(DiagState& d);
// Writes the report buffer to the report file (with --report-reads, then
// "read", a tab and the path, a line for each distinct path whose source
// was asked for, in the order first asked; a path that would break the
// line form is left out). When the write fails, or
// the file is one of the compilation's sources, says so on standard error
// (E0006) and returns false; the caller then must not
// end with status 0.
bool fix_flush(const DiagState& d);

// Softened codes (--soften): whether the code is one, and the one-line
// warning written to standard error in place of the error.
bool softened(const DiagState& d, const std::string& code);
std::string soft_text(const std::string& code, int64_t line, const std::string& message);
void soft_warning(const std::string& code, int64_t line, const std::string& message);

// Writes the text and a newline to standard error, in one write when the
// text is at most 4000 bytes.
void eprintln(const std::string& text);

// Files and paths.
bool runtime_file(const DiagState& d, int64_t id);
std::string file_name(const DiagState& d, int64_t id);
std::string shown_path(const DiagState& d, const std::string& path);
std::string shown_file(const DiagState& d, int64_t id);
// The text of a source file (its overlay's when it has one); empty when it
// cannot be read. E0002 for a file larger than the input limit.
std::string read_source(const DiagState& d, const std::string& path);
// The same as the lexer takes it: a large file is mapped, not copied.
SourceText read_source_text(const DiagState& d, const std::string& path);
// Whether a path holds a tab, line feed or carriage return: such a name
// would break the one-line forms (short diagnostics, fix lines) and could
// forge a record in them, so it is refused (check_file_name, E0002).
bool unsafe_file_name(const std::string& path);
// The text with tab, line feed and carriage return written as \t, \n, \r:
// how a file name, or any other value taken from outside (a URL, a
// profile or backend name), is written into a one-line message.
std::string escaped_name(const std::string& text);
void check_file_name(const std::string& path);
// Appends a path to the file table after check_file_name; returns its id.
int64_t add_file(DiagState& d, const std::string& path);
std::string normalize_path(const std::string& path);

}  // namespace kvc
