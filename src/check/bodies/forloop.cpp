// For loops (over arrays, views and strings, by value or by reference,
// with an optional index; over integer ranges; for (let f of T) over a
// type's fields or variants) and the jumps break and continue.
//
// Every loop checks its body with the loop protocol of loops.cpp; break
// and continue record their states in the innermost loop frame, whatever
// kind of loop pushed it.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


// The loop protocol over the body of a for-in or range loop.
void for_body(Checker& ck, NodeId loop, const FlowSnapshot& entry) {
  loop_body(ck, loop, NodeId::none(), ForNode{ck.tree(), loop}.body(), entry);
}

// Whether the iterated expression makes a temporary value.
bool loop_temp(const Checker& ck, NodeId x) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, x);
  if (k == G_E_TRY) return loop_temp(ck, OperandNode{t, x}.operand());
  if (k == G_E_ARRAY || k == G_E_INTERP || k == G_E_AWAIT) return true;
  if (k == G_E_CALL) {
    const NodeId c = CallNode{t, x}.callee();
    const int64_t ck_kind = syn::kind(t, c);
    if (ck_kind == G_E_IDENT || ck_kind == G_E_PATH) {
      const NameId name = ck_kind == G_E_IDENT ? Ident{t, c}.name() : PathExpr{t, c}.last();
      if (sym(ck, name) == G_SY_FFI && !is_kpl_fn(ck, sym_decl(ck, name))) return false;
    }
    return true;
  }
  return false;
}

// A loop over an array reached through a Shared value: lowering reads the
// array again each round, so the place must name it the same way each
// time, and the elements may only be read out as plain values.
void shared_loop_check(Checker& ck, NodeId s, NodeId x, TypeId et, bool by_ref) {
  const SyntaxTree& t = ck.tree();
  const int64_t xk = syn::kind(t, x);
  if (xk == G_E_REF || xk == G_E_RANGE || through_shared(ck, x) == 0) return;
  ck.shared_loops.push_back(s);
  for (NodeId n = x; syn::kind(t, n) == G_E_FIELD || syn::kind(t, n) == G_E_INDEX; n = InnerExpr{t, n}.inner()) {
    if (syn::kind(t, n) != G_E_INDEX) continue;
    const NodeId i = IndexNode{t, n}.index();
    if (syn::kind(t, i) != G_E_IDENT && syn::kind(t, i) != G_E_INT)
      err(ck, i, "E0445",
          "a loop over a Shared value's array reads it again each round, its index too: bind the index to a let "
          "first (let i = ...;)");
  }
  const int64_t ek = by_ref ? -1 : kind_of(ck, et);
  if (ek != G_TK_INT && ek != G_TK_BOOL && ek != G_TK_CHAR && ek != G_TK_ENUM && ek != G_TK_FLOAT)
    err(ck, s, "E0445",
        "a loop over a Shared value's array reads its elements in place, which another owner may move: loop over "
        "std::copy(...) of it, or by index");
}

// The declared element type against the iterated one: a string's bytes,
// or the array's element type (a reference loop declares a reference to it).
void for_elem_type(Checker& ck, NodeId s, int64_t pk, TypeId et, TypeId el) {
  if (pk == G_TK_STRING) {
    if (!ty_same(ck, et, TY_U8))
      err(ck, s, "E0301",
          "the elements of a string are its bytes (u8), found " + type_name(ck, et) +
              ": for characters, loop over str::chars(s) (std/string)");
  } else if (pk == G_TK_ARRAY) {
    const TypeId decl = is_ref(ck, et) ? resolve(ck, type_as<RefTy>(ck.types, et).target) : et;
    if (!ty_same(ck, decl, el))
      err(ck, s, "E0301", "the elements are " + type_name(ck, el) + ", found " + type_name(ck, decl));
  }
}

