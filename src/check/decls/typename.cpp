// Structural type equality and the text of a type in messages.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


// Every entry of a is in b.
bool covered(const SyntaxTree& t, ListId a, ListId b) {
  // A list that is none has no entries, so it is covered by whatever b is; the loop gives the same
  // answer for a list that is present but empty.
  if (a.is_none()) return true;
  for (int64_t i = 0; i < syn::nlen(t, a); i++)
    if (!syn::list_has(t, b, syn::nat(t, a, i))) return false;
  return true;
}

// Compares the lists as sets by checking cover in both directions, so order and repeats do not
// count: A, B, A is the same as B, A. One direction alone would accept a shorter list against a
// longer one.
bool same_lists(const SyntaxTree& t, ListId a, ListId b) { return covered(t, a, b) && covered(t, b, a); }

}  // namespace

// Walks both types in step, one level of structure per call, and stops at the first difference.
// Equal ids are only a shortcut for true: the table can hold the same type under several ids, so
// different ids settle nothing except for floats.
bool ty_same(Checker& ck, TypeId x, TypeId y) {
  TypeTable& ty = ck.types;
  // Both sides are resolved first because an entry may still stand for unresolved type syntax,
  // whose kind says nothing about the type's shape.
  const TypeId r = resolve(ck, x), s = resolve(ck, y);
  if (r == s) return true;
  const int64_t k = tk(ty, r);
  if (k != tk(ty, s)) return false;
  // Word b tells apart kinds that share a tag, as type_name spells them: Address from Pointer, and
  // a plain Shared or Weak from one over a Mutex or RwLock. The shared case below looks only at
  // the inner type, so this has to come before it.
  if ((k == G_TK_PTR || k == G_TK_SHARED || k == G_TK_WEAK) && type_as<TypeWords>(ty, r).b != type_as<TypeWords>(ty, s).b) return false;
  switch (k) {
    case G_TK_TASKS:
      // Task blocks with different failures are different values.
      return same_lists(ck.tree(), type_as<TasksTy>(ty, r).fails, type_as<TasksTy>(ty, s).fails);
    // Only the inner type decides here: an array's length term and the anchor of a reference or
    // view are not compared.
    case G_TK_ARRAY: case G_TK_REF: case G_TK_OPT: case G_TK_RREF: case G_TK_ATOMIC:
    case G_TK_PTR: case G_TK_VIEW: case G_TK_SHARED: case G_TK_WEAK: case G_TK_SEALED:
      return ty_same(ck, type_as<InnerTy>(ty, r).inner, type_as<InnerTy>(ty, s).inner);
    case G_TK_FUTURE: case G_TK_TASK:
      // A handle's value and failures are part of its type.
      return ty_same(ck, type_as<FutureTy>(ty, r).value, type_as<FutureTy>(ty, s).value) &&
             same_lists(ck.tree(), type_as<FutureTy>(ty, r).fails, type_as<FutureTy>(ty, s).fails);
    // These are the same only when they come from the same declaration; two enums with identical
    // variants stay different.
    case G_TK_ENUM: case G_TK_TPARAM:
      return type_as<DeclTy>(ty, r).decl == type_as<DeclTy>(ty, s).decl;
    // Width, sign and bounds must all agree, so an i32 limited to 0..=9 differs from plain i32.
    case G_TK_INT: {
      const IntTy x = type_as<IntTy>(ty, r), y = type_as<IntTy>(ty, s);
      return x.width == y.width && x.is_signed == y.is_signed && same_bounds(ty, r, s);
    }
    // The f32 and f64 entries have the same kind and words, so only the id separates them, and
    // equal ids have already returned true above.
    case G_TK_FLOAT: return false;
    case G_TK_FN: return fn_sig_alike(ck, r, s, true);
    case G_TK_STRUCT: case G_TK_IFACE: case G_TK_UNION: {
      if (type_as<DeclTy>(ty, r).decl != type_as<DeclTy>(ty, s).decl) return false;
      const TypeListId lr = term_list(ty, r), ls = term_list(ty, s);
      // An entry without an argument list matches every instance of the same declaration.
      if (lr.is_none() || ls.is_none()) return true;
      const int64_t n = tl_len(ty, lr);
      for (int64_t i = 0; i < n && i < tl_len(ty, ls); i++) {
        // A value argument's slot holds a term word, not a type id, so it must not reach ty_same;
        // it is skipped. A union's arguments are all types, so its slots need no such test.
        if (k != G_TK_UNION && !type_pos(ck, type_as<DeclTy>(ty, r).decl, i)) continue;
        if (!ty_same(ck, type_at(ty, lr, i), type_at(ty, ls, i))) return false;
      }
      return true;
    }
    default: return true;
  }
}

// Compares two function types part by part, with the parameter count first so that each index is
// valid for both. Without strict, differences in anchors and in fn_static are let through; ty_same
// passes strict as true.
bool fn_sig_alike(Checker& ck, TypeId t, TypeId u, bool strict) {
  const int64_t n = fn_np(ck, t);
  if (n != fn_np(ck, u)) return false;
  if (fn_muts(ck, t) != fn_muts(ck, u)) return false;
  if (fn_is_async(ck, t) != fn_is_async(ck, u)) return false;
  for (int64_t i = 0; i < n; i++)
    if (!ty_same(ck, fn_pty(ck, t, i), fn_pty(ck, u, i))) return false;
  if (!ty_same(ck, fn_rty(ck, t), fn_rty(ck, u))) return false;
  if (strict && (!fn_anchor_same(ck, t, u) || fn_static(ck, t) != fn_static(ck, u))) return false;
  return same_lists(ck.tree(), fn_fails_of(ck, t), fn_fails_of(ck, u));
}

