// The JSON reader and writer. The reader is a recursive descent over the
// text with a depth limit; every read checks the remaining length first,
// so nothing past the end of the text is ever looked at.
#include "pkg/json.h"

#include "support/text.h"

#include <limits>

namespace kvc {

namespace {

// The reading position and the first failure of one parse. `error` stays -1 until something fails
// and then holds a byte offset into `text`. `cur()` does no bounds check of its own, so a caller
// has to rule out `at_end()` first.
struct JsonCursor {
  std::string_view text;
  int64_t pos = 0;
  int64_t error = -1;

  int64_t size() const { return static_cast<int64_t>(text.size()); }
  bool at_end() const { return pos >= size(); }
  char cur() const { return text[static_cast<size_t>(pos)]; }
};

// Records the failure at the cursor and returns -1, so that a parse function can end with `return
// j_bad(c)`. Only the first failure is kept: callers further out may fail in turn without moving
// the reported offset.
int64_t j_bad(JsonCursor& c) {
  if (c.error == -1) c.error = c.pos;
  return -1;
}

// For a failure that belongs somewhere other than at the cursor, under the same rule that the
// first one wins.
void j_bad_at(JsonCursor& c, int64_t off) {
  if (c.error == -1) c.error = off;
}

void j_skip_ws(JsonCursor& c) {
  while (!c.at_end()) {
    char ch = c.cur();
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') return;
    ++c.pos;
  }
}

// Moves the cursor only on a full match, so the caller can try one word after another from the
// same place. What follows the word is left to the caller: in "truex" the word matches and the x
// is then refused at offset 4.
bool j_word(JsonCursor& c, std::string_view w) {
  if (c.size() - c.pos < static_cast<int64_t>(w.size())) return false;
  if (c.text.substr(static_cast<size_t>(c.pos), w.size()) != w) return false;
  c.pos += static_cast<int64_t>(w.size());
  return true;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Reads four hex digits, so "00e9" gives 233. The cursor moves only once all four are good, which
// puts a reported error at the first of them.
int64_t j_hex4(JsonCursor& c) {
  if (c.size() - c.pos < 4) return j_bad(c);
  int64_t v = 0;
  for (int64_t i = 0; i < 4; ++i) {
    int h = hex_digit(c.text[static_cast<size_t>(c.pos + i)]);
    if (h < 0) return j_bad(c);
    v = v * 16 + h;
  }
  c.pos += 4;
  return v;
}

// Appends one entry to each of the parallel arrays and returns its index, the node's id. Links
// start at -1, meaning none. Later appends may reallocate the arrays, so the parser holds on to
// ids and not to references.
int64_t j_node(JsonDoc& d, int64_t kind, uint32_t off, uint32_t len) {
  int64_t id = d.size();
  d.kind.push_back(static_cast<uint8_t>(kind));
  d.text_off.push_back(off);
  d.text_len.push_back(len);
  d.child.push_back(-1);
  d.next.push_back(-1);
  d.count.push_back(0);
  return id;
}

// Reads one string literal (the cursor on its opening quote), appending
// the decoded bytes to the pool. False on an error.
bool j_parse_string(JsonDoc& d, JsonCursor& c) {
  std::string& buf = d.chars;
  ++c.pos;
  for (;;) {
    if (c.at_end()) {
      j_bad(c);
      return false;
    }
    char ch = c.cur();
    if (ch == '"') {
      ++c.pos;
      return true;
    }
    if (ch != '\\') {
      buf += ch;
      ++c.pos;
      continue;
    }
    // A backslash as the last byte has nothing to escape; the error is put at the end of the text,
    // where the missing character would be.
    if (c.pos + 1 >= c.size()) {
      j_bad_at(c, c.size());
      return false;
    }
    char e = c.text[static_cast<size_t>(c.pos + 1)];
    c.pos += 2;
    switch (e) {
      case 'b': buf += '\b'; break;
      case 'f': buf += '\f'; break;
      case 'n': buf += '\n'; break;
      case 'r': buf += '\r'; break;
      case 't': buf += '\t'; break;
      case 'u': {
        int64_t cp = j_hex4(c);
        if (cp < 0) return false;
        // A high surrogate looks ahead for a whole second escape, which takes six bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && c.size() - c.pos >= 6 && c.cur() == '\\' &&
            c.text[static_cast<size_t>(c.pos + 1)] == 'u') {
          int64_t back = c.pos;
          c.pos += 2;
          int64_t lo = j_hex4(c);
          if (lo < 0) return false;
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            // For example D83D and DE00 give 65536 + 61 * 1024 + 512 = 128512, which is U+1F600.
            cp = 65536 + (cp - 0xD800) * 1024 + (lo - 0xDC00);
          } else {
            // Not a pair: the high surrogate stands alone and the second
            // escape is read again as one of its own.
            c.pos = back;
          }
        }
        push_utf8(buf, cp);
        break;
      }
      // The quote, the backslash and the slash arrive here and stand for themselves.
      default: buf += e; break;
    }
  }
}

int64_t j_parse_value(JsonDoc& d, JsonCursor& c, int64_t depth);

int64_t j_parse_array(JsonDoc& d, JsonCursor& c, int64_t depth) {
  // The root is parsed at depth 0, so kJsonMaxDepth containers may nest and the next one is
  // refused. The flag lets a caller tell this refusal from a syntax error, since both return -1.
  if (depth >= kJsonMaxDepth) {
    d.too_deep = true;
    return j_bad(c);
  }
  // The container's node is made before its elements, so a parent's id is lower than those of its
  // children and the root gets id 0, which json_parse relies on.
  int64_t arr = j_node(d, J_ARRAY, 0, 0);
  ++c.pos;
  j_skip_ws(c);
  if (!c.at_end() && c.cur() == ']') {
    ++c.pos;
    return arr;
  }
  int64_t prev = -1;
  for (;;) {
    int64_t v = j_parse_value(d, c, depth + 1);
    if (v < 0) return -1;
    // The first element hangs from the array's `child`, each later one from its predecessor's
    // `next`; keeping `prev` avoids walking the chain for every append.
    if (prev < 0) d.child[arr] = static_cast<int32_t>(v);
    else d.next[prev] = static_cast<int32_t>(v);
    prev = v;
    ++d.count[arr];
    j_skip_ws(c);
    if (c.at_end()) return j_bad(c);
    char ch = c.cur();
    if (ch == ',') {
      ++c.pos;
      // Another value must follow a comma: for "[1,]" the next round meets the bracket and fails
      // at offset 3.
      continue;
    }
    if (ch == ']') {
      ++c.pos;
      return arr;
    }
    return j_bad(c);
  }
}

// Each member gets a node of its own that holds the key as its text and the value as its `child`;
// the members, not the values, are chained by `next`. So {"a":1} becomes node 0 for the object, 1
// for the member and 2 for the number. Repeated keys are all kept and counted.
int64_t j_parse_object(JsonDoc& d, JsonCursor& c, int64_t depth) {
  if (depth >= kJsonMaxDepth) {
    d.too_deep = true;
    return j_bad(c);
  }
  int64_t obj = j_node(d, J_OBJECT, 0, 0);
  ++c.pos;
  j_skip_ws(c);
  if (!c.at_end() && c.cur() == '}') {
    ++c.pos;
    return obj;
  }
  int64_t prev = -1;
  for (;;) {
    j_skip_ws(c);
    if (c.at_end() || c.cur() != '"') return j_bad(c);
    size_t off = d.chars.size();
    if (!j_parse_string(d, c)) return -1;
    j_skip_ws(c);
    if (c.at_end() || c.cur() != ':') return j_bad(c);
    ++c.pos;
    // The key's length has to be taken before the value is parsed, because the value may append
    // its own text to the same pool.
    int64_t mem = j_node(d, J_NULL, static_cast<uint32_t>(off),
                         static_cast<uint32_t>(d.chars.size() - off));
    int64_t v = j_parse_value(d, c, depth + 1);
    if (v < 0) return -1;
    d.child[mem] = static_cast<int32_t>(v);
    if (prev < 0) d.child[obj] = static_cast<int32_t>(mem);
    else d.next[prev] = static_cast<int32_t>(mem);
    prev = mem;
    ++d.count[obj];
    j_skip_ws(c);
    if (c.at_end()) return j_bad(c);
    char ch = c.cur();
    if (ch == ',') {
      ++c.pos;
      continue;
    }
    if (ch == '}') {
      ++c.pos;
      return obj;
    }
    return j_bad(c);
  }
}

bool number_char(char ch) {
  return (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.' || ch == 'e' || ch == 'E';
}

// Dispatches on the first character after white space and returns the new node's id, or -1 with
// the error recorded. Offsets are narrowed to 32 bits and links to int32_t, so kJsonMaxText has to
// stay small enough for both.
int64_t j_parse_value(JsonDoc& d, JsonCursor& c, int64_t depth) {
  j_skip_ws(c);
  if (c.at_end()) return j_bad(c);
  char ch = c.cur();
  if (ch == '{') return j_parse_object(d, c, depth);
  if (ch == '[') return j_parse_array(d, c, depth);
  if (ch == '"') {
    size_t off = d.chars.size();
    if (!j_parse_string(d, c)) return -1;
    return j_node(d, J_STRING, static_cast<uint32_t>(off),
                  static_cast<uint32_t>(d.chars.size() - off));
  }
  if (j_word(c, "true")) return j_node(d, J_TRUE, 0, 0);
  if (j_word(c, "false")) return j_node(d, J_FALSE, 0, 0);
  if (j_word(c, "null")) return j_node(d, J_NULL, 0, 0);
  if (ch == '-' || (ch >= '0' && ch <= '9')) {
    int64_t start = c.pos;
    ++c.pos;
    while (!c.at_end() && number_char(c.cur())) ++c.pos;
    size_t off = d.chars.size();
    // A number is kept as its source text, so writing it back gives the same spelling; json_int
    // converts it on demand.
    d.chars.append(c.text.substr(static_cast<size_t>(start), static_cast<size_t>(c.pos - start)));
    return j_node(d, J_NUMBER, static_cast<uint32_t>(off),
                  static_cast<uint32_t>(d.chars.size() - off));
  }
  return j_bad(c);
}

// Writes compact JSON, recursing once per nesting level. A node id that does not exist has kind
// J_NULL and is written as null.
void write_text(const JsonDoc& d, int64_t node, std::string& out) {
  switch (json_kind(d, node)) {
    case J_FALSE: out += "false"; return;
    case J_TRUE: out += "true"; return;
    case J_NUMBER: out += json_raw(d, node); return;
    case J_STRING: out += json_quote(json_raw(d, node)); return;
    case J_OBJECT: {
      out += '{';
      bool first = true;
      for (int64_t m = d.child[node]; m >= 0; m = d.next[m]) {
        if (!first) out += ',';
        first = false;
        // A member node's text is its key, and its child is the value.
        out += json_quote(json_raw(d, m));
        out += ':';
        write_text(d, d.child[m], out);
      }
      out += '}';
      return;
    }
    case J_ARRAY: {
      out += '[';
      bool first = true;
      for (int64_t e = d.child[node]; e >= 0; e = d.next[e]) {
        if (!first) out += ',';
        first = false;
        write_text(d, e, out);
      }
      out += ']';
      return;
    }
    default: out += "null"; return;
  }
}

}  // namespace

JsonDoc json_parse(std::string_view text) {
  JsonDoc d;
  if (static_cast<int64_t>(text.size()) > kJsonMaxText) {
    // Refused before any parsing; the limit itself serves as the error offset.
    d.error = kJsonMaxText;
    return d;
  }
  // A rough guess from the text's size saves most regrowth of the arrays.
  const size_t guess = text.size() / 6 + 1;
  d.kind.reserve(guess);
  d.text_off.reserve(guess);
  d.text_len.reserve(guess);
  d.child.reserve(guess);
  d.next.reserve(guess);
  d.count.reserve(guess);
  d.chars.reserve(text.size() / 2);
  JsonCursor c;
  c.text = text;
  int64_t root = j_parse_value(d, c, 0);
  j_skip_ws(c);
  // Success needs the root at id 0 and nothing but white space after it. For "1 2" no parse
  // function fails, so the cursor's place, offset 2, becomes the error.
  if (root == 0 && c.pos == c.size() && c.error == -1) return d;
  // A failed parse returns a fresh document, so no half-built tree or partly decoded string
  // reaches the caller.
  JsonDoc bad;
  bad.error = c.error != -1 ? c.error : c.pos;
  bad.too_deep = d.too_deep;
  return bad;
}

// An id that is out of range, such as the -1 of a failed lookup, reads as J_NULL. The accessors
// below build on this, so lookups can be chained without a test after each.
int64_t json_kind(const JsonDoc& d, int64_t node) { return d.has(node) ? d.kind[node] : J_NULL; }

// A linear search in source order, so the first of several equal keys wins. An absent key gives
// -1, whereas a key whose value is null gives a real node.
int64_t json_get(const JsonDoc& d, int64_t node, std::string_view key) {
  if (json_kind(d, node) != J_OBJECT) return -1;
  for (int64_t m = d.child[node]; m >= 0; m = d.next[m])
    if (json_raw(d, m) == key) return d.child[m];
  return -1;
}

// Follows a dotted path such as "a.b" one object at a time and stops with -1 at the first missing
// step. A key that itself contains a dot cannot be reached this way, and an empty path looks up
// the empty key.
int64_t json_path(const JsonDoc& d, int64_t node, std::string_view path) {
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    std::string_view key =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    node = json_get(d, node, key);
    if (node < 0 || dot == std::string_view::npos) return node;
    start = dot + 1;
  }
}

