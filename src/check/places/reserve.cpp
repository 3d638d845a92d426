// Regions: reserve blocks, new in its three forms, the region depth of a
// value, and the types that live in regions (held only by reference).
// Also the fixed-length arrays that must not reach a mut &T[] parameter
// that may change their length (fixed_args_check, a program pass).
//
// reserve n from a { ... } else { ... } reserves n bytes of the arena a for
// the block; the arena stays borrowed (shared) while the body runs, and
// objects made there with new live until the block ends.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


// Walks field and index steps inward to the expression a place starts from: pools[i].main gives
// the node of pools. Any other kind, such as a dereference or a call, stops the walk, so callers
// must still test that the result is an identifier.
NodeId strip_place(const SyntaxTree& t, NodeId x) {
  while (syn::kind(t, x) == G_E_FIELD || syn::kind(t, x) == G_E_INDEX) x = InnerExpr{t, x}.inner();
  return x;
}

bool fails_with(const SyntaxTree& t, NodeId fn, NameId name) {
  return !fn.is_none() && syn::list_has(t, FnDecl{t, fn}.fails(), name.raw());
}

}  // namespace

// Reports E0715 when the arena is reached from a binding that may not change it. A root that is
// not a plain name is not judged here. The text in what opens the message, so it has to read well
// before "an arena changes it".
void arena_mutable(Checker& ck, NodeId x, const std::string& what) {
  const SyntaxTree& t = ck.tree();
  const NodeId root = strip_place(t, x);
  if (syn::kind(t, root) != G_E_IDENT) return;
  const NameId name = Ident{t, root}.name();
  const int64_t l = find_local(ck, name);
  // Locals are looked up first, and this branch always returns, so a local that hides a global of
  // the same name is judged by its own flags alone.
  if (l >= 0) {
    const int64_t f = ck.body().local_flags[static_cast<size_t>(l)];
    // The reference case comes before the let case: what counts for a reference is whether it is
    // exclusive, so a let that holds a mut reference passes.
    if (is_ref(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]))) {
      if ((f & G_LF_EXCL) == 0)
        err_name(ck, root, "E0715", what + " an arena changes it: take it as a mut reference (mut a: &Arena):", name);
    } else if ((f & G_LF_LET) != 0) {
      err_name(ck, root, "E0715", what + " an arena changes it: declare it var:", name);
    }
    return;
  }
  if (sym(ck, name) == G_SY_GLOBAL && VarDecl{t, sym_decl(ck, name)}.is_let() == 1)
    err_name(ck, root, "E0715", what + " an arena changes it: declare it var:", name);
}

