// The member forms of for (let f of T) loops: reads of the member's facts
// (f.name, f.index, ...), the member of a value (x.[f]), the variant of an
// enum (T::[v]) and a struct built field by field,
// T { ...for (let f of T) { value } }. The body of such a loop is checked
// once; lowering repeats it for each member and finds the loop of every
// use in the member-use list.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

constexpr const char* kFacts =
    "a field of a type has a name, an index, a doc, has_default and default (f.name, f.index, f.doc, "
    "f.has_default, f.default); a variant, a name, an index and a doc";

void note_use(Checker& ck, NodeId node, size_t p) {
  ck.fo_uses.push_back(WalkUse{node, ck.field_walks[p].node});
}

}  // namespace

NodeId fo_open_walk(Checker& ck, NameId name, NodeId node, TypeId walked, int64_t variants) {
  SyntaxTree& t = ck.tree();
  const NodeId k = new_node(ck, G_D_TPARAM, node);
  TypeParamDecl{t, k}.set_name(intern_name(ck, nm(ck, name) + ".type"));
  const TypeId member = types_add(ck.types, G_TK_TPARAM, k.raw(), 0);
  set_decl_ty(ck, k, member);
  ck.field_walks.push_back({name, node, walked, member, variants});
  return k;
}

void fo_close_walk(Checker& ck) {
  ck.field_walks.pop_back();
}

int64_t fo_of_name(const Checker& ck, NameId name) {
  for (size_t i = ck.field_walks.size(); i-- > 0;)
    if (ck.field_walks[i].name == name) return static_cast<int64_t>(i);
  return -1;
}

bool fo_fact(const Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const auto field = FieldNode{t, node};
  const NodeId base = field.base();
  // An empty name slot of the tree holds name 0, a keyword, not none.
  if (field.loop_var().raw() != 0 || syn::kind(t, base) != G_E_IDENT) return false;
  return find_local(ck, Ident{t, base}.name()) < 0 && fo_of_name(ck, Ident{t, base}.name()) >= 0;
}

bool fo_name_use(Checker& ck, NodeId node, NameId name) {
  if (find_local(ck, name) >= 0 || fo_of_name(ck, name) < 0) return false;
  err(ck, node, "E0398", kFacts);
  return true;
}

TypeId fo_reflect(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  if (!fo_fact(ck, node)) return TypeId::none();
  const auto field = FieldNode{t, node};
  const int64_t p = fo_of_name(ck, Ident{t, field.base()}.name());
  const size_t i = static_cast<size_t>(p);
  note_use(ck, node, i);
  const std::string& name = nm(ck, field.field());
  const bool fields = ck.field_walks[i].variants == 0;
  if (name == "name" || name == "doc") return TY_STRING;
  if (name == "index") return TY_I64;
  if (fields && name == "has_default") return TY_BOOL;
  if (fields && name == "default") return ck.field_walks[i].member;
  err(ck, node, "E0398", kFacts);
  return TY_VOID;
}

TypeId fo_field(Checker& ck, NodeId node, int64_t p, TypeId a) {
  const SyntaxTree& t = ck.tree();
  if (p < 0) {
    err_name(ck, node, "E0398", "x.[f] is a field of a for (let f of T) loop: no loop binds",
             FieldNode{t, node}.loop_var());
    return TY_VOID;  // softened: there is no loop to take the member's type from
  }
  const size_t i = static_cast<size_t>(p);
  const TypeId walked = resolve(ck, ck.field_walks[i].walked);
  if (!ty_same(ck, resolve(ck, a), walked))
    err(ck, node, "E0398",
        "x.[f]: x is not of the type the loop walks (" + type_name(ck, walked) + "), but " + type_name(ck, a));
  note_use(ck, node, i);
  const TypeId m = ck.field_walks[i].member;
  return ck.field_walks[i].variants != 0 ? types_add(ck.types, G_TK_OPT, m.raw(), 0) : m;
}

TypeId named_type(Checker& ck, NameId name) {
  const SyntaxTree& t = ck.tree();
  NodeId found = NodeId::none();
  if (!cur_fn(ck).is_none()) {
    const ListId params = FnDecl{t, cur_fn(ck)}.params();
    for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
      const NodeId p = syn::node_at(t, params, i);
      if (syn::kind(t, p) == G_D_TPARAM && TypeParamDecl{t, p}.name() == name) found = p;
    }
  }
  for (const NodeId a : ck.type_arms)
    if (TypeParamDecl{t, a}.name() == name) found = a;
  if (!found.is_none()) return tparam_type(ck, found);
  const int64_t s = sym(ck, name);
  if (s == G_SY_STRUCT || s == G_SY_ENUM) return decl_ty(ck, sym_decl(ck, name));
  return TY_VOID;
}

TypeId check_variant_of(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const auto variant = VariantExpr{t, node};
  const NameId v = variant.variant();
  const int64_t p = fo_of_name(ck, v);
  if (p < 0 || ck.field_walks[static_cast<size_t>(p)].variants == 0) {
    err_name(ck, node, "E0398", "T::[v] is a variant of a for (let v of T) loop: no loop binds", v);
    return TY_VOID;  // softened: no enum is walked here
  }
  const size_t i = static_cast<size_t>(p);
  const TypeId walked = resolve(ck, ck.field_walks[i].walked);
  // 0: the name names no type.
  const TypeId named = !variant.type_name().is_none() ? named_type(ck, variant.type_name()) : TY_VOID;
  if (named == TY_VOID || !ty_same(ck, resolve(ck, named), walked))
    err(ck, node, "E0398", "T::[v]: T is not the enum the loop walks (" + type_name(ck, walked) + ")");
  note_use(ck, node, i);
  return walked;
}

TypeId check_build(Checker& ck, NodeId node) {
  SyntaxTree& t = ck.tree();
  const auto lit = StructLit{t, node};
  const NodeId c = lit.spread();
  const auto build = BuildNode{t, c};
  const ListId written = lit.field_names();
  if (!written.is_none() && syn::nlen(t, written) > 0)
    err(ck, node, "E0398", "a struct made field by field has no fields written: T { ...for (let f of T) { value } }");
  const NameId name = lit.name();
  // 0: the name names no type.
  TypeId a = !name.is_none() ? named_type(ck, name) : TY_VOID;
  if (a != TY_VOID) a = resolve(ck, a);
  const int64_t ak = a != TY_VOID ? tk(ck.types, a) : -1;
  const bool made = ak == G_TK_STRUCT || (ak == G_TK_TPARAM && has_id(ck.struct_params, type_as<TParamTy>(ck.types, a).decl));
  if (!made)
    err(ck, node, "E0390",
        "T { ...for (let f of T) { value } } makes a struct: T is a struct, or a type parameter in a type match's "
        "struct arm");
  const TypeId walked = resolve(ck, ty_of(ck, build.walked_type()));
  if (!made || !ty_same(ck, walked, a)) {
    if (made) err(ck, c, "E0398", "...for (let f of T): T is the struct being made");
    // Softened: the loop walks what it names, so its member reads stay
    // consistent; the literal itself has no type to give.
    if (!made) a = TY_VOID;
  }
  const NodeId k = fo_open_walk(ck, build.var(), c, made ? a : walked, 0);
  build.set_member_type(k);
  check_expr_t(ck, build.value(), decl_ty(ck, k));
  fo_close_walk(ck);
  ck.body().carried.clear();
  return a;
}

}  // namespace kvc
