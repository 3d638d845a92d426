// The write of a place: one path that every form which changes what a
// place holds goes through: assignment and compound assignment, push, pop,
// clear and __str_add, std::take and std::replace, a field or element
// written through a match binding, and a call whose callee writes through
// one of its mut parameters.
//
// write_place applies the rules of the place before the stored value is
// typed: who may write it (let bindings and fields, shared references and
// views, Sealed values, region objects passed in), the loans on what is
// written (the variable's, and a region object's through any binding of
// it), a write through a Shared payload (the run-time borrow check of an
// unlocked one, the statement lock of a locked one, the race tables), and
// the holds that keep the place's root and array still while the value is
// typed. store_into applies the rules of the store once the value is
// typed: references kept in a Shared value, a global or through a
// reference, the region store rule at the place's depth, and the loans the
// value hands to the place's root.
#include <algorithm>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

bool is_place_step(int64_t k) { return k == G_E_FIELD || k == G_E_INDEX; }

constexpr const char* kRefInField = "cannot write through a reference stored in a field";
constexpr const char* kBorrowedWrite = "cannot modify a value while it is borrowed:";

void shared_write(Checker& ck, NodeId n, TypeId s) {
  if (lock_of(ck, s) == 0) ck.unlocked_shared_writes.put(n.raw(), 1);
  tb_shared_write(ck, s, n);
  lk_use(ck, n, s, 1);
  ck.shared_written = n;
}

// The region struct a type refers to as a region object, none for any
// other type (an optional's payload counts: `&Node?`).
NodeId region_struct(Checker& ck, TypeId t) {
  if (t.raw() <= 0) return NodeId::none();
  TypeId r = resolve(ck, t);
  if (tk(ck.types, r) == G_TK_OPT) r = resolve(ck, type_as<OptTy>(ck.types, r).payload);
  if (tk(ck.types, r) != G_TK_RREF) return NodeId::none();
  const TypeId s = resolve(ck, type_as<RRefTy>(ck.types, r).target);
  return tk(ck.types, s) == G_TK_STRUCT ? NodeId(type_as<StructTy>(ck.types, s).decl) : NodeId::none();
}

// The loan path of a region object's part: the struct's name, then the
// fields from the object to the part.
ListId object_path(Checker& ck, NodeId decl, const std::vector<NameId>& fields) {
  std::vector<NameId> path{StructDecl{ck.tree(), decl}.name()};
  path.insert(path.end(), fields.begin(), fields.end());
  return name_list(ck, path);
}

// Whether a loan's path and a part's fields overlap (either is a prefix of
// the other); the loan path's first `skip` words are left aside.
bool part_overlaps(const Checker& ck, ListId path, int64_t skip, const std::vector<NameId>& fields) {
  const SyntaxTree& t = ck.tree();
  const int64_t n = syn::count_of(t, path) - skip;
  for (int64_t i = 0; i < n && i < static_cast<int64_t>(fields.size()); i++)
    if (syn::nat(t, path, skip + i) != fields[static_cast<size_t>(i)].raw()) return false;
  return true;
}

// The strongest loan on a part of the region objects of a struct, apart
// from the loans listed: the loans made into such objects
// (kRegionObjects), and those of the locals that refer to one, whichever
// binding the loan was taken through.
int64_t object_loan_mode(Checker& ck, NodeId decl, const std::vector<NameId>& fields,
                         const std::vector<LoanId>& apart) {
  const SyntaxTree& t = ck.tree();
  const int64_t name = StructDecl{t, decl}.name().raw();
  int64_t m = 0;
  for (const Loan& l : ck.body().loans) {
    if (l.mode <= m || is_via(ck, l.path) || has_id(apart, l.id)) continue;
    if (l.key == kRegionObjects) {
      if (syn::count_of(t, l.path) > 0 && syn::nat(t, l.path, 0) == name && part_overlaps(ck, l.path, 1, fields))
        m = l.mode;
    } else if (l.key > 0) {
      const int64_t o = local_of_uid(ck, l.key);
      if (o >= 0 && region_struct(ck, TypeId(ck.body().local_types[static_cast<size_t>(o)])) == decl &&
          part_overlaps(ck, l.path, 0, fields))
        m = l.mode;
    }
  }
  return m;
}