// Walks the chain from the first element, so a loop over a whole array is cheaper with json_first
// and json_next.
int64_t json_at(const JsonDoc& d, int64_t node, int64_t index) {
  if (json_kind(d, node) != J_ARRAY || index < 0 || index >= d.count[node]) return -1;
  int64_t e = d.child[node];
  for (int64_t i = 0; i < index && e >= 0; ++i) e = d.next[e];
  return e;
}

int64_t json_len(const JsonDoc& d, int64_t node) {
  int64_t k = json_kind(d, node);
  return k == J_ARRAY || k == J_OBJECT ? d.count[node] : 0;
}

// The decoded text of a string, the spelling of a number or the key of a member; empty for other
// nodes. The view points into the document's pool and must not outlive it.
std::string_view json_raw(const JsonDoc& d, int64_t node) {
  if (!d.has(node)) return {};
  return std::string_view(d.chars).substr(d.text_off[node], d.text_len[node]);
}

std::string_view json_str(const JsonDoc& d, int64_t node) {
  return json_kind(d, node) == J_STRING ? json_raw(d, node) : std::string_view();
}

// Reads an optional minus and the digits up to the first other character, so 12.7 gives 12.
// Anything but a number gives 0.
int64_t json_int(const JsonDoc& d, int64_t node) {
  if (json_kind(d, node) != J_NUMBER) return 0;
  std::string_view t = json_raw(d, node);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && t[i] == '-') {
    neg = true;
    ++i;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    int64_t dig = t[i] - '0';
    // Clamps before the multiplication could overflow: 9223372036854775807 is still exact, one
    // more gives kMax, and further digits leave it there. As v never exceeds kMax, negating it
    // cannot overflow.
    v = v > (kMax - dig) / 10 ? kMax : v * 10 + dig;
  }
  return neg ? -v : v;
}