// Types the operands, then checks the body and the else block as two alternative paths: both start
// from the same flow state, and what each leaves behind is merged at the end according to which of
// them can reach the code after the block.
void check_reserve(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  const auto reserve = ReserveNode{t, s};
  const NodeId z = reserve.amount(), a = reserve.source(), body = reserve.body(), other = reserve.else_block();
  if (ck.body().spawn_depth > 0)
    err(ck, s, "E0620",
        "a spawned child cannot reserve from an arena yet (regions stay in one thread): call a function that reserves "
        "its own");
  check_expr_t(ck, z, TY_I64);
  const TypeId at = check_expr(ck, a);
  // References are looked through, so a parameter of type &Arena is accepted as well as an Arena
  // itself.
  if (tk(ck.types, deref_all(ck, at)) != G_TK_ARENA) err(ck, a, "E0702", "reserve needs an Arena");
  arena_mutable(ck, a, "reserving from");
  // Reserving from a global arena changes that global.
  const NodeId root = strip_place(t, a);
  // The find_local test keeps a local that hides a global from being recorded as a change to that
  // global.
  if (syn::kind(t, root) == G_E_IDENT && find_local(ck, Ident{t, root}.name()) < 0 &&
      sym(ck, Ident{t, root}.name()) == G_SY_GLOBAL)
    tb_global(ck, Ident{t, root}.name().raw(), 2, root);
  // The uid of the arena's variable when the arena is written as a bare local name, and -1 for a
  // field, an element or a global. Either way one entry goes on reserve_stack, which keeps the
  // stack in step with reserve_depth.
  int64_t k = -1;
  if (syn::kind(t, a) == G_E_IDENT && find_local(ck, Ident{t, a}.name()) >= 0)
    k = ck.body().local_uids[static_cast<size_t>(find_local(ck, Ident{t, a}.name()))];
  if (other.is_none()) {
    const NameId oom = intern_name(ck, "OutOfMemory");
    if (!fails_with(t, cur_fn(ck), oom) && !ck.diag.fix_mode)
      err(ck, s, "E0703", "a reserve without else fails with OutOfMemory: add an else block, or declare | OutOfMemory");
    propagate_failure(ck, s, oom);
    no_unjoined(ck, s);
  }
  // Temporaries of the amount and the arena expression are released before the snapshot, so
  // neither path starts with them.
  release_temps(ck);
  const std::vector<int64_t> before = ck.body().local_flags;
  const FlowSnapshot s0 = snapshot(ck);
  ck.body().path_ended = false;
  // Raised before the body is checked, because rd_of reads it for each new and call inside: in a
  // reserve nested in one other, a new gets depth 2.
  ck.body().reserve_depth++;
  ck.regions_opened = true;
  ck.body().reserve_stack.push_back(k);
  // The variable the arena lives in (a local or a global, through fields and
  // elements) stays borrowed, shared, while the body runs: a hidden local
  // of the body's scope holds the loan, narrowed to the arena's field path.
  const ScopeMark scope = scope_open(ck);
  // The hidden local is added after scope_open, so it belongs to the body's scope and does not
  // outlast it. Its uid must be read right after add_local, while last_uid still names it. A place
  // with no root key (-1) gets no loan.
  if (const int64_t r = place_root_key(ck, a); r != -1) {
    add_local(ck, NameId::none(), TY_I64);
    const int64_t hidden = ck.body().last_uid;
    const NameId name = place_root_name(ck, a);
    TypeId rt = expr_ty(ck, root);
    if (const int64_t l = find_local(ck, name); l >= 0) rt = TypeId(ck.body().local_types[static_cast<size_t>(l)]);
    ck.loan_path_slot = rt.raw() > 0 ? loan_path(ck, rt, place_path(ck, a)).raw() : 0;
    ck.body().cur_stmt = s.raw();
    set_owner(ck, {borrow(ck, r, 1, name)}, hidden);
  }
  check_stmt(ck, body);
  // Closed before the end state is taken, so the hidden local's scope is over in the state that is
  // later merged.
  scope_close(ck, scope);
  ck.body().reserve_stack.pop_back();
  ck.body().reserve_depth--;
  // Read before the flag is cleared for the else path; otherwise a body that always returns would
  // look as if it ran to its end.
  const bool b_ended = ck.body().path_ended;
  const FlowSnapshot after = snapshot_since(ck, s0.undo_mark);
  // The else block runs instead of the body, so it must not see moves, loans or assignments the
  // body made.
  restore(ck, s0);
  ck.body().path_ended = false;
  // The depth is already lowered here: with one outer reserve open, a new in the body has depth 2
  // and a new in the else block has depth 1, the outer region's.
  if (!other.is_none()) {
    const ScopeMark m = scope_open(ck);
    check_stmt(ck, other);
    scope_close(ck, m);
  }
  // If the body never reaches its end, only the else path can continue, and its state and
  // path_ended are already the current ones.
  if (b_ended) return;
  // Only the body gets through, so its saved end state replaces that of the else path.
  if (ck.body().path_ended) {
    restore(ck, after);
    ck.body().path_ended = false;
    return;
  }
  ck.body().cur_stmt = s.raw();
  // Both paths continue. The comparison has to come before merge, while the current state is still
  // that of the else path alone.
  linear_merge_check(ck, before, after);
  merge(ck, after);
}

