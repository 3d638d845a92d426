// Declaration collection: the checker's first pass. It sizes the tables by
// name and by node, enters every top-level declaration into the symbol
// tables, gives structs, enums and interfaces their types, turns enum
// payloads into structs of their own, builds the declaration lists, and
// runs the checks that need every name at once: duplicates, globals
// without a type, fields, alias cycles and method receivers.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

bool has_body(const SyntaxTree& t, NodeId fn) { return !FnDecl{t, fn}.body().is_none(); }

// The name a struct member is known by: a field's name, or the type a
// spread (...T) names, before spreads are expanded.
NameId member_name(const SyntaxTree& t, NodeId m) {
  return syn::kind(t, m) == G_D_SPREAD ? SpreadDecl{t, m}.type_name() : FieldDecl{t, m}.name();
}

}  // namespace

void collect(Checker& ck, std::span<const int64_t> roots) {
  SyntaxTree& t = ck.tree();
  // 1. Sizing, for the tree and the names as they stand now.
  const size_t n = ck.ps.interner.names.size();
  const size_t m = static_cast<size_t>(t.size());
  ck.sym.assign(n, 0);
  ck.sym_decl.assign(n, 0);
  ck.local_index.assign(n, 0);
  // Checking adds nodes of its own, a few in a hundred: room for them up
  // front, so that no column is copied as it grows.
  // The declared types, the drops and marks A fall on a node in a hundred
  // or so, spread over the whole tree: kept sparse while they stay that few.
  for (auto& col : ck.node) col.assign(0, 0);
  for (NodeCol c : {NC_DECL_TYPE, NC_DROPS, NC_MARKS_A}) ck.node[c].keep_sparse();
  // Every expression gets its type, and calls that can fail are on most
  // pages of a program that has them: a page fault per 2 MiB, not 4 KiB.
  ck.node[NC_EXPR_TYPE].prefer_huge();
  ck.node[NC_CALL_CAN_FAIL].prefer_huge();
  for (auto& col : ck.node) {
    col.reserve(m + m / 8 + 64);
    col.assign(m, 0);
  }
  // Types: about one for four nodes on large programs (declared and
  // inferred), up to three for ten, so that the table is not copied as it
  // grows (room never reached is never touched).
  const size_t types = static_cast<size_t>(ck.types.size()) + m / 2;
  ck.types.reserve(types);

  // 2. Conformances stated twice, before anything is entered.
  dup_conforms(ck);

  // 3. The declarations, root by root.
  for (int64_t root : roots) {
    const DeclId r(root);
    const int64_t k = syn::kind(t, r);
    const NameId name = NamedDecl{t, r}.name();
    if (k == G_D_FN) {
      int64_t s = sym(ck, name);
      if (s == 0) {
        define(ck, name, G_SY_FN, r);
      } else if (s != G_SY_FN) {
        dup_definition(ck, r, name);
      } else {
        const NodeId prev = sym_decl(ck, name);
        if (!has_body(t, prev))
          ck.sym_decl[static_cast<size_t>(name.raw())] = r.raw();
        else if (has_body(t, r))
          dup_definition(ck, r, name);
      }
      if (has_body(t, r)) ck.fns.push_back(r.raw());
    } else if (k == G_S_VAR) {
      if (VarDecl{t, r}.type().is_none()) err(ck, r, "E0303", "a global variable needs a type (let name: T = ...)");
      define(ck, name, G_SY_GLOBAL, r);
      ck.globals.push_back(r.raw());
    } else if (k == G_D_STRUCT) {
      dup_field_check(ck, r);
      set_decl_ty(ck, r, types_add(ck.types, G_TK_STRUCT, r.raw(), 0));
      define(ck, name, G_SY_STRUCT, r);
      ck.structs.push_back(r.raw());
      if (StructDecl{t, r}.is_failure() == 1) {
        if (ck.failure_rows.get(r.raw()) == 0)
          ck.failure_rows.put(r.raw(), static_cast<int32_t>(ck.failure_decls.size()) + 1);
        ck.failure_decls.push_back(r);
      }
    } else if (k == G_D_ENUM) {
      const ListId variants = EnumDecl{t, r}.variants();
      const int64_t count = syn::nlen(t, variants);
      for (int64_t v = 0; v < count; v++) {
        const NameId vname = syn::name_at(t, variants, v);
        if (name_index(ck, variants, vname) != v)
          err_name(ck, r, "E0202", "duplicate variant", vname);
        if (const NodeId ps = variant_struct(ck, r, v); !ps.is_none()) dup_field_check(ck, ps);
      }
      TypeId ty;
      if (!enum_has_payloads(ck, r) && EnumDecl{t, r}.params().is_none()) {
        ty = types_add(ck.types, G_TK_ENUM, r.raw(), 0);
      } else {
        ty = types_add(ck.types, G_TK_UNION, r.raw(), 0);
        for (int64_t v = 0; v < count; v++) {
          const NodeId ps = variant_struct(ck, r, v);
          if (ps.is_none()) continue;
          const NameId sname =
              intern_name(ck, nm(ck, name) + "::" + nm(ck, syn::name_at(t, variants, v)));
          StructDecl{t, ps}.set_name(sname);
          set_decl_ty(ck, ps, types_add(ck.types, G_TK_STRUCT, ps.raw(), 0));
          define(ck, sname, G_SY_STRUCT, ps);
          ck.structs.push_back(ps.raw());
          ck.variants.push_back({r, ps, v + 1});
          index_variant(ck, ps);
        }
      }
      set_decl_ty(ck, r, ty);
      define(ck, name, G_SY_ENUM, r);
    } else if (k == G_D_ALIAS) {
      define(ck, name, G_SY_ALIAS, r);
    } else if (k == G_D_FFI) {
      define(ck, name, G_SY_FFI, r);
      ck.ffis.push_back(r);
    } else if (k == G_D_IFACE) {
      set_decl_ty(ck, r, types_add(ck.types, G_TK_IFACE, r.raw(), 0));
      define(ck, name, G_SY_IFACE, r);
      ck.ifaces.push_back(r);
    }
  }

  // 4. Alias cycles, each alias walked from its own type.
  for (int64_t root : roots) {
    const DeclId r(root);
    if (syn::kind(t, r) == G_D_ALIAS) alias_cycle(ck, r, AliasDecl{t, r}.aliased(), {r});
  }

  // 5. Method receivers and methods defined in two files.
  method_checks(ck);
}

