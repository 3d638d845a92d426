/*
 * Turns operator text and identifiers into the numeric codes of the token stream, sizes its
 * columns and prints the token listing. match_op works on bytes alone, while intern_tokens runs
 * over tokens already appended and needs intern_keywords to have filled the interner first, since
 * it derives keyword kinds from name ids. Reserving and growing treat all per-token columns alike,
 * which add_token depends on when it checks the room of just one.
 */
#include "syntax/tokens.h"

#include "syntax/intern.h"

#include <algorithm>
#include <charconv>
#include <ostream>

namespace kvc {

// Numbers that other forms carry; the tables above must keep them.
static_assert(G_NUM_KW == 68 && G_NUM_OPS == 54);
static_assert(G_K_LET == 10 && G_K_WHERE == 24 && G_K_AS == 25 && G_K_U8 == 35 &&
              G_K_F64 == 44 && G_K_STRING == 47 && G_K_FROM == 52 && G_K_NONE == 77);
// These words have no G_K_ constant and are looked up by text. Inserting a keyword earlier in the
// table shifts their numbers and stops the build here.
static_assert(kw_kind("bool") == 45 && kw_kind("char") == 46 && kw_kind("ffi") == 53 &&
              kw_kind("public") == 63 && kw_kind("action") == 68 && kw_kind("exists") == 76);
static_assert(G_O_ELLIPSIS == 100 && G_O_DOTDOT == 117 && G_O_ASSIGN == 120 &&
              G_O_HASH == 144 && G_O_PLUSW == 145 && G_O_SHREQ == 153);

namespace {

// Operator index * 4 + length for the operator text, worked out when
// kvc is compiled; a text that is not in the table does not compile.
consteval int64_t op(std::string_view text) {
  // Packs both results into one number: "->" has index 18 and length 2, giving 74, from which 74 /
  // 4 and 74 % 4 recover them. This works while no operator is longer than 3 bytes.
  for (size_t j = 0; j < G_OPERATORS.size(); j++)
    if (G_OPERATORS[j] == text) return static_cast<int64_t>(j) * 4 + static_cast<int64_t>(text.size());
  throw "not an operator";
}

}  // namespace

void intern_keywords(Interner& in) {
  for (std::string_view kw : G_KEYWORDS) intern(in, kw);
}

void intern_tokens(TokenStream& ts, Interner& in, int64_t from) {
  int64_t n = ts.size();
  for (int64_t i = from; i < n; i++) {
    if (ts.kinds[i] != G_T_IDENT) continue;
    int64_t id = intern_slice(in, ts.src, ts.starts[i], ts.end(i));
    ts.vals.set(static_cast<size_t>(i), id);
    // A keyword's name id is its table index, so "exists" (id 66) becomes kind 76. "map" (id 44)
    // is not reserved and stays an identifier. The id remains in vals either way.
    if (reserved(id)) ts.kinds[i] = static_cast<uint8_t>(id + G_T_KW);
  }
}

namespace {

// Room for `want` rows in every column of each_token_column.
void reserve_rows(TokenStream& ts, size_t want) {
  each_token_column([&](auto column) { (ts.*column).reserve(want); });
}

}  // namespace

void tokens_reserve(TokenStream& ts, int64_t bytes) {
  // Real programs hold about 0.3 tokens per byte; a text that holds more
  // grows its columns geometrically from there.
  size_t want = static_cast<size_t>(bytes / 3 + 64);
  reserve_rows(ts, want);
  // Interpolation parts: about one per 270 bytes in real programs; a text
  // with more grows them.
  size_t parts = static_cast<size_t>(bytes / 192 + 16);
  for (auto* v : {&ts.part_kinds, &ts.part_starts, &ts.part_ends, &ts.part_lines}) v->reserve(parts);
  // Only literal pieces have text. A string with n expressions has n + 1 pieces among 2n + 2
  // parts, counting the end mark, hence half.
  ts.part_texts.reserve(parts / 2);
}

void tokens_grow(TokenStream& ts) {
  // Doubling keeps repeated growth cheap, and the size + 64 term gives a stream with no capacity
  // its first rows. Growing may move the columns, so row pointers held across this call must be
  // fetched again, as TokenAppender does with reload().
  reserve_rows(ts, std::max(ts.kinds.capacity() * 2, ts.kinds.size() + 64));
}

int64_t match_op(std::string_view src, int64_t pos) {
  // Reading past the end yields a zero byte, which matches no operator character, so the cases
  // below need no length checks.
  auto at = [&](int64_t k) -> char {
    return k < static_cast<int64_t>(src.size()) ? src[static_cast<size_t>(k)] : '\0';
  };
  char c0 = at(pos), c1 = at(pos + 1), c2 = at(pos + 2);
  // In each case a longer operator is tested before its own prefix. If ".." came before "..=", the
  // longer one could never match.
  switch (c0) {
    case '.':
      if (c1 == '.' && c2 == '.') return op("...");
      if (c1 == '.' && c2 == '=') return op("..=");
      if (c1 == '.') return op("..");
      return op(".");
    case '+':
      if (c1 == '=') return op("+=");
      if (c1 == '%') return op("+%");
      return op("+");
    case '-':
      if (c1 == '=') return op("-=");
      if (c1 == '>') return op("->");
      if (c1 == '%') return op("-%");
      return op("-");
    case '*':
      if (c1 == '=') return op("*=");
      if (c1 == '%') return op("*%");
      return op("*");
    case '/':
      return c1 == '=' ? op("/=") : op("/");
    case '=':
      if (c1 == '=') return op("==");
      if (c1 == '>') return op("=>");
      return op("=");
    case '!':
      return c1 == '=' ? op("!=") : op("!");
    case '<':
      if (c1 == '=') return op("<=");
      if (c1 == '<' && c2 == '=') return op("<<=");
      if (c1 == '<') return op("<<");
      return op("<");
    case '>':
      if (c1 == '=') return op(">=");
      if (c1 == '>' && c2 == '=') return op(">>=");
      if (c1 == '>') return op(">>");
      return op(">");
    case '&':
      if (c1 == '&') return op("&&");
      if (c1 == '=') return op("&=");
      return op("&");
    case '|':
      if (c1 == '|') return op("||");
      if (c1 == '=') return op("|=");
      return op("|");
    case ':':
      return c1 == ':' ? op("::") : op(":");
    case '?':
      // A second dot means a range follows: "a?..b" is read as "?" and then "..", not as "?." and
      // ".".
      if (c1 == '.' && c2 != '.') return op("?.");
      if (c1 == '?') return op("??");
      return op("?");
    case '%':
      return c1 == '=' ? op("%=") : op("%");
    case '^':
      return c1 == '=' ? op("^=") : op("^");
    case '~': return op("~");
    case '(': return op("(");
    case ')': return op(")");
    case '{': return op("{");
    case '}': return op("}");
    case '[': return op("[");
    case ']': return op("]");
    case ',': return op(",");
    case ';': return op(";");
    case '#': return op("#");
    default:
      return -1;
  }
}

namespace {

// The longest value, the minimum int64_t, takes 20 characters, so the buffer always suffices and
// the conversion's error code needs no check.
void append_int(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Appends the listing's lines for tokens [from, to).
void list_tokens(const TokenStream& ts, int64_t from, int64_t to, std::string& out) {
  for (int64_t i = from; i < to; i++) {
    append_int(out, ts.lines[i]);
    out += ' ';
    append_int(out, ts.kinds[i]);
    out += ' ';
    // The text is copied raw from the source, so a token spanning lines also spans lines in the
    // listing.
    out += ts.text(i);
    out += '\n';
  }
}

}  // namespace

std::string token_listing(const TokenStream& ts) {
  std::string out;
  out.reserve(ts.src.size() * 2 + 64);
  list_tokens(ts, 0, ts.size(), out);
  return out;
}

void write_token_listing(const TokenStream& ts, std::ostream& os) {
  constexpr int64_t kChunk = 4096;  // tokens per write
  std::string out;
  for (int64_t i = 0; i < ts.size(); i += kChunk) {
    // clear() normally keeps the string's capacity, so later chunks reuse the first one's memory.
    // With 5000 tokens the loop writes 4096 and then 904.
    out.clear();
    list_tokens(ts, i, std::min(ts.size(), i + kChunk), out);
    os << out;
  }
}

}  // namespace kvc
