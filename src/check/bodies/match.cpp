// Patterns and match, in both forms: the scrutinee typed and classified,
// each arm's patterns checked against its type, the pattern bindings
// declared with their flags and loans, guards and bodies checked with the
// flow state forked per arm and merged after the match, the type of a match
// expression, exhaustiveness and the scrutinee's unhandled failures. The
// special arms (type matches, type arms, failure arms) and the report of a
// match that is not exhaustive are in typematch.cpp.
//
// Facts left for lowering: the variant index of each enum pattern (slot g,
// and slot e = 1 for a bare name that is a variant), the dereference chain
// put in front of a reference scrutinee, and the owned-scrutinee mark.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

DeclId enum_decl_of(Checker& ck, TypeId ty) {
  const int64_t k = tk(ck.types, ty);
  return k == G_TK_ENUM || k == G_TK_UNION ? type_as<DeclTy>(ck.types, ty).decl : DeclId::none();
}

// Types whose values need a drop, as far as a match can make them: the
// scalars never do.
bool holds_storage(Checker& ck, TypeId t) {
  const int64_t k = kind_of(ck, t);
  return !(k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_FLOAT || k == G_TK_DUR ||
           k == G_TK_ENUM || k == G_TK_VOID || k == G_TK_NONE || k == G_TK_REF || k == G_TK_PTR);
}

// Marks MOVED what the guards of the arms tried before moved: an arm is
// tried only after every guard before it was evaluated and came out false.
// A guard's bindings are gone by now (their indexes are past the locals).
void guards_moved(Checker& ck, const std::vector<FlowSnapshot>& tried) {
  for (const FlowSnapshot& g : tried)
    for (const FlowSnapshot::ChangedLocal& c : g.changed) {
      const int64_t i = c.index;
      if (i >= static_cast<int64_t>(ck.body().local_flags.size()) || (c.flags & G_LF_MOVED) == 0) continue;
      const int64_t f = ck.body().local_flags[static_cast<size_t>(i)];
      if ((f & G_LF_MOVED) == 0) set_flags(ck, i, f | G_LF_MOVED);
    }
}

