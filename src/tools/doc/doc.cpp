/*
 * Reads a Kivo module's source text line by line, collects its exported declarations with their
 * comments into a ModuleDoc, and renders that as markdown, roff or a brief summary. doc_main and
 * doc_render pass the file's text to full_doc, which parses it with read_doc and then has
 * find_decl chase re-exported names through the imports. DocReads is the state shared along that
 * chase: it caches parsed modules and counts visits, so import cycles end. Signatures and
 * doc_texts are parallel lists and must grow together, since the renderers use one index for both.
 * The index side walks the std tree with index_dir and needs no ModuleDoc.
 */
#include "tools/doc/doc.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "support/files.h"
#include "support/text.h"

namespace kvc {

namespace {

// Module files are read whole; anything larger reads as unreadable.
constexpr size_t kMaxSource = size_t{1} << 30;

// Re-exports are followed through at most this many file reads per command,
// whatever the shape of the imports.
constexpr int64_t kMaxReads = 1000;

constexpr std::string_view kFence = "```";

// Declarations shown whole, over all their lines: a type's fields or
// variants, an interface's methods.
constexpr std::array<std::string_view, 5> kTypeHeads = {"struct ", "enum ", "extern struct ",
                                                        "packed struct ", "interface "};
// Each entry ends in "fn ", which read_doc relies on when it looks for "fn " in a method's
// signature to insert the type name.
constexpr std::array<std::string_view, 3> kMethodHeads = {"fn ", "async fn ", "pure fn "};
// "extern" has no trailing space so that the form "extern(" is matched as well.
constexpr std::array<std::string_view, 4> kFunctionHeads = {"fn ", "async fn ", "pure fn ", "extern"};
// decl_title tries each prefix once, in this order, so modifiers have to stand before the keywords
// they precede: "extern packed struct P" loses "extern ", then "packed ", then "struct ".
constexpr std::array<std::string_view, 12> kTitlePrefixes = {
    "extern ", "packed ", "async ", "pure ", "fn ", "struct ",
    "enum ",   "failure ", "let ", "var ", "type ", "interface "};

template <size_t N>
bool starts_any(std::string_view s, const std::array<std::string_view, N>& list) {
  for (std::string_view p : list)
    if (doc_starts(s, p)) return true;
  return false;
}

// The result of the read is dropped, so callers judge by the text alone: an empty file and one
// that yielded no text are handled the same way.
std::string read_text(const std::string& path) {
  std::string text;
  read_regular_file(path, text, kMaxSource);
  return text;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The key of the module at path: its file and the directory its imports
// are taken from (as doc_imports takes it); false when there is no file.
bool module_key(const std::string& path, DocReads::Key& key) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  const size_t slash = path.rfind('/');
  // The directory is part of the key because relative imports resolve against it: one file reached
  // through two directories may import different modules. A path without a slash gets ".", just as
  // in doc_imports.
  key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
         slash == std::string::npos ? std::string(".") : path.substr(0, slash)};
  return true;
}

}  // namespace

// ---- text functions --------------------------------------------------------

std::vector<std::string> doc_lines(std::string_view text) { return split_lines(text); }

std::string doc_join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Drops the first n bytes and then at most one space, so "//!   x" with n = 3 gives "  x" and the
// indentation of code examples survives. The clamp keeps substr from throwing when n is past the
// end.
std::string doc_after(std::string_view text, size_t n) {
  std::string_view rest = text.substr(std::min(n, text.size()));
  if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  return std::string(rest);
}

bool doc_starts(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool doc_has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Strips blanks and tabs from both ends and a carriage return from the right end only, so lines
// with CRLF endings compare like the others. Newlines are kept.
std::string doc_trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
  return std::string(text.substr(b, e - b));
}

// ---- line tools --------------------------------------------------------------

std::string no_attrs(std::string_view line) {
  // Each pass removes one leading "#word " so that the declaration behind it can be matched by
  // prefix: "#a #b export fn f()" becomes "export fn f()". Text starting with "#[" is left alone,
  // as is an attribute with no blank after it.
  std::string s(line);
  while (s.size() >= 2 && s[0] == '#' && s[1] != '[') {
    size_t blank = s.find(' ');
    if (blank == std::string::npos) return s;
    s = doc_trim(std::string_view(s).substr(blank + 1));
  }
  return s;
}

// Tells "export name;" from a declaration by what it lacks: a parenthesis, an equals sign or a
// brace would mean that something is being declared on the line.
bool is_reexport(std::string_view line) {
  return doc_has(line, ";") && !doc_has(line, "(") && !doc_has(line, "=") && !doc_has(line, "{");
}

