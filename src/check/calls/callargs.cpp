// The arguments of a call: one argument against its parameter (a value, a
// borrow written at the call, a borrowed temporary, a name or a place that
// holds a reference), the pending loans the arguments record and the call
// takes all together, variadic packing, clone type parameters of a
// function's call of itself, the argument loop of calls through function
// types, the anchor of a call's result, growable-array parameters, C
// strings and the arguments of the runtime builtins.
#include "check/calls/builtin_tables.h"
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


// E0301 for an argument whose type does not fit its parameter.
void arg_mismatch(Checker& ck, NodeId node, TypeId e, TypeId f) {
  // Both types are resolved first so the message names the final types. The id tests come before
  // any look at the kinds, so void or missing types go straight to the plain message.
  e = resolve(ck, e);
  f = resolve(ck, f);
  const std::string head = "expected " + type_name(ck, e) + ", found " + type_name(ck, f);
  if (e.raw() > 0 && f.raw() > 0) {
    const int64_t k = tk(ck.types, e);
    if (k == tk(ck.types, f) && (k == G_TK_ARRAY || k == G_TK_REF || k == G_TK_OPT) &&
        kind_of(ck, type_as<InnerTy>(ck.types, e).inner) == G_TK_IFACE && kind_of(ck, type_as<InnerTy>(ck.types, f).inner) == G_TK_STRUCT) {
      const std::string i = type_name(ck, type_as<InnerTy>(ck.types, e).inner);
      err(ck, node, "E0301",
          head + ": a struct becomes an interface value only as a value (store it as " + i +
              " first, or take a type parameter T: " + i + ")");
      return;
    }
    if (k == G_TK_TPARAM && !foreign_ty(ck, e)) {
      err(ck, node, "E0301",
          head + ": a type parameter takes only a value of type " + type_name(ck, e) +
              " (a parameter, or what a call gives), not a literal or a value of another type");
      return;
    }
  }
  err(ck, node, "E0301", head);
}

// The sum grows whenever an argument adds to either list. A caller takes it before checking an
// argument and compares it afterwards to learn whether that argument involved a Shared value.
int64_t shared_mark(const Checker& ck) {
  return static_cast<int64_t>(ck.sh_args.size() + ck.sh_refs.size());
}

