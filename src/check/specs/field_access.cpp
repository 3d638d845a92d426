// The writes and reads of invariant-named fields in one statement. A
// write goes through an access path (x, x.a, x.a.b) of the struct whose
// field it writes; a write through an element, a dereference or a call's
// result, a move of such a field out of its struct and a mutable
// reference to it that is not handed straight to a call are refused
// (E0818): no window could cover them.
#include <string>

#include "check/checker.h"
#include "check/specs/field_access.h"
#include "syntax/tokens.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

using T = const SyntaxTree;

enum Mode { kRead = 0, kArg = 1, kBase = 2 };

void fw_scan(Checker& ck, StatementAccesses& a, int64_t e, Mode m);

void push_list(Checker& ck, int64_t list, std::vector<int64_t>& out) {
  const SyntaxTree& t = ck.tree();
  if (list <= 0) return;
  for (int64_t i = 0; i < syn::nlen(t, list); i++) out.push_back(syn::nat(t, list, i));
}

void push_arms(Checker& ck, int64_t arms, std::vector<int64_t>& out) {
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; arms > 0 && i < syn::nlen(t, arms); i++) {
    const int64_t arm = syn::nat(t, arms, i);
    if (syn::kind(t, arm) == G_M_SELARM) {
      out.push_back(SelectArm<T>{t, arm}.event());
      out.push_back(SelectArm<T>{t, arm}.body());
    } else {
      out.push_back(MatchArm<T>{t, arm}.guard());
      out.push_back(MatchArm<T>{t, arm}.body());
    }
  }
}

// A struct type's declaration when the type, stripped of references and
// wrappers, is a struct whose rows name the field; 0 otherwise.
int64_t named_struct(Checker& ck, int64_t type, int64_t field) {
  if (type <= 0) return 0;
  const int64_t s = resolve(ck, deref_all(ck, type));
  if (tk(ck.types, s) != G_TK_STRUCT) return 0;
  const int64_t d = ta(ck.types, s);
  return ck.invs.names(d, field) ? d : 0;
}

// Whether a value of the type is shared with others beyond this function's
// view: a Shared value, a reference to one, or a region object's reference.
bool shared_type(Checker& ck, int64_t type) {
  if (type <= 0) return false;
  const int64_t r = resolve(ck, type);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_SHARED || k == G_TK_RREF) return true;
  return k == G_TK_REF && tk(ck.types, resolve(ck, ta(ck.types, r))) == G_TK_SHARED;
}

void add_read(StatementAccesses& a, size_t start) {
  a.r_start.push_back(static_cast<int32_t>(start));
  a.r_len.push_back(static_cast<int32_t>(a.pool.size() - start));
}

void fw_write(StatementAccesses& a, size_t start, int64_t s, int64_t field, int64_t node, bool stmt, bool shared) {
  a.w_start.push_back(static_cast<int32_t>(start));
  a.w_len.push_back(static_cast<int32_t>(a.pool.size() - start));
  a.w_struct.push_back(static_cast<int32_t>(s));
  a.w_field.push_back(static_cast<int32_t>(field));
  a.w_node.push_back(static_cast<int32_t>(node));
  a.w_stmt.push_back(stmt ? 1 : 0);
  a.w_shared.push_back(shared ? 1 : 0);
}

// Appends the expression's access path to the pool; false when it is not
// one (the caller cuts the pool back).
bool fw_path(Checker& ck, StatementAccesses& a, int64_t p, bool& shared) {
  const SyntaxTree& t = ck.tree();
  if (p <= 0) return false;
  if (shared_type(ck, expr_type(ck, p))) shared = true;
  const int64_t k = syn::kind(t, p);
  if (k == G_E_IDENT) {
    a.pool.push_back(static_cast<int32_t>(Ident<T>{t, p}.name()));
    return true;
  }
  if (k == G_E_FIELD) {
    if (!fw_path(ck, a, FieldNode<T>{t, p}.base(), shared)) return false;
    a.pool.push_back(static_cast<int32_t>(FieldNode<T>{t, p}.field()));
    return true;
  }
  a.pool.push_back(0);
  return false;
}

