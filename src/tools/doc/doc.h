// kvc doc: a module's "//!" and "///" comments rendered as markdown, a
// manual page or a brief summary, and the index of the standard library.
// The reader works on source text line by line with fixed prefixes; it
// never reports a problem in the source.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "syntax/diag.h"

namespace kvc {

// The documentation of one module read from its source text.
struct ModuleDoc {
  std::vector<std::string> module_lines;    // the "//!" lines at the top
  std::vector<std::string> signatures;      // documented declarations
  std::vector<std::string> doc_texts;       // their "///" comments, parallel
  std::vector<std::string> reexports;       // names of "export name;" lines
  std::vector<std::string> import_locals;   // brace-imported names as seen here
  std::vector<std::string> import_names;    // as their module declares them
  std::vector<std::string> import_paths;    // their modules' files
};

// The files read while following re-exports in one command: their number
// is bounded, and each module is read and parsed once, whatever the path
// that reaches it (a module that re-exports itself over and over is read
// once). A module is known by its file (device and inode) and the
// directory its imports are taken from; -1 marks one that cannot be read
// or is empty.
struct DocReads {
  using Key = std::tuple<uint64_t, uint64_t, std::string>;
  int64_t count = 0;
  std::map<Key, int64_t> index;  // into docs
  std::deque<ModuleDoc> docs;    // stable while more are added
};

// Text functions shared by the reader, the renderers and the index.
std::vector<std::string> doc_lines(std::string_view text);
std::string doc_join(const std::vector<std::string>& items, std::string_view sep);
std::string doc_after(std::string_view text, size_t n);
bool doc_starts(std::string_view text, std::string_view prefix);
bool doc_has(std::string_view text, std::string_view part);
std::string doc_trim(std::string_view text);

// Line tools of the reader.
std::string no_attrs(std::string_view line);
bool is_reexport(std::string_view line);
std::string signature(std::string_view decl);
std::string decl_title(std::string_view decl);
bool is_name_char(char c);
void doc_imports(std::string_view path, std::string_view text, ModuleDoc& doc);

ModuleDoc read_doc(std::string_view path, std::string_view text);
ModuleDoc full_doc(const std::string& path, std::string_view text, DocReads& reads);
// The module at path as read_doc gives it, read once per command; null
// when it cannot be read or is empty.
const ModuleDoc* module_doc(const std::string& path, DocReads& reads);
void find_decl(const std::string& path, const std::string& name, int64_t depth,
               std::vector<std::string>& sigs, std::vector<std::string>& docs, DocReads& reads);

// Renderers.
std::string doc_markdown(std::string_view name, const ModuleDoc& doc);
std::string doc_roff(std::string_view name, const ModuleDoc& doc);
std::string doc_brief(std::string_view name, const ModuleDoc& doc);
std::string roff_text(const std::vector<std::string>& lines);
// The text made safe for roff: control bytes written as \xHH, every
// backslash as \e, a "." or "'" that starts a line guarded by \&.
std::string roff_escape(std::string_view text);
std::string first_sentence(std::string_view text);

// The file a module name names: the installation's std/NAME for a "std/"
// name, otherwise the name itself; ".kv" appended unless it ends so.
std::string doc_path(const std::string& name, const std::string& home);

// The command: prints the module's page; 1 after E0002 (through say_error)
// for a file that cannot be read or is empty.
int doc_main(const std::string& name, const std::string& path, bool man, bool brief,
             const DiagState& diag);
// The markdown page as a string; "" when the file cannot be read or is empty.
// The reads count toward the bound of the command that renders the pages.
std::string doc_render(const std::string& name, const std::string& path, DocReads& reads);

// The standard-library index.
int doc_index(const std::string& home, bool man);
std::vector<std::string> doc_modules(const std::string& home);
void index_dir(const std::string& home, const std::string& rel, std::vector<std::string>& paths,
               std::vector<std::string>& summaries);
std::string module_summary(std::string_view text, std::string_view module);

}  // namespace kvc
