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
#include "syntax/views.h"

namespace kvc {

namespace {

// Rewrites the syntax tree in two passes: every alias with parameters is checked first, then each
// named type node is tried as a use of one. A use turns its arguments into terms, puts them into a
// fresh copy of the alias's bound, folding constants on the way, and changes its own node into the
// refinement. Checking and expanding call each other when an alias's body is itself such a use,
// and the visit states end a cycle between them. kNotConst is the answer of ra_const for anything
// that is not a constant.
constexpr int64_t kNotConst = std::numeric_limits<int64_t>::min();
// Constants are folded while they lie within 2^40 of zero, so adding or negating two of them stays
// far inside 64 bits. Larger ones are left in the tree as written.
constexpr int64_t kFoldLimit = int64_t{1} << 40;

bool small(int64_t v) { return v != kNotConst && v >= -kFoldLimit && v <= kFoldLimit; }

struct Aliases {
  Checker& ck;
  IdVec<NodeId, int8_t> visit;  // per alias declaration: 0 not visited, 1 being checked, 2 checked

  SyntaxTree& t() { return ck.tree(); }

  // A negative value becomes a unary minus over a positive literal: -3 is built as minus applied
  // to 3.
  NodeId ra_int(NodeId at, int64_t v) {
    const NodeId lit = new_node(ck, G_E_INT, at);
    IntLit{t(), lit}.set_value(v < 0 ? -v : v);
    if (v >= 0) return lit;
    const UnaryNode neg{t(), new_node(ck, G_E_UNARY, at)};
    neg.set_op(G_O_MINUS);
    neg.set_operand(lit);
    return neg.id();
  }

  // Reads both forms a negative literal can have, the negated flag and a unary minus over a plain
  // literal. A minus over an already negated literal is not taken as a constant.
  int64_t ra_const(NodeId e) {
    if (e.is_none()) return kNotConst;
    const int64_t k = syn::kind(t(), e);
    if (k == G_E_INT) {
      const IntLit lit{t(), e};
      const int64_t v = lit.value();
      if (v < 0) return kNotConst;
      return lit.negated() == 1 ? -v : v;  // the parser folds a leading minus into the literal
    }
    if (k == G_E_UNARY && UnaryNode{t(), e}.op() == G_O_MINUS) {
      const NodeId x = UnaryNode{t(), e}.operand();
      if (!x.is_none() && syn::kind(t(), x) == G_E_INT && IntLit{t(), x}.negated() == 0 && IntLit{t(), x}.value() >= 0)
        return -IntLit{t(), x}.value();
    }
    return kNotConst;
  }

  bool is_plus_minus(NodeId e) {
    return !e.is_none() && syn::kind(t(), e) == G_E_BIN &&
           (BinNode{t(), e}.op() == G_O_PLUS || BinNode{t(), e}.op() == G_O_MINUS);
  }

  // The slots are copied first, which brings along operators and names, and then the child links
  // of fields, unaries and binaries are replaced by copies. Were the children shared, the in-place
  // edits of ra_fold could reach the alias's body or another use.
  NodeId ra_copy(NodeId e) {
    if (e.is_none()) return e;
    const int64_t k = syn::kind(t(), e);
    const NodeId n = new_node(ck, k, e);
    syn::copy_slots(t(), e, n, syn::kSlotA | syn::kSlotB | syn::kSlotC);
    syn::set_span(t(), n, syn::span_start(t(), e), syn::span_end(t(), e));
    if (k == G_E_FIELD) FieldNode{t(), n}.set_base(ra_copy(FieldNode{t(), e}.base()));
    if (k == G_E_UNARY) UnaryNode{t(), n}.set_operand(ra_copy(UnaryNode{t(), e}.operand()));
    if (k == G_E_BIN) {
      const BinNode from{t(), e};
      const BinNode to{t(), n};
      to.set_left(ra_copy(from.left()));
      to.set_right(ra_copy(from.right()));
    }
    return n;
  }

