// The parser's spine: the cursor, syntax errors and the words messages use
// for tokens, fix lines, names, node and list making, documentation
// comments, string literals and the entry point for one file.
#include <cstdint>
#include <limits>
#include <string>

#include <sys/mman.h>

#include "support/ids.h"
#include "syntax/diag.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace kvc {

ParserState parser_new(Interner in, DiagState* diag) {
  ParserState p;
  p.interner = std::move(in);
  p.diag = diag;
  return p;
}

namespace {

// Rows past those a file is sure to fill may never be reached: a column's
// whole huge pages from the first one past its sure rows to its end are
// left to small pages, so that the last page the rows reach holds at most
// 4 KiB unused rather than up to 2 MiB. Only a hint, as the huge pages are.
void small_pages_past(const MemSpan& sure, const MemSpan& all) {
  if (sure.p == nullptr || all.rows <= sure.rows) return;
  const auto base = reinterpret_cast<uintptr_t>(sure.p);
  const uintptr_t from = (base + sure.rows * sure.row_bytes + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (base + all.rows * all.row_bytes) & ~(kHugePage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_NOHUGEPAGE);
}

// Starts faulting in, beside lexing and parsing, the memory that the
// file's token and node rows will fill (see prefault.h).
void prefault_columns(ParserState& p, const TokenStream& ts) {
  // The rows that lexing and parsing are sure to fill on real programs:
  // 4 bytes a token or more, 0.54 nodes a token, about 4 in 10 tokens with
  // a value, a list entry for 3 tokens or fewer. Memory past them is left
  // to fault in when it is reached, so a text of few tokens (comments,
  // long strings) holds none it never uses.
  const size_t tokens = ts.src.size() / 4 * 8 / 10;
  const size_t nodes = static_cast<size_t>(p.tree.size()) + tokens * 54 / 100;
  const size_t lists = p.tree.list_pool.size() + tokens * 3 / 10;
  const SyntaxTree& t = p.room.kinds.capacity() > 0 ? p.room : p.tree;
  std::vector<MemSpan> token_spans, node_spans;
  constexpr size_t kAll = std::numeric_limits<size_t>::max();
  each_token_column([&](auto column) {
    token_spans.push_back((ts.*column).span(tokens));
    small_pages_past(token_spans.back(), (ts.*column).span(kAll));
  });
  each_dense_column([&](auto column) {
    node_spans.push_back((t.*column).span(nodes));
    small_pages_past(node_spans.back(), (t.*column).span(kAll));
  });
  node_spans.push_back(t.list_pool.span(lists));
  small_pages_past(node_spans.back(), t.list_pool.span(kAll));
  p.prefault.start({std::move(token_spans), std::move(node_spans)});
}

}  // namespace

void parser_set_text(ParserState& p, SourceText text, int64_t file) {
  p.tokens = TokenStream();  // the last file's columns go before the next file's are made
  TokenStream ts = lex_begin(std::move(text), file);
  // The file's nodes: about 5 for 8 tokens (as parse_file reserves them
  // once the tokens are counted), 3 bytes a token at most. Their memory is
  // faulted in while the file is lexed; the rows of earlier files move
  // there once it is (copying them now would fault in the first pages
  // here).
  ast_prepare(p.tree, p.room, static_cast<int64_t>(ts.src.size() / 3 * 5 / 8 + 64));
  // New names: about one per 50 tokens of a large program, a token per 3
  // bytes at most (room reserved and never used is never touched).
  intern_reserve(p.interner, p.interner.names.size() + ts.src.size() / 150);
  // Last, once the memory the file needs up front is had: while the
  // columns are faulted in, taking more memory from the system waits.
  prefault_columns(p, ts);
  lex_end(ts, &p.interner);
  p.tokens = std::move(ts);
  p.tokens.file = file;
  p.pos = 0;
}

int64_t parse_file(ParserState& p) {
  using namespace parser;
  // A file makes a node for about every other token (0.54 per token on
  // real programs); one that makes more grows the columns.
  ast_adopt(p.tree, p.room);
  ast_reserve(p.tree, p.tokens.size() * 5 / 8 + 64);
  // The nodes of interpolated expressions name tokens lexed after the
  // whole text, far from their neighbours' tokens.
  p.tree.tokens.expect_aside(p.tokens.part_kinds.size());
  // A file's top-level declarations wait on the list stack until its end.
  p.tree.list_stack.reserve(p.tree.list_stack.size() + static_cast<size_t>(p.tokens.size() / 32));
  // String literals: about one per 150 tokens.
  p.tree.strings.reserve(p.tree.strings.size() + static_cast<size_t>(p.tokens.size() / 100));
  int64_t m = mark(p);
  // The text behind the declaration being parsed is read again only
  // rarely (a message): a large file's pages there are let go as the
  // parse moves on, so that the text and the file's rows are not all
  // resident at once (see SourceText::release_before).
  constexpr int64_t kReleaseStep = int64_t{256} << 10;
  int64_t released = 0;
  for (;;) {
    if (kind0(p) == G_T_EOF) return finish(p, m);
    p.item_start = p.tokens.starts[p.pos];
    if (p.item_start - released >= kReleaseStep) {
      p.tokens.src.release_before(static_cast<size_t>(p.item_start));
      released = p.item_start;
    }
    int64_t n = parse_toplevel(p);
    if (n != 0) item(p, n);
  }
}

namespace parser {

void nested_too_deeply(ParserState& p) {
  perr(p, "E0115", "this is nested too deeply (more than 1000 levels)");
}

void DepthGuard::too_deep() {
  p.depth--;  // no destructor runs for a guard whose constructor throws
  nested_too_deeply(p);
}

// ---- cursor --------------------------------------------------------------------

void expect_failed(ParserState& p, int64_t kind) {
  const TokenStream& ts = p.tokens;
  // A call written like another language's macro: name!(...).
  if (kind0(p) == G_O_BANG && p.pos > 0 && kind_at(p, -1) == G_T_IDENT &&
      kind_at(p, 1) == G_O_LPAREN)
    pfix(p, "drop", ts.starts[p.pos], ts.end(p.pos), "");
  std::string words = kind_text(kind);
  std::string msg = "expected '" + words + "'";
  if (p.pos > 0 &&
      (kind == G_O_SEMI || kind == G_O_RPAREN || kind == G_O_RBRACK || kind == G_O_COMMA) &&
      ts.lines[p.pos] > ts.lines[p.pos - 1]) {
    int64_t q = p.pos - 1;
    fatal_help(ts.file, ts.lines[q], ts.end(q), ts.end(q), "E0101", msg,
               "add '" + words + "' at the end of this line");
  }
  // let mut x: the hint that Kivo writes var x says more than that mut is
  // reserved, so it is left to the hints.
  const bool let_mut = kind0(p) == G_K_MUT && p.pos > 0 && kind_at(p, -1) == G_K_LET;
  if (kind == G_T_IDENT && kind0(p) >= G_T_KW && kind0(p) < G_T_KW + G_NUM_KW && !let_mut)
    fatal_help(ts.file, ts.lines[p.pos], ts.starts[p.pos], ts.end(p.pos), "E0101", msg,
               "'" + tok_text(p) + "' is a reserved word: choose another name");
  fatal_at(ts.file, ts.lines[p.pos], ts.starts[p.pos], ts.end(p.pos), "E0101", msg);
}


// ---- errors and fix lines -----------------------------------------------------------

void perr(const ParserState& p, const std::string& code, const std::string& msg) {
  const TokenStream& ts = p.tokens;
  fatal_at(ts.file, ts.lines[p.pos], ts.starts[p.pos], ts.end(p.pos), code, msg);
}

void expr_error(ParserState& p, int64_t kind) {
  std::string what = kind_text(kind);
  if (kind >= 1 && kind <= 3)
    what += " '" + tok_text(p) + "'";
  else if (kind >= G_T_KW)
    what = "'" + what + "'";
  std::string msg = "expected an expression, found " + what;
  int64_t k = kind0(p);
  std::string help;
  if (k == G_K_IF)
    help =
        "if is a statement in Kivo, not a value: a match gives one (let x: T = match (cond) { "
        "true => a, false => b };), or declare x first and set it in each branch";
  else if (k == G_O_PIPE || k == G_O_OROR)
    help = "a function value is written fn(x: T) -> R { return ...; } (not |x| ...)";
  else if (k == G_O_LBRACE)
    help =
        "a block is not a value: a struct literal names its type (P { x: 1 }), and a match or a "
        "function gives a value";
  else if (k == G_K_RETURN || k == G_K_LET || k == G_K_VAR)
    help =
        "a statement cannot go where a value does: end the expression before it (a missing ';' "
        "or ')')";
  if (help.empty()) perr(p, "E0102", msg);
  const TokenStream& ts = p.tokens;
  fatal_help(ts.file, ts.lines[p.pos], ts.starts[p.pos], ts.end(p.pos), "E0102", msg, help);
}

void pfix(ParserState& p, const std::string& kind, int64_t from, int64_t to,
          const std::string& text) {
  if (p.diag != nullptr && p.diag->fix_mode) fix_line(*p.diag, kind, p.tokens.file, from, to, text);
}

// ---- texts of tokens ------------------------------------------------------------------

std::string kind_text(int64_t kind) {
  if (kind >= G_T_KW) {
    std::string_view t = kvc::kind_text(kind);
    if (!t.empty()) return std::string(t);
  }
  switch (kind) {
    case G_T_IDENT: return "identifier";
    case G_T_INT: return "integer literal";
    case G_T_STR: return "string literal";
    default: return "end of file";
  }
}

std::string tok_at(const ParserState& p, int64_t k) {
  int64_t i = p.pos + k;
  if (i < 0 || i >= p.tokens.size()) return "";
  int64_t len = p.tokens.lens[static_cast<size_t>(i)];
  if (len < 1 || len > 40) return "";
  return std::string(p.tokens.text(i));
}

std::string tok_text(const ParserState& p) { return tok_at(p, 0); }

// ---- names ------------------------------------------------------------------------------

int64_t join_names(ParserState& p, int64_t a, int64_t b) {
  std::string s = p.interner.names[a];
  s += "::";
  s += p.interner.names[b];
  return intern(p.interner, s);
}

// A qualified name's text is built once and interned once: interning every
// prefix would cost time and memory quadratic in the path's length.
int64_t path_tail(ParserState& p, int64_t first, int64_t* qualifier) {
  std::string q = p.interner.names[first];
  int64_t last = -1;
  while (accept(p, G_O_COLCOL)) {
    int64_t name = expect_name(p);
    if (last != -1) (q += "::") += p.interner.names[last];
    last = name;
  }
  *qualifier = intern(p.interner, q);
  return last;
}

int64_t qual_name(ParserState& p) {
  int64_t n = expect_name(p);
  if (kind0(p) != G_O_COLCOL) return n;
  std::string s = p.interner.names[n];
  while (accept(p, G_O_COLCOL)) (s += "::") += p.interner.names[expect_name(p)];
  return intern(p.interner, s);
}

int64_t fail_item(ParserState& p) {
  int64_t save = p.pos;
  int64_t n = qual_name(p);
  if (kind0(p) != G_O_LPAREN) return n;
  p.pos = save;
  return FailItem::of_type(NodeId(parse_type_base(p))).word();
}

bool word_is(const ParserState& p, int64_t t, std::string_view word) {
  if (t < 0 || t >= p.tokens.size()) return false;
  return p.tokens.text(t) == word;
}

bool name_is(const ParserState& p, int64_t name, std::string_view word) {
  return name >= 0 && name < static_cast<int64_t>(p.interner.names.size()) &&
         p.interner.names[name] == word;
}

bool at_from_word(const ParserState& p, int64_t k) {
  return kind_at(p, k) == G_T_IDENT && word_is(p, p.pos + k, "from");
}

int64_t expect_from_word(ParserState& p) {
  if (at_from_word(p, 0)) {
    int64_t t = p.pos;
    adv(p);
    return t;
  }
  return expect(p, G_K_FROM);
}

int64_t int_name(ParserState& p) {
  int64_t t = expect(p, G_T_INT);
  return intern_slice(p.interner, p.tokens.src, p.tokens.starts[t], p.tokens.end(t));
}

int64_t tuple_name(ParserState& p, int64_t n) { return intern(p.interner, std::to_string(n)); }

int64_t decl_type_name(ParserState& p) {
  if (p.in_prelude && kind0(p) == G_T_INT) return int_name(p);
  int64_t t = expect(p, G_T_IDENT);
  if (word_is(p, t, "new")) {
    const TokenStream& ts = p.tokens;
    fatal_help(ts.file, ts.lines[t], ts.starts[t], ts.end(t), "E0215",
               "a type cannot be named new",
               "new T { ... } allocates in a region: give the type another name");
  }
  return p.tokens.vals[t];
}

bool at_region_new(const ParserState& p) {
  if (kind0(p) != G_T_IDENT || !word_is(p, p.pos, "new")) return false;
  int64_t k = kind_at(p, 1);
  return k == G_T_IDENT || k == G_O_LBRACE || k == G_K_STATIC || k == G_K_WEAK;
}

// ---- nodes and lists --------------------------------------------------------------------

int64_t mk_at(ParserState& p, int64_t kind, int64_t t) {
  return node_new(p.tree, kind, p.tokens.file, t, p.tokens.lines[t], p.tokens.starts[t]);
}

int64_t mk(ParserState& p, int64_t kind) { return mk_at(p, kind, p.pos); }

void close(ParserState& p, int64_t n) {
  if (p.tree.span_ends[n] == -1 && p.pos > 0) p.tree.span_ends[n] = p.tokens.end(p.pos - 1);
}

void span_from(ParserState& p, int64_t n, int64_t m) {
  p.tree.span_starts[n] = p.tree.span_starts[m];
}

int64_t list_of(ParserState& p, const std::vector<int64_t>& ids) {
  int64_t m = mark(p);
  for (int64_t id : ids) item(p, id);
  return finish(p, m);
}


int64_t doc_above(ParserState& p, int64_t t) {
  std::string_view src = p.tokens.src;
  int64_t pos = p.tokens.starts[t];
  while (pos > 0 && (src[pos - 1] == ' ' || src[pos - 1] == '\t')) pos--;
  if (pos > 0 && src[pos - 1] != '\n') return 0;
  std::vector<std::pair<int64_t, int64_t>> lines;  // nearest first
  while (pos > 0) {
    int64_t e = pos - 1;
    int64_t b = e;
    while (b > 0 && src[b - 1] != '\n') b--;
    int64_t i = b;
    while (i < e && (src[i] == ' ' || src[i] == '\t')) i++;
    if (i + 3 > e) break;
    if (src[i] != '/' || src[i + 1] != '/' || src[i + 2] != '/') break;
    if (i + 3 < e && src[i + 3] == '/') break;
    int64_t ts = i + 3;
    if (i + 3 < e && src[i + 3] == ' ') ts = i + 4;
    int64_t te = e;
    if (te > ts && src[te - 1] == '\r') te--;
    lines.emplace_back(ts, te);
    pos = b;
  }
  if (lines.empty()) return 0;
  std::string text;
  for (size_t k = lines.size(); k-- > 0;) {
    text.append(src, static_cast<size_t>(lines[k].first),
                static_cast<size_t>(lines[k].second - lines[k].first));
    if (k > 0) text += '\n';
  }
  p.tree.strings.push_back(std::move(text));
  return static_cast<int64_t>(p.tree.strings.size());
}

int64_t add_string(ParserState& p, int64_t t) {
  p.tree.strings.push_back(token_string(p.tokens, t));
  return static_cast<int64_t>(p.tree.strings.size()) - 1;
}

}  // namespace parser
}  // namespace kvc
