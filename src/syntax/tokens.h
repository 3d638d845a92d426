// The token vocabulary and the token stream: the lexer's output as
// parallel arrays, the token kinds, the keyword and operator tables, and
// the small routines that classify bytes, recognise operators, append
// tokens and turn identifiers into names and keywords.
//
// Every number here is derived from the two tables below: keyword i has
// the token kind 10 + i (and, once intern_keywords has run, the name id
// i); operator j has the token kind 100 + j, which is also the operator
// code that later forms carry.
#pragma once
#include <array>
#include <iosfwd>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/source.h"
#include "syntax/column.h"

namespace kvc {

struct Interner;

// ---- token kinds ---------------------------------------------------------

inline constexpr int64_t G_T_EOF = 0;    // end of a lexed range (four per run)
inline constexpr int64_t G_T_IDENT = 1;  // vals: -1 as lexed, the name id once interned
inline constexpr int64_t G_T_INT = 2;    // vals: low 64 bits; a size in bytes
inline constexpr int64_t G_T_STR = 3;    // vals: 0 plain, 1 triple-quoted raw, 2 backtick raw
inline constexpr int64_t G_T_CHAR = 4;   // vals: the code point (the byte for "\x")
inline constexpr int64_t G_T_FLOAT = 5;  // vals: offset where the number's text ends
inline constexpr int64_t G_T_ISTR = 6;   // vals: index of the string's first part
inline constexpr int64_t G_T_DUR = 7;    // vals: nanoseconds
inline constexpr int64_t G_T_KW = 10;    // keyword i is G_T_KW + i
inline constexpr int64_t G_T_OP = 100;   // operator j is G_T_OP + j

// ---- keywords --------------------------------------------------------------

inline constexpr std::array<std::string_view, 68> G_KEYWORDS = {
    "let",    "var",      "fn",        "work",     "async",     "if",       "in",
    "else",   "while",    "for",       "return",   "break",     "continue", "await",
    "where",  "as",       "struct",    "impl",     "task",      "pure",     "enum",
    "match",  "type",     "void",      "arena",    "u8",        "i8",       "u16",
    "i16",    "u32",      "i32",       "u64",      "i64",       "f32",      "f64",
    "bool",   "char",     "string",    "true",     "false",     "import",   "export",
    "from",   "ffi",      "map",       "interface", "failure",  "fail",     "new",
    "reserve", "weak",    "static",    "mut",      "public",    "requires", "ensures",
    "invariant", "variant", "action",  "property", "always",    "eventually", "next",
    "until",  "release",  "forall",    "exists",   "none",
};
inline constexpr int64_t G_NUM_KW = static_cast<int64_t>(G_KEYWORDS.size());

// The token kind of a keyword, 10 + its index; a compile error for a word
// that is not in the table.
consteval int64_t kw_kind(std::string_view word) {
  for (size_t i = 0; i < G_KEYWORDS.size(); i++)
    if (G_KEYWORDS[i] == word) return G_T_KW + static_cast<int64_t>(i);
  throw "not a keyword";
}

inline constexpr int64_t G_K_LET = kw_kind("let");  // 10
inline constexpr int64_t G_K_VAR = kw_kind("var");  // 11
inline constexpr int64_t G_K_FN = kw_kind("fn");  // 12
inline constexpr int64_t G_K_WORK = kw_kind("work");  // 13
inline constexpr int64_t G_K_ASYNC = kw_kind("async");  // 14
inline constexpr int64_t G_K_IF = kw_kind("if");  // 15
inline constexpr int64_t G_K_IN = kw_kind("in");  // 16
inline constexpr int64_t G_K_ELSE = kw_kind("else");  // 17
inline constexpr int64_t G_K_WHILE = kw_kind("while");  // 18
inline constexpr int64_t G_K_FOR = kw_kind("for");  // 19
inline constexpr int64_t G_K_RETURN = kw_kind("return");  // 20
inline constexpr int64_t G_K_BREAK = kw_kind("break");  // 21
inline constexpr int64_t G_K_CONTINUE = kw_kind("continue");  // 22
inline constexpr int64_t G_K_AWAIT = kw_kind("await");  // 23
inline constexpr int64_t G_K_WHERE = kw_kind("where");  // 24
inline constexpr int64_t G_K_AS = kw_kind("as");  // 25
inline constexpr int64_t G_K_STRUCT = kw_kind("struct");  // 26
inline constexpr int64_t G_K_IMPL = kw_kind("impl");  // 27
inline constexpr int64_t G_K_TASK = kw_kind("task");  // 28
inline constexpr int64_t G_K_PURE = kw_kind("pure");  // 29
inline constexpr int64_t G_K_ENUM = kw_kind("enum");  // 30
inline constexpr int64_t G_K_MATCH = kw_kind("match");  // 31
inline constexpr int64_t G_K_TYPE = kw_kind("type");  // 32
inline constexpr int64_t G_K_VOID = kw_kind("void");  // 33
inline constexpr int64_t G_K_ARENA = kw_kind("arena");  // 34
inline constexpr int64_t G_K_U8 = kw_kind("u8");  // 35
inline constexpr int64_t G_K_I8 = kw_kind("i8");  // 36
inline constexpr int64_t G_K_U16 = kw_kind("u16");  // 37
inline constexpr int64_t G_K_I16 = kw_kind("i16");  // 38
inline constexpr int64_t G_K_U32 = kw_kind("u32");  // 39
inline constexpr int64_t G_K_I32 = kw_kind("i32");  // 40
inline constexpr int64_t G_K_U64 = kw_kind("u64");  // 41
inline constexpr int64_t G_K_I64 = kw_kind("i64");  // 42
inline constexpr int64_t G_K_F32 = kw_kind("f32");  // 43
inline constexpr int64_t G_K_F64 = kw_kind("f64");  // 44
inline constexpr int64_t G_K_STRING = kw_kind("string");  // 47
inline constexpr int64_t G_K_TRUE = kw_kind("true");  // 48
inline constexpr int64_t G_K_FALSE = kw_kind("false");  // 49
inline constexpr int64_t G_K_IMPORT = kw_kind("import");  // 50
inline constexpr int64_t G_K_EXPORT = kw_kind("export");  // 51
inline constexpr int64_t G_K_FROM = kw_kind("from");  // 52
inline constexpr int64_t G_K_MAP = kw_kind("map");  // 54
inline constexpr int64_t G_K_INTERFACE = kw_kind("interface");  // 55
inline constexpr int64_t G_K_FAILURE = kw_kind("failure");  // 56
inline constexpr int64_t G_K_FAIL = kw_kind("fail");  // 57
inline constexpr int64_t G_K_NEW = kw_kind("new");  // 58
inline constexpr int64_t G_K_RESERVE = kw_kind("reserve");  // 59
inline constexpr int64_t G_K_WEAK = kw_kind("weak");  // 60
inline constexpr int64_t G_K_STATIC = kw_kind("static");  // 61
inline constexpr int64_t G_K_MUT = kw_kind("mut");  // 62
inline constexpr int64_t G_K_REQUIRES = kw_kind("requires");  // 64
inline constexpr int64_t G_K_ENSURES = kw_kind("ensures");  // 65
inline constexpr int64_t G_K_INVARIANT = kw_kind("invariant");  // 66
inline constexpr int64_t G_K_VARIANT = kw_kind("variant");  // 67
inline constexpr int64_t G_K_NONE = kw_kind("none");  // 77

// ---- operators -------------------------------------------------------------

inline constexpr std::array<std::string_view, 54> G_OPERATORS = {
    "...",
    "..=",
    "+=",
    "-=",
    "*=",
    "/=",
    "==",
    "!=",
    "<=",
    ">=",
    "&&",
    "||",
    "<<",
    ">>",
    "::",
    "?.",
    "??",
    "..",
    "->",
    "=>",
    "=",
    "+",
    "-",
    "*",
    "/",
    "%",
    "&",
    "<",
    ">",
    "!",
    "|",
    "^",
    "~",
    "(",
    ")",
    "{",
    "}",
    "[",
    "]",
    ",",
    ";",
    ".",
    ":",
    "?",
    "#",
    "+%",
    "-%",
    "*%",
    "%=",
    "&=",
    "|=",
    "^=",
    "<<=",
    ">>=",
};
inline constexpr int64_t G_NUM_OPS = static_cast<int64_t>(G_OPERATORS.size());

// The token kind (and operator code) of an operator, 100 + its index; a
// compile error for a text that is not in the table.
consteval int64_t op_kind(std::string_view text) {
  for (size_t j = 0; j < G_OPERATORS.size(); j++)
    if (G_OPERATORS[j] == text) return G_T_OP + static_cast<int64_t>(j);
  throw "not an operator";
}

inline constexpr int64_t G_O_ELLIPSIS = op_kind("...");  // 100
inline constexpr int64_t G_O_DOTDOTEQ = op_kind("..=");  // 101
inline constexpr int64_t G_O_PLUSEQ = op_kind("+=");  // 102
inline constexpr int64_t G_O_MINUSEQ = op_kind("-=");  // 103
inline constexpr int64_t G_O_STAREQ = op_kind("*=");  // 104
inline constexpr int64_t G_O_SLASHEQ = op_kind("/=");  // 105
inline constexpr int64_t G_O_EQEQ = op_kind("==");  // 106
inline constexpr int64_t G_O_NE = op_kind("!=");  // 107
inline constexpr int64_t G_O_LE = op_kind("<=");  // 108
inline constexpr int64_t G_O_GE = op_kind(">=");  // 109
inline constexpr int64_t G_O_ANDAND = op_kind("&&");  // 110
inline constexpr int64_t G_O_OROR = op_kind("||");  // 111
inline constexpr int64_t G_O_SHL = op_kind("<<");  // 112
inline constexpr int64_t G_O_SHR = op_kind(">>");  // 113
inline constexpr int64_t G_O_COLCOL = op_kind("::");  // 114
inline constexpr int64_t G_O_QDOT = op_kind("?.");  // 115
inline constexpr int64_t G_O_QQ = op_kind("??");  // 116
inline constexpr int64_t G_O_DOTDOT = op_kind("..");  // 117
inline constexpr int64_t G_O_ARROW = op_kind("->");  // 118
inline constexpr int64_t G_O_FATARROW = op_kind("=>");  // 119
inline constexpr int64_t G_O_ASSIGN = op_kind("=");  // 120
inline constexpr int64_t G_O_PLUS = op_kind("+");  // 121
inline constexpr int64_t G_O_MINUS = op_kind("-");  // 122
inline constexpr int64_t G_O_STAR = op_kind("*");  // 123
inline constexpr int64_t G_O_SLASH = op_kind("/");  // 124
inline constexpr int64_t G_O_PERCENT = op_kind("%");  // 125
inline constexpr int64_t G_O_AMP = op_kind("&");  // 126
inline constexpr int64_t G_O_LT = op_kind("<");  // 127
inline constexpr int64_t G_O_GT = op_kind(">");  // 128
inline constexpr int64_t G_O_BANG = op_kind("!");  // 129
inline constexpr int64_t G_O_PIPE = op_kind("|");  // 130
inline constexpr int64_t G_O_CARET = op_kind("^");  // 131
inline constexpr int64_t G_O_TILDE = op_kind("~");  // 132
inline constexpr int64_t G_O_LPAREN = op_kind("(");  // 133
inline constexpr int64_t G_O_RPAREN = op_kind(")");  // 134
inline constexpr int64_t G_O_LBRACE = op_kind("{");  // 135
inline constexpr int64_t G_O_RBRACE = op_kind("}");  // 136
inline constexpr int64_t G_O_LBRACK = op_kind("[");  // 137
inline constexpr int64_t G_O_RBRACK = op_kind("]");  // 138
inline constexpr int64_t G_O_COMMA = op_kind(",");  // 139
inline constexpr int64_t G_O_SEMI = op_kind(";");  // 140
inline constexpr int64_t G_O_DOT = op_kind(".");  // 141
inline constexpr int64_t G_O_COLON = op_kind(":");  // 142
inline constexpr int64_t G_O_QUESTION = op_kind("?");  // 143
inline constexpr int64_t G_O_HASH = op_kind("#");  // 144
inline constexpr int64_t G_O_PLUSW = op_kind("+%");  // 145
inline constexpr int64_t G_O_MINUSW = op_kind("-%");  // 146
inline constexpr int64_t G_O_STARW = op_kind("*%");  // 147
inline constexpr int64_t G_O_PERCENTEQ = op_kind("%=");  // 148
inline constexpr int64_t G_O_AMPEQ = op_kind("&=");  // 149
inline constexpr int64_t G_O_PIPEEQ = op_kind("|=");  // 150
inline constexpr int64_t G_O_CARETEQ = op_kind("^=");  // 151
inline constexpr int64_t G_O_SHLEQ = op_kind("<<=");  // 152
inline constexpr int64_t G_O_SHREQ = op_kind(">>=");  // 153

// The comparison that holds exactly when `op` does not (`>=` for `<`,
// `!=` for `==`, ...); 0 for an operator that compares nothing.
constexpr int64_t negated_comparison(int64_t op) {
  switch (op) {
    case G_O_LT: return G_O_GE;
    case G_O_GE: return G_O_LT;
    case G_O_LE: return G_O_GT;
    case G_O_GT: return G_O_LE;
    case G_O_EQEQ: return G_O_NE;
    case G_O_NE: return G_O_EQEQ;
    default: return 0;
  }
}

// The text of a keyword or operator token kind; empty for other kinds.
constexpr std::string_view kind_text(int64_t kind) {
  if (kind >= G_T_KW && kind < G_T_KW + G_NUM_KW) return G_KEYWORDS[kind - G_T_KW];
  if (kind >= G_T_OP && kind < G_T_OP + G_NUM_OPS) return G_OPERATORS[kind - G_T_OP];
  return {};
}

// ---- the token stream --------------------------------------------------------

// The interpolation parts the lexer has scanned over, by the offset of
// their first byte (increasing): the offset of the closing ")" (-1 while
// open) and the line there.
struct InterpMemo {
  std::vector<int64_t> starts, ends, lines;
};

// The tokens of one text as parallel arrays (one row per token in each of
// the token columns), and the parts of its interpolated strings. Tokens
// are only appended, so a token index stays valid while the stream lives.
// Offsets fit 32 bits (an input is capped far below 2^31 bytes) and are
// kept as two-byte steps from a base per block of tokens, lengths and lines
// in one byte each; values in 32 bits per token (the parser reads one for
// most tokens it takes, so they are kept where a read is one load, though
// operators have none); the three columns that only number literals use
// are sparse. Tokens are appended only through add_token.
struct TokenStream {
  Column<uint8_t> kinds;
  OffsetColumn starts;     // byte offset of the first byte in src
  LengthColumn lens;       // bytes up to just past the last byte (see end())
  LineColumn lines;        // 1-based; a token spanning lines gets its last line
  SlotColumn vals;         // see the token kinds above; operators have none
  // Number literals only: the type suffix kind (35..44) or 0; the high 64
  // bits of a wide integer; 1 for an integer that is not a signed 64-bit value.
  SlotColumn suffixes{SlotColumn::kSparse};
  SlotColumn highs{SlotColumn::kSparse};
  SlotColumn wides{SlotColumn::kSparse};
  int64_t file = 0;        // file index named by diagnostics
  SourceText src;