// Reports E0711 where a type would hold a region struct by value. Node?[] is followed through the
// array and the optional down to Node and refused, while &Node ends the walk without an error.
void no_region_value(Checker& ck, TypeId type, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const TypeId u = type;
  const TypeId r = resolve(ck, u);
  const int64_t k = !u.is_none() ? tk(ck.types, u) : -1;
  // Arrays and optionals are looked through, references are not: &T is
  // how a region object is held.
  if (k == G_TK_ARRAY || k == G_TK_OPT) {
    no_region_value(ck, type_as<InnerTy>(ck.types, u).inner, node);
    return;
  }
  // The type as written is tried first, so that inner types keep their written form for error
  // positions; this second test catches a name that only resolves to an array or an optional.
  if (tk(ck.types, r) == G_TK_ARRAY || tk(ck.types, r) == G_TK_OPT) {
    no_region_value(ck, type_as<InnerTy>(ck.types, r).inner, node);
    return;
  }
  if (tk(ck.types, r) != G_TK_STRUCT) return;
  const NodeId decl = type_as<StructTy>(ck.types, r).decl;
  // A written instance: each type argument is judged where it is written.
  const ListId written = k == G_TK_NAMED && sym(ck, NamedType{t, type_as<NamedTy>(ck.types, u).node}.name()) == G_SY_STRUCT
                             ? NamedType{t, type_as<NamedTy>(ck.types, u).node}.args()
                             : ListId::none();
  // An error in a type argument is placed on that argument where it was written out, and on the
  // whole type's node when the written list is shorter than the resolved one.
  const TypeListId args = term_list(ck.types, r);
  if (!args.is_none())
    for (int64_t i = 0; i < tl_len(ck.types, args); i++)
      if (type_pos(ck, decl, i) == 1)
        no_region_value(ck, type_at(ck.types, args, i),
                        i < syn::count_of(t, written) ? syn::node_at(t, written, i) : node);
  // The table may be shorter than the tree, so a declaration past its end counts as one that does
  // not live in regions.
  const auto& flags = ck.node[NC_REGION_STRUCT];
  if (!decl.is_none() && decl.raw() < static_cast<int64_t>(flags.size()) && flags[static_cast<size_t>(decl.raw())] == 1)
    err_name(ck, node, "E0711", "this type lives in regions (it is created with new): its values are written &",
             StructDecl{t, decl}.name());
}

// ---- new -----------------------------------------------------------------------------------------

TypeId check_new(Checker& ck, NodeId node, TypeId expected) {
  const SyntaxTree& t = ck.tree();
  if (ck.body().spawn_depth > 0)
    err(ck, node, "E0620",
        "a spawned child cannot allocate in a region (objects in a region stay in one thread): call a function that "
        "reserves its own");
  if (ck.body().cur_fn == 0) err(ck, node, "E0701", "new allocates in a region: use it inside a reserve block");
  // With no reserve block of its own open, the function makes the object in its caller's region,
  // so the site is recorded together with the function.
  if (ck.body().reserve_depth == 0) {
    ck.region_allocs.push_back(Checker::RegionAlloc{ck.body().cur_fn, node});
  }
  const NodeId lit = NewNode{t, node}.literal();
  // new_value exempts exactly this literal from E0712 in region_lit_check. A field may itself
  // contain a new, which sets its own literal, so the outer one has to be put back afterwards. A
  // plain literal nested in a field is a different node and is still judged.
  const int64_t saved = ck.body().new_value;
  ck.body().new_value = lit.raw();
  // An expected &T hands T down to the literal; any other expectation is dropped.
  const TypeId lit_expected = !expected.is_none() && tk(ck.types, resolve(ck, expected)) == G_TK_RREF
                                  ? type_as<InnerTy>(ck.types, resolve(ck, expected)).inner
                                  : TypeId::none();
  const TypeId lt = check_expr(ck, lit, lit_expected);
  ck.body().new_value = saved;
  return types_add(ck.types, G_TK_RREF, lt.raw(), 0);
}

TypeId check_new_arena(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const NodeId size = NewArena{t, node}.size();
  check_expr_t(ck, size, TY_I64);
  // The plain form has type Arena?, so its result may be none, while new static gives an Arena
  // directly.
  if (NewArena{t, node}.is_static() != 1) return types_add(ck.types, G_TK_OPT, G_TY_ARENA, 0);
  if (ck.body().cur_fn != 0)
    err(ck, node, "E0705", "new static makes one block for the whole program: use it to initialize a global");
  // Only an integer literal above zero passes; a named constant or a computed size is refused.
  if (!(syn::kind(t, size) == G_E_INT && IntLit{t, size}.value() > 0))
    err(ck, node, "E0706", "new static needs a constant size (like 64kib)");
  return TY_ARENA;
}

