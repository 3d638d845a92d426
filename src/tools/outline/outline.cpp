/*
 * Prints a line count, the imports and the numbered declarations of each source file named or
 * found under a named directory. outline_main fills one OutlineRun: ol_file appends text to its
 * out and imported paths to its deps, and when dependencies are asked for, that queue is then
 * worked through in turn. The seen list holds paths in the form ol_clean gives, so an import is
 * not outlined again. Packages are read before the first ol_file, because ol_import_path resolves
 * through them. The text is printed once at the end, so a named file that cannot be read leaves no
 * partial outline.
 */
#include "tools/outline/outline.h"

#include <algorithm>
#include <array>

#include "pkg/pktext.h"
#include "support/files.h"
#include "support/text.h"

namespace kvc {

namespace {

// Source files are read whole; anything larger than this reads as
// unreadable rather than exhausting memory.
constexpr size_t kMaxSource = size_t{1} << 30;

// The closing space keeps a longer word such as "structure" from matching. "extern struct " needs
// no entry, since "extern " covers it. An "export " in front is removed before the comparison.
constexpr std::array<std::string_view, 14> kDeclPrefixes = {
    "fn ",   "async fn ", "pure fn ", "task fn ", "struct ", "enum ",   "failure ",
    "interface ", "type ", "let ", "var ", "extern ", "extern(", "packed struct "};

// Declarations whose body belongs in the outline: ol_decl keeps their fields or cases, where it
// stops other declarations at the opening brace.
constexpr std::array<std::string_view, 5> kTypePrefixes = {
    "struct ", "enum ", "failure ", "extern struct ", "packed struct "};

// Matched against the trimmed line with nothing removed, so every exported form is spelled out
// here.
constexpr std::array<std::string_view, 8> kMemberPrefixes = {
    "fn ",        "async fn ",        "pure fn ",        "#inline fn ",
    "export fn ", "export async fn ", "export pure fn ", "#inline export fn "};

constexpr std::array<std::string_view, 4> kValuePrefixes = {"let ", "var ", "export let ",
                                                            "export var "};

template <size_t N>
bool starts_any(std::string_view s, const std::array<std::string_view, N>& list) {
  for (std::string_view p : list)
    if (ol_starts(s, p)) return true;
  return false;
}

bool is_trim_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Cuts 7 bytes, the length of "export " with its space; other text comes back unchanged. The
// result is a view into the argument.
std::string_view without_export(std::string_view s) {
  return ol_starts(s, "export ") ? s.substr(7) : s;
}

// The bytes of the path up to and including its last "/"; "" without one.
std::string dir_part(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

bool read_text(const std::string& path, std::string& text) {
  return read_regular_file(path, text, kMaxSource);
}

// An empty string is no identifier, although the loop finds nothing wrong with it.
bool ident_only(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return !s.empty();
}

}  // namespace

std::vector<std::string> ol_lines(std::string_view text) {
  // A text ending with a line feed has no further, empty line.
  std::vector<std::string> lines = split_lines(text);
  // back() relies on split_lines giving at least one line, even for an empty text. Only one empty
  // line is dropped, so blank lines before it still count.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

bool ol_starts(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string ol_trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_trim_space(s[b])) ++b;
  while (e > b && is_trim_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Counts bytes, a tab as one like a space; ol_doc_above compares these counts for equality.
int64_t ol_indent(std::string_view line) {
  int64_t n = 0;
  while (static_cast<size_t>(n) < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// Joins text from several lines into one. A run of white space is only remembered, and becomes one
// space when a later byte needs it, so none is left at either end or just inside brackets: "( a,
// b )" becomes "(a, b)".
std::string ol_squeeze(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  bool pending = false;
  for (char b : text) {
    if (b == ' ' || b == '\n' || b == '\t' || b == '\r') {
      pending = true;
      continue;
    }
    if (pending && !r.empty() && r.back() != '(' && r.back() != '[' && b != ')' && b != ']')
      r += ' ';
    r += b;
    pending = false;
  }
  return r;
}

bool ol_is_decl(std::string_view trimmed) { return starts_any(without_export(trimmed), kDeclPrefixes); }

// Gathers a declaration that may span lines, starting at index first, which must be valid. A
// function ends before its body's "{", a value after its ";", and a type runs on to its closing
// brace.
std::string ol_decl(const std::vector<std::string>& lines, size_t first) {
  const std::string head = ol_trim(lines[first]);
  const bool type_like = starts_any(without_export(head), kTypePrefixes);
  std::string acc;
  // Open parentheses and brackets. A ";" or "{" inside them does not end the declaration, so the
  // type in "let a: [u8; 4];" is kept whole.
  int64_t depth = 0;
  // At most 40 lines are read; a declaration with no end by then yields what was gathered.
  for (size_t j = first; j < lines.size() && j - first <= 39; ++j) {
    std::string_view s = lines[j];
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == '(' || c == '[') ++depth;
      else if (c == ')' || c == ']') --depth;
      else if (!type_like && depth == 0 && c == '{')
        return ol_squeeze(acc + " " + std::string(s.substr(0, i)));
      else if (!type_like && depth == 0 && c == ';')
        return ol_squeeze(acc + " " + std::string(s.substr(0, i + 1)));
    }
    // Without a comment cut is npos, and substr then takes the whole line.
    size_t cut = s.find("//");
    acc += ' ';
    acc += s.substr(0, cut);
    if (type_like) {
      // A type ends at the first later line that begins with "}"; one written on a single line
      // ends where it began, by the next test.
      if (j > first && ol_starts(ol_trim(s), "}")) return ol_squeeze(acc);
      if (j == first && !s.empty() && s.back() == '}') return ol_squeeze(acc);
    }
  }
  return ol_squeeze(acc);
}

// Walks upward from the declaration and overwrites doc at each comment line, so the topmost line
// of the block is returned. A blank line, other code or a different indent ends the walk; lines
// beginning with "#" are passed over.
std::string ol_doc_above(const std::vector<std::string>& lines, size_t first) {
  const int64_t indent = ol_indent(lines[first]);
  std::string doc;
  for (size_t k = first; k-- > 0;) {
    if (ol_indent(lines[k]) != indent) break;
    std::string t = ol_trim(lines[k]);
    if (ol_starts(t, "#")) continue;
    if (!ol_starts(t, "//")) break;
    std::string_view rest = std::string_view(t).substr(2);
    // Removes the third character of "///" or "//!" so that it does not show in the outline.
    if (ol_starts(rest, "/") || ol_starts(rest, "!")) rest.remove_prefix(1);
    doc = ol_trim(rest);
  }
  return doc;
}

// Turns an import as written into a file path, or "" for a "std/" import with no home directory. A
// package's answer wins except for "std/" paths, which are taken from home. Otherwise a relative
// path counts from the importing file: "b" in "src/a.kv" gives "src/b.kv".
std::string ol_import_path(const OutlineRun& run, std::string_view file, std::string_view path) {
  std::string a = pk_join_path(".", file);
  if (!run.cwd.empty() && !ol_starts(a, "/")) a = pk_join_path(run.cwd, a);
  std::string r = pkg_import(run.pkgs, a, path);
  const bool std_path = ol_starts(path, "std/");
  if (!r.empty() && !std_path) return r;
  std::string q;
  if (std_path) {
    if (run.home.empty()) return "";
    q = run.home + "/" + std::string(path);
  } else if (!ol_starts(path, "/")) {
    q = dir_part(file) + std::string(path);
  } else {
    q = std::string(path);
  }
  // The size test comes first because size() - 3 would wrap around for a shorter string.
  if (q.size() < 3 || q.compare(q.size() - 3, 3, ".kv") != 0) q += ".kv";
  return q;
}

// Works on the text alone, without asking the file system, so that one file reached by two
// spellings compares equal: "a/./b/../c" becomes "a/c".
std::string ol_clean(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part == ".") {
    } else if (part.empty()) {
      // An empty first part stands for the root and yields the leading "/"; later ones come from
      // doubled slashes and are dropped.
      if (kept.empty()) kept.push_back(part);
    } else if (part == "..") {
      // A ".." removes the name before it. With no name to remove, as in "../x", it is kept, since
      // dropping it would change the directory meant.
      if (!kept.empty() && kept.back() != ".." && !kept.back().empty()) kept.pop_back();
      else kept.push_back(part);
    } else {
      kept.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

// Pads to five columns, 42 becoming "   42"; longer numbers are not cut.
std::string ol_num(int64_t n) {
  std::string s = std::to_string(n);
  if (s.size() < 5) s.insert(0, 5 - s.size(), ' ');
  return s;
}

void ol_file(OutlineRun& run, const std::string& path) {
  std::string text;
  read_text(path, text);
  const std::vector<std::string> lines = ol_lines(text);
  run.out.push_back("== " + path + " (" + std::to_string(lines.size()) + " lines)");

  std::string imports;
  for (const std::string& line : lines) {
    if (!ol_starts(line, "import ")) continue;
    const std::string t = ol_trim(line);
    size_t from = t.rfind(" from ");
    // The 6 is the length of " from "; a line with nothing after it is not taken as an import.
    if (from == std::string::npos || from + 6 >= t.size()) continue;
    std::string names = from > 7 ? ol_trim(std::string_view(t).substr(7, from - 7)) : "";
    std::string ptext = ol_trim(std::string_view(t).substr(from + 6));
    // Drops the opening quote and the closing quote with its semicolon: the six bytes "b/c"; leave
    // b/c.
    if (ptext.size() > 2) ptext = ptext.substr(1, ptext.size() - 3);
    std::string dep = ol_import_path(run, path, ptext);
    if (!dep.empty()) run.deps.push_back(std::move(dep));
    imports += imports.empty() ? "     imports: " : ", ";
    imports += ol_starts(names, "{") ? ptext + " " + names : ptext + " (" + names + ")";
  }
  if (!imports.empty()) run.out.push_back(std::move(imports));

  // True between a top-level "impl " line and the next line with "}" in its first column; only
  // there do indented functions count as members.
  bool in_impl = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    const bool top = line[0] != ' ' && line[0] != '\t';
    const std::string t = ol_trim(line);
    if (top && ol_starts(line, "impl ")) {
      run.out.push_back(ol_num(static_cast<int64_t>(i) + 1) + " " + ol_decl(lines, i));
      in_impl = true;
      continue;
    }
    if (top && ol_starts(line, "}")) {
      in_impl = false;
      continue;
    }
    // A line that exports an existing name: for "export foo;", 11 bytes long, substr(7, 3) gives
    // foo. Anything but a single identifier is left out.
    if (top && !in_impl && ol_starts(t, "export ") && t.size() > 8 && t.back() == ';' &&
        !ol_is_decl(t)) {
      std::string_view name = std::string_view(t).substr(7, t.size() - 8);
      if (ident_only(name))
        run.out.push_back(ol_num(static_cast<int64_t>(i) + 1) + " export " + std::string(name) + ";");
      continue;
    }
    const bool member = !top && in_impl && starts_any(t, kMemberPrefixes);
    if (!(top && ol_is_decl(t)) && !member) continue;
    std::string text_of = ol_decl(lines, i);
    if (starts_any(t, kValuePrefixes)) {
      // Shows a value's name and type but not its initializer: "let x: i32 = 5;" is cut to "let x:
      // i32".
      size_t eq = text_of.find(" = ");
      if (eq != std::string::npos) text_of.resize(eq);
    }
    std::string out = ol_num(static_cast<int64_t>(i) + 1) + (member ? "   " : " ") + text_of;
    std::string doc = ol_doc_above(lines, i);
    if (!doc.empty()) out += "   // " + doc;
    if (out.size() > 200) {
      // 197 bytes and the three dots make 200.
      out.resize(197);
      out += "...";
    }
    run.out.push_back(std::move(out));
  }
}

void ol_dir(OutlineRun& run, const std::string& dir) {
  std::vector<std::string> files, subdirs;
  if (!list_visible(dir, files, subdirs)) return;
  for (const std::string& name : files) {
    if (!ends_kv(name)) continue;
    std::string p = dir + "/" + name;
    run.seen.push_back(ol_clean(p));
    ol_file(run, p);
  }
  for (const std::string& name : subdirs) ol_dir(run, dir + "/" + name);
}

int outline_main(const std::vector<std::string>& paths, const std::string& home, bool deps,
                 const DiagState& diag) {
  OutlineRun run;
  run.home = home;
  std::vector<DirEntry> listing;
  // Only the first path decides which package is read, and a "std/" path needs none.
  if (deps && !paths.empty() && !packages_read(run.pkgs) && !ol_starts(paths[0], "std/")) {
    const std::string f = pk_join_path(".", paths[0]);
    const bool is_dir = list_dir(f, listing);
    std::string d = is_dir ? f : dir_part(f);
    if (d == ".") d.clear();
    const std::string p = package_above(d);
    if (!p.empty()) {
      std::string w = f;
      // When the package path is absolute and the file's is not, the working directory is put in
      // front of the file. It stays in run.cwd so that ol_import_path makes importing files
      // absolute in the same way.
      if (ol_starts(p, "/") && !ol_starts(f, "/")) {
        run.cwd = pk_cwd();
        w = pk_join_path(run.cwd, f);
      }
      if (is_dir) read_packages(run.pkgs, diag, p);
      else read_file_package(run.pkgs, diag, p, w);
    }
  }
  for (const std::string& a : paths) {
    // A "std/" argument is resolved like an import, with no importing file.
    std::string t = ol_starts(a, "std/") ? ol_import_path(run, "", a) : a;
    if (list_dir(t, listing)) {
      while (t.size() > 1 && t.back() == '/') t.pop_back();
      ol_dir(run, t);
      continue;
    }
    std::string text;
    // An empty file counts as unreadable here.
    if (!read_text(t, text) || text.empty()) {
      say_error(diag, "", "E0002", "cannot read " + escape_controls(a));
      return 1;
    }
    run.seen.push_back(ol_clean(t));
    ol_file(run, t);
  }
  if (deps) {
    // The list grows while it is walked, since ol_file appends each file's own imports; indirect
    // ones are so reached breadth first. An index stays valid when the vector reallocates. Named
    // files count towards the 400 too.
    for (size_t k = 0; k < run.deps.size() && run.seen.size() < 400; ++k) {
      std::string c = ol_clean(run.deps[k]);
      if (std::find(run.seen.begin(), run.seen.end(), c) != run.seen.end()) continue;
      std::string text;
      // Unlike a named file, an import that cannot be read is skipped without an error.
      if (!read_text(c, text) || text.empty()) continue;
      run.seen.push_back(c);
      ol_file(run, c);
    }
  }
  std::string all;
  for (const std::string& line : run.out) {
    all += line;
    all += '\n';
  }
  // Lines and doc comments come from the files, names from the file
  // system: their control bytes are escaped.
  print_escaped(all);
  return 0;
}

}  // namespace kvc
