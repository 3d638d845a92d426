// How a loop body changes one variable: a walk over the body that sorts
// every assignment to the variable into a change class (only grows, only
// shrinks, a remainder, a step by one other variable, a mask, or anything
// else), so the loop verifier knows what survives an iteration.
#include "verify/verifier.h"

#include "syntax/tree_access.h"

namespace kvc {

int64_t join_mono(int64_t a, int64_t b) {
  if (a == 0) return b;
  if (b == 0 || b == a) return a;
  return 3;
}

namespace {

bool is_ident(Verifier& v, NodeId n, NameId name) {
  return syn::kind(v.tree(), n) == G_E_IDENT && view<Ident>(v, n).name() == name;
}

// The value of an integer literal, or -1 when n is none or is negative
// (a full-width u64 literal reads negative here too).
int64_t literal(Verifier& v, NodeId n) {
  if (syn::kind(v.tree(), n) != G_E_INT) return -1;
  const int64_t k = view<IntLit>(v, n).value();
  return k >= 0 ? k : -1;
}

int64_t scan_list(Verifier& v, ListId list, NameId x) {
  int64_t c = 0;
  for (int64_t i = 0, n = syn::nlen(v.tree(), list); i < n; i++)
    c = join_mono(c, monotone(v, NodeId(syn::nat(v.tree(), list, i)), x));
  return c;
}

int64_t scan2(Verifier& v, NodeId a, NodeId b, NameId x) { return join_mono(monotone(v, a, x), monotone(v, b, x)); }

// The class of one assignment's own form, before its operands are scanned.
int64_t assign_form(Verifier& v, NodeId target, NodeId g, NameId x) {
  VerifierState& s = v.st;
  if (!is_ident(v, target, x)) return 0;
  int64_t e = 3;
  if (syn::kind(v.tree(), g) != G_E_BIN) return e;
  const auto b = view<BinNode>(v, g);
  const int64_t op = b.op();
  const NodeId l = b.left(), r = b.right();
  const bool wraps = b.wrapping() != 0;
  if (!wraps && is_ident(v, l, x) && literal(v, r) >= 0) e = op == G_O_MINUS ? 2 : op == G_O_PLUS ? 1 : 3;
  if (op == G_O_PLUS && !wraps && is_ident(v, l, x) && syn::kind(v.tree(), r) == G_E_IDENT && !is_ident(v, r, x)) {
    const NameId y = view<Ident>(v, r).name();
    if (s.mono_step.is_none() || s.mono_step == y) {
      s.mono_step = y;
      e = 5;
    }
  }
  if (op == G_O_PERCENT && literal(v, r) > 0) {
    s.mono_k = vmax(s.mono_k, literal(v, r));
    e = 4;
  }
  if (op == G_O_AMP && syn::kind(v.tree(), r) == G_E_IDENT && !is_ident(v, r, x)) {
    const NameId m = view<Ident>(v, r).name();
    if ((s.mono_mask.is_none() || s.mono_mask == m) && s.mono_maskc < 0) {
      s.mono_mask = m;
      e = 6;
    }
  }
  if (op == G_O_AMP && literal(v, r) >= 0 && s.mono_mask.is_none()) {
    s.mono_maskc = vmax(s.mono_maskc, literal(v, r));
    e = 6;
  }
  return e;
}

}  // namespace

// The change class of the variable named x in the subtree at node. A
// range's slot c is its inclusive flag, not a node: it is not scanned.
int64_t monotone(Verifier& v, NodeId node, NameId x) {
  if (node.is_none()) return 0;
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, node);
  if (k == G_E_ASSIGN) {
    const auto a = view<AssignNode>(v, node);
    const int64_t e = assign_form(v, a.target(), a.value(), x);
    return join_mono(join_mono(e, monotone(v, a.target(), x)), monotone(v, a.value(), x));
  }
  if (k == G_E_REF) return view<RefNode>(v, node).is_mut() != 0 && view<RefNode>(v, node).root() == x ? 3 : 0;
  if (k == G_E_BIN) return scan2(v, view<BinNode>(v, node).left(), view<BinNode>(v, node).right(), x);
  if (k == G_E_INDEX) return scan2(v, view<IndexNode>(v, node).index(), view<IndexNode>(v, node).base(), x);
  if (k == G_E_RANGE) return scan2(v, view<RangeNode>(v, node).end(), view<RangeNode>(v, node).start(), x);
  if (k == G_E_UNARY) return monotone(v, view<UnaryNode>(v, node).operand(), x);
  if (k == G_E_CALL) return scan_list(v, view<CallNode>(v, node).args(), x);
  if (k == G_E_FIELD || k == G_E_OPTFIELD) return monotone(v, view<FieldNode>(v, node).base(), x);
  if (k == G_E_CAST) return monotone(v, view<CastNode>(v, node).operand(), x);
  if (k == G_E_DEREF || k == G_E_TRY || k == G_E_AWAIT) return monotone(v, view<OperandNode>(v, node).operand(), x);
  if (k == G_E_SPREAD) return monotone(v, view<SpreadExpr>(v, node).value(), x);
  if (k == G_E_TMPREF) return monotone(v, view<TmpRef>(v, node).value(), x);
  if (k == G_E_NEW) return monotone(v, view<NewNode>(v, node).literal(), x);
  if (k == G_E_NEWARENA) return monotone(v, view<NewArena>(v, node).size(), x);
  if (k == G_S_RETURN || k == G_S_EXPR || k == G_S_FAIL) return monotone(v, view<ExprStmt>(v, node).expr(), x);
  if (k == G_S_TASK) return monotone(v, view<TaskNode>(v, node).body(), x);
  if (k == G_S_SPAWN) return monotone(v, view<SpawnNode>(v, node).body(), x);
  if (k == G_E_ARRAY) return scan_list(v, view<ArrayLit>(v, node).items(), x);
  if (k == G_E_INTERP) return scan_list(v, view<InterpNode>(v, node).parts(), x);
  if (k == G_S_BLOCK) return scan_list(v, view<BlockNode>(v, node).stmts(), x);
  if (k == G_E_STRUCT)
    return join_mono(scan_list(v, view<StructLit>(v, node).values(), x), monotone(v, view<StructLit>(v, node).spread(), x));
  if (k == G_E_MATCH || k == G_S_MATCH) {
    int64_t c = monotone(v, view<MatchNode>(v, node).scrutinee(), x);
    const ListId arms = view<MatchNode>(v, node).arms();
    for (int64_t i = 0, n = syn::nlen(t, arms); i < n; i++) {
      const auto arm = view<MatchArm>(v, NodeId(syn::nat(t, arms, i)));
      c = join_mono(c, scan2(v, arm.guard(), arm.body(), x));
    }
    return c;
  }
  if (k == G_S_SELECT) {
    int64_t c = 0;
    const ListId arms = view<SelectNode>(v, node).arms();
    for (int64_t i = 0, n = syn::nlen(t, arms); i < n; i++) {
      const auto arm = view<SelectArm>(v, NodeId(syn::nat(t, arms, i)));
      c = join_mono(c, scan2(v, arm.event(), arm.body(), x));
    }
    return c;
  }
  if (k == G_S_VAR) return monotone(v, view<VarDecl>(v, node).init(), x);
  if (k == G_S_IF) {
    const auto f = view<IfNode>(v, node);
    return join_mono(scan2(v, f.cond(), f.then_stmt(), x), monotone(v, f.else_stmt(), x));
  }
  if (k == G_S_WHILE) return scan2(v, view<WhileNode>(v, node).cond(), view<WhileNode>(v, node).body(), x);
  if (k == G_S_FOR) return scan2(v, view<ForNode>(v, node).iter(), view<ForNode>(v, node).body(), x);
  if (k == G_S_SPECS) return monotone(v, view<SpecsNode>(v, node).next(), x);
  if (k == G_S_IFLET) {
    const auto f = view<IfLetNode>(v, node);
    return join_mono(scan2(v, f.value(), f.then_stmt(), x), monotone(v, f.else_stmt(), x));
  }
  if (k == G_S_RESERVE) {
    const auto r = view<ReserveNode>(v, node);
    return join_mono(scan2(v, r.amount(), r.source(), x), scan2(v, r.body(), r.else_block(), x));
  }
  return 0;
}

}  // namespace kvc
