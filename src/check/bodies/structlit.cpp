// Struct literals (P { x: 1, y: 2 }, with field shorthand, one spread, the
// variant form E::V { ... }, and literals that take their struct from the
// expected type) and zero values: which types a variable declared without
// a value, or a place emptied by take, can start with.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// An absent list counts as empty, so the loops over names, fields and parameters below simply run
// zero times.
int64_t nlen0(const SyntaxTree& t, ListId list) { return list.is_none() ? 0 : syn::nlen(t, list); }

// The position of a written name in the literal, -1 when it is not written.
int64_t written_at(const Checker& ck, ListId names, NameId name) {
  // The first match counts, and the duplicate check in check_struct_lit rests on that: in { x: 1,
  // x: 2 } the second x gets 0 back instead of its own position 1.
  return names.is_none() ? -1 : name_index(ck, names, name);
}

// Reached for a field that is not exported, has no default and gets no value, when the struct
// belongs to another package: from a literal through struct_lit_visible, from a zero value through
// check_default. In fix mode no error is given; a fix line at the field's declaration is put out
// instead.
void made_outside(Checker& ck, NodeId node, DeclId s, NodeId f) {
  const SyntaxTree& t = ck.tree();
  if (ck.diag.fix_mode) {
    fix_line(ck.diag, "export", syn::file(t, f), syn::span_start(t, f), 0, "");
    return;
  }
  err_name(ck, node, "E0231",
           shown_name(ck, StructDecl{t, s}.name()) +
               " is made only by its package (use a function it gives): it does not export this field, and gives "
               "it no default:",
           FieldDecl{t, f}.name());
}

// The kind of ft picks the message, so ft must be the field's type in the instance being built,
// not the declared one: a field declared T gets the reference message when T is a reference there.
void field_missing(Checker& ck, NodeId node, NodeId f, TypeId ft) {
  const NameId name = FieldDecl{ck.tree(), f}.name();
  const int64_t k = kind_of(ck, ft);
  if (k == G_TK_REF)
    err_name(ck, node, "E0422", "reference field must be initialized:", name);
  else if (k == G_TK_FN)
    err_name(ck, node, "E0377", "a field of a function type has no zero value: give it a function (or make its type optional):", name);
  else
    err_name(ck, node, "E0389",
             "a field without a default must be given a value (or given a default where it is declared: name: T = ...):",
             name);
}

// Inside the struct's own package nothing is checked. From another one, a field that is not public
// goes to member_check when it is written; when it is left out, it is refused only if neither a
// default nor a spread can fill it.
void struct_lit_visible(Checker& ck, NodeId node, DeclId s) {
  const SyntaxTree& t = ck.tree();
  if (file_package(ck, syn::file(t, s)) == file_package(ck, syn::file(t, node))) return;
  const StructLit lit{t, node};
  const ListId fields = StructDecl{t, s}.members(), names = lit.field_names();
  for (int64_t i = 0; i < nlen0(t, fields); i++) {
    const FieldDecl f{t, syn::node_at(t, fields, i)};
    if ((f.flags() & FieldFlag::kPublic) != 0) continue;
    if (written_at(ck, names, f.name()) >= 0)
      member_check(ck, f.name(), "a field", node, 0, f.id(), s);
    else if (f.default_value().is_none() && lit.spread().is_none())
      made_outside(ck, node, s, f.id());
  }
}

// Gives the literal's final type. A plain struct (tag below 1) keeps d; the struct behind an
// enum's variant becomes the type of its enum, since E::V { ... } is a value of E.
TypeId variant_result(Checker& ck, NodeId node, DeclId s, TypeId d) {
  const int64_t tag = variant_tag(ck, s);
  if (tag < 1) return d;
  StructLit{ck.tree(), node}.set_variant_tag(tag);
  const NodeId e = variant_enum(ck, s);
  // The type arguments hang on the struct instance and have to move to the enum: a variant's
  // struct built with T = i64 gives the enum with i64. Without arguments the enum's declared type
  // will do.
  const int64_t args = d.raw() > 0 ? ck.types.term[static_cast<size_t>(resolve(ck, d).raw())] : 0;
  if (args == 0) return decl_ty(ck, e);
  const TypeId u = types_add(ck.types, G_TK_UNION, e.raw(), 0);
  ck.types.term[static_cast<size_t>(u.raw())] = args;
  return u;
}

