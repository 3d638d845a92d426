// What a type can contain: references, an Arena, an Atomic, references to
// region objects; the Local(T) globals; and the standard library's files
// with the atomic intrinsics declared without a body in its sync modules.
//
// Every walk through struct, union and interface declarations pushes the
// declaration on the visiting list first, so a recursive type ends the walk.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Runs the walk of a declaration unless it is being walked already.
template <class F>
bool visit(Checker& ck, DeclId decl, F&& inside) {
  if (has_id(ck.visited_structs, decl)) return false;
  ck.visited_structs.push_back(decl);
  const bool r = inside();
  ck.visited_structs.pop_back();
  return r;
}

template <class P>
bool any_field(Checker& ck, TypeId r, P&& pred) {
  const SyntaxTree& t = ck.tree();
  const DeclId d = type_as<DeclTy>(ck.types, r).decl;
  return visit(ck, d, [&] {
    const ListId fields = StructDecl{t, d}.members();
    for (int64_t i = 0; i < syn::nlen(t, fields); i++)
      if (pred(field_ty(ck, r, i))) return true;
    return false;
  });
}

// Whether pred holds of the payload type of one of a union's variants.
template <class P>
bool any_payload(Checker& ck, TypeId r, P&& pred) {
  const SyntaxTree& t = ck.tree();
  const DeclId d = type_as<UnionTy>(ck.types, r).decl;
  return visit(ck, d, [&] {
    const ListId members = EnumDecl{t, d}.payloads();
    for (int64_t i = 0; !members.is_none() && i < syn::nlen(t, members); i++) {
      const NodeId m = syn::node_at(t, members, i);
      if (!m.is_none() && pred(decl_ty(ck, m))) return true;
    }
    return false;
  });
}

// Whether pred holds of a field type of a struct implementing the
// interface: any of them may be the one an interface value holds.
template <class P>
bool any_implementer_field(Checker& ck, TypeId r, P&& pred) {
  const SyntaxTree& t = ck.tree();
  const DeclId d = type_as<IfaceTy>(ck.types, r).decl;
  return visit(ck, d, [&] {
    for (const Conformance& c : ck.conformances) {
      if (c.iface != d) continue;
      const ListId fields = StructDecl{t, c.st}.members();
      for (int64_t i = 0; i < syn::nlen(t, fields); i++)
        if (pred(ty_of(ck, FieldDecl{t, syn::node_at(t, fields, i)}.type()))) return true;
    }
    return false;
  });
}

const std::string& file_path(const Checker& ck, NodeId node) {
  static const std::string none;
  const int64_t f = syn::file(ck.tree(), node);
  if (f < 0 || f >= static_cast<int64_t>(ck.diag.files.size())) return none;
  return ck.diag.files[static_cast<size_t>(f)];
}

}  // namespace

bool carries_ref(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_REF:
    case G_TK_VIEW: return true;
    case G_TK_ARRAY:
    case G_TK_OPT: return carries_ref(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_STRUCT: return any_field(ck, r, [&](TypeId f) { return carries_ref(ck, f); });
    case G_TK_IFACE: {
      const DeclId d = type_as<IfaceTy>(ck.types, r).decl;
      return visit(ck, d, [&] {
        for (const Conformance& c : ck.conformances)
          if (c.iface == d && impl_carries_ref(ck, c.st, r)) return true;
        return false;
      });
    }
    case G_TK_UNION: return any_payload(ck, r, [&](TypeId p) { return carries_ref(ck, p); });
    default: return false;
  }
}

bool impl_carries_ref(Checker& ck, NodeId st, TypeId iface) {
  const SyntaxTree& t = ck.tree();
  const TypeListId args = term_list(ck.types, resolve(ck, iface));
  return visit(ck, st, [&] {
    const ListId fields = StructDecl{t, st}.members();
    for (int64_t i = 0; i < syn::nlen(t, fields); i++) {
      TypeId ft = ty_of(ck, FieldDecl{t, syn::node_at(t, fields, i)}.type());
      if (!args.is_none() && !StructDecl{t, st}.params().is_none()) ft = subst(ck, ft, StructDecl{t, st}.params(), args);
      if (carries_ref(ck, ft)) return true;
    }
    return false;
  });
}

bool is_opt_ref(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  return tk(ck.types, r) == G_TK_OPT && is_ref(ck, type_as<OptTy>(ck.types, r).payload);
}

bool holds_arena(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_ARENA: return true;
    case G_TK_ARRAY:
    case G_TK_OPT:
    case G_TK_REF: return holds_arena(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_STRUCT: return any_field(ck, r, [&](TypeId f) { return holds_arena(ck, f); });
    default: return false;
  }
}

// A function value, or a value that holds one: a closure made where it
// is used may reach that code's variables. An interface value counts, as
// its struct is not known here.
bool holds_fn_value(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_FN:
    case G_TK_IFACE: return true;
    case G_TK_ARRAY:
    case G_TK_OPT:
    case G_TK_REF: return holds_fn_value(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_STRUCT: return any_field(ck, r, [&](TypeId f) { return holds_fn_value(ck, f); });
    case G_TK_UNION: return any_payload(ck, r, [&](TypeId p) { return holds_fn_value(ck, p); });
    default: return false;
  }
}

