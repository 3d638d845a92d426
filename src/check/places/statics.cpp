// Views, result anchors and static references: where the references of a
// value may point (to a parameter its function's result names, to static
// data, into a region), via loans, and the checks of stores that could let
// a reference outlive what it borrows. Two questions depend on the whole
// program (static parameters, static fields); the bodies record what they
// see and the passes after them settle it.
#include <algorithm>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

constexpr const char* kStaticArgMsg =
    "a type parameter given a type that holds references takes static ones only (of let globals, or "
    "std::to_static's): this one borrows";

bool ref_type(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  return k == G_TK_REF || (k == G_TK_OPT && kind_of(ck, type_as<InnerTy>(ck.types, r).inner) == G_TK_REF);
}

}  // namespace

int64_t let_global_key(Checker& ck, VarKey key) {
  const NodeId d = sym_decl(ck, key.name());
  return !d.is_none() && VarDecl{ck.tree(), d}.is_let() == 1 ? 1 : 0;
}

namespace {

bool is_method(const Checker& ck, NodeId fn) { return syn::contains(ck.ps.impl_methods, fn.raw()); }

}  // namespace

// ---- types that hold references ------------------------------------------------------------

bool refers(Checker& ck, TypeId t) {
  const int64_t k = kind_of(ck, t);
  return k == G_TK_VIEW || k == G_TK_REF || ref_type(ck, t) || carries_ref(ck, t);
}

// ---- anchors -----------------------------------------------------------------------------------

NameId ret_anchor(Checker& ck, DeclId fn) {
  const SyntaxTree& t = ck.tree();
  NodeId n = FnDecl{t, fn}.result_type();
  while (!n.is_none() && syn::kind(t, n) == G_T_OPT) n = OptType{t, n}.inner();
  const int64_t k = !n.is_none() ? syn::kind(t, n) : 0;
  const int64_t anchor = k == G_T_NAMED ? NamedType{t, n}.anchor() : k == G_T_INFER ? InferType{t, n}.anchor() : 0;
  return anchor > 0 ? NameId(anchor - 1) : NameId::none();
}

TypeId path_type(Checker& ck, TypeId t, const std::vector<NameId>& fields) {
  TypeId cur = t;
  for (NameId f : fields) {
    const TypeId r = resolve(ck, deref_all(ck, cur));
    if (tk(ck.types, r) != G_TK_STRUCT) return TypeId::none();
    const int64_t i = field_index(ck, type_as<StructTy>(ck.types, r).decl, f);
    if (i < 0) return TypeId::none();
    cur = field_ty(ck, r, i);
  }
  return cur;
}

int64_t anchor_through(Checker& ck, NameId anchor) {
  const std::vector<NameId> fields = anchor_fields(ck, anchor);
  if (fields.empty()) return 0;
  const int64_t l = find_local(ck, anchor_root(ck, anchor));
  if (l < 0) return 0;
  const TypeId pt = path_type(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]), fields);
  return !pt.is_none() && refers(ck, pt) ? 1 : 0;
}

// ---- static results and roots ------------------------------------------------------------------

int64_t static_result(Checker& ck, DeclId fn) {
  const SyntaxTree& t = ck.tree();
  if (syn::contains(ck.ps.static_fns, fn.raw())) return 1;
  TypeId r = resolve(ck, ty_of(ck, FnDecl{t, fn}.result_type()));
  if (tk(ck.types, r) == G_TK_OPT) r = resolve(ck, type_as<OptTy>(ck.types, r).payload);
  const int64_t k = tk(ck.types, r);
  if ((k == G_TK_REF || k == G_TK_VIEW) && !type_as<AnchorTy>(ck.types, r).anchor.is_none()) return 0;
  if (k != G_TK_REF && k != G_TK_VIEW) {
    if (!carries_ref(ck, r)) return 0;
    if (!ret_anchor(ck, fn).is_none()) return 0;
  }
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM) continue;
    const int64_t pk = kind_of(ck, ty_of(ck, ParamDecl{t, p}.type()));
    if (pk == G_TK_REF || pk == G_TK_VIEW) return 0;
  }
  return 1;
}