  // Interpolation parts, in source order per string: literal piece (0),
  // expression (1), ..., literal piece, end (-1).
  TableVector<int64_t> part_kinds;
  TableVector<int64_t> part_starts;  // piece: index into part_texts; expression: first byte
  TableVector<int64_t> part_ends;    // expression: offset of its closing ")"
  TableVector<int64_t> part_lines;
  TableVector<std::string> part_texts;  // literal pieces, escapes decoded
  InterpMemo interp_memo;

  int64_t size() const { return static_cast<int64_t>(kinds.size()); }
  // Just past the last byte of token i.
  int64_t end(int64_t i) const {
    return starts[static_cast<size_t>(i)] + lens[static_cast<size_t>(i)];
  }
  std::string_view text(int64_t i) const {
    return std::string_view(src).substr(static_cast<size_t>(starts[i]),
                                        static_cast<size_t>(lens[static_cast<size_t>(i)]));
  }
};

// The line of token i (1-based; a token spanning lines gets its last line).
// Readers outside the lexer and parser use this rather than the column.
inline int64_t token_line(const TokenStream& ts, int64_t i) {
  return ts.lines[static_cast<size_t>(i)];
}

// Reserves room for about as many tokens as a text of `bytes` bytes holds.
void tokens_reserve(TokenStream& ts, int64_t bytes);

// Interns the keyword table in order; called once on a new, empty interner.
void intern_keywords(Interner& in);

// Interns the identifier tokens from token index `from` on and turns the
// reserved ones into keyword kinds. Tokens appended meanwhile are not visited.
void intern_tokens(TokenStream& ts, Interner& in, int64_t from);

// True for a keyword's name id, except the four that stay identifiers
// ("from", "ffi", "map", "new").
constexpr bool reserved(int64_t name_id) {
  return name_id >= 0 && name_id < G_NUM_KW && name_id != kw_kind("from") - G_T_KW &&
         name_id != kw_kind("ffi") - G_T_KW && name_id != kw_kind("map") - G_T_KW &&
         name_id != kw_kind("new") - G_T_KW;
}

// Calls f with each token column that gets a row per token (a pointer to
// its member), so that what is done to all of them names them once.
template <class F>
void each_token_column(F&& f) {
  f(&TokenStream::kinds);
  f(&TokenStream::starts);
  f(&TokenStream::lens);
  f(&TokenStream::lines);
  f(&TokenStream::vals);
}

// Gives the columns of each_token_column room for more rows, the same in
// each.
void tokens_grow(TokenStream& ts);

// Appends one token; suffixes, highs and wides get 0. kinds has no more
// room than the other columns of each_token_column (tokens_reserve and
// tokens_grow give them the same), so one check covers them all; their
// rows are written last, once all bookkeeping is read.
[[gnu::always_inline]] inline void add_token(TokenStream& ts, int64_t kind, int64_t start,
                                             int64_t end, int64_t line, int64_t val) {
  if (ts.kinds.room() == 0) [[unlikely]]
    tokens_grow(ts);
  uint8_t kd = Column<uint8_t>::narrow(kind);
  const size_t i = ts.kinds.size();
  auto s = ts.starts.claim(i, start);
  auto e = ts.lens.claim(i, end - start);
  auto l = ts.lines.claim(i, line);
  uint8_t* k = ts.kinds.claim(i);
  *ts.vals.claim_dense(i) = ts.vals.encode(val);
  *s.at = s.code;
  *e.at = e.code;
  *l.at = l.code;
  *k = kd;
}

// Appends tokens as add_token does, for the lexer's main loop: the row
// count, where the rows go and the bases of the current blocks are held
// here, and the columns' sizes are written back by sync(). A token off the
// common path (the first of a block of rows, a step or a length kept
// aside, a wide value, a full column) goes through add_token. Whatever else
// appends to the stream must come between sync() and reload().
class TokenAppender {
 public:
  explicit TokenAppender(TokenStream& ts) : ts_(ts) { reload(); }
  void add(int64_t kind, int64_t start, int64_t end, int64_t line, int64_t val) {
    const size_t i = n_;
    const int64_t ds = start - start_base_;
    const int64_t dl = line - line_base_;
    const int64_t len = end - start;
    if (i % kBlockRows != 0 && i < cap_ && OffsetColumn::step_fits(start_base_, ds) &&
        LineColumn::step_fits(line_base_, dl) &&
        static_cast<uint64_t>(len) < LengthColumn::kAside && SlotColumn::in_row(val) &&
        static_cast<uint64_t>(kind) <= std::numeric_limits<uint8_t>::max()) [[likely]] {
      starts_[i] = static_cast<int16_t>(ds);
      vals_[i] = static_cast<int32_t>(val);
      n_ = i + 1;
      lens_[i] = static_cast<uint8_t>(len);
      lines_[i] = static_cast<int8_t>(dl);
      kinds_[i] = static_cast<uint8_t>(kind);
      return;
    }
    slow(kind, start, end, line, val);
  }
  void sync() {
    each_token_column([&](auto column) { (ts_.*column).set_size(n_); });
  }
  void reload() {
    n_ = ts_.kinds.size();
    cap_ = ts_.kinds.capacity();
    kinds_ = ts_.kinds.data();
    starts_ = ts_.starts.rows();
    lens_ = ts_.lens.rows();
    lines_ = ts_.lines.rows();
    vals_ = ts_.vals.dense_rows();
    // The next row's blocks have begun unless it starts a block of starts
    // (where every block of lines starts too).
    if (n_ % kBlockRows != 0) {
      start_base_ = ts_.starts.base_of(n_);
      line_base_ = ts_.lines.base_of(n_);
    }
  }