// A write into region objects: every region object the place goes into
// (a base of one of its steps that refers to one, walked from the written
// place to its root; and the place itself when what it refers to is what
// changes), may be borrowed through any binding of it, so the loans on
// region objects of its struct are the ones that count (E0410).
void region_objects_written(Checker& ck, NodeId place, bool contents) {
  const SyntaxTree& t = ck.tree();
  // The loans on the object at node `at`: the fields from it to the place
  // (after the last index or dereference) name the part written.
  auto test = [&](NodeId s, NodeId at) {
    std::vector<NameId> fields;
    for (NodeId n = place; n != at; n = InnerExpr{t, n}.inner()) {
      if (syn::kind(t, n) == G_E_FIELD)
        fields.insert(fields.begin(), FieldNode{t, n}.field());
      else
        fields.clear();
    }
    if (ck.body().cur_fn != 0)
      ck.gwrites.push_back(Checker::GlobalWrite{cur_fn(ck),
                                                region_object_key(ck, s, fields.empty() ? NameId::none() : fields[0]),
                                                place, 0});
    if (object_loan_mode(ck, s, fields, {}) == 0) return;
    NodeId root = place;
    while (is_place_step(syn::kind(t, root)) || syn::kind(t, root) == G_E_DEREF) root = InnerExpr{t, root}.inner();
    err_name(ck, place, "E0410", kBorrowedWrite,
             syn::kind(t, root) == G_E_IDENT ? Ident{t, root}.name() : StructDecl{t, s}.name());
  };
  if (contents)
    if (const NodeId s = region_struct(ck, place_base_ty(ck, place)); !s.is_none()) test(s, place);
  for (NodeId n = place;;) {
    const int64_t k = syn::kind(t, n);
    if (k != G_E_FIELD && k != G_E_INDEX && k != G_E_DEREF && k != G_E_OPTFIELD) return;
    n = InnerExpr{t, n}.inner();
    if (const NodeId s = region_struct(ck, place_base_ty(ck, n)); !s.is_none()) test(s, n);
  }
}

// The depth of the Shared cell a place reaches through its base b (a node
// of Shared type): a cell this block made itself (a local declared with
// Shared(...) and never given another) lives where the local does; any
// other cell may have owners outside every reserve block open here.
int64_t local_cell_depth(Checker& ck, int64_t l) {
  const SyntaxTree& t = ck.tree();
  if (l < 0) return 0;
  const NodeId d(ck.body().local_decls[static_cast<size_t>(l)]);
  // Only a let binding is sure to hold the cell it was made with: a var
  // may be given another owner's cell by assignment, std::replace or a mut
  // borrow, in this statement or a later one of a loop.
  if (d.is_none() || syn::kind(t, d) != G_S_VAR || VarDecl{t, d}.is_let() != 1 ||
      (ck.body().local_flags[static_cast<size_t>(l)] & G_LF_LET) == 0)
    return 0;
  return shared_made(ck, VarDecl{t, d}.init()) ? ck.body().local_depths[static_cast<size_t>(l)] : 0;
}

int64_t cell_depth(Checker& ck, NodeId b) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, b) != G_E_IDENT) return 0;
  return local_cell_depth(ck, find_local(ck, Ident{t, b}.name()));
}

bool is_cell_type(Checker& ck, TypeId t) {
  return t.raw() > 0 && (kind_of(ck, t) == G_TK_SHARED || kind_of(ck, t) == G_TK_WEAK);
}

// The region depth a value stored at the place must not exceed.
int64_t place_depth(Checker& ck, const PlaceWrite& w) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, w.place);
  if (k == G_E_IDENT && w.of == WriteOf::kReplaced) {
    const int64_t l = find_local(ck, Ident{t, w.place}.name());
    return l < 0 ? 0 : ck.body().local_depths[static_cast<size_t>(l)];
  }
  const NodeId at = w.of == WriteOf::kReplaced && is_place_step(k) ? InnerExpr{t, w.place}.inner() : w.place;
  // *p = v replaces what p's referent holds; any other place is written
  // inside the value at `at`.
  int64_t depth = store_depth(ck, at, !(w.of == WriteOf::kReplaced && k == G_E_DEREF));
  for (NodeId n = at;; n = InnerExpr{t, n}.inner()) {
    const TypeId bt = place_base_ty(ck, n);
    if (is_cell_type(ck, bt))
      depth = min_i(depth, cell_depth(ck, n));
    if (!is_place_step(syn::kind(t, n)) && syn::kind(t, n) != G_E_DEREF) break;
  }
  return depth;
}

