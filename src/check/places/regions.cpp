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

namespace {

// A value written out of literals alone (none, numbers, text, and struct
// and array literals of those) holds no region object.
bool region_free_value(Checker& ck, NodeId v, int64_t hops = 0) {
  const SyntaxTree& t = ck.tree();
  if (v.is_none() || hops > 32) return false;
  switch (syn::kind(t, v)) {
    case G_E_NONE: case G_E_INT: case G_E_FLOAT: case G_E_STR: case G_E_BOOL: case G_E_CHAR: case G_E_DUR:
      return true;
    case G_E_ARRAY: {
      const ListId items = ArrayLit{t, v}.items();
      for (int64_t i = 0; i < syn::count_of(t, items); i++)
        if (!region_free_value(ck, syn::node_at(t, items, i), hops + 1)) return false;
      return true;
    }
    case G_E_STRUCT: {
      const auto lit = StructLit{t, v};
      if (!lit.spread().is_none()) return false;
      const ListId vals = lit.values();
      for (int64_t i = 0; i < syn::count_of(t, vals); i++)
        if (!region_free_value(ck, syn::node_at(t, vals, i), hops + 1)) return false;
      return true;
    }
    default: return false;
  }
}

}  // namespace

void region_store(Checker& ck, NodeId node, int64_t depth, std::string_view message) {
  if (region_depth(ck, node) > depth && may_hold_rref(ck, expr_ty(ck, node)) && !region_free_value(ck, node))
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

// A body is given region objects when a parameter may hold region
// references or reach a Shared or Weak cell that does. They lie in regions
// its caller opened: a mut parameter's object in the innermost one (the
// caller makes sure of it, E0709), and so does every object the body makes
// outside a reserve block of its own; any object reached from them (a
// field's, an element's, a copy of a parameter that is not mut) may lie in
// an older one, where nothing stored from the innermost one may be kept.
bool given_region_objects(Checker& ck) {
  const auto& b = ck.body();
  for (size_t i = 0; i < b.local_flags.size(); i++) {
    if ((b.local_flags[i] & G_LF_PARAM) == 0) continue;
    const TypeId pt(b.local_types[i]);
    if (holds_rref(ck, pt) || may_hold_rref(ck, pt) || reaches_region_cell(ck, pt)) return true;
  }
  return false;
}

// The region depth of an object no binding tells the region of: outside
// every reserve block of the body (0), or, in a body given region objects,
// older than the innermost region of its caller (-1).
int64_t unknown_floor(Checker& ck) { return given_region_objects(ck) ? -1 : 0; }

// A let made by new, or by a plain call given no region objects and no
// Shared cells (what such a call returns it made in the innermost region),
// holds an object of its own block's region.
// The value a plain let binding of the body is declared with (none for a
// var, a parameter, a capture or a let with no value).
NodeId let_init(Checker& ck, int64_t l) {
  const SyntaxTree& t = ck.tree();
  const size_t i = static_cast<size_t>(l);
  const NodeId d(ck.body().local_decls[i]);
  if (d.is_none() || syn::kind(t, d) != G_S_VAR || VarDecl{t, d}.is_let() != 1 ||
      (ck.body().local_flags[i] & (G_LF_LET | G_LF_PARAM | G_LF_CAPT)) != G_LF_LET)
    return NodeId::none();
  return VarDecl{t, d}.init();
}

bool own_object(Checker& ck, int64_t l) {
  const SyntaxTree& t = ck.tree();
  const NodeId init = let_init(ck, l);
  if (init.is_none()) return false;
  const int64_t k = syn::kind(t, init);
  if (k == G_E_NEW) return true;
  if (k != G_E_CALL || syn::kind(t, CallNode{t, init}.callee()) != G_E_IDENT) return false;
  const ListId args = CallNode{t, init}.args();
  for (int64_t j = 0; j < syn::count_of(t, args); j++) {
    const TypeId at = expr_ty(ck, syn::node_at(t, args, j));
    if (holds_rref(ck, at) || may_hold_rref(ck, at) || reaches_region_cell(ck, at)) return false;
  }
  return true;
}

// The local a let binding copies as it is (let m = a), -1 for any other.
// The one its name finds now is the one it copied when it was declared
// before the binding (a later one of that name hides it).
int64_t copied_local(Checker& ck, int64_t l) {
  const SyntaxTree& t = ck.tree();
  const NodeId init = let_init(ck, l);
  if (init.is_none() || syn::kind(t, init) != G_E_IDENT) return -1;
  const int64_t s = find_local(ck, Ident{t, init}.name());
  return s >= 0 && s < l ? s : -1;
}

// The local whose object a local holds, through let copies.
int64_t object_source(Checker& ck, int64_t l) {
  for (int hops = 0; hops < 16; hops++) {
    const int64_t s = copied_local(ck, l);
    if (s < 0) return l;
    l = s;
  }
  return -1;
}

// Whether the region the object a local refers to lies in is known: a
// parameter's own (the innermost one of the caller), or that of the block
// an own object was made in, reached through let copies.
bool known_object(Checker& ck, int64_t l) {
  const int64_t s = object_source(ck, l);
  if (s < 0) return false;
  const int64_t f = ck.body().local_flags[static_cast<size_t>(s)];
  if ((f & G_LF_PARAM) != 0) return s == l || (f & G_LF_LET) == 0;
  return own_object(ck, s);
}

// The shallowest region the object a local refers to may lie in: a mut
// parameter's, the innermost one of the caller; an own object's, its
// block's; a copy's, its source's; any other binding's (a var, a match or
// if-let binding, an element read, a copy of a parameter that is not mut)
// may hold an object of an outer region.
int64_t object_floor(Checker& ck, int64_t l) {
  if (!known_object(ck, l)) return unknown_floor(ck);
  const int64_t s = object_source(ck, l);
  return (ck.body().local_flags[static_cast<size_t>(s)] & G_LF_PARAM) != 0 ? 0
                                                                           : ck.body().local_depths[static_cast<size_t>(s)];
}

int64_t local_store_depth(Checker& ck, int64_t l, bool through) {
  if (through || refers_type(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]))) return referent_depth(ck, l);
  return ck.body().local_depths[static_cast<size_t>(l)];
}

}  // namespace

