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

// A region object (or an optional one): what a store through it changes
// lies in the region that made the object, not where the binding is.
bool object_type(Checker& ck, TypeId t) {
  if (t.raw() <= 0) return false;
  TypeId r = resolve(ck, t);
  if (tk(ck.types, r) == G_TK_OPT) r = resolve(ck, type_as<OptTy>(ck.types, r).payload);
  return tk(ck.types, r) == G_TK_RREF;
}

// The shallowest region the object a local refers to may lie in. A let
// made by new, or by a plain call given no region objects and no Shared
// cells (what such a call returns it made in the innermost region), holds
// an object of its own block's region; any other binding (a var, a copy
// of another, a match or if-let binding, an element read) may hold an
// object of an outer region.
int64_t object_floor(Checker& ck, int64_t l) {
  const SyntaxTree& t = ck.tree();
  const size_t i = static_cast<size_t>(l);
  const NodeId d(ck.body().local_decls[i]);
  if (d.is_none() || syn::kind(t, d) != G_S_VAR || VarDecl{t, d}.is_let() != 1 ||
      (ck.body().local_flags[i] & G_LF_LET) == 0)
    return 0;
  const NodeId init = VarDecl{t, d}.init();
  if (init.is_none()) return 0;
  const int64_t k = syn::kind(t, init);
  if (k == G_E_NEW) return ck.body().local_depths[i];
  if (k != G_E_CALL || syn::kind(t, CallNode{t, init}.callee()) != G_E_IDENT) return 0;
  const ListId args = CallNode{t, init}.args();
  for (int64_t j = 0; j < syn::count_of(t, args); j++) {
    const TypeId at = expr_ty(ck, syn::node_at(t, args, j));
    if (holds_rref(ck, at) || may_hold_rref(ck, at) || reaches_region_cell(ck, at)) return 0;
  }
  return ck.body().local_depths[i];
}

int64_t local_store_depth(Checker& ck, int64_t l, bool through) {
  if (through || refers_type(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]))) return referent_depth(ck, l);
  return ck.body().local_depths[static_cast<size_t>(l)];
}

}  // namespace

// A place written through a reference or a view (p.n with p a reference,
// w.r.n with r a mut reference field, *p, v[i] of a view) keeps the value
// where the reference points, not where the reference itself lives.
int64_t store_depth(Checker& ck, NodeId place, bool into) {
  const SyntaxTree& t = ck.tree();
  NodeId n = place;
  bool through = refers_type(ck, expr_ty(ck, place));
  // A region object reached on the way (the place itself too, when the
  // store goes into what it holds), other than the root's own.
  bool inner_object = into && syn::kind(t, place) != G_E_IDENT && object_type(ck, expr_ty(ck, place));
  for (;;) {
    const int64_t k = syn::kind(t, n);
    if (k == G_E_FIELD || k == G_E_INDEX || k == G_E_OPTFIELD) {
      n = InnerExpr{t, n}.inner();
      if (refers_type(ck, expr_ty(ck, n))) through = true;
      const int64_t nk = syn::kind(t, n);
      if (nk != G_E_IDENT && object_type(ck, expr_ty(ck, n))) inner_object = true;
    } else if (k == G_E_DEREF) {
      through = true;
      n = OperandNode{t, n}.operand();
    } else {
      break;
    }
  }
  if (syn::kind(t, n) != G_E_IDENT) return inner_object ? 0 : region_depth(ck, place);
  const int64_t l = find_local(ck, Ident{t, n}.name());
  if (l < 0 || inner_object) return 0;
  const int64_t depth = local_store_depth(ck, l, through);
  // Through the root's region object: the region that object lies in.
  if (object_type(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)])) && !through)
    return min_i(depth, object_floor(ck, l));
  return depth;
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
  // The root's region object, or one reached on the way, is written.
  int64_t floor = syn::count_of(t, path) > 0 && object_type(ck, cur) ? object_floor(ck, l) : -1;
  for (int64_t i = 0; i < syn::count_of(t, path) && !cur.is_none(); i++) {
    if (refers_type(ck, cur)) through = true;
    if (i > 0 && object_type(ck, cur)) floor = 0;
    const TypeId r = resolve(ck, deref_all(ck, cur));
    const NodeId seg = syn::node_at(t, path, i);
    if (syn::kind(t, seg) == G_SEG_INDEX) {
      cur = tk(ck.types, r) == G_TK_ARRAY ? elem_of(ck, r) : TypeId::none();
      continue;
    }
    const int64_t f = tk(ck.types, r) == G_TK_STRUCT ? field_index(ck, type_as<StructTy>(ck.types, r).decl, SegField{t, seg}.field()) : -1;
    cur = f >= 0 ? field_ty(ck, r, f) : TypeId::none();
  }
  const int64_t depth = local_store_depth(ck, l, through);
  return floor >= 0 ? min_i(depth, floor) : depth;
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