namespace {

// The bytes of the string that a literal's text (after its opening quote)
// stands for, -1 when the literal does not end or holds an interpolation.
int64_t literal_bytes(std::string_view text) {
  int64_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An unescaped quote ends the literal, and only blanks and semicolons may follow. With
    // anything else after it the value is more than one literal, and the count would be wrong.
    if (c == '"') return i + 1 == text.size() || text.substr(i + 1).find_first_not_of(" ;") == std::string_view::npos ? n : -1;
    if (c != '\\') {
      ++n;
      continue;
    }
    // Steps onto the escaped character. A backslash at the very end leaves the literal open, and
    // "\(" starts an interpolation whose length is unknown here.
    if (++i >= text.size() || text[i] == '(') return -1;
    if (text[i] == 'x') {
      // Skips the two hex digits; the increment below the branches then counts the whole escape as
      // one byte.
      i += 2;
    } else if (text[i] == 'u' && i + 1 < text.size() && text[i + 1] == '{') {
      const size_t close = text.find('}', i);
      if (close == std::string_view::npos) return -1;
      const uint64_t cp = std::strtoull(std::string(text.substr(i + 2, close - i - 2)).c_str(), nullptr, 16);
      n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
      i = close;
      continue;
    }
    ++n;
  }
  return -1;
}

}  // namespace

// Shortens a declaration for display: long string constants lose their value and functions lose
// their body. Whatever fits neither case comes back unchanged.
std::string signature(std::string_view decl) {
  // A constant whose value is a long string literal (a table) is shown by
  // its name, its type and its length: its bytes are no reading matter.
  if (doc_starts(decl, "let ") || doc_starts(decl, "var ")) {
    const size_t eq = decl.find(" = \"");
    // Only values that take more than 80 bytes, counted from the " = " on, are replaced. When
    // literal_bytes gives -1 the declaration is shown in full.
    if (eq != std::string_view::npos && decl.size() - eq > 80)
      if (const int64_t n = literal_bytes(decl.substr(eq + 4)); n >= 0)
        return std::string(decl.substr(0, eq)) + " = \"...\"; // " + std::to_string(n) + " bytes";
  }
  if (!starts_any(decl, kFunctionHeads)) return std::string(decl);
  // Counts open parentheses and brackets together, so a brace inside a parameter list is not taken
  // for the body. "fn f(a: T) T { return a; }" is cut at the brace and trimmed to "fn f(a: T) T".
  int64_t depth = 0;
  for (size_t i = 0; i < decl.size(); ++i) {
    char c = decl[i];
    if (c == '(' || c == '[') ++depth;
    else if (c == ')' || c == ']') --depth;
    else if (c == '{' && depth == 0) return doc_trim(decl.substr(0, i));
  }
  return std::string(decl);
}

// The dot counts as part of a name so that decl_title returns "Map.get" whole for a method that
// read_doc has qualified with its type.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

std::string decl_title(std::string_view decl) {
  std::string_view s = decl;
  if (doc_starts(s, "extern(")) {
    size_t close = s.find(')');
    // Skips the closing parenthesis and the blank after it; the clamp covers a text that ends
    // right at the parenthesis.
    if (close != std::string_view::npos) s = s.substr(std::min(close + 2, s.size()));
  }
  for (std::string_view p : kTitlePrefixes)
    if (doc_starts(s, p)) s.remove_prefix(p.size());
  size_t n = 0;
  while (n < s.size() && is_name_char(s[n])) ++n;
  return std::string(s.substr(0, n));
}

