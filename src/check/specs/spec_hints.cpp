// W0819: a function's #requires that only bounds one integer parameter, or
// an #ensures that only bounds an integer result, reads better as a
// refinement type; the hint spells that type out from the clause. The
// clause keeps its meaning and its check either way.
#include <string>
#include <vector>

#include "check/checker.h"
#include "syntax/tokens.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Splits a conjunction of comparisons; a chain a < b < c gives a new
// comparison for its second link.
bool sh_conjuncts(Checker& ck, NodeId e, std::vector<NodeId>& out) {
  // On false, out may already hold some of the parts, so the caller has to drop the whole list.
  // Any part that is not a comparison, such as an || or a call, fails the entire clause, since a
  // hint for half of it would mislead.
  const SyntaxTree& t = ck.tree();
  if (e.is_none() || syn::kind(t, e) != G_E_BIN) return false;
  const auto b = BinNode{t, e};
  const int64_t op = b.op();
  const NodeId left = b.left(), right = b.right();
  if (op == G_O_ANDAND) return sh_conjuncts(ck, left, out) && sh_conjuncts(ck, right, out);
  if (!spec_comparison(op)) return false;
  if (syn::kind(t, left) == G_E_BIN && spec_comparison(BinNode{t, left}.op())) {
    if (!sh_conjuncts(ck, left, out)) return false;
    const NodeId middle = BinNode{t, left}.right();
    // For 0 <= n < 10, the recursion has already added 0 <= n, and this adds n < 10. The middle
    // node is shared with the source tree, which is fine here because the parts are only read.
    out.push_back(made(ck, G_E_BIN, e, op, middle.raw(), right.raw()));
    return true;
  }
  out.push_back(e);
  return true;
}

// Only the bare name counts as a side: in n + 1 < 10 the left side is not n, so no hint comes of
// it.
bool sh_side(const Checker& ck, NodeId node, NameId name) {
  return !node.is_none() && syn::kind(ck.tree(), node) == G_E_IDENT && Ident{ck.tree(), node}.name() == name;
}

NodeId param_decl(const Checker& ck, DeclId fn, NameId name) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) == G_D_PARAM && ParamDecl{t, p}.name() == name) return p;
  }
  return NodeId::none();
}

bool int_literal(const SyntaxTree& t, NodeId x) {
  if (syn::kind(t, x) == G_E_INT) return true;
  return syn::kind(t, x) == G_E_UNARY && UnaryNode{t, x}.op() == G_O_MINUS &&
         syn::kind(t, UnaryNode{t, x}.operand()) == G_E_INT;
}

// Tells whether the other side of a comparison can be spelled inside a refinement type: a literal,
// a parameter or a field path on one, with at most one literal added or subtracted. The recursive
// call passes offset as false, so m + 1 is accepted and m + 1 + 1 is not.
bool sh_term(const Checker& ck, DeclId fn, NodeId x, NameId subject, NameId result, bool offset) {
  const SyntaxTree& t = ck.tree();
  if (x.is_none()) return false;
  if (int_literal(t, x)) return true;
  const int64_t k = syn::kind(t, x);
  if (k == G_E_BIN) {
    const auto b = BinNode{t, x};
    return offset && (b.op() == G_O_PLUS || b.op() == G_O_MINUS) && syn::kind(t, b.right()) == G_E_INT &&
           sh_term(ck, fn, b.left(), subject, result, false);
  }
  NodeId root = x;
  for (int depth = 0; syn::kind(t, root) == G_E_FIELD; depth++) {
    // Two field steps are the limit: p.f.len passes, and a third step returns false.
    if (depth == 2) return false;
    root = FieldNode{t, root}.base();
  }
  if (syn::kind(t, root) != G_E_IDENT) return false;
  const NameId n = Ident{t, root}.name();
  // A bound that mentions the subject again, as in n < n + 1, is not a bound by something else.
  if (n == subject || n == result) return false;
  const NodeId p = param_decl(ck, fn, n);
  if (p.is_none()) return false;
  // The subject equals result for an #ensures. A mut parameter passed by value may have changed by
  // the return, so it cannot serve as a bound on the result; behind a reference it is accepted.
  if (subject == result && ParamDecl{t, p}.is_mut() != 0) {
    const NodeId ty = ParamDecl{t, p}.type();
    if (!(!ty.is_none() && syn::kind(t, ty) == G_T_REF)) return false;
  }
  return true;
}

std::string sh_op(int64_t op) {
  if (op == G_O_LT) return "<";
  if (op == G_O_LE) return "<=";
  if (op == G_O_GT) return ">";
  if (op == G_O_GE) return ">=";
  if (op == G_O_PLUS) return "+";
  if (op == G_O_MINUS) return "-";
  // Only == is left by now: spec_hint has turned away != before asking, and sh_text passes just +
  // and -.
  return "==";
}