// args is the raw id of a type list, kept in the term slot of the new type; bind_params and
// variant_result read the arguments back from that slot.
TypeId instance_of(Checker& ck, DeclId s, int64_t args) {
  const TypeId st = types_add(ck.types, G_TK_STRUCT, s.raw(), 0);
  ck.types.term[static_cast<size_t>(st.raw())] = args;
  return st;
}

// Binds the type parameters that occur in a field's declared type to the
// matching parts of its value's type.
// `inferred` is a type list in the making: a type id per parameter, 0 for
// one not inferred yet.
void bind_params(Checker& ck, NodeId node, TypeId decl_t, TypeId value_t, ListId params,
                 std::vector<int64_t>& inferred) {
  // The two types are walked in step, and a parameter is bound wherever the declared side names
  // one. A missing type on either side binds nothing.
  if (decl_t.is_none() || value_t.is_none()) return;
  const SyntaxTree& t = ck.tree();
  const TypeId r = resolve(ck, decl_t), f = resolve(ck, value_t);
  const int64_t k = tk(ck.types, r);
  // The parameter is found by its declaration, not by its name, so one that belongs to another
  // declaration matches no entry of params and is passed over.
  if (k == G_TK_TPARAM) {
    for (int64_t i = 0; i < nlen0(t, params); i++) {
      if (syn::node_at(t, params, i) != type_as<DeclTy>(ck.types, r).decl) continue;
      // The first value to reach a parameter fixes it, and later ones must agree: with two fields
      // of type T, an i64 followed by a string leaves T at i64 and reports E0342.
      int64_t& slot = inferred[static_cast<size_t>(i)];
      if (slot == 0)
        slot = f.raw();
      else if (!ty_same(ck, TypeId(slot), f))
        err(ck, node, "E0342",
            shown_name(ck, NamedDecl{t, syn::node_at(t, params, i)}.name()) + " would be both " +
                type_name(ck, TypeId(slot)) + " and " + type_name(ck, f));
    }
    return;
  }
  // Types of different kinds bind nothing, and no error is given here: a field declared T? whose
  // value has type i64 leaves T open, to be fixed by another field or reported as not inferred.
  if (tk(ck.types, f) != k) return;
  if (k == G_TK_ARRAY || k == G_TK_OPT || k == G_TK_REF || k == G_TK_VIEW) {
    bind_params(ck, node, type_as<InnerTy>(ck.types, r).inner, type_as<InnerTy>(ck.types, f).inner, params, inferred);
    return;
  }
  // Two instances of one declaration are compared argument by argument: Box(T) against Box(i64)
  // binds T to i64. An instance without an argument list on either side gives nothing to bind.
  if ((k == G_TK_STRUCT || k == G_TK_UNION || k == G_TK_IFACE) && type_as<DeclTy>(ck.types, r).decl == type_as<DeclTy>(ck.types, f).decl) {
    const TypeListId lr(ck.types.term[static_cast<size_t>(r.raw())]), lf(ck.types.term[static_cast<size_t>(f.raw())]);
    if (lr.is_none() || lf.is_none()) return;
    for (int64_t i = 0; i < tl_len(ck.types, lr) && i < tl_len(ck.types, lf); i++)
      bind_params(ck, node, type_at(ck.types, lr, i), type_at(ck.types, lf, i), params, inferred);
  }
}

// Picks the values that struct_lit_infer leaves for its second pass, because an expected type can
// help in checking them.
bool literal_value(const SyntaxTree& t, NodeId v) {
  return syn::kind(t, v) == G_E_STRUCT || syn::kind(t, v) == G_E_ARRAY;
}

}  // namespace

