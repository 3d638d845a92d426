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

// How the parent uses an expression. kArg is a direct argument of a call whose result cannot carry
// a reference on; kBase is the base of a field or an index, where a name is not recorded as a read
// of its own.
enum Mode { kRead = 0, kArg = 1, kBase = 2 };

void fw_scan(Checker& ck, StatementAccesses& a, NodeId e, Mode m);

// The children lists hold raw node ids (0 for an absent operand), as
// CheckedProgram::fw_kids hands them out.
void push_kid(std::vector<int64_t>& out, NodeId n) { out.push_back(n.raw()); }

void push_list(Checker& ck, ListId list, std::vector<int64_t>& out) {
  const SyntaxTree& t = ck.tree();
  if (list.is_none()) return;
  for (int64_t i = 0; i < syn::nlen(t, list); i++) out.push_back(syn::nat(t, list, i));
}

// An arm without a guard still adds an entry, 0, so users of the list must accept absent nodes, as
// fw_scan does.
void push_arms(Checker& ck, ListId arms, std::vector<int64_t>& out) {
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; !arms.is_none() && i < syn::nlen(t, arms); i++) {
    const NodeId arm = syn::node_at(t, arms, i);
    if (syn::kind(t, arm) == G_M_SELARM) {
      push_kid(out, SelectArm<T>{t, arm}.event());
      push_kid(out, SelectArm<T>{t, arm}.body());
    } else {
      push_kid(out, MatchArm<T>{t, arm}.guard());
      push_kid(out, MatchArm<T>{t, arm}.body());
    }
  }
}

// A struct type's declaration when the type, stripped of references and
// wrappers, is a struct whose rows name the field; none otherwise.
DeclId named_struct(Checker& ck, TypeId type, NameId field) {
  if (type.raw() <= 0) return DeclId::none();
  const TypeId s = resolve(ck, deref_all(ck, type));
  if (tk(ck.types, s) != G_TK_STRUCT) return DeclId::none();
  const DeclId d = type_as<StructTy>(ck.types, s).decl;
  return ck.invs.names(d.raw(), field.raw()) ? d : DeclId::none();
}

// Whether a value of the type is shared with others beyond this function's
// view: a Shared value, a reference to one, or a region object's reference.
bool shared_type(Checker& ck, TypeId type) {
  if (type.raw() <= 0) return false;
  const TypeId r = resolve(ck, type);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_SHARED || k == G_TK_RREF) return true;
  return k == G_TK_REF && tk(ck.types, resolve(ck, type_as<RefTy>(ck.types, r).target)) == G_TK_SHARED;
}

// Paths lie one after another in the pool, and a read is a start and a length. The length runs to
// the pool's end, so this must be called before anything else is pushed: from start 7, the path
// x.a gives length 2.
void add_read(StatementAccesses& a, size_t start) {
  a.r_start.push_back(static_cast<int32_t>(start));
  a.r_len.push_back(static_cast<int32_t>(a.pool.size() - start));
}

// The w_ vectors are parallel: one write is one index across them, so they must grow together. The
// path is that of the struct, without the field: for x.a.f = 1 it is x, a, and f goes into
// w_field.
void fw_write(StatementAccesses& a, size_t start, DeclId s, NameId field, NodeId node, bool stmt, bool shared) {
  a.w_start.push_back(static_cast<int32_t>(start));
  a.w_len.push_back(static_cast<int32_t>(a.pool.size() - start));
  a.w_struct.push_back(static_cast<int32_t>(s.raw()));
  a.w_field.push_back(static_cast<int32_t>(field.raw()));
  a.w_node.push_back(static_cast<int32_t>(node.raw()));
  a.w_stmt.push_back(stmt ? 1 : 0);
  a.w_shared.push_back(shared ? 1 : 0);
}

// Appends the expression's access path to the pool; false when it is not
// one (the caller cuts the pool back).
bool fw_path(Checker& ck, StatementAccesses& a, NodeId p, bool& shared) {
  const SyntaxTree& t = ck.tree();
  if (p.is_none()) return false;
  // Tested at each level and never reset, so one shared value anywhere along the path marks the
  // whole access as shared.
  if (shared_type(ck, expr_ty(ck, p))) shared = true;
  const int64_t k = syn::kind(t, p);
  if (k == G_E_IDENT) {
    a.pool.push_back(static_cast<int32_t>(Ident<T>{t, p}.name().raw()));
    return true;
  }
  if (k == G_E_FIELD) {
    // The base goes in first, so the pool reads from the root outwards: x.a.b becomes x, a, b.
    if (!fw_path(ck, a, FieldNode<T>{t, p}.base(), shared)) return false;
    a.pool.push_back(static_cast<int32_t>(FieldNode<T>{t, p}.field().raw()));
    return true;
  }
  a.pool.push_back(0);
  return false;
}

