// The parser: hand-written recursive descent over a TokenStream, building
// nodes of the compilation's one SyntaxTree. One ParserState serves every
// file of a compilation; its registers collect, across all files, what the
// later phases read besides the tree.
//
// The first syntax error ends the parse: it is thrown as a Diagnostic, and
// the nodes made so far stay in the tree.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"
#include "syntax/prefault.h"
#include "syntax/intern.h"
#include "syntax/tokens.h"

namespace kvc {

struct DiagState;

struct ParserState {
  TokenStream tokens;  // the file being parsed; replaced for every file
  int64_t pos = 0;     // the cursor
  SyntaxTree tree = ast_new();
  SyntaxTree room;  // the next file's node rows, reserved ahead (ast_prepare)
  Interner interner;

  std::vector<int64_t> pending_specs;  // clauses waiting for the next function
  std::vector<int64_t> exported;       // declarations written after export
  int64_t no_struct_lit = 0;           // set while reserve's source is parsed
  std::vector<int64_t> view_calls;     // __view calls made for range indexes
  std::vector<int64_t> view_places;    // parallel: the place of each view
  std::vector<int64_t> task_fns;
  std::vector<int64_t> loop_stack;     // loops whose body is being parsed
  std::vector<int64_t> impl_methods;
  std::vector<int64_t> impl_method_names;
  std::vector<int64_t> impl_receivers;
  std::vector<int64_t> impl_tparam_counts;
  std::vector<int64_t> iface_methods;
  std::vector<int64_t> iface_method_names;
  std::vector<int64_t> conformances;
  std::vector<int64_t> inline_fns;
  int64_t pending_inline = 0;
  std::vector<int64_t> noalloc_fns;
  int64_t pending_noalloc = 0;
  std::vector<int64_t> noreturn_fns;
  std::vector<int64_t> static_fns;
  int64_t spawn_depth = 0;
  std::vector<int64_t> kpl_fns;
  int64_t pending_kpl = 0;
  std::vector<int64_t> kpl_vars;
  int64_t in_prelude = 0;
  std::vector<int64_t> deferred_stmts;  // statements the block parser adds next
  int64_t temp_count = 0;               // behind "__ref" and "__tuple" names
  int64_t last_paren_type = 0;
  std::vector<int64_t> anchor_names;
  std::vector<int64_t> layout_structs;
  std::vector<int64_t> layout_kinds;
  int64_t pending_layout = 0;
  std::vector<int64_t> test_fns;
  int64_t pending_test = 0;
  int64_t item_start = 0;
  Prefault prefault;  // faults in the columns' memory ahead of the file's rows
  std::vector<int64_t> export_fns;
  std::vector<int64_t> export_names;
  // Filled by name resolution after parsing, one pair for each module-level
  // global that a file binds from another file; the parser leaves them empty.
  std::vector<int64_t> imported_global_files;
  std::vector<int64_t> imported_global_names;
  std::vector<int64_t> fn_stack;  // functions whose text is being read
  std::vector<int64_t> nested_fns;
  std::vector<int64_t> nested_parents;
  // Per nested function: the nodes and the list pool entries its text
  // made ([the function, node end) and [list begin, list end)).
  std::vector<int64_t> nested_node_ends;
  std::vector<int64_t> nested_list_begins;
  std::vector<int64_t> nested_list_ends;
  int64_t closure_count = 0;  // behind the "fn.N" names

  // How deeply the statement, expression and type parsers are nested; a
  // text nested past kMaxDepth is refused rather than overflowing the stack.
  int64_t depth = 0;

