// Refinement aliases with parameters: type Below(n: i64) = { v: i64 where
// v < n }; checks such declarations and expands every use in place, so
// Below(xs.len) becomes { v: i64 where v < xs.len } before any type is
// resolved. Later phases see only ordinary refinement types.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "check/checker.h"
#include "syntax/tree_access.h"

namespace kvc {

namespace {

// Stands for "no constant". A literal's value is taken as at least 0, and negating it gives at
// least -(2^63 - 1), so no value read by ra_const can equal this mark.
constexpr int64_t kNotConst = std::numeric_limits<int64_t>::min();
// Two operands within 2^40 add up to at most 2^41 in size, so the sums and negations in ra_fold
// cannot overflow. Larger constants stay in the tree unfolded.
constexpr int64_t kFoldLimit = int64_t{1} << 40;

// The context mark of an alias's body.
constexpr int64_t kAliasBody = 3;

bool small(int64_t v) { return v != kNotConst && v >= -kFoldLimit && v <= kFoldLimit; }

// ra_decl and ra_use call each other: a use needs its declaration checked, and a declaration whose
// body is itself a use needs that use expanded first. visit is indexed by node id and sized before
// the pass adds nodes, so ra_decl takes declarations that were there at the start.
struct Aliases {
  Checker& ck;
  std::vector<int8_t> visit;  // per alias declaration: 0 not visited, 1 being checked, 2 checked

  SyntaxTree& t() { return ck.tree(); }


  // Keeps the literal's own value non-negative: 3 is one G_E_INT node, -3 a G_E_UNARY minus over
  // the literal 3.
  int64_t ra_int(int64_t at, int64_t v) {
    const int64_t lit = new_node(ck, G_E_INT, at);
    syn::set_a(t(), lit, v < 0 ? -v : v);
    if (v >= 0) return lit;
    const int64_t neg = new_node(ck, G_E_UNARY, at);
    syn::set_a(t(), neg, G_O_MINUS);
    syn::set_b(t(), neg, lit);
    return neg;
  }

  // Reads both shapes of a negative constant: a literal with its sign in c, and a minus over a
  // literal that has no sign of its own. Other expressions give kNotConst, which small() rejects
  // by its range.
  int64_t ra_const(int64_t e) {
    if (e <= 0) return kNotConst;
    const int64_t k = syn::kind(t(), e);
    if (k == G_E_INT) {
      const int64_t v = syn::fa(t(), e);
      if (v < 0) return kNotConst;
      return syn::fc(t(), e) == 1 ? -v : v;  // the parser folds a leading minus into the literal
    }
    if (k == G_E_UNARY && syn::fa(t(), e) == G_O_MINUS) {
      const int64_t x = syn::fb(t(), e);
      if (x > 0 && syn::kind(t(), x) == G_E_INT && syn::fc(t(), x) == 0 && syn::fa(t(), x) >= 0)
        return -syn::fa(t(), x);
    }
    return kNotConst;
  }

  bool is_plus_minus(int64_t e) {
    return e > 0 && syn::kind(t(), e) == G_E_BIN && (syn::fa(t(), e) == G_O_PLUS || syn::fa(t(), e) == G_O_MINUS);
  }

  // Gives each place its own nodes, so an argument whose parameter occurs twice in a bound is not
  // shared between the two. Operands of fields, unaries and binaries are copied deeply; for other
  // kinds the child ids are carried over as they stand.
  int64_t ra_copy(int64_t e) {
    if (e <= 0) return e;
    const int64_t k = syn::kind(t(), e);
    const int64_t n = new_node(ck, k, e);
    syn::set_a(t(), n, syn::fa(t(), e));
    syn::set_b(t(), n, syn::fb(t(), e));
    syn::set_c(t(), n, syn::fc(t(), e));
    syn::set_span(t(), n, syn::span_start(t(), e), syn::span_end(t(), e));
    if (k == G_E_FIELD) syn::set_a(t(), n, ra_copy(syn::fa(t(), e)));
    if (k == G_E_UNARY) syn::set_b(t(), n, ra_copy(syn::fb(t(), e)));
    if (k == G_E_BIN) {
      syn::set_b(t(), n, ra_copy(syn::fb(t(), e)));
      syn::set_c(t(), n, ra_copy(syn::fc(t(), e)));
    }
    return n;
  }