// Records a write to a field that an invariant names and ignores other fields. node is the
// assignment or call that does the writing, and errors are placed there.
void fw_field_write(Checker& ck, StatementAccesses& a, NodeId fe, NodeId node, bool stmt) {
  const SyntaxTree& t = ck.tree();
  const FieldNode<T> f{t, fe};
  const DeclId s = named_struct(ck, expr_ty(ck, f.base()), f.field());
  if (s.is_none()) return;
  const size_t mark = a.pool.size();
  bool shared = false;
  if (fw_path(ck, a, f.base(), shared)) {
    fw_write(a, mark, s, f.field(), node, stmt, shared);
    return;
  }
  // A failed path leaves part of itself in the pool; it must go, or the next access would start
  // after stray entries.
  a.pool.resize(mark);
  err(ck, node, "E0818",
      "a field an invariant names, written through an element, a dereference or a call's result: write it through a "
      "reference (let r = mut &xs[i]; r.f = ...), whose writes are checked together");
}

// stmt tells whether the assignment is a whole statement or sits inside a larger expression. The
// write is recorded before the value is scanned, so the order of the entries is not the order of
// evaluation.
void fw_assign(Checker& ck, StatementAccesses& a, NodeId as, bool stmt) {
  const SyntaxTree& t = ck.tree();
  const AssignNode<T> n{t, as};
  const NodeId target = n.target();
  const int64_t k = !target.is_none() ? syn::kind(t, target) : 0;
  if (k == G_E_FIELD) {
    fw_field_write(ck, a, target, as, stmt);
    // The write already covers the struct's path, so the base adds no read of it. It is still
    // scanned for what lies inside: an index in it is a read.
    fw_scan(ck, a, FieldNode<T>{t, target}.base(), kBase);
  } else if (k == G_E_INDEX) {
    fw_scan(ck, a, IndexNode<T>{t, target}.base(), kBase);
    fw_scan(ck, a, IndexNode<T>{t, target}.index(), kRead);
  } else {
    fw_scan(ck, a, target, kRead);
  }
  fw_scan(ck, a, n.value(), kRead);
}

