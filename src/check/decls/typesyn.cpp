// Type syntax to type ids: ty_of makes one entry for the node it is given
// and converts the nodes below it only as far as the entry's operands need;
// the bounds of refinement types; the region-struct marks; and which types
// cannot be made optional.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"
#include "syntax/tokens.h"

namespace kvc {

// The comparison that holds with its operands swapped (a < b is b > a).
int64_t mirror_op(int64_t op) {
  if (op == G_O_LT) return G_O_GT;
  if (op == G_O_GT) return G_O_LT;
  if (op == G_O_LE) return G_O_GE;
  if (op == G_O_GE) return G_O_LE;
  return op;
}

namespace {

const char* const kTextA =
    "a refinement must bound its value by constants, for example {v: i64 where 0 <= v && v < 100}";
const char* const kTextB =
    "a refinement of u64 bounds its value below 2^63 (9223372036854775808): this bound is past it";

bool is_var(const SyntaxTree& t, NodeId n, NameId var) {
  return !n.is_none() && syn::kind(t, n) == G_E_IDENT && Ident{t, n}.name() == var;
}

void make_empty(TypeTable& ty, TypeId id) {
  ty.lo[static_cast<size_t>(id.raw())] = G_NO_HI;
  ty.hi[static_cast<size_t>(id.raw())] = G_NO_LO;
}

}  // namespace

void refine_bounds(Checker& ck, NodeId t, NameId var, NodeId p, TypeId id) {
  const SyntaxTree& tr = ck.tree();
  TypeTable& ty = ck.types;
  // A part that is not a comparison of the bound variable narrows nothing,
  // also after its error was softened.
  if (p.is_none() || syn::kind(tr, p) != G_E_BIN) {
    err(ck, p, "E0321", kTextA);
    return;
  }
  const auto bin = BinNode{tr, p};
  int64_t op = bin.op();
  if (op == G_O_ANDAND) {
    refine_bounds(ck, t, var, bin.left(), id);
    refine_bounds(ck, t, var, bin.right(), id);
    return;
  }
  NodeId l = bin.left(), r = bin.right();
  if (!is_var(tr, l, var)) {
    std::swap(l, r);
    op = mirror_op(op);
  }
  if (!is_var(tr, l, var)) {
    err(ck, p, "E0321", kTextA);
    return;
  }
  // The constant. The parser folds a "-" into an integer literal (operand c
  // 1) and marks a literal that does not fit 64 signed bits (operand g). A
  // literal of 2^63 or more lies above every bound the entry can hold
  // ("huge"); a negated one below the smallest i64, below them all.
  int64_t c = 0;
  bool huge = false, below = false;
  const int64_t rk = !r.is_none() ? syn::kind(tr, r) : 0;
  if (rk == G_E_INT) {
    const auto lit = IntLit{tr, r};
    c = lit.value();
    bool negated = lit.negated() == 1;
    bool wide = lit.wide() == 1;
    huge = !negated && (c < 0 || wide);
    below = negated && (c > 0 || wide);
  } else if (rk == G_E_UNARY && UnaryNode{tr, r}.op() == G_O_MINUS && !UnaryNode{tr, r}.operand().is_none() &&
             syn::kind(tr, UnaryNode{tr, r}.operand()) == G_E_INT) {
    int64_t v = IntLit{tr, UnaryNode{tr, r}.operand()}.value();
    c = static_cast<int64_t>(0 - static_cast<uint64_t>(v));
    below = v < 0 && v != G_NO_LO;  // below the smallest i64
  } else {
    int64_t mark = RefineType{tr, t}.mark();
    if (mark >= TypeMark::kParam && mark <= TypeMark::kResult) return;  // a dependent bound, judged elsewhere
    err(ck, p, "E0321", kTextA);
  }
  const size_t i = static_cast<size_t>(id.raw());
  const IntTy w = type_as<IntTy>(ty, id);
  const bool u64 = w.width == 8 && !w.is_signed;
  if (huge && u64) err(ck, r, "E0321", kTextB);
  if (op != G_O_EQEQ && op != G_O_LE && op != G_O_LT && op != G_O_GE && op != G_O_GT) {
    err(ck, p, "E0321", kTextA);
    return;
  }
  if (huge || below) {
    // Past every value the entry holds: a bound on that side is no bound,
    // one on the other side leaves nothing.
    bool upper = op == G_O_LT || op == G_O_LE;
    bool lower = op == G_O_GT || op == G_O_GE;
    if ((huge && !upper) || (below && !lower)) make_empty(ty, id);
    return;
  }
  // An upper bound at the i64 maximum bounds a u64 all the same: hi
  // cannot say so (it reads as none), the mark does.
  if (u64 && c == G_NO_HI && (op == G_O_EQEQ || op == G_O_LE)) ty.exact_top[i] = 1;
  if (op == G_O_EQEQ) {
    ty.lo[i] = max_i(ty.lo[i], c);
    ty.hi[i] = min_i(ty.hi[i], c);
  } else if (op == G_O_LE) {
    ty.hi[i] = min_i(ty.hi[i], c);
  } else if (op == G_O_LT) {
    if (c == G_NO_LO)
      make_empty(ty, id);
    else
      ty.hi[i] = min_i(ty.hi[i], c - 1);
  } else if (op == G_O_GE) {
    ty.lo[i] = max_i(ty.lo[i], c);
  } else if (op == G_O_GT) {
    if (c == G_NO_HI) {
      // Above 2^63 - 1: past a u64 refinement's bounds, and no i64 at all.
      if (u64) err(ck, r, "E0321", kTextB);
      make_empty(ty, id);
    } else {
      ty.lo[i] = max_i(ty.lo[i], c + 1);
    }
  }
}

Term term_of(Checker& ck, NodeId n) {
  if (n.is_none()) return Term::none();
  const SyntaxTree& t = ck.tree();
  int64_t k = syn::kind(t, n);
  // A literal at the largest i64 has no term (its term would not fit).
  if (k == G_E_INT) {
    int64_t v = IntLit{t, n}.value();
    bool wide = IntLit{t, n}.wide() == 1;
    return v >= 0 && v < G_NO_HI && !wide ? Term::literal(v) : Term::none();
  }
  if (k == G_E_IDENT || k == G_T_NAMED) {
    const DeclId b(ck.node[NC_PARAM_BINDING].get(syn::at(t, n)));
    if (!b.is_none() && syn::kind(t, b) == G_D_PARAM) return Term::param(b);
  }
  return Term::none();
}

namespace {

// Whether the entry ty_of makes for a type syntax node depends on nothing
// but the node, once the declarations are complete: a named type (resolved
// only when read), a function type, a primitive, and arrays and references
// over such types, an array with no length or a literal one. A reference
// is kept only as a plain reference, or as a region reference with no
// anchor (whose check reports nothing). Any other kind (an optional, whose
// check resolves its payload, a refinement, an inferred type) is made anew
// each time, as are the types built over it.
bool memo_shape(Checker& ck, NodeId node, TypeId made) {
  const SyntaxTree& t = ck.tree();
  for (NodeId n = node;;) {
    const int64_t k = syn::kind(t, n);
    if (k == G_T_PRIM || k == G_T_VOID || k == G_T_NAMED || k == G_T_FN) return true;
    if (k == G_T_ARRAY) {
      const NodeId size = ArrayType{t, n}.size();
      if (!size.is_none() && syn::kind(t, size) != G_E_INT) return false;
      n = ArrayType{t, n}.elem();
      continue;
    }
    if (k == G_T_REF) {
      if (!RefType{t, n}.anchor_root().is_none() && (n != node || tk(ck.types, made) == G_TK_RREF)) return false;
      n = RefType{t, n}.target();
      continue;
    }
    return false;
  }
}

TypeId ty_of_made(Checker& ck, NodeId node);

// ty_of past its answers that need no work: an entry made, and kept when
// the node's shape allows.
[[gnu::noinline]] TypeId ty_of_make(Checker& ck, NodeId node, int64_t k) {
  if (!ck.memo_types || (k != G_T_NAMED && k != G_T_ARRAY && k != G_T_REF && k != G_T_FN))
    return ty_of_made(ck, node);
  const size_t row = static_cast<size_t>(node.raw());
  const TypeId made = ty_of_made(ck, node);
  if (row < ck.type_of_memo.size() && memo_shape(ck, node, made))
    ck.type_of_memo.set(row, static_cast<int32_t>(made.raw() + 1));
  return made;
}

}  // namespace

TypeId ty_of(Checker& ck, NodeId node) {
  if (node.is_none()) return TY_VOID;
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, node);
  if (k == G_T_PRIM) return TypeId(PrimType{t, node}.keyword() - 34);
  if (k == G_T_VOID) return TY_VOID;
  // A kept entry (the column holds only nodes of the kinds kept, and only
  // while the bodies are checked).
  if (const size_t row = static_cast<size_t>(node.raw()); row < ck.type_of_memo.size())
    if (const int32_t m = ck.type_of_memo.get(row); m != 0) return TypeId(m - 1);
  return ty_of_make(ck, node, k);
}

