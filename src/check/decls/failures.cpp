// Failure types: failure lists in their canonical form (one name id per
// failure), the names of instances of generic failures, substitution of
// failure lists, and the run-time number of every failure.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

// A plain failure is found through its struct's declaration, an instance of a generic one through
// its row in failure_insts. Such a row exists only once failure_name has named the instance, so
// naming comes first. TY_VOID means the name is neither.
TypeId failure_ty(Checker& ck, NameId x) {
  if (sym(ck, x) == G_SY_STRUCT) return decl_ty(ck, sym_decl(ck, x));
  for (const Checker::FailureInstance& f : ck.failure_insts)
    if (f.name == x) return f.type;
  return TY_VOID;
}

// The type must resolve to a struct. A generic instance is looked up by type identity, not by
// text, so asking again for the same instance gives the same name id; a new one is interned and
// recorded for failure_ty to find.
NameId failure_name(Checker& ck, TypeId t) {
  const SyntaxTree& tr = ck.tree();
  const TypeId r = resolve(ck, t);
  const DeclId d = type_as<DeclTy>(ck.types, r).decl;
  if (!StructDecl{tr, d}.params().is_none() && ck.types.term[static_cast<size_t>(r.raw())] != 0) {
    for (size_t i = 0; i < ck.failure_insts.size(); i++)
      if (ty_same(ck, ck.failure_insts[i].type, r)) return ck.failure_insts[i].name;
    std::string text = type_name(ck, r);
    // Types that still hold type parameters can print alike, as with the T of two functions. The
    // row count keeps their names apart: with three rows recorded, the suffix is #3.
    if (has_tparam(ck, r)) text += "#" + std::to_string(ck.failure_insts.size());
    const NameId name = intern_name(ck, text);
    ck.failure_insts.push_back({name, r});
    return name;
  }
  return StructDecl{tr, d}.name();
}

// Rewrites each type item in place to a name id. It has to run before subst_fails, which reads
// every entry as a name.
void name_failures(Checker& ck) {
  SyntaxTree& t = ck.tree();
  syn::each_of_kinds(t, {G_D_FN, G_T_FN, G_T_RESULT}, 0, syn::count(t), [&](NodeId node) {
    const int64_t k = syn::kind(t, node);
    const ListId list = k == G_D_FN ? FnDecl{t, node}.fails() : k == G_T_FN ? FnType{t, node}.fails()
                      : ResultType{t, node}.fails();
    if (list.is_none()) return;
    // The items: a failure's name, or minus the type node of Bad(i64).
    std::vector<int64_t> kept;
    bool dropped = false;
    for (int64_t i = 0; i < syn::nlen(t, list); i++) {
      int64_t e = syn::nat(t, list, i);
      const FailItem item = FailItem::from_word(e);
      if (item.is_type()) {
        const TypeId r = resolve(ck, ty_of(ck, item.type_node()));
        if (tk(ck.types, r) != G_TK_STRUCT || StructDecl{t, type_as<StructTy>(ck.types, r).decl}.is_failure() == 0) {
          err(ck, item.type_node(), "E0505", "not a failure type '" + type_name(ck, r) + "'");
          // Softened, the entry names no failure: it leaves the list.
          dropped = true;
          continue;
        }
        e = failure_name(ck, r).raw();
        syn::set_item(t, list, i, e);
      } else {
        const DeclId d = failure_decl(ck, item);
        if (!d.is_none() && !StructDecl{t, d}.params().is_none())
          err_name(ck, node, "E0336", "this failure takes type arguments: write them (Bad(i64)):", item.name());
      }
      kept.push_back(e);
    }
    // Replaced items are already in the list, so a fresh list is needed only when an entry was
    // refused.
    if (!dropped) return;
    const ListId fresh = node_list(ck, kept);
    if (k == G_D_FN) FnDecl{t, node}.set_fails(fresh);
    else if (k == G_T_FN) FnType{t, node}.set_fails(fresh);
    else ResultType{t, node}.set_fails(fresh);
  });
}

// Turns Bad(T) into Bad(i64) when T is bound to i64: name to type, substitution, then back to a
// name. If no entry changes, the caller gets the same list id back.
ListId subst_fails(Checker& ck, ListId list, ListId params, TypeListId args) {
  if (list.is_none() || params.is_none() || args.is_none()) return list;
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> out;
  bool changed = false;
  for (int64_t i = 0; i < syn::nlen(t, list); i++) {
    NameId e = syn::name_at(t, list, i);
    const TypeId ft = failure_ty(ck, e);
    if (ft != TY_VOID && sym(ck, e) != G_SY_STRUCT && has_tparam(ck, ft)) {
      const NameId n = failure_name(ck, subst(ck, ft, params, args));
      changed = changed || n != e;
      e = n;
    }
    out.push_back(e.raw());
  }
  return changed ? node_list(ck, out) : ListId(list);
}

// Gives 0 when no entry comes from declaration d, the entry when all that do are equal, and -1
// when they differ. Repeats of one entry are fine: 40, 12, 40 with 12 from another failure gives
// 40.
int64_t only_instance(const Checker& ck, ListId list, NodeId d) {
  const SyntaxTree& t = ck.tree();
  int64_t kept = 0;
  for (int64_t i = 0; i < syn::count_of(t, list); i++) {
    int64_t e = syn::nat(t, list, i);
    if (failure_decl(ck, FailItem::from_word(e)) != d) continue;
    if (kept == 0) kept = e;
    else if (e != kept) return -1;
  }
  return kept;
}

void bind_tparams(Checker& ck, NodeId x) {
  if (ck.body().cur_fn == 0) return;
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> ct;
  const ListId params = FnDecl{t, cur_fn(ck)}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++)
    if (ParamDecl{t, syn::node_at(t, params, i)}.compile_time() == 1) ct.push_back(syn::nat(t, params, i));
  if (ct.empty()) return;
  vp_type(ck, x, node_list(ck, ct));
}

int64_t failure_id(const Checker& ck, NodeId d) { return ck.failure_rows.get(d.raw()); }

// Instances of generic failures are numbered on first request, above the count of declarations:
// with 5 declarations the first is 6, the next 7. The numbers hold only while failure_decls keeps
// its size and tagged_instances is only appended to.
int64_t failure_tid(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, concrete(ck, t));
  const DeclId d = type_as<DeclTy>(ck.types, r).decl;
  if (StructDecl{ck.tree(), d}.params().is_none()) return failure_id(ck, d);
  const int64_t n = static_cast<int64_t>(ck.failure_decls.size());
  for (size_t i = 0; i < ck.tagged_instances.size(); i++)
    if (ty_same(ck, ck.tagged_instances[i], r)) return n + static_cast<int64_t>(i) + 1;
  ck.tagged_instances.push_back(r);
  return n + static_cast<int64_t>(ck.tagged_instances.size());
}

}  // namespace kvc