// Parses one import statement, already joined onto one line, and appends to the three import lists
// in step. An import without a braced list or a quoted module name adds nothing.
void doc_imports(std::string_view path, std::string_view text, ModuleDoc& doc) {
  const size_t open = text.find('{');
  const size_t close = text.find('}');
  const size_t q1 = text.find('"');
  // When there is no first quote, npos is passed on as it is; q1 + 1 would wrap to 0 and search
  // from the start.
  const size_t q2 = q1 == std::string_view::npos ? q1 : text.find('"', q1 + 1);
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      q2 == std::string_view::npos)
    return;
  std::string module(text.substr(q1 + 1, q2 - q1 - 1));
  if (!(module.size() > 3 && ends_with(module, ".kv"))) module += ".kv";
  std::string file;
  if (doc_starts(module, "std/")) {
    // A "std/" import is resolved against the root that holds the importing file's own std
    // directory: from "/k/std/a.kv", "std/b" becomes "/k/std/b.kv". A file outside such a tree has
    // no root to use, so the import is left out.
    size_t at = path.rfind("/std/");
    if (at == std::string_view::npos) return;
    file = std::string(path.substr(0, at)) + "/" + module;
  } else {
    size_t slash = path.rfind('/');
    file = (slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash))) +
           "/" + module;
  }
  std::string_view list = text.substr(open + 1, close - open - 1);
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string entry =
        doc_trim(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    // Empty entries, such as the one after a trailing comma, are skipped.
    if (!entry.empty()) {
      // "a: b" means that the module declares a and this file calls it b. Without a colon both
      // names are the same.
      size_t colon = entry.rfind(':');
      if (colon == std::string::npos) {
        doc.import_names.push_back(entry);
        doc.import_locals.push_back(entry);
      } else {
        doc.import_names.push_back(doc_trim(std::string_view(entry).substr(0, colon)));
        doc.import_locals.push_back(doc_trim(std::string_view(entry).substr(colon + 1)));
      }
      doc.import_paths.push_back(file);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

// ---- the reader ----------------------------------------------------------------

ModuleDoc read_doc(std::string_view path, std::string_view text) {
  ModuleDoc doc;
  const std::vector<std::string> lines = doc_lines(text);
  const size_t n = lines.size();
  size_t i = 0;
  // Takes the "//!" lines at the top, passing over blank lines between them, and stops with i on
  // the first other line, where the main loop goes on.
  for (; i < n; ++i) {
    std::string t = doc_trim(lines[i]);
    if (doc_starts(t, "//!")) doc.module_lines.push_back(doc_after(t, 3));
    else if (!t.empty()) break;
  }
  // Holds the "///" lines seen since the last line of another kind. Each other line, even a blank
  // one, clears it at the end of the loop or in the import branch, so a comment reaches only the
  // declaration directly below it.
  std::vector<std::string> pending;
  // Name of the type whose impl block is being read, empty outside one.
  std::string impl_type;
  for (; i < n; ++i) {
    const std::string& raw = lines[i];
    const std::string d = no_attrs(doc_trim(raw));
    if (doc_starts(raw, "import {")) {
      std::string itext = d;
      // An import list may span several lines; they are joined until "from" shows up or the text
      // ends, because doc_imports needs the braces and the module name in one string.
      while (!doc_has(itext, "from") && i + 1 < n) {
        ++i;
        itext += " " + doc_trim(lines[i]);
      }
      doc_imports(path, itext, doc);
      pending.clear();
      continue;
    }
    if (doc_starts(d, "///")) {
      pending.push_back(doc_after(d, 3));
      continue;
    }
    // The untrimmed line is tested here and for the closing brace, so only text in the first
    // column opens or closes an impl block. Indented braces of method bodies do not end it.
    if (doc_starts(raw, "impl ") && doc_has(d, "{")) {
      impl_type = decl_title(std::string_view(d).substr(5));
    } else if (!impl_type.empty()) {
      if (doc_starts(raw, "}")) {
        impl_type.clear();
      } else if (doc_starts(d, "export ")) {
        std::string rest = doc_trim(std::string_view(d).substr(7));
        if (starts_any(rest, kMethodHeads)) {
          std::string sig = signature(rest);
          size_t fn = sig.find("fn ");
          // Puts the type name in front of the method name and keeps the modifiers: "async fn
          // get(k)" in the block of Map becomes "async fn Map.get(k)". find_decl later uses that
          // prefix to collect a type's methods.
          doc.signatures.push_back(sig.substr(0, fn) + "fn " + impl_type + "." + sig.substr(fn + 3));
          doc.doc_texts.push_back(doc_join(pending, "\n"));
        }
      }
    } else if (doc_starts(d, "export ") && !doc_starts(d, "export {")) {
      if (is_reexport(d)) {
        // Cuts the 7 bytes of "export " and the final semicolon: "export name;" has 12 bytes, so 4
        // are taken, giving "name".
        doc.reexports.push_back(doc_trim(std::string_view(d).substr(7, d.size() - 8)));
      } else {
        std::string decl = doc_trim(std::string_view(d).substr(7));
        if (starts_any(decl, kTypeHeads)) {
          // A type closed on its own line is complete. Otherwise lines are added with their
          // indentation, up to the first one that begins with a closing brace or the end of the
          // text.
          if (!doc_has(decl, "}")) {
            while (i + 1 < n) {
              ++i;
              decl += "\n" + lines[i];
              if (doc_starts(doc_trim(lines[i]), "}")) break;
            }
          }
        } else {
          decl = signature(decl);
        }
        doc.signatures.push_back(std::move(decl));
        doc.doc_texts.push_back(doc_join(pending, "\n"));
      }
    }
    pending.clear();
  }
  return doc;
}

const ModuleDoc* module_doc(const std::string& path, DocReads& reads) {
  DocReads::Key key;
  if (!module_key(path, key)) return nullptr;
  // The entry goes in as -1 before the file is read. If the text turns out empty it stays that
  // way, and later calls return null without trying again.
  auto [at, added] = reads.index.emplace(std::move(key), -1);
  if (!added) return at->second < 0 ? nullptr : &reads.docs[static_cast<size_t>(at->second)];
  const std::string text = read_text(path);
  if (text.empty()) return nullptr;
  at->second = static_cast<int64_t>(reads.docs.size());
  reads.docs.push_back(read_doc(path, text));
  // The pointer stays valid while find_decl recurses and more modules are added, because push_back
  // on a deque does not move existing elements. A vector would break this.
  return &reads.docs.back();
}

// Appends the declarations called name in the module at path, or follows the name through its
// imports when the module declares none. Depths 0 to 4 are searched; nothing is reported when the
// name is not found.
void find_decl(const std::string& path, const std::string& name, int64_t depth,
               std::vector<std::string>& sigs, std::vector<std::string>& docs, DocReads& reads) {
  if (depth >= 5 || reads.count >= kMaxReads) return;
  // Visits to cached modules count too, so the limit bounds the whole walk and not just the disk
  // reads.
  ++reads.count;
  const ModuleDoc* doc = module_doc(path, reads);
  if (doc == nullptr) return;
  bool matched = false;
  for (size_t k = 0; k < doc->signatures.size(); ++k) {
    std::string title = decl_title(doc->signatures[k]);
    // The dot keeps the prefix test to members: "Map" takes "Map" and "Map.get" but not "MapIter".
    if (title == name || doc_starts(title, name + ".")) {
      sigs.push_back(doc->signatures[k]);
      docs.push_back(doc->doc_texts[k]);
      matched = true;
    }
  }
  // A declaration found here ends the search, so an import of the same name is not followed as
  // well.
  if (matched) return;
  for (size_t k = 0; k < doc->import_locals.size(); ++k)
    if (doc->import_locals[k] == name)
      find_decl(doc->import_paths[k], doc->import_names[k], depth + 1, sigs, docs, reads);
}

ModuleDoc full_doc(const std::string& path, std::string_view text, DocReads& reads) {
  ModuleDoc doc = read_doc(path, text);
  // The module itself, reached again through its own imports, is not
  // read again.
  DocReads::Key key;
  // Without re-exports no other module is visited, so there is nothing to register.
  if (!doc.reexports.empty() && !text.empty() && module_key(path, key)) {
    auto [at, added] = reads.index.emplace(std::move(key), -1);
    if (added) {
      at->second = static_cast<int64_t>(reads.docs.size());
      // Stores a copy before the re-exported declarations are appended below, so the cached entry
      // holds only what the module itself declares, like those made by module_doc.
      reads.docs.push_back(doc);
    }
  }
  // Found declarations are gathered apart and appended after the module's own, in the order of the
  // re-exports.
  std::vector<std::string> sigs, docs;
  for (const std::string& re : doc.reexports)
    for (size_t k = 0; k < doc.import_locals.size(); ++k)
      if (doc.import_locals[k] == re)
        find_decl(doc.import_paths[k], doc.import_names[k], 0, sigs, docs, reads);
  for (size_t k = 0; k < sigs.size(); ++k) {
    doc.signatures.push_back(std::move(sigs[k]));
    doc.doc_texts.push_back(std::move(docs[k]));
  }
  return doc;
}

// ---- renderers -------------------------------------------------------------------

std::string doc_markdown(std::string_view name, const ModuleDoc& doc) {
  std::string out = "# " + std::string(name) + "\n\n";
  if (!doc.module_lines.empty()) out += doc_join(doc.module_lines, "\n") + "\n\n";
  for (size_t k = 0; k < doc.signatures.size(); ++k) {
    out += "## " + decl_title(doc.signatures[k]) + "\n\n";
    out += std::string(kFence) + "kivo\n" + doc.signatures[k] + "\n" + std::string(kFence) + "\n\n";
    if (!doc.doc_texts[k].empty()) out += doc.doc_texts[k] + "\n\n";
  }
  return out;
}

std::string roff_escape(std::string_view raw) {
  // Control bytes are escaped first, so that the backslash of their \xHH
  // is escaped for roff in turn and shows as written.
  const std::string shown = escape_controls(raw);
  const std::string_view text = shown;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      out += "\\e";
      continue;
    }
    // roff reads a line that starts with a period or an apostrophe as a request, so the text would
    // vanish from the page without the zero-width \& before it.
    if ((c == '.' || c == '\'') && (i == 0 || text[i - 1] == '\n')) out += "\\&";
    out += c;
  }
  return out;
}