void value_arm(Checker& ck, NodeId arm, TypeId ty, NodeId scrut, bool owned, bool made_here,
               bool bind_through, const std::vector<LoanId>& temps, const LoanTable& through, bool expr,
               bool& known, TypeId& result, std::vector<uint8_t>& covered, int64_t& bool_bits, bool& catch_all,
               std::vector<FlowSnapshot>& tried) {
  SyntaxTree& t = ck.tree();
  const auto marm = MatchArm{t, arm};
  const ListId pats = marm.patterns();
  const NodeId guard = marm.guard();
  const int64_t np = syn::count_of(t, pats);
  if (expr && marm.body_is_expr() == 0)
    err(ck, arm, "E0099", "internal error: an arm of a match expression without a value");
  for (int64_t i = 0; i < np; i++) {
    const NodeId p = syn::node_at(t, pats, i);
    check_pattern(ck, p, ty);
    if (np >= 2 && pat_binds(ck, p))
      err(ck, p, "E0453",
          "arms joined with | bind nothing (each variant's fields are its own): give each variant an arm of its "
          "own, or bind none (E::V { .. })");
    const int64_t pk = syn::kind(t, p);
    const int64_t g = pk == G_P_ENUM ? EnumPat{t, p}.variant() : BindPat{t, p}.variant();
    if ((pk == G_P_ENUM || (pk == G_P_BIND && BindPat{t, p}.bare_variant() == 1)) && g >= 1 && guard.is_none()) {
      if (static_cast<int64_t>(covered.size()) < g) covered.resize(static_cast<size_t>(g), 0);
      covered[static_cast<size_t>(g - 1)] = 1;
    }
    if (pk == G_P_INT && tk(ck.types, ty) == G_TK_BOOL && guard.is_none()) bool_bits |= IntPat{t, p}.value() == 0 ? 1 : 2;
  }
  const ScopeMark scope = scope_open(ck);
  for (int64_t i = 0; i < np; i++) {
    const NodeId p = syn::node_at(t, pats, i);
    const int64_t pk = syn::kind(t, p);
    if (pk == G_P_WILD) {
      if (guard.is_none()) catch_all = true;
    } else if (pk == G_P_ENUM && !EnumPat{t, p}.fields().is_none()) {
      NameId root_name = NameId::none();
      bool may_change = false;
      const int64_t key = arm_scrutinee_root(ck, arm, ty, scrut, owned, through, root_name, may_change);
      const auto pat = EnumPat{t, p};
      const int64_t g = pat.variant();
      const DeclId st = g >= 1 ? variant_struct(ck, enum_decl_of(ck, ty), g - 1) : DeclId::none();
      const TypeId payload = !st.is_none() ? variant_ty(ck, ty, st) : TY_VOID;
      const ListId fields = pat.fields(), subs = pat.subs();
      bool all_refs = true, any_bound = false, any_mut = false;
      for (int64_t j = 0; j < syn::count_of(t, fields); j++) {
        const NodeId sub = syn::node_at(t, subs, j);
        if (syn::kind(t, sub) != G_P_BIND) continue;
        const int64_t fi = !st.is_none() ? field_index(ck, st, syn::name_at(t, fields, j)) : -1;
        const TypeId ft = fi >= 0 ? resolve(ck, field_ty(ck, payload, fi)) : TY_VOID;
        if (!is_ref(ck, ft)) all_refs = false;
        any_bound = true;
        ck.body().cur_stmt = arm.raw();
        if (BindPat{t, sub}.is_mut() != 1) {
          ck.declaring_node = sub.raw();
          add_local(ck, BindPat{t, sub}.name(), ft);
          set_flag_last(ck, G_LF_LET | (is_agg(ck, ft) ? G_LF_VIEW | G_LF_FIELDVIEW : 0));
          continue;
        }
        any_mut = true;
        if (sealed_place(ck, scrut))
          err(ck, sub, "E0458",
              "a Sealed value never changes: no mut binding into it. Sealed::make_mut(mut &s) gives an exclusive &T "
              "when s is its only owner (else a copy first)");
        if (owned)
          err(ck, sub, "E0432",
              "a mut binding changes the matched place: match a variable or *r, not a value made here");
        else if (!may_change)
          err(ck, sub, "E0432", "a mut binding needs a place that may change (a var, or *r of a mut &)");
        const TypeId rt = types_add(ck.types, G_TK_REF, ft.raw(), root_name.raw());
        ck.declaring_node = sub.raw();
        add_local(ck, BindPat{t, sub}.name(), rt);
        set_flag_last(ck, G_LF_LET | G_LF_EXCL);
      }
      if (!owned && any_bound && key != -1) {
        const int64_t mode = any_mut ? 2 : 1;
        const int64_t root = find_local(ck, root_name);
        if (mode == 1 && all_refs && root >= 0 &&
            (ck.body().local_flags[static_cast<size_t>(root)] & G_LF_PARAM) != 0 &&
            !is_ref(ck, TypeId(ck.body().local_types[static_cast<size_t>(root)])))
          ck.loan_path_slot = node_list(ck, {G_VIA}).raw();
        ck.body().cur_stmt = arm.raw();
        set_owner(ck, {borrow(ck, key, mode, root_name)}, ck.uid_counter);
      } else if (!owned && any_bound) {
        ck.body().cur_stmt = arm.raw();
        hold_through(ck, through, ck.uid_counter);
      }
    } else if (pk == G_P_BIND && BindPat{t, p}.bare_variant() == 0) {
      if (guard.is_none()) catch_all = true;
      ck.body().cur_stmt = arm.raw();
      if (is_agg(ck, ty) && !made_here)
        err(ck, arm, "E0405", "binding a struct/array in a match pattern would copy it: match on a field instead");
      ck.declaring_node = p.raw();
      add_local(ck, BindPat{t, p}.name(), ty);
      if ((is_agg(ck, ty) && made_here) || owned) set_flag_last(ck, G_LF_OWNED);
      if (bind_through) {
        set_owner(ck, temps, ck.uid_counter);
        if (carry_mode(ck, temps) == 2) set_flag_last(ck, G_LF_EXCL);
      } else if (made_here || owned) {
        // The binding owns a value made here: what it refers to stays lent
        // while the binding lives.
        hold_through(ck, through, ck.uid_counter);
      }
    }
  }
  if (!guard.is_none()) check_guard(ck, guard, expr, tried);
  const NodeId body = marm.body();
  if (expr) {
    const TypeId bt = check_expr_t(ck, body, known ? result : TypeId::none());
    if (!known) {
      result = resolve(ck, bt);
      known = true;
    }
  } else {
    check_stmt(ck, body);
  }
  branch_scope_close(ck, arm, scope);
}

}  // namespace

// ---- bindings through a value without a root -----------------------------------------------

