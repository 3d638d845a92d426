// Region values: references to objects made with new in a reserve block.
//
// Every checked expression records a region depth: how deep in the nest of
// reserve blocks lies the innermost region its value may point into (0 for
// none, or for a region the caller provides). A region object may not be
// kept where it outlives its region: in a variable, array or object of an
// outer region, or in a function's result when the function's own reserve
// block made it. A struct that lives in regions is only ever made by new and
// held by reference.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

int64_t region_depth(const Checker& ck, NodeId node) {
  if (node.raw() <= 0) return 0;
  const auto& col = ck.node[NC_REGION_DEPTH];
  const size_t i = syn::at(ck.tree(), node);
  return i < col.size() ? col[i] : 0;
}

void region_store(Checker& ck, NodeId node, int64_t depth, std::string_view message) {
  if (region_depth(ck, node) > depth && holds_rref(ck, expr_ty(ck, node)))
    err(ck, node, "E0707", std::string(message));
}

void region_lit_check(Checker& ck, NodeId node, TypeId ty) {
  const TypeId r = resolve(ck, ty);
  if (tk(ck.types, r) != G_TK_STRUCT || node == NodeId(ck.body().new_value)) return;
  const NodeId decl = ta_node(ck.types, r);
  const auto& flags = ck.node[NC_REGION_STRUCT];
  if (decl.raw() > 0 && static_cast<size_t>(decl.raw()) < flags.size() && flags[static_cast<size_t>(decl.raw())] == 1)
    err_name(ck, node, "E0712", "this type is created with new elsewhere, so it lives in regions: write new",
             StructLit{ck.tree(), node}.name());
}

void region_ref_check(Checker& ck, NodeId node, TypeId ty) {
  const TypeId r = resolve(ck, ty);
  if (tk(ck.types, r) == G_TK_REF && kind_of(ck, ta_type(ck.types, r)) == G_TK_RREF)
    err(ck, node, "E0713", "an object in a region is already a reference: use it without &");
}

void region_call_args(Checker& ck, NodeId call, DeclId decl) {
  const SyntaxTree& t = ck.tree();
  // The callee writes region objects when it takes one through a mut
  // parameter: it may link them together, so they must share one region,
  // the innermost one open at the call.
  const ListId params = FnDecl{t, decl}.params();
  bool writes = false;
  for (int64_t i = 0; i < syn::nlen(t, params) && !writes; i++) {
    const NodeId p = syn::node_at(t, params, i);
    writes = syn::kind(t, p) == G_D_PARAM && ParamDecl{t, p}.is_mut() != 0 &&
             holds_rref(ck, ty_of(ck, ParamDecl{t, p}.type()));
  }
  if (!writes) return;
  const ListId args = CallNode{t, call}.args();
  for (int64_t j = 0; j < syn::nlen(t, args); j++) {
    const NodeId a = syn::node_at(t, args, j);
    if (holds_rref(ck, expr_ty(ck, a)) && region_depth(ck, a) != ck.body().reserve_depth)
      err(ck, a, "E0709",
          "a function that writes region objects needs them from the innermost region: make this call outside the "
          "inner reserve block");
  }
}

}  // namespace kvc