void define(Checker& ck, NameId name, int64_t kind, NodeId decl) {
  if (sym(ck, name) != 0) dup_definition(ck, decl, name);
  const int64_t row = name.raw();
  if (row < 0) internal_failure("a declaration without a name id");
  const size_t need = static_cast<size_t>(row) + 1;
  if (ck.sym.size() < need) {
    ck.sym.resize(need, 0);
    ck.sym_decl.resize(need, 0);
  }
  ck.sym[static_cast<size_t>(row)] = static_cast<uint8_t>(kind);
  ck.sym_decl[static_cast<size_t>(row)] = decl.raw();
}

void dup_definition(Checker& ck, NodeId decl, NameId name) {
  const SyntaxTree& t = ck.tree();
  std::string note;
  const int64_t row = name.raw();
  const NodeId prev(row >= 0 && row < static_cast<int64_t>(ck.sym_decl.size()) ? ck.sym_decl[static_cast<size_t>(row)]
                                                                               : 0);
  if (!prev.is_none() && prev != decl) {
    if (syn::file(t, prev) == 0)
      note = ": the prelude declares it";
    else if (syn::file(t, prev) == syn::file(t, decl))
      note = ": the other is at line " + std::to_string(syn::line(t, prev));
    else
      note = ": the other is at " + file_name(ck.diag, syn::file(t, prev)) + ":" +
             std::to_string(syn::line(t, prev));
  }
  fatal_node(ck, decl, "E0202", "duplicate definition of '" + shown_name(ck, name) + "'" + note,
             "rename one of them: a top-level name (a function, type, constant or global) is "
             "defined once");
}

void dup_conforms(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const auto& cs = ck.ps.conformances;
  for (size_t c = 1; c < cs.size(); c++)
    for (size_t d = 0; d < c; d++) {
      const auto cc = ConformDecl{t, NodeId(cs[c])}, dc = ConformDecl{t, NodeId(cs[d])};
      const NameId cst = NamedType{t, cc.type()}.name(), dst = NamedType{t, dc.type()}.name();
      const NameId cif = NamedType{t, cc.iface()}.name(), dif = NamedType{t, dc.iface()}.name();
      if (cst == dst && cif == dif) {
        ck.body().cur_stmt = cs[c];
        err_name(ck, cc.id(), "E0364", "implemented twice:", cif);
      }
    }
}