  // The diagnostics state that decides whether fix lines are written; null
  // when none are (unit tests).
  DiagState* diag = nullptr;
};

// A parser state with an empty stream and the given interner (which must
// already hold the keyword table).
ParserState parser_new(Interner in, DiagState* diag);

// Puts a new file's text into the state: lexes it as file `file`, interns
// its identifiers and sets the cursor to 0. Lexical errors are thrown.
void parser_set_text(ParserState& p, SourceText text, int64_t file);

// Parses the current file to its end; returns the list of its top-level
// declarations.
int64_t parse_file(ParserState& p);

namespace parser {

inline constexpr int64_t kMaxDepth = 1000;

// E0115 at the current token: the input nests past kMaxDepth.
[[noreturn]] void nested_too_deeply(ParserState& p);

// Counts one level of nesting for the life of a parsing routine; E0115 at
// the current token past kMaxDepth.
struct DepthGuard {
  ParserState& p;
  explicit DepthGuard(ParserState& ps) : p(ps) {
    if (++p.depth > kMaxDepth) [[unlikely]]
      too_deep();
  }
  ~DepthGuard() { p.depth--; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  [[noreturn]] void too_deep();
};

// ---- cursor --------------------------------------------------------------------
// The cursor's reads are inline: the parser asks for the current token's
// kind several times per token.
inline int64_t kind_at(const ParserState& p, int64_t k) {
  int64_t i = p.pos + k;
  // One compare: a negative index is a huge unsigned one.
  if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(p.tokens.size())) return G_T_EOF;
  return p.tokens.kinds[static_cast<size_t>(i)];
}
inline int64_t kind0(const ParserState& p) { return kind_at(p, 0); }
inline int64_t val0(const ParserState& p) { return p.tokens.vals[static_cast<size_t>(p.pos)]; }
inline void adv(ParserState& p) {
  if (kind0(p) != G_T_EOF) p.pos++;
}
inline bool accept(ParserState& p, int64_t kind) {
  if (kind0(p) != kind) return false;
  adv(p);
  return true;
}
// The current token, taken when it has the kind; else E0101 (see
// expect_failed).
[[noreturn]] void expect_failed(ParserState& p, int64_t kind);
inline int64_t expect(ParserState& p, int64_t kind) {
  if (kind0(p) != kind) [[unlikely]]
    expect_failed(p, kind);
  int64_t t = p.pos;
  adv(p);
  return t;
}
inline int64_t expect_name(ParserState& p) {
  return p.tokens.vals[static_cast<size_t>(expect(p, G_T_IDENT))];
}

// ---- errors and fix lines ---------------------------------------------------------
[[noreturn]] void perr(const ParserState& p, const std::string& code, const std::string& msg);
[[noreturn]] void expr_error(ParserState& p, int64_t kind);
void pfix(ParserState& p, const std::string& kind, int64_t from, int64_t to,
          const std::string& text);

// ---- texts of tokens ------------------------------------------------------------
std::string kind_text(int64_t kind);
std::string tok_text(const ParserState& p);
std::string tok_at(const ParserState& p, int64_t k);

// ---- names ------------------------------------------------------------------------
int64_t qual_name(ParserState& p);
int64_t join_names(ParserState& p, int64_t a, int64_t b);
// Reads "::x::y::z" after a first name: the joined name of all but the
// last part goes to *qualifier (the first name when there is one part),
// and the last part is returned.
int64_t path_tail(ParserState& p, int64_t first, int64_t* qualifier);
int64_t fail_item(ParserState& p);
bool at_from_word(const ParserState& p, int64_t k);
int64_t expect_from_word(ParserState& p);
int64_t int_name(ParserState& p);
int64_t tuple_name(ParserState& p, int64_t n);
int64_t decl_type_name(ParserState& p);
bool at_region_new(const ParserState& p);
bool word_is(const ParserState& p, int64_t t, std::string_view word);
bool name_is(const ParserState& p, int64_t name, std::string_view word);

// ---- nodes and lists ---------------------------------------------------------------
int64_t mk(ParserState& p, int64_t kind);
int64_t mk_at(ParserState& p, int64_t kind, int64_t t);
void close(ParserState& p, int64_t n);
void span_from(ParserState& p, int64_t n, int64_t m);
inline void set_a(ParserState& p, int64_t n, int64_t v) { p.tree.a[n] = v; }
inline void set_b(ParserState& p, int64_t n, int64_t v) { p.tree.b[n] = v; }
inline void set_c(ParserState& p, int64_t n, int64_t v) { p.tree.c[n] = v; }
inline void set_d(ParserState& p, int64_t n, int64_t v) { p.tree.d[n] = v; }
inline void set_e(ParserState& p, int64_t n, int64_t v) { p.tree.e[n] = v; }
inline void set_f(ParserState& p, int64_t n, int64_t v) { p.tree.f[n] = v; }
inline void set_g(ParserState& p, int64_t n, int64_t v) { p.tree.g[n] = v; }
inline int64_t mark(const ParserState& p) {
  return static_cast<int64_t>(p.tree.list_stack.size());
}
inline void item(ParserState& p, int64_t id) { p.tree.list_stack.push_back(id); }
inline int64_t finish(ParserState& p, int64_t m) { return list_finish(p.tree, m); }
// The pushed count since `m`, and the lists of interleaved groups.
inline int64_t pushed(const ParserState& p, int64_t m) { return mark(p) - m; }
inline int64_t finish_nth(ParserState& p, int64_t m, int64_t stride, int64_t k) {
  return list_strided(p.tree, m, stride, k);
}
inline void drop_items(ParserState& p, int64_t m) { list_drop(p.tree, m); }
// Pushes every id of a scratch list and finishes them as one list.
int64_t list_of(ParserState& p, const std::vector<int64_t>& ids);

int64_t doc_above(ParserState& p, int64_t t);
int64_t add_string(ParserState& p, int64_t t);

// ---- declarations ----------------------------------------------------------------
int64_t parse_toplevel(ParserState& p);
bool fn_start(int64_t kind);
bool extern_ahead(const ParserState& p);
int64_t parse_import(ParserState& p);
int64_t parse_var(ParserState& p);
int64_t parse_local_var(ParserState& p);
int64_t note_annotation(ParserState& p);
int64_t parse_fn(ParserState& p);
int64_t parse_fn_expr(ParserState& p);
int64_t parse_param(ParserState& p);
int64_t parse_return_type(ParserState& p);
void fn_enter(ParserState& p, int64_t fn);
// The end of the text of the function fn_enter entered last.
void fn_leave(ParserState& p);
bool typed_lit_ahead(const ParserState& p);
int64_t parse_struct(ParserState& p);
int64_t parse_enum(ParserState& p);
int64_t parse_alias(ParserState& p);

// ---- interfaces and impl blocks (methods flattened into top-level functions) ------
int64_t parse_interface(ParserState& p);
int64_t parse_impl(ParserState& p);  // always 0: its nodes join the file's list

// ---- extern declarations and kpl functions -----------------------------------------
int64_t parse_extern(ParserState& p);
int64_t parse_kpl_fn(ParserState& p);
// `first` is the extern or kpl token; `csym` the C symbol's name, -1 for none.
int64_t parse_extern_fn(ParserState& p, int64_t first, int64_t csym);
bool c_name(std::string_view s);
bool body_ahead(const ParserState& p);

// ---- types -------------------------------------------------------------------------
int64_t parse_type(ParserState& p);
int64_t parse_type_base(ParserState& p);
int64_t anchor_len(const ParserState& p);
int64_t anchor_name(ParserState& p, int64_t n);

// ---- statements --------------------------------------------------------------------
int64_t parse_block(ParserState& p);
bool is_spec_start(const ParserState& p);
int64_t parse_spec(ParserState& p);
int64_t parse_stmt(ParserState& p);
int64_t parse_if(ParserState& p);
void parse_let_cond(ParserState& p, int64_t i, int64_t in_loop);
int64_t let_body(ParserState& p, int64_t in_loop);
int64_t parse_while(ParserState& p);
int64_t parse_for(ParserState& p);
int64_t parse_for_of(ParserState& p, int64_t f, int64_t name, int64_t let_flag);
int64_t parse_build(ParserState& p);

// ---- select ------------------------------------------------------------------------
int64_t parse_select(ParserState& p);
int64_t select_channels(ParserState& p, int64_t sel, const std::vector<int64_t>& arms);
bool select_may_stop(const ParserState& p);

// ---- match and patterns ------------------------------------------------------------
int64_t parse_match(ParserState& p, int64_t expr_form);
int64_t parse_arm(ParserState& p, int64_t expr_form);
void type_alternatives(ParserState& p, int64_t arm, int64_t first_tok, int64_t expr_form);
int64_t parse_pattern(ParserState& p);
int64_t parse_pat_int(ParserState& p);
void parse_variant_fields(ParserState& p, int64_t n);
int64_t parse_destructure(ParserState& p);

// ---- expressions -------------------------------------------------------------------
int64_t parse_expr(ParserState& p);
int64_t parse_bin(ParserState& p, int64_t min);
int64_t parse_cast(ParserState& p);
int64_t parse_unary(ParserState& p);
int64_t bin_prec(int64_t kind);
int64_t parse_ref(ParserState& p, int64_t m);
bool temp_ahead(const ParserState& p);
bool range_path_ahead(const ParserState& p);
int64_t view_call(ParserState& p, int64_t place, int64_t lo, int64_t hi, int64_t flag,
                  int64_t t);
bool is_view_call(const ParserState& p, int64_t n);
int64_t ref_of(ParserState& p, int64_t place, int64_t t);
int64_t int_node(ParserState& p, int64_t v, int64_t t);
int64_t index_of_view(ParserState& p, int64_t v, int64_t i, int64_t t);
bool simple_place(const ParserState& p, int64_t n);
int64_t copy_place(ParserState& p, int64_t n);
int64_t copy_place_leaf(ParserState& p, int64_t n);
int64_t parse_postfix(ParserState& p);
int64_t parse_args(ParserState& p, int64_t closing);
int64_t parse_primary(ParserState& p);
int64_t parse_struct_lit(ParserState& p, int64_t n);
int64_t parse_new(ParserState& p);
int64_t parse_interp(ParserState& p);

}  // namespace parser
}  // namespace kvc