// The type arguments of a generic struct literal, inferred from its field
// values: values other than struct and array literals first, so that the
// literals can be checked against what the others fixed.
TypeId struct_lit_infer(Checker& ck, NodeId node, DeclId s, TypeId d) {
  const SyntaxTree& t = ck.tree();
  const StructLit lit{t, node};
  const ListId params = StructDecl{t, s}.params(), names = lit.field_names(), values = lit.values();
  // A value parameter, such as the 32 in Buf(32), is refused at once: bind_params fills slots from
  // the types of field values, and never from a number.
  for (int64_t i = 0; i < nlen0(t, params); i++)
    if (type_pos(ck, s, i) == 0)
      err_name(ck, node, "E0334",
               "the value parameters of this struct come from its type: write it (let b: Buf(32) = Buf { ... })",
               lit.name());
  if (!lit.spread().is_none())
    err(ck, node, "E0334", "... needs the struct's type written here (let p: Pair(i64, string) = ...)");
  std::vector<int64_t> inferred(static_cast<size_t>(nlen0(t, params)), 0);
  // The expected type serves as a hint even when it is incomplete. An argument that still names a
  // foreign type parameter is left at 0 for the fields to settle; the others are taken, and a
  // field value that disagrees with one of them is reported by bind_params.
  if (d.raw() > 0 && tk(ck.types, resolve(ck, d)) == G_TK_STRUCT && type_as<StructTy>(ck.types, resolve(ck, d)).decl == DeclId(s)) {
    const TypeListId list(ck.types.term[static_cast<size_t>(resolve(ck, d).raw())]);
    for (int64_t i = 0; !list.is_none() && i < tl_len(ck.types, list) && i < static_cast<int64_t>(inferred.size()); i++)
      if (!foreign_ty(ck, type_at(ck.types, list, i))) inferred[static_cast<size_t>(i)] = tl_at(ck.types, list, i);
  }
  // carried is read after each value is checked and gathered here, so that the finished literal
  // holds the loans of all its fields and not just those of the last one.
  std::vector<LoanId> loans;
  const ListId fields = StructDecl{t, s}.members();
  // For fields items: [T] and first: T, written items: [a, b], first: n with n an i64, pass 0
  // skips items and binds T to i64 from first; pass 1 then checks the array literal against [i64].
  for (int pass = 0; pass < 2; pass++)
    for (int64_t i = 0; i < nlen0(t, fields); i++) {
      const FieldDecl f{t, syn::node_at(t, fields, i)};
      const int64_t w = written_at(ck, names, f.name());
      // A field that is not written is judged after the inference, when its type in the instance
      // is known.
      if (w < 0) continue;
      const NodeId value = syn::node_at(t, values, w);
      // Lets each written value through in exactly one of the two passes, so no value is checked
      // twice.
      if (literal_value(t, value) != (pass == 1)) continue;
      const TypeId decl_t = ty_of(ck, f.type());
      TypeId want = TypeId::none();
      // The declared type is used as the expected one only when every parameter is bound. With one
      // still at 0 the literal is checked with no expectation, and its own type may then bind the
      // rest.
      if (pass == 1) {
        bool known = true;
        for (int64_t x : inferred) known = known && x != 0;
        if (known) want = subst(ck, decl_t, params, tl_new(ck.types, inferred));
      }
      const TypeId vt = check_expr_t(ck, value, want);
      gd_take(ck, value);
      loans.insert(loans.end(), ck.body().carried.begin(), ck.body().carried.end());
      bind_params(ck, value, decl_t, vt, params, inferred);
    }
  for (int64_t i = 0; i < nlen0(t, params); i++)
    if (inferred[static_cast<size_t>(i)] == 0) {
      err_name(ck, node, "E0341",
               "a type parameter cannot be inferred from the fields (write the type: let p: Pair(i64, string) = ...):",
               NamedDecl{t, syn::node_at(t, params, i)}.name());
      // After the error, void stands in for the open parameter, so that the instance has a
      // complete argument list and the missing fields can still be looked at.
      inferred[static_cast<size_t>(i)] = G_TY_VOID;
    }
  const TypeId y = instance_of(ck, s, tl_new(ck.types, inferred).raw());
  for (int64_t i = 0; i < nlen0(t, fields); i++) {
    const FieldDecl f{t, syn::node_at(t, fields, i)};
    if (written_at(ck, names, f.name()) < 0 && f.default_value().is_none())
      field_missing(ck, node, f.id(), field_ty(ck, y, i));
  }
  // Replaces what the last checked value left there.
  ck.body().carried = loans;
  return y;
}