NodeId variant_struct(const Checker& ck, NodeId en, int64_t i) {
  const SyntaxTree& t = ck.tree();
  const auto decl = EnumDecl{t, en};
  const ListId payloads = decl.payloads();
  if (payloads.is_none() || i < 0 || i >= syn::nlen(t, decl.variants())) return NodeId::none();
  if (i >= syn::nlen(t, payloads)) return NodeId::none();
  return syn::node_at(t, payloads, i);
}

bool enum_has_payloads(const Checker& ck, NodeId en) {
  const SyntaxTree& t = ck.tree();
  const ListId payloads = EnumDecl{t, en}.payloads();
  if (payloads.is_none()) return false;
  for (int64_t i = 0; i < syn::nlen(t, payloads); i++)
    if (!syn::node_at(t, payloads, i).is_none()) return true;
  return false;
}

int64_t name_index(const Checker& ck, ListId list, NameId name) {
  return ck.positions.name_pos(ck.tree(), list, name);
}

// ---- declaration checks ------------------------------------------------------------

void dup_field_check(Checker& ck, NodeId st) {
  const SyntaxTree& t = ck.tree();
  const ListId members = StructDecl{t, st}.members();
  const int64_t count = syn::nlen(t, members);
  for (int64_t i = 0; i < count; i++) {
    const NodeId f = syn::node_at(t, members, i);
    const auto field = FieldDecl{t, f};
    if (syn::kind(t, f) != G_D_PARAM || (field.flags() & FieldFlag::kMut) == 0) continue;
    const NodeId ty = field.type();
    bool ok = !ty.is_none() && (syn::kind(t, ty) == G_T_REF ||
                         (syn::kind(t, ty) == G_T_NAMED && nm(ck, NamedType{t, ty}.name()) == "View"));
    if (!ok)
      err_name(ck, f, "E0423",
               "mut on a field is for a reference written through (mut out: &T, or a View(T)):",
               field.name());
  }
  // A field's or spread's name is the one slot both views read, so the
  // member positions find the first member of each name.
  for (int64_t i = 0; i < count; i++) {
    const NodeId fi = syn::node_at(t, members, i);
    const int64_t j = ck.positions.member_pos(t, members, member_name(t, fi));
    if (j == i) continue;
    const NodeId fj = syn::node_at(t, members, j);
    fatal_node(ck, fi, "E0202",
               "duplicate field '" + shown_name(ck, member_name(t, fi)) + "': the other is at line " +
                   std::to_string(syn::line(t, fj)),
               "rename one of them: a field's name is used once in its struct");
  }
}

void alias_cycle(Checker& ck, NodeId alias, NodeId node, const std::vector<NodeId>& visited) {
  // The walk keeps its own stack: (node, visited list it is walked with).
  struct Item {
    NodeId node;
    std::vector<NodeId> visited;
  };
  const SyntaxTree& t = ck.tree();
  std::vector<Item> work;
  work.push_back({node, visited});
  while (!work.empty()) {
    Item it = std::move(work.back());
    work.pop_back();
    const NodeId n = it.node;
    if (n.is_none()) continue;
    int64_t k = syn::kind(t, n);
    // Items are pushed in reverse so that they are walked in order.
    std::vector<Item> next;
    if (k == G_T_NAMED) {
      const NameId name = NamedType{t, n}.name();
      if (sym(ck, name) == G_SY_ALIAS) {
        const NodeId b = sym_decl(ck, name);
        if (b == alias)
          err_name(ck, alias, "E0386",
                   "a type alias cannot name itself (it is its type written out: this one has no "
                   "end):",
                   AliasDecl{t, alias}.name());
        bool seen = false;
        for (NodeId v : it.visited) seen = seen || v == b;
        if (seen) continue;
        std::vector<NodeId> more = it.visited;
        more.push_back(b);
        next.push_back({AliasDecl{t, b}.aliased(), std::move(more)});
      }
      const ListId args = NamedType{t, n}.args();
      if (!args.is_none())
        for (int64_t i = 0; i < syn::nlen(t, args); i++)
          next.push_back({syn::node_at(t, args, i), it.visited});
    } else if (k == G_T_ARRAY || k == G_T_REF || k == G_T_OPT || k == G_T_RESULT) {
      next.push_back({InnerType{t, n}.inner(), it.visited});
    } else if (k == G_T_FN) {
      const ListId ps = FnType{t, n}.params();
      if (!ps.is_none())
        for (int64_t i = 0; i < syn::nlen(t, ps); i++)
          next.push_back({syn::node_at(t, ps, i), it.visited});
      next.push_back({FnType{t, n}.result(), it.visited});
    } else if (k == G_T_REFINE) {
      next.push_back({RefineType{t, n}.base(), it.visited});
    }
    for (auto i = next.rbegin(); i != next.rend(); ++i) work.push_back(std::move(*i));
  }
}

