// Run-time checks of specifications: preconditions and value-dependent
// parameter bounds at a function's entry, postconditions (with the bounds
// of a value-dependent result) at every successful return, #let values
// where they stand, and loop invariants before a loop and after each
// iteration. Every check computes the clause's check form and traps when
// it is false; a check the verifier proved is left out. A failing check
// never becomes a failure value.
#include <vector>

#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

void trap_unless(Lowerer& L, ValueId holds, ValueId tag, int64_t kind) {
  ValueId bad = ins(L, G_K_BIN, G_O_EQEQ, holds, konst(L, 0));
  if (!tag.is_none()) bad = ins(L, G_K_BIN, G_O_AMP, bad, ins(L, G_K_BIN, G_O_EQEQ, tag, konst(L, 0)));
  ins(L, G_K_CHKCAST, bad, 1, kind);
}

void bind_i64(Lowerer& L, NameId name, NodeId form) {
  const ValueId v = lower_expr(L, form);
  const int32_t slot = new_slot(L);
  ins(L, G_K_SETLOCAL, slot, v, 0);
  bind(L, name, slot, TY_I64);
}

void loop_invariants(Lowerer& L, ListId list) {
  for (int64_t i = 0, n = lo::nlen(L, list); i < n; i++) {
    const NodeId c = lo::nat(L, list, i);
    if (lo::kind(L, c) == G_SP_INVARIANT) spec_check(L, NodeId(c), ValueId(-1));
  }
}

// The loop's #variant checked at run time: its last one, the one the
// verifier proves, when it has a check form and was not proven; 0 none.
int64_t checked_variant(Lowerer& L, ListId list) {
  int64_t last = 0;
  for (int64_t i = 0, n = !list.is_none() ? lo::nlen(L, list) : 0; i < n; i++)
    if (lo::kind(L, lo::nat(L, list, i)) == G_SP_VARIANT) last = (lo::nat(L, list, i)).raw();
  if (last == 0 || L.ck->spec_chk(NodeId(last)).is_none() || proven(L, NodeId(last))) return 0;
  return last;
}

// The variant's value now, the trap naming its line.
ValueId variant_value(Lowerer& L, int64_t clause, int64_t& saved_line) {
  saved_line = L.kir.cur_line;
  const int64_t line = line_of(L, NodeId(clause));
  if (line != 0) L.kir.cur_line = line;
  return lower_expr(L, NodeId(L.ck->spec_chk(NodeId(clause))));
}

}  // namespace

bool has_spec_checks(Lowerer& L, NodeId decl) {
  const CheckedProgram& C = *L.ck;
  if (!lo::view<FnDecl>(L, decl).specs().is_none()) return true;
  for (const ParamBound& b : C.param_bounds())
    if (b.fn == decl) return true;
  for (const ResultBound& b : C.result_bounds())
    if (b.fn == decl) return true;
  return false;
}

void spec_test(Lowerer& L, NodeId clause, ValueId tag) {
  const NodeId form = L.ck->spec_chk(clause);
  if (form.is_none()) return;
  // The trap names the clause's line.
  const int64_t saved_line = L.kir.cur_line, line = line_of(L, clause);
  if (line != 0) L.kir.cur_line = line;
  const ValueId v = lower_expr(L, NodeId(form));
  trap_unless(L, v, tag, L.ck->post_refined(clause) ? kCheckRefine : kCheckSpec);
  L.kir.cur_line = saved_line;
}

void spec_check(Lowerer& L, NodeId clause, ValueId tag) {
  if (!proven_out(L, clause, kProvenSpec)) spec_test(L, clause, tag);
}

void spec_list(Lowerer& L, ListId list) {
  for (int64_t i = 0, n = lo::nlen(L, list); i < n; i++) {
    const NodeId c = lo::nat(L, list, i);
    const int64_t k = lo::kind(L, c);
    if (k == G_SP_LET) {
      const NodeId form = L.ck->spec_chk(NodeId(c));
      const int64_t ghost = L.ck->spec_ghost(c);
      if (!form.is_none() && ghost != 0) bind_i64(L, NameId(ghost), form);
    } else if (k == G_SP_REQUIRES) {
      spec_check(L, NodeId(c), ValueId(-1));
    }
  }
}

void entry_checks(Lowerer& L, NodeId decl) {
  const CheckedProgram& C = *L.ck;
  for (const ParamBound& b : C.param_bounds()) {
    if (b.fn != decl || proven_out(L, b.param, kProvenSpec)) continue;
    trap_unless(L, lower_expr(L, !b.check.is_none() ? b.check : b.cond), ValueId::none(), kCheckRefine);
  }
  const ListId specs = lo::view<FnDecl>(L, decl).specs();
  spec_list(L, ListId(specs));
  entry_variant(L, decl);
  for (const SpecPin& p : C.pins())
    if (p.fn == decl) bind_i64(L, p.name, p.form);
}