int64_t root_static_of(Checker& ck, VarKey key, int64_t depth) {
  if (!key.is_local()) return let_global_key(ck, key);
  if (depth > 8) return 0;
  const int64_t l = local_of_uid(ck, key.uid());
  if (l < 0) return 0;
  const size_t i = static_cast<size_t>(l);
  if ((ck.body().local_flags[i] & G_LF_STATIC) == 0 || !ref_type(ck, TypeId(ck.body().local_types[i]))) return 0;
  for (const VarKey k : held_keys(ck, key.uid()))
    if (root_static_of(ck, k, depth + 1) == 0) return 0;
  return 1;
}

int64_t static_loans(Checker& ck, const std::vector<LoanId>& ids) {
  for (const VarKey key : loan_keys(ck, ids))
    if (root_static_of(ck, key, 0) == 0) return 0;
  return 1;
}

NodeId static_param(Checker& ck, int64_t uid) {
  if (ck.body().closure_depth != 0) return NodeId::none();
  const int64_t l = local_of_uid(ck, uid);
  if (l < 0) return NodeId::none();
  const int64_t f = ck.body().local_flags[static_cast<size_t>(l)];
  if ((f & G_LF_PARAM) == 0 || (f & G_LF_EXCL) != 0 || is_method(ck, cur_fn(ck))) return NodeId::none();
  return NodeId(ck.body().local_decls[static_cast<size_t>(l)]);
}

int64_t param_root(Checker& ck, VarKey key, std::vector<NodeId>& out, int64_t depth) {
  if (!key.is_local()) return let_global_key(ck, key);
  if (const NodeId d = static_param(ck, key.uid()); !d.is_none()) {
    out.push_back(d);
    return 1;
  }
  if (depth > 8) return 0;
  const int64_t l = local_of_uid(ck, key.uid());
  if (l < 0) return 0;
  const size_t i = static_cast<size_t>(l);
  const int64_t f = ck.body().local_flags[i];
  if ((f & (G_LF_EXCL | G_LF_PARAM)) != 0 || (f & (G_LF_LET | G_LF_STATIC)) == 0 ||
      !ref_type(ck, TypeId(ck.body().local_types[i])))
    return 0;
  bool any = false;
  for (const VarKey k : held_keys(ck, key.uid())) {
    if (param_root(ck, k, out, depth + 1) == 0) return 0;
    any = true;
  }
  return any || (f & G_LF_STATIC) != 0 ? 1 : 0;
}

int64_t param_roots(Checker& ck, const std::vector<LoanId>& ids, std::vector<NodeId>& out) {
  for (const VarKey key : loan_keys(ck, ids))
    if (param_root(ck, key, out, 0) == 0) return 0;
  return 1;
}

int64_t need_static(Checker& ck, const std::vector<LoanId>& ids, NodeId node) {
  std::vector<NodeId> out;
  if (param_roots(ck, ids, out) == 0) return 0;
  for (const NodeId d : out) {
    bool seen = false;
    for (size_t i = 0; i < ck.static_demands.size() && !seen; i++)
      seen = ck.static_demands[i].param == d && ck.static_demands[i].node == node;
    // A node checked again (a loop body's second pass) demands once.
    if (seen) continue;
    ck.static_demands.push_back(Checker::StaticDemand{d, node});
  }
  return 1;
}

// ---- via loans and views -------------------------------------------------------------------

ListId via_path(Checker& ck, ListId path_arg) {
  const ListId path = path_arg;
  std::vector<int64_t> items;
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; !path.is_none() && i < syn::nlen(t, path); i++) items.push_back(syn::nat(t, path, i));
  items.push_back(G_VIA);
  return node_list(ck, items);
}

void mark_via(Checker& ck, const std::vector<LoanId>& ids) {
  LoanTable& l = ck.body().loans;
  for (size_t j : loan_rows(ck, ids)) {
    if (is_via(ck, l[j].path)) continue;
    l[j].path = via_path(ck, l[j].path);
    rc_add(ck, l[j].key, l[j].mode, -1);
  }
}

TypeId view_array(Checker& ck, TypeId elem) {
  const TypeId c = resolve(ck, elem);
  for (const Checker::ViewMemo& v : ck.view_memo)
    if (v.elem == c) return v.array;
  const TypeId a = types_add(ck.types, G_TK_ARRAY, c.raw(), 0);
  ck.view_memo.push_back(Checker::ViewMemo{c, a});
  return a;
}

bool is_view(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  TypeId r = resolve(ck, t);
  while (tk(ck.types, r) == G_TK_REF || tk(ck.types, r) == G_TK_RREF) r = resolve(ck, type_as<InnerTy>(ck.types, r).inner);
  return tk(ck.types, r) == G_TK_VIEW;
}

