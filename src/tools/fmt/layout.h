// The formatter's working record for one run and the passes over it.
// Every pass reads and appends to the parallel arrays of FmtLayout; the
// arrays are read through at(), so an index out of range ends the process
// as an internal failure instead of corrupting memory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fail.h"
#include "syntax/tokens.h"
#include "tools/fmt/tokens_view.h"

namespace kvc::fmt {

inline constexpr int64_t G_WIDTH = 100;       // the widest line, in columns
inline constexpr int64_t G_MAX_NESTING = 1000;  // brackets open at once
inline constexpr int64_t G_MAX_OUTPUT = int64_t{64} << 20;  // the largest text written, in bytes

// A failure found while formatting a text: message (empty: none), code
// and line (0: none). `checking` is set while a run lexes its own output.
struct FmtFail {
  std::string err;
  std::string code;
  int64_t line = 0;
  bool checking = false;
  int64_t runs = 0;
  bool set() const { return !err.empty(); }
  void fail(std::string message, std::string c, int64_t l) {
    err = std::move(message);
    code = std::move(c);
    line = l;
  }
};

[[noreturn]] void index_fault(const char* what, int64_t i, size_t n);

template <class V>
inline auto& at(V& v, int64_t i) {
  if (i < 0 || static_cast<size_t>(i) >= v.size()) index_fault("formatter layout", i, v.size());
  return v[static_cast<size_t>(i)];
}

using I32 = std::vector<int32_t>;
using U8 = std::vector<uint8_t>;

struct FmtLayout {
  std::string text;
  TokenStream tokens;
  int64_t tok_count = 0;

  // per token
  I32 tok_match, tok_line, open_inner, open_close;
  U8 tok_generic;
  I32 tok_encl;     // the innermost opener still open before the token, -1
  I32 tok_outline;  // the last output line holding an item of the token, -1

  // per item
  I32 item_tok, item_start, item_end, item_gap, item_space, item_width;
  U8 item_multiline, item_cont;
  // The text of a synthetic item (a line of a wrapped comment): item_syn
  // is its index in item_text_syn, -1 for every item built from `text`.
  I32 item_syn;
  std::vector<std::string> item_text_syn;

  // per input line
  I32 line_first, line_end, line_blank_in, line_col, line_indent, line_blank_out,
      line_prev_stmt, line_base;
  U8 line_top, line_comment, line_stmt;

  // per output line
  I32 out_first, out_end, out_indent, out_blank;
  // Running sums over the items as placing finds them (index i: the sum
  // over the items before i), so that a range's width, its multi-line
  // items, comments and returns are known without walking it: spaces plus
  // widths, multi-line items, comment items, `return` tokens. Items added
  // while placing (copies, comment lines) lie past them.
  std::vector<int64_t> sum_w;
  I32 sum_ml, sum_cm, sum_ret;
  // The bytes of the output lines placed so far; once they pass
  // G_MAX_OUTPUT, placing stops and the run fails.
  int64_t out_bytes = 0;
  bool too_large = false;

  int64_t items() const { return static_cast<int64_t>(item_tok.size()); }
  int64_t lines() const { return static_cast<int64_t>(line_first.size()); }
  int64_t outs() const { return static_cast<int64_t>(out_first.size()); }
};

// ---- token tests and spacing --------------------------------------------

std::string_view tx(const FmtLayout& L, int64_t t);
int64_t kind_of(const FmtLayout& L, int64_t t);
bool is_kw(const FmtLayout& L, int64_t t);
bool is_op(const FmtLayout& L, int64_t t);
bool fmt_is_word(const FmtLayout& L, int64_t t);
bool value_kw(std::string_view s);
bool binary_op(std::string_view s);
bool ends_operand(const FmtLayout& L, int64_t t);
bool is_binary(const FmtLayout& L, int64_t t);
bool is_unary(const FmtLayout& L, int64_t t);
bool would_merge(std::string_view a, std::string_view b);
int64_t spacing_rule(const FmtLayout& L, int64_t a, int64_t b, int64_t gap);
int64_t spacing(const FmtLayout& L, int64_t a, int64_t b, int64_t gap);
int64_t width_of(std::string_view text, int64_t start, int64_t end);
bool has_newline(std::string_view text, int64_t start, int64_t end);
bool is_opener(std::string_view s);
bool is_closer(std::string_view s);
void space_items(FmtLayout& L);

// ---- items and type brackets ----------------------------------------------

// Fills tok_match, tok_encl, the items and the input lines; sets a
// failure when more than G_MAX_NESTING brackets are open at once.
void build_items(FmtLayout& L, FmtFail& f);
void mark_generics(FmtLayout& L);
int64_t first_tok(const FmtLayout& L, int64_t line);
int64_t last_tok(const FmtLayout& L, int64_t line);

// ---- lines ------------------------------------------------------------------

void indent_lines(FmtLayout& L);
void mark_aligned(FmtLayout& L);
void align_comments(FmtLayout& L);
int64_t col_of(std::string_view text, int64_t off);
void blank_lines(FmtLayout& L);
bool is_fn_decl(const FmtLayout& L, int64_t line);
int64_t stmt_kind(const FmtLayout& L, int64_t first, int64_t end);
bool blank_before(int64_t kind, int64_t prev);

// ---- placement and splitting --------------------------------------------------

// Fills the running sums of the items; placing reads them.
void index_items(FmtLayout& L);
void place(FmtLayout& L, int64_t first, int64_t end, int64_t indent, int64_t blank, int64_t base);
int64_t range_width(const FmtLayout& L, int64_t first, int64_t end, int64_t start);
void out_line(FmtLayout& L, int64_t first, int64_t end, int64_t indent, int64_t blank);
int64_t copy_items(FmtLayout& L, int64_t from, int64_t to);
int64_t add_syn(FmtLayout& L, const std::string& text, int64_t space);
std::string_view item_text(const FmtLayout& L, int64_t i);
bool control_paren(const FmtLayout& L, int64_t t);
int64_t break_rank(std::string_view t);
void wrap_comment(FmtLayout& L, int64_t first, int64_t end, int64_t indent, int64_t blank,
                  int64_t q);
void split_ops(FmtLayout& L, int64_t first, int64_t end, int64_t depth, int64_t rank,
               int64_t indent, int64_t blank, int64_t base);
void split_commas(FmtLayout& L, int64_t first, int64_t end, int64_t depth, int64_t indent,
                  int64_t blank, int64_t base);
void split_group(FmtLayout& L, int64_t first, int64_t end, int64_t k, int64_t indent,
                 int64_t blank, int64_t base);
void split_rest(FmtLayout& L, int64_t end, int64_t k, int64_t ind, int64_t base);
int64_t split_inside(FmtLayout& L, int64_t k, int64_t ind, int64_t base);
// The number of bytes fmt_emit writes, counted without writing them.
int64_t fmt_size(const FmtLayout& L);
std::string fmt_emit(const FmtLayout& L);

// ---- cleaning and hoisting --------------------------------------------------

int64_t hidden(int64_t cp);
int64_t decode_at(std::string_view s, int64_t pos, int64_t& len);
std::string hex_cp(int64_t cp);
std::string clean(const std::string& text, FmtFail& f);
// `lexed` is the text's own stream (the caller lexed it already).
std::string hoist_imports(const std::string& text, const TokenStream& lexed, FmtFail& f);

}  // namespace kvc::fmt