// Checks one argument by the way it is written: a parameter that is no reference takes a value,
// and the rest is split into borrowed temporaries, written borrows, names, and fields or elements.
// Branches that record a pending loan or a Shared argument clear the carried loans before
// returning, so that these do not leak into the next argument. idx is the argument's position,
// kept with its pending loan.
void check_arg1(Checker& ck, NodeId arg, TypeId h, int64_t mut, int64_t idx) {
  const SyntaxTree& t = ck.tree();
  const int64_t ak = syn::kind(t, arg);
  const bool opt = is_opt_ref(ck, h) && ak != G_E_NONE;
  if (!is_ref(ck, h) && !opt) {
    check_expr_t(ck, arg, h);
    return;
  }
  TypeId d = resolve(ck, h);
  // For an optional reference, d becomes the reference inside, so the branches below read its
  // target the same way in both cases. h stays the full optional type, which is what accepts_arg
  // must see.
  if (opt) d = resolve(ck, type_as<InnerTy>(ck.types, d).inner);
  if (ak == G_E_TMPREF) {
    if (mut == 1 && TmpRef{t, arg}.is_mut() == 0)
      err(ck, arg, "E0416", "a mut reference parameter needs an exclusive reference (mut &f(...))");
    const TypeId target = resolve(ck, type_as<InnerTy>(ck.types, d).inner);
    const int64_t tk0 = tk(ck.types, target);
    // The target is passed as the expected type only when it is concrete. With a type parameter,
    // an optional or an interface as target, the temporary is typed on its own and accepts_arg
    // decides the fit.
    const bool known = !has_tparam(ck, target) && tk0 != G_TK_OPT && tk0 != G_TK_IFACE;
    ck.tmp_arg = arg.raw();
    const TypeId a = check_expr(ck, arg, known ? target : TypeId::none());
    if (!accepts_arg(ck, h, a)) arg_mismatch(ck, arg, h, a);
    ck.body().carried.clear();
    return;
  }
  if (ak == G_E_REF) {
    if (mut == 1 && RefNode{t, arg}.is_mut() == 0)
      err(ck, arg, "E0416", "a mut reference parameter needs an exclusive reference (mut &root::&path)");
    // These fields tell the check of the borrow expression that it stands in argument position,
    // and which one. They must be set before check_expr runs. Unlike the other branches, this one
    // leaves the carried loans in place, and anchor_arg copies them when the call's result refers
    // into this argument.
    ck.body().arg_index = idx;
    ck.body().arg_borrow = true;
    ck.sh_arg_borrow = true;
    const TypeId a = check_expr(ck, arg);
    ck.sh_arg_borrow = false;
    if (!accepts_arg(ck, h, a)) arg_mismatch(ck, arg, h, a);
    return;
  }
  if (ak == G_E_IDENT) {
    const NameId v = Ident{t, arg}.name();
    const int64_t l = find_local(ck, v);
    TypeId vt = TY_VOID;
    if (l >= 0)
      vt = TypeId(ck.body().local_types[static_cast<size_t>(l)]);
    else if (sym(ck, v) == G_SY_GLOBAL)
      vt = ty_of(ck, VarDecl{t, sym_decl(ck, v)}.type());
    // A Sealed variable may go where a reference to its payload is expected, without a written
    // borrow. It is recorded as a shared loan (mode 1). A local's key is its uid; a global has
    // none, so its key is made negative from its name: name id 41 gives -(41 + 1) = -42. If the
    // parameter is itself about a Sealed, this branch is skipped.
    if (vt.raw() > 0 && kind_of(ck, vt) == G_TK_SEALED && sealed_of(ck, d) == TY_VOID) {
      const TypeId a = check_expr(ck, arg);
      if (!accepts_arg(ck, h, a)) arg_mismatch(ck, arg, h, a);
      const int64_t key = l >= 0 ? ck.body().local_uids[static_cast<size_t>(l)] : -(v.raw() + 1);
      pending_add(ck, key, 1, v, idx, false);
      ck.body().carried.clear();
      return;
    }
    if (l >= 0 && kind_of(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)])) == G_TK_SHARED) {
      const TypeId a = check_expr(ck, arg);
      if (!accepts_arg(ck, h, a)) arg_mismatch(ck, arg, h, a);
      // The number packs two facts: bit 0 says the parameter is mut, bit 1 that the Shared has a
      // lock. A locked Shared passed to a mut parameter gives 1 + 2 = 3, an unlocked one passed to
      // a plain parameter gives 0.
      ck.sh_args.push_back({arg, (mut == 1 ? 1 : 0) + (lock_of(ck, a) != 0 ? 2 : 0)});
      if (mut == 1) tb_shared_write(ck, a, arg);
      lk_use(ck, arg, a, mut == 1 ? 1 : 0);
      ck.body().carried.clear();
      return;
    }
    const TypeId lt = l >= 0 ? TypeId(ck.body().local_types[static_cast<size_t>(l)]) : TY_VOID;
    // A name may be passed without & only if the local already holds a reference, a view, or, for
    // an optional parameter, an optional reference. After the error a local is still checked
    // further, since its uid and flags exist; a name with no local must leave here, because the
    // lines below index the local tables with l.
    if (l < 0 || !(is_ref(ck, lt) || (opt && is_opt_ref(ck, lt)) || kind_of(ck, lt) == G_TK_VIEW)) {
      err(ck, arg, "E0417", "expected a reference (&root::&path)");
      // Softened: a name with no local has no uid to record a loan on.
      if (l < 0) {
        check_expr(ck, arg);
        ck.body().carried.clear();
        return;
      }
    }
    if (mut == 1 && (ck.body().local_flags[static_cast<size_t>(l)] & G_LF_EXCL) == 0)
      err(ck, arg, "E0416", "a mut reference parameter needs an exclusive reference (mut &root::&path)");
    const TypeId a = check_expr(ck, arg);
    if (!accepts_arg(ck, h, a)) arg_mismatch(ck, arg, h, a);
    // Passing on a held reference counts as a loan of the variable that holds it: exclusive (2)
    // for a mut parameter, shared (1) otherwise. It stays pending so that the call can take the
    // loans of all its arguments together.
    pending_add(ck, ck.body().local_uids[static_cast<size_t>(l)], mut == 1 ? 2 : 1, v, idx, false);
    ck.body().carried.clear();
    return;
  }
  if (ak == G_E_FIELD || ak == G_E_INDEX) {
    const TypeId a = check_expr(ck, arg);
    // The same rule as for a Sealed variable, but the place may lie inside a Shared value, where
    // the Sealed could be replaced while the callee still reads it. That case is an error;
    // otherwise the loan is recorded on the root variable of the place, if place_root_key finds
    // one.
    if (kind_of(ck, a) == G_TK_SEALED && sealed_of(ck, d) == TY_VOID) {
      if (through_shared(ck, arg))
        err(ck, arg, "E0445",
            "a Sealed in a Shared value is a slot another owner may replace during the call: bind it to "
            "a let first (let s = h.s;), then pass s");
      if (!accepts_arg(ck, h, a)) arg_mismatch(ck, arg, h, a);
      const int64_t key = place_root_key(ck, arg);
      if (key != -1) pending_add(ck, key, 1, place_root_name(ck, arg), idx, false);
      ck.body().carried.clear();
      return;
    }
    if (kind_of(ck, a) == G_TK_SHARED) {
      if (!accepts_arg(ck, h, a)) arg_mismatch(ck, arg, h, a);
      ck.sh_args.push_back({arg, (mut == 1 ? 1 : 0) + (lock_of(ck, a) != 0 ? 2 : 0)});
      if (mut == 1) tb_shared_write(ck, a, arg);
      lk_use(ck, arg, a, mut == 1 ? 1 : 0);
      ck.body().carried.clear();
      return;
    }
    if (!(is_ref(ck, a) || (opt && is_opt_ref(ck, a)) || kind_of(ck, a) == G_TK_VIEW))
      err(ck, arg, "E0417", "expected a reference (&root::&path)");
    if (!accepts_arg(ck, h, a)) arg_mismatch(ck, arg, h, a);
    // A reference stored in a field or element can be reached by other paths, so it may be changed
    // through only when the field is declared mut. The pass is then judged as a write to that
    // place.
    if (mut == 1) {
      if (mut_field(ck, arg))
        write_place(ck, arg, arg, WriteOf::kChanged, false);
      else
        err(ck, arg, "E0423",
            "a reference stored in a field or element cannot be passed to a mut reference parameter "
            "(unless the field is declared mut)");
    }
    if (mut == 0 && kind_of(ck, a) == G_TK_VIEW && ak == G_E_FIELD) {
      field_view_carry(ck, arg);
      ck.body().carried.clear();
      return;
    }
    const int64_t key = place_root_key(ck, arg);
    if (key != -1) pending_add(ck, key, 1, place_root_name(ck, arg), idx, false);
    ck.body().carried.clear();
    return;
  }
  // Anything else, such as a call or a literal, is checked with the full parameter type as its
  // expected type.
  check_expr_t(ck, arg, h);
}