// ---- static places and the checks of stores --------------------------------------------------

int64_t static_callee(Checker& ck, NodeId callee) {
  const SyntaxTree& t = ck.tree();
  const int64_t l = syn::kind(t, callee) == G_E_IDENT ? find_local(ck, Ident{t, callee}.name()) : -1;
  TypeId ct = resolve(ck, l >= 0 ? TypeId(ck.body().local_types[static_cast<size_t>(l)]) : expr_ty(ck, callee));
  if (tk(ck.types, ct) == G_TK_REF) ct = resolve(ck, type_as<RefTy>(ck.types, ct).target);
  return tk(ck.types, ct) == G_TK_FN && fn_static(ck, ct) ? 1 : 0;
}

int64_t static_place(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  switch (syn::kind(t, node)) {
    case G_E_IDENT: {
      const NameId name = Ident{t, node}.name();
      const int64_t l = find_local(ck, name);
      if (l >= 0) return (ck.body().local_flags[static_cast<size_t>(l)] & G_LF_STATIC) != 0 ? 1 : 0;
      return sym(ck, name) == G_SY_GLOBAL && VarDecl{t, sym_decl(ck, name)}.is_let() == 1 ? 1 : 0;
    }
    case G_E_CALL: {
      const NodeId c = CallNode{t, node}.callee();
      if (syn::kind(t, c) == G_E_IDENT && sym(ck, Ident{t, c}.name()) == G_SY_FN)
        return static_result(ck, sym_decl(ck, Ident{t, c}.name()));
      return static_callee(ck, c);
    }
    case G_E_INDEX:
    case G_E_FIELD:
    case G_E_OPTFIELD:
      if (ref_type(ck, expr_ty(ck, node))) return static_read(ck, node);
      return static_place(ck, InnerExpr{t, node}.inner());
    case G_E_DEREF: return static_place(ck, OperandNode{t, node}.operand());
    default: return 0;
  }
}

int64_t static_read(Checker& ck, NodeId node) {
  if (static_place(ck, InnerExpr{ck.tree(), node}.inner()) == 1) return 1;
  if (syn::kind(ck.tree(), node) == G_E_FIELD) {
    if (const NodeId f = read_field(ck, node); !f.is_none()) {
      // A node checked again (a loop body's second pass) is noted once.
      if (std::none_of(ck.static_assumes.begin(), ck.static_assumes.end(),
                       [node](const Checker::FieldNode& a) { return a.node == node; }))
        ck.static_assumes.push_back(Checker::FieldNode{f, node});
      return 1;
    }
  }
  return 0;
}

void global_store_check(Checker& ck, NodeId target, NodeId value, const std::vector<LoanId>& loans) {
  const SyntaxTree& t = ck.tree();
  bool into_shared = false;
  NodeId n = target;
  for (;;) {
    const int64_t k = syn::kind(t, n);
    if (k != G_E_FIELD && k != G_E_INDEX && k != G_E_DEREF && k != G_E_OPTFIELD) break;
    n = InnerExpr{t, n}.inner();
    TypeId bt = syn::kind(t, n) == G_E_IDENT && find_local(ck, Ident{t, n}.name()) >= 0
                    ? TypeId(ck.body().local_types[static_cast<size_t>(find_local(ck, Ident{t, n}.name()))])
                    : expr_ty(ck, n);
    bt = resolve(ck, bt);
    if (tk(ck.types, bt) == G_TK_REF) bt = resolve(ck, type_as<RefTy>(ck.types, bt).target);
    if (tk(ck.types, bt) == G_TK_SHARED) into_shared = true;
  }
  if (into_shared && need_static(ck, loans, value) == 0)
    err(ck, value, "E0444",
        "a Shared value cannot hold references but static ones (of let globals, or std::to_static's): its "
        "owners would carry its loans");
  if (syn::kind(t, n) == G_E_IDENT && find_local(ck, Ident{t, n}.name()) < 0 &&
      sym(ck, Ident{t, n}.name()) == G_SY_GLOBAL && need_static(ck, loans, value) == 0)
    err(ck, value, "E0425", "references cannot be stored in globals, but static ones (of let globals, or std::to_static's)");
}

