// The lexer's main loop, and string and character literals.
#include "syntax/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "support/text.h"

#include "syntax/diag.h"

namespace kvc {

namespace {

constexpr char kUnknownEscapeTail[] =
    R"MSG(': the escapes are \n \r \t \0 \\ \" \' \e, \xHH (two hex digits) and \u{H} (1 to 6 hex digits: a code point), and \( interpolates)MSG";
constexpr char kBracesMessage[] = R"MSG('\u' takes its code point in braces: \u{e9}, \u{1F600})MSG";
constexpr char kScalarTail[] =
    "' is not a Unicode scalar value: past 10FFFF, or a surrogate (D800-DFFF)";

unsigned char byte_at(std::string_view src, int64_t k) {
  return k >= 0 && k < static_cast<int64_t>(src.size()) ? static_cast<unsigned char>(src[k]) : 0;
}

bool is_hex(unsigned char c) { return digit_value(c) < 16; }

// E0104, on the line where the literal (or interpolation part) that runs
// to the end of the range opens: the end of the file would show nothing of
// it.
[[noreturn]] void unterminated_string(int64_t open_line, int64_t file) {
  fatal(file, open_line, "E0104", "unterminated string literal");
}

// The length of the UTF-8 sequence a lead byte starts (1 for anything else).
int64_t utf8_len(unsigned char c) {
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

void add_part(TokenStream& ts, int64_t kind, int64_t start, int64_t end, int64_t line) {
  ts.part_kinds.push_back(kind);
  ts.part_starts.push_back(start);
  ts.part_ends.push_back(end);
  ts.part_lines.push_back(line);
}

// A literal piece of an interpolated string: decoded into part_texts.
void add_piece(TokenStream& ts, int64_t from, int64_t to, int64_t line) {
  ts.part_texts.push_back(lexer::decode(ts.src, from, to));
  add_part(ts, 0, static_cast<int64_t>(ts.part_texts.size()) - 1, 0, line);
}

// A double quote at p: a triple-quoted raw string or a plain one (with or
// without interpolation). Returns the offset after the literal.
int64_t lex_string(TokenStream& ts, int64_t p, int64_t to, int64_t& line) {
  std::string_view src = ts.src;
  const int64_t open_line = line;
  if (p + 2 < to && src[p + 1] == '"' && src[p + 2] == '"') {
    int64_t k = p + 3;
    for (;;) {
      if (k + 2 >= to) unterminated_string(open_line, ts.file);
      if (src[k] == '"' && src[k + 1] == '"' && src[k + 2] == '"') break;
      if (src[k] == '\n') line++;
      k++;
    }
    add_token(ts, G_T_STR, p, k + 3, line, 1);
    return k + 3;
  }
  int64_t piece = p + 1;
  int64_t first_part = -1;
  int64_t k = p + 1;
  for (;;) {
    if (k >= to) unterminated_string(open_line, ts.file);
    char c = src[k];
    if (c == '"') break;
    if (c == '\n') {
      line++;
      k++;
    } else if (c == '\\' && k + 1 < to && src[k + 1] == '(') {
      if (first_part < 0) first_part = static_cast<int64_t>(ts.part_kinds.size());
      add_piece(ts, piece, k, line);
      int64_t at_line = line;
      int64_t close = interp_close(ts, k + 2, to, line);
      add_part(ts, 1, k + 2, close, at_line);
      piece = close + 1;
      k = close + 1;
    } else if (c == '\\') {
      lex_escape_ok(src, k + 1, to, true, ts.file, line);
      k += 2;
    } else {
      k++;
    }
  }
  if (first_part < 0) {
    add_token(ts, G_T_STR, p, k + 1, line, 0);
  } else {
    add_piece(ts, piece, k, line);
    add_part(ts, -1, 0, 0, line);
    add_token(ts, G_T_ISTR, p, k + 1, line, first_part);
  }
  return k + 1;
}

// A backtick at p: a raw string where "\`" and "\\" stand for their second byte.
int64_t lex_backtick(TokenStream& ts, int64_t p, int64_t to, int64_t& line) {
  std::string_view src = ts.src;
  const int64_t open_line = line;
  int64_t k = p + 1;
  for (;;) {
    if (k >= to) unterminated_string(open_line, ts.file);
    char c = src[k];
    if (c == '`') break;
    if (c == '\\' && k + 1 < to && (src[k + 1] == '`' || src[k + 1] == '\\')) {
      k += 2;
      continue;
    }
    if (c == '\n') line++;
    k++;
  }
  add_token(ts, G_T_STR, p, k + 1, line, 2);
  return k + 1;
}

// A single quote at p: one character (UTF-8 decoded, unvalidated) or one escape.
int64_t lex_char(TokenStream& ts, int64_t p, int64_t to, int64_t& line) {
  std::string_view src = ts.src;
  if (p + 1 >= to) fatal(ts.file, line, "E0105", "unterminated character literal");
  int64_t value = 0;
  int64_t k = 0;
  if (src[p + 1] == '\\') {
    if (p + 2 >= to) fatal(ts.file, line, "E0105", "unterminated character literal");
    lex_escape_ok(src, p + 2, to, false, ts.file, line);
    int64_t len = 0;
    value = escape_value(src, p + 2, &len);
    k = p + 2 + len;
  } else {
    unsigned char b = static_cast<unsigned char>(src[p + 1]);
    int64_t more = 0;
    if (b < 0x80) {
      value = b;
    } else if ((b & 0xE0) == 0xC0) {
      value = b & 0x1F;
      more = 1;
    } else if ((b & 0xF0) == 0xE0) {
      value = b & 0x0F;
      more = 2;
    } else {
      value = b & 0x07;
      more = 3;
    }
    k = p + 2;
    for (int64_t i = 0; i < more && k < to; i++, k++)
      value = value * 64 + static_cast<unsigned char>(src[k]) % 64;
  }
  if (k >= to || src[k] != '\'') fatal(ts.file, line, "E0105", "unterminated character literal");
  // A raw line feed between the quotes is a line like any other.
  for (int64_t i = p + 1; i < k; i++)
    if (src[i] == '\n') line++;
  add_token(ts, G_T_CHAR, p, k + 1, line, value);
  return k + 1;
}

}  // namespace

// ---- the main loop -----------------------------------------------------------

namespace {

// What the main loop does at a byte: one table lookup per byte, so the
// loop never asks a helper what a character is.
enum ByteClass : uint8_t {
  kOther,    // not valid outside literals and comments: E0103
  kSpace,    // space, tab, carriage return
  kNewline,
  kIdent,    // a letter or "_"
  kDigit,
  kQuote,    // "
  kBacktick,
  kApos,     // '
  kSlash,    // a comment or an operator
  kOp,       // the first byte of an operator
  kPunct,    // an operator of one byte that begins no longer one: ( ) { } [ ] , ; ~ #
};

// The operators of one byte that begin no longer one.
constexpr std::string_view kPunctBytes = "(){}[],;~#";

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; c++) {
    uint8_t k = kOther;
    if (c == ' ' || c == '\t' || c == '\r') k = kSpace;
    else if (c == '\n') k = kNewline;
    else if (is_ident_start(static_cast<unsigned char>(c))) k = kIdent;
    else if (c >= '0' && c <= '9') k = kDigit;
    else if (c == '"') k = kQuote;
    else if (c == '`') k = kBacktick;
    else if (c == '\'') k = kApos;
    else if (c == '/') k = kSlash;
    else if (c != 0 && kPunctBytes.find(static_cast<char>(c)) != std::string_view::npos)
      k = kPunct;
    else if (c != 0 && std::string_view(".+-*=!<>&|:?%^~(){}[],;#").find(static_cast<char>(c)) !=
                           std::string_view::npos)
      k = kOp;
    t[static_cast<size_t>(c)] = k;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = make_classes();

// The token kind of each kPunct byte.
constexpr std::array<uint8_t, 256> make_punct_kinds() {
  std::array<uint8_t, 256> t{};
  for (char c : kPunctBytes)
    for (size_t j = 0; j < G_OPERATORS.size(); j++)
      if (G_OPERATORS[j].size() == 1 && G_OPERATORS[j][0] == c)
        t[static_cast<unsigned char>(c)] = static_cast<uint8_t>(G_T_OP + static_cast<int64_t>(j));
  return t;
}
constexpr std::array<uint8_t, 256> kPunctKinds = make_punct_kinds();

// 1 for the bytes that continue an identifier.
constexpr std::array<uint8_t, 256> make_ident_chars() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; c++) t[static_cast<size_t>(c)] = is_ident_char(static_cast<unsigned char>(c));
  return t;
}
constexpr std::array<uint8_t, 256> kIdentChars = make_ident_chars();

}  // namespace