// Ends the path with the G_VIA marker. An empty field list is allowed and gives a path of the
// marker alone, as anchor_result uses for a Shared argument.
ListId via_path(Checker& ck, const std::vector<int64_t>& fields) {
  std::vector<int64_t> p = fields;
  p.push_back(G_VIA);
  return node_list(ck, p);
}

}  // namespace

// ---- one argument -------------------------------------------------------------------------

void check_arg(Checker& ck, NodeId arg, TypeId h, int64_t mut, int64_t idx) {
  // The flag is raised only while an argument for a task block's parameter is checked and then put
  // back to its earlier value, so nested calls do not lose the setting of the call around them.
  const bool saved = ck.tasks_value_ok;
  if (TypeId(h).raw() > 0 && tk(ck.types, deref_all(ck, h)) == G_TK_TASKS) ck.tasks_value_ok = true;
  check_arg1(ck, arg, h, mut, idx);
  const TypeId at = expr_ty(ck, arg);
  if (mut == 1 && sealed_of(ck, at) != TY_VOID && sealed_of(ck, h) == TY_VOID && is_ref(ck, h) &&
      kind_of(ck, type_as<InnerTy>(ck.types, resolve(ck, h)).inner) != G_TK_TPARAM)
    err(ck, arg, "E0458",
        "a Sealed value never changes: it does not go where mut &T goes. Sealed::make_mut(mut &s) gives an "
        "exclusive &T when s is its only owner (else a copy first), std::copy(s) a value of your own");
  ck.tasks_value_ok = saved;
  // A mut reference is written as well as read, so a type that merely fits is not enough: the
  // callee could store a number the caller's variable does not admit. Hence integer bounds must be
  // equal here, while a plain parameter is left to accepts_arg.
  if (mut == 1 && !same_ranges(ck, h, at)) arg_mismatch(ck, arg, h, at);
}