LoanTable carried_rows(const Checker& ck, const std::vector<LoanId>& ids) {
  LoanTable out;
  const LoanTable& l = ck.body().loans;
  for (size_t i : loan_rows(ck, ids)) {
    out.push_back(l[i]);
    out.back().holder = 0;
  }
  return out;
}

void hold_through(Checker& ck, const LoanTable& through, int64_t holder) {
  std::vector<LoanId> kept;
  for (size_t i = 0; i < through.size(); i++) kept.push_back(through[i].id);
  sh_kept(ck, kept);
  for (size_t i = 0; i < through.size(); i++) {
    ck.loan_path_slot = through[i].path.raw();
    set_owner(ck, {borrow(ck, through[i].key, through[i].mode, through[i].name)}, holder);
  }
}

// ---- guards ---------------------------------------------------------------------------------

void check_guard(Checker& ck, NodeId guard, bool expr, std::vector<FlowSnapshot>& tried) {
  const int64_t mark = static_cast<int64_t>(ck.body().undo.size());
  check_cond(ck, guard);
  if (!expr) release_temps(ck);
  // Only the flags count for the arms after: a guard holds no loan past
  // its statement.
  FlowSnapshot g = snapshot_since(ck, mark);
  g.loans = LoanTable{};
  tried.push_back(std::move(g));
}

// ---- patterns -------------------------------------------------------------------------------

bool pat_binds(Checker& ck, NodeId p) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, p);
  if (k == G_P_BIND) return BindPat{t, p}.bare_variant() == 0;
  if (k != G_P_ENUM || EnumPat{t, p}.fields().is_none()) return false;
  const ListId subs = EnumPat{t, p}.subs();
  for (int64_t i = 0; i < syn::count_of(t, subs); i++)
    if (syn::kind(t, syn::node_at(t, subs, i)) == G_P_BIND) return true;
  return false;
}

void pat_fits(Checker& ck, NodeId p, int64_t v, TypeId ty) {
  const TypeId r = resolve(ck, ty);
  const int64_t w = type_as<IntTy>(ck.types, r).width;
  if (w >= 8) return;
  const int64_t bits = 8 * w;
  const bool sgn = type_as<IntTy>(ck.types, r).is_signed;
  const bool fits = sgn ? v >= -(int64_t{1} << (bits - 1)) && v <= (int64_t{1} << (bits - 1)) - 1
                        : v >= 0 && v <= (int64_t{1} << bits) - 1;
  if (!fits)
    err(ck, p, "E0312",
        "this pattern's value " + std::to_string(v) + " does not fit " + (sgn ? "i" : "u") + std::to_string(bits));
}

void check_pattern(Checker& ck, NodeId p, TypeId ty) {
  SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, p);
  const int64_t tkind = tk(ck.types, ty);
  if ((k == G_P_INT || k == G_P_RANGE) && tkind == G_TK_INT) {
    pat_fits(ck, p, k == G_P_INT ? IntPat{t, p}.value() : RangePat{t, p}.low(), ty);
    if (k == G_P_RANGE) pat_fits(ck, p, RangePat{t, p}.high(), ty);
    return;
  }
  // A literal pattern whose kind does not fit the scrutinee's type would
  // be compared with a value of another kind: refuse it.
  if (k == G_P_INT || k == G_P_RANGE) {
    if (tkind == G_TK_CHAR || (tkind == G_TK_BOOL && k == G_P_INT)) return;
    err(ck, p, "E0328",
        std::string(k == G_P_RANGE ? "a range pattern" : "an integer pattern") +
            ", but the matched value's type is " + type_name(ck, ty));
    return;
  }
  if (k == G_P_STR) {
    if (tkind != G_TK_STRING)
      err(ck, p, "E0328", "a string pattern, but the matched value's type is " + type_name(ck, ty));
    return;
  }
  const bool enum_like = tkind == G_TK_ENUM || tkind == G_TK_UNION;
  if (k == G_P_BIND) {
    if (enum_like) {
      const auto pat = BindPat{t, p};
      const int64_t i = name_index(ck, EnumDecl{t, type_as<DeclTy>(ck.types, ty).decl}.variants(), pat.name());
      if (i >= 0) {
        pat.set_bare_variant(1);
        pat.set_variant(i + 1);
      }
    }
    return;
  }
  if (k != G_P_ENUM) return;
  const auto pat = EnumPat{t, p};
  DeclId decl = DeclId::none();
  const NameId q = pat.enum_name();
  if (q.raw() != 0)  // an empty name slot of the tree holds name 0
    decl = sym(ck, q) == G_SY_ENUM ? sym_decl(ck, q) : DeclId::none();
  else if (enum_like)
    decl = type_as<DeclTy>(ck.types, ty).decl;
  const NameId name = pat.variant_name();
  const int64_t idx = !decl.is_none() ? name_index(ck, EnumDecl{t, decl}.variants(), name) : -1;
  if (idx < 0) err_name(ck, p, "E0324", "unknown enum variant", name);
  if (enum_like && decl != type_as<DeclTy>(ck.types, ty).decl) err(ck, p, "E0328", "this pattern's enum is not the matched value's");
  if (!enum_like && idx >= 0) {
    err(ck, p, "E0328", "an enum's pattern, but the matched value's type is " + type_name(ck, ty));
    return;
  }
  pat.set_variant(idx + 1);
  const ListId fields = pat.fields();
  if (fields.is_none()) return;
  const DeclId st = !decl.is_none() ? variant_struct(ck, decl, idx) : DeclId::none();
  if (st.is_none()) err_name(ck, p, "E0326", "this variant has no fields to bind:", name);
  for (int64_t i = 0; i < syn::count_of(t, fields); i++) {
    const NameId f = syn::name_at(t, fields, i);
    if (st.is_none() || field_index(ck, st, f) < 0) err_name(ck, p, "E0322", "the variant has no field", f);
  }
  const int64_t nf = !st.is_none() ? syn::count_of(t, StructDecl{t, st}.members()) : 0;
  if (pat.has_rest() == 0 && syn::count_of(t, fields) != nf)
    err(ck, p, "E0327", "bind every field, or end with .. for the others");
}