TokenStream lex(SourceText src, int64_t file) {
  TokenStream ts = lex_begin(std::move(src), file);
  lex_end(ts);
  return ts;
}

TokenStream lex_begin(SourceText src, int64_t file) {
  TokenStream ts;
  ts.file = file;
  ts.src = std::move(src);
  tokens_reserve(ts, static_cast<int64_t>(ts.src.size()));
  return ts;
}

void lex_end(TokenStream& ts, Interner* names) {
  lex_into(ts, 0, static_cast<int64_t>(ts.src.size()), 1, names);
  // What comes after (interpolated expressions) goes back in the text.
  ts.starts.seal();
  ts.lines.seal();
}

void lex_into(TokenStream& ts, int64_t from, int64_t to, int64_t line, Interner* names) {
  const char* src = ts.src.data();
  const auto* u = reinterpret_cast<const unsigned char*>(src);
  int64_t pos = from;
  // Identifiers, keywords and operators go through the appender; the
  // literals' own routines append through the stream, between a sync and
  // a reload.
  TokenAppender out(ts);
  while (pos < to) {
    const unsigned char c = u[pos];
    switch (kClasses[c]) {
      case kNewline:
        line++;
        pos++;
        // The indentation of the next line, without going round the switch.
        while (pos < to && u[pos] == ' ') pos++;
        break;
      case kSpace:
        pos++;
        break;
      case kIdent: {
        int64_t k = pos + 1;
        while (k < to && kIdentChars[u[k]]) k++;
        if (names == nullptr) {
          out.add(G_T_IDENT, pos, k, line, -1);
        } else {
          // Interned as intern_tokens would.
          int64_t id = intern_word(*names, ts.src, pos, k);
          out.add(reserved(id) ? G_T_KW + id : G_T_IDENT, pos, k, line, id);
        }
        pos = k;
        break;
      }
      case kDigit: {
        // Plain decimal integers of up to 18 digits, most of a program's
        // numbers, are read here: nothing of a float, a range, a suffix, a
        // unit or a separator follows their digits. lex_number reads the
        // others.
        int64_t k = pos;
        int64_t v = 0;
        while (k < to && k - pos < 18 && u[k] >= '0' && u[k] <= '9') v = v * 10 + (u[k++] - '0');
        const unsigned char next = k < to ? u[k] : 0;
        if (k - pos < 18 && !kIdentChars[next] && next != '.') {
          out.add(G_T_INT, pos, k, line, v);
          pos = k;
          break;
        }
        out.sync();
        pos = lex_number(ts, pos, to, line);
        out.reload();
        break;
      }
      case kQuote:
        out.sync();
        pos = lex_string(ts, pos, to, line);
        out.reload();
        break;
      case kBacktick:
        out.sync();
        pos = lex_backtick(ts, pos, to, line);
        out.reload();
        break;
      case kApos:
        out.sync();
        pos = lex_char(ts, pos, to, line);
        out.reload();
        break;
      case kSlash:
        if (pos + 1 < to && src[pos + 1] == '/') {
          const void* nl = std::memchr(src + pos, '\n', static_cast<size_t>(to - pos));
          pos = nl == nullptr ? to : static_cast<const char*>(nl) - src;
          break;
        }
        if (pos + 1 < to && src[pos + 1] == '*') {
          int64_t k = pos + 2;
          for (;;) {
            if (k >= to) {
              out.sync();
              fatal(ts.file, line, "E0106", "unterminated block comment");
            }
            if (src[k] == '\n') line++;
            if (src[k] == '*' && k + 1 < to && src[k + 1] == '/') break;
            k++;
          }
          pos = k + 2;
          break;
        }
        [[fallthrough]];
      case kOp: {
        int64_t m = match_op(ts.src, pos);
        out.add(G_T_OP + m / 4, pos, pos + m % 4, line, 0);
        pos += m % 4;
        break;
      }
      case kPunct:
        out.add(kPunctKinds[c], pos, pos + 1, line, 0);
        pos++;
        break;
      default:
        out.sync();
        fatal(ts.file, line, "E0103", "unexpected character");
    }
  }
  for (int i = 0; i < 4; i++) out.add(G_T_EOF, to, to, line, 0);
  out.sync();
}