  // Folds constants at the right end of a sum. With xs.len + 2 put for n in n - 1, r is -1 and m
  // is 2, so the result is xs.len + 1. The node b may be rewritten in place, so it has to be one
  // that ra_subst has just built.
  int64_t ra_fold(int64_t b) {
    if (!is_plus_minus(b)) return b;
    const bool minus = syn::fa(t(), b) == G_O_MINUS;
    const int64_t left = syn::fb(t(), b);
    int64_t r = ra_const(syn::fc(t(), b));
    if (!small(r)) return b;
    if (minus) r = -r;
    const int64_t l = ra_const(left);
    if (small(l)) return ra_int(b, l + r);
    if (is_plus_minus(left)) {
      const int64_t m = ra_const(syn::fc(t(), left));
      if (small(m)) {
        const int64_t x = syn::fb(t(), left);
        // The inner sign decides how m counts: (n - 3) + 1 gives 1 - 3 = -2, written back as n -
        // 2.
        const int64_t total = syn::fa(t(), left) == G_O_MINUS ? r - m : r + m;
        if (total == 0) return x;
        syn::set_b(t(), b, x);
        // The sign goes into the operator, so the right operand stays a plain non-negative
        // literal.
        syn::set_a(t(), b, total < 0 ? G_O_MINUS : G_O_PLUS);
        syn::set_c(t(), b, ra_int(b, total < 0 ? -total : total));
        return b;
      }
    }
    return b;
  }

  // Builds a new expression and leaves the declaration's bound untouched, since later uses expand
  // the same bound again.
  int64_t ra_subst(int64_t e, int64_t params, const std::vector<int64_t>& args) {
    if (e <= 0) return e;
    const int64_t k = syn::kind(t(), e);
    if (k == G_E_IDENT) {
      // Parameters are matched by name id. The argument goes in as a copy that is not substituted
      // again, so swapping names, as in an alias of (a, b) used with (b, a), works. Names that are
      // no parameter, such as the refinement's subject, are kept.
      for (int64_t i = 0; i < syn::count_of(t(), params); i++)
        if (syn::fa(t(), syn::nat(t(), params, i)) == syn::fa(t(), e))
          return i < static_cast<int64_t>(args.size()) ? ra_copy(args[static_cast<size_t>(i)]) : ra_copy(e);
      return ra_copy(e);
    }
    // Operands come first, so that the fold sees the arguments: for Below(5), a bound v < n - 1
    // becomes v < 4.
    if (k == G_E_BIN) {
      const int64_t l = ra_subst(syn::fb(t(), e), params, args);
      const int64_t r = ra_subst(syn::fc(t(), e), params, args);
      const int64_t n = new_node(ck, G_E_BIN, e);
      syn::set_a(t(), n, syn::fa(t(), e));
      syn::set_b(t(), n, l);
      syn::set_c(t(), n, r);
      syn::set_span(t(), n, syn::span_start(t(), e), syn::span_end(t(), e));
      return ra_fold(n);
    }
    if (k == G_E_UNARY) {
      const int64_t x = ra_subst(syn::fb(t(), e), params, args);
      const int64_t n = new_node(ck, G_E_UNARY, e);
      syn::set_a(t(), n, syn::fa(t(), e));
      syn::set_b(t(), n, x);
      return n;
    }
    if (k == G_E_FIELD) {
      const int64_t base = ra_subst(syn::fa(t(), e), params, args);
      const int64_t n = new_node(ck, G_E_FIELD, e);
      syn::set_a(t(), n, base);
      syn::set_b(t(), n, syn::fb(t(), e));
      return n;
    }
    return ra_copy(e);
  }