// Turns comment lines into roff: fences switch between filled text and an indented, unfilled
// block, and blank lines outside code start a new paragraph. Inside code they are kept as they
// are.
std::string roff_text(const std::vector<std::string>& lines) {
  std::string out = ".PP\n";
  bool code = false;
  for (const std::string& line : lines) {
    std::string t = doc_trim(line);
    if (doc_starts(t, kFence)) {
      code = !code;
      out += code ? ".nf\n.RS\n" : ".RE\n.fi\n";
    } else if (!code && t.empty()) {
      out += ".PP\n";
    } else {
      out += roff_escape(line) + "\n";
    }
  }
  // Closes a block whose fence never ended, so that filling and indentation are restored for the
  // rest of the page.
  if (code) out += ".RE\n.fi\n";
  return out;
}

std::string doc_roff(std::string_view name, const ModuleDoc& doc) {
  const std::string esc = roff_escape(name);
  std::string out = ".TH \"" + esc + "\" 3 \"\" \"Kivo\" \"Kivo standard library\"\n";
  out += ".SH NAME\n" + esc + "\n";
  if (!doc.module_lines.empty()) out += ".SH DESCRIPTION\n" + roff_text(doc.module_lines);
  if (!doc.signatures.empty()) out += ".SH DECLARATIONS\n";
  for (size_t k = 0; k < doc.signatures.size(); ++k) {
    out += ".SS " + roff_escape(decl_title(doc.signatures[k])) + "\n.nf\n.RS\n";
    out += roff_escape(doc.signatures[k]) + "\n.RE\n.fi\n";
    if (!doc.doc_texts[k].empty()) out += roff_text(doc_lines(doc.doc_texts[k]));
  }
  return out;
}

