// Nested functions and function expressions: the closure table, the
// signature rules of a closure (no generics, defaults or variadic
// parameters; omitted types inferred from the function type the context
// expects), and the check of a closure's body in place, in a body state of
// its own nested in the body around, whose variables it re-declares as
// captures.
#include <algorithm>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"
#include "resolve/builtin_names.h"

namespace kvc {

namespace {

// The captured uid of an outer one (from holds the outer uids in order).
int64_t map_uid(const std::vector<int64_t>& from, const std::vector<int64_t>& to, int64_t uid) {
  const auto it = std::lower_bound(from.begin(), from.end(), uid);
  return it != from.end() && *it == uid ? to[static_cast<size_t>(it - from.begin())] : -1;
}

// The nodes [f, node end) and list pool entries [list begin, list end)
// that the text of nested function f made; false when they are not known.
bool closure_text(const Checker& ck, DeclId f, int64_t& node_end, int64_t& list_begin, int64_t& list_end) {
  const std::vector<int64_t>& fns = ck.ps.nested_fns;
  const auto it = std::lower_bound(fns.begin(), fns.end(), f.raw());
  if (it == fns.end() || *it != f.raw()) return false;
  const size_t i = static_cast<size_t>(it - fns.begin());
  node_end = ck.ps.nested_node_ends[i];
  list_begin = ck.ps.nested_list_begins[i];
  list_end = ck.ps.nested_list_ends[i];
  return node_end > f.raw() && list_end >= list_begin;
}

// The outer locals a closure's body can reach, by index in order: every
// local of a name that its text may hold (any word of its nodes' name
// slots and of its lists is taken for a name), or that a node checking
// made names; a closure
// among them brings the variables it captures, and a loan between two
// outer locals brings both. Every local when the closure's text is not
// known.
// The body finds no other outer local by name, so re-declaring only these
// costs the closure's own size, not that of the body around.
std::vector<size_t> reachable_locals(Checker& ck, DeclId f) {
  const BodyState& outer = ck.body();
  const size_t count = outer.local_names.size();
  // Every outer local's types are met in order as re-declaring all of them
  // would, so that the types are made in the same order whichever are
  // re-declared; a local is met once.
  size_t unmet = count;
  while (unmet > 0 && outer.local_uids[unmet - 1] > ck.types_met_uid) unmet--;
  for (size_t i = unmet; i < count; i++)
    if ((outer.local_flags[i] & G_LF_FIELD) == 0)
      meet_local_types(ck, NameId(outer.local_names[i]), TypeId(outer.local_types[i]));
  ck.types_met_uid = std::max(ck.types_met_uid, ck.uid_counter);
  std::vector<size_t> all;
  int64_t node_end = 0, list_begin = 0, list_end = 0;
  if (!closure_text(ck, f, node_end, list_begin, list_end)) {
    all.resize(count);
    for (size_t i = 0; i < count; i++) all[i] = i;
    return all;
  }
  const SyntaxTree& t = ck.tree();
  const int64_t names = static_cast<int64_t>(ck.local_index.size());
  if (ck.name_stamps.size() < ck.local_index.size()) ck.name_stamps.resize(ck.local_index.size(), 0);
  if (++ck.name_stamp == 0) {
    std::fill(ck.name_stamps.begin(), ck.name_stamps.end(), 0);
    std::fill(ck.local_stamps.begin(), ck.local_stamps.end(), 0);
    ck.name_stamp = 1;
  }
  const uint32_t stamp = ck.name_stamp;
  std::vector<int64_t> found;  // names met for the first time, in turn
  auto meet = [&](int64_t v) {
    if (v < 0 || v >= names || ck.name_stamps[static_cast<size_t>(v)] == stamp) return;
    ck.name_stamps[static_cast<size_t>(v)] = stamp;
    found.push_back(v);
  };
  // A name is kept in one of the first three slots of a node, but for the
  // loop variable of a field access (the sparse slots are costly to read).
  for (int64_t n = f.raw(); n < node_end; n++) {
    const NodeId id(n);
    const AnyNode<const SyntaxTree> node{t, id};
    for (int i = 0; i < 3; i++) meet(node.word(i).raw());
    const int64_t k = syn::kind(t, id);
    if (k == G_E_FIELD || k == G_E_OPTFIELD) meet(FieldNode{t, id}.loop_var().raw());
    if (k == G_SEG_FIELD) meet(SegField{t, id}.loop_var().raw());
  }
  for (int64_t k = list_begin; k < list_end; k++) meet(t.list_pool[static_cast<size_t>(k)]);
  // The names of the nodes made since the parser's last nested function
  // (checking's own, and any text after it), read once for every closure.
  if (ck.made_nodes_read < 0) {
    ck.made_nodes_read = 0;
    for (int64_t e : ck.ps.nested_node_ends) ck.made_nodes_read = std::max(ck.made_nodes_read, e);
  }
  for (; ck.made_nodes_read < t.size(); ck.made_nodes_read++) {
    const NodeId id(ck.made_nodes_read);
    const int64_t k = syn::kind(t, id);
    const int64_t v = k == G_E_IDENT ? Ident{t, id}.name().raw() : k == G_E_REF ? RefNode{t, id}.root().raw() : -1;
    if (v < 0) continue;
    if (ck.made_named.size() <= static_cast<size_t>(v)) ck.made_named.resize(static_cast<size_t>(v) + 1, 0);
    if (ck.made_named[static_cast<size_t>(v)] != 0) continue;
    ck.made_named[static_cast<size_t>(v)] = 1;
    ck.made_names.push_back(v);
  }
  for (int64_t v : ck.made_names) meet(v);

  if (ck.local_stamps.size() < count) ck.local_stamps.resize(std::max(count, 2 * ck.local_stamps.size()), 0);
  std::vector<uint32_t>& taken = ck.local_stamps;  // by outer index: the stamp once taken
  std::vector<size_t> picked;
  auto take = [&](size_t i) {
    if (taken[i] == stamp) return false;
    taken[i] = stamp;
    picked.push_back(i);
    return true;
  };
  for (size_t next = 0; next < found.size(); next++) {
    const int64_t name = found[next];
    int64_t e = ck.local_index[static_cast<size_t>(name)];
    while (e != 0 && (e >> 32) == ck.index_gen) {
      const size_t i = static_cast<size_t>((e & 0xffffffff) - 1);
      if (i >= count || !take(i)) break;
      const int64_t lc = outer.local_closures[i];
      if (lc != 0) {
        const ListId caps(ck.cls[static_cast<size_t>(lc - 1)].capture_names);
        for (int64_t j = 0; !caps.is_none() && j < syn::count_of(t, caps); j++) meet(syn::name_at(t, caps, j).raw());
      }
      e = outer.local_hidden[i];
    }
    // A loan between two outer locals binds them: either one taken brings
    // the other, so that the body sees the loan.
    if (next + 1 == found.size())
      for (const auto& loan : outer.loans) {
        if (loan.holder == 0 || loan.key < 0) continue;
        const int64_t h = local_of_uid(ck, loan.holder), k = local_of_uid(ck, loan.key);
        if (h < 0 || k < 0) continue;
        const bool has_h = taken[static_cast<size_t>(h)] == stamp, has_k = taken[static_cast<size_t>(k)] == stamp;
        if (has_h != has_k) meet(outer.local_names[static_cast<size_t>(has_h ? k : h)]);
      }
  }
  std::sort(picked.begin(), picked.end());
  return picked;
}

bool uninferred(const SyntaxTree& t, NodeId r) {
  return !r.is_none() && syn::kind(t, r) == G_T_INFER && InferType{t, r}.type_id() < 0;
}

}  // namespace

// ---- the closure table --------------------------------------------------------------------------

int64_t cl_index(const Checker& ck, DeclId f) {
  if (f.is_none() || f.raw() >= ck.tree().size()) return -1;
  return static_cast<int64_t>(ck.node[NC_CLOSURE_ROW].get(static_cast<size_t>(f.raw()))) - 1;
}

NodeId infer_node(Checker& ck, NodeId at, TypeId t) {
  const NodeId n = new_node(ck, G_T_INFER, at);
  InferType{ck.tree(), n}.set_type_id(TypeId(t).raw());
  return n;
}

TypeId anchor_renamed(Checker& ck, TypeId t, NameId a) {
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_REF || k == G_TK_VIEW) return types_add(ck.types, k, type_as<InnerTy>(ck.types, r).inner.raw(), a.raw());
  if (k == G_TK_OPT)
    return types_add(ck.types, G_TK_OPT, anchor_renamed(ck, type_as<OptTy>(ck.types, r).payload, a).raw(), 0);
  return r;
}

