// Type resolution: the canonical entry of a type id. A named entry is
// looked up through its syntax node every time: a type parameter, a name
// bound by a type-match arm, a struct, enum or interface of the program, an
// alias, or a builtin named or generic type, whose misuse is reported here.
// Also the predicates every reader asks of a resolved type.
#include <algorithm>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Follows a type id from name to name until it reaches an entry that is not a name, with two
// caches on the way: named_memo by type id and plain_named by the type's name. Both are passed
// over while type-match arms are open, because an arm can give the same name another meaning.
// Builtin names are tried last, and their arguments bring in the payload checks for Shared,
// Sealed, Atomic and the like. Most predicates below resolve their argument first, so callers may
// hand them an id as it was written.
constexpr const char* kSharedPayload =
    "Shared and Weak take a struct type (Shared(Node)) or an Atomic: wrap another value in a "
    "struct (if no owner writes it, Sealed(T) takes any type: Sealed(u8[]))";

// A name written without a list counts as 0 arguments.
int64_t arg_count(const SyntaxTree& t, NodeId e) {
  const ListId args = NamedType{t, e}.args();
  return args.is_none() ? 0 : syn::nlen(t, args);
}

// Needs at least one argument; resolve_builtin returns void first when there is none.
NodeId arg0(const SyntaxTree& t, NodeId e) { return syn::node_at(t, NamedType{t, e}.args(), 0); }

// E0505 for each entry of a failure list that names no failure type. An
// entry is a failure's name, or minus the type node of Bad(i64).
void check_failures(Checker& ck, NodeId at, const std::vector<int64_t>& entries) {
  for (int64_t w : entries) {
    const FailItem x = FailItem::from_word(w);
    if (!failure_decl(ck, x).is_none()) continue;
    if (!x.is_type())
      err_name(ck, at, "E0505", "not a failure type", x.name());
    else
      err(ck, at, "E0505", "not a failure type '" + type_name(ck, ty_of(ck, x.type_node())) + "'");
  }
}

std::vector<int64_t> list_entries(const SyntaxTree& t, ListId list) {
  std::vector<int64_t> out;
  if (list.is_none()) return out;
  for (int64_t i = 0; i < syn::nlen(t, list); i++) out.push_back(syn::nat(t, list, i));
  return out;
}