// The region depth of a node just typed: how deep in the nest of reserve
// blocks lies the innermost region its value may point into (0: none).
// Its operands were typed before it, so their depths are in the table.
int64_t rd_of(Checker& ck, NodeId n) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, n);
  // Must come before the general call case, which would give a Shared the depth of the innermost
  // open block even when its payload lies further out.
  if (k == G_E_CALL && shared_made(ck, n)) {
    // A Shared made here holds what its payload points into.
    NodeId p = syn::node_at(t, CallNode{t, n}.args(), 0);
    if (lock_kind_call(ck, p) > 0) p = syn::node_at(t, CallNode{t, p}.args(), 0);
    return region_depth(ck, p);
  }
  // An upper bound for calls and matches: their value may lie further out, but region_store
  // refuses depths that are too deep, so the high answer errs on the strict side.
  if (k == G_E_CALL || k == G_E_MATCH || k == G_E_NEW) return ck.body().reserve_depth;
  if (k == G_E_BIN) return max_i(region_depth(ck, BinNode{t, n}.left()), region_depth(ck, BinNode{t, n}.right()));
  // Reading through a value goes no deeper than the value itself, because an object may not keep a
  // reference into a region that ends before its own.
  if (k == G_E_FIELD || k == G_E_INDEX || k == G_E_CAST || k == G_E_DEREF || k == G_E_TRY || k == G_E_OPTFIELD ||
      k == G_E_TMPREF)
    return region_depth(ck, k == G_E_TMPREF ? TmpRef{t, n}.value() : InnerExpr{t, n}.inner());
  if (k == G_E_ARRAY) {
    // The deepest element decides: depths 0, 2 and 1 give 2, so region_store can refuse to keep
    // the array at depth 1. An empty array gives 0.
    int64_t d = 0;
    const ListId items = ArrayLit{t, n}.items();
    for (int64_t i = 0; i < syn::count_of(t, items); i++)
      d = max_i(d, region_depth(ck, syn::node_at(t, items, i)));
    return d;
  }
  if (k == G_E_STRUCT) {
    const auto lit = StructLit{t, n};
    // Fields that are not written out come from the spread value, so its depth counts too.
    int64_t d = !lit.spread().is_none() ? region_depth(ck, lit.spread()) : 0;
    const ListId vals = lit.values();
    for (int64_t i = 0; i < syn::count_of(t, vals); i++)
      d = max_i(d, region_depth(ck, syn::node_at(t, vals, i)));
    return d;
  }
  if (k == G_E_IDENT) {
    // A local's value lives no deeper than the reserve blocks open where it
    // was declared.
    const int64_t l = find_local(ck, Ident{t, n}.name());
    return l < 0 ? 0 : ck.body().local_depths[static_cast<size_t>(l)];
  }
  return 0;
}

// ---- fixed-length arrays and mut &T[] parameters ---------------------------------------------------

NodeId array_param_of(Checker& ck, NodeId x) {
  // Gives the mut parameter whose whole array x names, as a, *a or a borrow of a. A borrow with a
  // path, such as one of a.items, gives none, since it names a part and not the parameter's own
  // array.
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, x) == G_E_DEREF || syn::kind(t, x) == G_E_REF) {
    if (syn::kind(t, x) == G_E_REF) {
      const int64_t l = find_local(ck, RefNode{t, x}.root());
      if (l < 0) return NodeId::none();
      return RefNode{t, x}.path().is_none() ? param_decl_of(ck, l) : NodeId::none();
    }
    x = OperandNode{t, x}.operand();
  }
  if (syn::kind(t, x) != G_E_IDENT) return NodeId::none();
  const int64_t l = find_local(ck, Ident{t, x}.name());
  return l >= 0 ? param_decl_of(ck, l) : NodeId::none();
}