// ---- escapes -------------------------------------------------------------------

void lex_escape_ok(std::string_view src, int64_t e, int64_t to, bool interp_ok, int64_t file,
                   int64_t line) {
  if (e >= to) return;
  unsigned char c = static_cast<unsigned char>(src[e]);
  int64_t extent = 1;
  switch (c) {
    case 'n': case 'r': case 't': case '0': case 'e': case '\\': case '"': case '\'':
      return;
    case '(':
      if (interp_ok) return;
      break;
    case 'x': {
      if (e + 2 < to && is_hex(src[e + 1]) && is_hex(src[e + 2])) return;
      int64_t n = 0;
      while (n < 2 && e + 1 + n < to && is_hex(src[e + 1 + n])) n++;
      extent = 1 + n;
      break;
    }
    case 'u': {
      if (e + 1 >= to || src[e + 1] != '{') fatal(file, line, "E0127", kBracesMessage);
      int64_t k = e + 2;
      int64_t n = 0;
      int64_t v = 0;
      while (k < to && n < 7 && is_hex(src[k])) {
        v = v * 16 + digit_value(src[k]);
        k++;
        n++;
      }
      bool closed = k < to && src[k] == '}';
      if (closed && n >= 1 && n <= 6) {
        if (v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) return;
        fatal(file, line, "E0127",
              "'\\" + std::string(src.substr(e, k + 1 - e)) + kScalarTail);
      }
      extent = k - e + (closed ? 1 : 0);
      break;
    }
    default:
      extent = utf8_len(c);
      break;
  }
  if (extent > to - e) extent = to - e;
  std::string shown;
  if (c < 32 || c == 127)
    shown = "\\ followed by byte " + std::to_string(c);
  else
    shown = "\\" + std::string(src.substr(e, extent));
  fatal(file, line, "E0127", "unknown escape '" + shown + kUnknownEscapeTail);
}