// The builtin named and generic types; none when the name is none of them.
TypeId resolve_builtin(Checker& ck, NodeId e, NameId f) {
  const SyntaxTree& t = ck.tree();
  TypeTable& ty = ck.types;
  const std::string& name = nm(ck, f);
  const int64_t n = arg_count(t, e);
  // Wrong argument counts: E0347; with no argument at all, after a softened
  // error, the type is void.
  auto one_arg = [&](const char* example) {
    if (n == 1) return true;
    err_name(ck, e, "E0347", std::string("this type takes one type argument (") + example + "):",
             f);
    return false;
  };
  if (name == "Duration") return TY_DUR;
  if (name == "Arena") return TY_ARENA;
  if (name == "View") {
    // With two or more arguments the error is reported and the first one is still used, so the
    // checks that follow have a real type to work on. With none there is nothing for arg0 to read.
    if (!one_arg("View(u8)") && n == 0) return TY_VOID;
    const TypeId a = ty_of(ck, arg0(t, e));
    return types_add(ty, G_TK_VIEW, a.raw(), NamedType{t, e}.anchor() - 1);
  }
  if (name == "Shared" || name == "Weak") {
    if (!one_arg("Shared(Node)") && n == 0) return TY_VOID;
    const NodeId a = arg0(t, e);
    // The lock is read from the syntax, because a Mutex resolved by itself is an error. For
    // Shared(Mutex(Counts)) the lock is 1, the payload is Counts, and the entry made is a Shared
    // of Counts with the lock in its second word.
    int64_t lock = lock_kind_node(ck, a);
    const NodeId payload_node = lock != 0 ? syn::node_at(t, NamedType{t, a}.args(), 0) : a;
    const TypeId p = ty_of(ck, payload_node);
    shared_payload(ck, e, p);
    // shared_payload lets an Atomic through, and under a lock that is not enough: the payload has
    // to be a struct.
    if (lock != 0 && kind_of(ck, p) != G_TK_STRUCT)
      err(ck, e, "E0444", "a Mutex or RwLock holds a struct (Shared(Mutex(Counts)))");
    return types_add(ty, name == "Weak" ? G_TK_WEAK : G_TK_SHARED, p.raw(), lock);
  }
  if (name == "Sealed") {
    if (n != 1) {
      err_name(ck, e, "E0347", "this type takes one type argument (Sealed(u8[])):", f);
      return TY_VOID;
    }
    const TypeId p = ty_of(ck, arg0(t, e));
    if (tk(ty, p) != G_TK_TPARAM) {
      if (kind_of(ck, p) == G_TK_STRING)
        err(ck, e, "E0460",
            "a string is already shared and never changes: write string, not Sealed(string)");
      sealed_payload(ck, e, p);
    }
    return types_add(ty, G_TK_SEALED, p.raw(), 0);
  }
  if (name == "Mutex" || name == "RwLock") {
    err_name(ck, e, "E0444",
             "a Mutex or RwLock is a Shared's value, which its owners lock (Shared(Mutex(T))):", f);
    // Once the error is reported, the type stands for its own payload, so the code that uses it
    // can still be checked.
    return n == 1 ? resolve(ck, ty_of(ck, arg0(t, e))) : TY_VOID;
  }
  if (name == "i128") return TY_I128;
  if (name == "u128") return TY_U128;
  if (name == "Address" || name == "Pointer") {
    bool address = name == "Address";
    if (address) runtime_only(ck, e, "Address(T)");
    if (!one_arg(address ? "Address(u8)" : "Pointer(u8)") && n == 0) return TY_VOID;
    // The second word tells the two apart: sealed_bad reads it as is_address and refuses an
    // Address for it.
    return types_add(ty, G_TK_PTR, ty_of(ck, arg0(t, e)).raw(), address ? 1 : 0);
  }
  if (name == "Local") {
    if (!one_arg("Local(i64)") && n == 0) return TY_VOID;
    const TypeId r = resolve(ck, ty_of(ck, arg0(t, e)));
    int64_t k = tk(ty, r);
    // An array is refused here when it has a length node, that is, when its size is fixed; other
    // arrays pass.
    if ((k == G_TK_ARRAY && !type_as<ArrayTy>(ty, r).len_node.is_none()) || k == G_TK_ATOMIC || k == G_TK_REF ||
        k == G_TK_RREF || k == G_TK_VIEW || k == G_TK_FUTURE || k == G_TK_TASK ||
        k == G_TK_TASKS || k == G_TK_ARENA || is_wide(ck, r))
      err(ck, e, "E0648",
          "Local takes a value of one word: a number, bool, char, string, enum, array, struct or "
          "optional (not yet: a fixed array, an i128, a reference, an Atomic, a task)");
    // Local makes no entry of its own: it resolves to its payload, and the node is remembered in
    // local_type_nodes instead. The same node can be resolved many times, so it is added once.
    bool seen = false;
    for (const NodeId x : ck.local_type_nodes) seen = seen || x == e;
    if (!seen) ck.local_type_nodes.push_back(e);
    return r;
  }
  if (name == "Atomic") {
    if (!one_arg("Atomic(i64)") && n == 0) return TY_VOID;
    const TypeId p = ty_of(ck, arg0(t, e));
    const TypeId r = resolve(ck, p);
    int64_t k = tk(ty, r);
    // A type parameter passes here, since its kind is not known yet.
    if (k != G_TK_INT && k != G_TK_BOOL && k != G_TK_CHAR && k != G_TK_ENUM && k != G_TK_TPARAM)
      err(ck, e, "E0637", "Atomic takes an integer, bool, char or enum type (Atomic(i64))");
    if (k == G_TK_INT) {
      if (type_as<IntTy>(ty, r).width == 16)
        err(ck, e, "E0387", "Atomic takes an integer of up to 64 bits, not an i128 or u128");
      else if (int_refined(ty, r))
        err(ck, e, "E0637",
            "Atomic of a refinement type is not supported (its operations could leave the range)");
    }
    return types_add(ty, G_TK_ATOMIC, p.raw(), 0);
  }
  if (name == "Tasks") {
    std::vector<int64_t> entries;
    // The failures come from the argument's syntax. A single name gives one entry; Tasks(F | G) is
    // a result type whose value part is F and whose failure list holds G, so the entries are F,
    // then G.
    if (n == 1) {
      const NodeId a = arg0(t, e);
      int64_t k = syn::kind(t, a);
      if (k == G_T_NAMED) {
        entries.push_back(NamedType{t, a}.name().raw());
      } else if (k == G_T_RESULT) {
        const NodeId first = ResultType{t, a}.value();
        if (!first.is_none() && syn::kind(t, first) == G_T_NAMED) entries.push_back(NamedType{t, first}.name().raw());
        for (int64_t x : list_entries(t, ResultType{t, a}.fails())) entries.push_back(x);
      }
    } else if (n > 1) {
      err_name(ck, e, "E0347", "this type takes the failures it is given (Tasks(F | G)):", f);
    }
    check_failures(ck, e, entries);
    return types_add(ty, G_TK_TASKS, 0, node_list(ck, entries).raw());
  }
  if (name == "Future" || name == "Task") {
    if (!one_arg("Future(i64)") && n == 0) return TY_VOID;
    const int64_t kind = name == "Task" ? G_TK_TASK : G_TK_FUTURE;
    const NodeId a = arg0(t, e);
    // A plain argument is stored with 0 for its failures. A result type is split: its value type
    // goes into the first word and the id of its failure list into the second.
    if (syn::kind(t, a) != G_T_RESULT) return types_add(ty, kind, ty_of(ck, a).raw(), 0);
    const auto result = ResultType{t, a};
    check_failures(ck, a, list_entries(t, result.fails()));
    return types_add(ty, kind, ty_of(ck, result.value()).raw(), result.fails().raw());
  }
  // None tells resolve_entry that the name is no builtin either, which makes it an unknown type.
  return TypeId::none();
}