void fw_field_write(Checker& ck, StatementAccesses& a, int64_t fe, int64_t node, bool stmt) {
  const SyntaxTree& t = ck.tree();
  const FieldNode<T> f{t, fe};
  const int64_t s = named_struct(ck, expr_type(ck, f.base()), f.field());
  if (s == 0) return;
  const size_t mark = a.pool.size();
  bool shared = false;
  if (fw_path(ck, a, f.base(), shared)) {
    fw_write(a, mark, s, f.field(), node, stmt, shared);
    return;
  }
  a.pool.resize(mark);
  err(ck, node, "E0818",
      "a field an invariant names, written through an element, a dereference or a call's result: write it through a "
      "reference (let r = mut &xs[i]; r.f = ...), whose writes are checked together");
}

void fw_assign(Checker& ck, StatementAccesses& a, int64_t as, bool stmt) {
  const SyntaxTree& t = ck.tree();
  const AssignNode<T> n{t, as};
  const int64_t target = n.target();
  const int64_t k = target > 0 ? syn::kind(t, target) : 0;
  if (k == G_E_FIELD) {
    fw_field_write(ck, a, target, as, stmt);
    fw_scan(ck, a, FieldNode<T>{t, target}.base(), kBase);
  } else if (k == G_E_INDEX) {
    fw_scan(ck, a, IndexNode<T>{t, target}.base(), kBase);
    fw_scan(ck, a, IndexNode<T>{t, target}.index(), kRead);
  } else {
    fw_scan(ck, a, target, kRead);
  }
  fw_scan(ck, a, n.value(), kRead);
}

void fw_ref(Checker& ck, StatementAccesses& a, int64_t node, bool given) {
  const SyntaxTree& t = ck.tree();
  const RefNode<T> r{t, node};
  const size_t mark = a.pool.size();
  a.pool.push_back(static_cast<int32_t>(r.root()));
  bool plain = true, shared = false;
  std::vector<int64_t> saved;
  const int64_t segs = r.path();
  const int64_t n = segs > 0 ? syn::nlen(t, segs) : 0;
  for (int64_t i = 0; i < n; i++) {
    const int64_t seg = syn::nat(t, segs, i);
    if (syn::kind(t, seg) == G_SEG_INDEX) {
      saved.push_back(SegIndex<T>{t, seg}.index());
      plain = false;
      continue;
    }
    const int64_t ty = expr_type(ck, seg);
    if (ty <= 0) {
      plain = false;
      continue;
    }
    if (shared_type(ck, ty)) shared = true;
    const int64_t field = SegField<T>{t, seg}.field();
    const int64_t s = r.is_mut() != 0 && i == n - 1 ? named_struct(ck, ty, field) : 0;
    if (s != 0) {
      if (plain && given)
        fw_write(a, mark, s, field, node, false, shared);
      else if (plain)
        err(ck, node, "E0818",
            "a mut & of a field an invariant names may only be given to a call (a reference kept would let the field "
            "change where the invariant is not checked)");
      else
        err(ck, node, "E0818",
            "a mut & of a field an invariant names, through an element: take a reference to the element first (let "
            "r = mut &xs[i]; then mut &r.f), whose writes are checked together");
    }
    if (plain) a.pool.push_back(static_cast<int32_t>(field));
  }
  // The read: the root and the field segments before the first index.
  add_read(a, mark);
  for (int64_t x : saved) fw_scan(ck, a, x, kRead);
}

bool reads_only(const std::string& name) {
  for (const char* r : {"len", "copy", "hash", "equal", "same", "low_bits", "__str_load64", "__str_word"})
    if (name == r) return true;
  return false;
}

