// The fixes that the compiler reports in fix mode: reading a report into
// fix records and error lines, turning the fixes of one file into its new
// text, and the `kvc fix` driver that applies them round after round.
// The reader and the text edits print nothing and know nothing of the
// driver, so the language server can use them too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvc {

struct DiagState;

namespace fix {

// One fix line of a report: FIX, kind, file, start, end and the payload.
struct FixRecord {
  std::string kind;
  std::string file;
  int64_t start = 0;
  int64_t end = 0;
  std::string payload;
};

// One edit at a byte offset of the unedited text.
enum EditKind : int64_t { kInsert = 0, kClose = 1, kOpen = 2, kDelete = 3 };

struct TextEdit {
  int64_t at = 0;
  int64_t kind = kInsert;
  // close/open: the width of the wrapped span; delete: the bytes removed.
  int64_t width = 0;
  std::string text;
};

// --- report.cpp: byte tests, edit application, report reading ---

// Whether `s` stands in the text at the offset; false for an offset that
// is negative or from which `s` would run past the end.
bool at_is(std::string_view text, int64_t at, std::string_view s);
// The first offset at or after `from` where the needle stands, or -1.
int64_t find(std::string_view text, std::string_view needle, int64_t from);
// The text's byte at the offset, 0 outside it.
char byte_at(std::string_view text, int64_t at);
// The bytes [start, start + len) of the text, both clamped into it.
std::string clip(std::string_view text, int64_t start, int64_t len);
// Applies every edit in one pass; offsets outside the text act as its
// ends. At one offset: inserts (equal texts once, sorted), then closes
// from the narrowest span, then opens from the widest.
std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits);

// The line cut at every tab; n tabs give n + 1 fields.
std::vector<std::string> split_tabs(std::string_view line);
bool has(std::string_view text, std::string_view part);
// Appends the report's fix lines and error lines (a line holding
// ": error: " or ": error[", or beginning with "error[" or "error: ", the
// form of an error without a place) to the lists.
void parse_report(std::string_view text, std::vector<FixRecord>& fixes,
                  std::vector<std::string>& errors);

// --- kinds.cpp: the edits of every fix kind ---

// The file's text with its fixes applied; adds one to `counter` for each
// distinct fix of the file, whether or not its text fits.
std::string fixed_text(const std::string& file, std::string_view text,
                       const std::vector<FixRecord>& fixes, int64_t& counter);
int64_t signature_end(std::string_view text, int64_t p);
bool refinement_at(std::string_view text, int64_t p);
int64_t match_close(std::string_view text, int64_t p);
int64_t skip_quoted(std::string_view text, int64_t p);
std::string repeat_str(std::string_view s, int64_t n);

// The edits of a "names" fix, appended to `edits`; a library call's module
// import is appended to `aliases` and `modules`.
void names_edits(std::string_view text, const FixRecord& fix, const std::vector<FixRecord>& fixes,
                 std::vector<TextEdit>& edits, std::vector<std::string>& aliases,
                 std::vector<std::string>& modules);
bool plain_operand(std::string_view s);

// The member imports and module imports that fixes add.
std::string add_imports(std::string_view text, const std::vector<std::string>& names,
                        const std::vector<std::string>& paths);
std::string add_import(std::string_view text, const std::string& path,
                       const std::vector<std::string>& names);
std::string add_module_import(std::string_view text, const std::string& alias,
                              const std::string& path);
std::string module_alias(std::string_view text, const std::string& path);
std::string format_import(const std::vector<std::string>& names, const std::string& path);
std::string trim(std::string_view s);

// A delete of the struct's lines and an insert of it above the enclosing
// top-level declaration; empty when the offsets do not fit the text.
std::vector<TextEdit> hoist_edits(std::string_view text, int64_t s, int64_t t, int64_t top);

// --- driver.cpp: kvc fix ---

// Every kind of fix the compiler writes and what a fix of it writes: the
// words that --kinds takes, in the order kvc help fix lists them.
struct FixKindRow {
  std::string_view kind;
  std::string_view writes;
};
inline constexpr FixKindRow kFixKinds[] = {
    {"try", "? after a call that can fail"},
    {"declare", "| F: a failure that leaves a function added to its signature"},
    {"cover", "the missing arm of a match, P => {}"},
    {"unpure", "pure taken off a function that can fail"},
    {"export", "export before a declaration another file uses"},
    {"import", "an import of a name declared in another file"},
    {"names", "a call of a builtin's old name in its current form (push(mut &xs, v) to xs.push(v))"},
    {"callfn", "the length as the field it is (xs.len() to xs.len)"},
    {"replace", "the Kivo form of another language's (let mut to var, exit(n) in main to return n)"},
    {"drop", "a token Kivo does not have taken out (the ! of println!, a ; after a declaration)"},
    {"hoist", "a struct declared in a function moved above the function"},
    {"wrap", "(...)? around arithmetic or a cast the verifier cannot prove (kvc fix --verify)"},
};
// The kinds, comma-separated, in the table's order.
std::string kind_names();
// Fails with E0007 when a comma-separated piece of a --kinds value is no
// kind of fix.
void check_kinds(std::string_view kinds);

bool kind_wanted(std::string_view kinds, const FixRecord& fix);
// Whether the file lies under the directory (a normalised prefix ending
// in "/"), or, with no directory, is a relative path that stays below.
bool under(const std::string& file, const std::string& dir);
// Rewrites the files that the fixes name; the number of fixes counted.
int64_t apply_fixes(const std::vector<FixRecord>& fixes);
// `verify` makes the verifier's obligations errors, whose fixes apply.
int fix_program(const DiagState& diag, const std::string& file, const std::string& home,
                const std::string& kinds, const std::string& target, const std::string& root, bool verify);

}  // namespace fix
}  // namespace kvc