// Builds name(arg) from new nodes and leaves node itself as it was, unlike wrap_in_call, which
// rewrites it. The result can therefore be the argument of a further call.
NodeId builtin_call(Checker& ck, NodeId node, const std::string& name, NodeId arg) {
  SyntaxTree& t = ck.tree();
  const NodeId id = new_node(ck, G_E_IDENT, node);
  const NameId n = intern_name(ck, name);
  const Ident ident{t, id};
  ident.set_name(n);
  ident.set_bound(n);
  const CallNode call{t, new_node(ck, G_E_CALL, node)};
  call.set_callee(id);
  call.set_args(node_list(ck, {NodeId(arg).raw()}));
  return call.id();
}

// Gives 1 for Mutex(v), 2 for RwLock(v) and 0 for everything else, the same codes that
// anon_struct_lit reads from a Shared type. The callee must have no symbol of its own, so a
// function the program declares under the name Mutex is not mistaken for the lock.
int64_t lock_kind_call(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, node) != G_E_CALL || nlen0(t, CallNode{t, node}.args()) != 1) return 0;
  const NodeId c = CallNode{t, node}.callee();
  if (syn::kind(t, c) != G_E_IDENT || sym(ck, Ident{t, c}.name()) != 0) return 0;
  const std::string& s = nm(ck, Ident{t, c}.name());
  return s == "Mutex" ? 1 : s == "RwLock" ? 2 : 0;
}

// Turns the node into a call of the wrapper with the argument, in place.
void wrap_in_call(Checker& ck, NodeId node, const std::string& wrapper, NodeId arg) {
  // The node keeps its id, so whatever refers to the literal now finds the call. Its old content
  // is overwritten, so the caller must have moved the literal to another node and pass that one as
  // arg.
  SyntaxTree& t = ck.tree();
  const NodeId id = new_node(ck, G_E_IDENT, node);
  const NameId n = intern_name(ck, wrapper);
  const Ident ident{t, id};
  ident.set_name(n);
  ident.set_bound(n);
  AnyNode{t, node}.set_kind(G_E_CALL);
  const CallNode call{t, node};
  call.set_callee(id);
  call.set_args(node_list(ck, {arg.raw()}));
  // A call has no use for the literal's values and spread.
  syn::clear_slots(t, node, syn::kSlotC | syn::kSlotD);
  // Written out because this node began as a literal and not as a call.
  call.set_try_mark(0);
  call.set_call_mark(CallMark::kDirect);
}

// Returns 1 when the node was turned into a call and must be checked again as one, and 0 when it
// was left untouched. It applies where a Sealed array is expected, or an optional one; a single
// optional layer is looked through.
int64_t sealed_array_lit(Checker& ck, NodeId node, TypeId x) {
  if (x.is_none()) return 0;
  TypeId r = resolve(ck, x);
  if (tk(ck.types, r) == G_TK_OPT) r = resolve(ck, type_as<OptTy>(ck.types, r).payload);
  if (tk(ck.types, r) != G_TK_SEALED || kind_of(ck, type_as<SealedTy>(ck.types, r).payload) != G_TK_ARRAY) return 0;
  SyntaxTree& t = ck.tree();
  // The literal's slots are copied before the wrapping overwrites them. Passing node itself as the
  // argument would make the call contain itself.
  const NodeId copy = new_node(ck, G_E_ARRAY, node);
  syn::copy_slots(t, node, copy, syn::kSlotA | syn::kSlotB | syn::kSlotC | syn::kSlotD | syn::kSlotE);
  wrap_in_call(ck, node, "Sealed", copy);
  return 1;
}