const char* region_message(const Checker& ck, const PlaceWrite& w, int64_t depth) {
  const int64_t k = syn::kind(ck.tree(), w.place);
  if (depth < 0)
    return "this object may lie in an older region of the caller than what is stored into it (it is neither a mut "
           "parameter's object nor one made here)";
  if (w.of == WriteOf::kChanged || k == G_E_INDEX)
    return "an object of an inner region cannot be kept in an array that outlives the region";
  if (k == G_E_FIELD)
    return "an object of an inner region cannot be stored in an object of an outer one (it would outlive its region)";
  return "this object lives in an inner region: a variable declared outside that reserve block cannot keep it";
}

// The rules of a variable given a new value as a whole (x = v, take or
// replace of mut &x).
int64_t variable_write(Checker& ck, NodeId site, NodeId target) {
  SyntaxTree& t = ck.tree();
  const NameId name = Ident{t, target}.name();
  const bool assignment = syn::kind(t, site) == G_E_ASSIGN;
  const int64_t l = find_local(ck, name);
  if (l < 0) {
    const VarDecl global{t, sym_decl(ck, name)};
    if (global.is_let() == 1) err_name(ck, target, "E0413", "cannot assign to immutable binding", name);
    if (loan_mode(ck, global_root(name)) != 0)
      loan_conflict(ck, target, "E0410", "cannot assign to a variable while it is borrowed:", name, global_root(name),
                    ListId::none());
    ck.whole_assign = true;
    tb_global(ck, name.raw(), 2, target);
    ck.whole_assign = false;
    return global_root(name);
  }
  const size_t i = static_cast<size_t>(l);
  const int64_t f = ck.body().local_flags[i];
  if ((f & G_LF_CAPPRIM) != 0) e0435(ck, ck.body().closure_marker - 1, target, name);
  if ((f & G_LF_LET) != 0) err_name(ck, target, "E0413", "cannot assign to immutable binding", name);
  if (loan_mode(ck, ck.body().local_uids[i]) != 0)
    loan_conflict(ck, target, "E0410", "cannot assign to a variable while it is borrowed:", name,
                  ck.body().local_uids[i], ListId::none());
  tb_touch_local(ck, l, 1, target);
  if (assignment && ck.body().local_decls[i] > 0) ck.node[NC_MARKS_A][syn::at(t, NodeId(ck.body().local_decls[i]))] |= 4;
  return ck.body().local_uids[i];
}

}  // namespace

// ---- the rules of the place -----------------------------------------------------------------