int64_t escape_value(std::string_view src, int64_t e, int64_t* len) {
  unsigned char c = byte_at(src, e);
  *len = 1;
  switch (c) {
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case '0': return 0;
    case 'e': return 27;
    case 'x':
      *len = 3;
      return digit_value(byte_at(src, e + 1)) * 16 + digit_value(byte_at(src, e + 2));
    case 'u': {
      int64_t k = e + 2;
      int64_t v = 0;
      while (is_hex(byte_at(src, k))) v = v * 16 + digit_value(byte_at(src, k++));
      *len = k + 1 - e;  // through the "}"
      return v;
    }
    default:
      return c;
  }
}

void push_escape(std::string& buf, std::string_view src, int64_t e, int64_t* len) {
  int64_t v = escape_value(src, e, len);
  if (byte_at(src, e) == 'u' && v > 127)
    push_utf8(buf, v);
  else
    buf += static_cast<char>(v & 0xFF);
}

std::string lexer::decode(std::string_view src, int64_t from, int64_t to) {
  std::string out;
  out.reserve(static_cast<size_t>(to - from));
  for (int64_t k = from; k < to;) {
    if (src[k] != '\\' || k + 1 >= to) {
      out += src[k++];
      continue;
    }
    int64_t len = 0;
    push_escape(out, src, k + 1, &len);
    k += 1 + len;
  }
  return out;
}

// ---- interpolation scans -------------------------------------------------------