int64_t tparams_of(Checker& ck, TypeId t, DeclId d) {
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_ARRAY:
    case G_TK_REF:
    case G_TK_OPT:
    case G_TK_RREF:
    case G_TK_ATOMIC: return tparams_of(ck, type_as<InnerTy>(ck.types, r).inner, d);
    case G_TK_FN:
      for (int64_t i = 0; i < fn_np(ck, r); i++)
        if (tparams_of(ck, fn_pty(ck, r, i), d) == 0) return 0;
      return tparams_of(ck, fn_rty(ck, r), d);
    case G_TK_TPARAM: {
      if (DeclId(d).is_none()) return 0;
      const SyntaxTree& tr = ck.tree();
      const ListId params = FnDecl{tr, d}.params();
      for (int64_t i = 0; i < syn::count_of(tr, params); i++)
        if (syn::node_at(tr, params, i) == type_as<TParamTy>(ck.types, r).decl) return 1;
      return 0;
    }
    default: return has_tparam(ck, r) == 0 ? 1 : 0;
  }
}

DeclId outer_fn(const Checker& ck) {
  DeclId d = cur_fn(ck);
  for (int64_t k = cl_index(ck, d); k >= 0; k = cl_index(ck, d)) d = DeclId(ck.cls[static_cast<size_t>(k)].outer_body);
  return d;
}