// Resolution of a NAMED entry, or of a type parameter while one is
// substituted (see resolve).
[[gnu::noinline]] TypeId resolve_entry(Checker& ck, TypeId start) {
  const size_t row = static_cast<size_t>(start.raw());
  const SyntaxTree& t = ck.tree();
  TypeTable& ty = ck.types;
  // What a NAMED entry resolved to through plain_named, kept for it.
  auto keep = [&](TypeId c, TypeId r) {
    // An answer is kept only when c is still the starting entry. One reached through an alias or a
    // parameter is not stored, as it may depend on the substitution in force.
    if (c != start || tk(ty, start) != G_TK_NAMED) return r;
    if (row >= ck.named_memo.size()) ck.named_memo.resize(std::max(row + 1, ty.kind.size()), 0);
    // Stored plus one, so that 0 can mean an empty slot; resolve_walk subtracts it again.
    ck.named_memo[row] = static_cast<int32_t>(r.raw() + 1);
    return r;
  };
  TypeId c = start;
  // The aliases being followed, by this resolution and by those it is
  // nested in (through a refinement's base, an optional's payload or a
  // builtin's argument): an alias met again is a cycle, whose error was
  // softened; the type is then void, so resolution always ends.
  struct Restore {
    std::vector<DeclId>& v;
    size_t n;
    // Cuts the list back to its length on entry, whichever return is taken, so the aliases of the
    // enclosing resolutions stay on it.
    ~Restore() { v.resize(n); }
  } restore{ck.resolving, ck.resolving.size()};
  while (true) {
    const int64_t k = tk(ty, c);
    // While a generic is instantiated, subst_params lists its parameters and subst_args their
    // types by position. A held parameter, or one not in the list, stands for itself.
    if (k == G_TK_TPARAM && ck.subst_params != 0) {
      const int64_t d = type_as<TParamTy>(ty, c).decl.raw();
      for (const DeclId h : ck.held_tparams)
        if (h.raw() == d) return c;
      const ListId params(ck.subst_params);
      int64_t found = -1;
      for (int64_t i = 0; i < syn::nlen(t, params); i++)
        if (syn::nat(t, params, i) == d) found = i;
      if (found < 0) return c;
      c = type_at(ty, ck.subst_args, found);
      // The argument may be a name or another parameter, so it goes round the loop again.
      continue;
    }
    if (k != G_TK_NAMED) return c;
    const NodeId e = type_as<NamedTy>(ty, c).node;
    const auto named = NamedType{t, e};
    const NameId f = named.name();
    const bool has_args = !named.args().is_none();
    const DeclId binding(ck.node[NC_PARAM_BINDING].get(syn::at(t, e)));
    // A binding found earlier is kept on the syntax node. Only one that is a real type parameter
    // is reused; with any other the name is looked up afresh.
    if (!binding.is_none() && syn::kind(t, binding) == G_D_TPARAM) {
      c = tparam_type(ck, binding);
      continue;
    }
    const bool plain = ck.type_arms.empty() && f.raw() >= 0 && f.raw() < static_cast<int64_t>(ck.plain_named.size());
    if (plain && ck.plain_named[static_cast<size_t>(f.raw())] != 0)
      return keep(c, TypeId(ck.plain_named[static_cast<size_t>(f.raw())] - 1));
    NodeId o = NodeId::none();
    // The scan runs to the end, so of several arms that bind the same name the last one counts.
    for (const NodeId a : ck.type_arms)
      if (TypeParamDecl{t, a}.name() == f) o = a;
    const int64_t s = sym(ck, f);
    // The enclosing parameters are asked only when the name is no struct, enum, interface or
    // alias, so a declared type wins over a parameter of the same name. An open arm wins over
    // both.
    if (o.is_none() && !has_args && s != G_SY_STRUCT && s != G_SY_ENUM && s != G_SY_IFACE &&
        s != G_SY_ALIAS)
      o = tparam_around(ck, e, f);
    if (!o.is_none() && !has_args) {
      ck.node[NC_PARAM_BINDING][syn::at(t, e)] = static_cast<int32_t>(o.raw());
      // The memo is dropped as a whole once a node gains a binding, so that no id keeps an answer
      // found without it.
      ck.named_memo.clear();
      c = tparam_type(ck, o);
      continue;
    }
    if (s == G_SY_STRUCT || s == G_SY_ENUM || s == G_SY_IFACE) {
      const NodeId d(sym_decl(ck, f));
      const ListId params = s == G_SY_ENUM     ? EnumDecl{t, d}.params()
                            : s == G_SY_STRUCT ? StructDecl{t, d}.params()
                                               : IfaceDecl{t, d}.params();
      if (params.is_none()) {
        const TypeId r = decl_ty(ck, d);
        if (!plain) return r;
        // Only a type without parameters is cached by name, because its entry is the same wherever
        // the name stands.
        ck.plain_named[static_cast<size_t>(f.raw())] = static_cast<int32_t>(r.raw() + 1);
        return keep(c, r);
      }
      if (!has_args) {
        const char* msg = s == G_SY_STRUCT
                              ? "this struct takes parameters: write them (Buf(32), Pair(i64, string))"
                          : s == G_SY_ENUM ? "this enum takes type arguments: write them (Tree(i64))"
                                           : "this interface takes type arguments: write them (Node(App))";
        err_name(ck, e, "E0336", msg, f);
      }
      // Reached with or without arguments: a missing list is reported above, and a present one
      // selects the instance.
      return struct_instance(ck, e, d);
    }
    // Builtins apply when the program declares nothing by that name, so a struct called View hides
    // the builtin View.
    if (s == 0) {
      const TypeId b = resolve_builtin(ck, e, f);
      if (!b.is_none()) return b;
    }
    if (s != G_SY_ALIAS) unknown_name(ck, e, "unknown type", f, 1);
    const NodeId alias = sym_decl(ck, f);
    for (const DeclId a : ck.resolving)
      if (a == alias) return TY_VOID;
    // Pushed before the alias is followed, so that a chain which leads back to it finds it on the
    // list and ends in void.
    ck.resolving.push_back(alias);
    c = ty_of(ck, AliasDecl{t, alias}.aliased());
  }
}

}  // namespace