bool passed_object_store_check(Checker& ck, NodeId place, NodeId value, TypeId vt) {
  if (vt.is_none() || !(holds_rref(ck, vt) || may_hold_rref(ck, vt)) || region_free_value(ck, value)) return false;
  const SyntaxTree& t = ck.tree();
  NodeId n = place;
  for (int64_t k = syn::kind(t, n); k == G_E_FIELD || k == G_E_INDEX || k == G_E_OPTFIELD; k = syn::kind(t, n)) {
    if (n != place && object_type(ck, expr_ty(ck, n))) return false;
    n = InnerExpr{t, n}.inner();
  }
  if (n == place || syn::kind(t, n) != G_E_IDENT) return false;
  const int64_t l = find_local(ck, Ident{t, n}.name());
  if (l < 0 || !object_type(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]))) return false;
  const int64_t s = object_source(ck, l);
  if (s < 0 || s == l || (ck.body().local_flags[static_cast<size_t>(s)] & (G_LF_PARAM | G_LF_LET)) != (G_LF_PARAM | G_LF_LET))
    return false;
  err_name(ck, n, "E0710", "writing to a region object passed in needs a mut parameter:", NameId(ck.body().local_names[static_cast<size_t>(s)]));
  return true;
}

// A place written through a reference or a view (p.n with p a reference,
// w.r.n with r a mut reference field, *p, v[i] of a view) keeps the value
// where the reference points, not where the reference itself lives.
int64_t store_depth(Checker& ck, NodeId place, bool into, bool* known) {
  const SyntaxTree& t = ck.tree();
  if (known != nullptr) *known = false;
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
  if (syn::kind(t, n) != G_E_IDENT) return inner_object ? unknown_floor(ck) : region_depth(ck, place);
  const int64_t l = find_local(ck, Ident{t, n}.name());
  if (l < 0) return 0;
  if (inner_object) return unknown_floor(ck);
  const int64_t depth = local_store_depth(ck, l, through);
  // Through the root's region object: the region that object lies in.
  if (object_type(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)])) && !through) {
    if (known != nullptr) *known = known_object(ck, l);
    return min_i(depth, object_floor(ck, l));
  }
  return depth;
}

TypeId ref_step_type(Checker& ck, TypeId cur, NodeId seg) {
  const SyntaxTree& t = ck.tree();
  const TypeId r = resolve(ck, deref_all(ck, cur));
  if (syn::kind(t, seg) == G_SEG_INDEX) return tk(ck.types, r) == G_TK_ARRAY ? elem_of(ck, r) : TypeId::none();
  const int64_t f = tk(ck.types, r) == G_TK_STRUCT ? field_index(ck, type_as<StructTy>(ck.types, r).decl, SegField{t, seg}.field()) : -1;
  return f >= 0 ? field_ty(ck, r, f) : TypeId::none();
}