int64_t own_tparams(Checker& ck, TypeId t) {
  if (has_tparam(ck, t) == 0) return 1;
  return tparams_of(ck, t, outer_fn(ck));
}

int64_t check_closure(Checker& ck, DeclId f, int64_t is_expr, TypeId expected) {
  const int64_t found = cl_index(ck, f);
  if (found >= 0) return found;
  SyntaxTree& t = ck.tree();
  const auto fn = FnDecl{t, f};
  const ListId params = fn.params();
  const int64_t np = syn::count_of(t, params);
  for (int64_t i = 0; i < np; i++) {
    const NodeId p = syn::node_at(t, params, i);
    const bool param = syn::kind(t, p) == G_D_PARAM;
    if (!param || ParamDecl{t, p}.compile_time() == 1)
      err(ck, p, "E0379",
          "a nested function or function expression cannot be generic (it is compiled with the function it is in; a "
          "type parameter of that one may be used)");
    if (param && !ParamDecl{t, p}.default_value().is_none())
      err(ck, p, "E0379", "a nested function's parameters have no defaults");
    if (param && ParamDecl{t, p}.variadic() == 1) err(ck, p, "E0379", "a nested function has no variadic parameter");
  }
  TypeId E = TypeId::none();
  if (!expected.is_none()) {
    TypeId r = resolve(ck, expected);
    if (tk(ck.types, r) == G_TK_OPT) r = resolve(ck, type_as<OptTy>(ck.types, r).payload);
    if (tk(ck.types, r) == G_TK_FN) E = r;
  }
  const bool agree = !E.is_none() && fn_np(ck, E) == np;
  for (int64_t i = 0; i < np; i++) {
    const NodeId p = syn::node_at(t, params, i);
    const auto param = ParamDecl{t, p};
    if (syn::kind(t, p) != G_D_PARAM || !param.type().is_none()) continue;
    TypeId T = TypeId::none();
    if (agree) {
      T = fn_pty(ck, E, i);
      if (own_tparams(ck, T) != 1) T = TypeId::none();
    }
    if (T.is_none())
      err_name(ck, p, "E0380",
               "the type of this parameter cannot be inferred here (no function type is expected, or it does not "
               "say): write it (name: T):",
               param.name());
    // Softened, the parameter is taken as an i64 so that its uses go on
    // with a type, never with a missing one.
    param.set_type(infer_node(ck, p, T.is_none() ? TY_I64 : T));
    if (!T.is_none() && i < 62 && ((fn_muts(ck, E) >> i) & 1) != 0 && is_ref(ck, T)) param.set_is_mut(1);
  }
  if (fn.result_type().is_none()) {
    TypeId R = TypeId::none();
    NameId A = NameId::none();
    if (agree) {
      R = fn_rty(ck, E);
      if (own_tparams(ck, R) != 1) R = TypeId::none();
      if (!R.is_none() && fn.fails().is_none()) fn.set_fails(fn_fails_of(ck, E));
      const int64_t k = fn_anchor(ck, E);
      const NameId m = fn_anchor_name(ck, E);
      if (!R.is_none() && k >= 0 && k < np && !m.is_none()) {
        std::string text = nm(ck, ParamDecl{t, syn::node_at(t, params, k)}.name());
        for (NameId field : anchor_fields(ck, m)) text += "." + nm(ck, field);
        A = intern_name(ck, text);
        R = anchor_renamed(ck, R, A);
      }
    }
    const NodeId node = infer_node(ck, f, R);
    fn.set_result_type(node);
    if (!A.is_none()) InferType{t, node}.set_anchor(A.raw() + 1);
    if (!R.is_none() && fn_static(ck, E)) ck.ps.static_fns.push_back(DeclId(f).raw());
  }
  Checker::ClosureEntry row;
  row.fn_node = DeclId(f).raw();
  row.outer_body = ck.body().cur_fn;
  row.is_expr = is_expr;
  row.value_type = fn_value_type(ck, f).raw();
  ck.cls.push_back(row);
  ck.node[NC_CLOSURE_ROW].set(syn::at(t, f), static_cast<int32_t>(ck.cls.size()));
  return static_cast<int64_t>(ck.cls.size()) - 1;
}