int64_t match_root(Checker& ck, NodeId place, NameId& root_name, bool& may_change) {
  const SyntaxTree& t = ck.tree();
  may_change = false;
  const bool deref = syn::kind(t, place) == G_E_DEREF;
  NodeId n = place;
  while (syn::kind(t, n) == G_E_DEREF || syn::kind(t, n) == G_E_FIELD || syn::kind(t, n) == G_E_INDEX)
    n = InnerExpr{t, n}.inner();
  // A borrow (&root::path, &xs[i]) names its root itself.
  if (syn::kind(t, n) != G_E_IDENT && syn::kind(t, n) != G_E_REF) return -1;
  const NameId name = syn::kind(t, n) == G_E_IDENT ? Ident{t, n}.name() : RefNode{t, n}.root();
  const int64_t l = find_local(ck, name);
  if (l < 0) {
    if (sym(ck, name) != G_SY_GLOBAL) return -1;
    root_name = name;
    return global_root(name);
  }
  root_name = name;
  const int64_t f = ck.body().local_flags[static_cast<size_t>(l)];
  may_change = deref ? (f & G_LF_EXCL) != 0 : (f & G_LF_LET) == 0;
  return ck.body().local_uids[static_cast<size_t>(l)];
}

int64_t arm_scrutinee_root(Checker& ck, NodeId arm, TypeId ty, NodeId scrut, bool owned, const LoanTable& through,
                           NameId& root_name, bool& may_change) {
  if (owned) {
    ck.declaring_node = NodeId(arm).raw();
    add_local(ck, intern_name(ck, "match." + std::to_string(NodeId(arm).raw())), ty);
    set_flag_last(ck, G_LF_OWNED);
    // What the value refers to stays lent while it is held.
    hold_through(ck, through, ck.uid_counter);
  }
  return match_root(ck, scrut, root_name, may_change);
}

// ---- match --------------------------------------------------------------------------------

// The state after a branching statement: the end states of the branches
// that fall through joined, or the path ended when none does.
void join_ends(Checker& ck, NodeId m, const FlowSnapshot& before, const std::vector<FlowSnapshot>& ends) {
  if (ends.empty()) {
    restore(ck, before);
    ck.body().path_ended = true;
  } else {
    restore(ck, ends[0]);
    ck.body().cur_stmt = NodeId(m).raw();
    for (size_t i = 1; i < ends.size(); i++) merge(ck, ends[i]);
    ck.body().path_ended = false;
  }
}