  // May change b in place, so b must be a node nothing else refers to; ra_subst passes the one it
  // has just made. The result can be another node and must replace b. For (xs.len - 1) + 3 the
  // inner constant is 1 and r is 3, which gives xs.len + 2.
  NodeId ra_fold(NodeId b) {
    if (!is_plus_minus(b)) return b;
    const BinNode bin{t(), b};
    const bool minus = bin.op() == G_O_MINUS;
    const NodeId left = bin.left();
    int64_t r = ra_const(bin.right());
    // The constant must stand on the right: n + 1 can be folded, 1 + n stays as it is.
    if (!small(r)) return b;
    // From here on r is a signed amount to add, so both operators share the code below.
    if (minus) r = -r;
    const int64_t l = ra_const(left);
    if (small(l)) return ra_int(b, l + r);
    if (is_plus_minus(left)) {
      const BinNode inner{t(), left};
      const int64_t m = ra_const(inner.right());
      if (small(m)) {
        const NodeId x = inner.left();
        // Joins two constants around the same x. For (x + 2) - 5, r is -5 and the total is -3,
        // written back as x - 3 because the literal is kept positive.
        const int64_t total = inner.op() == G_O_MINUS ? r - m : r + m;
        // With nothing left to add the term is x alone: (xs.len - 1) + 1 becomes xs.len.
        if (total == 0) return x;
        bin.set_left(x);
        bin.set_op(total < 0 ? G_O_MINUS : G_O_PLUS);
        bin.set_right(ra_int(b, total < 0 ? -total : total));
        return b;
      }
    }
    return b;
  }

  // Builds new nodes throughout and leaves the alias's body as it was, since every later use
  // starts from it again. Parameters are matched by name, and the argument is copied for each
  // place it appears in, so two mentions of n do not share nodes.
  NodeId ra_subst(NodeId e, ListId params, const std::vector<NodeId>& args) {
    if (e.is_none()) return e;
    const int64_t k = syn::kind(t(), e);
    if (k == G_E_IDENT) {
      for (int64_t i = 0; i < syn::count_of(t(), params); i++)
        if (ParamDecl{t(), syn::node_at(t(), params, i)}.name() == Ident{t(), e}.name())
          return i < static_cast<int64_t>(args.size()) ? ra_copy(args[static_cast<size_t>(i)]) : ra_copy(e);
      return ra_copy(e);
    }
    if (k == G_E_BIN) {
      const BinNode from{t(), e};
      const NodeId l = ra_subst(from.left(), params, args);
      const NodeId r = ra_subst(from.right(), params, args);
      const BinNode to{t(), new_node(ck, G_E_BIN, e)};
      to.set_op(from.op());
      to.set_left(l);
      to.set_right(r);
      syn::set_span(t(), to.id(), syn::span_start(t(), e), syn::span_end(t(), e));
      // Folding happens right after the operands are in place. With the bound v < n + 1 and the
      // argument xs.len - 1, the sum folds to xs.len and the bound reads v < xs.len.
      return ra_fold(to.id());
    }
    if (k == G_E_UNARY) {
      const UnaryNode from{t(), e};
      const NodeId x = ra_subst(from.operand(), params, args);
      const UnaryNode to{t(), new_node(ck, G_E_UNARY, e)};
      to.set_op(from.op());
      to.set_operand(x);
      return to.id();
    }
    if (k == G_E_FIELD) {
      const FieldNode from{t(), e};
      const NodeId base = ra_subst(from.base(), params, args);
      const FieldNode to{t(), new_node(ck, G_E_FIELD, e)};
      to.set_base(base);
      to.set_field(from.field());
      return to.id();
    }
    return ra_copy(e);
  }