void check_fn_decl(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  const NodeId f = FnDeclStmt{t, s}.decl();
  const NameId n = FnDecl{t, f}.name();
  if (sym(ck, n) == G_SY_FN || is_builtin(nm(ck, n)))
    err_name(ck, f, "E0203",
             "a nested function cannot have the name of a function or builtin (a call of the name would call that):", n);
  const int64_t idx = check_closure(ck, f, 0, TypeId::none());
  ck.body().cur_stmt = NodeId(s).raw();
  if (find_local(ck, n) < 0) {
    ck.declaring_node = 0;
    const int64_t l = add_local(ck, n, TypeId(ck.cls[static_cast<size_t>(idx)].value_type));
    set_flag_last(ck, G_LF_LET);
    ck.body().local_closures[static_cast<size_t>(l)] = idx + 1;
  }
  check_closure_body(ck, idx);
}

TypeId check_fn_expr(Checker& ck, NodeId e, TypeId expected) {
  const int64_t idx = check_closure(ck, FnExpr{ck.tree(), e}.decl(), 1, expected);
  check_closure_body(ck, idx);
  cl_uses(ck, idx, e);
  ck.body().carried.clear();
  return resolve(ck, TypeId(ck.cls[static_cast<size_t>(idx)].value_type));
}

// ---- closure bodies ---------------------------------------------------------------------------

bool cl_by_value(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const int64_t k = kind_of(ck, t);
  return k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_ENUM || k == G_TK_FLOAT || k == G_TK_DUR;
}

// The program-wide records of the body around a closure: the loop heads
// being checked (their loans and marks) and the temporaries made in the
// current statement. The closure's body starts them afresh; they come back
// when it ends, so that the statement and the loops around the closure
// still see what they held before it.
class OuterRecords {
 public:
  explicit OuterRecords(Checker& ck) : ck_(ck) {
    const SyntaxTree& t = ck.tree();
    head_loans_ = ck.head_loans;
    head_starts_ = ck.head_starts;
    head_nodes_ = ck.head_nodes;
    for (NodeId n : head_nodes_) head_marks_.push_back(ck.node[NC_LOOP_HEAD].get(syn::at(t, n)));
    made_ = ck.made;
    loop_heads_clear(ck);
    gd_made_clear(ck);
  }
  ~OuterRecords() {
    loop_heads_clear(ck_);
    gd_made_clear(ck_);
    const SyntaxTree& t = ck_.tree();
    ck_.head_loans = std::move(head_loans_);
    ck_.head_starts = std::move(head_starts_);
    ck_.head_nodes = std::move(head_nodes_);
    for (size_t i = 0; i < ck_.head_nodes.size(); i++)
      ck_.node[NC_LOOP_HEAD].set(syn::at(t, ck_.head_nodes[i]), head_marks_[i]);
    ck_.made = std::move(made_);
  }
  OuterRecords(const OuterRecords&) = delete;
  OuterRecords& operator=(const OuterRecords&) = delete;

 private:
  Checker& ck_;
  std::vector<Checker::HeadLoan> head_loans_;
  std::vector<int64_t> head_starts_;
  std::vector<NodeId> head_nodes_;
  std::vector<int32_t> head_marks_;
  Checker::MadeTemps made_;
};