void store_ref_check(Checker& ck, NodeId node, int64_t through, TypeId vt, NodeId value) {
  if (through == 0) return;
  if (syn::kind(ck.tree(), value) == G_E_CALL && static_place(ck, value) == 1) return;
  if (carries_ref(ck, vt))
    err(ck, node, "E0424", "a value holding references cannot be stored through a reference (it would outlive the loan)");
}

void static_field_value(Checker& ck, DeclId field, TypeId vt, NodeId value) {
  const SyntaxTree& t = ck.tree();
  if (!has_tparam(ck, ty_of(ck, FieldDecl{t, field}.type())) || !carries_ref(ck, vt) || syn::kind(t, value) == G_E_NONE)
    return;
  if (need_static(ck, ck.body().carried, value) == 0) err(ck, value, "E0442", kStaticArgMsg);
}

// ---- the two passes over the whole program ----------------------------------------------------

namespace {

// The parameters that are given references that are not static: the
// parameter's declaration, the node that gives it one, and the kind of
// giving (0 an argument, 1 its function used as a value).
struct BadList {
  std::vector<NodeId> params, nodes;
  std::vector<int64_t> kinds;
  bool has(NodeId p) const { return std::find(params.begin(), params.end(), p) != params.end(); }
};

BadList bad_params(Checker& ck) {
  BadList b;
  for (const Checker::NonstaticArg& a : ck.nonstatic_args) {
    b.params.push_back(a.param);
    b.nodes.push_back(a.arg);
    b.kinds.push_back(0);
  }
  const SyntaxTree& t = ck.tree();
  for (const Checker::FnValueUse& u : ck.fn_value_uses) {
    const ListId params = FnDecl{t, u.fn}.params();
    for (int64_t j = 0; !params.is_none() && j < syn::nlen(t, params); j++) {
      b.params.push_back(syn::node_at(t, params, j));
      b.nodes.push_back(u.node);
      b.kinds.push_back(1);
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (const Checker::RootedArg& r : ck.rooted_args) {
      const NodeId p = r.param, q = r.caller_param;
      if (b.has(q) && !b.has(p)) {
        b.params.push_back(p);
        b.nodes.push_back(r.arg);
        b.kinds.push_back(0);
        changed = true;
      }
    }
  }
  return b;
}

std::string where(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  return file_name(ck.diag, syn::file(t, node)) + ":" + std::to_string(syn::line(t, node));
}

}  // namespace

void static_fields_check(Checker& ck) {
  if (ck.static_assumes.empty()) return;
  const BadList b = bad_params(ck);
  for (size_t i = 0; i < ck.rooted_fields.size(); i++)
    for (size_t j = 0; j < b.params.size(); j++)
      if (b.params[j] == ck.rooted_fields[i].param)
        ck.nonstatic_fields.push_back(Checker::FieldNode{ck.rooted_fields[i].field, ck.rooted_fields[i].node});
  for (size_t i = 0; i < ck.static_assumes.size(); i++)
    for (size_t j = 0; j < ck.nonstatic_fields.size(); j++)
      if (ck.nonstatic_fields[j].field == ck.static_assumes[i].field)
        err(ck, ck.static_assumes[i].node, "E0423",
            "a reference stored in a field or element can only be used in place or passed as a shared call "
            "argument: field '" +
                shown_name(ck, FieldDecl{ck.tree(), ck.static_assumes[i].field}.name()) +
                "' is not static, as " + where(ck, ck.nonstatic_fields[j].node) +
                " gives it a reference that is not (a field is static when every reference it is given is)");
}

void static_params_check(Checker& ck) {
  if (ck.static_demands.empty()) return;
  const BadList b = bad_params(ck);
  for (size_t i = 0; i < ck.static_demands.size(); i++)
    for (size_t j = 0; j < b.params.size(); j++) {
      if (b.params[j] != ck.static_demands[i].param) continue;
      const std::string w = b.kinds[j] == 1 ? "its function is used as a value at " + where(ck, b.nodes[j]) +
                                                  " (a call through it may give it anything)"
                                            : where(ck, b.nodes[j]) + " gives it one that is not";
      err(ck, ck.static_demands[i].node, "E0452",
          "parameter '" + shown_name(ck, ParamDecl{ck.tree(), ck.static_demands[i].param}.name()) +
              "' is taken as static here (every call must give it static references: docs/STATIC.md), but " + w);
    }
}

}  // namespace kvc

// ---- what calls ask: static arguments and generic instances ------------------------------------