bool receiver_args_ok(const Checker& ck, NodeId named, const std::vector<NameId>& tparams) {
  const SyntaxTree& t = ck.tree();
  const ListId args = NamedType{t, named}.args();
  int64_t count = args.is_none() ? 0 : syn::nlen(t, args);
  if (count != static_cast<int64_t>(tparams.size())) return false;
  for (int64_t k = 0; k < count; k++) {
    const NodeId a = syn::node_at(t, args, k);
    if (a.is_none() || syn::kind(t, a) != G_T_NAMED || NamedType{t, a}.name() != tparams[static_cast<size_t>(k)])
      return false;
    const ListId inner = NamedType{t, a}.args();
    if (!inner.is_none() && syn::nlen(t, inner) != 0) return false;
  }
  return true;
}

void method_checks(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const ParserState& ps = ck.ps;
  const size_t count = ps.impl_methods.size();
  for (size_t i = 0; i < count; i++) {
    const DeclId fn(ps.impl_methods[i]);
    const NodeId recv_type(ps.impl_receivers[i]);
    const int64_t want = ps.impl_tparam_counts[i];
    const ListId params = FnDecl{t, fn}.params();
    const int64_t np = params.is_none() ? 0 : syn::nlen(t, params);
    std::vector<NameId> tparams;
    NodeId receiver = NodeId::none();
    for (int64_t j = 0; j < np; j++) {
      const NodeId p = syn::node_at(t, params, j);
      if (syn::kind(t, p) == G_D_TPARAM && TypeParamDecl{t, p}.compile_time() == 1 &&
          static_cast<int64_t>(tparams.size()) < want)
        tparams.push_back(TypeParamDecl{t, p}.name());
      if (receiver.is_none() && syn::kind(t, p) == G_D_PARAM) receiver = p;
    }
    if (receiver.is_none()) continue;
    NodeId ty = ParamDecl{t, receiver}.type();
    if (!ty.is_none() && syn::kind(t, ty) == G_T_REF) ty = RefType{t, ty}.target();
    const NameId impl_name = NamedType{t, recv_type}.name();
    if (!ty.is_none() && syn::kind(t, ty) == G_T_NAMED && NamedType{t, ty}.name() == impl_name &&
        receiver_args_ok(ck, ty, tparams))
      continue;
    std::string s = shown_name(ck, impl_name);
    if (want > 0) {
      s += "(";
      for (size_t k = 0; k < tparams.size(); k++)
        s += (k ? ", " : "") + shown_name(ck, tparams[k]);
      s += ")";
    }
    err(ck, receiver, "E0227",
        "a method's receiver (its first parameter) has its impl's type: self: &" + s +
            ", mut self: &" + s + " or self: " + s);
  }
  for (size_t i = 0; i < count; i++) {
    const DeclId mi(ps.impl_methods[i]);
    for (size_t k = 0; k < i; k++) {
      const DeclId mk(ps.impl_methods[k]);
      if (ps.impl_method_names[k] != ps.impl_method_names[i]) continue;
      if (syn::file(t, mi) == syn::file(t, mk)) continue;
      const NameId sk = self_struct(ck, mk);
      if (sk.is_none() || self_struct(ck, mi) != sk) continue;
      err(ck, mi, "E0202",
          "duplicate definition of method '" + shown_name(ck, sk) + "." +
              shown_name(ck, NameId(ps.impl_method_names[i])) + "' (in two files: it is also defined at " +
              file_name(ck.diag, syn::file(t, mk)) + ":" + std::to_string(syn::line(t, mk)) + ")");
    }
  }
}

NodeId tparam_around(const Checker& ck, NodeId node, NameId name) {
  const SyntaxTree& t = ck.tree();
  const int64_t file = syn::file(t, node);
  for (int64_t row = node.raw() - 1; row >= 1; row--) {
    const NodeId id(row);
    if (syn::kind(t, id) != G_D_FN || syn::file(t, id) != file) continue;
    const ListId params = FnDecl{t, id}.params();
    if (params.is_none()) continue;
    for (int64_t j = 0; j < syn::nlen(t, params); j++) {
      const NodeId p = syn::node_at(t, params, j);
      if (syn::kind(t, p) == G_D_TPARAM && TypeParamDecl{t, p}.name() == name) return p;
    }
  }
  return NodeId::none();
}

}  // namespace kvc