  // An argument as a term: a constant, a name, a field of a term, or a term
  // plus or minus a literal; none when it is none of these.
  NodeId ra_term(NodeId x) {
    if (x.is_none()) return NodeId::none();
    const int64_t k = syn::kind(t(), x);
    // A plain name in an argument list can arrive as a named type. It becomes an identifier node
    // with the same span; a name with type arguments or with a ':' in it is not a term.
    if (k == G_T_NAMED) {
      const NamedType named{t(), x};
      if (!named.args().is_none() || nm(ck, named.name()).find(':') != std::string::npos) return NodeId::none();
      const Ident ident{t(), new_node(ck, G_E_IDENT, x)};
      ident.set_name(named.name());
      ident.set_bound(named.name());
      syn::set_span(t(), ident.id(), syn::span_start(t(), x), syn::span_end(t(), x));
      return ident.id();
    }
    if (k == G_E_INT || k == G_E_IDENT) return x;
    if (k == G_E_UNARY && UnaryNode{t(), x}.op() == G_O_MINUS && !UnaryNode{t(), x}.operand().is_none() &&
        syn::kind(t(), UnaryNode{t(), x}.operand()) == G_E_INT)
      return x;
    // The recursive call serves as a test of the base, and x itself is handed back. A literal has
    // no fields, so it is refused as a base.
    if (k == G_E_FIELD) {
      const NodeId base = FieldNode{t(), x}.base();
      return !base.is_none() && syn::kind(t(), base) != G_E_INT && !ra_term(base).is_none() ? x : NodeId::none();
    }
    if (is_plus_minus(x)) {
      const NodeId r = BinNode{t(), x}.right();
      // Just a literal may follow the operator: n - 1 is a term, n - m and 1 + n are not.
      return !r.is_none() && syn::kind(t(), r) == G_E_INT && !ra_term(BinNode{t(), x}.left()).is_none() ? x
                                                                                                      : NodeId::none();
    }
    return NodeId::none();
  }

  // The name at the root of a term, none for a constant.
  NameId ra_root(NodeId x) {
    while (!x.is_none()) {
      const int64_t k = syn::kind(t(), x);
      if (k == G_E_FIELD) {
        x = FieldNode{t(), x}.base();
      } else if (k == G_E_BIN) {
        // Following the left side is enough, because ra_term accepts nothing but a literal on the
        // right: xs.len - 1 leads to xs.
        x = BinNode{t(), x}.left();
      } else {
        return k == G_E_IDENT ? Ident{t(), x}.name() : NameId::none();
      }
    }
    return NameId::none();
  }

  // Tells whether the alias can be expanded. A second call answers from the kind of the body and
  // reports nothing, since the first call has already done so.
  bool ra_decl(NodeId a) {
    const AliasDecl alias{t(), a};
    if (visit[a] == 2) {
      const NodeId body = alias.aliased();
      return !body.is_none() && syn::kind(t(), body) == G_T_REFINE;
    }
    // State 1 means that the alias was reached again from its own body while that body was being
    // expanded.
    if (visit[a] == 1) {
      err_name(ck, a, "E0321", "a refinement type with parameters uses itself:", alias.name());
      return false;
    }
    visit[a] = 1;
    if (!alias.aliased().is_none() && syn::kind(t(), alias.aliased()) == G_T_NAMED) {
      // The mark must be set before ra_use runs: without one, ra_use refuses any argument that
      // names a value, and here the arguments may name this alias's parameters.
      NamedType{t(), alias.aliased()}.set_mark(TypeMark::kAliasBody);
      ra_use(alias.aliased());
    }
    // Set before the tests below, so that a bad alias is reported once and not again at each use.
    visit[a] = 2;
    // Read after the expansion above: a body that used another alias is by now a refinement node
    // itself.
    const NodeId body = alias.aliased();
    if (body.is_none() || syn::kind(t(), body) != G_T_REFINE) {
      err_name(ck, a, "E0321",
               "a type with parameters is a refinement type whose bound names them (type Below(n: i64) = { v: i64 "
               "where v < n };):",
               alias.name());
      return false;
    }
    RefineType{t(), body}.set_mark(TypeMark::kAliasBody);
    const ListId params = alias.params();
    for (int64_t i = 0; i < syn::count_of(t(), params); i++) {
      const NodeId p = syn::node_at(t(), params, i);
      bool ok = syn::kind(t(), p) == G_D_PARAM;
      if (ok) {
        const TypeId ty = resolve(ck, ty_of(ck, ParamDecl{t(), p}.type()));
        // Integers of up to 8 bytes are accepted, which leaves out i128 and u128.
        ok = tk(ck.types, ty) == G_TK_INT && type_as<IntTy>(ck.types, ty).width <= 8;
      }
      if (!ok) {
        err(ck, p, "E0321", "a refinement type's parameter is an integer (n: i64)");
        return false;
      }
    }
    return true;
  }