int64_t place_check_in(Checker& ck, NodeId node) {
  SyntaxTree& t = ck.tree();
  ck.through_ref = 0;
  sealed_write_check(ck, node);
  const int64_t nk = syn::kind(t, node);
  if (nk != G_E_IDENT && static_cast<int32_t>(expr_type(ck, node)) > 0 && kind_of(ck, expr_ty(ck, node)) == G_TK_SHARED) {
    shared_write(ck, node, expr_ty(ck, node));
    return 0;
  }
  if (is_place_step(nk) && is_ref(ck, expr_ty(ck, node)) && !mut_field(ck, node))
    err(ck, node, "E0423", kRefInField);
  if (is_place_step(nk) && static_cast<int32_t>(expr_type(ck, node)) > 0 && kind_of(ck, expr_ty(ck, node)) == G_TK_VIEW &&
      !mut_field(ck, node))
    err(ck, node, "E0415", "cannot write through a view stored in a field or element: it is read-only there, as a reference is");
  NodeId n = node;
  for (;;) {
    const int64_t k = syn::kind(t, n);
    if (is_place_step(k)) {
      const NodeId e = InnerExpr{t, n}.inner();
      if (is_ref(ck, expr_ty(ck, e)) && syn::kind(t, e) != G_E_IDENT && !mut_field(ck, e))
        err(ck, n, "E0423", kRefInField);
      if (mut_field(ck, e)) ck.through_ref = 1;
      if (k == G_E_FIELD) let_field_check(ck, n, e);
      const TypeId h = place_base_ty(ck, e);
      if (h.raw() > 0 && kind_of(ck, h) == G_TK_SHARED) {
        shared_write(ck, e, h);
        ck.through_ref = 0;
        return 0;
      }
      n = e;
    } else if (k == G_E_DEREF) {
      ck.through_ref = 1;
      n = OperandNode{t, n}.operand();
      if (syn::kind(t, n) != G_E_IDENT && !mut_field(ck, n)) err(ck, n, "E0423", kRefInField);
    } else if (k == G_E_IDENT) {
      break;
    } else {
      return 0;
    }
  }
  const NameId name = Ident{t, n}.name();
  const int64_t l = find_local(ck, name);
  if (l < 0) {
    if (sym(ck, name) != G_SY_GLOBAL) return 0;
    const NodeId d = sym_decl(ck, name);
    const VarDecl global{t, d};
    if (global.is_let() == 1) err_name(ck, n, "E0413", "cannot assign to immutable binding", name);
    const int64_t key = global_root(name);
    const TypeId gt = !global.type().is_none() ? ty_of(ck, global.type()) : expr_ty(ck, d);
    const ListId p = loan_mode(ck, key) != 0 ? loan_path(ck, gt, place_path(ck, NodeId(ck.loan_path_place)))
                                             : ListId::none();
    if (loan_mode_at(ck, key, p) != 0) loan_conflict(ck, n, "E0410", kBorrowedWrite, name, key, p);
    tb_global(ck, name.raw(), 2, n);
    return key;
  }
  const size_t i = static_cast<size_t>(l);
  const TypeId ty(ck.body().local_types[i]);
  tb_touch_local(ck, l, kind_of(ck, ty) == G_TK_SHARED ? 0 : 1, n);
  if ((ck.body().local_flags[i] & G_LF_DRAINED) != 0) set_flags(ck, l, ck.body().local_flags[i] & ~G_LF_DRAINED);
  const int64_t f = ck.body().local_flags[i];
  const TypeId r = resolve(ck, ty);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_SHARED) {
    shared_write(ck, node, ty);
    ck.through_ref = 0;
    return 0;
  }
  const bool region = k == G_TK_RREF || (k == G_TK_OPT && holds_rref(ck, r));
  if (region) {
    if ((f & (G_LF_PARAM | G_LF_LET)) == (G_LF_PARAM | G_LF_LET))
      err_name(ck, n, "E0710", "writing to a region object passed in needs a mut parameter:", name);
    ck.through_ref = 0;
  } else if (k == G_TK_VIEW) {
    ck.through_ref = 1;
    if ((f & G_LF_EXCL) == 0)
      err_name(ck, n, "E0415", "cannot write through a shared view (make it with mut xs[a..b]):", name);
  } else if (k == G_TK_REF) {
    ck.through_ref = 1;
    if ((f & G_LF_EXCL) == 0) shared_ref_err(ck, n, "cannot write through a shared reference (take it with mut &):", name);
  } else if ((f & G_LF_LET) != 0) {
    err_name(ck, n, "E0413", "cannot assign to immutable binding", name);
  }
  // A region object is written through the reference the local holds: the
  // loans on that local's parts count as for any other variable, and those
  // taken through other bindings of the object are its own.
  const int64_t u = ck.body().local_uids[i];
  const ListId p =
      loan_mode(ck, u) != 0 ? loan_path(ck, ty, place_path(ck, NodeId(ck.loan_path_place))) : ListId::none();
  if (loan_mode_at(ck, u, p) != 0) loan_conflict(ck, n, "E0410", kBorrowedWrite, name, u, p);
  return u;
}

int64_t place_check(Checker& ck, NodeId node) {
  const NodeId saved_root = ck.body().place_root;
  const ListId saved_path = ck.body().place_path;
  ck.loan_path_place = ck.loan_path_override != 0 ? ck.loan_path_override : node.raw();
  ck.loan_path_override = 0;
  if (ck.body().spawn_depth > 0 && ck.body().place_root.is_none()) {
    const SyntaxTree& t = ck.tree();
    NodeId n = node;
    while (is_place_step(syn::kind(t, n)) || syn::kind(t, n) == G_E_DEREF) n = InnerExpr{t, n}.inner();
    ck.body().place_root = n;
    ck.body().place_path = place_path(ck, node);
  }
  const int64_t r = place_check_in(ck, node);
  ck.body().place_root = saved_root;
  ck.body().place_path = saved_path;
  return r;
}

// ---- the write path ---------------------------------------------------------------------------

