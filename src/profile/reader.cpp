// The profile reader: S-expressions into one node table, positions, and
// the messages every later check reports through.
#include <algorithm>

#include "profile/checks.h"
#include "support/text.h"

namespace kvc {

namespace {

// Bounds the recursion of read_one, which calls itself once per open list.
constexpr int64_t kMaxDepth = 512;

bool blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int32_t narrow(int64_t v) { return static_cast<int32_t>(v); }

// Adds one row to every column, so that all columns keep the same length and the new id is the
// last index. The offset into the pool has to be taken before the text is appended.
int64_t pf_node(ProfileNodes& n, int kind, std::string_view text, int64_t start, int64_t end,
                int64_t file) {
  n.kind.push_back(static_cast<uint8_t>(kind));
  n.text_at.push_back(static_cast<uint32_t>(n.pool.size()));
  n.text_len.push_back(static_cast<uint32_t>(text.size()));
  n.pool.append(text);
  n.start.push_back(static_cast<uint32_t>(start));
  n.end.push_back(static_cast<uint32_t>(end));
  n.file.push_back(narrow(file));
  n.first_child.push_back(-1);
  n.next_sibling.push_back(-1);
  return n.size() - 1;
}

// The first error wins. Returning -1 lets a reader report and fail in one statement.
int64_t pf_bad(ProfileReader& r, const std::string& message, int64_t pos) {
  if (r.error.empty()) {
    r.error = message;
    r.error_pos = pos;
  }
  return -1;
}

// A ";" comment runs up to the line break, which the next turn then takes as a blank.
void skip_blanks(ProfileReader& r) {
  const int64_t n = static_cast<int64_t>(r.text.size());
  while (r.pos < n) {
    char c = r.text[static_cast<size_t>(r.pos)];
    if (blank(c)) {
      ++r.pos;
    } else if (c == ';') {
      while (r.pos < n && r.text[static_cast<size_t>(r.pos)] != '\n') ++r.pos;
    } else {
      break;
    }
  }
}

// Reads one node at r.pos and returns its id, or -1 with r.error set. The caller must have skipped
// blanks and checked that text remains, since the first byte is read without a test. A list gets
// its id before its children: "(a b)" gives the list 0, a 1 and b 2.
int64_t read_one(ProfileNodes& nodes, ProfileReader& r) {
  const int64_t n = static_cast<int64_t>(r.text.size());
  const int64_t at = r.pos;
  char c = r.text[static_cast<size_t>(at)];
  if (c == ')') return pf_bad(r, "a ) with no ( before it", at);
  if (c == '(') {
    if (r.depth >= kMaxDepth) return pf_bad(r, "nested deeper than 512", at);
    ++r.depth;
    ++r.pos;
    // The end is a placeholder until the closing ")" is met. The list is reached by id throughout,
    // since reading children grows the columns and may move them.
    int64_t list = pf_node(nodes, PF_LIST, "", at, at, r.file);
    int64_t prev = -1;
    for (;;) {
      skip_blanks(r);
      if (r.pos >= n) return pf_bad(r, "a ( that is not closed", at);
      if (r.text[static_cast<size_t>(r.pos)] == ')') {
        ++r.pos;
        --r.depth;
        nodes.end[static_cast<size_t>(list)] = static_cast<uint32_t>(r.pos);
        return list;
      }
      int64_t child = read_one(nodes, r);
      if (child < 0) return -1;
      // The first child hangs on the list and each later one on the child before it, which keeps
      // the written order for pf_items.
      if (prev < 0) nodes.first_child[static_cast<size_t>(list)] = narrow(child);
      else nodes.next_sibling[static_cast<size_t>(prev)] = narrow(child);
      prev = child;
    }
  }
  if (c == '"') {
    std::string value;
    int64_t i = at + 1;
    while (i < n) {
      char b = r.text[static_cast<size_t>(i)];
      if (b == '"') {
        r.pos = i + 1;
        return pf_node(nodes, PF_STR, value, at, r.pos, r.file);
      }
      // Both bytes of an escape are taken together, so \" does not end the string. Besides n, t, r
      // and 0, an escaped byte stands for itself.
      if (b == '\\' && i + 1 < n) {
        char e = r.text[static_cast<size_t>(i + 1)];
        value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
        i += 2;
        continue;
      }
      value += b;
      ++i;
    }
    return pf_bad(r, "a string that is not closed", at);
  }
  // The first byte here cannot be one of the stop bytes, so an atom has at least one byte and the
  // reader moves forward.
  int64_t i = at;
  while (i < n) {
    char b = r.text[static_cast<size_t>(i)];
    if (blank(b) || b == '"' || b == '(' || b == ')' || b == ';') break;
    ++i;
  }
  r.pos = i;
  return pf_node(nodes, PF_ATOM, r.text.substr(static_cast<size_t>(at), static_cast<size_t>(i - at)),
                 at, i, r.file);
}

}  // namespace

// Stops at the first error but still returns the forms read before it, so a caller has to look at
// r.error and not at the result's size.
std::vector<int64_t> pf_read(ProfileNodes& nodes, ProfileReader& r) {
  std::vector<int64_t> top;
  for (;;) {
    skip_blanks(r);
    if (r.pos >= static_cast<int64_t>(r.text.size())) break;
    int64_t id = read_one(nodes, r);
    if (id < 0) break;
    top.push_back(id);
  }
  return top;
}

// The head is item 0, which is why the rule checks test for fewer than 2 items and start at 1.
// Anything but a list gives no items.
std::vector<int64_t> pf_items(const ProfileNodes& n, int64_t node) {
  std::vector<int64_t> out;
  if (node < 0 || node >= n.size() || n.kind[static_cast<size_t>(node)] != PF_LIST) return out;
  for (int64_t c = n.first_child[static_cast<size_t>(node)]; c >= 0;
       c = n.next_sibling[static_cast<size_t>(c)])
    out.push_back(c);
  return out;
}

std::string pf_text(const ProfileNodes& n, int64_t node) {
  size_t k = static_cast<size_t>(node);
  return n.pool.substr(n.text_at[k], n.text_len[k]);
}

// Empty for an atom, a string, an empty list or a list that does not start with an atom, so a
// comparison with a form's name just fails.
std::string pf_head(const ProfileNodes& n, int64_t node) {
  if (node < 0 || n.kind[static_cast<size_t>(node)] != PF_LIST) return "";
  int64_t c = n.first_child[static_cast<size_t>(node)];
  if (c < 0 || n.kind[static_cast<size_t>(c)] != PF_ATOM) return "";
  return pf_text(n, c);
}

// The bytes as written, quotes and escapes included, unlike pf_text; for a list this is the whole
// form.
std::string pf_src(const Profile& p, int64_t node) {
  size_t k = static_cast<size_t>(node);
  const std::string& t = p.texts[static_cast<size_t>(p.nodes.file[k])];
  return t.substr(p.nodes.start[k], p.nodes.end[k] - p.nodes.start[k]);
}

int64_t pf_line_of(std::string_view text, int64_t offset) {
  int64_t line = 1;
  size_t stop = std::min(text.size(), static_cast<size_t>(offset < 0 ? 0 : offset));
  for (size_t i = 0; i < stop; ++i)
    if (text[i] == '\n') ++line;
  return line;
}

int64_t pf_col_of(std::string_view text, int64_t offset) {
  size_t stop = std::min(text.size(), static_cast<size_t>(offset < 0 ? 0 : offset));
  size_t line_start = 0;
  for (size_t i = 0; i < stop; ++i)
    if (text[i] == '\n') line_start = i + 1;
  int64_t col = 1;
  // Counts characters, not bytes: UTF-8 continuation bytes are passed over, so a "(" after one
  // two-byte letter is in column 2.
  for (size_t i = line_start; i < stop; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++col;
  return col;
}

std::string pf_where(const Profile& p, int64_t node) {
  size_t k = static_cast<size_t>(node);
  size_t f = static_cast<size_t>(p.nodes.file[k]);
  const std::string& t = p.texts[f];
  return p.files[f] + ":" + std::to_string(pf_line_of(t, p.nodes.start[k])) + ":" +
         std::to_string(pf_col_of(t, p.nodes.start[k]));
}

// Keeps the final "/", so a file name can be appended directly: "a/b.kvs" gives "a/", and "b.kvs"
// gives "".
std::string pf_dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool pf_starts(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool pf_ends(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a suffix longer than
  // the text.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ---- messages ----------------------------------------------------------------

void pf_err_at(PfLoad& L, int64_t file, int64_t start, int64_t end, const std::string& code,
               const std::string& message) {
  size_t f = static_cast<size_t>(file);
  int64_t id = add_file(L.d, L.p.files[f]);
  // Messages quote the profile's text: its control bytes are escaped.
  fatal_at(id, pf_line_of(L.p.texts[f], start), start, end, code, escape_controls(message));
}

// Ends the load by a throw, so the checks carry on after a call as if the tested condition held.
void pf_err(PfLoad& L, int64_t node, const std::string& code, const std::string& message) {
  size_t k = static_cast<size_t>(node);
  pf_err_at(L, L.p.nodes.file[k], L.p.nodes.start[k], L.p.nodes.end[k], code, message);
}

void pf_warn(PfLoad& L, int64_t node, const std::string& code, const std::string& message) {
  std::string text = escape_controls(pf_where(L.p, node) + ": warning[" + code + "]: " + message);
  // Added after the escaping, or this line break would be escaped too.
  if (L.d.message_format != "short") text += "\n  = see: kvc explain " + code;
  eprintln(text);
  ++L.p.warnings;
}

int64_t pf_once_at(const Profile& p, const std::string& key) {
  for (size_t i = 0; i < p.once_names.size(); ++i)
    if (p.once_names[i] == key) return static_cast<int64_t>(i);
  return -1;
}

// Keys and nodes are pushed together, so one index serves both lists and a repeat can name the
// first place.
void pf_once(PfLoad& L, const std::string& key, int64_t node) {
  int64_t i = pf_once_at(L.p, key);
  if (i >= 0)
    pf_err(L, node, "E1003",
           key + " is set twice (first at " +
               pf_where(L.p, L.p.once_nodes[static_cast<size_t>(i)]) + ")");
  L.p.once_names.push_back(key);
  L.p.once_nodes.push_back(node);
}

}  // namespace kvc