void check_range_for(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  const auto loop = ForNode{t, s};
  const ListId names = loop.names(), types = loop.types(), flags = loop.let_flags();
  const NodeId range = loop.iter();
  if (syn::count_of(t, names) != 1) err(ck, s, "E0126", "a range loop binds exactly one counter");
  if (syn::count_of(t, names) == 0) return;
  if (syn::nat(t, flags, 0) == 0) err(ck, s, "E0126", "a range loop counter is declared with let");
  if (resolve(ck, unrefined(ck, ty_of(ck, syn::node_at(t, types, 0)))) != TY_I64)
    err(ck, s, "E0126", "a range loop counter is an i64: convert it with as in the body");
  if (kind_of(ck, check_expr(ck, RangeNode{t, range}.start())) != G_TK_INT)
    err(ck, s, "E0351", "range bounds must be integers");
  ck.body().cur_stmt = s.raw();
  ck.declaring_node = s.raw();
  add_local(ck, syn::name_at(t, names, 0), TY_I64);
  set_flag_last(ck, G_LF_LET);
  const NodeId end = RangeNode{t, range}.end();
  const int64_t ek = syn::kind(t, end);
  const int64_t ev = (ek == G_E_INT || ek == G_E_CHAR || ek == G_E_BOOL) ? WordLit{t, end}.value() : 0;
  if ((ek == G_E_INT || ek == G_E_CHAR || ek == G_E_BOOL) && ev >= -(int64_t{1} << 31) &&
      ev < (int64_t{1} << 31)) {
    set_expr_ty(ck, end, TY_I64);
  } else {
    if (kind_of(ck, check_expr(ck, end)) != G_TK_INT) err(ck, s, "E0351", "range bounds must be integers");
  }
  release_temps(ck);
  const FlowSnapshot entry = snapshot(ck);
  for_variant(ck, s);
  for_body(ck, s, entry);
}

}  // namespace

// The per-function state of reserve blocks and the constructs that handle
// failures, emptied at the start of each body.
void clear_loops_and_regions(Checker& ck) {
  ck.body().reserve_depth = 0;
  ck.body().reserve_stack.clear();
  ck.body().handled_call = 0;
  ck.body().awaited_call = 0;
  ck.body().new_value = 0;
}

// ---- break and continue -----------------------------------------------------------------------

void check_jump(Checker& ck, NodeId node, bool is_break) {
  if (ck.body().loops.empty()) {
    err(ck, node, "E0125", "break/continue outside of a loop");
    // Softened: there is no loop to leave; the path ends and nothing is kept.
    ck.body().path_ended = true;
    return;
  }
  if (ck.body().spawn_depth > 0 && static_cast<int64_t>(ck.body().loops.size()) <= ck.child_loop_mark)
    err(ck, node, "E0626", "break/continue cannot leave a spawned child (it runs on its own thread)");
  Checker::LoopFrame& f = ck.body().loops.back();
  // The loop's own locals die here: drop points for the owned ones.
  record_drops(ck, NodeId(node), f.local_mark);
  FlowSnapshot s = snapshot_since(ck, f.undo_mark);
  (is_break ? f.breaks : f.continues).push_back(std::move(s));
  ck.body().path_ended = true;
}

// ---- for loops ----------------------------------------------------------------------------------

