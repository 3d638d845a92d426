// Functions that never return normally and the paths that leave a
// statement. noreturn_fns finds, once per program, every function whose
// body always ends in a failure or in a call that never comes back;
// stopping_call asks whether an expression is such a call (one that ends
// the caller's path too); stops, leaves, expr_leaves and list_leaves are
// the syntactic analyses behind both. named_callee names the function a
// call calls directly.
#include "verify/verifier.h"

#include "syntax/tree_access.h"

namespace kvc {

namespace {

bool in_set(const std::vector<uint8_t>& set, int64_t d) {
  return d > 0 && d < static_cast<int64_t>(set.size()) && set[static_cast<size_t>(d)] != 0;
}

bool arms_leave(const CheckedProgram& cp, ListId arms) {
  const SyntaxTree& t = cp.tree();
  for (int64_t i = 0; i < syn::nlen(t, arms); i++) {
    const auto a = MatchArm{t, NodeId{syn::nat(t, arms, i)}};
    if (expr_leaves(cp, a.guard())) return true;
    if (a.body_is_expr() != 0 ? expr_leaves(cp, a.body()) : leaves(cp, a.body())) return true;
  }
  return false;
}

bool block_stops(const CheckedProgram& cp, const std::vector<uint8_t>& set, ListId stmts) {
  const SyntaxTree& t = cp.tree();
  for (int64_t i = 0; i < syn::nlen(t, stmts); i++) {
    const NodeId s(syn::nat(t, stmts, i));
    if (stops(cp, set, s)) return true;
    if (leaves(cp, s)) return false;
  }
  return false;
}

bool match_stops(const CheckedProgram& cp, const std::vector<uint8_t>& set, NodeId node) {
  const SyntaxTree& t = cp.tree();
  const auto m = MatchNode{t, node};
  const ListId arms = m.arms();
  if (syn::nlen(t, arms) == 0 || expr_leaves(cp, m.scrutinee())) return false;
  for (int64_t i = 0; i < syn::nlen(t, arms); i++) {
    const auto a = MatchArm{t, NodeId{syn::nat(t, arms, i)}};
    if (a.body_is_expr() != 0 || expr_leaves(cp, a.guard()) || !stops(cp, set, a.body())) return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> noreturn_fns(const CheckedProgram& cp) {
  const SyntaxTree& t = cp.tree();
  std::vector<uint8_t> set(static_cast<size_t>(syn::count(t)), 0);
  const std::vector<int64_t>& fns = cp.fns();
  for (int64_t d : fns)
    if (cp.never_fn(DeclId(d))) set[static_cast<size_t>(d)] = 1;
  // The set only grows, so the passes end; a function whose body stops
  // only by calling itself never enters it.
  for (bool changed = true; changed;) {
    changed = false;
    for (int64_t d : fns) {
      if (set[static_cast<size_t>(d)] != 0) continue;
      const auto f = FnDecl{t, DeclId(d)};
      if (f.body().is_none() || f.is_async() != 0) continue;
      if (stops(cp, set, f.body())) {
        set[static_cast<size_t>(d)] = 1;
        changed = true;
      }
    }
  }
  return set;
}

DeclId named_callee(const CheckedProgram& cp, NodeId e) {
  const SyntaxTree& t = cp.tree();
  if (e.is_none() || syn::kind(t, e) != G_E_CALL) return DeclId::none();
  const auto c = CallNode{t, e};
  if (c.call_mark() != CallMark::kDirect) return DeclId::none();
  const NodeId g = c.callee();
  const int64_t gk = syn::kind(t, g);
  NameId name;
  if (gk == G_E_IDENT) name = Ident{t, g}.bound();
  else if (gk == G_E_PATH) name = PathExpr{t, g}.last();
  else return DeclId::none();
  if (cp.sym(name) != G_SY_FN) return DeclId::none();
  return cp.sym_decl(name);
}

bool stopping_call(const CheckedProgram& cp, const std::vector<uint8_t>& set, NodeId e) {
  const SyntaxTree& t = cp.tree();
  if (e.is_none()) return false;
  if (cp.never_call(e)) return true;
  if (syn::kind(t, e) != G_E_TRY) return false;
  return in_set(set, named_callee(cp, OperandNode{t, e}.operand()).raw());
}

bool stops(const CheckedProgram& cp, const std::vector<uint8_t>& set, NodeId s) {
  const SyntaxTree& t = cp.tree();
  // An else-if chain is walked along its else branches.
  for (;;) {
    if (s.is_none()) return false;
    const int64_t k = syn::kind(t, s);
    if (k == G_S_IF) {
      const auto n = IfNode{t, s};
      if (n.else_stmt().is_none() || expr_leaves(cp, n.cond()) || !stops(cp, set, n.then_stmt())) return false;
      s = n.else_stmt();
      continue;
    }
    if (k == G_S_IFLET) {
      const auto n = IfLetNode{t, s};
      if (n.else_stmt().is_none() || expr_leaves(cp, n.value()) || !stops(cp, set, n.then_stmt())) return false;
      s = n.else_stmt();
      continue;
    }
    break;
  }
  const int64_t k = syn::kind(t, s);
  if (k == G_S_BLOCK) return block_stops(cp, set, BlockNode{t, s}.stmts());
  if (k == G_S_EXPR) {
    const NodeId e = ExprStmt{t, s}.expr();
    return stopping_call(cp, set, e) && !expr_leaves(cp, e);
  }
  if (k == G_S_FAIL) return !expr_leaves(cp, ExprStmt{t, s}.expr());
  if (k == G_S_MATCH) return match_stops(cp, set, s);
  if (k == G_S_SPECS) return stops(cp, set, SpecsNode{t, s}.next());
  return false;
}

bool leaves(const CheckedProgram& cp, NodeId s) {
  const SyntaxTree& t = cp.tree();
  // An else-if chain is walked along its else branches.
  for (;;) {
    if (s.is_none()) return false;
    const int64_t k = syn::kind(t, s);
    if (k == G_S_IF) {
      const auto n = IfNode{t, s};
      if (expr_leaves(cp, n.cond()) || leaves(cp, n.then_stmt())) return true;
      s = n.else_stmt();
      continue;
    }
    if (k == G_S_IFLET) {
      const auto n = IfLetNode{t, s};
      if (expr_leaves(cp, n.value()) || leaves(cp, n.then_stmt())) return true;
      s = n.else_stmt();
      continue;
    }
    break;
  }
  const int64_t k = syn::kind(t, s);
  if (k == G_S_EMPTY) return false;
  if (k == G_S_VAR) return expr_leaves(cp, VarDecl{t, s}.init());
  if (k == G_S_EXPR || k == G_S_FAIL) return expr_leaves(cp, ExprStmt{t, s}.expr());
  if (k == G_S_WHILE) {
    const auto n = WhileNode{t, s};
    return expr_leaves(cp, n.cond()) || leaves(cp, n.body());
  }
  if (k == G_S_FOR) {
    const auto n = ForNode{t, s};
    return expr_leaves(cp, n.iter()) || leaves(cp, n.body());
  }
  if (k == G_S_BLOCK) {
    const ListId stmts = BlockNode{t, s}.stmts();
    for (int64_t i = 0; i < syn::nlen(t, stmts); i++)
      if (leaves(cp, NodeId(syn::nat(t, stmts, i)))) return true;
    return false;
  }
  if (k == G_S_MATCH) {
    const auto m = MatchNode{t, s};
    return expr_leaves(cp, m.scrutinee()) || arms_leave(cp, m.arms());
  }
  if (k == G_S_SPECS) return leaves(cp, SpecsNode{t, s}.next());
  // return, break, continue, task blocks, spawns, select, reserve, loops
  // over fields, nested function declarations: not analysed.
  return true;
}

// The walk keeps its own stack of the operands still to look at, so that
// a long chain of operators costs no depth.
bool expr_leaves(const CheckedProgram& cp, NodeId root) {
  const SyntaxTree& t = cp.tree();
  std::vector<NodeId> todo{root};
  auto push_list = [&](ListId list) {
    for (int64_t i = 0; !list.is_none() && i < syn::nlen(t, list); i++) todo.push_back(NodeId(syn::nat(t, list, i)));
  };
  while (!todo.empty()) {
    const NodeId e = todo.back();
    todo.pop_back();
    if (e.is_none()) continue;
    const int64_t k = syn::kind(t, e);
    if (k == G_E_INT || k == G_E_STR || k == G_E_CHAR || k == G_E_BOOL || k == G_E_IDENT || k == G_E_PATH ||
        k == G_E_NONE || k == G_E_FLOAT || k == G_E_DUR)
      continue;
    if (k == G_E_UNARY) {
      todo.push_back(UnaryNode{t, e}.operand());
    } else if (k == G_E_BIN) {
      const auto b = BinNode{t, e};
      todo.push_back(b.right());
      todo.push_back(b.left());
    } else if (k == G_E_ASSIGN) {
      const auto a = AssignNode{t, e};
      todo.push_back(a.value());
      todo.push_back(a.target());
    } else if (k == G_E_INDEX) {
      const auto x = IndexNode{t, e};
      todo.push_back(x.index());
      todo.push_back(x.base());
    } else if (k == G_E_RANGE) {
      const auto r = RangeNode{t, e};
      todo.push_back(r.end());
      todo.push_back(r.start());
    } else if (k == G_E_CALL) {
      const auto c = CallNode{t, e};
      push_list(c.args());
      todo.push_back(c.callee());
    } else if (k == G_E_FIELD || k == G_E_OPTFIELD) {
      todo.push_back(FieldNode{t, e}.base());
    } else if (k == G_E_CAST) {
      todo.push_back(CastNode{t, e}.operand());
    } else if (k == G_E_DEREF || k == G_E_TRY || k == G_E_AWAIT) {
      todo.push_back(OperandNode{t, e}.operand());
    } else if (k == G_E_NEW) {
      todo.push_back(NewNode{t, e}.literal());
    } else if (k == G_E_SPREAD) {
      todo.push_back(SpreadExpr{t, e}.value());
    } else if (k == G_E_TMPREF) {
      todo.push_back(TmpRef{t, e}.value());
    } else if (k == G_E_ARRAY) {
      push_list(ArrayLit{t, e}.items());
    } else if (k == G_E_INTERP) {
      push_list(InterpNode{t, e}.parts());
    } else if (k == G_E_STRUCT) {
      const auto s = StructLit{t, e};
      todo.push_back(s.spread());
      push_list(s.values());
    } else if (k == G_E_REF) {
      const ListId path = RefNode{t, e}.path();
      for (int64_t i = 0; i < syn::nlen(t, path); i++) {
        const NodeId seg(syn::nat(t, path, i));
        if (syn::kind(t, seg) == G_SEG_INDEX) todo.push_back(SegIndex{t, seg}.index());
      }
    } else {
      // match expressions, arenas, closures, takes, builds, variants: not analysed.
      return true;
    }
  }
  return false;
}

bool list_leaves(const CheckedProgram& cp, ListId list) {
  const SyntaxTree& t = cp.tree();
  if (list.is_none()) return false;
  for (int64_t i = 0; i < syn::nlen(t, list); i++)
    if (expr_leaves(cp, NodeId(syn::nat(t, list, i)))) return true;
  return false;
}

}  // namespace kvc