// Compares integer bounds through matching arrays, references, optionals and region references.
// True also means "nothing to compare": missing types, different kinds and kinds not listed all
// give true, because a wrong kind is for accepts_arg to report. For &T[] against &U[], it steps
// through the reference, then the array, and compares T with U.
bool same_ranges(Checker& ck, TypeId s_arg, TypeId t_arg) {
  TypeId s = s_arg, t = t_arg;
  if (s.raw() <= 0 || t.raw() <= 0) return true;
  s = resolve(ck, s);
  t = resolve(ck, t);
  if (s == t || s.raw() <= 0 || t.raw() <= 0 || tk(ck.types, s) != tk(ck.types, t)) return true;
  const int64_t k = tk(ck.types, s);
  if (k == G_TK_INT) return same_bounds(ck.types, s, t);
  if (k == G_TK_ARRAY || k == G_TK_REF || k == G_TK_OPT || k == G_TK_RREF)
    return same_ranges(ck, type_as<InnerTy>(ck.types, s).inner, type_as<InnerTy>(ck.types, t).inner);
  return true;
}

bool accepts_arg(Checker& ck, TypeId e_arg, TypeId f_arg) {
  const TypeId e = e_arg, f = f_arg;
  // In argument mode a Sealed value is lent as a reference to its payload.
  const TypeId er = e.raw() > 0 ? resolve(ck, e) : e;
  // Applies when a reference to something other than a Sealed is expected and the argument is a
  // Sealed or a reference straight to one. The payload is then compared with the reference's
  // target: the same type passes at once, otherwise both must be of one kind and pass accepts in
  // its stricter form.
  if (er.raw() > 0 && f.raw() > 0 && tk(ck.types, er) == G_TK_REF &&
      sealed_of(ck, type_as<RefTy>(ck.types, er).target) == TY_VOID && sealed_of(ck, f) != TY_VOID) {
    const TypeId fr = resolve(ck, f);
    if (tk(ck.types, fr) == G_TK_REF && kind_of(ck, type_as<RefTy>(ck.types, fr).target) != G_TK_SEALED) return false;
    const TypeId p = resolve(ck, type_as<InnerTy>(ck.types, sealed_of(ck, f)).inner);
    const TypeId target = resolve(ck, type_as<InnerTy>(ck.types, er).inner);
    if (ty_same(ck, target, p)) return true;
    return tk(ck.types, target) == tk(ck.types, p) && accepts(ck, target, p, true);
  }
  // The flag changes how accepts judges and must be cleared again straight after, or later checks
  // that are not about arguments would run in argument mode.
  ck.arg_mode = true;
  const bool ok = accepts(ck, e, f, false);
  ck.arg_mode = false;
  return ok;
}

// ---- pending argument loans ---------------------------------------------------------------

// ---- variadic arguments, clones, calls through function types -------------------------------

void variadic_args(Checker& ck, NodeId call, DeclId decl) {
  // Rewrites the call so that the variadic arguments become one array. For a function with one
  // fixed parameter, f(a, b, c) becomes f(a, [b, c]), f(a, ...xs) becomes f(a, xs), and f(a)
  // becomes f(a, []). The packed mark stops a second pass from wrapping the array again.
  SyntaxTree& t = ck.tree();
  const auto c = CallNode{t, call};
  if (c.args_packed() == 1) return;
  const ListId params = FnDecl{t, decl}.params();
  int64_t k = 0;
  bool variadic = false;
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    // Compile-time parameters take no slot among these arguments, so they must not be counted in
    // k.
    if (syn::kind(t, p) != G_D_PARAM || ParamDecl{t, p}.compile_time() == 1) continue;
    if (ParamDecl{t, p}.variadic() == 1)
      variadic = true;
    else
      k++;
  }
  const ListId args = c.args();
  const int64_t n = syn::count_of(t, args);
  if (!variadic) {
    for (int64_t j = 0; j < n; j++)
      if (const NodeId a = syn::node_at(t, args, j); syn::kind(t, a) == G_E_SPREAD)
        err(ck, a, "E0359", "... passes an array as variadic arguments: this function has none");
    return;
  }
  std::vector<int64_t> out;
  for (int64_t j = 0; j < k && j < n; j++) {
    const NodeId a = syn::node_at(t, args, j);
    if (syn::kind(t, a) == G_E_SPREAD)
      err(ck, a, "E0359", "... can only pass the variadic arguments (after the others)");
    out.push_back(a.raw());
  }
  if (n == k + 1 && syn::kind(t, syn::node_at(t, args, k)) == G_E_SPREAD) {
    // With fewer than k arguments neither case applies: no array is added, and the list stays
    // short for the count check to see.
    out.push_back(SpreadExpr{t, syn::node_at(t, args, k)}.value().raw());
  } else if (n >= k) {
    std::vector<int64_t> rest;
    for (int64_t j = k; j < n; j++) {
      const NodeId a = syn::node_at(t, args, j);
      if (syn::kind(t, a) == G_E_SPREAD) err(ck, a, "E0359", "...xs must be the only variadic argument: f(a, ...xs)");
      rest.push_back(a.raw());
    }
    const NodeId arr = new_node(ck, G_E_ARRAY, call);
    ArrayLit{t, arr}.set_items(node_list(ck, rest));
    out.push_back(arr.raw());
  }
  c.set_args(node_list(ck, out));
  c.set_args_packed(1);
}