void check_for(Checker& ck, NodeId s) {
  SyntaxTree& t = ck.tree();
  const auto loop = ForNode{t, s};
  if (ck.body().spawn_depth == 0 && ck.body().in_task_block && loop.spawns() == 1) tb_children_start(ck);
  const ScopeMark scope = scope_open(ck);
  const NodeId x = loop.iter();
  if (syn::kind(t, x) == G_E_RANGE) {
    check_range_for(ck, s);
    scope_close(ck, scope);
    return;
  }
  const ListId names = loop.names(), types = loop.types(), flags = loop.let_flags();
  const int64_t nb = syn::count_of(t, names);
  // An element, or an index and an element: a binding between them would
  // be declared by nothing.
  if (nb > 2)
    err(ck, s, "E0126", "a for loop binds an element, or an index and an element (for (let i: i64, let x: T in xs))");
  const int64_t last = nb - 1;
  const TypeId et = resolve(ck, ty_of(ck, syn::node_at(t, types, last)));
  const bool by_ref = is_ref(ck, et);
  const int64_t walked = ck.loop_walk_ref;
  ck.loop_walk_ref = x.raw();
  const TypeId it_t = check_expr(ck, x);
  ck.loop_walk_ref = walked;
  shared_loop_check(ck, s, x, et, by_ref);
  const std::vector<LoanId> temps = owned(ck, 0);
  const int64_t xk = syn::kind(t, x);
  const int64_t ik = kind_of(ck, it_t);
  // A call that gives a view or a reference (anchored in what its
  // arguments lend) is iterated like the value bound to a local first.
  const bool view_call = xk == G_E_CALL && (ik == G_TK_VIEW || ik == G_TK_REF);
  int64_t mode = 1;
  NameId root_name = NameId::none();
  int64_t ref_local = -1;  // by reference over an identifier: the local it names
  if (by_ref) {
    if (ik != G_TK_REF && ik != G_TK_VIEW)
      err(ck, s, "E0429", "a loop binding element references must iterate over &xs or mut &xs");
    if (xk == G_E_REF) {
      mode = RefNode{t, x}.is_mut() == 1 ? 2 : 1;
      if (mode == 2 && sealed_inside(ck, it_t))
        err(ck, s, "E0458",
            "a Sealed value never changes: no loop over it by mut reference. Sealed::make_mut(mut &s) gives an "
            "array to change when s is its only owner (else a copy first)");
      root_name = RefNode{t, x}.root();
    } else if (view_call) {
      mode = carry_mode(ck, temps) == 2 ? 2 : 1;
    } else if (xk == G_E_IDENT && find_local(ck, Ident{t, x}.name()) >= 0) {
      ref_local = find_local(ck, Ident{t, x}.name());
      mode = (ck.body().local_flags[static_cast<size_t>(ref_local)] & G_LF_EXCL) != 0 ? 2 : 1;
      root_name = Ident{t, x}.name();
    } else {
      // Softened, the loop goes on as a shared one that holds nothing.
      err(ck, s, "E0429", "a loop binding element references must iterate over &xs or mut &xs");
    }
    if (!type_as<AnchorTy>(ck.types, et).anchor.is_none() && type_as<AnchorTy>(ck.types, et).anchor != root_name)
      err(ck, s, "E0430", "the loop element type must name the iterated root (&xs::&T)");
  }
  const TypeId p = deref_all(ck, it_t);
  const int64_t pk = tk(ck.types, p);
  if ((pk != G_TK_ARRAY && pk != G_TK_STRING) || (pk == G_TK_STRING && by_ref))
    err(ck, s, "E0352", "for-in expects an array or a string");
  const TypeId el = pk == G_TK_ARRAY ? resolve(ck, type_as<ArrayTy>(ck.types, p).elem) : TY_U8;
  if (pk == G_TK_ARRAY && (is_linear(ck, el) || holds_task(ck, el)))
    err(ck, s, "E0612",
        "a loop over task handles would copy them (each is joined once): drain the array with while (xs.len > 0) "
        "{ let t = xs.pop()?; ... }, or std::await_all(xs)");
  if (!by_ref && pk == G_TK_ARRAY && holds_atomic(ck, el))
    err(ck, s, "E0639",
        "a value loop reads every element, and these hold an Atomic: loop over references (for (let p: &xs::&T "
        "in &xs))");
  // The loop holder keeps the iterated value borrowed (or owns a temporary)
  // until the loop's scope closes.
  const bool temp = loop_temp(ck, x) && !is_ref(ck, it_t) && droppable(ck, it_t);
  const NameId holder_name = temp ? intern_name(ck, "for." + std::to_string(NodeId(s).raw())) : NameId::none();
  ck.body().cur_stmt = NodeId(s).raw();
  ck.declaring_node = NodeId(s).raw();
  add_local(ck, holder_name, p);
  if (temp) set_flag_last(ck, G_LF_OWNED);
  const int64_t holder = ck.uid_counter;
  ck.body().cur_stmt = NodeId(s).raw();
  if (by_ref && ref_local >= 0) {
    set_owner(ck, {borrow(ck, ck.body().local_uids[static_cast<size_t>(ref_local)], mode, root_name)}, holder);
  } else if (by_ref || xk == G_E_REF) {
    if (xk == G_E_REF || view_call) set_owner(ck, temps, holder);
  } else if (const int64_t key = place_root_key(ck, x); key != -1) {
    // A place (a local, a global, a field or an element of one): a shared
    // loan on its root, as narrow as the place's leading fields.
    const NameId rn = place_root_name(ck, x);
    NodeId root = x;
    while (syn::kind(t, root) == G_E_FIELD || syn::kind(t, root) == G_E_INDEX) root = InnerExpr{t, root}.inner();
    TypeId rt = expr_ty(ck, root);
    if (const int64_t l = find_local(ck, rn); l >= 0) rt = TypeId(ck.body().local_types[static_cast<size_t>(l)]);
    ck.loan_path_slot = rt.raw() > 0 ? loan_path(ck, rt, place_path(ck, x)).raw() : 0;
    set_owner(ck, {borrow(ck, key, 1, rn)}, holder);
  } else if (ik == G_TK_VIEW || ik == G_TK_REF) {
    // A view or a reference made by a call points into what the call's
    // arguments lent: those loans last the loop, not the statement.
    set_owner(ck, temps, holder);
  }
  release_temps(ck);
  const FlowSnapshot entry = snapshot(ck);
  if (pk == G_TK_ARRAY && by_ref && esz(ck, el) != 8)
    err(ck, s, "E0421", "references to elements of u8/i8/bool arrays are not supported");
  for_elem_type(ck, s, pk, et, el);
  if (nb >= 2) {
    const TypeId it = resolve(ck, ty_of(ck, syn::node_at(t, types, 0)));
    if (!ty_same(ck, it, TY_I64)) err(ck, s, "E0301", "a loop index is an i64, found " + type_name(ck, it));
  }
  ck.declaring_node = NodeId(s).raw();
  add_local(ck, syn::name_at(t, names, last), et);
  if (syn::nat(t, flags, last) == 1) set_flag_last(ck, G_LF_LET);
  if (by_ref && mode == 2) {
    set_flag_last(ck, G_LF_EXCL);
  } else if (by_ref) {
    set_owner(ck, dup_owned(ck, holder), ck.uid_counter);
  } else if (pk == G_TK_ARRAY && is_agg(ck, el)) {
    if (syn::nat(t, flags, last) == 0)
      err(ck, s, "E0405",
          "a var loop element would copy each struct/array element: use let (read-only view) or a reference loop");
    set_flag_last(ck, G_LF_VIEW);
  }
  if (nb >= 2) {
    ck.declaring_node = NodeId(s).raw();
    add_local(ck, syn::name_at(t, names, 0), resolve(ck, ty_of(ck, syn::node_at(t, types, 0))));
    if (syn::nat(t, flags, 0) == 1) set_flag_last(ck, G_LF_LET);
  }
  for_variant(ck, s);
  for_body(ck, s, entry);
  // Drop lists are stored one above their list id (0: no drops).
  if (temp) ck.node[NC_DROPS][syn::at(t, s)] = static_cast<int32_t>(1 + node_list(ck, {holder_name.raw()}).raw());
  scope_close(ck, scope);
}

