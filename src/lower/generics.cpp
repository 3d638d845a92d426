// Generic instances: a generic function is lowered once per distinct list
// of type arguments. The instance queue is keyed structurally (the types
// made concrete, the constant of each value parameter), its labels are the
// function's name and the instance's position in the queue, and the
// substitution of an instance's parameters is installed while it is
// lowered. A chain of instances that keeps asking for new ones of the same
// function (polymorphic recursion) ends the compilation with E0454.
#include <string>
#include <vector>

#include "instantiate/type_shape.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/threads.h"

namespace kvc {

namespace {

// How deep one generic function may instantiate itself along one chain of
// requests before that counts as endless.
constexpr int64_t kInstanceDepth = 32;

// Whether a node of a parameter list is a generic parameter: a type
// parameter, or a value parameter written before the list's `;`.
bool generic_param(const Lowerer& L, NodeId p) {
  return lo::kind(L, p) == G_D_TPARAM || lo::view<ParamDecl>(L, p).compile_time() == 1;
}

// The number of instances of d on the chain of requests that leads to the
// instance being lowered now.
int64_t chain_depth(const Lowerer& L, NodeId d) {
  int64_t count = 0;
  for (InstanceId i = L.cur_instance; !i.is_none(); i = L.instances[i].parent)
    if (L.instances[i].decl == d) count++;
  return count;
}

// Whether position i of a generic struct's or enum's type arguments is a
// type (a value parameter's position holds a term).
bool type_position(const Lowerer& L, TypeId t, int64_t i) {
  const TypeTable& T = L.ck->types();
  const NodeId decl = type_as<DeclTy>(T, t).decl;
  ListId params = ListId::none();
  if (tk(T, t) == G_TK_STRUCT) params = lo::view<StructDecl>(L, decl).params();
  if (tk(T, t) == G_TK_UNION) params = lo::view<EnumDecl>(L, decl).params();
  if (i >= lo::nlen(L, params)) return true;
  return lo::kind(L, lo::nat(L, params, i)) == G_D_TPARAM;
}

// Structural equality of two types as instance keys see it: the checker's,
// and besides array lengths, float widths and the value arguments of
// generic structs, which change the code an instance needs.
bool key_same(Lowerer& L, int64_t x, int64_t y) {
  const CheckedProgram& C = *L.ck;
  const TypeId r = L.inst.resolve(TypeId(x)), s = L.inst.resolve(TypeId(y));
  if (r == s) return true;
  const TypeTable& T = C.types();
  const int64_t k = tk(T, r);
  if (k != tk(T, s)) return false;
  const size_t i = static_cast<size_t>(r.raw()), j = static_cast<size_t>(s.raw());
  switch (k) {
    case G_TK_FLOAT: return (r == TY_F32) == (s == TY_F32);  // f32 is one id, every other float f64
    case G_TK_ARRAY:
      return T.term[i] == T.term[j] && type_as<ArrayTy>(T, r).len_node == type_as<ArrayTy>(T, s).len_node &&
             key_same(L, type_as<ArrayTy>(T, r).elem.raw(), type_as<ArrayTy>(T, s).elem.raw());
    case G_TK_REF: case G_TK_OPT: case G_TK_RREF: case G_TK_ATOMIC: case G_TK_VIEW: case G_TK_SEALED:
      return key_same(L, type_as<InnerTy>(T, r).inner.raw(), type_as<InnerTy>(T, s).inner.raw());
    case G_TK_PTR: case G_TK_SHARED: case G_TK_WEAK:
      return type_as<TypeWords>(T, r).b == type_as<TypeWords>(T, s).b && key_same(L, type_as<InnerTy>(T, r).inner.raw(), type_as<InnerTy>(T, s).inner.raw());
    case G_TK_STRUCT: case G_TK_IFACE: case G_TK_UNION: {
      if (type_as<DeclTy>(T, r).decl != type_as<DeclTy>(T, s).decl) return false;
      const TypeListId lr(T.term[i]), ls(T.term[j]);
      if (lr.is_none() || ls.is_none()) return lr == ls;
      if (tl_len(T, lr) != tl_len(T, ls)) return false;
      for (int64_t p = 0; p < tl_len(T, lr); p++) {
        const int64_t a = tl_at(T, lr, p), b = tl_at(T, ls, p);
        if (a == b) continue;
        if (!type_position(L, r, p) || !key_same(L, a, b)) return false;
      }
      return true;
    }
    default: return C.ty_same(TypeId(r), s);
  }
}

// Whether queued instance i of d has the key: a value position matches an
// equal constant only, a type position a structurally equal type (a type
// left 0 matches anything).
bool key_matches(Lowerer& L, InstanceId i, const std::vector<int64_t>& key, const std::vector<bool>& is_type) {
  const TypeTable& T = L.ck->types();
  const TypeListId list = L.instances[i].targs;
  for (size_t j = 0; j < key.size(); j++) {
    const int64_t have = tl_at(T, TypeListId(list), static_cast<int64_t>(j));
    if (!is_type[j]) {
      if (have != key[j]) return false;
    } else if (have != 0 && !key_same(L, have, key[j])) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void polymorphic_recursion(const Lowerer& L, NodeId d) {
  const NodeId at = L.call_node != 0 ? NodeId(L.call_node) : d;
  fatal(lo::file_of(L, at), lo::line_no(L, at), "E0454",
        "generic function '" + L.ck->shown_name(lo::view<FnDecl>(L, d).name()) +
            "' calls itself with ever larger type arguments (polymorphic recursion: " +
            std::to_string(kInstanceDepth) +
            " instances deep): each instance needs another; call it with the same type arguments, or take the "
            "value behind an interface");
}

}  // namespace

bool is_generic(const Lowerer& L, NodeId decl) {
  const ListId params = lo::view<FnDecl>(L, decl).params();
  for (int64_t i = 0, n = lo::nlen(L, params); i < n; i++)
    if (generic_param(L, lo::nat(L, params, i))) return true;
  return false;
}

Term here_term(Lowerer& L, Term term) {
  if (!term.is_param() || L.inst.params().is_none()) return term;
  // A value parameter that the instance's key leaves open (its argument
  // was no constant) keeps naming the parameter, whose value the call
  // passes at run time.
  const Term m = L.inst.term(term);
  return !m.is_none() ? m : term;
}

InstanceId instance_id(Lowerer& L, NodeId decl, TypeListId targs) {
  const CheckedProgram& C = *L.ck;
  const ListId params = lo::view<FnDecl>(L, decl).params();
  std::vector<int64_t> key;
  std::vector<bool> is_type;
  for (int64_t i = 0, n = lo::nlen(L, params), g = 0; i < n; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (!generic_param(L, p)) continue;
    const int64_t entry = !targs.is_none() ? tl_at(C.types(), targs, g) : 0;
    if (lo::kind(L, p) == G_D_TPARAM) {
      key.push_back(entry != 0 ? L.inst.concrete(TypeId(entry)).raw() : 0);
      is_type.push_back(true);
    } else {
      const Term m = here_term(L, Term::from_word(entry));
      key.push_back(m.is_literal() ? m.word() : 0);
      is_type.push_back(false);
    }
    g++;
  }
  // The first queued instance that matches: one of the key's shape, or
  // one that leaves a type open. A key that leaves a type open itself is
  // compared with every instance.
  bool open = false;
  uint64_t shape = shape_mix(0, static_cast<uint64_t>(decl.raw()));
  for (size_t j = 0; j < key.size(); j++) {
    open = open || (is_type[j] && key[j] == 0);
    shape = shape_mix(shape, is_type[j] && key[j] != 0
                                 ? type_shape(L.inst, C.types(), TypeId(key[j]))
                                 : static_cast<uint64_t>(key[j]));
  }
  auto first_match = [&](const std::vector<InstanceId>& rows) {
    for (InstanceId i : rows)
      if (L.instances[i].decl == decl && key_matches(L, i, key, is_type)) return i;
    return InstanceId::none();
  };
  InstanceId found = InstanceId::none();
  if (open) {
    for (InstanceId i(0); L.instances.has(i) && found.is_none(); i = InstanceId(i.raw() + 1))
      if (L.instances[i].decl == decl && key_matches(L, i, key, is_type)) found = i;
  } else {
    const auto same = L.instances_by_key.find(shape);
    const auto loose = L.open_instances.find(decl.raw());
    if (same != L.instances_by_key.end()) found = first_match(same->second);
    if (loose != L.open_instances.end()) {
      const InstanceId o = first_match(loose->second);
      if (!o.is_none() && (found.is_none() || o.raw() < found.raw())) found = o;
    }
  }
  if (!found.is_none()) return found;
  if (chain_depth(L, decl) >= kInstanceDepth) polymorphic_recursion(L, decl);
  const std::string label = lo::name_text(L, lo::view<FnDecl>(L, decl).name()) + "." +
                            std::to_string(L.instances.size());
  const NameId name = L.inst.name(label);
  const TypeListId list = L.inst.type_list(key);
  const InstanceId made = L.instances.push_back({decl, list, name, L.cur_instance, NodeId(L.call_node)});
  (open ? L.open_instances[decl.raw()] : L.instances_by_key[shape]).push_back(made);
  return made;
}

NameId instance(Lowerer& L, NodeId decl, TypeListId targs) { return L.instances[instance_id(L, decl, targs)].label; }

void set_sub(Lowerer& L, NodeId decl, TypeListId targs) {
  std::vector<int64_t> nodes;
  const ListId params = lo::view<FnDecl>(L, decl).params();
  for (int64_t i = 0, n = lo::nlen(L, params); i < n; i++)
    if (generic_param(L, lo::nat(L, params, i))) nodes.push_back((lo::nat(L, params, i)).raw());
  L.inst.bind(L.inst.node_list(nodes), targs);
}

void scan_type(Lowerer& L, TypeId t) {
  const CheckedProgram& C = *L.ck;
  const TypeTable& T = C.types();
  const TypeListId args = term_list(T, t);
  if (tk(T, t) != G_TK_STRUCT || args.is_none()) return;
  const int64_t method = C.drop_method(type_as<DeclTy>(T, t).decl);
  if (method <= 0 || !is_generic(L, NodeId(method)) || C.has_tparam(t) != 0) return;
  const NameId label = instance(L, NodeId(method), args);
  L.drop_insts.push_back({static_cast<int32_t>(t.raw()), label});
}

void lower_instance(Lowerer& L, InstanceId i) {
  const Lowerer::InstanceRow row = L.instances[i];
  const NodeId d = row.decl;
  set_sub(L, NodeId(d), row.targs);
  L.cur_instance = i;
  if (syn::contains(L.ck->parser().task_fns, d.raw()))
    lower_task_fn(L, NodeId(d), row.label);
  else if (lo::view<FnDecl>(L, d).is_async() == 1)
    lower_async(L, NodeId(d), row.label);
  else
    lower_function(L, NodeId(d), row.label);
  L.cur_instance = InstanceId::none();
  L.inst.unbind();
}

}  // namespace kvc