void fw_call(Checker& ck, StatementAccesses& a, int64_t call) {
  const SyntaxTree& t = ck.tree();
  const CallNode<T> c{t, call};
  const int64_t callee = c.callee(), args = c.args();
  const int64_t ck_kind = callee > 0 ? syn::kind(t, callee) : 0;
  const int64_t nargs = args > 0 ? syn::nlen(t, args) : 0;
  if (ck_kind == G_E_IDENT && c.call_mark() == 0 && sym(ck, Ident<T>{t, callee}.bound()) == 0 &&
      !reads_only(nm(ck, Ident<T>{t, callee}.bound())) && nargs > 0) {
    const int64_t first = syn::nat(t, args, 0);
    if (first > 0 && syn::kind(t, first) == G_E_FIELD) fw_field_write(ck, a, first, call, false);
  }
  if (ck_kind != G_E_IDENT && ck_kind != G_E_PATH) fw_scan(ck, a, callee, kRead);
  const int64_t rt = expr_type(ck, call);
  const Mode m = rt > 0 && carries_ref(ck, rt) ? kRead : kArg;
  for (int64_t i = 0; i < nargs; i++) fw_scan(ck, a, syn::nat(t, args, i), m);
}

void fw_match(Checker& ck, StatementAccesses& a, int64_t node) {
  const SyntaxTree& t = ck.tree();
  const MatchNode<T> mn{t, node};
  fw_scan(ck, a, mn.scrutinee(), kRead);
  for (int64_t i = 0; mn.arms() > 0 && i < syn::nlen(t, mn.arms()); i++) {
    const MatchArm<T> arm{t, syn::nat(t, mn.arms(), i)};
    fw_scan(ck, a, arm.guard(), kRead);
    if (arm.body_is_expr() != 0) fw_scan(ck, a, arm.body(), kRead);
    else a.compound = true;
  }
}

// The closure table's row of a function expression's declaration, -1 none.
int64_t closure_row(Checker& ck, int64_t decl) {
  const std::vector<int64_t>& fns = ck.cls.fn_node;
  for (size_t i = 0; i < fns.size(); i++)
    if (fns[i] == decl) return static_cast<int64_t>(i);
  return -1;
}

void fw_scan(Checker& ck, StatementAccesses& a, int64_t e, Mode m) {
  const SyntaxTree& t = ck.tree();
  if (e <= 0) return;
  const int64_t k = syn::kind(t, e);
  if (k == G_E_FN) {
    const int64_t row = closure_row(ck, FnExpr<T>{t, e}.decl());
    const int64_t names = row < 0 ? 0 : ck.cls.capture_names[static_cast<size_t>(row)];
    for (int64_t i = 0; names > 0 && i < syn::nlen(t, names); i++) {
      const size_t start = a.pool.size();
      a.pool.push_back(static_cast<int32_t>(syn::nat(t, names, i)));
      add_read(a, start);
    }
    return;
  }
  if (k == G_E_IDENT) {
    if (m == kBase) return;
    const size_t start = a.pool.size();
    a.pool.push_back(static_cast<int32_t>(Ident<T>{t, e}.name()));
    add_read(a, start);
    return;
  }
  if (k == G_E_FIELD) {
    const FieldNode<T> f{t, e};
    if (ck.node[NC_MOVE_MARKS].get(syn::at(t, e)) == 1 && named_struct(ck, expr_type(ck, f.base()), f.field()) != 0)
      err(ck, e, "E0818",
          "a field an invariant names cannot be moved out of its struct (the invariant could not be checked without "
          "it): take it with std::take(mut &x.f), which leaves an empty value");
    if (m != kBase) {
      const size_t mark = a.pool.size();
      bool shared = false;
      if (fw_path(ck, a, e, shared)) add_read(a, mark);
      else a.pool.resize(mark);
    }
    fw_scan(ck, a, f.base(), kBase);
    return;
  }
  if (k == G_E_ASSIGN) return fw_assign(ck, a, e, false);
  if (k == G_E_REF) return fw_ref(ck, a, e, m == kArg);
  if (k == G_E_INDEX) {
    fw_scan(ck, a, IndexNode<T>{t, e}.base(), kBase);
    fw_scan(ck, a, IndexNode<T>{t, e}.index(), kRead);
    return;
  }
  if (k == G_E_CALL) return fw_call(ck, a, e);
  if (k == G_E_MATCH) return fw_match(ck, a, e);
  if (k == G_E_AWAIT) a.compound = true;
  std::vector<int64_t> kids;
  fw_kids(ck, e, kids);
  for (int64_t x : kids) fw_scan(ck, a, x, kRead);
}

}  // namespace

