// Interfaces and impl blocks. Both are flattened at once: every method
// becomes an ordinary top-level function named "Type.method" (or
// "Interface.method"), whose parameter list starts with the type
// parameters its block supplies. The methods are pushed straight onto the
// file's open declaration list, so no later phase sees a block at all;
// the registers of the ParserState remember what each method was.
#include <string>
#include <vector>

#include "syntax/parser.h"

namespace kvc::parser {

namespace {

// A type parameter written on an interface or an impl type: its name and
// the token it was written at, so each method gets its own copy there.
struct TypeParam {
  int64_t name;
  int64_t tok;
};

int64_t new_tparam(ParserState& p, int64_t name, int64_t tok) {
  int64_t q = mk_at(p, G_D_TPARAM, tok);
  set_a(p, q, name);
  set_e(p, q, 1);
  return q;
}

// Makes fn's parameter list: `self_name` (when not -1) at `self_tok`, then
// a copy of each of the block's type parameters, then fn's own parameters.
void prepend_params(ParserState& p, int64_t fn, int64_t self_name, int64_t self_tok,
                    const std::vector<TypeParam>& tps) {
  int64_t old = p.tree.b[fn];
  int64_t m = mark(p);
  if (self_name >= 0) item(p, new_tparam(p, self_name, self_tok));
  for (const TypeParam& tp : tps) item(p, new_tparam(p, tp.name, tp.tok));
  int64_t n = old == 0 ? 0 : list_len(p.tree, old);
  for (int64_t i = 0; i < n; i++) item(p, list_at(p.tree, old, i));
  set_b(p, fn, finish(p, m));
}

int64_t method_name(ParserState& p, int64_t owner, int64_t method) {
  return intern(p.interner, p.interner.names[owner] + "." + p.interner.names[method]);
}

}  // namespace

int64_t parse_interface(ParserState& p) {
  int64_t node = mk(p, G_D_IFACE);
  adv(p);
  int64_t name_tok = p.pos;
  int64_t iname = decl_type_name(p);
  set_a(p, node, iname);
  std::vector<TypeParam> tps;
  if (accept(p, G_O_LPAREN)) {
    std::vector<int64_t> nodes;
    do {
      int64_t tok = p.pos;
      int64_t q = mk(p, G_D_TPARAM);
      int64_t n = expect_name(p);
      set_a(p, q, n);
      set_e(p, q, 1);
      tps.push_back({n, tok});
      nodes.push_back(q);
    } while (accept(p, G_O_COMMA));
    expect(p, G_O_RPAREN);
    set_c(p, node, list_of(p, nodes));
  }
  expect(p, G_O_LBRACE);
  int64_t self = intern(p.interner, "Self");
  std::vector<int64_t> methods;
  for (;;) {
    if (accept(p, G_O_RBRACE)) {
      set_b(p, node, list_of(p, methods));
      return node;
    }
    int64_t k = kind0(p);
    if (k != G_K_FN && k != G_K_ASYNC && k != G_K_PURE)
      perr(p, "E0122", "an interface holds method signatures (fn m(self: &Self, ...) -> R;)");
    int64_t f = parse_fn(p);
    if (p.tree.d[f] != 0)
      perr(p, "E0122", "an interface's method has no body: its implementations do");
    prepend_params(p, f, self, name_tok, tps);
    int64_t written = p.tree.a[f];
    set_a(p, f, method_name(p, iname, written));
    p.iface_methods.push_back(f);
    p.iface_method_names.push_back(written);
    methods.push_back(f);
    item(p, f);  // joins the file's declaration list, before the interface
  }
}

int64_t parse_impl(ParserState& p) {
  adv(p);
  int64_t name_tok = p.pos;
  int64_t tname = expect_name(p);
  std::vector<TypeParam> tps;
  if (accept(p, G_O_LPAREN)) {
    do {
      int64_t tok = p.pos;
      tps.push_back({expect_name(p), tok});
    } while (accept(p, G_O_COMMA));
    expect(p, G_O_RPAREN);
  }
  int64_t recv = mk_at(p, G_T_NAMED, name_tok);
  set_a(p, recv, tname);
  if (kind0(p) == G_K_AS) {
    adv(p);
    int64_t iface_tok = p.pos;
    int64_t iname = expect_name(p);
    std::vector<int64_t> args;
    if (accept(p, G_O_LPAREN)) {
      do args.push_back(expect_name(p));
      while (accept(p, G_O_COMMA));
      expect(p, G_O_RPAREN);
    }
    bool same = args.size() == tps.size();
    for (size_t i = 0; same && i < args.size(); i++) same = args[i] == tps[i].name;
    if (!same && !(args.empty() && name_is(p, iname, "Drop")))
      perr(p, "E0368",
           "a generic struct implements a generic interface, its type parameters (in order) the "
           "interface's arguments: impl S(A, B) as I(A, B)");
    int64_t c = mk_at(p, G_D_CONFORM, name_tok);
    int64_t ty = mk_at(p, G_T_NAMED, name_tok);
    set_a(p, ty, tname);
    int64_t iface = mk_at(p, G_T_NAMED, iface_tok);
    set_a(p, iface, iname);
    set_a(p, c, ty);
    set_b(p, c, iface);
    p.conformances.push_back(c);
    item(p, c);
  }
  expect(p, G_O_LBRACE);
  constexpr const char* kSpecFirst = "a specification must come before a function or a loop";
  for (;;) {
    if (kind0(p) == G_O_RBRACE && !p.pending_specs.empty()) perr(p, "E0801", kSpecFirst);
    if (accept(p, G_O_RBRACE)) return 0;
    if (is_spec_start(p)) {
      p.pending_specs.push_back(parse_spec(p));
      continue;
    }
    if (accept(p, G_O_HASH)) {
      note_annotation(p);
      continue;
    }
    bool exported = accept(p, G_K_EXPORT);
    if (!fn_start(kind0(p))) {
      if (!p.pending_specs.empty()) perr(p, "E0801", kSpecFirst);
      perr(p, "E0123", "an impl block holds functions (methods)");
    }
    int64_t f = parse_fn(p);
    int64_t written = p.tree.a[f];
    if (!tps.empty()) prepend_params(p, f, -1, 0, tps);
    set_a(p, f, method_name(p, tname, written));
    p.impl_methods.push_back(f);
    p.impl_method_names.push_back(written);
    p.impl_receivers.push_back(recv);
    p.impl_tparam_counts.push_back(static_cast<int64_t>(tps.size()));
    if (exported) p.exported.push_back(f);
    item(p, f);  // joins the file's declaration list
  }
}

}  // namespace kvc::parser