PlaceWrite write_place(Checker& ck, NodeId site, NodeId place, WriteOf of, bool value_follows) {
  const SyntaxTree& t = ck.tree();
  PlaceWrite w;
  w.site = site;
  w.place = place;
  w.of = of;
  const int64_t k = syn::kind(t, place);
  NodeId container = place;
  if (of == WriteOf::kChanged) {
    w.root = place_check(ck, place);
  } else if (k == G_E_IDENT) {
    w.root = variable_write(ck, site, place);
    container = NodeId::none();
  } else if (k == G_E_FIELD) {
    // An assignment to s.f is judged against loans on s.f, not on all of s.
    ck.loan_path_override = place.raw();
    container = FieldNode{t, place}.base();
    w.root = place_check(ck, container);
  } else if (k == G_E_INDEX) {
    container = IndexNode{t, place}.base();
    w.root = place_check(ck, container);
  } else {
    w.root = place_check(ck, place);
    container = NodeId::none();
  }
  w.through = ck.through_ref;
  if (k != G_E_IDENT || of == WriteOf::kChanged) region_objects_written(ck, place, of == WriteOf::kChanged);
  if (!value_follows || container.is_none()) return w;
  // While the value is typed: a global place in use (for an assignment),
  // the array nearest the root held, the root noted as moved-held.
  if (syn::kind(t, site) == G_E_ASSIGN) w.in_use = gb_place_elem(ck, container);
  w.held = elem_hold(ck, container);
  w.moved_held = mv_hold(ck, container);
  if (!w.in_use.is_none()) ck.body().gb_places.push_back(w.in_use);
  w.holding = true;
  return w;
}

void value_typed(Checker& ck, PlaceWrite& w) {
  if (!w.holding) return;
  if (!w.in_use.is_none()) ck.body().gb_places.pop_back();
  elem_release(ck, w.held);
  mv_release(ck, w.moved_held);
  w.holding = false;
}

void store_into(Checker& ck, PlaceWrite& w, NodeId value, TypeId vt) {
  const SyntaxTree& t = ck.tree();
  value_typed(ck, w);
  const std::vector<LoanId> loans = ck.body().carried;
  const int64_t k = syn::kind(t, w.place);
  const bool variable = k == G_E_IDENT && w.of == WriteOf::kReplaced;
  if (!variable && k != G_E_DEREF) global_store_check(ck, w.place, value, loans);
  if (k == G_E_DEREF) {
    if (!via_of(ck, loans, OperandNode{t, w.place}.operand())) store_ref_check(ck, w.site, 1, vt, value);
  } else if (!variable) {
    store_ref_check(ck, w.site, w.through, vt, value);
  }
  if (variable || !passed_object_store_check(ck, w.place, value, vt)) {
    const int64_t depth = place_depth(ck, w);
    region_store(ck, value, depth, region_message(ck, w, depth));
  }
  set_owner(ck, loans, w.root);
  drop_borrow_check(ck, value, loans, w.root);
}

// ---- the place a borrow names ------------------------------------------------------------------

NodeId ref_place(Checker& ck, NodeId ref) {
  SyntaxTree& t = ck.tree();
  const RefNode r{t, ref};
  const ListId steps = r.path();
  const int64_t n = syn::count_of(t, steps);
  for (int64_t j = 0; j < n; j++) {
    const NodeId s = syn::node_at(t, steps, j);
    if (syn::kind(t, s) == G_SEG_FIELD && SegField{t, s}.loop_var().raw() != 0) return NodeId::none();
  }
  const TypeId rt = resolve(ck, expr_ty(ck, ref));
  const TypeId target = tk(ck.types, rt) == G_TK_REF ? type_as<RefTy>(ck.types, rt).target : TypeId::none();
  // Each step's node was given the type of the place before it.
  auto type_after = [&](int64_t j) { return j + 1 < n ? expr_ty(ck, syn::node_at(t, steps, j + 1)) : target; };
  // The nodes stand where the borrow does, for the errors of the write.
  auto made = [&](int64_t kind) {
    const NodeId m = new_node(ck, kind, ref);
    syn::set_span(t, m, syn::span_start(t, ref), syn::span_end(t, ref));
    return m;
  };
  NodeId place = made(G_E_IDENT);
  Ident{t, place}.set_name(r.root());
  Ident{t, place}.set_bound(r.root());
  set_expr_ty(ck, place, n > 0 ? expr_ty(ck, syn::node_at(t, steps, 0)) : target);
  for (int64_t j = 0; j < n; j++) {
    const NodeId s = syn::node_at(t, steps, j);
    const bool field = syn::kind(t, s) == G_SEG_FIELD;
    const NodeId step = made(field ? G_E_FIELD : G_E_INDEX);
    if (field) {
      FieldNode{t, step}.set_base(place);
      FieldNode{t, step}.set_field(SegField{t, s}.field());
    } else {
      IndexNode{t, step}.set_base(place);
      IndexNode{t, step}.set_index(SegIndex{t, s}.index());
    }
    set_expr_ty(ck, step, type_after(j));
    place = step;
  }
  return place;
}