  // An argument as a term: a constant, a name, a field of a term, or a term
  // plus or minus a literal; 0 when it is none of these.
  int64_t ra_term(int64_t x) {
    if (x <= 0) return 0;
    const int64_t k = syn::kind(t(), x);
    // A bare name in argument position is held as a named type, so it is rebuilt as an identifier
    // expression. With type arguments of its own or a ':' in the name it cannot be a value.
    if (k == G_T_NAMED) {
      if (syn::fb(t(), x) != 0 || nm(ck, syn::fa(t(), x)).find(':') != std::string::npos) return 0;
      const int64_t id = new_node(ck, G_E_IDENT, x);
      syn::set_a(t(), id, syn::fa(t(), x));
      syn::set_b(t(), id, syn::fa(t(), x));
      syn::set_span(t(), id, syn::span_start(t(), x), syn::span_end(t(), x));
      return id;
    }
    if (k == G_E_INT || k == G_E_IDENT) return x;
    if (k == G_E_UNARY && syn::fa(t(), x) == G_O_MINUS && syn::fb(t(), x) > 0 &&
        syn::kind(t(), syn::fb(t(), x)) == G_E_INT)
      return x;
    if (k == G_E_FIELD) {
      const int64_t base = syn::fa(t(), x);
      return base > 0 && syn::kind(t(), base) != G_E_INT && ra_term(base) != 0 ? x : 0;
    }
    // The right operand must be a literal: xs.len + 1 is a term, n + m is not. ra_root relies on
    // this when it follows the left side alone.
    if (is_plus_minus(x)) {
      const int64_t r = syn::fc(t(), x);
      return r > 0 && syn::kind(t(), r) == G_E_INT && ra_term(syn::fb(t(), x)) != 0 ? x : 0;
    }
    return 0;
  }

  // The name at the root of a term, -1 for a constant.
  int64_t ra_root(int64_t x) {
    while (x > 0) {
      const int64_t k = syn::kind(t(), x);
      if (k == G_E_FIELD) {
        x = syn::fa(t(), x);
      } else if (k == G_E_BIN) {
        x = syn::fb(t(), x);
      } else {
        return k == G_E_IDENT ? syn::fa(t(), x) : -1;
      }
    }
    return -1;
  }

  // Returns whether the alias can be expanded. An alias already checked is answered from its
  // body's kind, so its errors are not reported again from here.
  bool ra_decl(int64_t a) {
    const size_t v = static_cast<size_t>(a);
    if (visit[v] == 2) {
      const int64_t body = syn::fb(t(), a);
      return body > 0 && syn::kind(t(), body) == G_T_REFINE;
    }
    // Reached again while its own body is being expanded, directly or through another alias;
    // stopping here ends the recursion.
    if (visit[v] == 1) {
      err_name(ck, a, "E0321", "a refinement type with parameters uses itself:", syn::fa(t(), a));
      return false;
    }
    visit[v] = 1;
    // In type Small(n: i64) = Below(n + 1) the body is a use too. The mark lets its arguments name
    // the alias's own parameters, and ra_use rewrites the node in place, so the body's kind is
    // read only afterwards.
    if (syn::fb(t(), a) > 0 && syn::kind(t(), syn::fb(t(), a)) == G_T_NAMED) {
      syn::set_d(t(), syn::fb(t(), a), kAliasBody);
      ra_use(syn::fb(t(), a));
    }
    visit[v] = 2;
    const int64_t body = syn::fb(t(), a);
    if (body <= 0 || syn::kind(t(), body) != G_T_REFINE) {
      err_name(ck, a, "E0321",
               "a type with parameters is a refinement type whose bound names them (type Below(n: i64) = { v: i64 "
               "where v < n };):",
               syn::fa(t(), a));
      return false;
    }
    syn::set_d(t(), body, kAliasBody);
    const int64_t params = syn::fc(t(), a);
    for (int64_t i = 0; i < syn::count_of(t(), params); i++) {
      const int64_t p = syn::nat(t(), params, i);
      bool ok = syn::kind(t(), p) == G_D_PARAM;
      if (ok) {
        const int64_t ty = resolve(ck, ty_of(ck, syn::fb(t(), p)));
        ok = tk(ck.types, ty) == G_TK_INT && ta(ck.types, ty) <= 8;
      }
      if (!ok) {
        err(ck, p, "E0321", "a refinement type's parameter is an integer (n: i64)");
        return false;
      }
    }
    return true;
  }