// Returns the text up to the first period that is followed by a blank, a newline or the end, with
// line breaks turned into blanks. "Reads v1.2 files. More." gives "Reads v1.2 files.", as the
// period in "v1.2" has a digit after it.
std::string first_sentence(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      // A blank line ends the paragraph, and with it the sentence, even when no period was seen.
      if (i + 1 < text.size() && text[i + 1] == '\n') break;
      out += ' ';
    } else if (c == '.') {
      out += '.';
      if (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n') break;
    } else {
      out += c;
    }
  }
  return doc_trim(out);
}

// Keeps the first paragraph of the module comment, its Kivo code examples and one list item per
// declaration with the first sentence of its comment.
std::string doc_brief(std::string_view name, const ModuleDoc& doc) {
  std::string out = "# " + std::string(name) + "\n\n";
  for (const std::string& line : doc.module_lines) {
    if (doc_trim(line).empty()) break;
    out += line + "\n";
  }
  out += "\n";
  // Second pass over the same lines: text outside code is dropped, blocks tagged otherwise than
  // Kivo are passed over, and both accepted tags are written as "kv".
  bool code = false;
  for (const std::string& line : doc.module_lines) {
    std::string t = doc_trim(line);
    if (!code) {
      if (doc_starts(t, "```kv") || doc_starts(t, "```kivo")) {
        out += std::string(kFence) + "kv\n";
        code = true;
      }
    } else if (t == kFence) {
      out += std::string(kFence) + "\n\n";
      code = false;
    } else {
      out += line + "\n";
    }
  }
  out += "## API\n\n";
  for (size_t k = 0; k < doc.signatures.size(); ++k) {
    // A declaration over several lines is put on one, without its
    // comments, so that the code span holds it whole.
    std::string one;
    for (const std::string& line : doc_lines(doc.signatures[k])) {
      const std::string t = doc_trim(line);
      if (t.empty() || doc_starts(t, "//")) continue;
      if (!one.empty()) one += " ";
      one += t;
    }
    out += "- `" + one + "`";
    std::string first = first_sentence(doc.doc_texts[k]);
    if (!first.empty()) out += ": " + first;
    out += "\n";
  }
  return out;
}