// The quick way in: a memoized id is answered without a look at its syntax. While an arm is open
// the memo is not consulted.
TypeId resolve_walk(Checker& ck, TypeId start) {
  const size_t row = static_cast<size_t>(start.raw());
  if (ck.type_arms.empty() && row < ck.named_memo.size() && ck.named_memo[row] != 0) return TypeId(ck.named_memo[row] - 1);
  return resolve_entry(ck, start);
}

TypeId tparam_type(Checker& ck, NodeId p) {
  // A type parameter's entry is made once, the first time it is asked for;
  // a name bound by a type-match arm has the type its arm gave it.
  if (decl_ty(ck, p) == TY_VOID && syn::kind(ck.tree(), p) == G_D_TPARAM)
    set_decl_ty(ck, p, types_add(ck.types, G_TK_TPARAM, p.raw(), 0));
  return decl_ty(ck, p);
}

// ---- predicates ----------------------------------------------------------------------


TypeId elem_of(Checker& ck, TypeId t) { return resolve(ck, type_as<InnerTy>(ck.types, resolve(ck, t)).inner); }

bool is_agg(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  int64_t k = tk(ck.types, r);
  // An optional is judged by its payload: i64[]? is an aggregate, i64? is not.
  if (k == G_TK_OPT) return is_agg(ck, type_as<OptTy>(ck.types, r).payload);
  return k == G_TK_ARRAY || k == G_TK_STRUCT || k == G_TK_ARENA || k == G_TK_TPARAM ||
         k == G_TK_FUTURE || k == G_TK_TASK || k == G_TK_IFACE || k == G_TK_UNION;
}