  // The node is changed only after the checks have passed; on an error it stays a named type. An
  // alias without parameters is left alone.
  void ra_use(int64_t u) {
    const int64_t name = syn::fa(t(), u);
    if (sym(ck, name) != G_SY_ALIAS) return;
    const int64_t a = sym_decl(ck, name);
    if (a <= 0 || syn::kind(t(), a) != G_D_ALIAS || syn::fc(t(), a) == 0) return;
    const int64_t params = syn::fc(t(), a), args = syn::fb(t(), u);
    if (syn::count_of(t(), args) != syn::count_of(t(), params)) {
      err_name(ck, u, "E0337", "wrong number of type arguments for", syn::fa(t(), a));
      return;
    }
    if (!ra_decl(a)) return;
    const int64_t body = syn::fb(t(), a);
    const int64_t subject = syn::fa(t(), body);
    // Where the use stands, as the checks below read it: 1 a function's parameter or result, 2 a
    // struct field's type, 3 an alias's body, 0 elsewhere.
    const int64_t mark = syn::fd(t(), u);
    const std::string prefix = "the arguments of " + nm(ck, syn::fa(t(), a));
    std::vector<int64_t> terms;
    for (int64_t i = 0; i < syn::count_of(t(), args); i++) {
      const int64_t x = syn::nat(t(), args, i);
      const int64_t term = ra_term(x);
      if (term == 0) {
        err(ck, x, "E0321",
            prefix + " are values: constants, or terms of the bound (n, xs.len, p.f, self.f.len, plus or minus a "
                     "constant)");
        return;
      }
      const int64_t r = ra_root(term);
      // Without this, Below(v) would expand to v < v: the argument would be captured by the
      // subject.
      if (r >= 0 && r == subject) {
        err_name(ck, x, "E0321",
                 "an argument names the refinement's own subject: rename its parameter in the type's declaration, "
                 "not",
                 subject);
        return;
      }
      const bool self = r >= 0 && nm(ck, r) == "self";
      if (mark == 0 && r >= 0) {
        err(ck, x, "E0321",
            prefix + " name a value here: only a function's parameter or result (by its parameters) or a struct's "
                     "field (by self.f) may; a local's, an element's or a global's bound is by constants");
        return;
      }
      if (mark == 1 && self) {
        err(ck, x, "E0321", prefix + " name self.f, a field of a struct: only in a field's type");
        return;
      }
      if (mark == 2 && r >= 0 && !self) {
        err(ck, x, "E0321", prefix + " name a value: a field's bound names its struct's other fields, self.f or self.f.len");
        return;
      }
      terms.push_back(term);
    }
    const int64_t bound = ra_subst(syn::fc(t(), body), params, terms);
    // Rewriting the node itself means whatever refers to it sees the refinement without being
    // updated. The base type in b is the declaration's own node, shared by its uses, while the
    // bound is new for each.
    syn::set_kind(t(), u, G_T_REFINE);
    syn::set_a(t(), u, subject);
    syn::set_b(t(), u, syn::fb(t(), body));
    syn::set_c(t(), u, bound);
    syn::set_e(t(), u, 0);
  }
};

}  // namespace

void refine_aliases(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const int64_t n = syn::count(t);
  bool any = false;
  for (int64_t i = 0; i < n && !any; i++) any = syn::kind(t, i) == G_D_ALIAS && syn::fc(t, i) != 0;
  if (!any) return;
  Aliases a{ck, std::vector<int8_t>(static_cast<size_t>(n), 0)};
  // Declarations go first, so one that is never used is checked as well. Uses inside bodies that
  // this expands are refinements by the next loop, which passes over them.
  for (int64_t i = 0; i < n; i++)
    if (syn::kind(t, i) == G_D_ALIAS && syn::fc(t, i) != 0) a.ra_decl(i);
  for (int64_t i = 0; i < n; i++)
    if (syn::kind(t, i) == G_T_NAMED) a.ra_use(i);
}

}  // namespace kvc