// The same for the place a mut borrow names (std::replace(mut &w.r.n, v)):
// its steps are walked by their types from the root local.
int64_t ref_store_depth(Checker& ck, NodeId ref, bool* known) {
  const SyntaxTree& t = ck.tree();
  if (known != nullptr) *known = false;
  const int64_t l = find_local(ck, RefNode{t, ref}.root());
  if (l < 0) return 0;
  const ListId path = RefNode{t, ref}.path();
  TypeId cur(ck.body().local_types[static_cast<size_t>(l)]);
  bool through = false;
  // The root's region object, or one reached on the way, is written.
  const bool root_object = syn::count_of(t, path) > 0 && object_type(ck, cur);
  bool inner_object = false;
  for (int64_t i = 0; i < syn::count_of(t, path) && !cur.is_none(); i++) {
    if (refers_type(ck, cur)) through = true;
    if (i > 0 && object_type(ck, cur)) inner_object = true;
    cur = ref_step_type(ck, cur, syn::node_at(t, path, i));
  }
  const int64_t depth = local_store_depth(ck, l, through);
  if (inner_object) return unknown_floor(ck);
  if (!root_object) return depth;
  if (known != nullptr) *known = !through && known_object(ck, l);
  return min_i(depth, object_floor(ck, l));
}

namespace {

// Whether a value of the type holds a growable array in place (itself, or
// through the fields of a struct or the elements of a fixed-length array).
bool holds_growable(Checker& ck, TypeId ty, int64_t hops = 0) {
  const TypeId r = resolve(ck, ty);
  if (r.raw() <= 0 || hops > 16) return false;
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_ARRAY)
    return ck.types.term[static_cast<size_t>(r.raw())] == 0 || holds_growable(ck, elem_of(ck, r), hops + 1);
  if (k != G_TK_STRUCT) return false;
  const NodeId d = type_as<StructTy>(ck.types, r).decl;
  for (int64_t i = 0; i < syn::count_of(ck.tree(), StructDecl{ck.tree(), d}.members()); i++)
    if (holds_growable(ck, field_ty(ck, r, i), hops + 1)) return true;
  return false;
}

// An array field of a region object grows where its region's arena has its
// top: in the innermost region open on that arena. So it may grow only
// while the object's region is the innermost one: the object is not one
// that may lie in an older region of the caller (store depth -1), the
// binding it is reached from was declared in the innermost block (depth),
// and the object is known to lie in that block's region (known: an own
// object made there, a copy of one, or a parameter's while no reserve
// block is open). Any other object (a var's, an if-let or match binding's,
// an element's, one reached through a field) may lie in any region open
// around it: it grows only while no more than one is open, and in a body
// that makes objects in its caller's region too, only while none is.
// What a growth the check refuses does, in its messages.
const char* growth_verb(bool borrowed) { return borrowed ? "borrowed mutably" : "pushed to"; }

void region_growth_check(Checker& ck, NodeId site, int64_t store, int64_t depth, bool known, bool borrowed) {
  const int64_t open = ck.body().reserve_depth;
  const std::string verb = growth_verb(borrowed);
  if (store < 0)
    err(ck, site, "E0709",
        "an array of a region object grows in that object's region: this object may lie in an older region of the "
        "caller (it is neither a mut parameter's object nor one made here), so it cannot be " + verb + " here");
  else if (depth != open || (known && store != open))
    err(ck, site, "E0709",
        std::string("an array of an object in an outer region grows in that region: ") +
            (borrowed ? "borrow it mutably" : "push to it") + " outside the inner reserve block");
  else if (!known && open > 1)
    err(ck, site, "E0709",
        "an array of a region object grows in the innermost region open: this object may lie in an outer region (it "
        "is neither a let made in this block by new or a call nor a let copy of one), so it cannot be " + verb +
            " inside an inner reserve block");
  else if (!known && open == 1)
    ck.region_growths.push_back(Checker::RegionGrowth{DeclId(ck.body().cur_fn), site, borrowed});
}

}  // namespace

void region_push_growth_check(Checker& ck, NodeId site, NodeId place) {
  if (!in_region_object(ck, place)) return;
  bool known = false;
  const int64_t store = store_depth(ck, place, true, &known);
  region_growth_check(ck, site, store, region_depth(ck, place), known, false);
}

void region_borrow_growth_check(Checker& ck, NodeId ref, TypeId target) {
  if (ref == NodeId(ck.place_arg_take) || ref == NodeId(ck.loop_walk_ref) || !holds_growable(ck, target)) return;
  const int64_t l = find_local(ck, RefNode{ck.tree(), ref}.root());
  bool known = false;
  const int64_t store = ref_store_depth(ck, ref, &known);
  region_growth_check(ck, ref, store, l < 0 ? 0 : ck.body().local_depths[static_cast<size_t>(l)], known, true);
}

void region_growth_pass(Checker& ck) {
  const std::vector<Checker::RegionGrowth> growths = ck.region_growths;
  for (const Checker::RegionGrowth& g : growths)
    if (region_allocating(ck, g.fn))
      err(ck, g.site, "E0709",
          std::string("an array of a region object grows in the innermost region open: this object may lie in the "
                      "caller's region (this function makes objects there too, outside its reserve blocks), so it "
                      "cannot be ") +
              growth_verb(g.borrowed) + " inside a reserve block");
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