void fw_kids(Checker& ck, IdArg<NodeId> n, std::vector<int64_t>& out) {
  const SyntaxTree& t = ck.tree();
  if (n <= 0) return;
  const int64_t k = syn::kind(t, n);
  if (k == G_E_UNARY) {
    out.push_back(UnaryNode<T>{t, n}.operand());
  } else if (k == G_E_CALL) {
    out.push_back(CallNode<T>{t, n}.callee());
    push_list(ck, CallNode<T>{t, n}.args(), out);
  } else if (k == G_E_INDEX) {
    out.push_back(IndexNode<T>{t, n}.base());
    out.push_back(IndexNode<T>{t, n}.index());
  } else if (k == G_E_BIN) {
    out.push_back(BinNode<T>{t, n}.left());
    out.push_back(BinNode<T>{t, n}.right());
  } else if (k == G_E_ASSIGN) {
    out.push_back(AssignNode<T>{t, n}.target());
    out.push_back(AssignNode<T>{t, n}.value());
  } else if (k == G_E_RANGE) {
    out.push_back(RangeNode<T>{t, n}.start());
    out.push_back(RangeNode<T>{t, n}.end());
  } else if (k == G_E_FIELD || k == G_E_OPTFIELD) {
    out.push_back(FieldNode<T>{t, n}.base());
  } else if (k == G_E_CAST || k == G_E_DEREF || k == G_E_TRY || k == G_E_NEW || k == G_E_NEWARENA ||
             k == G_S_RETURN || k == G_S_EXPR || k == G_S_FAIL || k == G_S_TASK || k == G_S_SPAWN || k == G_E_AWAIT ||
             k == G_E_SPREAD || k == G_E_TAKE || k == G_E_TMPREF) {
    out.push_back(OperandNode<T>{t, n}.operand());
  } else if (k == G_E_ARRAY) {
    push_list(ck, ArrayLit<T>{t, n}.items(), out);
  } else if (k == G_E_INTERP) {
    push_list(ck, InterpNode<T>{t, n}.parts(), out);
  } else if (k == G_S_BLOCK) {
    push_list(ck, BlockNode<T>{t, n}.stmts(), out);
  } else if (k == G_E_STRUCT) {
    push_list(ck, StructLit<T>{t, n}.values(), out);
    out.push_back(StructLit<T>{t, n}.spread());
  } else if (k == G_E_MATCH || k == G_S_MATCH) {
    out.push_back(MatchNode<T>{t, n}.scrutinee());
    push_arms(ck, MatchNode<T>{t, n}.arms(), out);
  } else if (k == G_S_SELECT) {
    push_arms(ck, SelectNode<T>{t, n}.arms(), out);
  } else if (k == G_E_REF) {
    const int64_t segs = RefNode<T>{t, n}.path();
    for (int64_t i = 0; segs > 0 && i < syn::nlen(t, segs); i++) {
      const int64_t s = syn::nat(t, segs, i);
      if (syn::kind(t, s) == G_SEG_INDEX) out.push_back(SegIndex<T>{t, s}.index());
    }
  } else if (k == G_S_VAR) {
    out.push_back(VarDecl<T>{t, n}.init());
  } else if (k == G_S_IF) {
    out.push_back(IfNode<T>{t, n}.cond());
    out.push_back(IfNode<T>{t, n}.then_stmt());
    out.push_back(IfNode<T>{t, n}.else_stmt());
  } else if (k == G_S_WHILE) {
    out.push_back(WhileNode<T>{t, n}.cond());
    out.push_back(WhileNode<T>{t, n}.body());
  } else if (k == G_S_FOR) {
    out.push_back(ForNode<T>{t, n}.iter());
    out.push_back(ForNode<T>{t, n}.body());
  } else if (k == G_S_SPECS) {
    out.push_back(SpecsNode<T>{t, n}.next());
  } else if (k == G_S_IFLET) {
    out.push_back(IfLetNode<T>{t, n}.value());
    out.push_back(IfLetNode<T>{t, n}.then_stmt());
    out.push_back(IfLetNode<T>{t, n}.else_stmt());
  } else if (k == G_S_RESERVE) {
    out.push_back(ReserveNode<T>{t, n}.amount());
    out.push_back(ReserveNode<T>{t, n}.source());
    out.push_back(ReserveNode<T>{t, n}.body());
    out.push_back(ReserveNode<T>{t, n}.else_block());
  } else if (k == G_S_FOROF) {
    out.push_back(ForOfNode<T>{t, n}.body());
  } else if (k == G_E_BUILD) {
    out.push_back(BuildNode<T>{t, n}.value());
  }
}