// When a function calls itself, the callee's T and the T of the body being checked are the same
// declaration. Each type parameter therefore gets a clone with its own type, which keeps the two
// apart. Clones are kept in tparam_clones and reused, so repeated uses of one parameter yield the
// same type. The nodes and types lists must stay parallel, since subst pairs them by position.
TypeId self_clone(Checker& ck, TypeId ty, const std::vector<NodeId>& params) {
  std::vector<int64_t> nodes, types;
  for (const NodeId c : params) {
    if (syn::kind(ck.tree(), c) != G_D_TPARAM) continue;
    NodeId clone = NodeId::none();
    for (size_t i = 0; i < ck.tparam_clones.size() && clone.is_none(); i++)
      if (ck.tparam_clones[i].param == c) clone = ck.tparam_clones[i].clone;
    if (clone.is_none()) {
      clone = new_node(ck, G_D_TPARAM, c);
      TypeParamDecl{ck.tree(), clone}.set_name(TypeParamDecl{ck.tree(), c}.name());
      set_decl_ty(ck, clone, types_add(ck.types, G_TK_TPARAM, clone.raw(), 0));
      ck.tparam_clones.push_back(Checker::TparamClone{c, clone});
    }
    nodes.push_back(c.raw());
    types.push_back(decl_type(ck, clone));
  }
  if (nodes.empty()) return ty;
  return subst(ck, ty, node_list(ck, nodes), tl_new(ck.types, types));
}

// Checks the arguments of a call through a function value, where there is no declaration to
// consult: parameter types, mut flags and the result's anchor all come from the function type. The
// returned record describes the anchor argument and stays at its defaults when the type has no
// anchor.
AnchorRecord value_call_args(Checker& ck, TypeId fty, ListId args, int64_t count) {
  const SyntaxTree& t = ck.tree();
  int64_t anchor = -1;
  ListId names = ListId::none();
  std::vector<NameId> fields;
  if (tk(ck.types, fty) == G_TK_FN) {
    anchor = fn_anchor(ck, fty);
    fields = anchor_fields(ck, fn_anchor_name(ck, fty));
    names = fn_names(ck, fty);
  }
  AnchorRecord rec;
  // Only the arguments present are checked (a softened count leaves some out).
  for (int64_t i = 0; i < count && i < syn::count_of(t, args); i++) {
    const NodeId arg = syn::node_at(t, args, i);
    const TypeId pt = fn_pty(ck, fty, i);
    // Mut flags are bits by position: a mask of 5 (binary 101) marks parameters 0 and 2. The test
    // against 64 comes first because shifting a 64-bit value by 64 or more is undefined.
    const int64_t mut = i < 64 ? (fn_muts(ck, fty) >> i) & 1 : 0;
    // Taken before check_arg, so that anchor_arg can tell whether this very argument added a
    // Shared entry.
    const int64_t mark = shared_mark(ck);
    check_arg(ck, arg, pt, mut, i);
    // What a function value's callee spawns into a handle it is given is
    // not known here: a task block's value goes to functions called by name.
    if (pt.raw() > 0 && tk(ck.types, deref_all(ck, pt)) == G_TK_TASKS)
      err(ck, arg, "E0645",
          "a task block's value is passed on to a function called by name or as a method, not through a function "
          "value (the children it spawns must be known)");
    growable_check(ck, pt, mut, arg);
    if (i == anchor) {
      const NameId name =
          !names.is_none() && i < syn::count_of(t, names) ? syn::name_at(t, names, i) : NameId::none();
      anchor_arg(ck, rec, arg, pt, i, fields, name, mark);
    }
  }
  return rec;
}

