/*
 * Builds the compiler's help pages as strings from constant tables of subcommands and options. The
 * main page walks both tables, and a subcommand's page picks one row and adds extra sections for
 * build and fix. Both go through the same word wrapper and row layout, so columns line up across
 * pages. The subcommand test reads the same table, so a new row is recognised and documented at
 * once. Nothing is printed here and no state is kept.
 */
#include "driver/help.h"

#include "tools/fix/fix.h"

namespace kvc {

namespace {

// Holds bare pointers to string literals, which lets the table be constexpr; help_cmds turns the
// rows into CommandRow strings for callers.
struct RowText {
  const char* name;
  const char* args;
  const char* description;
};

// Row order is the order on the main help page. Names must be unique, as help_cmd_text stops at
// the first match, and an empty args string means that the subcommand takes none.
constexpr RowText kCommands[] = {
    {"build", "[<dir>] [--target <target>] [--product <name>] [-v] [-O0] [-g]",
     "Build the package in <dir> (default: .): its index.json's products (docs/PACKAGES.md)."},
    {"run", "[<file.kv | dir>] [--product <name>] [-O0] [--verify] [--release] [-v] [-- <args>...]",
     "Build the program (a file, or a package's product) for this machine and run it with <args>."},
    {"manifest", "[<dir>] [--target <target>]",
     "Show what kvc build would use: the files, the products, the record."},
    {"test", "[<file.kv | dir>...] [--filter <text>] [--timeout <seconds>] [-g]",
     "Run the #test functions, each in its own process."},
    {"events", "<stream> [--json]",
     "Decode an event stream: what a program used of its budgets as it ran (docs/EVENTS.md)."},
    {"fmt", "[--check] <file.kv | dir | ->...",
     "Format the files (--check: only list those that are not formatted)."},
    {"fix", "<file.kv> [--kinds <kind,...>] [--verify] [--root <dir>] [--target <target>]",
     "Apply the mechanical fixes the errors suggest, until none are left."},
    {"doc", "<file.kv | std/name | std> [--man | --brief]", "Show a module's documentation."},
    {"docs", "[<query>...] [-n <n>] [--page <name>]",
     "Search the language docs (their best sections for the query), or browse them."},
    {"explain", "[<code>]", "Explain an error code (none: every code)."},
    {"outline", "<file.kv | dir | std/name>... [--deps]",
     "List each declaration with its line (--deps: then what the files import)."},
    {"query", "def|refs <file.kv> <name>, or at <file.kv> <file> <line> <column>",
     "Find a name's declaration, or its references."},
    {"refactor", "rename <file.kv> <name> <new-name> [--write]",
     "Rename a declaration and its references (--write: in the files)."},
    {"trace", "<program> [<report> | -]",
     "Name the functions and lines of a --release build's trap report."},
    {"provenance", "[<program>]",
     "Show what a build came from: its record (none: the compiler's)."},
    {"profile", "check | explain | fmt <profile.kvs> ...",
     "Check a secure profile, explain what it allows (explain FILE [OP ARG]), or format it "
     "(guides/SANDBOX.md)."},
    {"lsp", "", "Run the language server (on stdin and stdout)."},
};

// Where C code comes into a program, said on the page of build.
constexpr const char* kBuildNote =
    "C code reaches a program only through a package's native sources: the \"sources\" and "
    "\"link\" of its index.json, which kvc build compiles and links with the program. A plain "
    "kvc <file.kv> links no C code.";

// A flat list of pairs: the option at an even index, its description right after it. Adjacent
// literals join, so a long description may span several lines, but a forgotten comma would merge
// two entries and shift every pair after it.
constexpr const char* kOptions[] = {
    "-o <path>",
    "The executable, or its assembly when <path> ends in .s (default: the file's name, beside it).",
    "--target <target>",
    "linux-x64, linux-arm64, macos-x64, macos-arm64, windows-x64, windows-arm64, none-arm64 or "
    "kvos-arm64 (default: this machine's).",
    "--home <dir>",
    "The Kivo installation: std/ and rt/ (default: $KIVO_HOME, or the one beside kvc).",
    "--release",
    "Leave the trap map out: a trap says offsets (kvc trace names them).",
    "-g",
    "Add DWARF line info, for profilers and debuggers.",
    "-O0",
    "Do not optimize.",
    "--verify",
    "Reject arithmetic and casts the verifier cannot prove in range (E0810).",
    "--verify-report",
    "As --verify, but list what is unproven and its count, without failing.",
    "--check-only",
    "Check the program; build nothing.",
    "--profile <profile.kvs>",
    "Build the program confined by a secure profile (guides/SANDBOX.md): macOS so far; other "
    "targets, E1020.",
    "--mask-index, --mask-index=strict, --no-mask-index",
    "Mask each index after its bounds check, so a load speculated past the check reads element 0 "
    "(Spectre v1): on with --profile, off otherwise. strict adds arm64's csdb, at a cost "
    "(guides/SANDBOX.md, T11).",
    "--fs-backend <file>:<type>",
    "std/fs is <type>, which implements std/vfs's Fs (its files in memory, a store): std/vfs.",
    "--lib",
    "Check a library (a file without main).",
    "--tokens, --ast, --parse-only, --ir",
    "Stop after that stage, and print it.",
    "--allocs",
    "Show where each function allocates, and stop.",
    "--checks",
    "Show which bounds checks were removed, and why.",
    "--mem",
    "Show what each phase of the compiler allocates.",
    "--map-root <dir>[=<name>]",
    "Record the files under <dir> as <name>/... (reproducible builds).",
    "--message-format <format>",
    "full (default) or short: one line per error (also $KIVO_MESSAGE_FORMAT).",
    "-v",
    "Print the assembler and linker commands.",
    "--version",
    "Show the version and what the compiler was built from.",
    "-h, --help",
    "Show help information.",
};

}  // namespace

// The match is exact and case-sensitive. "help" has no row, so it is not a subcommand by this
// test.
bool is_subcommand(const std::string& word) {
  for (const RowText& r : kCommands)
    if (word == r.name) return true;
  return false;
}

std::vector<CommandRow> help_cmds() {
  std::vector<CommandRow> rows;
  rows.reserve(std::size(kCommands));
  for (const auto& r : kCommands) rows.push_back({r.name, r.args, r.description});
  return rows;
}

std::vector<std::string> help_opts() { return {std::begin(kOptions), std::end(kOptions)}; }

// Greedy filling: each word goes on the current line if it fits, otherwise on a new one. Lengths
// are counted in bytes. A single word longer than the room left on a fresh line is kept whole and
// runs past width.
std::string help_wrap(const std::string& text, int64_t col, int64_t width, int64_t indent) {
  std::string out;
  int64_t c = col;
  // False until the first word is out, so that word gets neither a space nor a line break before
  // it, whatever col is.
  bool placed = false;
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    size_t sp = text.find(' ', pos);
    size_t end = sp == std::string::npos ? n : sp;
    int64_t len = static_cast<int64_t>(end - pos);
    // The 1 is the space before the word. With width 80 and c at 75, a word of 4 ends at 80 and
    // stays, while one of 5 would reach 81 and moves down.
    if (placed && c + 1 + len > width) {
      out += '\n';
      out.append(static_cast<size_t>(indent), ' ');
      c = indent;
    } else if (placed) {
      out += ' ';
      c += 1;
    }
    out.append(text, pos, end - pos);
    c += len;
    placed = true;
    // Steps over the space. After the last word this is n + 1, which ends the loop. A doubled
    // space yields an empty word, so it is normally kept in the output.
    pos = end + 1;
  }
  return out;
}