// Relies on sh_term having accepted the node: whatever is not one of the shapes above the last
// line is read as an identifier. No parentheses are needed, as there is at most one + or -.
std::string sh_text(const Checker& ck, NodeId x) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, x);
  if (k == G_E_INT) return std::to_string(IntLit{t, x}.value());
  if (k == G_E_UNARY) return "-" + sh_text(ck, UnaryNode{t, x}.operand());
  if (k == G_E_BIN) {
    const auto b = BinNode{t, x};
    return sh_text(ck, b.left()) + " " + sh_op(b.op()) + " " + sh_text(ck, b.right());
  }
  if (k == G_E_FIELD) return sh_text(ck, FieldNode{t, x}.base()) + "." + nm(ck, FieldNode{t, x}.field());
  return nm(ck, Ident{t, x}.name());
}

// Swaps the direction for a subject on the right, so 10 > n reads as n < 10. Equality is the same
// both ways.
int64_t mirrored(int64_t op) {
  if (op == G_O_LT) return G_O_GT;
  if (op == G_O_GT) return G_O_LT;
  if (op == G_O_LE) return G_O_GE;
  if (op == G_O_GE) return G_O_LE;
  return op;
}

bool int_type(Checker& ck, NodeId type_node) {
  return !type_node.is_none() && kind_of(ck, ty_of(ck, type_node)) == G_TK_INT;
}

// The one integer parameter that every conjunct has as a side, or none.
NameId requires_subject(Checker& ck, DeclId fn, const std::vector<NodeId>& parts) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  NameId found = NameId::none();
  int64_t count = 0;
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM || ParamDecl{t, p}.compile_time() != 0) continue;
    if (!int_type(ck, ParamDecl{t, p}.type())) continue;
    const NameId n = ParamDecl{t, p}.name();
    // In 0 < a && a < b only a is a side of both parts, so a is the subject. In a < b alone, two
    // integer parameters qualify, the count is 2 and there is no hint, since the clause is as much
    // about one as about the other.
    bool every = true;
    for (NodeId c : parts) every = every && (sh_side(ck, BinNode{t, c}.left(), n) || sh_side(ck, BinNode{t, c}.right(), n));
    if (!every) continue;
    found = n;
    count++;
  }
  return count == 1 ? found : NameId::none();
}

}  // namespace

void spec_hint(Checker& ck, DeclId f, NodeId c) {
  const SyntaxTree& t = ck.tree();
  const DeclId fn = f;
  const NodeId clause = c;
  std::vector<NodeId> parts;
  if (!sh_conjuncts(ck, SpecClause{t, clause}.cond(), parts)) return;
  const bool ensures = syn::kind(t, clause) == G_SP_ENSURES;
  const NameId result = intern_name(ck, "result");
  const NodeId rnode = FnDecl{t, fn}.result_type();
  NameId subject = NameId::none();
  if (ensures) {
    // The result's type must be an integer; the subject is then the word result, and each part
    // below has to have it as a side.
    if (!int_type(ck, rnode)) return;
    subject = result;
  } else {
    subject = requires_subject(ck, fn, parts);
    if (subject.is_none()) return;
  }
  std::string hint;
  for (NodeId part : parts) {
    const auto b = BinNode{ck.tree(), part};
    NodeId other;
    int64_t op = b.op();
    // The left side is tried first. For n == n the other side is n again, which sh_term refuses.
    if (sh_side(ck, b.left(), subject)) {
      other = b.right();
    } else if (sh_side(ck, b.right(), subject)) {
      other = b.left();
      op = mirrored(op);
    } else {
      return;
    }
    if (op != G_O_LT && op != G_O_LE && op != G_O_GT && op != G_O_GE && op != G_O_EQEQ) return;
    if (!sh_term(ck, fn, other, subject, result, true)) return;
    if (!hint.empty()) hint += " && ";
    // Parts are joined in source order with v in place of the subject: 0 <= n && n < 10 gives v >=
    // 0 && v < 10, and for an i64 parameter the warning suggests n: { v: i64 where v >= 0 && v <
    // 10 }. One unsuitable part returns before any warning, so a partial hint never gets out.
    hint += "v " + sh_op(op) + " " + sh_text(ck, other);
  }
  if (ensures) {
    const std::string r = type_name(ck, resolve(ck, ty_of(ck, rnode)));
    warn(ck, clause, "W0819",
         "this #ensures is about the result alone: say it in the result's type, -> { v: " + r + " where " + hint +
             " }");
    return;
  }
  const NodeId p = param_decl(ck, fn, subject);
  const std::string ty = !p.is_none() ? type_name(ck, resolve(ck, ty_of(ck, ParamDecl{t, p}.type()))) : "i64";
  const std::string s = nm(ck, subject);
  warn(ck, clause, "W0819",
       "this #requires is about " + s + " alone: say it in its type, " + s + ": { v: " + ty + " where " + hint +
           " }");
}

}  // namespace kvc