// ---- result anchors ----------------------------------------------------------------------------

void anchor_arg(Checker& ck, AnchorRecord& rec, NodeId arg, TypeId pt, int64_t i,
                const std::vector<NameId>& fields, NameId name, int64_t mark) {
  const SyntaxTree& t = ck.tree();
  // A result that refers into a temporary would outlive it, so nothing is recorded for such an
  // argument and the record keeps its defaults.
  if (syn::kind(t, arg) == G_E_TMPREF) {
    const std::string m =
        "the call's result refers into this argument, and a temporary ends with its statement: bind the value to a "
        "local first, then borrow it";
    if (!name.is_none())
      err_name(ck, arg, "E0420", m + ". The parameter:", name);
    else
      err(ck, arg, "E0420", m);
  }
  // The loans must be copied now, since checking the next argument replaces or clears the carried
  // ones.
  rec.arg_loans = ck.body().carried;
  rec.index = i;
  if (shared_mark(ck) > mark) rec.shared_arg = arg;
  if (kind_of(ck, pt) == G_TK_VIEW || (is_ref(ck, pt) && is_view_param(ck, TypeId(pt)))) rec.view_arg = arg;
  if (fields.empty()) return;
  const TypeId ft = path_type(ck, TypeId(pt), fields);
  // The path's words: a field's name or an index's node for each segment
  // written at the argument, then the anchor's fields.
  std::vector<int64_t> segs;
  const int64_t k = syn::kind(t, arg);
  // plain stays true for a bare name or a borrow whose path has only fields. An index makes it
  // false, and such an argument keeps the loans of the whole argument instead of a precise path.
  bool plain = k == G_E_IDENT;
  if (k == G_E_REF) {
    plain = true;
    const ListId list = RefNode{t, arg}.path();
    for (int64_t s = 0; s < syn::count_of(t, list); s++) {
      const NodeId seg = syn::node_at(t, list, s);
      const bool field = syn::kind(t, seg) == G_SEG_FIELD;
      segs.push_back(field ? SegField{t, seg}.field().raw() : SegIndex{t, seg}.index().raw());
      if (!field) plain = false;
    }
  }
  // For an argument &s.a and an anchor field b, the path is a, b, counted from the root s.
  std::vector<int64_t> path = segs;
  for (const NameId f : fields) path.push_back(f.raw());
  // If the anchored field itself holds references, the result depends on what that field refers
  // to, not on the borrow of the argument. Setting index to -1 marks that path_arg has taken over.
  if (!ft.is_none() && plain && refers(ck, ft)) {
    rec.path_arg = arg;
    rec.path = path;
    rec.index = -1;
    return;
  }
  if (!ft.is_none() && plain && k == G_E_REF && kind_of(ck, ft) == G_TK_SEALED) {
    const int64_t l = find_local(ck, RefNode{t, arg}.root());
    // Limited to a local that owns its value: a parameter or a reference only gives access to a
    // Sealed that lives elsewhere, so a loan on the local would not describe it.
    if (l >= 0 && (ck.body().local_flags[static_cast<size_t>(l)] & G_LF_PARAM) == 0 &&
        !is_ref(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]))) {
      rec.sealed_arg = arg;
      rec.sealed_path = path;
    }
  }
}

