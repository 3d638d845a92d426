// Run-time checks of a recursive function's #variant: its value at the
// function's entry is kept in a slot, and every call inside the function's
// cycle of the call graph computes the callee's variant for the call's
// arguments and traps unless it is >= 0 and below that entry value. A call
// whose check the verifier proved is left alone.
#include <vector>

#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// Both functions lie in one cycle of the call graph.
bool rec_call(Lowerer& L, NodeId f, NodeId g) {
  if (f.is_none() || g.is_none()) return false;
  const int64_t c = L.ck->component_of(NodeId{f});
  return c != 0 && c == L.ck->component_of(NodeId{g});
}

// The variant's check form of a function, 0 when it has none.
int64_t variant_form(Lowerer& L, NodeId fn) {
  const NodeId v = L.ck->fn_variant(NodeId{fn});
  return !v.is_none() ? L.ck->spec_chk(NodeId(v)).raw() : 0;
}

// The slot holding the entry value of fn's variant in the function being
// lowered, -1 when it has none.
int32_t entry_slot(const Lowerer& L, NodeId fn) {
  for (size_t i = L.entry_variants.size(); i-- > 0;)
    if (L.entry_variants[i].fn == fn.raw() && L.entry_variants[i].first == L.first_value) return L.entry_variants[i].slot;
  return -1;
}

// The callee's variant computed with its parameters bound to the call's
// argument values; every binding is undone after.
ValueId variant_at(Lowerer& L, NodeId callee, int64_t form, const std::vector<ValueId>& args) {
  const size_t undo_mark = L.undo.size();
  const ListId params = lo::view<FnDecl>(L, callee).params();
  size_t j = 0;
  for (int64_t i = 0, n = lo::nlen(L, params); i < n && j < args.size(); i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_TPARAM) continue;
    const NameId name = lo::view<ParamDecl>(L, p).name();
    const int32_t slot = new_slot(L);
    bind(L, NameId(name), slot, rs(L, TypeId(L.inst.ty_of(lo::view<ParamDecl>(L, p).type()))));
    ins(L, G_K_SETLOCAL, slot, args[j++], 0);
  }
  const ValueId v = lower_expr(L, NodeId(form));
  unbind_to(L, undo_mark);
  return v;
}

}  // namespace

void entry_variant(Lowerer& L, NodeId decl) {
  const int64_t form = variant_form(L, decl);
  if (form == 0 || !rec_call(L, decl, decl)) return;
  const ValueId v = lower_expr(L, NodeId(form));
  const int32_t slot = new_slot(L);
  ins(L, G_K_SETLOCAL, slot, v, 0);
  L.entry_variants.push_back({decl.raw(), slot, L.first_value});
}

void rec_variant(Lowerer& L, NodeId call, NodeId callee, const std::vector<ValueId>& args) {
  const NodeId caller = L.cur_fn;
  if (!rec_call(L, caller, callee)) return;
  if (proven_out(L, call, kProvenSpec)) return;
  const int64_t form = variant_form(L, callee);
  const int32_t old_slot = entry_slot(L, caller);
  if (form == 0 || old_slot < 0) return;
  const ValueId now = variant_at(L, callee, form, args);
  const ValueId old = ins(L, G_K_LOCAL, old_slot, 0, 0);
  const ValueId bad = ins(L, G_K_BIN, G_O_PIPE, ins(L, G_K_BIN, G_O_LT, now, konst(L, 0)),
                          ins(L, G_K_BIN, G_O_GE, now, old));
  ins(L, G_K_CHKCAST, bad, 1, kCheckSpec);
}

}  // namespace kvc
