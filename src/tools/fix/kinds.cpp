// The edits of every fix kind: each fix of one file becomes a few edits at
// byte offsets of its text, checked first against what the text still
// reads there; the edits are applied in one pass and the imports that the
// fixes need are added last. Every read of the text is clamped, so a fix
// from a report about an older text never reads outside it.
#include <algorithm>

#include "support/text.h"
#include "tools/fix/fix.h"

namespace kvc::fix {

namespace {

// Signed, so the length compares directly with offsets that may be -1 or otherwise below zero.
int64_t size_of(std::string_view s) { return static_cast<int64_t>(s.size()); }

// The 0 that byte_at gives outside the text is no word character, so a loop over a word ends at
// the end of the text without a bound of its own.
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A newline is not blank here, so skipping blanks stays on the line.
bool blank(char c) { return c == ' ' || c == '\t'; }

// An offset past the end is pulled back to the end first. In "ab\ncd" offset 4 gives 3, and 3,
// already a line's start, gives itself.
int64_t line_start(std::string_view text, int64_t p) {
  p = std::min(p, size_of(text));
  while (p > 0 && byte_at(text, p - 1) != '\n') --p;
  return p;
}

bool at_line_start(std::string_view text, int64_t p) {
  return p == 0 || byte_at(text, p - 1) == '\n';
}

// The file is left out because fixed_text makes keys for the fixes of one file only. The payload,
// which may hold spaces itself, comes last.
std::string fix_key(const FixRecord& f) {
  return f.kind + " " + std::to_string(f.start) + " " + std::to_string(f.end) + " " + f.payload;
}

// The kinds whose edit needs the fix's start only. Their second number
// says nothing: 0, or the -1 of a node whose end was never recorded (a
// "cover" fix names its match statement so).
bool start_only(std::string_view kind) {
  return kind == "declare" || kind == "cover" || kind == "unpure" || kind == "export";
}

// The offsets that the fix's kind uses lie inside the text: a fix from an
// older text whose offsets run past the end does not fit and makes no edit.
bool fits(std::string_view text, const FixRecord& f) {
  // A start equal to the length fits, since an insert may stand at the very end of the text.
  const int64_t n = size_of(text);
  if (f.start < 0 || f.start > n) return false;
  return start_only(f.kind) || (f.end >= 0 && f.end <= n);
}

// --- imports ---

std::vector<std::string> split_names(std::string_view s) {
  // Pieces that are empty after trimming are dropped, so the trailing comma and the line breaks of
  // a multi-line import bring no empty name: "a,\n b,\n" gives a and b.
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t comma = s.find(',', from);
    std::string t = trim(s.substr(from, comma == std::string_view::npos ? s.npos : comma - from));
    if (!t.empty()) out.push_back(t);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

// Without a colon, find gives npos and the whole entry is kept; "foo: bar" gives "foo".
std::string before_colon(std::string_view s) { return trim(s.substr(0, s.find(':'))); }

std::string single_import(const std::vector<std::string>& names, const std::string& path) {
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return "import { " + joined + " } from \"" + path + "\";";
}

// Where a new import line goes: after the last import statement, else
// after the leading comment lines and empty lines.
int64_t import_point(std::string_view text) {
  // Both scans go line by line, so i and p are line starts at each test: an indented "import "
  // does not count as an import statement.
  const int64_t n = size_of(text);
  int64_t at = -1;
  for (int64_t i = 0; i < n;) {
    if (at_is(text, i, "import ")) {
      // An import may span lines, so its end is sought at the ";" and then at the newline after
      // it. Stopping at the first newline would put the new line inside the braces.
      const int64_t semi = fix::find(text, ";", i);
      const int64_t nl = semi < 0 ? -1 : fix::find(text, "\n", semi);
      if (nl < 0) return n;
      at = nl + 1;
      i = nl + 1;
      continue;
    }
    const int64_t nl = fix::find(text, "\n", i);
    if (nl < 0) break;
    i = nl + 1;
  }
  if (at >= 0) return at;
  // No import was found. For "// a\n\nf" the result is 6, the offset of the f. A line of spaces
  // ends this scan, as it is neither a comment nor empty.
  int64_t p = 0;
  while (p < n) {
    if (at_is(text, p, "//")) {
      const int64_t nl = fix::find(text, "\n", p);
      p = nl < 0 ? n : nl + 1;
    } else if (byte_at(text, p) == '\n') {
      ++p;
    } else {
      break;
    }
  }
  return p;
}

// The line must bring its own newline, as both callers see to; otherwise the code at the insertion
// point would run on behind it.
std::string insert_line(std::string_view text, const std::string& line) {
  const int64_t at = import_point(text);
  return clip(text, 0, at) + line + clip(text, at, size_of(text));
}

// --- kinds ---

std::vector<TextEdit> cover_edit(std::string_view text, int64_t s, const std::string& pattern) {
  // match_close falls back on the text's last byte, so c is negative only for an empty text.
  const int64_t c = match_close(text, s);
  if (c < 0) return {};
  const int64_t l = line_start(text, c);
  // With nothing but spaces before the closing brace, the arm becomes a line of its own above it,
  // four spaces deeper: a brace in column 2 gives an arm in column 6. A tab there leads to the
  // one-line form below.
  bool alone = true;
  for (int64_t i = l; i < c; ++i) alone = alone && byte_at(text, i) == ' ';
  if (alone) return {{l, kInsert, 0, repeat_str(" ", c - l + 4) + pattern + " => {}\n"}};
  // The closing brace shares its line with other code. Stepping back over the spaces finds the
  // last byte of the arms, which decides the separator: "{ A => 1 }" becomes "{ A => 1, P => {}
  // }", while after "," or "{" a space is enough.
  int64_t i = c - 1;
  while (i > s && byte_at(text, i) == ' ') --i;
  const char b = byte_at(text, i);
  const std::string sep = b == ',' || b == '{' ? " " : ", ";
  return {{i + 1, kInsert, 0, sep + pattern + " => {}"}};
}

void callfn_edits(std::string_view text, const FixRecord& f, std::vector<TextEdit>& edits) {
  // The fix's span is the receiver, so f.end is the offset of the dot. In "xs.len()" that is 2,
  // and the two bytes at 6, the "()", are removed.
  if (f.payload == "len" && at_is(text, f.end, ".len()")) {
    edits.push_back({f.end + 4, kDelete, 2, ""});
    return;
  }
  // Any other payload turns a method call into a plain one: "x.f(a)" loses its first 4 bytes and
  // gets "f(x, ", which reads "f(x, a)". The closing parenthesis stays in the text, so "x.f()"
  // needs no comma and becomes "f(x)".
  const std::string call = "." + f.payload + "(";
  if (!at_is(text, f.end, call) || f.end < f.start) return;
  const int64_t a = f.end + size_of(call);
  std::string head = f.payload + "(" + clip(text, f.start, f.end - f.start);
  if (!at_is(text, a, ")")) head += ", ";
  edits.push_back({f.start, kDelete, a - f.start, ""});
  edits.push_back({f.start, kInsert, 0, head});
}

// The offset of the compound assignment operator (+=, <<= and the rest)
// that stands outside brackets and literals in [start, end), and its
// length less the "="; -1 when there is none.
std::pair<int64_t, int64_t> compound_op(std::string_view text, int64_t start, int64_t end) {
  // Offsets are taken over bytes outside literals, and an "=" counts only at depth 0, so one
  // inside an argument or an index is passed over.
  int64_t depth = 0;
  for (int64_t i = start; i < end;) {
    const char c = byte_at(text, i);
    if (c == '"' || c == '\'' || c == '`') {
      i = skip_quoted(text, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    const char next = byte_at(text, i + 1);
    // The first "=" that is not followed by "=" or ">" settles the answer. In "t += x" it stands
    // at 3 and gives {2, 1}.
    if (depth == 0 && c == '=' && next != '=' && next != '>' && i > start) {
      const char p = byte_at(text, i - 1);
      if (p == '+' || p == '-' || p == '*' || p == '/' || p == '%' || p == '&' || p == '|' || p == '^') return {i - 1, 1};
      // A shift needs the same byte twice: "a <<= b" gives {2, 2}, but "a <= b" has a space before
      // its "<" and ends in -1 as a comparison.
      if ((p == '<' || p == '>') && i - 2 >= start && byte_at(text, i - 2) == p) return {i - 2, 2};
      return {-1, 0};
    }
    ++i;
  }
  return {-1, 0};
}

// The edits of one fix, by its kind.
struct FileFixes {
  std::vector<TextEdit> edits;
  // Parallel lists: the name at an index belongs to the path at the same index. The next two pair
  // up in the same way, so both lists of a pair must grow together.
  std::vector<std::string> import_names, import_paths;
  std::vector<std::string> aliases, modules;
};

// Adds to `out` what one fix needs, without touching the text. A kind that no branch names, or a
// fix that no longer matches the text, adds nothing.
void kind_edits(std::string_view text, const FixRecord& f, const std::vector<FixRecord>& fixes,
                FileFixes& out) {
  // Means nothing for the start-only kinds, whose end may be -1; their branches do not use it.
  const int64_t w = f.end - f.start;
  std::vector<TextEdit>& e = out.edits;
  const std::string& k = f.kind;
  // Handled before the offsets are checked, since an import uses none of them. The payload is
  // "name|path"; without a bar it is all name and the path is empty.
  if (k == "import") {
    const size_t bar = f.payload.find('|');
    out.import_names.push_back(f.payload.substr(0, bar));
    out.import_paths.push_back(bar == std::string::npos ? "" : f.payload.substr(bar + 1));
    return;
  }
  if (!fits(text, f)) return;
  if (k == "wrap") {
    // t += x is marked as t = (t + x)?: a compound assignment is no value.
    if (const auto [op, n] = compound_op(text, f.start, f.end); op >= 0) {
      // For "t += x" op is 2 and n is 1: the "+=" is deleted, "= (t +" takes its place, and the
      // close below adds ")?", which gives "t = (t + x)?".
      const std::string place = trim(clip(text, f.start, op - f.start));
      e.push_back({op, kDelete, n + 1, ""});
      e.push_back({op, kInsert, 0, "= (" + place + " " + clip(text, op, n)});
    } else {
      e.push_back({f.start, kOpen, w, "("});
    }
    // The width travels with the edit so that closes of nested spans ending at one offset come out
    // from the inside outwards.
    e.push_back({f.end, kClose, w, ")?"});
  } else if (k == "try") {
    // A field or method after the call must apply to the unwrapped value, so "f().g" becomes
    // "(f()?).g". Two dots are not taken for a member access and need no parentheses.
    if (at_is(text, f.end, ".") && !at_is(text, f.end + 1, ".")) {
      e.push_back({f.start, kOpen, w, "("});
      e.push_back({f.end, kClose, w, "?)"});
    } else {
      e.push_back({f.end, kClose, w, "?"});
    }
  } else if (k == "declare") {
    e.push_back({signature_end(text, f.start), kInsert, 0, " | " + f.payload});
  } else if (k == "cover") {
    for (TextEdit& c : cover_edit(text, f.start, f.payload)) e.push_back(c);
  } else if (k == "unpure") {
    // The 5 bytes are the word and its space. Testing the text first keeps a fix from an older
    // text from deleting something else.
    if (at_is(text, f.start, "pure ")) e.push_back({f.start, kDelete, 5, ""});
  } else if (k == "export") {
    if (!at_is(text, f.start, "export ")) e.push_back({f.start, kInsert, 0, "export "});
  } else if (k == "drop") {
    if (w > 0) e.push_back({f.start, kDelete, w, ""});
  } else if (k == "replace") {
    e.push_back({f.start, kDelete, w, ""});
    e.push_back({f.start, kInsert, 0, f.payload});
  } else if (k == "callfn") {
    callfn_edits(text, f, e);
  } else if (k == "names") {
    // Gets the whole list because the method form has to know whether another fix starts inside
    // its operand.
    names_edits(text, f, fixes, e, out.aliases, out.modules);
  } else if (k == "hoist") {
    // The span is the struct itself; the payload starts with the offset of the top-level
    // declaration that encloses it.
    for (TextEdit& h : hoist_edits(text, f.start, f.end, parse_int_prefix(f.payload)))
      e.push_back(h);
  }
}

// Whether a delete of `mine` removes bytes that a delete of `taken`
// removes too.
bool deletes_overlap(const std::vector<TextEdit>& taken, const std::vector<TextEdit>& mine) {
  // Spans are half open, so deletes of [4, 8) and [8, 10) only touch and do not overlap. Inserts,
  // opens and closes are not compared.
  for (const TextEdit& a : mine) {
    if (a.kind != kDelete || a.width <= 0) continue;
    for (const TextEdit& b : taken)
      if (b.kind == kDelete && b.width > 0 && a.at < b.at + b.width && b.at < a.at + a.width)
        return true;
  }
  return false;
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Adds the edits and imports of one fix to those of the file.
void take(FileFixes& into, const FileFixes& one) {
  // All five lists are copied together, which keeps names beside their paths and aliases beside
  // their modules.
  append(into.edits, one.edits);
  append(into.import_names, one.import_names);
  append(into.import_paths, one.import_paths);
  append(into.aliases, one.aliases);
  append(into.modules, one.modules);
}

}  // namespace

// A count of zero or less gives an empty string.
std::string repeat_str(std::string_view s, int64_t n) {
  std::string out;
  for (int64_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  // Newlines count as space, so names cut from a multi-line import come out bare.
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (a < b && ws(s[a])) ++a;
  while (b > a && ws(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

std::string fixed_text(const std::string& file, std::string_view text,
                       const std::vector<FixRecord>& fixes, int64_t& counter) {
  FileFixes ff;
  std::vector<std::string> seen;
  for (const FixRecord& f : fixes) {
    if (f.file != file) continue;
    const std::string key = fix_key(f);
    // A repeated fix would add its closes again, such as a second "?" after the same call.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    ++counter;
    // Collected apart from the file's edits so that a fix that loses a conflict is dropped whole,
    // with its inserts and imports as well as its deletes.
    FileFixes one;
    kind_edits(text, f, fixes, one);
    // Two fixes that rewrite the same bytes cannot both be applied (the
    // "replace" of exit(3) by a return and the "names" fix of that very
    // call would leave both texts side by side): the first in the report
    // is, the other is counted and waits for the next round's report.
    if (!deletes_overlap(ff.edits, one.edits)) take(ff, one);
  }
  // The edits must go first: their offsets belong to the unedited text, and an import line put in
  // above would shift them.
  std::string out = apply_edits(text, ff.edits);
  out = add_imports(out, ff.import_names, ff.import_paths);
  // Each call sees the imports added before it, so two fixes that ask for the same module leave
  // one import.
  for (size_t i = 0; i < ff.modules.size(); ++i)
    out = add_module_import(out, ff.aliases[i], ff.modules[i]);
  return out;
}

int64_t signature_end(std::string_view text, int64_t p) {
  const int64_t n = size_of(text);
  // Clamped because the loops below step p forward from here; the first runs to the "(" of the
  // parameter list.
  p = std::clamp<int64_t>(p, 0, n);
  while (p < n && byte_at(text, p) != '(') ++p;
  // Walks over the parameter list: depth is 1 after its "(" and back at 0 after the matching
  // bracket, so brackets nested in parameter types do not end it early.
  for (int64_t depth = 0; p < n;) {
    const char c = byte_at(text, p++);
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (depth == 0) break;
  }
  // From here on comes whatever follows the parameters, up to the ";" of a bodiless declaration or
  // the "{" of the body. A brace that opens a refinement belongs to a type and is skipped to its
  // matching "}".
  while (p < n) {
    const char c = byte_at(text, p);
    if (c == ';') break;
    if (c == '{') {
      if (!refinement_at(text, p)) break;
      for (int64_t depth = 0; p < n;) {
        const char b = byte_at(text, p++);
        if (b == '{') ++depth;
        if (b == '}') --depth;
        if (depth == 0) break;
      }
      continue;
    }
    ++p;
  }
  // Steps back over white space so that the added text joins the signature: in "f(a) T {" the
  // brace is at 7 and the result is 6, giving "f(a) T | E {".
  while (p > 0 && (byte_at(text, p - 1) == ' ' || byte_at(text, p - 1) == '\t' ||
                   byte_at(text, p - 1) == '\n'))
    --p;
  return p;
}

// Tells a refinement's brace from a body's by what follows it: a word and then a colon, as in "{
// x: int", where "{ return 1" has no colon after its word.
bool refinement_at(std::string_view text, int64_t p) {
  auto skip = [&](int64_t q) {
    while (byte_at(text, q) == ' ' || byte_at(text, q) == '\n') ++q;
    return q;
  };
  int64_t q = skip(p + 1);
  const int64_t word = q;
  while (word_char(byte_at(text, q))) ++q;
  if (q == word) return false;
  q = skip(q);
  return byte_at(text, q) == ':';
}

// Takes the offset of the opening quote and gives the one after the closing quote. For a literal
// that never closes the result can lie past the end of the text, so callers must compare it with
// their bound before going on.
int64_t skip_quoted(std::string_view text, int64_t p) {
  const int64_t n = size_of(text);
  // Tested before the single quote; otherwise the first two of the three would read as an empty
  // literal.
  if (at_is(text, p, "\"\"\"")) {
    int64_t q = p + 3;
    while (q + 3 <= n && !at_is(text, q, "\"\"\"")) ++q;
    return q + 3;
  }
  const char quote = byte_at(text, p);
  // A backslash takes the next byte with it, so an escaped quote does not end the literal.
  int64_t q = p + 1;
  while (q < n && byte_at(text, q) != quote) q += byte_at(text, q) == '\\' ? 2 : 1;
  return q + 1;
}

int64_t match_close(std::string_view text, int64_t p) {
  const int64_t n = size_of(text);
  // Parentheses and braces share one depth, and `body` is set by a brace opened at depth 0. The
  // braces in "match f({}) { ... }" that belong to the argument open at depth 1 and so cannot end
  // the search.
  int64_t depth = 0;
  bool body = false;
  for (p = std::max<int64_t>(p, 0); p < n;) {
    const char c = byte_at(text, p);
    // Brackets in comments and literals must not count, so these are jumped over whole; one left
    // open runs to the end of the text.
    if (at_is(text, p, "//")) {
      const int64_t nl = fix::find(text, "\n", p);
      p = nl < 0 ? n : nl;
    } else if (at_is(text, p, "/*")) {
      const int64_t close = fix::find(text, "*/", p + 2);
      p = close < 0 ? n : close + 2;
    } else if (c == '"' || c == '\'' || c == '`') {
      p = skip_quoted(text, p);
    } else {
      if (c == '(') ++depth;
      if (c == '{') {
        if (depth == 0) body = true;
        ++depth;
      }
      if (c == ')') --depth;
      // The decrement comes first in the condition, so it happens for each "}" whether or not the
      // body has begun.
      if (c == '}' && --depth == 0 && body) return p;
      ++p;
    }
  }
  // Nothing closed the body: the last byte stands in, which is -1 for an empty text.
  return n - 1;
}

// --- names ---

namespace {

// Together with ends_expr_after, tells whether a call is a whole expression, to which an operator
// can be added without parentheses. After "return" or "(" it is; in "a + read_file(p)" the "+"
// says it is not.
bool ends_expr_before(std::string_view text, int64_t p) {
  while (p > 0 && (byte_at(text, p - 1) == ' ' || byte_at(text, p - 1) == '\n')) --p;
  if (p <= 0) return true;
  const char c = byte_at(text, p - 1);
  return c == '(' || c == ',' || c == '=' || c == '{' || at_is(text, p - 6, "return");
}

bool ends_expr_after(std::string_view text, int64_t p) {
  const int64_t n = size_of(text);
  while (p < n && (byte_at(text, p) == ' ' || byte_at(text, p) == '\n')) ++p;
  if (p >= n) return true;
  const char c = byte_at(text, p);
  return c == ')' || c == ',' || c == ';' || c == '}';
}

bool space_or_lf(char c) { return c == ' ' || c == '\n'; }

// The argument's operand as the receiver of a field or method.
std::string receiver(std::string op) {
  // A method call needs no explicit borrow, so "mut &xs" and "&xs" both become "xs".
  if (op.rfind("mut &", 0) == 0) op.erase(0, 5);
  else if (op.rfind("&", 0) == 0) op.erase(0, 1);
  if (op.rfind("*", 0) == 0 && plain_operand(std::string_view(op).substr(1))) op.erase(0, 1);
  // Also drops a dereference in parentheses when a plain name is all it holds and an index or
  // member follows: "(*p)[0]" becomes "p[0]".
  if (op.rfind("(*", 0) == 0) {
    size_t i = 2;
    while (i < op.size() && word_char(op[i])) ++i;
    if (i > 2 && i + 1 < op.size() && op[i] == ')' && (op[i + 1] == '[' || op[i + 1] == '.'))
      op = op.substr(2, i - 2) + op.substr(i + 1);
  }
  // Without parentheses, a member put after "a + b" would apply to b alone.
  if (!plain_operand(op)) op = "(" + op + ")";
  return op;
}

void method_edits(std::string_view text, const FixRecord& fix, const std::vector<FixRecord>& fixes,
                  const std::string& name, int64_t a, int64_t b, std::vector<TextEdit>& edits) {
  const int64_t n = size_of(text);
  // These two offsets come from the payload, which fits() does not look at, so they are checked
  // here.
  if (!(0 <= a && a < b && b <= n)) return;
  // The operand's text is copied into the new call and its old place deleted, so an edit inside it
  // could not be carried along. This fix makes no edit and the inner one goes first.
  for (const FixRecord& o : fixes)
    if (o.file == fix.file && o.start >= a && o.start < b) return;
  // The first byte after "name(". No step back below goes past it, which keeps the call's own
  // parenthesis out of the operand.
  const int64_t g = fix.start + size_of(name) + 1;
  // `lowest` is how many ")" in the span lack their "(". For "a + b) * c" it is -1, and the start
  // moves left until that one parenthesis is taken in; if it cannot be found after g, no edit is
  // made.
  int64_t depth = 0, lowest = 0;
  for (int64_t i = a; i < b; ++i) {
    if (byte_at(text, i) == '(') ++depth;
    if (byte_at(text, i) == ')') lowest = std::min(lowest, --depth);
  }
  while (lowest < 0 && a > g)
    if (byte_at(text, --a) == '(') ++lowest;
  if (lowest < 0) return;
  for (;;) {
    // Takes in parentheses that stand around the whole operand, pair by pair; otherwise the delete
    // would remove an opening one and leave its partner behind.
    int64_t u = a, j = b;
    while (u > g && space_or_lf(byte_at(text, u - 1))) --u;
    while (j < n && space_or_lf(byte_at(text, j))) ++j;
    if (!(u > g && byte_at(text, u - 1) == '(' && j < n && byte_at(text, j) == ')')) break;
    a = u - 1;
    b = j + 1;
  }
  int64_t i = a;
  while (i > g && space_or_lf(byte_at(text, i - 1))) --i;
  // An "await" before the operand belongs to it. With the word taken in, the operand holds a
  // space, is no longer plain, and receiver() makes it "(await x)". The byte before is tested so
  // that a longer word ending in "await" does not match.
  if (i >= 5 && at_is(text, i - 5, "await") && (i == 5 || !word_char(byte_at(text, i - 6))))
    a = i - 5;
  const std::string op = receiver(clip(text, a, b - a));
  if (name == "len") {
    // The length is a field, so the whole call goes, closing parenthesis included: "len(xs)"
    // becomes "xs.len".
    edits.push_back({fix.start, kDelete, fix.end - fix.start, ""});
    edits.push_back({fix.start, kInsert, 0, op + ".len"});
    return;
  }
  // Removes the operand with its comma and spaces, and leaves the other arguments and the ")" in
  // place. In "push(mut &xs, v)" b is 12 and e ends at 14, so 14 bytes give way to "xs.push(".
  int64_t e = b;
  while (e < n && space_or_lf(byte_at(text, e))) ++e;
  if (byte_at(text, e) == ',') {
    ++e;
    while (e < n && space_or_lf(byte_at(text, e))) ++e;
  }
  edits.push_back({fix.start, kDelete, e - fix.start, ""});
  edits.push_back({fix.start, kInsert, 0, op + "." + name + "("});
}

void lib_edits(std::string_view text, const FixRecord& fix, const std::vector<std::string>& p,
               std::vector<TextEdit>& edits, std::vector<std::string>& aliases,
               std::vector<std::string>& modules) {
  const std::string& alias = p[1];
  const std::string& module = p[2];
  const std::string& name = p[4];
  // An alias the text already has for the module wins over the payload's. Otherwise the import is
  // queued, since the text itself is not changed here.
  std::string q = module_alias(text, module);
  if (q.empty()) {
    aliases.push_back(alias);
    modules.push_back(module);
    q = alias;
  }
  std::string fresh = q + "::" + p[3];
  // The fallback is added behind the call as a close, with parentheses around both when the call
  // is part of a larger expression.
  if (name == "read_file") {
    std::string close = " ?? \"\"";
    if (!ends_expr_before(text, fix.start) || !ends_expr_after(text, fix.end)) {
      fresh = "(" + fresh;
      close += ")";
    }
    edits.push_back({fix.end, kClose, fix.end - fix.start, close});
  }
  // Deletes the name alone, so fixes inside the arguments can still be applied in the same pass.
  edits.push_back({fix.start, kDelete, size_of(name), ""});
  edits.push_back({fix.start, kInsert, 0, fresh});
}

}  // namespace

bool plain_operand(std::string_view s) {
  if (s.empty()) return false;
  // Inside brackets any byte is allowed: "xs[i + 1].f" is plain, while "a + b" and "-x" are not.
  int64_t depth = 0;
  for (char c : s) {
    if (c == '(' || c == '[') ++depth;
    else if (c == ')' || c == ']') --depth;
    else if (depth <= 0 && !word_char(c) && c != '.' && c != ':') return false;
  }
  return true;
}

void names_edits(std::string_view text, const FixRecord& fix, const std::vector<FixRecord>& fixes,
                 std::vector<TextEdit>& edits, std::vector<std::string>& aliases,
                 std::vector<std::string>& modules) {
  const std::vector<std::string> p = split_on(fix.payload, '|');
  if (p.size() < 4 || !fits(text, fix)) return;
  const std::string& how = p[0];
  // The name is the third piece from the end in each form, before two more pieces:
  // "method|push|5|12" names push and the operand's span, and the seven-piece "lib" form has its
  // name at index 4.
  const std::string& name = p[p.size() - 3];
  // The text may have changed since the report; if the old call no longer stands here, nothing is
  // edited.
  if (!at_is(text, fix.start, name + "(")) return;
  if (how == "std") {
    edits.push_back({fix.start, kDelete, size_of(name), ""});
    edits.push_back({fix.start, kInsert, 0, "std::" + name});
  } else if (how == "lib" && p.size() == 7) {
    lib_edits(text, fix, p, edits, aliases, modules);
  } else if (how == "method") {
    method_edits(text, fix, fixes, name, parse_int_prefix(p[p.size() - 2]),
                 parse_int_prefix(p[p.size() - 1]), edits);
  }
}

// --- imports ---

std::string format_import(const std::vector<std::string>& names, const std::string& path) {
  std::string one = single_import(names, path);
  if (one.size() <= 100) return one;
  std::string out = "import {\n";
  // Three spaces, because each name brings one before it, which makes an indentation of four. The
  // 2 in the width test below is that space and the comma.
  std::string line = "   ";
  for (const std::string& n : names) {
    // A name too long for any line starts one of its own, never an empty one.
    if (line.size() + n.size() + 2 > 96 && line.size() > 3) {
      out += line + "\n";
      line = "   ";
    }
    line += " " + n + ",";
  }
  // Drops the comma after the last name.
  line.pop_back();
  return out + line + "\n} from \"" + path + "\";";
}

std::string add_import(std::string_view text, const std::string& path,
                       const std::vector<std::string>& names) {
  // An import from the path is recognised by this exact ending, so one that is spaced otherwise is
  // not found and a new statement is added.
  const std::string key = "} from \"" + path + "\";";
  const int64_t f = fix::find(text, key, 0);
  if (f < 0) return insert_line(text, format_import(names, path) + "\n");
  // Searching backwards from the ending finds the brace and keyword of this very import, not those
  // of an earlier one.
  const size_t brace = text.rfind('{', static_cast<size_t>(f));
  const int64_t b = brace == std::string_view::npos ? 0 : static_cast<int64_t>(brace);
  const size_t imp = text.rfind("import", static_cast<size_t>(b));
  const int64_t a = imp == std::string_view::npos ? 0 : static_cast<int64_t>(imp);
  const int64_t from = byte_at(text, b) == '{' ? b + 1 : b;
  std::vector<std::string> list = split_names(clip(text, from, f - from));
  for (const std::string& n : names) {
    bool present = false;
    // A listed "foo: bar" already imports foo, so the comparison uses the part before the colon.
    for (const std::string& l : list) present = present || before_colon(l) == n;
    if (!present) list.push_back(n);
  }
  const int64_t end = f + size_of(key);
  // A statement on one line stays on one line however long it gets; one on several lines is laid
  // out anew and may shrink to one if it is short enough.
  const bool one_line = clip(text, a, end - a).find('\n') == std::string::npos;
  return clip(text, 0, a) + (one_line ? single_import(list, path) : format_import(list, path)) +
         clip(text, end, size_of(text));
}

std::string add_imports(std::string_view text, const std::vector<std::string>& names,
                        const std::vector<std::string>& paths) {
  std::string out(text);
  std::vector<std::string> done;
  // Names are gathered by path first, so several fixes for one path make one statement. Each path
  // searches the text the previous one left.
  for (const std::string& path : paths) {
    if (std::find(done.begin(), done.end(), path) != done.end()) continue;
    done.push_back(path);
    std::vector<std::string> gathered;
    for (size_t i = 0; i < paths.size() && i < names.size(); ++i)
      if (paths[i] == path) gathered.push_back(names[i]);
    out = add_import(out, path, gathered);
  }
  return out;
}

std::string module_alias(std::string_view text, const std::string& path) {
  const std::string key = " from \"" + path + "\";";
  for (int64_t o = fix::find(text, key, 0); o >= 0; o = fix::find(text, key, o + 1)) {
    // Walks back from the space before "from" over the alias. In a member import the byte there is
    // "}", the walk ends at once, the "import " test fails, and the search goes on to the next
    // match.
    int64_t s = o;
    while (s > 0 && byte_at(text, s - 1) != ' ' && byte_at(text, s - 1) != '}') --s;
    if (s >= 7 && at_is(text, s - 7, "import ") && at_line_start(text, s - 7))
      return clip(text, s, o - s);
  }
  return "";
}

std::string add_module_import(std::string_view text, const std::string& alias,
                              const std::string& path) {
  if (!module_alias(text, path).empty()) return std::string(text);
  return insert_line(text, "import " + alias + " from \"" + path + "\";\n");
}

// --- hoist ---

std::vector<TextEdit> hoist_edits(std::string_view text, int64_t s, int64_t t, int64_t top) {
  const int64_t n = size_of(text);
  // The struct must lie wholly inside the text and after the start of the declaration it is moved
  // above; otherwise the delete and the insert could collide.
  if (!(top < s && s < t && t <= n && top >= 0)) return {};
  // The struct's indentation goes with it; when other code stands before
  // the keyword on its line, that code stays and the removal starts at
  // the keyword.
  int64_t m = line_start(text, s);
  for (int64_t i = m; i < s; ++i)
    if (!blank(byte_at(text, i))) {
      m = s;
      break;
    }
  // The blanks after the struct and its newline go too, so no empty line is left behind.
  int64_t e = t;
  while (e < n && blank(byte_at(text, e))) ++e;
  if (byte_at(text, e) == '\n') ++e;
  // The first line starts at the keyword and needs no cut. Later lines lose at most this many
  // blanks, which keeps their relative indentation: with 4, a field indented by 8 keeps 4.
  const int64_t col = s - m;
  std::string body;
  const std::vector<std::string> lines = split_lines(clip(text, s, t - s));
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t cut = 0;
    if (i > 0)
      while (cut < lines[i].size() && static_cast<int64_t>(cut) < col && blank(lines[i][cut])) ++cut;
    body += (i > 0 ? "\n" : "") + lines[i].substr(cut);
  }
  // Climbs over the lines directly above the declaration that start with "//" or "#", so that they
  // stay attached to it and the struct lands above them. An empty line ends the climb.
  int64_t p = line_start(text, top);
  while (p > 0) {
    const int64_t q = line_start(text, p - 1);
    int64_t k = q;
    while (k < p && blank(byte_at(text, k))) ++k;
    if (!at_is(text, k, "//") && !at_is(text, k, "#")) break;
    p = q;
  }
  return {{m, kDelete, e - m, ""}, {p, kInsert, 0, body + "\n\n"}};
}

}  // namespace kvc::fix