namespace {

// The one walk behind scan_interp and skip_string. Interpolations and the
// strings inside them nest to any depth, so the open levels are kept on a
// stack of their own rather than on the call stack: each level is a plain
// string (0) or an interpolation part (its count of open parentheses).
// Returns, when the outermost level closes, the offset of its ")" for a
// part and the offset just after its closing quote for a string.
//
// With a memo, every interpolation part met is recorded there (its first
// byte, and once closed its ")" and the line there), so that a part lexed
// again later is passed over without a second scan.
// A stack kept in the frame until it outgrows a few entries, which the
// nesting of ordinary strings never does.
template <typename T>
struct ShortStack {
  static constexpr int64_t kInline = 16;
  T near[kInline];
  std::vector<T> spill;
  int64_t n = 0;
  void push_back(T v) {
    if (n < kInline)
      near[n] = v;
    else
      spill.push_back(v);
    n++;
  }
  T& back() { return n <= kInline ? near[n - 1] : spill.back(); }
  void pop_back() {
    n--;
    if (n >= kInline) spill.pop_back();
  }
  bool empty() const { return n == 0; }
};

int64_t scan_nested(std::string_view src, int64_t k, int64_t to, int64_t& line, int64_t file,
                    int64_t outer, InterpMemo* memo) {
  const int64_t open_line = line;
  ShortStack<int64_t> levels;
  levels.push_back(outer);
  ShortStack<size_t> open_parts;  // memo rows of the open parts, innermost last
  auto enter_part = [&](int64_t start) {
    if (memo == nullptr) return;
    open_parts.push_back(memo->starts.size());
    memo->starts.push_back(start);
    memo->ends.push_back(-1);
    memo->lines.push_back(0);
  };
  if (outer == 1) enter_part(k);
  for (;;) {
    if (k >= to) unterminated_string(open_line, file);
    char c = src[k];
    if (levels.back() == 0) {
      // Inside a plain string.
      if (c == '"') {
        levels.pop_back();
        k++;
        if (levels.empty()) return k;
      } else if (c == '\\' && k + 1 < to && src[k + 1] == '(') {
        levels.push_back(1);
        k += 2;
        enter_part(k);
      } else if (c == '\\') {
        k += 2;
      } else {
        if (c == '\n') line++;
        k++;
      }
      continue;
    }
    // Inside an interpolation part.
    if (c == '(') {
      levels.back()++;
      k++;
    } else if (c == ')') {
      if (--levels.back() == 0) {
        levels.pop_back();
        if (memo != nullptr) {
          memo->ends[open_parts.back()] = k;
          memo->lines[open_parts.back()] = line;
          open_parts.pop_back();
        }
        if (levels.empty()) return k;
      }
      k++;
    } else if (c == '"') {
      levels.push_back(0);
      k++;
    } else if (c == '\'') {
      // Step over the character (and a backslash before it), then to the
      // closing quote.
      int64_t skip = (k + 1 < to && src[k + 1] == '\\') ? 3 : 2;
      for (int64_t i = k + 1; i < k + skip && i < to; i++)
        if (src[i] == '\n') line++;
      k += skip;
      while (k < to && src[k] != '\'') {
        if (src[k] == '\n') line++;
        k++;
      }
      if (k >= to) unterminated_string(open_line, file);
      k++;
    } else {
      if (c == '\n') line++;
      k++;
    }
  }
}

}  // namespace

int64_t scan_interp(std::string_view src, int64_t s, int64_t to, int64_t& line, int64_t file) {
  return scan_nested(src, s, to, line, file, 1, nullptr);
}

int64_t skip_string(std::string_view src, int64_t s, int64_t to, int64_t& line, int64_t file) {
  return scan_nested(src, s, to, line, file, 0, nullptr);
}

int64_t interp_close(TokenStream& ts, int64_t s, int64_t to, int64_t& line) {
  InterpMemo& m = ts.interp_memo;
  auto it = std::lower_bound(m.starts.begin(), m.starts.end(), s);
  if (it != m.starts.end() && *it == s) {
    size_t i = static_cast<size_t>(it - m.starts.begin());
    if (m.ends[i] >= 0 && m.ends[i] < to) {
      line = m.lines[i];
      return m.ends[i];
    }
  }
  // Recorded only in offset order, so the memo stays sorted.
  bool record = m.starts.empty() || s > m.starts.back();
  return scan_nested(ts.src, s, to, line, ts.file, 1, record ? &m : nullptr);
}

// ---- string contents -------------------------------------------------------------

std::string token_string(const TokenStream& ts, int64_t i) {
  std::string_view src = ts.src;
  int64_t s = ts.starts[i];
  int64_t t = ts.end(i);
  int64_t form = ts.vals[i];
  if (form == 1) return std::string(src.substr(s + 3, t - 3 - (s + 3)));
  std::string out;
  out.reserve(static_cast<size_t>(t - s));
  if (form == 2) {
    for (int64_t k = s + 1; k < t - 1;) {
      if (src[k] == '\\' && k + 1 < t - 1 && (src[k + 1] == '`' || src[k + 1] == '\\')) {
        out += src[k + 1];
        k += 2;
      } else {
        out += src[k++];
      }
    }
    return out;
  }
  return lexer::decode(src, s + 1, t - 1);
}

}  // namespace kvc
