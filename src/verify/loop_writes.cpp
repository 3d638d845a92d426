// What a loop body may change, found by one syntactic walk before the loop
// is verified: the names assigned, the names whose length or whole value
// may change (push and pop targets, places written through a dereference
// or handed to a callee that may write them), and the fields of struct
// locals that may be written. Closures count at the calls that may run
// them, through closure_writes.
#include "verify/verifier.h"

#include <algorithm>

#include "check/decls/types.h"
#include "syntax/tree_access.h"

namespace kvc {

bool name_in(const std::vector<NameId>& list, NameId x) {
  for (NameId y : list)
    if (y == x) return true;
  return false;
}

namespace {

bool read_only_call(Verifier& v, NodeId call) {
  const SyntaxTree& t = v.tree();
  const auto c = view<CallNode>(v, call);
  const NodeId g = c.callee();
  const int64_t gk = syn::kind(t, g);
  if ((gk != G_E_IDENT && gk != G_E_PATH) || c.call_mark() != CallMark::kDirect) return false;
  const NameId name = gk == G_E_IDENT ? view<Ident>(v, g).bound() : view<PathExpr>(v, g).last();
  return v.cp.sym(name) == 0 && reads_only(v.cp.nm(name));
}

void scan_list(Verifier& v, ListId list, WrittenSets& w) {
  const SyntaxTree& t = v.tree();
  for (int64_t i = 0; !list.is_none() && i < syn::nlen(t, list); i++) scan_assigned(v, NodeId(syn::nat(t, list, i)), w);
}

void scan_assign(Verifier& v, NodeId node, WrittenSets& w) {
  const SyntaxTree& t = v.tree();
  const auto a = view<AssignNode>(v, node);
  const NodeId target = a.target();
  if (syn::kind(t, target) == G_E_IDENT) {
    const NameId x = view<Ident>(v, target).name();
    w.names.push_back(x);
    w.lens.push_back(x);
  } else {
    if (via_shared(v, target)) w.shared = true;
    const NameId r = place_root_local(v, target);
    const int64_t f = first_field(v, target);
    if (r.raw() > 0 && f >= 0) {
      w.fields.push_back(r.raw());
      w.fields.push_back(f);
    } else if (r.raw() > 0 && f == -1) {
      w.lens.push_back(r);
    }
  }
  scan_assigned(v, target, w);
  scan_assigned(v, a.value(), w);
}

void scan_call(Verifier& v, NodeId node, WrittenSets& w) {
  const SyntaxTree& t = v.tree();
  const auto c = view<CallNode>(v, node);
  const ListId args = c.args();
  const int64_t n = syn::nlen(t, args);
  const NodeId g = c.callee();
  if (n > 0 && syn::kind(t, g) == G_E_IDENT) {
    const std::string& text = v.cp.nm(view<Ident>(v, g).name());
    const NodeId a0(syn::nat(t, args, 0));
    if ((text == "push" || text == "pop") && syn::kind(t, a0) == G_E_IDENT) w.lens.push_back(view<Ident>(v, a0).name());
  }
  const bool ro = read_only_call(v, node);
  if (!ro && call_writes_shared(v, node)) w.shared = true;
  const std::vector<uint8_t> wf = arg_writes(v, node);
  for (int64_t j = 0; j < n; j++) {
    const NodeId a(syn::nat(t, args, j));
    const NameId r = place_root_local(v, a);
    // A struct local handed whole to a parameter with a write mask: only
    // the masked fields count as written.
    const bool by_ref = syn::kind(t, a) == G_E_REF && view<RefNode>(v, a).is_mut() != 0;
    const bool by_name = syn::kind(t, a) == G_E_IDENT && !ro && wf[static_cast<size_t>(j)] != 0;
    const int64_t m = by_ref || by_name ? arg_fields(v, node, j, a) : -1;
    if (m >= 0) {
      scan_mask(v, by_ref ? view<RefNode>(v, a).root() : r, m, w.fields);
      continue;
    }
    if (r.raw() > 0 && !ro && wf[static_cast<size_t>(j)] != 0 && !is_value(v, node_type(v, a))) {
      const int64_t f = first_field(v, a);
      if (syn::kind(t, a) == G_E_FIELD && f >= 0) {
        w.fields.push_back(r.raw());
        w.fields.push_back(f);
      } else {
        w.lens.push_back(r);
      }
    }
    scan_assigned(v, a, w);
  }
  std::vector<NameId> cw;
  closure_writes(v, node, cw);
  for (NameId x : cw) {
    w.names.push_back(x);
    w.lens.push_back(x);
    w.fields.push_back(x.raw());
    w.fields.push_back(-1);
  }
}

void scan_ref(Verifier& v, NodeId node, WrittenSets& w) {
  const SyntaxTree& t = v.tree();
  const auto r = view<RefNode>(v, node);
  const int64_t f = ref_field(v, node);
  if (r.is_mut() != 0 && f >= 0) {
    w.fields.push_back(r.root().raw());
    w.fields.push_back(f);
  } else if (r.is_mut() != 0 && f == -1) {
    w.names.push_back(r.root());
    w.lens.push_back(r.root());
  }
  for (int64_t i = 0; i < syn::nlen(t, r.path()); i++) {
    const NodeId seg(syn::nat(t, r.path(), i));
    if (syn::kind(t, seg) == G_SEG_INDEX) scan_assigned(v, view<SegIndex>(v, seg).index(), w);
  }
}

void scan_arms(Verifier& v, NodeId node, WrittenSets& w) {
  const SyntaxTree& t = v.tree();
  const bool select = syn::kind(t, node) == G_S_SELECT;
  if (!select) scan_assigned(v, view<MatchNode>(v, node).scrutinee(), w);
  const ListId arms = select ? view<SelectNode>(v, node).arms() : view<MatchNode>(v, node).arms();
  for (int64_t i = 0; i < syn::nlen(t, arms); i++) {
    const NodeId a(syn::nat(t, arms, i));
    if (select) {
      scan_assigned(v, view<SelectArm>(v, a).event(), w);
      scan_assigned(v, view<SelectArm>(v, a).body(), w);
    } else {
      scan_assigned(v, view<MatchArm>(v, a).guard(), w);
      scan_assigned(v, view<MatchArm>(v, a).body(), w);
    }
  }
}

}  // namespace

// Chains of binary operators are walked with a stack of their own and
// else-if chains along their else branches, in the order of a recursive
// walk, so that a long chain costs no depth.
void scan_assigned(Verifier& v, NodeId node, WrittenSets& w) {
  const SyntaxTree& t = v.tree();
  while (!node.is_none() && syn::kind(t, node) == G_S_IF) {
    scan_assigned(v, view<IfNode>(v, node).cond(), w);
    scan_assigned(v, view<IfNode>(v, node).then_stmt(), w);
    node = view<IfNode>(v, node).else_stmt();
  }
  if (node.is_none()) return;
  const int64_t k = syn::kind(t, node);
  auto scan = [&](NodeId n) { scan_assigned(v, n, w); };
  if (k == G_E_ASSIGN) scan_assign(v, node, w);
  else if (k == G_E_CALL) scan_call(v, node, w);
  else if (k == G_E_REF) scan_ref(v, node, w);
  else if (k == G_E_BIN) {
    std::vector<NodeId> todo{node};
    while (!todo.empty()) {
      const NodeId n = todo.back();
      todo.pop_back();
      if (!n.is_none() && syn::kind(t, n) == G_E_BIN) {
        todo.push_back(view<BinNode>(v, n).right());
        todo.push_back(view<BinNode>(v, n).left());
      } else {
        scan(n);
      }
    }
  } else if (k == G_E_INDEX) {
    scan(view<IndexNode>(v, node).base());
    scan(view<IndexNode>(v, node).index());
  } else if (k == G_E_RANGE) {
    scan(view<RangeNode>(v, node).start());
    scan(view<RangeNode>(v, node).end());
  } else if (k == G_E_UNARY) scan(view<UnaryNode>(v, node).operand());
  else if (k == G_E_FIELD || k == G_E_OPTFIELD) scan(view<FieldNode>(v, node).base());
  else if (k == G_E_CAST) scan(view<CastNode>(v, node).operand());
  else if (k == G_E_DEREF || k == G_E_TRY || k == G_E_AWAIT) scan(view<OperandNode>(v, node).operand());
  else if (k == G_E_SPREAD) scan(view<SpreadExpr>(v, node).value());
  else if (k == G_E_TMPREF) scan(view<TmpRef>(v, node).value());
  else if (k == G_E_NEW) scan(view<NewNode>(v, node).literal());
  else if (k == G_E_NEWARENA) scan(view<NewArena>(v, node).size());
  else if (k == G_S_RETURN || k == G_S_EXPR || k == G_S_FAIL) scan(view<ExprStmt>(v, node).expr());
  else if (k == G_S_TASK) scan(view<TaskNode>(v, node).body());
  else if (k == G_S_SPAWN) scan(view<SpawnNode>(v, node).body());
  else if (k == G_E_ARRAY) scan_list(v, view<ArrayLit>(v, node).items(), w);
  else if (k == G_E_INTERP) scan_list(v, view<InterpNode>(v, node).parts(), w);
  else if (k == G_S_BLOCK) scan_list(v, view<BlockNode>(v, node).stmts(), w);
  else if (k == G_E_STRUCT) {
    scan_list(v, view<StructLit>(v, node).values(), w);
    scan(view<StructLit>(v, node).spread());
  } else if (k == G_E_MATCH || k == G_S_MATCH || k == G_S_SELECT) scan_arms(v, node, w);
  else if (k == G_S_VAR) scan(view<VarDecl>(v, node).init());
  else if (k == G_S_WHILE) {
    scan(view<WhileNode>(v, node).cond());
    scan(view<WhileNode>(v, node).body());
  } else if (k == G_S_FOR) {
    scan(view<ForNode>(v, node).iter());
    scan(view<ForNode>(v, node).body());
  } else if (k == G_S_FOROF) {
    // A loop over fields runs its body once per field: what it writes is
    // written by the body around it too.
    scan(view<ForOfNode>(v, node).body());
  } else if (k == G_S_SPECS) scan(view<SpecsNode>(v, node).next());
  else if (k == G_S_IFLET) {
    scan(view<IfLetNode>(v, node).value());
    scan(view<IfLetNode>(v, node).then_stmt());
    scan(view<IfLetNode>(v, node).else_stmt());
  } else if (k == G_S_RESERVE) {
    scan(view<ReserveNode>(v, node).amount());
    scan(view<ReserveNode>(v, node).source());
    scan(view<ReserveNode>(v, node).body());
    scan(view<ReserveNode>(v, node).else_block());
  }
  // Literals, names, paths, closure expressions, break, continue, empty
  // statements and nested function declarations write nothing here; a
  // closure's body counts only at the calls that may run it.
}

void closure_writes(Verifier& v, NodeId node, std::vector<NameId>& out) {
  const CheckedProgram& cp = v.cp;
  const SyntaxTree& t = cp.tree();
  if (!v.escaping_known) {
    for (int64_t i = 0; i < cp.closure_count(); i++)
      if (cp.closure_row(ClosureId(i)).escapes) v.escaping_closures.push_back(ClosureId(i));
    v.escaping_known = true;
  }
  // The closures the call may run: the one it calls by name, those it is
  // handed as function expressions, and (a closure whose value escapes is
  // taken to run at every call) the escaping ones, each once and by id.
  const bool call = !node.is_none() && syn::kind(t, node) == G_E_CALL;
  std::vector<ClosureId> runs;
  if (call) {
    if (CallNode{t, node}.call_mark() == CallMark::kNested) {
      const ClosureId by_name = cp.closure_call_at(node);
      if (!by_name.is_none()) runs.push_back(by_name);
    }
    const ListId args = CallNode{t, node}.args();
    for (int64_t j = 0; j < syn::nlen(t, args); j++) {
      const NodeId a(syn::nat(t, args, j));
      if (syn::kind(t, a) != G_E_FN) continue;
      const ClosureId c = cp.closure_of(FnExpr{t, a}.decl());
      if (!c.is_none()) runs.push_back(c);
    }
  }
  runs.insert(runs.end(), v.escaping_closures.begin(), v.escaping_closures.end());
  std::sort(runs.begin(), runs.end(), [](ClosureId a, ClosureId b) { return a.raw() < b.raw(); });
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  for (const ClosureId c : runs) {
    const CheckedProgram::ClosureRow row = cp.closure_row(c);
    if (row.captures.is_none()) continue;
    for (int64_t j = 0; j < syn::nlen(t, row.captures); j++) {
      const int64_t use =
          !row.capture_uses.is_none() && j < syn::nlen(t, row.capture_uses) ? syn::nat(t, row.capture_uses, j) : 2;
      const int64_t copy =
          !row.capture_copies.is_none() && j < syn::nlen(t, row.capture_copies) ? syn::nat(t, row.capture_copies, j) : 0;
      if (use >= 1 && copy == 0) out.push_back(NameId(syn::nat(t, row.captures, j)));
    }
  }
}

void scan_mask(Verifier& v, NameId name, int64_t mask, std::vector<int64_t>& fields) {
  const SyntaxTree& t = v.tree();
  TypeId T = v.cp.resolve(TypeId(name_entry(v.st, 2, name)));
  if (T.raw() > 0 && tkind(v, T) == G_TK_REF) T = v.cp.resolve(type_as<RefTy>(v.cp.types(), T).target);
  if (T.raw() <= 0 || tkind(v, T) != G_TK_STRUCT) return;
  const ListId members = view<StructDecl>(v, type_as<DeclTy>(v.cp.types(), T).decl).members();
  for (int64_t i = 0; i < syn::nlen(t, members) && i <= 62; i++)
    if (((mask >> i) & 1) != 0) {
      fields.push_back(name.raw());
      fields.push_back(view<FieldDecl>(v, NodeId(syn::nat(t, members, i))).name().raw());
    }
}

}  // namespace kvc