// Removes references, region references, Shared and Sealed in any nesting, but not Weak or an
// optional. A view comes back as the array type with the same element and no length, so callers
// treat View(u8) as u8[].
TypeId deref_all(Checker& ck, TypeId t) {
  TypeId r = resolve(ck, t);
  while (true) {
    int64_t k = tk(ck.types, r);
    if (k != G_TK_REF && k != G_TK_RREF && k != G_TK_SHARED && k != G_TK_SEALED) break;
    r = resolve(ck, type_as<InnerTy>(ck.types, r).inner);
  }
  if (tk(ck.types, r) != G_TK_VIEW) return r;
  const TypeId elem = type_as<ViewTy>(ck.types, r).elem;
  if (elem.raw() < 0) return types_add(ck.types, G_TK_ARRAY, elem.raw(), 0);
  // view_arrays keeps the array made for an element type, again plus one, so that asking twice
  // gives the same id.
  if (const int32_t* a = ck.view_arrays.find(elem.raw())) return TypeId(*a - 1);
  const TypeId a = types_add(ck.types, G_TK_ARRAY, elem.raw(), 0);
  ck.view_arrays.put(elem.raw(), static_cast<int32_t>(a.raw() + 1));
  return a;
}

// Strips the wrappers first, so a reference to an optional works too; what lies beneath must have
// an inner type.
TypeId opt_payload(Checker& ck, TypeId t) { return resolve(ck, type_as<InnerTy>(ck.types, deref_all(ck, t)).inner); }