// Returns 1 when the node has become a call, which the caller must send through check_expr_t
// again. It returns 0 when the node is still a struct literal, either with its name filled in or
// with an error reported.
int64_t anon_struct_lit(Checker& ck, NodeId node, TypeId x) {
  SyntaxTree& t = ck.tree();
  TypeId c = !x.is_none() ? resolve(ck, x) : TypeId::none();
  if (!c.is_none() && tk(ck.types, c) == G_TK_OPT) c = resolve(ck, type_as<OptTy>(ck.types, c).payload);
  std::string wrapper;
  int64_t lock = 0;
  if (!c.is_none() && tk(ck.types, c) == G_TK_SHARED) {
    wrapper = "Shared";
    lock = type_as<SharedTy>(ck.types, c).lock;
    c = resolve(ck, type_as<InnerTy>(ck.types, c).inner);
  }
  if (!c.is_none() && tk(ck.types, c) == G_TK_SEALED) {
    wrapper = "Sealed";
    c = resolve(ck, type_as<InnerTy>(ck.types, c).inner);
  }
  // The struct behind an enum's variant is not accepted here: a variant has to be written by name.
  if (!c.is_none() && tk(ck.types, c) == G_TK_STRUCT && variant_tag(ck, type_as<StructTy>(ck.types, c).decl) < 1) {
    const NameId name = StructDecl{t, type_as<StructTy>(ck.types, c).decl}.name();
    const StructLit old{t, node};
    // With no wrapper around the struct, setting the name is enough, and the same node goes on to
    // check_struct_lit.
    if (wrapper.empty()) {
      old.set_name(name);
      return 0;
    }
    // The literal moves to a node of its own, because node is about to become the wrapper's call.
    NodeId lit = new_node(ck, G_E_STRUCT, node);
    const StructLit named{t, lit};
    named.set_name(name);
    named.set_field_names(old.field_names());
    named.set_values(old.values());
    named.set_spread(old.spread());
    named.set_named_before_spread(old.named_before_spread());
    // The lock goes between the wrapper and the literal: where a Shared value with lock 1 over P
    // is expected, { x: 1 } becomes Shared(Mutex(P { x: 1 })).
    if (lock == 1 || lock == 2) lit = builtin_call(ck, node, lock == 1 ? "Mutex" : "RwLock", lit);
    wrap_in_call(ck, node, wrapper, lit);
    return 1;
  }
  err(ck, node, "E0115",
      "a struct literal without its type's name takes the struct expected where it is written (let p: Point = { "
      "... }); name it here: Point { ... }");
  return 0;
}