bool json_bool(const JsonDoc& d, int64_t node) { return json_kind(d, node) == J_TRUE; }

// For an object this is the first member node, whose json_raw is the key, and not the first value.
int64_t json_first(const JsonDoc& d, int64_t node) {
  int64_t k = json_kind(d, node);
  return k == J_ARRAY || k == J_OBJECT ? d.child[node] : -1;
}

int64_t json_next(const JsonDoc& d, int64_t node) { return d.has(node) ? d.next[node] : -1; }

std::string json_text(const JsonDoc& d, int64_t node) {
  std::string out;
  write_text(d, node, out);
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), 0 when
// none starts there.
size_t utf8_at(std::string_view s, size_t i) {
  // Bytes past the end read as 0, which is no continuation byte, so a sequence cut off by the end
  // is refused without further length checks.
  const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  const unsigned char c = b(0);
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte sequences start at C2.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // After E0 a low second byte would be an overlong form; after ED a high one would encode a
    // surrogate.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // Likewise F0 excludes overlong forms, and F4 anything above U+10FFFF.
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// Without `utf8`, bytes from 0x80 up are copied unchecked; with it they are copied only as part of
// a well-formed sequence and escaped otherwise.
std::string quote(std::string_view s, bool utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex4 = [&](std::string& out, unsigned v) {
    out += "\\u";
    for (int sh = 12; sh >= 0; sh -= 4) out += kHex[(v >> sh) & 15];
  };
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b == '"') out += "\\\"";
    else if (b == '\\') out += "\\\\";
    else if (b == '\n') out += "\\n";
    else if (b == '\r') out += "\\r";
    else if (b == '\t') out += "\\t";
    else if (b < 32) hex4(out, b);
    else if (b < 0x80 || !utf8) out += ch;
    else if (const size_t n = utf8_at(s, i); n > 0) {
      out.append(s, i, n);
      // One less than the length, as the loop adds the last step itself.
      i += n - 1;
    } else if (b == 0xED && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
      // A surrogate the reader kept from a lone \uD800 escape: written as
      // the same escape, which is valid JSON where its bytes are not.
      hex4(out, 0xD000u | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                    (static_cast<unsigned char>(s[i + 2]) & 0x3Fu));
      i += 2;
    } else {
      // One replacement character per bad byte: a lone E2 82 gives two of them.
      hex4(out, 0xFFFD);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string json_quote(std::string_view s) { return quote(s, false); }

std::string json_quote_utf8(std::string_view s) { return quote(s, true); }

}  // namespace kvc