// Expects a valid local index; callers rule out -1 first. A parameter that is not mut gives none.
NodeId param_decl_of(Checker& ck, int64_t l) {
  const SyntaxTree& t = ck.tree();
  if ((ck.body().local_flags[static_cast<size_t>(l)] & G_LF_PARAM) == 0) return NodeId::none();
  const NodeId d(ck.body().local_decls[static_cast<size_t>(l)]);
  return !d.is_none() && syn::kind(t, d) == G_D_PARAM && ParamDecl{t, d}.is_mut() != 0 ? d : NodeId::none();
}

// Records a length change made directly through a parameter. Bodies only collect these notes;
// fixed_args_check draws the conclusions from them.
void note_resize(Checker& ck, NodeId x, NodeId node) {
  const NodeId p = array_param_of(ck, x);
  if (p.is_none()) return;
  ck.resize_notes.push_back({p, node});
}

void view_len_error(Checker& ck, NodeId node, TypeId ty) {
  if (kind_of(ck, ty) == G_TK_VIEW)
    err(ck, node, "E0344",
        "a view has the length of the part of the array it views: push, pop and clear need a growable array (T[])");
}

void fixed_len_error(Checker& ck, NodeId node, TypeId ty) {
  const TypeId r = resolve(ck, ty);
  // The term of an array type is 0 when it is growable and nonzero when its length is fixed.
  if (tk(ck.types, r) == G_TK_ARRAY && ck.types.term[static_cast<size_t>(r.raw())] != 0)
    err(ck, node, "E0344", type_name(ck, r) + " has a fixed length: push and pop need a growable array (T[])");
}

// True when x is a part of a region object at any step: with p a region reference, p.items and
// p.pos.items qualify, but p alone does not.
bool in_region_object(Checker& ck, NodeId x) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, x);
  if (k != G_E_FIELD && k != G_E_INDEX) return false;
  const NodeId base = InnerExpr{t, x}.inner();
  const TypeId bt = expr_ty(ck, base);
  if (bt.raw() > 0 && kind_of(ck, bt) == G_TK_RREF) return true;
  return in_region_object(ck, base);
}

// Needs the notes of the whole program, since a call may be checked before the body that resizes
// its argument. params and nodes run in parallel: nodes[j] is the place that explains why
// params[j] may be resized.
void fixed_args_check(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> params, nodes;
  for (const Checker::ResizeNote& r : ck.resize_notes) {
    params.push_back(r.param.raw());
    nodes.push_back(r.node.raw());
  }
  // Spreads resizing backwards through calls until a round adds nothing. If f pushes to a, g
  // passes b to f and h passes c to g, then a brings in b, and b brings in c. A parameter is added
  // only when absent, so recursive functions cannot keep the loop going.
  for (bool added = true; added;) {
    added = false;
    for (const Checker::ForwardedParam& f : ck.forwarded_params)
      if (syn::contains(params, f.callee_param.raw()) && !syn::contains(params, f.param.raw())) {
        params.push_back(f.param.raw());
        nodes.push_back(f.call.raw());
        added = true;
      }
  }
  for (size_t i = 0; i < ck.fixed_len_args.size(); i++) {
    size_t j = 0;
    while (j < params.size() && params[j] != ck.fixed_len_args[i].param.raw()) j++;
    // The parameter is neither resized nor forwarded to one that is, so a fixed-length array may
    // be passed.
    if (j == params.size()) continue;
    const NodeId arg = ck.fixed_len_args[i].arg;
    TypeId at = resolve(ck, expr_ty(ck, arg));
    // The argument may be a reference; the message names the array type behind it.
    if (tk(ck.types, at) == G_TK_REF) at = resolve(ck, type_as<RefTy>(ck.types, at).target);
    const NodeId callee = CallNode{t, ck.fixed_len_args[i].call}.callee();
    const std::string who =
        syn::kind(t, callee) == G_E_IDENT ? shown_name(ck, Ident{t, callee}.name()) : std::string("the function");
    // For a forwarded parameter the line shown is that of the forwarding call, not of the push
    // further down.
    err(ck, arg, "E0344",
        type_name(ck, at) + " has a fixed length: " + who + " may change the length of its mut &T[] parameter '" +
            shown_name(ck, ParamDecl{t, NodeId(params[j])}.name()) + "' (line " +
            std::to_string(syn::line(t, NodeId(nodes[j]))) +
            "), so it needs a growable array");
  }
}

}  // namespace kvc