namespace {

// A primitive and void never come here: ty_of answers them first.
TypeId ty_of_made(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, node);
  if (k == G_T_INFER) return TypeId(InferType{t, node}.type_id());
  if (k == G_T_NAMED) return types_add(ck.types, G_TK_NAMED, node.raw(), 0);
  if (k == G_T_ARRAY) {
    const auto array = ArrayType{t, node};
    const TypeId elem = ty_of(ck, array.elem());
    const TypeId id = types_add(ck.types, G_TK_ARRAY, elem.raw(), array.size().raw());
    ck.types.term[static_cast<size_t>(id.raw())] = term_of(ck, array.size()).word();
    return id;
  }
  if (k == G_T_REF) {
    const TypeId target = ty_of(ck, RefType{t, node}.target());
    const NameId anchor = RefType{t, node}.anchor_root();
    if (is_region_struct(ck, target)) {
      if (!anchor.is_none())
        err(ck, node, "E0711",
            "an object in a region is written &T (it belongs to its region, not to a variable)");
      return types_add(ck.types, G_TK_RREF, target.raw(), 0);
    }
    return types_add(ck.types, G_TK_REF, target.raw(), anchor.raw());
  }
  if (k == G_T_REFINE) {
    const TypeId base = resolve(ck, ty_of(ck, RefineType{t, node}.base()));
    TypeTable& ty = ck.types;
    if (tk(ty, base) != G_TK_INT)
      err(ck, node, "E0319", "a refinement type needs an integer base type");
    else if (type_as<IntTy>(ty, base).width == 16)
      err(ck, node, "E0387",
          "a refinement type's base is an integer of up to 64 bits, not an i128 or u128");
    // After the softened error above the base may be of any kind: its
    // words are copied as they stand.
    const TypeWords w = type_as<TypeWords>(ty, base);
    const TypeId id = types_add(ty, G_TK_INT, w.a, w.b);
    const size_t i = static_cast<size_t>(id.raw()), bi = static_cast<size_t>(base.raw());
    ty.lo[i] = ty.lo[bi];
    ty.hi[i] = ty.hi[bi];
    ty.exact_top[i] = ty.exact_top[bi];
    if (!type_as<IntTy>(ty, id).is_signed && ty.lo[i] < 0) ty.lo[i] = 0;
    refine_bounds(ck, node, RefineType{t, node}.var(), RefineType{t, node}.pred(), id);
    // A lower upper bound beside it leaves the mark nothing to say.
    if (ty.hi[i] != G_NO_HI) ty.exact_top[i] = 0;
    if (ck.types.hi[i] < ck.types.lo[i]) err(ck, node, "E0320", "this refinement type has no values");
    return id;
  }
  if (k == G_T_OPT) {
    const TypeId payload = ty_of(ck, OptType{t, node}.inner());
    std::string why = no_optional(ck, resolve(ck, payload));
    if (!why.empty()) err(ck, node, "E0316", why);
    return types_add(ck.types, G_TK_OPT, payload.raw(), 0);
  }
  if (k == G_T_FN) return types_add(ck.types, G_TK_FN, node.raw(), 0);
  // A value with failures, or a node that is no type syntax at all (a value
  // given where a type is expected): no function type is made of it, since
  // the readers of function types would read its operands as ones.
  if (k == G_T_RESULT)
    err(ck, node, "E0338",
        "a type is expected here: a value with failures (T | F) is written only as a result, or "
        "inside Future, Task or Tasks");
  else
    err(ck, node, "E0338", "a type is expected here, not a value");
  return TY_VOID;
}

}  // namespace

