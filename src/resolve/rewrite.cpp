// Name rewriting: one walk over every node of the program that replaces
// each name denoting a top-level declaration by that declaration's global
// name. Scopes are not tracked: a name is taken for a local throughout a
// stretch of nodes (one top-level declaration's subtree) when any local
// declaration of the stretch declares it; where that guess may be wrong
// the node keeps the top-level meaning beside its own name.
#include <array>

#include "resolve/builtin_names.h"
#include "resolve/resolve.h"
#include "syntax/views.h"

namespace kvc {

namespace {

void local(BindingTable& bt, NameId id, int64_t mark) {
  const int64_t name = id.raw();
  if (name > 0 && name < bt.name_count)
    bt.local_mark[static_cast<size_t>(name)] = static_cast<int32_t>(mark + 1);
}

void tlocal(BindingTable& bt, NameId id, int64_t mark) {
  const int64_t name = id.raw();
  if (name > 0 && name < bt.name_count)
    bt.tparam_mark[static_cast<size_t>(name)] = static_cast<int32_t>(mark + 1);
}

// What the two walks over a stretch do with a node of each kind: the
// marking walk looks only at kinds that declare a local (kLocal), the
// rewriting walk only at kinds that name a declaration (kNames). Every
// other kind is passed over without reading more than its kind.
enum KindRole : uint8_t { kLocal = 1, kNames = 2 };

constexpr int64_t kKindCount = 256;

constexpr std::array<uint8_t, kKindCount> kind_roles() {
  std::array<uint8_t, kKindCount> roles{};
  for (int64_t k : {G_D_PARAM, G_D_TPARAM, G_S_IFLET, G_P_BIND, G_SP_LET, G_S_FOROF, G_E_BUILD,
                    G_S_VAR, G_S_FNDECL, G_P_FAIL, G_M_SELARM, G_S_FOR})
    roles[static_cast<size_t>(k)] |= kLocal;
  for (int64_t k : {G_E_IDENT, G_E_REF, G_E_CALL, G_E_PATH, G_P_ENUM, G_D_SPREAD, G_E_VARIANT,
                    G_T_NAMED, G_E_STRUCT, G_P_FAIL, G_D_FN, G_T_RESULT, G_T_FN})
    roles[static_cast<size_t>(k)] |= kNames;
  return roles;
}

constexpr std::array<uint8_t, kKindCount> kKindRoles = kind_roles();

uint8_t role_of(int64_t kind) {
  return kind >= 0 && kind < kKindCount ? kKindRoles[static_cast<size_t>(kind)] : 0;
}

// Replaces every name of a failure list by its global name.
void rewrite_fail_list(Resolver& r, int64_t file, ListId list, NodeId node) {
  if (list.is_none()) return;
  SyntaxTree& t = r.tree();
  int64_t n = syn::nlen(t, list);
  for (int64_t i = 0; i < n; i++) {
    const FailItem item = FailItem::from_word(syn::nat(t, list, i));
    if (item.is_type()) continue;
    const NameId g = type_ref(r, file, item.name(), node);
    if (!g.is_none()) syn::set_item(t, list, i, g.raw());
  }
}

// Whether a name is a type parameter of the stretch with this mark. The
// rewriting walk marks the locals without reading whether each parameter
// is a compile-time one (a lookup in a sparse slot); those parameters wait
// in `deferred` and are read here, only for a name that is a local at all.
bool tparam_here(Resolver& r, NameId name, int64_t mark, const std::vector<NodeId>& deferred) {
  BindingTable& bt = r.bt;
  if (is_tparam(bt, name, mark)) return true;
  if (name.raw() <= 0 || !is_local(bt, name, mark)) return false;
  const SyntaxTree& t = r.ps.tree;
  for (NodeId p : deferred)
    if (ParamDecl{t, p}.name() == name && ParamDecl{t, p}.compile_time() == 1) {
      tlocal(bt, name, mark);
      return true;
    }
  return false;
}

// The type name of an E_VARIANT, a T_NAMED or an E_STRUCT, and its rewrite.
NameId type_name_of(const SyntaxTree& t, NodeId n, int64_t k) {
  if (k == G_E_VARIANT) return VariantExpr{t, n}.type_name();
  return k == G_T_NAMED ? NamedType{t, n}.name() : StructLit{t, n}.name();
}

void set_type_name_of(SyntaxTree& t, NodeId n, int64_t k, NameId g) {
  if (k == G_E_VARIANT)
    VariantExpr{t, n}.set_type_name(g);
  else if (k == G_T_NAMED)
    NamedType{t, n}.set_name(g);
  else
    StructLit{t, n}.set_name(g);
}

// Rewrites one node by its kind.
void rewrite_node(Resolver& r, NodeId n, int64_t k, int64_t file, int64_t mark,
                  const std::vector<NodeId>& deferred) {
  SyntaxTree& t = r.tree();
  BindingTable& bt = r.bt;

  if (k == G_E_IDENT || k == G_E_REF) {
    const auto id = Ident{t, n};
    const NameId name = k == G_E_IDENT ? id.name() : RefNode{t, n}.root();
    if (is_local(bt, name, mark)) {
      if (k != G_E_IDENT || name.raw() >= bt.name_count) return;
      const NameId g = r.binding(file, name);
      if (!g.is_none() && g != name)
        id.set_module_binding(g.raw() + 1);
      else if (g.is_none() && !bt.universal[static_cast<size_t>(name.raw())] &&
               bt.last_file[static_cast<size_t>(name.raw())] != 0)
        id.set_module_binding(kDeclaredElsewhere);
      return;
    }
    const NameId g = lookup(r, file, name, n);
    if (!g.is_none()) {
      if (k == G_E_IDENT) {
        id.set_name(g);
        id.set_bound(g);
      } else {
        RefNode{t, n}.set_root(g);
      }
    }
    return;
  }
  if (k == G_E_CALL) {
    const NodeId callee = CallNode{t, n}.callee();
    if (callee.is_none() || syn::kind(t, callee) != G_E_IDENT) return;
    const auto id = Ident{t, callee};
    const NameId name = id.name();
    if (!is_local(bt, name, mark)) return;
    const NameId g = r.binding(file, name);
    if (g.is_none()) return;
    id.set_written_callee(name.raw() + 1);
    id.set_name(g);
    id.set_bound(g);
    return;
  }
  const auto path = QualifiedName{t, n};
  if (k == G_E_PATH && r.text(path.qualifier()) == "std" && module_of(r, file, path.qualifier()) < 0) {
    std::string b = std_builtin(r.text(path.last()));
    if (!b.empty()) {
      const NameId id = r.intern_text(b);
      syn::set_kind(t, n, G_E_IDENT);
      Ident{t, n}.set_name(id);
      Ident{t, n}.set_bound(id);
      return;
    }
  }
  if (k == G_E_PATH && r.text(path.qualifier()) == "Sealed" && module_of(r, file, path.qualifier()) < 0 &&
      lookup(r, file, path.qualifier(), n).is_none()) {
    const NameId id = r.intern_text("__sealed_" + r.text(path.last()));
    syn::set_kind(t, n, G_E_IDENT);
    Ident{t, n}.set_name(id);
    Ident{t, n}.set_bound(id);
    return;
  }
  if (k == G_E_PATH || k == G_P_ENUM) {
    int64_t m = module_of(r, file, path.qualifier());
    if (m >= 0) {
      const NameId g = exported_as(r, m, path.last(), n);
      if (!g.is_none()) {
        path.set_qualifier(g);
        path.set_last(g);
      }
    } else {
      const NameId g = type_ref(r, file, path.qualifier(), n);
      if (!g.is_none()) path.set_qualifier(g);
    }
    return;
  }
  if (k == G_D_SPREAD) {
    const auto spread = SpreadDecl{t, n};
    const NameId g = type_ref(r, file, spread.type_name(), n);
    if (!g.is_none()) spread.set_type_name(g);
    return;
  }
  if (k == G_E_VARIANT || k == G_T_NAMED || (k == G_E_STRUCT && !StructLit{t, n}.name().is_none())) {
    const NameId name = type_name_of(t, n, k);
    if (tparam_here(r, name, mark, deferred)) return;
    const NameId g = type_ref(r, file, name, n);
    if (!g.is_none()) set_type_name_of(t, n, k, g);
    return;
  }
  if (k == G_P_FAIL) {
    const auto pat = FailPat{t, n};
    const FailItem item = FailItem::from_word(pat.failure());
    if (item.is_type()) return;
    const NameId g = type_ref(r, file, item.name(), n);
    if (!g.is_none()) pat.set_failure(g.raw());
    return;
  }
  if (k == G_D_FN) rewrite_fail_list(r, file, FnDecl{t, n}.fails(), n);
  if (k == G_T_RESULT) rewrite_fail_list(r, file, ResultType{t, n}.fails(), n);
  if (k == G_T_FN) rewrite_fail_list(r, file, FnType{t, n}.fails(), n);
}

}  // namespace

bool is_local(const BindingTable& bt, NameId id, int64_t mark) {
  const int64_t name = id.raw();
  return name >= 0 && name < bt.name_count &&
         bt.local_mark[static_cast<size_t>(name)] == mark + 1;
}

bool is_tparam(const BindingTable& bt, NameId id, int64_t mark) {
  const int64_t name = id.raw();
  return name >= 0 && name < bt.name_count &&
         bt.tparam_mark[static_cast<size_t>(name)] == mark + 1;
}

namespace {

// The one name a parameter, a type parameter, an if-let, a binding
// pattern, a specification let, a for-of loop or a builder declares.
NameId declared_name(const SyntaxTree& t, NodeId n, int64_t k) {
  switch (k) {
    case G_S_IFLET: return IfLetNode{t, n}.name();
    case G_P_BIND: return BindPat{t, n}.name();
    case G_SP_LET: return SpecLet{t, n}.name();
    case G_S_FOROF: return ForOfNode{t, n}.var();
    case G_E_BUILD: return BuildNode{t, n}.var();
    default: return NamedDecl{t, n}.name();
  }
}

// Calls f with each name that node n declares as a local, n being a node
// of the stretch that begins at `from` (whose own top-level variable is
// no local).
template <class F>
void each_local_name(const SyntaxTree& t, NodeId n, NodeId from, F&& f) {
  const int64_t k = syn::kind(t, n);
  if ((role_of(k) & kLocal) == 0) return;
  if (k == G_S_VAR) {
    if (n != from) f(VarDecl{t, n}.name());
  } else if (k == G_S_FNDECL) {
    const NodeId decl = FnDeclStmt{t, n}.decl();
    if (!decl.is_none()) f(FnDecl{t, decl}.name());
  } else if (k == G_P_FAIL || k == G_M_SELARM) {
    const NameId name = k == G_P_FAIL ? FailPat{t, n}.name() : SelectArm{t, n}.name();
    if (name.raw() != 0) f(name);
  } else if (k == G_S_FOR) {
    const ListId list = ForNode{t, n}.names();
    int64_t c = syn::count_of(t, list);
    for (int64_t i = 0; i < c; i++) f(NameId(syn::nat(t, list, i)));
  } else {
    // Parameters, type parameters, if-let, bindings, for-of, builders.
    f(declared_name(t, n, k));
  }
}

}  // namespace

bool declares_local(const SyntaxTree& t, NodeId n, NodeId from, NameId name) {
  bool found = false;
  each_local_name(t, n, from, [&](NameId v) { found = found || v == name; });
  return found;
}

void mark_locals(Resolver& r, NodeId first, NodeId last, int64_t mark,
                 std::vector<NodeId>* deferred) {
  SyntaxTree& t = r.tree();
  BindingTable& bt = r.bt;
  for (NodeId n = first; n < last; n = NodeId(n.raw() + 1)) {
    each_local_name(t, n, first, [&](NameId name) { local(bt, name, mark); });
    const int64_t k = syn::kind(t, n);
    if (k == G_D_PARAM) {
      if (deferred)
        deferred->push_back(n);
      else if (ParamDecl{t, n}.compile_time() == 1)
        tlocal(bt, ParamDecl{t, n}.name(), mark);
    } else if (k == G_D_TPARAM) {
      tlocal(bt, TypeParamDecl{t, n}.name(), mark);
    }
  }
}

void mark_params(Resolver& r, DeclId fn, int64_t mark, std::vector<NodeId>* deferred) {
  SyntaxTree& t = r.tree();
  BindingTable& bt = r.bt;
  const ListId list = FnDecl{t, fn}.params();
  int64_t c = syn::count_of(t, list);
  for (int64_t i = 0; i < c; i++) {
    const NodeId p(syn::nat(t, list, i));
    const NameId name = NamedDecl{t, p}.name();
    if (name.raw() >= 0 && name.raw() < bt.name_count)
      bt.local_mark[static_cast<size_t>(name.raw())] = static_cast<int32_t>(mark + 1);
    const int64_t pk = syn::kind(t, p);
    if (pk == G_D_TPARAM)
      tlocal(bt, name, mark);
    else if (pk == G_D_PARAM && deferred)
      deferred->push_back(p);
    else if (pk == G_D_PARAM && ParamDecl{t, p}.compile_time() == 1)
      tlocal(bt, name, mark);
  }
}

std::vector<uint8_t> root_marks(const Resolver& r) {
  std::vector<uint8_t> roots(static_cast<size_t>(r.ps.tree.size()), 0);
  for (int64_t d : r.lc.decls) roots[static_cast<size_t>(d)] = 1;
  return roots;
}

NodeId next_root(const std::vector<uint8_t>& roots, NodeId j) {
  int64_t n = static_cast<int64_t>(roots.size());
  int64_t i = j.raw() + 1;
  while (i < n && !roots[static_cast<size_t>(i)]) i++;
  return NodeId(i);
}

void rewrite(Resolver& r) {
  // The walk of for_each_program_node, with the roots as bits and the
  // file read only for the nodes that name something.
  const SyntaxTree& t = r.ps.tree;
  const int64_t nodes = t.size();
  RowBits roots;
  roots.assign(nodes);
  for (int64_t d : r.lc.decls)
    if (d >= 0 && d < nodes) roots.set(d);
  std::vector<NodeId> deferred;  // the stretch's parameters, reused
  deferred.reserve(64);
  for (int64_t j = 1; j < nodes;) {
    int64_t i = j + 1;
    while (i < nodes && !roots[i]) i++;
    deferred.clear();
    mark_locals(r, NodeId(j), NodeId(i), j, &deferred);
    if (i < nodes && t.kinds[i] == G_D_FN) mark_params(r, DeclId(i), j, &deferred);
    for (int64_t k = j; k < i; k++) {
      const int64_t kind = t.kinds[k];
      if ((role_of(kind) & kNames) == 0) continue;
      const int64_t file = t.files[k];
      if (file != 0) rewrite_node(r, NodeId(k), kind, file, j, deferred);
    }
    j = i;
  }
}

}  // namespace kvc