// ---- the command ---------------------------------------------------------------------

std::string doc_path(const std::string& name, const std::string& home) {
  // The minimum of 5 bytes asks for at least one character after "std/". With home "/k", "std/fs"
  // gives "/k/std/fs.kv", while "fs" gives "fs.kv", relative to the working directory.
  std::string path = name.size() >= 5 && doc_starts(name, "std/") ? home + "/" + name : name;
  if (!(path.size() >= 3 && ends_with(path, ".kv"))) path += ".kv";
  return path;
}

int doc_main(const std::string& name, const std::string& path, bool man, bool brief,
             const DiagState& diag) {
  const std::string text = read_text(path);
  if (text.empty()) {
    say_error(diag, "", "E0002", "cannot read " + escape_controls(path));
    return 1;
  }
  DocReads reads;
  const ModuleDoc doc = full_doc(path, text, reads);
  // A module's comments are its author's text: printed with their control
  // bytes escaped, never sent to the terminal as they stand.
  print_escaped(brief ? doc_brief(name, doc) : man ? doc_roff(name, doc) : doc_markdown(name, doc));
  return 0;
}

std::string doc_render(const std::string& name, const std::string& path, DocReads& reads) {
  const std::string text = read_text(path);
  if (text.empty()) return "";
  return doc_markdown(name, full_doc(path, text, reads));
}

// ---- the standard-library index -------------------------------------------------------

std::string module_summary(std::string_view text, std::string_view module) {
  std::string s;
  for (const std::string& line : doc_lines(text)) {
    std::string t = doc_trim(line);
    if (!doc_starts(t, "//!")) break;
    std::string rest = doc_after(t, 3);
    if (rest.empty()) break;
    s = s.empty() ? rest : s + " " + rest;
  }
  std::string prefix = std::string(module) + ": ";
  if (doc_starts(s, prefix)) s.erase(0, prefix.size());
  return s;
}

// Appends the modules below rel to the two parallel lists, a module before those in the directory
// named after it.
void index_dir(const std::string& home, const std::string& rel, std::vector<std::string>& paths,
               std::vector<std::string>& summaries) {
  std::vector<std::string> files, dirs;
  if (!list_visible(home + "/" + rel, files, dirs)) return;
  for (const std::string& f : files) {
    if (!ends_kv(f)) continue;
    const std::string p = rel + "/" + f;
    const std::string m = p.substr(0, p.size() - 3);
    const std::string text = read_text(home + "/" + p);
    const std::string first = doc_trim(doc_lines(text)[0]);
    // Only a file whose first line names its own module path, as in "//! std/fs: ", is listed.
    if (doc_starts(first, "//! " + m + ": ")) {
      paths.push_back(m);
      summaries.push_back(module_summary(text, m));
    }
    const std::string stem = f.substr(0, f.size() - 3);
    // Descends into a directory only when a .kv file of the same name stands beside it, whether or
    // not that file was listed. The binary search needs dirs in sorted order.
    if (std::binary_search(dirs.begin(), dirs.end(), stem))
      index_dir(home, rel + "/" + stem, paths, summaries);
  }
}

std::vector<std::string> doc_modules(const std::string& home) {
  std::vector<std::string> paths, summaries;
  index_dir(home, "std", paths, summaries);
  return paths;
}

// Prints the module list as a manual page or as a markdown table; index_dir fills both lists in
// step, so one index serves both.
int doc_index(const std::string& home, bool man) {
  std::vector<std::string> paths, summaries;
  index_dir(home, "std", paths, summaries);
  std::string out;
  if (man) {
    out = ".TH \"std\" 3 \"\" \"Kivo\" \"Kivo standard library\"\n.SH NAME\n"
          "std \\- the standard library\n.SH MODULES\n";
    for (size_t k = 0; k < paths.size(); ++k)
      out += ".TP\n.B " + roff_escape(paths[k]) + "\n" + roff_escape(summaries[k]) + "\n";
    out += ".SH SEE ALSO\nkvc doc std/<module>\n";
  } else {
    out = "# std\n\nThe standard library. `import m from \"std/<module>\";`, then `m::name`; "
          "`kvc doc std/<module>` documents one.\n\n| module | |\n|--------|--|\n";
    for (size_t k = 0; k < paths.size(); ++k)
      out += "| `" + paths[k] + "` | " + summaries[k] + " |\n";
  }
  print_escaped(out);
  return 0;
}

}  // namespace kvc