namespace kvc {

int64_t root_static(Checker& ck, VarKey key, std::vector<NodeId>& out, int64_t depth) {
  if (!key.is_local()) return let_global_key(ck, key);
  if (const NodeId d = static_param(ck, key.uid()); !d.is_none()) {
    out.push_back(d);
    return 1;
  }
  if (depth >= 9) return 0;
  const int64_t l = local_of_uid(ck, key.uid());
  if (l < 0 || (ck.body().local_flags[static_cast<size_t>(l)] & G_LF_STATIC) == 0) return 0;
  for (const VarKey k : held_keys(ck, key.uid()))
    if (root_static(ck, k, out, depth + 1) == 0) return 0;
  return 1;
}

void param_arg(Checker& ck, NodeId param, TypeId ptype, NodeId arg, int64_t start) {
  const TypeId r = resolve(ck, ptype);
  const int64_t k = tk(ck.types, r);
  const bool opt_ref = k == G_TK_OPT && is_ref(ck, type_as<OptTy>(ck.types, r).payload);
  if (k != G_TK_REF && k != G_TK_VIEW && !opt_ref && !carries_ref(ck, r)) return;
  std::vector<NodeId> out;
  bool bad = false;
  for (const VarKey key : loan_keys(ck, ck.body().carried))
    if (root_static(ck, key, out, 0) == 0) bad = true;
  for (size_t j = static_cast<size_t>(start); j < ck.body().pending.size(); j++)
    if (root_static(ck, VarKey::from_raw(ck.body().pending[j].key), out, 0) == 0) bad = true;
  if (bad) {
    ck.nonstatic_args.push_back(Checker::NonstaticArg{param, arg});
    return;
  }
  for (const NodeId q : out) ck.rooted_args.push_back(Checker::RootedArg{param, q, arg});
}

int64_t type_args_refer(Checker& ck, NodeId call, DeclId callee) {
  const SyntaxTree& t = ck.tree();
  const TypeListId list(ck.node[NC_CALL_TARGS].get(syn::at(t, call)));
  if (list.is_none()) return 0;
  const ListId params = FnDecl{t, callee}.params();
  int64_t pos = 0;
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    const bool tparam = syn::kind(t, p) == G_D_TPARAM;
    if (!tparam && ParamDecl{t, p}.compile_time() != 1) continue;
    if (tparam && pos < tl_len(ck.types, TypeListId(list))) {
      const TypeId a = resolve(ck, type_at(ck.types, TypeListId(list), pos));
      if (a.raw() > 0 && carries_ref(ck, a)) return 1;
    }
    pos++;
  }
  return 0;
}

int64_t arg_root(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, node);
  if (k == G_E_IDENT || k == G_E_REF) {
    const int64_t l = find_local(ck, k == G_E_REF ? RefNode{t, node}.root() : Ident{t, node}.name());
    return l < 0 ? -1 : ck.body().local_uids[static_cast<size_t>(l)];
  }
  const auto call = CallNode{t, node};
  if (k == G_E_CALL && syn::kind(t, call.callee()) == G_E_IDENT && nm(ck, Ident{t, call.callee()}.name()) == "__view") {
    const ListId args = call.args();
    if (!args.is_none() && syn::nlen(t, args) > 0) return arg_root(ck, syn::node_at(t, args, 0));
  }
  return -1;
}

void static_arg_check(Checker& ck, NodeId arg, TypeId ptype, const std::vector<LoanId>& loans) {
  const TypeId r = resolve(ck, ptype);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_FN) return;
  TypeId b = k == G_TK_REF || k == G_TK_VIEW ? resolve(ck, type_as<InnerTy>(ck.types, r).inner) : TypeId::none();
  if (b.is_none()) {
    if (need_static(ck, loans, arg) == 0) err(ck, arg, "E0442", kStaticArgMsg);
    return;
  }
  if (tk(ck.types, b) == G_TK_ARRAY) b = resolve(ck, type_as<ArrayTy>(ck.types, b).elem);
  if (tk(ck.types, b) != G_TK_TPARAM) return;
  const int64_t own = arg_root(ck, arg);
  std::vector<LoanId> others;
  for (size_t j : loan_rows(ck, loans))
    if (ck.body().loans[j].key != own) others.push_back(ck.body().loans[j].id);
  if (need_static(ck, others, arg) == 0) err(ck, arg, "E0442", kStaticArgMsg);
}

}  // namespace kvc