// ---- region objects borrowed ---------------------------------------------------------------------

NodeId region_object_struct(Checker& ck, TypeId t) { return region_struct(ck, t); }

NameId region_object_key(Checker& ck, NodeId decl, NameId field) {
  const NameId name = StructDecl{ck.tree(), decl}.name();
  return field.is_none() ? name : intern_name(ck, nm(ck, name) + "." + nm(ck, field));
}

void region_object_borrow(Checker& ck, NodeId decl, const std::vector<NameId>& fields, int64_t mode, NameId name,
                          bool arg, std::vector<LoanId>& loans) {
  ck.loan_path_slot = object_path(ck, decl, fields).raw();
  if (arg) {
    pending_add(ck, kRegionObjects, mode, name, ck.body().arg_index, false);
    return;
  }
  loans.push_back(borrow(ck, kRegionObjects, mode, name));
}

// ---- calls that write through mut parameters -------------------------------------------------------

namespace {

// The region structs whose objects a value of the type can reach.
void reached_structs(Checker& ck, TypeId t, std::vector<NodeId>& out) {
  if (t.raw() <= 0) return;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_RREF: {
      const TypeId s = resolve(ck, type_as<RRefTy>(ck.types, r).target);
      if (tk(ck.types, s) != G_TK_STRUCT) return;
      const NodeId d = type_as<StructTy>(ck.types, s).decl;
      if (std::find(out.begin(), out.end(), d) != out.end()) return;
      out.push_back(d);
      const ListId fields = StructDecl{ck.tree(), d}.members();
      for (int64_t i = 0; i < syn::count_of(ck.tree(), fields); i++) reached_structs(ck, field_ty(ck, s, i), out);
      return;
    }
    case G_TK_ARRAY:
    case G_TK_OPT:
    case G_TK_REF: reached_structs(ck, type_as<InnerTy>(ck.types, r).inner, out); return;
    case G_TK_STRUCT: {
      const NodeId d = type_as<StructTy>(ck.types, r).decl;
      if (has_id(ck.visited_structs, d)) return;
      ck.visited_structs.push_back(d);
      const ListId fields = StructDecl{ck.tree(), d}.members();
      for (int64_t i = 0; i < syn::count_of(ck.tree(), fields); i++) reached_structs(ck, field_ty(ck, r, i), out);
      ck.visited_structs.pop_back();
      return;
    }
    default: return;
  }
}

// The store depth of what a mut argument lends its callee: the borrowed
// place's (mut &h writes h), or the place a reference or region object
// given as it is reaches.
// A Shared or Weak cell on the way lives as long as its longest-lived
// owner: no deeper than cell_depth says.
int64_t lent_depth(Checker& ck, NodeId arg) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, arg) == G_E_REF) {
    int64_t depth = ref_store_depth(ck, arg);
    const int64_t l = find_local(ck, RefNode{t, arg}.root());
    if (l < 0) return depth;
    TypeId cur(ck.body().local_types[static_cast<size_t>(l)]);
    if (is_cell_type(ck, cur)) depth = min_i(depth, local_cell_depth(ck, l));
    const ListId path = RefNode{t, arg}.path();
    for (int64_t i = 0; i < syn::count_of(t, path) && !cur.is_none(); i++) {
      cur = ref_step_type(ck, cur, syn::node_at(t, path, i));
      // A cell held in a field or an element may have other owners.
      if (is_cell_type(ck, cur)) depth = 0;
    }
    return depth;
  }
  int64_t depth = store_depth(ck, arg);
  for (NodeId n = arg;; n = InnerExpr{t, n}.inner()) {
    if (is_cell_type(ck, place_base_ty(ck, n))) depth = min_i(depth, cell_depth(ck, n));
    const int64_t k = syn::kind(t, n);
    if (!is_place_step(k) && k != G_E_DEREF && k != G_E_OPTFIELD) break;
  }
  return depth;
}