void fw_own(Checker& ck, StatementAccesses& a, IdArg<NodeId> v) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, v);
  if (k == G_S_VAR) {
    fw_scan(ck, a, VarDecl<T>{t, v}.init(), kRead);
  } else if (k == G_S_RETURN || k == G_S_FAIL) {
    fw_scan(ck, a, ExprStmt<T>{t, v}.expr(), kRead);
  } else if (k == G_S_IF) {
    fw_scan(ck, a, IfNode<T>{t, v}.cond(), kRead);
  } else if (k == G_S_WHILE) {
    fw_scan(ck, a, WhileNode<T>{t, v}.cond(), kRead);
  } else if (k == G_S_FOR) {
    const int64_t it = ForNode<T>{t, v}.iter();
    if (it > 0 && syn::kind(t, it) != G_E_REF) fw_scan(ck, a, it, kRead);
  } else if (k == G_S_EXPR) {
    int64_t e = ExprStmt<T>{t, v}.expr();
    if (e > 0 && syn::kind(t, e) == G_E_TRY) {
      const int64_t inner = OperandNode<T>{t, e}.operand();
      if (inner > 0 && syn::kind(t, inner) == G_E_ASSIGN) e = inner;
    }
    if (e > 0 && syn::kind(t, e) == G_E_ASSIGN) fw_assign(ck, a, e, true);
    else fw_scan(ck, a, e, kRead);
  } else if (k == G_S_MATCH) {
    fw_scan(ck, a, MatchNode<T>{t, v}.scrutinee(), kRead);
  } else if (k == G_S_IFLET) {
    fw_scan(ck, a, IfLetNode<T>{t, v}.value(), kRead);
  } else if (k == G_S_RESERVE) {
    fw_scan(ck, a, ReserveNode<T>{t, v}.amount(), kRead);
    fw_scan(ck, a, ReserveNode<T>{t, v}.source(), kRead);
  } else if (k == G_S_TASK || k == G_S_SPAWN) {
    const int64_t inner = OperandNode<T>{t, v}.operand();
    if (inner > 0 && syn::kind(t, inner) != G_S_BLOCK) fw_own(ck, a, inner);
  } else if (k == G_S_SELECT) {
    const int64_t arms = SelectNode<T>{t, v}.arms();
    for (int64_t i = 0; arms > 0 && i < syn::nlen(t, arms); i++)
      fw_scan(ck, a, SelectArm<T>{t, syn::nat(t, arms, i)}.event(), kRead);
  }
  if (k == G_S_IF || k == G_S_WHILE || k == G_S_FOR || k == G_S_BLOCK || k == G_S_MATCH || k == G_S_SPECS ||
      k == G_S_IFLET || k == G_S_RESERVE || k == G_S_TASK || k == G_S_SELECT || k == G_S_SPAWN || k == G_S_FOROF)
    a.compound = true;
}

}  // namespace kvc