// Works out which loans the call's result carries. It starts from ids, or from the argument's own
// loans if ids is empty, and then lets the view, path and Sealed records replace them in that
// order. It must run after the arguments are checked, with the record anchor_arg filled.
std::vector<LoanId> anchor_result(Checker& ck, AnchorRecord& rec, const std::vector<LoanId>& ids,
                                   NodeId call, int64_t flag) {
  const SyntaxTree& t = ck.tree();
  std::vector<LoanId> res = ids.empty() ? rec.arg_loans : ids;
  if (const NodeId v = rec.view_arg;
      !v.is_none() && syn::kind(t, v) == G_E_REF && syn::count_of(t, RefNode{t, v}.path()) > 0) {
    TypeId vt = resolve(ck, expr_ty(ck, v));
    if (tk(ck.types, vt) == G_TK_REF) vt = resolve(ck, type_as<RefTy>(ck.types, vt).target);
    if (tk(ck.types, vt) == G_TK_VIEW) {
      const int64_t r = find_local(ck, RefNode{t, v}.root());
      // A view in a field of a parameter refers to data the caller holds, so its loans are marked
      // as passing through the parameter. For a local that is no reference, the result instead
      // takes copies of the loans the local owns, and the borrow of the local itself is dropped.
      if (r >= 0 && (ck.body().local_flags[static_cast<size_t>(r)] & G_LF_PARAM) != 0) {
        mark_via(ck, res);
      } else if (r >= 0 && !is_ref(ck, TypeId(ck.body().local_types[static_cast<size_t>(r)]))) {
        remove_ids(ck, res);
        res = dup_owned(ck, ck.body().local_uids[static_cast<size_t>(r)]);
      }
    }
  }
  if (const NodeId p = rec.path_arg; !p.is_none()) {
    const NameId root = syn::kind(t, p) == G_E_REF ? RefNode{t, p}.root() : Ident{t, p}.name();
    const int64_t r = find_local(ck, root);
    res.clear();
    if (r >= 0 && (ck.body().local_flags[static_cast<size_t>(r)] & G_LF_PARAM) != 0) {
      // borrow takes no path, so it is handed over in loan_path_slot, which has to be set
      // immediately before the call. A parameter gets a shared borrow along that path; any other
      // local passes on copies of the loans it owns.
      ck.loan_path_slot = via_path(ck, rec.path).raw();
      res.push_back(borrow(ck, ck.body().local_uids[static_cast<size_t>(r)], 1, root));
    } else if (r >= 0) {
      res = dup_owned(ck, ck.body().local_uids[static_cast<size_t>(r)]);
    }
  }
  if (const NodeId s = rec.sealed_arg; !s.is_none() && flag == 0) {
    const NameId root = RefNode{t, s}.root();
    const int64_t r = find_local(ck, root);
    // The loans of the whole argument give way to one shared loan on the path of the Sealed, so
    // the rest of the variable is not held by the result.
    remove_ids(ck, res);
    ck.loan_path_slot =
        loan_path(ck, TypeId(ck.body().local_types[static_cast<size_t>(r)]), node_list(ck, rec.sealed_path)).raw();
    res = {borrow(ck, ck.body().local_uids[static_cast<size_t>(r)], 1, root)};
  }
  if (flag == 1) res.clear();
  // Without a Shared argument the result is finished here, unless an anchor was recorded and one
  // of its loans leads to a Shared root.
  if (rec.shared_arg.is_none()) {
    if (!((rec.index >= 0 || !rec.path_arg.is_none()) && sh_root_ids(ck, res) >= 0)) return res;
  }
  // A Shared argument passed by name leaves no loan of its own, so one is made on its root
  // variable. Only positive keys qualify, which leaves out globals and places with no root.
  if (res.empty() && !rec.shared_arg.is_none()) {
    const int64_t root = place_root_key(ck, rec.shared_arg);
    if (root > 0) res.push_back(loan_push_at(ck, root, 1, 0, place_root_name(ck, rec.shared_arg), via_path(ck, std::vector<int64_t>{})));
  }
  sh_low_mark(ck, res, call);
  return res;
}

// ---- growable arrays, C strings, the runtime builtins' arguments ----------------------------------

void growable_param_arg(Checker& ck, TypeId p, int64_t mut, NodeId arg, NodeId param, NodeId call) {
  // An argument that cannot be changed cannot be grown either, so plain parameters need no check.
  if (mut == 0) return;
  p = resolve(ck, p);
  const TypeId a = resolve(ck, expr_ty(ck, arg));
  // What the callee's body does with the array's length is judged after
  // every body (fixed_args_check).
  auto candidate = [&] {
    ck.fixed_len_args.push_back(Checker::FixedArg{arg, param, call});
  };
  if (is_ref(ck, p) && is_view(ck, a)) {
    candidate();
    return;
  }
  if (!is_ref(ck, p) || !is_ref(ck, a)) return;
  const TypeId e = resolve(ck, type_as<InnerTy>(ck.types, p).inner), f = resolve(ck, type_as<InnerTy>(ck.types, a).inner);
  // A term of 0 is an array that can grow, any other value one of fixed length. Only a growable
  // parameter type matters here, because a callee cannot resize an array its own parameter fixes.
  if (tk(ck.types, e) != G_TK_ARRAY || ck.types.term[static_cast<size_t>(e.raw())] != 0 ||
      tk(ck.types, f) != G_TK_ARRAY)
    return;
  if (ck.types.term[static_cast<size_t>(f.raw())] != 0) {
    candidate();
    return;
  }
  // The argument is itself an array parameter of the function being checked, so whether it may
  // grow depends on that function's callers. The link from one parameter to the next is recorded
  // to be followed later.
  if (const NodeId fwd = array_param_of(ck, arg); !fwd.is_none()) {
    ck.forwarded_params.push_back(Checker::ForwardedParam{fwd, param, call});
  }
}