std::string help_row(const std::string& name, const std::string& description) {
  std::string out = "  " + name;
  int64_t w = 2 + static_cast<int64_t>(name.size());
  // At least two spaces must separate the name from the description at column 26. A name of 22
  // characters gives w = 24 and fits; one of 23 gets a line to itself, and the description starts
  // on the next line, padded from column 0.
  if (w > 24) {
    out += '\n';
    w = 0;
  }
  while (w < G_HELP_COL) {
    out += ' ';
    ++w;
  }
  // The start column and the indent are the same, so continuation lines align under the first.
  out += help_wrap(description, G_HELP_COL, G_HELP_WIDTH, G_HELP_COL);
  out += '\n';
  return out;
}

std::string help_text(const std::string& version) {
  std::string out = "OVERVIEW: ";
  // "OVERVIEW: " is 10 characters wide, hence both tens: the text starts at that column and wraps
  // back to it.
  out += help_wrap("The Kivo compiler (kvc " + version +
                       "): it builds programs and packages, and formats, checks, tests and "
                       "documents them.",
                   10, G_HELP_WIDTH, 10);
  out += "\n\n";
  out += "USAGE: kvc <file.kv> [<options>]\n       kvc <subcommand> [<arguments>]\n\n";
  out += "ARGUMENTS:\n";
  out += help_row("<file.kv>", "The program: the file with its main (what it imports comes along).");
  out += "\n";
  out += "OPTIONS:\n";
  auto opts = help_opts();
  // Takes the list two at a time. Writing the bound as i + 1 < size keeps the second index in
  // range and avoids subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < opts.size(); i += 2) out += help_row(opts[i], opts[i + 1]);
  out += "\nSUBCOMMANDS:\n";
  for (const auto& r : help_cmds()) out += help_row(r.name, r.description);
  out += "\n  See 'kvc help <subcommand>' for its arguments.\n";
  return out;
}

// Pages are built from the row's own strings, so the usage line cannot drift from the table. The
// name must match exactly.
std::string help_cmd_text(const std::string& name) {
  for (const auto& r : help_cmds()) {
    if (r.name != name) continue;
    std::string usage = "kvc " + r.name;
    // Skipped for empty args so that the usage reads "kvc lsp" with no trailing space.
    if (!r.args.empty()) usage += " " + r.args;
    // The column arguments equal the label widths: 10 for "OVERVIEW: ", 7 for "USAGE: " and 6 for
    // "NOTE: " below. Changing a label means changing its numbers.
    std::string page = "OVERVIEW: " + help_wrap(r.description, 10, G_HELP_WIDTH, 10) +
                       "\n\nUSAGE: " + help_wrap(usage, 7, G_HELP_WIDTH, 7) + "\n";
    if (name == "build") page += "\nNOTE: " + help_wrap(kBuildNote, 6, G_HELP_WIDTH, 6) + "\n";
    if (name == "fix") {
      page += "\nKINDS:\n";
      // The kinds come from the table in the fix tool, so a kind added there appears on this page
      // without an edit here.
      for (const fix::FixKindRow& k : fix::kFixKinds) page += help_row(std::string(k.kind), std::string(k.writes));
    }
    return page;
  }
  return "";
}

}  // namespace kvc