 private:
  static constexpr size_t kBlockRows = OffsetColumn::kBlockRows;
  static_assert(LineColumn::kBlockRows % kBlockRows == 0);

  [[gnu::noinline]] void slow(int64_t kind, int64_t start, int64_t end, int64_t line, int64_t val) {
    sync();
    add_token(ts_, kind, start, end, line, val);
    reload();
  }

  TokenStream& ts_;
  size_t n_ = 0, cap_ = 0;
  uint8_t* kinds_ = nullptr;
  int16_t* starts_ = nullptr;
  uint8_t* lens_ = nullptr;
  int8_t* lines_ = nullptr;
  int32_t* vals_ = nullptr;
  int32_t start_base_ = 0, line_base_ = 0;
};

constexpr bool is_ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool is_ident_char(unsigned char c) {
  return is_ident_start(c) || (c >= '0' && c <= '9');
}

// The operator starting at pos as index * 4 + length, or -1. Looks at up to
// two bytes past pos (0 beyond the end of src).
int64_t match_op(std::string_view src, int64_t pos);

// The --tokens listing: one "LINE KIND TEXT" line per token.
std::string token_listing(const TokenStream& ts);
// The same listing written piece by piece, never held whole.
void write_token_listing(const TokenStream& ts, std::ostream& os);

}  // namespace kvc