// Bools and one-byte integers take 1, the rest 8. Unlike elem_size it gives 8 for a struct as
// well, and not the struct's full size.
int64_t esz(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  int64_t k = tk(ck.types, r);
  if (k == G_TK_BOOL || (k == G_TK_INT && type_as<IntTy>(ck.types, r).width == 1)) return 1;
  return 8;
}

// Gives the lock code of a Shared or Weak: 0 for none, 1 for a Mutex, 2 for an RwLock, as
// lock_kind_node sets them. Any other type gives 0.
int64_t lock_of(Checker& ck, TypeId t) {
  if (t.raw() <= 0) return 0;
  const TypeId r = resolve(ck, t);
  int64_t k = tk(ck.types, r);
  return k == G_TK_SHARED || k == G_TK_WEAK ? type_as<SharedTy>(ck.types, r).lock : 0;
}

// Works on syntax alone and reports nothing, so it can be asked before the argument is resolved.
int64_t lock_kind_node(const Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  if (node.is_none() || syn::kind(t, node) != G_T_NAMED) return 0;
  const ListId args = NamedType{t, node}.args();
  if (args.is_none() || syn::nlen(t, args) != 1) return 0;
  const NameId name = NamedType{t, node}.name();
  // A type of the program's own named Mutex is not a lock; only the undeclared name is.
  if (sym(ck, name) != 0) return 0;
  if (nm(ck, name) == "Mutex") return 1;
  if (nm(ck, name) == "RwLock") return 2;
  return 0;
}

bool is_wide(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  return tk(ck.types, r) == G_TK_INT && type_as<IntTy>(ck.types, r).width == 16;
}

// A type parameter passes, as its type is not known yet. A region's struct is refused although it
// is a struct.
void shared_payload(Checker& ck, NodeId node, TypeId t) {
  const TypeId r = resolve(ck, t);
  int64_t k = tk(ck.types, r);
  if (k == G_TK_TPARAM || k == G_TK_ATOMIC) return;
  if (k == G_TK_STRUCT && !is_region_struct(ck, r)) return;
  err(ck, node, "E0444", kSharedPayload);
}

// A failure given as a type, such as Bad(i64), is looked up by its name; the arguments play no
// part here.
DeclId failure_decl(const Checker& ck, FailItem x) {
  const SyntaxTree& t = ck.tree();
  if (x.is_type()) {
    const NodeId n = x.type_node();
    return syn::kind(t, n) == G_T_NAMED ? failure_decl(ck, NamedType{t, n}.name()) : DeclId::none();
  }
  return failure_decl(ck, x.name());
}

DeclId failure_decl(const Checker& ck, NameId name) {
  const SyntaxTree& t = ck.tree();
  if (sym(ck, name) == G_SY_STRUCT) {
    const DeclId d = sym_decl(ck, name);
    // A declared struct settles the question at once: if it is not a failure the answer is none,
    // and the instances below are not searched.
    return StructDecl{t, d}.is_failure() != 0 ? d : DeclId::none();
  }
  for (const Checker::FailureInstance& f : ck.failure_insts)
    if (f.name == name) return type_as<DeclTy>(ck.types, f.type).decl;
  return DeclId::none();
}

bool in_runtime(const Checker& ck, NodeId node) {
  return runtime_file(ck.diag, syn::file(ck.tree(), node));
}

// What counts is the file in which the node stands, so the same construct is accepted in a runtime
// file and refused with E0395 elsewhere.
void runtime_only(Checker& ck, NodeId node, const std::string& what) {
  if (!in_runtime(ck, node))
    err(ck, node, "E0395", what + " is the runtime's own: only its files use it (docs/RUNTIME.md)");
}

}  // namespace kvc