void check_closure_body(Checker& ck, int64_t idx) {
  SyntaxTree& t = ck.tree();
  const size_t ix = static_cast<size_t>(idx);
  const DeclId f(ck.cls[ix].fn_node);

  // 1. A body of its own, nested in the one around: no locals, loans,
  // loops or call slots, outside every task block. The last uid carries on
  // from the body around. The outer locals are no longer found by name,
  // and the program-wide loop-head and temporary records start afresh.
  BodyState& outer = ck.body();
  BodyState inner;
  inner.cur_fn = f.raw();
  inner.cur_stmt = f.raw();
  inner.last_uid = outer.last_uid;
  // The captures and the parameters are the closure's own locals: they
  // record no declaring function for the escape pass.
  inner.closure_marker = idx + 1;
  const std::vector<size_t> reach = reachable_locals(ck, f);
  const int64_t outer_gen = ck.index_gen;
  ck.index_gen = ++ck.index_gens;
  OuterRecords keep(ck);
  NestedBody nested(ck, inner);

  // 2. The outer variables it can reach, re-declared as captures.
  ck.body().capt_first = ck.uid_counter + 1;
  std::vector<int64_t> from, to;
  for (size_t i : reach) {
    const NameId name(outer.local_names[i]);
    const TypeId type(outer.local_types[i]);
    const int64_t fl = outer.local_flags[i];
    if (name.is_none() || (fl & G_LF_FIELD) != 0) continue;
    ck.declaring_node = outer.local_decls[i];
    const int64_t c = add_local(ck, name, type);
    int64_t nf = (fl & (G_LF_LET | G_LF_MOVED | G_LF_EXCL | G_LF_VIEW | G_LF_FIELDVIEW)) | G_LF_CAPT;
    if (cl_by_value(ck, type)) nf |= G_LF_CAPPRIM;
    if ((fl & (G_LF_OWNED | G_LF_CAPOWN)) != 0) nf |= G_LF_CAPOWN;
    set_flags(ck, c, nf);
    ck.body().local_closures[static_cast<size_t>(c)] = outer.local_closures[i];
    from.push_back(outer.local_uids[i]);
    to.push_back(ck.body().local_uids[static_cast<size_t>(c)]);
  }

  // 3. The loans the outer variables hold on each other.
  ck.body().capt_bound = ck.uid_counter + 1;
  const LoanTable& L = outer.loans;
  for (size_t j = 0; j < L.size(); j++) {
    if (L[j].holder == 0) continue;
    const int64_t h = map_uid(from, to, L[j].holder);
    if (h < 0) continue;
    int64_t key = L[j].key;
    if (key >= 0) {
      key = map_uid(from, to, key);
      if (key < 0) continue;
    }
    loan_push_at(ck, key, L[j].mode, h, L[j].name, L[j].path);
  }

  // 4. The nesting depth (the use log of this body starts empty).
  ck.body().closure_depth = outer.closure_depth + 1;

  // 5. Parameters.
  const auto fn = FnDecl{t, f};
  const ListId params = fn.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM) continue;
    ck.body().cur_stmt = p.raw();
    const auto param = ParamDecl{t, p};
    const TypeId T = resolve(ck, ty_of(ck, param.type()));
    if (kind_of(ck, T) == G_TK_ATOMIC)
      err_name(ck, p, "E0638", "an Atomic is not copied or moved: take a reference (&Atomic(T)):", param.name());
    ck.declaring_node = p.raw();
    add_local(ck, param.name(), T);
    int64_t flags = is_ref(ck, T) ? 0 : G_LF_OWNED;
    flags |= G_LF_PARAM;
    if (param.is_mut() == 0)
      flags |= G_LF_LET;
    else if (is_ref(ck, T))
      flags |= G_LF_EXCL;
    set_flag_last(ck, flags);
  }

  // 6, 7. The result.
  const NodeId r = fn.result_type();
  const bool open = uninferred(t, r);
  if (!open) {
    const TypeId RT = ty_of(ck, r);
    if (is_ref(ck, RT) || carries_ref(ck, RT)) {
      if (static_result(ck, f) == 0 && fn_anchor(ck, TypeId(ck.cls[ix].value_type)) < 0)
        err(ck, f, "E0379",
            "a nested function or function expression cannot return a reference or a value holding one, unless it is "
            "anchored to one of its own parameters (fn(c: &A) -> &c::&B) or static (-> static T)");
      result_anchor_checks(ck, f, RT);
    }
    if (kind_of(ck, RT) == G_TK_ATOMIC)
      err(ck, f, "E0638", "a function cannot return an Atomic (it is not copied or moved)");
  }
  if (never_fn(ck, f))
    err(ck, f, "E0388",
        "a nested function says what it returns: write -> (a function that never returns is declared at the top)");

  // 8, 9. The body.
  ck.body().cur_stmt = f.raw();
  check_stmt(ck, fn.body());
  if (ck.body().path_ended)
    ck.node[NC_DROPS].set(syn::at(t, f), 0);
  else
    record_drops(ck, f, 0);
  // A result its returns inferred is one like a written one; a result no
  // return inferred is void.
  if (!ck.body().path_ended && !uninferred(t, r)) missing_return(ck, f, ty_of(ck, r));
  if (uninferred(t, r)) InferType{t, r}.set_type_id(G_TY_VOID);

  // 10. The uses of captured variables.
  std::vector<int64_t> uids, modes;
  for (const BodyFlow::CaptureTouch& touch : ck.body().cl_touches) {
    const int64_t u = touch.uid.raw(), k = touch.mode, n = touch.node.raw();
    const int64_t g = local_of_uid(ck, u);
    if (g < 0) continue;
    const size_t gi = static_cast<size_t>(g);
    const int64_t fl = ck.body().local_flags[gi];
    const NameId name(ck.body().local_names[gi]);
    const TypeId ty(ck.body().local_types[gi]);
    if ((fl & G_LF_PART) != 0) continue;
    const int64_t lc = ck.body().local_closures[gi];
    if (lc != 0 && ck.cls[static_cast<size_t>(lc - 1)].is_expr == 0) continue;
    const NodeId node = n != 0 ? NodeId(n) : f;
    if (k == 2)
      err_name(ck, node, "E0436",
               "a closure cannot move a variable it captures (it may run again, and the function around it still has "
               "it): copy it:",
               name);
    if (k == 1 && (fl & G_LF_CAPPRIM) != 0) e0435(ck, idx, node, name);
    if (is_linear(ck, ty) || holds_task(ck, ty))
      err_name(ck, node, "E0437", "a closure cannot use a variable that holds a task or future (it is joined where it is):",
               name);
    // Through a Shared cell, an enum or an interface value too: its depth
    // is not the closure's to know, and a region object given to it as an
    // argument could be kept there past its region.
    if (holds_rref(ck, ty) || may_hold_rref(ck, ty) || holds_arena(ck, ty))
      err_name(ck, node, "E0437", "a closure cannot use a variable that holds region objects or an arena:", name);
    bool seen = false;
    for (size_t j = 0; j < uids.size(); j++)
      if (uids[j] == u) {
        seen = true;
        if (k > modes[j]) modes[j] = k;
      }
    if (!seen) {
      uids.push_back(u);
      modes.push_back(k);
    }
  }

  // 11. The capture lists.
  std::vector<int64_t> names, types, decls, copies;
  for (int64_t u : uids) {
    const size_t g = static_cast<size_t>(local_of_uid(ck, u));
    names.push_back(ck.body().local_names[g]);
    types.push_back(ck.body().local_types[g]);
    decls.push_back(ck.body().local_decls[g]);
    copies.push_back((ck.body().local_flags[g] & G_LF_CAPPRIM) != 0 ? 1 : 0);
  }

  // 12. Back to the body around: its locals are found by name again (each
  // name the closure declared gets back the entry it hid).
  for (size_t i = ck.body().local_names.size(); i-- > 0;) {
    const int64_t name = ck.body().local_names[i];
    if (name >= 0 && name < static_cast<int64_t>(ck.local_index.size()))
      ck.local_index[static_cast<size_t>(name)] = ck.body().local_hidden[i];
  }
  nested.leave();
  ck.index_gen = outer_gen;
  ck.cls[ix].capture_names = node_list(ck, names).raw();
  ck.cls[ix].capture_uses = node_list(ck, modes).raw();
  ck.cls[ix].capture_types = node_list(ck, types).raw();
  ck.cls[ix].capture_decls = node_list(ck, decls).raw();
  ck.cls[ix].capture_by_copy = node_list(ck, copies).raw();

  // 13. The merge into the body around: the uses count as its uses of
  // the captured variables, at the closure.
  for (size_t j = 0; j < names.size(); j++) {
    const int64_t o = find_local(ck, NameId(names[j]));
    if (o >= 0) cl_touch_at(ck, ck.body().local_uids[static_cast<size_t>(o)], modes[j], f);
  }
}

}  // namespace kvc