std::vector<NameId> entry_names(Lowerer& L, NodeId decl) {
  const CheckedProgram& C = *L.ck;
  std::vector<NameId> out;
  const ListId specs = lo::view<FnDecl>(L, decl).specs();
  for (int64_t i = 0, n = !specs.is_none() ? lo::nlen(L, specs) : 0; i < n; i++) {
    const NodeId c = lo::nat(L, specs, i);
    if (lo::kind(L, c) != G_SP_LET) continue;
    const int64_t ghost = C.spec_ghost(c);
    if (!C.spec_chk(c).is_none() && ghost != 0) out.push_back(NameId(ghost));
  }
  for (const SpecPin& p : C.pins())
    if (p.fn == decl) out.push_back(p.name);
  return out;
}

void post_checks(Lowerer& L, NodeId fn, NodeId mark, ValueId value, ValueId tag) {
  const CheckedProgram& C = *L.ck;
  if (fn.is_none()) return;
  const std::vector<int64_t> posts = C.posts_of(fn);
  if (posts.empty() || proven_out(L, NodeId(mark), kProvenSpec, static_cast<int64_t>(posts.size()))) return;
  const NodeId rnode = lo::view<FnDecl>(L, fn).result_type();
  const int64_t rt = !rnode.is_none() ? rs(L, TypeId(L.inst.ty_of(NodeId(rnode)))).raw() : G_TY_VOID;
  const size_t undo_mark = L.undo.size();
  if (rt != G_TY_VOID && C.result_bound(TypeId(rt))) {
    const int32_t slot = new_slot(L);
    ins(L, G_K_SETLOCAL, slot, value, 0);
    bind(L, NameId(L.inst.spec_result()), slot, TypeId(rt));
  }
  const ValueId saved = L.task_failure;
  for (int64_t c : posts) spec_test(L, NodeId(c), tag);
  L.task_failure = saved;
  unbind_to(L, undo_mark);
}

void end_checks(Lowerer& L, NodeId decl) {
  const NodeId rnode = lo::view<FnDecl>(L, decl).result_type();
  // A void function's postconditions read no returned value.
  if (!rnode.is_none() && rs(L, TypeId(L.inst.ty_of(NodeId(rnode)))) != TY_VOID) return;
  post_checks(L, decl, decl, ValueId(-1), ValueId(-1));
}

void lower_specs_stmt(Lowerer& L, NodeId s) {
  const auto node = lo::view<SpecsNode>(L, s);
  const ListId list = node.clauses();
  const NodeId next = node.next();
  spec_list(L, ListId(list));
  if (next.is_none()) return;
  const int64_t k = lo::kind(L, next);
  if (k == G_S_WHILE || k == G_S_FOR) L.loop_specs = list.raw();
  lower_stmt(L, NodeId(next));
  L.loop_specs = 0;
}

ListId loop_open(Lowerer& L) {
  const ListId list = ListId(L.loop_specs);
  L.loop_specs = 0;
  if (list.is_none()) return ListId::none();
  loop_invariants(L, list);
  return list;
}

// At the start of an iteration's body: the variant must not be negative;
// its value is kept for the latch.
int32_t loop_variant(Lowerer& L, ListId list) {
  const int64_t c = checked_variant(L, list);
  if (c == 0) return -1;
  int64_t saved_line = 0;
  const ValueId v = variant_value(L, c, saved_line);
  const int32_t slot = new_slot(L);
  ins(L, G_K_SETLOCAL, slot, v, 0);
  ins(L, G_K_CHKCAST, ins(L, G_K_BIN, G_O_LT, v, konst(L, 0)), 1, kCheckSpec);
  L.kir.cur_line = saved_line;
  return slot;
}

BlockId loop_latch(Lowerer& L, ListId list, BlockId cont) {
  return BlockId(!list.is_none() ? blk_new(L) : cont);
}

void loop_close(Lowerer& L, ListId list, BlockId latch, BlockId cont, int32_t variant) {
  if (latch.raw() == cont.raw()) return;
  L.cur = latch;
  loop_invariants(L, list);
  // Every iteration must make the variant strictly smaller.
  const int64_t c = variant >= 0 ? checked_variant(L, list) : 0;
  if (c != 0) {
    int64_t saved_line = 0;
    const ValueId now = variant_value(L, c, saved_line);
    const ValueId old = ins(L, G_K_LOCAL, variant, 0, 0);
    ins(L, G_K_CHKCAST, ins(L, G_K_BIN, G_O_GE, now, old), 1, kCheckSpec);
    L.kir.cur_line = saved_line;
  }
  jump(L, cont);
}

}  // namespace kvc
