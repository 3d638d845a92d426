// Failure types: failure lists in their canonical form (one name id per
// failure), the names of instances of generic failures, substitution of
// failure lists, and the run-time number of every failure.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


}  // namespace

TypeId failure_ty(Checker& ck, IdArg<NameId> x) {
  if (sym(ck, x) == G_SY_STRUCT) return TypeId(decl_type(ck, sym_decl(ck, x)));
  for (size_t i = 0; i < ck.failure_inst_names.size(); i++)
    if (ck.failure_inst_names[i] == x) return TypeId(ck.failure_inst_types[i]);
  return TY_VOID;
}

NameId failure_name(Checker& ck, IdArg<TypeId> t) {
  const SyntaxTree& tr = ck.tree();
  const int64_t r = resolve(ck, t);
  const int64_t d = ta(ck.types, r);
  if (StructDecl{tr, d}.params() != 0 && ck.types.term[static_cast<size_t>(r)] != 0) {
    for (size_t i = 0; i < ck.failure_inst_types.size(); i++)
      if (ty_same(ck, ck.failure_inst_types[i], r)) return NameId(ck.failure_inst_names[i]);
    std::string text = type_name(ck, r);
    if (has_tparam(ck, r)) text += "#" + std::to_string(ck.failure_inst_names.size());
    const NameId name = intern_name(ck, text);
    ck.failure_inst_names.push_back(name);
    ck.failure_inst_types.push_back(r);
    return name;
  }
  return StructDecl{tr, d}.name();
}

void name_failures(Checker& ck) {
  SyntaxTree& t = ck.tree();
  const int64_t n = syn::count(t);
  for (int64_t node = 0; node < n; node++) {
    const int64_t k = syn::kind(t, node);
    int64_t list = k == G_D_FN ? FnDecl{t, node}.fails() : k == G_T_FN ? FnType{t, node}.fails()
                 : k == G_T_RESULT ? ResultType{t, node}.fails() : 0;
    if (list == 0) continue;
    std::vector<int64_t> kept;
    bool dropped = false;
    for (int64_t i = 0; i < syn::nlen(t, list); i++) {
      int64_t e = syn::nat(t, list, i);
      if (e < 0) {
        int64_t r = resolve(ck, ty_of(ck, -e));
        if (tk(ck.types, r) != G_TK_STRUCT || StructDecl{t, ta(ck.types, r)}.is_failure() == 0) {
          err(ck, -e, "E0505", "not a failure type '" + type_name(ck, r) + "'");
          // Softened, the entry names no failure: it leaves the list.
          dropped = true;
          continue;
        }
        e = failure_name(ck, r);
        syn::set_item(t, list, i, e);
      } else {
        int64_t d = failure_decl(ck, e);
        if (d != 0 && StructDecl{t, d}.params() != 0)
          err_name(ck, node, "E0336", "this failure takes type arguments: write them (Bad(i64)):", e);
      }
      kept.push_back(e);
    }
    if (!dropped) continue;
    int64_t fresh = node_list(ck, kept);
    if (k == G_D_FN) FnDecl{t, node}.set_fails(fresh);
    else if (k == G_T_FN) FnType{t, node}.set_fails(fresh);
    else ResultType{t, node}.set_fails(fresh);
  }
}

ListId subst_fails(Checker& ck, IdArg<ListId> list, IdArg<ListId> params, int64_t args) {
  if (list == 0 || params == 0 || args == 0) return list;
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> out;
  bool changed = false;
  for (int64_t i = 0; i < syn::nlen(t, list); i++) {
    int64_t e = syn::nat(t, list, i);
    int64_t ft = failure_ty(ck, e);
    if (ft != 0 && sym(ck, e) != G_SY_STRUCT && has_tparam(ck, ft)) {
      int64_t n = failure_name(ck, subst(ck, ft, params, args));
      changed = changed || n != e;
      e = n;
    }
    out.push_back(e);
  }
  return changed ? node_list(ck, out) : ListId(list);
}

int64_t only_instance(const Checker& ck, IdArg<ListId> list, IdArg<NodeId> d) {
  const SyntaxTree& t = ck.tree();
  int64_t kept = 0;
  for (int64_t i = 0; i < syn::count_of(t, list); i++) {
    int64_t e = syn::nat(t, list, i);
    if (failure_decl(ck, e) != d) continue;
    if (kept == 0) kept = e;
    else if (e != kept) return -1;
  }
  return kept;
}

void bind_tparams(Checker& ck, IdArg<NodeId> x) {
  if (ck.body().cur_fn == 0) return;
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> ct;
  int64_t params = FnDecl{t, ck.body().cur_fn}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++)
    if (ParamDecl{t, syn::nat(t, params, i)}.compile_time() == 1) ct.push_back(syn::nat(t, params, i));
  if (ct.empty()) return;
  vp_type(ck, x, node_list(ck, ct));
}

int64_t failure_id(const Checker& ck, IdArg<NodeId> d) {
  for (size_t i = 0; i < ck.failure_decls.size(); i++)
    if (ck.failure_decls[i] == d) return static_cast<int64_t>(i) + 1;
  return 0;
}

int64_t failure_tid(Checker& ck, IdArg<TypeId> t) {
  const int64_t r = resolve(ck, concrete(ck, t));
  const int64_t d = ta(ck.types, r);
  if (StructDecl{ck.tree(), d}.params() == 0) return failure_id(ck, d);
  const int64_t n = static_cast<int64_t>(ck.failure_decls.size());
  for (size_t i = 0; i < ck.tagged_instances.size(); i++)
    if (ty_same(ck, ck.tagged_instances[i], r)) return n + static_cast<int64_t>(i) + 1;
  ck.tagged_instances.push_back(r);
  return n + static_cast<int64_t>(ck.tagged_instances.size());
}

}  // namespace kvc