bool is_region_struct(Checker& ck, TypeId t) {
  const SyntaxTree& tr = ck.tree();
  const auto& flags = ck.node[NC_REGION_STRUCT];
  auto flag = [&](DeclId decl) {
    const int64_t d = decl.raw();
    return d > 0 && d < static_cast<int64_t>(flags.size()) && flags[static_cast<size_t>(d)] == 1;
  };
  if (tk(ck.types, t) == G_TK_NAMED) {
    const NameId name = NamedType{tr, type_as<NamedTy>(ck.types, t).node}.name();
    int64_t s = sym(ck, name);
    if (s == G_SY_STRUCT) return flag(sym_decl(ck, name));
    if (s != G_SY_ALIAS) return false;
  }
  const TypeId r = resolve(ck, t);
  return tk(ck.types, r) == G_TK_STRUCT && flag(type_as<StructTy>(ck.types, r).decl);
}

void mark_region_types(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  syn::each_of_kind(t, G_E_NEW, 0, syn::count(t), [&](NodeId node) {
    ck.region_structs = true;  // whatever it makes is a region object
    const NodeId lit = NewNode{t, node}.literal();
    if (lit.is_none()) return;
    const NameId name = StructLit{t, lit}.name();
    if (sym(ck, name) == G_SY_STRUCT) ck.node[NC_REGION_STRUCT][syn::at(t, sym_decl(ck, name))] = 1;
  });
}

std::string no_optional(const Checker& ck, TypeId t) {
  const TypeTable& ty = ck.types;
  int64_t k = tk(ty, t);
  if (k == G_TK_OPT) return "an optional of an optional is not supported";
  if (k == G_TK_VOID) return "void cannot be optional";
  if (k == G_TK_ATOMIC) return "an Atomic cannot be optional";
  if (k == G_TK_FUTURE || k == G_TK_TASK) return "a task handle cannot be optional (it is always joined)";
  const size_t i = static_cast<size_t>(t.raw());
  if (k == G_TK_INT && (ty.lo[i] != G_NO_LO || ty.hi[i] != G_NO_HI))
    return "optional refinement types are not supported yet";
  return "";
}

}  // namespace kvc