// Finds the struct, directly or through an alias, then checks the names, the type arguments, the
// spread and the fields in that order. On return, carried holds the loans of the spread and of
// every value. An expected type x matters here only for a generic struct.
TypeId check_struct_lit(Checker& ck, NodeId node, TypeId x) {
  const SyntaxTree& t = ck.tree();
  const StructLit lit{t, node};
  const NameId v = lit.name();
  DeclId s = DeclId::none();
  if (!v.is_none() && sym(ck, v) == G_SY_STRUCT) {
    s = sym_decl(ck, v);
  } else if (!v.is_none() && sym(ck, v) == G_SY_ALIAS) {
    const TypeId a = resolve(ck, decl_ty(ck, sym_decl(ck, v)));
    if (tk(ck.types, a) != G_TK_STRUCT)
      err_name(ck, node, "E0332", "not a struct type", v);
    else
      s = type_as<StructTy>(ck.types, a).decl;
  } else {
    err_name(ck, node, "E0332", "not a struct type", v);
  }
  const ListId names = lit.field_names(), values = lit.values();
  const int64_t nw = nlen0(t, names);
  // A field written twice would keep its first value only, with the second
  // neither checked nor built: refuse it at the second value.
  for (int64_t i = 0; i < nw; i++)
    if (written_at(ck, names, syn::name_at(t, names, i)) != i)
      err_name(ck, syn::node_at(t, values, i), "E0333",
               "a field written twice in a struct literal would keep only one value: write it once:",
               syn::name_at(t, names, i));
  if (s.is_none()) {
    // Softened: the values are still checked, each on its own.
    for (int64_t i = 0; i < nw; i++) check_expr_t(ck, syn::node_at(t, values, i), TypeId::none());
    // With no struct there is no value to hold the loans, so those of the last checked value are
    // dropped.
    ck.body().carried.clear();
    return TY_VOID;
  }
  for (int64_t i = 0; i < nw; i++)
    if (field_index(ck, s, syn::name_at(t, names, i)) < 0)
      unknown_field(ck, node, TypeId::none(), s, syn::name_at(t, names, i));
  struct_lit_visible(ck, node, s);
  TypeId d = decl_ty(ck, s);
  const ListId params = StructDecl{t, s}.params();
  if (!params.is_none() && nlen0(t, params) > 0) {
    // The arguments are looked for behind references and one optional layer, so Box { ... } also
    // finds them where a Box(i64)? is expected.
    TypeId e = !x.is_none() ? resolve(ck, deref_all(ck, x)) : TypeId::none();
    if (!e.is_none() && tk(ck.types, e) == G_TK_OPT) e = resolve(ck, type_as<OptTy>(ck.types, e).payload);
    const int64_t args = !e.is_none() ? ck.types.term[static_cast<size_t>(e.raw())] : 0;
    // A variant's literal is expected as its enum, not as the variant's struct. The enum's
    // arguments are carried over to that struct, so that where E(i64) is expected, the fields of
    // E::V { ... } are checked with T = i64. A generic interface that the struct conforms to
    // passes its arguments on in the same way.
    if (!e.is_none() && tk(ck.types, e) == G_TK_UNION && args != 0 && variant_enum(ck, s) == type_as<UnionTy>(ck.types, e).decl)
      e = instance_of(ck, s, args);
    else if (!e.is_none() && tk(ck.types, e) == G_TK_IFACE && args != 0 && conform_tag(ck, s, type_as<IfaceTy>(ck.types, e).decl) > 0)
      e = instance_of(ck, s, args);
    // An expected instance is taken as it is unless it still names a type
    // parameter of a declaration being called or built: Box(T) inside a
    // function generic over T is a complete type there.
    if (!e.is_none() && tk(ck.types, e) == G_TK_STRUCT && type_as<StructTy>(ck.types, e).decl == s && !foreign_ty(ck, e))
      d = e;
    else
      return variant_result(ck, node, s, struct_lit_infer(ck, node, s, e));
  }
  std::vector<LoanId> loans;
  const NodeId spread = lit.spread();
  // The struct whose fields the spread supplies. It stays s when the spread is not a struct, so
  // that the checks after that error still have a declaration to look in.
  DeclId c = s;
  if (!spread.is_none()) {
    const TypeId st = resolve(ck, check_expr_t(ck, spread, TypeId::none()));
    gd_take(ck, spread);
    c = tk(ck.types, st) == G_TK_STRUCT ? type_as<StructTy>(ck.types, st).decl : s;
    if (tk(ck.types, st) != G_TK_STRUCT || (c != s && !spreads(ck, s, c)))
      err(ck, spread, "E0333", "... needs a value of the same struct type, or of one its declaration spreads");
    // The slot holds one more than the number of names before the spread: at 3, the names at 0 and
    // 1 are looked at, and at 0 or 1 none is. A name written before the spread is fine as long as
    // the spread's struct has no such field.
    for (int64_t i = 0; i + 1 < lit.named_before_spread() && i < nw; i++)
      if (field_index(ck, c, syn::name_at(t, names, i)) >= 0)
        err_name(ck, node, "E0333",
                 "a field written before a spread that gives it would never take effect (later wins): write it after",
                 syn::name_at(t, names, i));
    // The fields taken from the spread may refer to what it borrowed, so its loans count for the
    // new value too.
    loans.insert(loans.end(), ck.body().carried.begin(), ck.body().carried.end());
  }
  const ListId fields = StructDecl{t, s}.members();
  // Runs over the declaration, so the values are checked in the order of the struct's fields,
  // whatever order they are written in.
  for (int64_t i = 0; i < nlen0(t, fields); i++) {
    const FieldDecl f{t, syn::node_at(t, fields, i)};
    const int64_t w = written_at(ck, names, f.name());
    const TypeId ft = field_ty(ck, d, i);
    if (w < 0) {
      // A missing field is accepted when the spread's struct has it or when it has a default. The
      // spread may be of another struct that lacks some of the fields, so its mere presence is not
      // enough.
      if ((!spread.is_none() && field_index(ck, c, f.name()) >= 0) || !f.default_value().is_none()) continue;
      field_missing(ck, node, f.id(), ft);
      continue;
    }
    const NodeId value = syn::node_at(t, values, w);
    const TypeId vt = check_expr_t(ck, value, ft);
    gd_take(ck, value);
    mut_field_value(ck, f.id(), value);
    field_write(ck, f.id(), ft, value);
    static_field_value(ck, f.id(), vt, value);
    loans.insert(loans.end(), ck.body().carried.begin(), ck.body().carried.end());
  }
  ck.body().carried = loans;
  return variant_result(ck, node, s, d);
}

