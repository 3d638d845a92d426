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
  if (node.is_none()) return 0;
  const auto& col = ck.node[NC_REGION_DEPTH];
  const size_t i = syn::at(ck.tree(), node);
  return i < col.size() ? col[i] : 0;
}

void region_store(Checker& ck, NodeId node, int64_t depth, std::string_view message) {
  if (region_depth(ck, node) > depth && may_hold_rref(ck, expr_ty(ck, node)))
    err(ck, node, "E0707", std::string(message));
}

namespace {

// The shallowest region depth of what a local that refers (a reference or
// a view) may point into: the depths of the locals its loans are on. A
// parameter's or a global's referent, or one no loan names, lies outside
// every reserve block of the function.
int64_t referent_depth(Checker& ck, int64_t l) {
  const std::vector<LoanId> held = owned(ck, ck.body().local_uids[static_cast<size_t>(l)]);
  if (held.empty()) return 0;
  int64_t d = ck.body().local_depths[static_cast<size_t>(l)];
  for (size_t i : loan_rows(ck, held)) {
    const int64_t k = ck.body().loans[i].key > 0 ? local_of_uid(ck, ck.body().loans[i].key) : -1;
    d = min_i(d, k < 0 ? 0 : ck.body().local_depths[static_cast<size_t>(k)]);
  }
  return d;
}

bool refers_type(Checker& ck, TypeId t) { return is_ref(ck, t) || is_opt_ref(ck, t) || kind_of(ck, t) == G_TK_VIEW; }

int64_t local_store_depth(Checker& ck, int64_t l, bool through) {
  if (through || refers_type(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]))) return referent_depth(ck, l);
  return ck.body().local_depths[static_cast<size_t>(l)];
}

}  // namespace

// A place written through a reference or a view (p.n with p a reference,
// w.r.n with r a mut reference field, *p, v[i] of a view) keeps the value
// where the reference points, not where the reference itself lives.
int64_t store_depth(Checker& ck, NodeId place) {
  const SyntaxTree& t = ck.tree();
  NodeId n = place;
  bool through = refers_type(ck, expr_ty(ck, place));
  for (;;) {
    const int64_t k = syn::kind(t, n);
    if (k == G_E_FIELD || k == G_E_INDEX || k == G_E_OPTFIELD) {
      n = InnerExpr{t, n}.inner();
      if (refers_type(ck, expr_ty(ck, n))) through = true;
    } else if (k == G_E_DEREF) {
      through = true;
      n = OperandNode{t, n}.operand();
    } else {
      break;
    }
  }
  if (syn::kind(t, n) != G_E_IDENT) return region_depth(ck, place);
  const int64_t l = find_local(ck, Ident{t, n}.name());
  return l < 0 ? 0 : local_store_depth(ck, l, through);
}

// The same for the place a mut borrow names (std::replace(mut &w.r.n, v)):
// its steps are walked by their types from the root local.
int64_t ref_store_depth(Checker& ck, NodeId ref) {
  const SyntaxTree& t = ck.tree();
  const int64_t l = find_local(ck, RefNode{t, ref}.root());
  if (l < 0) return 0;
  const ListId path = RefNode{t, ref}.path();
  TypeId cur(ck.body().local_types[static_cast<size_t>(l)]);
  bool through = false;
  for (int64_t i = 0; i < syn::count_of(t, path) && !cur.is_none(); i++) {
    if (refers_type(ck, cur)) through = true;
    const TypeId r = resolve(ck, deref_all(ck, cur));
    const NodeId seg = syn::node_at(t, path, i);
    if (syn::kind(t, seg) == G_SEG_INDEX) {
      cur = tk(ck.types, r) == G_TK_ARRAY ? elem_of(ck, r) : TypeId::none();
      continue;
    }
    const int64_t f = tk(ck.types, r) == G_TK_STRUCT ? field_index(ck, type_as<StructTy>(ck.types, r).decl, SegField{t, seg}.field()) : -1;
    cur = f >= 0 ? field_ty(ck, r, f) : TypeId::none();
  }
  return local_store_depth(ck, l, through);
}

void region_lit_check(Checker& ck, NodeId node, TypeId ty) {
  const TypeId r = resolve(ck, ty);
  if (tk(ck.types, r) != G_TK_STRUCT || node == NodeId(ck.body().new_value)) return;
  const NodeId decl = type_as<StructTy>(ck.types, r).decl;
  const auto& flags = ck.node[NC_REGION_STRUCT];
  if (!decl.is_none() && static_cast<size_t>(decl.raw()) < flags.size() && flags[static_cast<size_t>(decl.raw())] == 1)
    err_name(ck, node, "E0712", "this type is created with new elsewhere, so it lives in regions: write new",
             StructLit{ck.tree(), node}.name());
}

void region_ref_check(Checker& ck, NodeId node, TypeId ty) {
  const TypeId r = resolve(ck, ty);
  if (tk(ck.types, r) == G_TK_REF && kind_of(ck, type_as<RefTy>(ck.types, r).target) == G_TK_RREF)
    err(ck, node, "E0713", "an object in a region is already a reference: use it without &");
}

}  // namespace kvc