  // Leaves the node alone unless its name is an alias with parameters. All arguments are checked
  // before the first write, so a use with an error stays a named type.
  void ra_use(NodeId u) {
    const NamedType use{t(), u};
    const NameId name = use.name();
    if (sym(ck, name) != G_SY_ALIAS) return;
    const NodeId a = sym_decl(ck, name);
    if (a.is_none() || syn::kind(t(), a) != G_D_ALIAS || AliasDecl{t(), a}.params().is_none()) return;
    const AliasDecl alias{t(), a};
    const ListId params = alias.params(), args = use.args();
    if (syn::count_of(t(), args) != syn::count_of(t(), params)) {
      err_name(ck, u, "E0337", "wrong number of type arguments for", alias.name());
      return;
    }
    // Makes sure that the body is a refinement and already expanded before it is copied from.
    if (!ra_decl(a)) return;
    const RefineType body{t(), alias.aliased()};
    const NameId subject = body.var();
    const int64_t mark = use.mark();
    const std::string prefix = "the arguments of " + nm(ck, alias.name());
    std::vector<NodeId> terms;
    for (int64_t i = 0; i < syn::count_of(t(), args); i++) {
      const NodeId x = syn::node_at(t(), args, i);
      const NodeId term = ra_term(x);
      if (term.is_none()) {
        err(ck, x, "E0321",
            prefix + " are values: constants, or terms of the bound (n, xs.len, p.f, self.f.len, plus or minus a "
                     "constant)");
        return;
      }
      const NameId r = ra_root(term);
      // Such an argument would be captured by the subject: Below(v) would turn v < n into v < v.
      if (!r.is_none() && r == subject) {
        err_name(ck, x, "E0321",
                 "an argument names the refinement's own subject: rename its parameter in the type's declaration, "
                 "not",
                 subject);
        return;
      }
      const bool self = !r.is_none() && nm(ck, r) == "self";
      // An unmarked place accepts constants alone, which are the terms without a root name.
      if (mark == TypeMark::kNone && !r.is_none()) {
        err(ck, x, "E0321",
            prefix + " name a value here: only a function's parameter or result (by its parameters) or a struct's "
                     "field (by self.f) may; a local's, an element's or a global's bound is by constants");
        return;
      }
      if (mark == TypeMark::kParam && self) {
        err(ck, x, "E0321", prefix + " name self.f, a field of a struct: only in a field's type");
        return;
      }
      // In a field's type a name must go through self, so a bare name is refused while self.f
      // passes.
      if (mark == TypeMark::kField && !r.is_none() && !self) {
        err(ck, x, "E0321", prefix + " name a value: a field's bound names its struct's other fields, self.f or self.f.len");
        return;
      }
      terms.push_back(term);
    }
    const NodeId bound = ra_subst(body.pred(), params, terms);
    // The use becomes the body with the arguments put in; its mark stays.
    AnyNode{t(), u}.set_kind(G_T_REFINE);
    const RefineType expanded{t(), u};
    expanded.set_var(subject);
    // The base type's node is shared with the alias and not copied; only the bound is new for each
    // use.
    expanded.set_base(body.base());
    expanded.set_pred(bound);
    expanded.set_anchor(0);
  }
};

}  // namespace

void refine_aliases(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const int64_t n = syn::count(t);
  auto alias_with_params = [&](NodeId i) {
    return syn::kind(t, i) == G_D_ALIAS && !AliasDecl{t, i}.params().is_none();
  };
  bool any = false;
  syn::each_of_kind(t, G_D_ALIAS, 0, n, [&](NodeId i) { any = any || alias_with_params(i); });
  // A program with no such alias leaves here, before the visit table is built and every named type
  // is looked at.
  if (!any) return;
  // The table and both loops are bounded by the node count from before any expansion. Nodes made
  // on the way lie outside it, which is fine because expansion creates no alias declarations.
  Aliases a{ck, IdVec<NodeId, int8_t>(static_cast<size_t>(n), 0)};
  syn::each_of_kind(t, G_D_ALIAS, 0, n, [&](NodeId i) {
    if (alias_with_params(i)) a.ra_decl(i);
  });
  // Alias bodies expanded in the first pass have changed their kind by now, so this pass does not
  // meet them as named types again.
  syn::each_of_kind(t, G_T_NAMED, 0, n, [&](NodeId i) { a.ra_use(i); });
}

}  // namespace kvc