// The checks of a struct literal, for the dispatcher: a literal without a
// type name takes the expected struct, or becomes a call of Shared or
// Sealed that is checked again against the expected type.
TypeId check_struct_expr(Checker& ck, NodeId node, TypeId x) {
  const StructLit lit{ck.tree(), node};
  const NodeId spread = lit.spread();
  // Comes before the name is looked at, so a literal whose spread is a build expression goes to
  // check_build with or without a type name.
  if (!spread.is_none() && syn::kind(ck.tree(), spread) == G_E_BUILD) return check_build(ck, node);
  // After a rewrite the node is a call, so it has to go back through the dispatcher;
  // check_struct_lit would read its slots as a literal's.
  if (lit.name().is_none() && anon_struct_lit(ck, node, x) == 1) return check_expr_t(ck, node, x);
  const TypeId ty = check_struct_lit(ck, node, x);
  region_lit_check(ck, node, ty);
  return ty;
}

TypeId check_array_expr(Checker& ck, NodeId node, TypeId x) {
  // As with struct literals, the node is a call after the rewrite and is checked as one, with the
  // copied array literal as its argument.
  if (sealed_array_lit(ck, node, x) == 1) return check_expr_t(ck, node, x);
  return check_array(ck, node, x);
}

// Walks the type the way its zero value is built and reports each part that cannot start at zero.
// The errors are placed at the current statement, since a zero value has no expression of its own.
void check_default(Checker& ck, TypeId type, int64_t depth) {
  const SyntaxTree& t = ck.tree();
  const TypeId c = resolve(ck, type);
  const NodeId node = cur_stmt(ck);
  switch (tk(ck.types, c)) {
    // Judged at the calls that bind it, once the whole program is checked;
    // inside a closure, at the calls of the generic function around it. An
    // element of a fixed-length array counts too: the array starts filled
    // with zero values of T.
    case G_TK_TPARAM:
      // Outside a function there is no call that could bind the parameter, so nothing is recorded.
      if (!cur_fn(ck).is_none()) ck.zero_uses.push_back({outer_fn(ck), type_as<TParamTy>(ck.types, c).decl});
      return;
    case G_TK_INT: {
      const int64_t lo = ck.types.lo[static_cast<size_t>(c.raw())], hi = ck.types.hi[static_cast<size_t>(c.raw())];
      // Zero must lie within the bounds: 1 to 10 fails because lo > 0, -9 to -1 because hi < 0,
      // while -5 to 5 passes.
      if (int_refined(ck.types, c) && (lo > 0 || hi < 0))
        err(ck, node, "E0813",
            "this value would start at 0, outside its refinement type (" + std::to_string(lo) + " to " +
                std::to_string(hi) + "): give it a value");
      return;
    }
    // A region object has no zero value either: there is no object to refer to.
    case G_TK_REF:
    case G_TK_RREF: err(ck, node, "E0422", "reference bindings must be initialized"); return;
    case G_TK_FN:
      err(ck, node, "E0377", "a function type has no zero value: give this a function (or make the type optional, (fn(...) -> T)?)");
      return;
    case G_TK_IFACE:
      err(ck, node, "E0384",
          "an interface type has no zero value: give this a value (or make the type optional, " + type_name(ck, c) + "?)");
      return;
    // A Sealed value starts with the zero value of its payload, so the payload decides.
    case G_TK_SEALED: check_default(ck, type_as<SealedTy>(ck.types, c).payload, depth + 1); return;
    case G_TK_ARRAY: {
      const int64_t len = type_as<ArrayTy>(ck.types, c).len_node.raw(), term = ck.types.term[static_cast<size_t>(c.raw())];
      if (len > 0 && term == 0) {
        check_expr(ck, NodeId(len));
      }
      // An array without a fixed length starts with no elements, so its element type needs no zero
      // value: an array of references is accepted here, while one with a fixed length goes on to
      // the element and is refused.
      if (len <= 0 && term == 0) return;
      check_default(ck, type_as<ArrayTy>(ck.types, c).elem, depth + 1);
      return;
    }
    // The zero value of such an enum is its first variant, the one at index 0. Only that variant
    // matters; later ones may have fields.
    case G_TK_UNION:
      if (!variant_struct(ck, type_as<UnionTy>(ck.types, c).decl, 0).is_none())
        err(ck, node, "E0331",
            type_name(ck, c) + " has no zero value (its first variant has fields): give it a value, or put a variant without fields first");
      return;
    case G_TK_STRUCT: {
      const DeclId s = type_as<StructTy>(ck.types, c).decl;
      // Ends the walk when a struct is reached again inside itself, for instance through its own
      // array elements; the recursion would not stop otherwise.
      if (has_id(ck.visited_structs, s)) return;
      if (ck.invs.bad_default(s.raw()))
        err(ck, node, "E0813",
            "this value is made from the fields' defaults (zeros where there are none), which break its struct's "
            "invariant (a field's bound naming another): give it the fields' values");
      ck.visited_structs.push_back(s);
      const ListId fields = StructDecl{t, s}.members();
      const bool other = file_package(ck, syn::file(t, s)) != file_package(ck, syn::file(t, node));
      for (int64_t i = 0; i < nlen0(t, fields); i++) {
        const FieldDecl f{t, syn::node_at(t, fields, i)};
        // The default supplies the value, so the field's type needs no zero value and may even be
        // a reference.
        if (!f.default_value().is_none()) continue;
        // Leaving a hidden field out is refused even when its type has a zero value, since code of
        // another package would be making the struct without a say from its own.
        if (other && (f.flags() & FieldFlag::kPublic) == 0) made_outside(ck, node, s, f.id());
        check_default(ck, field_ty(ck, c, i), depth + 1);
      }
      // The list holds only the structs on the current path. Popping lets a second field of the
      // same struct type be checked, and its errors reported, as the first was.
      ck.visited_structs.pop_back();
      return;
    }
    // The remaining kinds, optionals among them, can start at zero; this is why several messages
    // above suggest making the type optional.
    default: return;
  }
}

}  // namespace kvc