void check_for_of(Checker& ck, NodeId s) {
  SyntaxTree& t = ck.tree();
  ck.body().cur_stmt = NodeId(s).raw();
  const auto loop = ForOfNode{t, s};
  const TypeId ty = resolve(ck, ty_of(ck, loop.walked_type()));
  const int64_t k = tk(ck.types, ty);
  int64_t variants = -1;
  if (k == G_TK_STRUCT) variants = 0;
  if (k == G_TK_ENUM || k == G_TK_UNION) variants = 1;
  if (k == G_TK_TPARAM) {
    if (has_id(ck.struct_params, type_as<TParamTy>(ck.types, ty).decl)) variants = 0;
    if (has_id(ck.enum_params, type_as<TParamTy>(ck.types, ty).decl)) variants = 1;
  }
  if (variants < 0) {
    err(ck, s, "E0390",
        "for (let f of T) walks a struct's fields: T is a struct, or a type parameter in a type match's "
        "struct arm (match (T) { struct => ... })");
    variants = 0;
  }
  loop.set_member_type(fo_open_walk(ck, loop.var(), s, ty, variants));
  const FlowSnapshot entry = snapshot(ck);
  loop_body(ck, s, NodeId::none(), loop.body(), entry);
  fo_close_walk(ck);
}

}  // namespace kvc