bool holds_atomic(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_ATOMIC: return true;
    case G_TK_ARRAY:
    case G_TK_OPT: return holds_atomic(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_STRUCT: return any_field(ck, r, [&](TypeId f) { return holds_atomic(ck, f); });
    default: return false;
  }
}

// References to region objects: a region reference, or a value that holds
// one in an element, an optional's payload or a field. A region struct's
// own fields are its region's business: the struct gives 0.
bool holds_rref(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_RREF: return true;
    case G_TK_ARRAY:
    case G_TK_OPT: return holds_rref(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_STRUCT:
      if (is_region_struct(ck, r)) return false;
      return any_field(ck, r, [&](TypeId f) { return holds_rref(ck, f); });
    default: return false;
  }
}

// Whether a value of the type reaches a Shared (or Weak) cell whose payload
// may hold region references: through it any holder of the value, a callee
// given it or a closure that captures it, may keep a region object where
// every other owner of the cell sees it.
bool reaches_region_cell(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_SHARED:
    case G_TK_WEAK: return may_hold_rref(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_ARRAY:
    case G_TK_OPT:
    case G_TK_REF: return reaches_region_cell(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_STRUCT:
      if (is_region_struct(ck, r)) return false;
      return any_field(ck, r, [&](TypeId f) { return reaches_region_cell(ck, f); });
    case G_TK_UNION: return any_payload(ck, r, [&](TypeId p) { return reaches_region_cell(ck, p); });
    case G_TK_IFACE: return any_implementer_field(ck, r, [&](TypeId f) { return reaches_region_cell(ck, f); });
    default: return false;
  }
}

bool may_hold_rref(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_RREF: return true;
    case G_TK_ARRAY:
    case G_TK_OPT:
    case G_TK_SHARED:
    case G_TK_WEAK: return may_hold_rref(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_STRUCT:
      if (is_region_struct(ck, r)) return false;
      return any_field(ck, r, [&](TypeId f) { return may_hold_rref(ck, f); });
    case G_TK_UNION: return any_payload(ck, r, [&](TypeId p) { return may_hold_rref(ck, p); });
    case G_TK_IFACE: return any_implementer_field(ck, r, [&](TypeId f) { return may_hold_rref(ck, f); });
    default: return false;
  }
}

bool is_local_global(const Checker& ck, NodeId decl) {
  const NodeId tn = VarDecl{ck.tree(), decl}.type();
  return !tn.is_none() && has_id(ck.local_type_nodes, tn);
}

// The standard library is the installation's std directory, as the loader
// recorded it: a program or dependency file under some other directory
// named std is the program's own.
// The loader records the directory with its final slash ("/opt/kivo/std/");
// both spellings name the same directory.
static std::string_view std_root(const std::string& std_dir) {
  std::string_view d = std_dir;
  while (d.size() > 1 && d.back() == '/') d.remove_suffix(1);
  return d;
}

bool std_path(const std::string& std_dir, const std::string& path) {
  const std::string_view d = std_root(std_dir);
  return !d.empty() && path.size() > d.size() + 1 && path.compare(0, d.size(), d) == 0 && path[d.size()] == '/';
}

bool std_sync_path(const std::string& std_dir, const std::string& path) {
  const std::string_view d = std_root(std_dir);
  if (d.empty() || path.size() <= d.size() || path.compare(0, d.size(), d) != 0) return false;
  const std::string_view rest = std::string_view(path).substr(d.size());
  return rest == "/sync.kv" || rest == "/sync/atomic.kv";
}

bool in_std(const Checker& ck, NodeId node) { return std_path(ck.diag.std_dir, file_path(ck, node)); }

bool in_std_sync(const Checker& ck, NodeId node) {
  return std_sync_path(ck.diag.std_dir, file_path(ck, node));
}

std::string intrinsic_of(const Checker& ck, NodeId decl) {
  const SyntaxTree& t = ck.tree();
  if (decl.is_none() || syn::kind(t, decl) != G_D_FN || !FnDecl{t, decl}.body().is_none() || !in_std_sync(ck, decl)) return "";
  const std::string& name = nm(ck, FnDecl{t, decl}.name());
  const size_t cut = name.rfind("::");
  return cut == std::string::npos ? name : name.substr(cut + 2);
}

int64_t ord_arg(const Checker& ck, NodeId arg) {
  const SyntaxTree& t = ck.tree();
  if (arg.is_none() || syn::kind(t, arg) != G_E_PATH || sym(ck, PathExpr{t, arg}.qualifier()) != G_SY_ENUM) return -1;
  const NodeId en = sym_decl(ck, PathExpr{t, arg}.qualifier());
  if (!in_std_sync(ck, en)) return -1;
  return name_index(ck, EnumDecl{t, en}.variants(), PathExpr{t, arg}.last());
}

}  // namespace kvc