// given says the reference is a direct call argument. For mut &x.a.f so given, the pool holds x, a
// when f is reached: the write gets that path and field f, then f is pushed and the read becomes
// x, a, f. Recording the write after the push would make its path one too long.
void fw_ref(Checker& ck, StatementAccesses& a, NodeId node, bool given) {
  const SyntaxTree& t = ck.tree();
  const RefNode<T> r{t, node};
  const size_t mark = a.pool.size();
  a.pool.push_back(static_cast<int32_t>(r.root().raw()));
  bool plain = true, shared = false;
  std::vector<NodeId> saved;
  const ListId segs = r.path();
  const int64_t n = !segs.is_none() ? syn::nlen(t, segs) : 0;
  for (int64_t i = 0; i < n; i++) {
    const NodeId seg = syn::node_at(t, segs, i);
    // Index expressions are put aside and scanned after add_read, because their own paths would
    // otherwise land in the middle of this one.
    if (syn::kind(t, seg) == G_SEG_INDEX) {
      saved.push_back(SegIndex<T>{t, seg}.index());
      plain = false;
      continue;
    }
    const TypeId ty = expr_ty(ck, seg);
    // Without a type the struct is unknown, so the path ends here as it does at an index.
    if (ty.raw() <= 0) {
      plain = false;
      continue;
    }
    if (shared_type(ck, ty)) shared = true;
    const NameId field = SegField<T>{t, seg}.field();
    // The last segment is the field the reference points at; earlier ones are only passed through.
    // named_struct is asked with the segment's type, that of the value the field is taken from.
    const DeclId s = r.is_mut() != 0 && i == n - 1 ? named_struct(ck, ty, field) : DeclId::none();
    if (!s.is_none()) {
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
    // Nothing is added once an index has been passed: &x.a[i].b is recorded as a read of x, a.
    if (plain) a.pool.push_back(static_cast<int32_t>(field.raw()));
  }
  // The read: the root and the field segments before the first index.
  add_read(a, mark);
  for (NodeId x : saved) fw_scan(ck, a, x, kRead);
}

// Exact names whose first argument fw_call does not count as written. A name that is bound to no
// symbol and is not in this list is taken to write it.
bool reads_only(const std::string& name) {
  for (const char* r : {"len", "copy", "hash", "equal", "same", "low_bits", "__str_load64", "__str_word"})
    if (name == r) return true;
  return false;
}

void fw_call(Checker& ck, StatementAccesses& a, NodeId call) {
  const SyntaxTree& t = ck.tree();
  const CallNode<T> c{t, call};
  const NodeId callee = c.callee();
  const ListId args = c.args();
  const int64_t ck_kind = !callee.is_none() ? syn::kind(t, callee) : 0;
  const int64_t nargs = !args.is_none() ? syn::nlen(t, args) : 0;
  // A name with no symbol behind it has no declaration to consult, so a field given as its first
  // argument counts as written. The same argument is scanned again below and so counts as read
  // too.
  if (ck_kind == G_E_IDENT && c.call_mark() == 0 && sym(ck, Ident<T>{t, callee}.bound()) == 0 &&
      !reads_only(nm(ck, Ident<T>{t, callee}.bound())) && nargs > 0) {
    const NodeId first = syn::node_at(t, args, 0);
    if (!first.is_none() && syn::kind(t, first) == G_E_FIELD) fw_field_write(ck, a, first, call, false);
  }
  // A callee that is a name or a path is not recorded; another expression there, such as a field
  // holding a function, is a read.
  if (ck_kind != G_E_IDENT && ck_kind != G_E_PATH) fw_scan(ck, a, callee, kRead);
  const TypeId rt = expr_ty(ck, call);
  // If the result can carry a reference, it might keep the one passed in beyond the call. Its
  // arguments are then scanned as plain reads, which makes fw_ref refuse a mut & of an
  // invariant-named field.
  const Mode m = rt.raw() > 0 && carries_ref(ck, rt) ? kRead : kArg;
  for (int64_t i = 0; i < nargs; i++) fw_scan(ck, a, syn::node_at(t, args, i), m);
}

// Guards and expression bodies belong to the same statement and are scanned. An arm with a
// statement body is not entered, only noted by compound.
void fw_match(Checker& ck, StatementAccesses& a, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const MatchNode<T> mn{t, node};
  fw_scan(ck, a, mn.scrutinee(), kRead);
  for (int64_t i = 0; !mn.arms().is_none() && i < syn::nlen(t, mn.arms()); i++) {
    const MatchArm<T> arm{t, syn::node_at(t, mn.arms(), i)};
    fw_scan(ck, a, arm.guard(), kRead);
    if (arm.body_is_expr() != 0) fw_scan(ck, a, arm.body(), kRead);
    else a.compound = true;
  }
}

// Collects the accesses of one expression, handling the kinds where the mode or a path matters and
// passing the rest to fw_kids. An absent node adds nothing.
void fw_scan(Checker& ck, StatementAccesses& a, NodeId e, Mode m) {
  const SyntaxTree& t = ck.tree();
  if (e.is_none()) return;
  const int64_t k = syn::kind(t, e);
  // Creating a function value reads the names it captures, each as a path of one entry. Its body
  // is not walked here.
  if (k == G_E_FN) {
    const int64_t row = cl_index(ck, FnExpr<T>{t, e}.decl());
    const ListId names(row < 0 ? 0 : ck.cls[static_cast<size_t>(row)].capture_names);
    for (int64_t i = 0; !names.is_none() && i < syn::nlen(t, names); i++) {
      const size_t start = a.pool.size();
      a.pool.push_back(static_cast<int32_t>(syn::nat(t, names, i)));
      add_read(a, start);
    }
    return;
  }
  if (k == G_E_IDENT) {
    if (m == kBase) return;
    const size_t start = a.pool.size();
    a.pool.push_back(static_cast<int32_t>(Ident<T>{t, e}.name().raw()));
    add_read(a, start);
    return;
  }
  if (k == G_E_FIELD) {
    const FieldNode<T> f{t, e};
    // Checked in each mode, because a moved field can also be the base of a longer access.
    if (ck.node[NC_MOVE_MARKS].get(syn::at(t, e)) == 1 &&
        !named_struct(ck, expr_ty(ck, f.base()), f.field()).is_none())
      err(ck, e, "E0818",
          "a field an invariant names cannot be moved out of its struct (the invariant could not be checked without "
          "it): take it with std::take(mut &x.f), which leaves an empty value");
    // Only the outermost field records a read: x.a.b gives one path, x, a, b, and its bases add
    // none. For xs[i].f there is no path, so the pool is cut back, and the scan of the base below
    // still finds the read of i.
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
  // Just a direct argument arrives with kArg. A reference under a cast or another wrapper comes
  // through the loop at the end with kRead, so it does not count as handed straight to the call.
  if (k == G_E_REF) return fw_ref(ck, a, e, m == kArg);
  if (k == G_E_INDEX) {
    fw_scan(ck, a, IndexNode<T>{t, e}.base(), kBase);
    fw_scan(ck, a, IndexNode<T>{t, e}.index(), kRead);
    return;
  }
  if (k == G_E_CALL) return fw_call(ck, a, e);
  if (k == G_E_MATCH) return fw_match(ck, a, e);
  // Marked as compound, and then its operand is still scanned through fw_kids below.
  if (k == G_E_AWAIT) a.compound = true;
  std::vector<int64_t> kids;
  fw_kids(ck, e, kids);
  for (int64_t x : kids) fw_scan(ck, a, NodeId(x), kRead);
}

}  // namespace

// Appends the direct children, expressions and statements alike, without clearing out. Names and
// patterns are not children. A kind without a branch adds nothing, so a new node kind with
// operands needs one here, or fw_scan will pass over the accesses inside it.
void fw_kids(Checker& ck, NodeId node, std::vector<int64_t>& out) {
  const SyntaxTree& t = ck.tree();
  const NodeId n = node;
  if (n.is_none()) return;
  const int64_t k = syn::kind(t, n);
  if (k == G_E_UNARY) {
    push_kid(out, UnaryNode<T>{t, n}.operand());
  } else if (k == G_E_CALL) {
    push_kid(out, CallNode<T>{t, n}.callee());
    push_list(ck, CallNode<T>{t, n}.args(), out);
  } else if (k == G_E_INDEX) {
    push_kid(out, IndexNode<T>{t, n}.base());
    push_kid(out, IndexNode<T>{t, n}.index());
  } else if (k == G_E_BIN) {
    push_kid(out, BinNode<T>{t, n}.left());
    push_kid(out, BinNode<T>{t, n}.right());
  } else if (k == G_E_ASSIGN) {
    push_kid(out, AssignNode<T>{t, n}.target());
    push_kid(out, AssignNode<T>{t, n}.value());
  } else if (k == G_E_RANGE) {
    push_kid(out, RangeNode<T>{t, n}.start());
    push_kid(out, RangeNode<T>{t, n}.end());
  } else if (k == G_E_FIELD || k == G_E_OPTFIELD) {
    // The field itself is a name, not a node, so the base is the one child.
    push_kid(out, FieldNode<T>{t, n}.base());
  } else if (k == G_E_CAST || k == G_E_DEREF || k == G_E_TRY || k == G_E_NEW || k == G_E_NEWARENA ||
             k == G_S_RETURN || k == G_S_EXPR || k == G_S_FAIL || k == G_S_TASK || k == G_S_SPAWN || k == G_E_AWAIT ||
             k == G_E_SPREAD || k == G_E_TAKE || k == G_E_TMPREF) {
    // These kinds are all read through OperandNode, as they have a single operand.
    push_kid(out, OperandNode<T>{t, n}.operand());
  } else if (k == G_E_ARRAY) {
    push_list(ck, ArrayLit<T>{t, n}.items(), out);
  } else if (k == G_E_INTERP) {
    push_list(ck, InterpNode<T>{t, n}.parts(), out);
  } else if (k == G_S_BLOCK) {
    push_list(ck, BlockNode<T>{t, n}.stmts(), out);
  } else if (k == G_E_STRUCT) {
    push_list(ck, StructLit<T>{t, n}.values(), out);
    push_kid(out, StructLit<T>{t, n}.spread());
  } else if (k == G_E_MATCH || k == G_S_MATCH) {
    push_kid(out, MatchNode<T>{t, n}.scrutinee());
    push_arms(ck, MatchNode<T>{t, n}.arms(), out);
  } else if (k == G_S_SELECT) {
    push_arms(ck, SelectNode<T>{t, n}.arms(), out);
  } else if (k == G_E_REF) {
    // The root and the field segments are names; only the index expressions are nodes to walk.
    const ListId segs = RefNode<T>{t, n}.path();
    for (int64_t i = 0; !segs.is_none() && i < syn::nlen(t, segs); i++) {
      const NodeId s = syn::node_at(t, segs, i);
      if (syn::kind(t, s) == G_SEG_INDEX) push_kid(out, SegIndex<T>{t, s}.index());
    }
  } else if (k == G_S_VAR) {
    push_kid(out, VarDecl<T>{t, n}.init());
  } else if (k == G_S_IF) {
    push_kid(out, IfNode<T>{t, n}.cond());
    push_kid(out, IfNode<T>{t, n}.then_stmt());
    push_kid(out, IfNode<T>{t, n}.else_stmt());
  } else if (k == G_S_WHILE) {
    push_kid(out, WhileNode<T>{t, n}.cond());
    push_kid(out, WhileNode<T>{t, n}.body());
  } else if (k == G_S_FOR) {
    push_kid(out, ForNode<T>{t, n}.iter());
    push_kid(out, ForNode<T>{t, n}.body());
  } else if (k == G_S_SPECS) {
    // Only the statement that follows the clauses is handed out, not the clauses themselves.
    push_kid(out, SpecsNode<T>{t, n}.next());
  } else if (k == G_S_IFLET) {
    push_kid(out, IfLetNode<T>{t, n}.value());
    push_kid(out, IfLetNode<T>{t, n}.then_stmt());
    push_kid(out, IfLetNode<T>{t, n}.else_stmt());
  } else if (k == G_S_RESERVE) {
    push_kid(out, ReserveNode<T>{t, n}.amount());
    push_kid(out, ReserveNode<T>{t, n}.source());
    push_kid(out, ReserveNode<T>{t, n}.body());
    push_kid(out, ReserveNode<T>{t, n}.else_block());
  } else if (k == G_S_FOROF) {
    push_kid(out, ForOfNode<T>{t, n}.body());
  } else if (k == G_E_BUILD) {
    push_kid(out, BuildNode<T>{t, n}.value());
  }
}

// Collects what the statement evaluates itself, such as a condition, a scrutinee or an initial
// value. Bodies and branches are left out and must be handled as statements of their own. The
// results are added to a, which is not cleared here.
void fw_own(Checker& ck, StatementAccesses& a, NodeId stmt) {
  const SyntaxTree& t = ck.tree();
  const NodeId v = stmt;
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
    const NodeId it = ForNode<T>{t, v}.iter();
    if (!it.is_none() && syn::kind(t, it) != G_E_REF) fw_scan(ck, a, it, kRead);
  } else if (k == G_S_EXPR) {
    NodeId e = ExprStmt<T>{t, v}.expr();
    // An assignment directly under a G_E_TRY still counts as the whole statement. Without the
    // unwrapping it would reach fw_assign through fw_scan and be recorded with stmt false.
    if (!e.is_none() && syn::kind(t, e) == G_E_TRY) {
      const NodeId inner = OperandNode<T>{t, e}.operand();
      if (!inner.is_none() && syn::kind(t, inner) == G_E_ASSIGN) e = inner;
    }
    if (!e.is_none() && syn::kind(t, e) == G_E_ASSIGN) fw_assign(ck, a, e, true);
    else fw_scan(ck, a, e, kRead);
  } else if (k == G_S_MATCH) {
    fw_scan(ck, a, MatchNode<T>{t, v}.scrutinee(), kRead);
  } else if (k == G_S_IFLET) {
    fw_scan(ck, a, IfLetNode<T>{t, v}.value(), kRead);
  } else if (k == G_S_RESERVE) {
    fw_scan(ck, a, ReserveNode<T>{t, v}.amount(), kRead);
    fw_scan(ck, a, ReserveNode<T>{t, v}.source(), kRead);
  } else if (k == G_S_TASK || k == G_S_SPAWN) {
    const NodeId inner = OperandNode<T>{t, v}.operand();
    // A started block is a nested statement and is not entered; another operand is treated as if
    // it stood here itself.
    if (!inner.is_none() && syn::kind(t, inner) != G_S_BLOCK) fw_own(ck, a, inner);
  } else if (k == G_S_SELECT) {
    // Just the events are looked at; the arms' bodies are nested statements.
    const ListId arms = SelectNode<T>{t, v}.arms();
    for (int64_t i = 0; !arms.is_none() && i < syn::nlen(t, arms); i++)
      fw_scan(ck, a, SelectArm<T>{t, syn::node_at(t, arms, i)}.event(), kRead);
  }
  // Tells the caller that the accesses gathered do not cover the whole statement, since it holds
  // nested ones. A block, a specs statement and a for-of add no accesses at all here, so this flag
  // is their only trace.
  if (k == G_S_IF || k == G_S_WHILE || k == G_S_FOR || k == G_S_BLOCK || k == G_S_MATCH || k == G_S_SPECS ||
      k == G_S_IFLET || k == G_S_RESERVE || k == G_S_TASK || k == G_S_SELECT || k == G_S_SPAWN || k == G_S_FOROF)
    a.compound = true;
}

}  // namespace kvc