TypeId check_match(Checker& ck, NodeId m, bool expr, TypeId expected) {
  SyntaxTree& t = ck.tree();
  const auto match = MatchNode{t, m};
  ck.body().cur_stmt = NodeId(m).raw();
  if (const NodeId tp = type_scrutinee(ck, match.scrutinee()); !tp.is_none()) return check_type_match(ck, m, tp, expr);
  bool known = false;
  TypeId result = TY_VOID;
  if (expr && TypeId(expected).raw() >= 1) {
    const TypeId r = resolve(ck, expected);
    if (r != TY_VOID) {
      known = true;
      result = r;
    }
  }
  NodeId scrut = match.scrutinee();
  const ListId early = known_call_fails(ck, scrut);
  const bool late = syn::count_of(t, early) == 0 && late_fails(ck, scrut);
  const int64_t saved_try = ck.body().handled_call;
  if (syn::count_of(t, early) != 0 || late) ck.body().handled_call = scrut.raw();
  check_expr(ck, scrut);
  const std::vector<LoanId> carried = ck.body().carried;
  ck.body().handled_call = saved_try;
  // Asked again now that the scrutinee is typed: an await's failures are
  // those its future carries.
  const ListId fails = syn::count_of(t, early) != 0 || late ? call_fails(ck, scrut) : ListId::none();
  TypeId ty = resolve(ck, expr_ty(ck, scrut));
  const bool ref_result = syn::kind(t, scrut) == G_E_CALL && syn::count_of(t, fails) != 0 && tk(ck.types, ty) == G_TK_REF;
  const ListId arms = match.arms();
  const int64_t na = syn::count_of(t, arms);
  bool bind_through = ref_result;
  for (int64_t i = 0; i < na && bind_through; i++) {
    const ListId pats = MatchArm{t, syn::node_at(t, arms, i)}.patterns();
    for (int64_t j = 0; j < syn::count_of(t, pats); j++) {
      const int64_t pk = syn::kind(t, syn::node_at(t, pats, j));
      if (pk != G_P_FAIL && pk != G_P_BIND && pk != G_P_WILD) bind_through = false;
    }
  }
  const std::vector<LoanId> temps = owned(ck, 0);
  // A value with no variable at its root (a call's reference into its
  // argument) keeps what it borrows while the arm's bindings live; a
  // statement ends its temporaries before the arms, so the bindings take
  // those loans again. In an expression the temporaries last the arms.
  const LoanTable through = expr || bind_through ? LoanTable{} : carried_rows(ck, carried);
  if (!bind_through) {
    while (tk(ck.types, ty) == G_TK_REF) {
      ty = resolve(ck, type_as<InnerTy>(ck.types, ty).inner);
      const NodeId d = new_node(ck, G_E_DEREF, scrut);
      OperandNode{t, d}.set_operand(scrut);
      set_expr_ty(ck, d, ty);
      match.set_scrutinee(d);
      scrut = d;
    }
    if (!expr) release_temps(ck);
  }
  const int64_t sk = syn::kind(t, scrut);
  const bool made_here = sk == G_E_CALL || sk == G_E_AWAIT || sk == G_E_TRY;
  // A 128-bit integer is counted like a string: the match holds a reference.
  const bool owned_s = tk(ck.types, ty) == G_TK_STRING || is_wide(ck, ty) || (made_here && holds_storage(ck, ty));
  if (owned_s) ck.node[NC_MATCH_MARKS][syn::at(t, m)] = 1;
  // A binding into a Shared value's field would hold the field in place,
  // where another owner may replace it meanwhile.
  if (!owned_s && !made_here && droppable(ck, ty) && through_shared(ck, scrut) != 0)
    for (int64_t i = 0; i < na; i++) {
      const ListId pats = MatchArm{t, syn::node_at(t, arms, i)}.patterns();
      for (int64_t j = 0; j < syn::count_of(t, pats); j++)
        if (pat_binds(ck, syn::node_at(t, pats, j)))
          err(ck, syn::node_at(t, pats, j), "E0445",
              "a match on a Shared value's field binds it in place, which another owner may replace: match on "
              "std::copy(...) of it");
    }
  const FlowSnapshot before = snapshot(ck);
  std::vector<FlowSnapshot> ends;
  std::vector<uint8_t> covered;
  int64_t bool_bits = 0, value_arms = 0;
  bool catch_all = false;
  std::vector<int64_t> handled;
  std::vector<FlowSnapshot> tried;  // the guards of the arms checked so far
  ends.reserve(static_cast<size_t>(na) + 1);
  for (int64_t i = 0; i < na; i++) {
    const NodeId arm = syn::node_at(t, arms, i);
    restore(ck, before);
    guards_moved(ck, tried);
    ck.body().path_ended = false;
    ck.body().cur_stmt = arm.raw();
    const ListId pats = MatchArm{t, arm}.patterns();
    bool fail_arm = false;
    for (int64_t j = 0; j < syn::count_of(t, pats); j++)
      if (syn::kind(t, syn::node_at(t, pats, j)) == G_P_FAIL) fail_arm = true;
    if (fail_arm && syn::count_of(t, fails) == 0 && tk(ck.types, ty) == G_TK_IFACE) {
      value_arms++;
      const TypeId at =
          check_type_arm(ck, arm, ty, scrut, owned_s, expr, known, known ? result : TypeId::none(), through, tried);
      if (expr && !known && at.raw() > 0) {
        result = resolve(ck, at);
        known = true;
      }
    } else if (fail_arm) {
      const TypeId at = check_fail_arm(ck, arm, fails, handled, expr, known ? result : TypeId::none());
      if (expr && MatchArm{t, arm}.body_is_expr() == 1 && !known && at.raw() > 0) {
        result = resolve(ck, at);
        known = true;
      }
    } else {
      value_arms++;
      value_arm(ck, arm, ty, scrut, owned_s, made_here, bind_through, temps, through, expr, known, result,
                covered, bool_bits, catch_all, tried);
    }
    if (!ck.body().path_ended) ends.push_back(snapshot_since(ck, before.undo_mark));
  }
  for (int64_t i = 0; i < syn::count_of(t, fails); i++) {
    const int64_t f = syn::nat(t, fails, i);
    if (!syn::contains(handled, f)) err_name(ck, m, "E0506", "match does not handle the failure", NameId(f));
  }
  bool exhaustive = catch_all;
  if (!exhaustive && tk(ck.types, ty) == G_TK_UNION) {
    const ListId vars = EnumDecl{t, type_as<DeclTy>(ck.types, ty).decl}.variants();
    for (int64_t i = 0; i < syn::count_of(t, vars); i++)
      if (i >= static_cast<int64_t>(covered.size()) || covered[static_cast<size_t>(i)] == 0)
        err_name(ck, m, "E0329", "match does not handle the variant (add an arm, or _ =>):", syn::name_at(t, vars, i));
    exhaustive = true;
  }
  if (!exhaustive && tk(ck.types, ty) == G_TK_ENUM) {
    const ListId vars = EnumDecl{t, type_as<DeclTy>(ck.types, ty).decl}.variants();
    exhaustive = true;
    for (int64_t i = 0; i < syn::count_of(t, vars); i++)
      if (i >= static_cast<int64_t>(covered.size()) || covered[static_cast<size_t>(i)] == 0) exhaustive = false;
  }
  if (!exhaustive && bool_bits == 3) exhaustive = true;
  if (!exhaustive && value_arms > 0) not_covered(ck, m, ty, covered, expr);
  // A statement that no arm may match goes on from the state before it,
  // with what the guards moved on the way.
  if (!expr && !exhaustive && tried.empty()) ends.push_back(before);
  if (!expr && !exhaustive && !tried.empty()) {
    restore(ck, before);
    guards_moved(ck, tried);
    ends.push_back(snapshot_since(ck, before.undo_mark));
  }
  join_ends(ck, m, before, ends);
  return known ? result : TY_VOID;
}

// ---- sealed places --------------------------------------------------------------------------

bool sealed_inside(Checker& ck, TypeId ty) {
  TypeId r = resolve(ck, ty);
  while (tk(ck.types, r) == G_TK_REF) r = resolve(ck, type_as<RefTy>(ck.types, r).target);
  return tk(ck.types, r) == G_TK_SEALED;
}

bool sealed_place(Checker& ck, NodeId x) {
  const SyntaxTree& t = ck.tree();
  for (NodeId n = x; !n.is_none();) {
    const int64_t k = syn::kind(t, n);
    TypeId ty = expr_ty(ck, n);
    if (k == G_E_IDENT && find_local(ck, Ident{t, n}.name()) >= 0)
      ty = TypeId(ck.body().local_types[static_cast<size_t>(find_local(ck, Ident{t, n}.name()))]);
    if (ty.raw() > 0 && sealed_inside(ck, ty)) return true;
    if (k != G_E_INDEX && k != G_E_FIELD && k != G_E_DEREF && k != G_E_OPTFIELD) return false;
    n = InnerExpr{t, n}.inner();
  }
  return false;
}

}  // namespace kvc