// The region depth of the cells an argument reaching Shared cells gives
// its callee: a cell made for the call, or by this block (cell_depth),
// lives no longer than the innermost region; any other may have owners
// outside every reserve block open here.
int64_t cell_arg_depth(Checker& ck, NodeId arg) {
  if (shared_made(ck, arg)) return ck.body().reserve_depth;
  return kind_of(ck, expr_ty(ck, arg)) == G_TK_SHARED ? cell_depth(ck, arg) : 0;
}

}  // namespace

void call_writes(Checker& ck, NodeId call, DeclId decl, int64_t mark) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, decl}.params();
  const ListId args = CallNode{t, call}.args();
  const int64_t nargs = syn::count_of(t, args);
  // What the call's own arguments hold is lent to the callee, not borrowed
  // beside it.
  std::vector<LoanId> own;
  // Region objects are borrowed at all (most calls meet none).
  bool region_loans = false;
  for (const Loan& l : ck.body().loans) {
    if (region_loans) break;
    const int64_t o = l.key > 0 ? local_of_uid(ck, l.key) : -1;
    region_loans = l.key == kRegionObjects ||
                   (o >= 0 && !region_struct(ck, TypeId(ck.body().local_types[static_cast<size_t>(o)])).is_none());
  }
  std::vector<NodeId> mut_args;
  bool writes_regions = false;
  for (int64_t i = 0, j = 0; i < syn::count_of(t, params) && j < nargs; i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM || ParamDecl{t, p}.compile_time() == 1) continue;
    const NodeId arg = syn::node_at(t, args, j++);
    const TypeId pt = ty_of(ck, ParamDecl{t, p}.type());
    if (ParamDecl{t, p}.is_mut() == 0) {
      // A Shared cell reached through the parameter is written through
      // any owner: the callee may keep the region objects it is given
      // there as it would through a mut parameter.
      if (reaches_region_cell(ck, pt) || (has_tparam(ck, pt) != 0 && reaches_region_cell(ck, expr_ty(ck, arg))))
        writes_regions = true;
      continue;
    }
    // A region object given as it is: the callee writes it.
    const int64_t ak = syn::kind(t, arg);
    if (!region_struct(ck, pt).is_none() && (ak == G_E_IDENT || is_place_step(ak))) {
      write_place(ck, call, arg, WriteOf::kChanged, false);
    } else if (region_loans) {
      // Through what it is lent, the callee may write any region object of
      // the structs it reaches.
      if (own.empty())
        for (size_t q = static_cast<size_t>(mark); q < ck.body().pending.size(); q++) own.push_back(ck.body().pending[q].held);
      std::vector<NodeId> structs;
      reached_structs(ck, pt, structs);
      for (const NodeId s : structs)
        if (object_loan_mode(ck, s, {}, own) != 0)
          err_name(ck, arg, "E0410", kBorrowedWrite,
                   ak == G_E_REF ? RefNode{t, arg}.root() : StructDecl{t, s}.name());
    }
    // What may hold region references, through a Shared, an enum's payload
    // or an interface's implementations too; a receiver of an interface
    // method, or a type parameter, is judged by the value given.
    if (!region_struct(ck, pt).is_none() || may_hold_rref(ck, deref_all(ck, pt)) ||
        (has_tparam(ck, pt) != 0 && may_hold_rref(ck, deref_all(ck, expr_ty(ck, arg))))) {
      writes_regions = true;
      mut_args.push_back(arg);
    }
  }
  if (!writes_regions) return;
  // The callee links the region objects it is given into what it writes:
  // they, and the places it writes, must share one region, the innermost
  // one open at the call.
  for (int64_t j = 0; j < nargs; j++) {
    const NodeId a = syn::node_at(t, args, j);
    const bool lent = std::find(mut_args.begin(), mut_args.end(), a) != mut_args.end();
    const bool cell = !lent && reaches_region_cell(ck, expr_ty(ck, a));
    const int64_t depth = lent ? lent_depth(ck, a) : cell ? cell_arg_depth(ck, a) : region_depth(ck, a);
    if ((lent || cell || holds_rref(ck, expr_ty(ck, a))) && depth != ck.body().reserve_depth)
      err(ck, a, "E0709",
          depth < 0 ? "a function that writes region objects needs them from the innermost region: this object may "
                      "lie in an older region of the caller (it is neither a mut parameter's object nor one made here)"
                    : "a function that writes region objects needs them from the innermost region: make this call "
                      "outside the inner reserve block");
  }
}

}  // namespace kvc