// The strict counterpart of growable_param_arg for calls through function values. No body is known
// that could show the array keeps its length, so a view or a fixed-length array is refused at once
// instead of being noted for later.
void growable_check(Checker& ck, TypeId p, int64_t mut, NodeId arg) {
  if (mut == 0) return;
  note_resize(ck, arg, arg);
  p = resolve(ck, p);
  const TypeId a = resolve(ck, expr_ty(ck, arg));
  if (is_ref(ck, p) && is_view(ck, a))
    err(ck, arg, "E0344",
        "a view has a fixed length: it cannot go to a mut &T[] parameter of a function value (which may grow it)");
  if (!is_ref(ck, p) || !is_ref(ck, a)) return;
  const TypeId e = resolve(ck, type_as<InnerTy>(ck.types, p).inner), f = resolve(ck, type_as<InnerTy>(ck.types, a).inner);
  if (tk(ck.types, e) == G_TK_ARRAY && ck.types.term[static_cast<size_t>(e.raw())] == 0 &&
      tk(ck.types, f) == G_TK_ARRAY && ck.types.term[static_cast<size_t>(f.raw())] != 0)
    err(ck, arg, "E0344", type_name(ck, f) + " has a fixed length: it cannot go to a mut &T[] parameter (which may grow it)");
}

// Accepts exactly a non-optional pointer to u8. An optional pointer gets its own message, because
// the remedy is to unwrap it, not to change its type.
void cstr_arg(Checker& ck, NodeId arg, NameId name) {
  const TypeId ty = resolve(ck, check_expr(ck, arg));
  const int64_t k = tk(ck.types, ty);
  if (k == G_TK_OPT && kind_of(ck, type_as<OptTy>(ck.types, ty).payload) == G_TK_PTR)
    err(ck, arg, "E0314",
        "this pointer may be null (none): unwrap it first, if (let p = ...) { std::string_from_cstr(p) }");
  if (k == G_TK_PTR && ty_same(ck, type_as<PtrTy>(ck.types, ty).pointee, TY_U8)) return;
  err_name(ck, arg, "E0353", "expected a Pointer(u8) (C's char *) as this argument of", name);
}

// builtin_param says what each position takes: -3 a C string, 8 an i64, -2 a u8[], and any other
// positive number the id of the expected type. For the remaining values the argument is checked
// without an expected type and accepted as it is.
void check_args_read(Checker& ck, NodeId call, const std::string& name) {
  const SyntaxTree& t = ck.tree();
  const auto c = CallNode{t, call};
  const ListId args = c.args();
  const NodeId callee = c.callee();
  const NameId written =
      syn::kind(t, callee) == G_E_PATH ? PathExpr{t, callee}.qualifier() : Ident{t, callee}.name();
  for (int64_t i = 0; i < syn::count_of(t, args); i++) {
    const NodeId arg = syn::node_at(ck.tree(), args, i);
    int64_t k = builtin_param(name, i);
    if (k == -3) {
      cstr_arg(ck, arg, written);
      continue;
    }
    if (k == 8) {
      check_expr_t(ck, arg, TY_I64);
      continue;
    }
    if (k == -2) k = types_add(ck.types, G_TK_ARRAY, G_TY_U8, 0).raw();
    // An array literal is checked directly against the wanted array type, so its elements take
    // that type instead of being typed on their own and then failing the comparison.
    if (k > 0 && syn::kind(ck.tree(), arg) == G_E_ARRAY) {
      check_expr_t(ck, arg, TypeId(k));
      continue;
    }
    const TypeId d = deref_all(ck, check_expr(ck, arg, k > 0 ? TypeId(k) : TypeId::none()));
    if (k > 0 && !ty_same(ck, d, TypeId(k)))
      err_name(ck, arg, "E0353", std::string("expected ") + (k == G_TY_STRING ? "a string" : "a u8[]") +
                                     " as this argument of", written);
    // The builtin only reads through the borrow during the call, so its loans end here. Left in
    // place, they would keep the variable borrowed for the arguments and code that follow.
    if (syn::kind(ck.tree(), arg) == G_E_REF) {
      const std::vector<LoanId> ids = ck.body().carried;
      remove_ids(ck, ids);
      ck.body().carried.clear();
    }
  }
}

}  // namespace kvc