std::string type_name(Checker& ck, TypeId t) {
  const SyntaxTree& tr = ck.tree();
  const TypeId r = resolve(ck, t);
  TypeTable& ty = ck.types;
  const size_t i = static_cast<size_t>(r.raw());
  // Word a is a type, or a declaration node, by the kind; word b a number
  // or a list of the tree's pool.
  const TypeWords w = type_as<TypeWords>(ty, r);
  const int64_t k = tk(ty, r), a = w.a, b = w.b, term = ty.term[i];
  auto name = [&](int64_t x) { return type_name(ck, TypeId(x)); };
  auto decl_name = [&](int64_t d) { return nm(ck, NamedDecl{tr, NodeId(d)}.name()); };
  // The parentheses keep the suffix on the function type as a whole. An array of functions is
  // finished here, with or without a length.
  if ((k == G_TK_ARRAY || k == G_TK_OPT) && kind_of(ck, TypeId(a)) == G_TK_FN) {
    std::string s = "(" + name(a) + ")";
    if (k == G_TK_OPT) return s + "?";
    return s + (term != 0 ? "[" + term_word(ck, Term::from_word(term)) + "]" : "[]");
  }
  // Arrays with a length term must leave before the switch, whose array case prints empty
  // brackets.
  if (k == G_TK_ARRAY && term != 0) return name(a) + "[" + term_word(ck, Term::from_word(term)) + "]";
  // Reads term as a list id, so it is called only for kinds whose term is an argument list, and
  // after term is known not to be 0.
  auto args = [&](int64_t decl, bool all_types) {
    std::string s;
    for (int64_t j = 0; j < tl_len(ty, TypeListId(term)); j++) {
      if (j > 0) s += ", ";
      // A type argument, or the term of a value argument.
      int64_t e = tl_at(ty, TypeListId(term), j);
      s += all_types || type_pos(ck, NodeId(decl), j) ? type_name(ck, TypeId(e)) : term_word(ck, Term::from_word(e));
    }
    return s;
  };
  switch (k) {
    case G_TK_INT: {
      // Word a is the width in bytes and b the sign: a = 4 and b = 1 give "i32", a = 16 and b = 0
      // give "u128".
      std::string s = (b == 1 ? "i" : "u") + std::to_string(8 * a);
      // Ids 1 to 8 are builtin integers without bounds, so they skip the lookup. A refinement of
      // i32 from 0 to 9 prints as "(i32 in 0..=9)".
      if (r.raw() > 8 && int_refined(ty, r))
        return "(" + s + " in " + std::to_string(ty.lo[i]) + "..=" + std::to_string(ty.hi[i]) + ")";
      return s;
    }
    case G_TK_BOOL: return "bool";
    case G_TK_CHAR: return "char";
    case G_TK_STRING: return "string";
    case G_TK_ARRAY: return name(a) + "[]";
    case G_TK_STRUCT: case G_TK_IFACE: {
      std::string n = decl_name(a);
      if (term == 0) return n;
      // A declaration whose name starts with a digit is shown by its arguments alone: i32 and bool
      // give "(i32, bool)".
      if (!n.empty() && n[0] >= '0' && n[0] <= '9') return "(" + args(a, false) + ")";
      return n + "(" + args(a, false) + ")";
    }
    case G_TK_TPARAM: return nm(ck, TypeParamDecl{tr, NodeId(a)}.name());
    case G_TK_UNION: return term == 0 ? decl_name(a) : decl_name(a) + "(" + args(a, true) + ")";
    case G_TK_ENUM: return decl_name(a);
    case G_TK_FLOAT: return r == TY_F32 ? "f32" : "f64";
    case G_TK_DUR: return "Duration";
    case G_TK_FUTURE: return "Future(" + name(a) + ")";
    case G_TK_TASK: return "Task(" + name(a) + ")";
    case G_TK_ATOMIC: return "Atomic(" + name(a) + ")";
    case G_TK_PTR: return (b == 1 ? "Address(" : "Pointer(") + name(a) + ")";
    case G_TK_VIEW: return "View(" + name(a) + ")";
    case G_TK_SHARED: case G_TK_WEAK: {
      // The lock goes inside the handle: an i32 with b = 1 becomes "Shared(Mutex(i32))" or
      // "Weak(Mutex(i32))".
      std::string x = name(a);
      if (b == 1) x = "Mutex(" + x + ")";
      if (b == 2) x = "RwLock(" + x + ")";
      return (k == G_TK_SHARED ? "Shared(" : "Weak(") + x + ")";
    }
    case G_TK_TASKS: {
      const ListId fails(b);
      if (fails.is_none() || syn::nlen(tr, fails) == 0) return "Tasks";
      std::string s = "Tasks(";
      for (int64_t j = 0; j < syn::nlen(tr, fails); j++) {
        // A failure item: a name, or minus the type node of Bad(i64).
        int64_t e = syn::nat(tr, fails, j);
        if (j > 0) s += " | ";
        s += e >= 0 ? nm(ck, NameId(e)) : type_name(ck, ty_of(ck, NodeId(-e)));
      }
      return s + ")";
    }
    case G_TK_SEALED: return "Sealed(" + name(a) + ")";
    case G_TK_REF: case G_TK_RREF: return "&" + name(a);
    case G_TK_OPT: return name(a) + "?";
    case G_TK_VOID: return "void";
    case G_TK_FN: return fn_type_name(ck, r);
    case G_TK_NONE: return "none";
    case G_TK_ARENA: return "Arena";
    default: return "this type";
  }
}

}  // namespace kvc
