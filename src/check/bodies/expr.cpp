// The expression core: the dispatcher over expression kinds, literals and
// their fit, identifiers, binary and unary operators, conditions, stores
// into refinement types and the check of a value against an expected type.
//
// Kinds whose checking is not built yet end the compilation with E0099
// naming the construct.
#include <cstdlib>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"
#include "resolve/builtin_names.h"
#include "support/small_stack.h"

namespace kvc {

namespace {

constexpr const char* kAtomicUse =
    "an Atomic is not a plain value: use std/sync on a reference to it (load(&a, order), store(&a, v, order), "
    "fetch_add, ...)";

bool is_cmp(int64_t op) {
  return op == G_O_EQEQ || op == G_O_NE || op == G_O_LT || op == G_O_LE || op == G_O_GT ||
         op == G_O_GE;
}

bool is_arith(int64_t op) {
  return op == G_O_PLUS || op == G_O_MINUS || op == G_O_STAR || op == G_O_SLASH ||
         op == G_O_PERCENT;
}

// The expected type resolved, one optional layer removed; -1 for none.
TypeId plain_expect(Checker& ck, TypeId e) {
  if (e.is_none()) return TypeId::none();
  TypeId r = resolve(ck, e);
  if (tk(ck.types, r) == G_TK_OPT) r = resolve(ck, type_as<OptTy>(ck.types, r).payload);
  return r;
}

bool bare_int(const SyntaxTree& t, NodeId n) { return syn::kind(t, n) == G_E_INT && IntLit{t, n}.suffix() == 0; }

// An integer, character or bool literal whose value is a 32-bit immediate.
bool imm_of(const SyntaxTree& t, NodeId n) {
  const int64_t k = syn::kind(t, n);
  if (k != G_E_INT && k != G_E_CHAR && k != G_E_BOOL) return false;
  const int64_t v = WordLit{t, n}.value();
  return v >= -(int64_t{1} << 31) && v <= (int64_t{1} << 31) - 1;
}

// A unary minus over a float literal without a suffix.
bool neg_float_lit(const SyntaxTree& t, NodeId n) {
  return syn::kind(t, n) == G_E_UNARY && UnaryNode{t, n}.op() == G_O_MINUS &&
         syn::kind(t, UnaryNode{t, n}.operand()) == G_E_FLOAT && FloatLit{t, UnaryNode{t, n}.operand()}.suffix() == 0;
}

bool is_arith_lit_op(int64_t op) {
  return op == G_O_PLUS || op == G_O_MINUS || op == G_O_STAR || op == G_O_SLASH || op == G_O_PERCENT ||
         op == G_O_AMP || op == G_O_PIPE || op == G_O_CARET || op == G_O_PLUSW || op == G_O_MINUSW ||
         op == G_O_STARW;
}

// Whether an expression is made of integer literals and the arithmetic and
// bit operators over them (a shift's count may be any pure expression).
// `left` is the answer for the node's left operand when the caller knows
// it already (1 or 0), -1 when it does not. The right operands are looked
// at first: in a chain written left to right the answer is there.
bool lit_only_at(const SyntaxTree& t, NodeId n, int left) {
  // Most operands are no literal nor operator at all.
  if (const int64_t k = syn::kind(t, n); k != G_E_INT && k != G_E_UNARY && k != G_E_BIN) return false;
  // Nor are most operators' operands: the walk below would stop at the
  // first operand that is no literal nor operator, so that operand answers.
  auto leaf = [&](NodeId x) {
    const int64_t k = syn::kind(t, x);
    return k != G_E_INT && k != G_E_UNARY && k != G_E_BIN;
  };
  if (syn::kind(t, n) == G_E_BIN) {
    const BinNode bin{t, n};
    const int64_t op = bin.op();
    if (op != G_O_SHL && op != G_O_SHR) {
      if (!is_arith_lit_op(op) || leaf(bin.right())) return false;
      if (left < 0 && leaf(bin.left())) return false;
    }
  }
  SmallStack todo(n.raw());
  while (!todo.empty()) {
    const NodeId x(todo.pop());
    const int64_t k = syn::kind(t, x);
    if (k == G_E_INT) {
      if (IntLit{t, x}.suffix() != 0) return false;
      continue;
    }
    if (k == G_E_UNARY) {
      const int64_t op = UnaryNode{t, x}.op();
      if (op != G_O_MINUS && op != G_O_TILDE) return false;
      todo.push(UnaryNode{t, x}.operand().raw());
      continue;
    }
    if (k != G_E_BIN) return false;
    const BinNode bin{t, x};
    const int64_t op = bin.op();
    const bool shift = op == G_O_SHL || op == G_O_SHR;
    if (!shift && !is_arith_lit_op(op)) return false;
    if (shift && !is_pure_expr(t, bin.right())) return false;
    if (x == n && left >= 0) {
      if (left == 0) return false;
    } else {
      todo.push(bin.left().raw());
    }
    if (!shift) todo.push(bin.right().raw());
  }
  return true;
}

bool lit_only(const SyntaxTree& t, NodeId n) { return lit_only_at(t, n, -1); }

TypeId suffix_type(int64_t kw) {
  // The keywords u8 to f64 are in the order of their type ids.
  return TypeId(kw >= G_K_U8 && kw <= G_K_F64 ? kw - G_K_U8 + G_TY_U8 : G_TY_I64);
}

TypeId check_int_lit(Checker& ck, NodeId node, TypeId e) {
  const SyntaxTree& tr = ck.tree();
  const IntLit lit{tr, node};
  const int64_t s = lit.suffix();
  const TypeId p = plain_expect(ck, e);
  if (lit.wide() != 1) {
    TypeId t = TY_I64;
    if (s == 0) {
      if (!p.is_none() && tk(ck.types, p) == G_TK_FLOAT) return int_to_float(ck, node, p);
      if (!p.is_none() && tk(ck.types, p) == G_TK_DUR) {
        err(ck, node, "E0308", "a duration needs a unit (like 0s or 250ms)");
        return TY_I64;
      }
      if (!p.is_none() && tk(ck.types, p) == G_TK_INT) t = unrefined(ck, p);
    } else {
      t = suffix_type(s);
    }
    lit_fits(ck, node, t);
    return t;
  }
  if (!p.is_none() && is_wide(ck, p)) {
    const TypeId h = resolve(ck, p);
    if (s != 0)
      err(ck, node, "E0312", "this literal does not fit " + type_name(ck, suffix_type(s)));
    else if (!type_as<IntTy>(ck.types, h).is_signed && lit.negated() == 1)
      err(ck, node, "E0312", "this literal does not fit u128");
    else if (type_as<IntTy>(ck.types, h).is_signed && lit.negated() != 1 && lit.high_word() < 0)
      err(ck, node, "E0312", "this literal does not fit i128");
    return h;
  }
  err(ck, node, "E0107",
      lit.high_word() != 0
          ? "integer literal too large: past 64 bits it is an i128's or a u128's (let x: u128 = ...)"
          : "integer literal too large for i64: write the u64 suffix (" +
                std::to_string(static_cast<uint64_t>(lit.value())) + "u64), or give it an i128 or u128 type");
  return TY_I64;
}

// A constant folded over signed 64-bit values: the value, whether the
// expression is one (a division by zero or an operand that is no
// constant makes it none) and whether a step left i64's range. The value
// means something only when it is valid and did not overflow.
struct Folded {
  int64_t value = 0;
  bool valid = true, overflow = false;
};

Folded fold_op(const SyntaxTree& t, NodeId n, Folded a, Folded b) {
  Folded r;
  r.valid = a.valid && b.valid;
  r.overflow = a.overflow || b.overflow;
  if (!r.valid || r.overflow) return r;
  switch (BinNode{t, n}.op()) {
    case G_O_PLUS: r.overflow = __builtin_add_overflow(a.value, b.value, &r.value); break;
    case G_O_MINUS: r.overflow = __builtin_sub_overflow(a.value, b.value, &r.value); break;
    case G_O_STAR: r.overflow = __builtin_mul_overflow(a.value, b.value, &r.value); break;
    case G_O_SLASH:
    case G_O_PERCENT:
      if (b.value == 0)
        r.valid = false;
      else if (a.value == std::numeric_limits<int64_t>::min() && b.value == -1)
        r.overflow = true;
      else
        r.value = BinNode{t, n}.op() == G_O_SLASH ? a.value / b.value : a.value % b.value;
      break;
    default: r.valid = false;
  }
  if (!r.valid || r.overflow) r.value = 0;
  return r;
}

// The fold of an expression, walked with stacks of its own.
Folded fold(const SyntaxTree& t, NodeId n) {
  std::vector<std::pair<NodeId, bool>> work{{n, false}};
  std::vector<Folded> vals;
  while (!work.empty()) {
    const auto [x, operands_done] = work.back();
    work.pop_back();
    const int64_t k = syn::kind(t, x);
    const bool neg = k == G_E_UNARY && UnaryNode{t, x}.op() == G_O_MINUS;
    if (operands_done && neg) {
      Folded& f = vals.back();
      if (f.value == std::numeric_limits<int64_t>::min()) {
        f.overflow = true;
        f.value = 0;
      } else {
        f.value = -f.value;
      }
    } else if (operands_done) {
      const Folded b = vals.back();
      vals.pop_back();
      vals.back() = fold_op(t, x, vals.back(), b);
    } else if (k == G_E_INT) {
      const int64_t v = IntLit{t, x}.value();
      vals.push_back({v, !(v < 0 && IntLit{t, x}.negated() != 1), false});
    } else if (neg) {
      work.push_back({x, true});
      work.push_back({UnaryNode{t, x}.operand(), false});
    } else if (k != G_E_BIN || BinNode{t, x}.wrapping() != 0) {
      vals.push_back({0, false, false});
    } else {
      work.push_back({x, true});
      work.push_back({BinNode{t, x}.right(), false});
      work.push_back({BinNode{t, x}.left(), false});
    }
  }
  return vals.back();
}

// What the literal check of an operator node needs to know of it: whether
// it is made of literals only and, if so, its fold. In a chain of
// operators each node's facts are made from its left operand's.
struct LitFacts {
  bool known = false;  // worked out: only a node the check looks at has them
  bool only = false;
  Folded folded;
};

LitFacts lit_facts(const SyntaxTree& t, NodeId n, const LitFacts* left) {
  if (left != nullptr && !left->known) left = nullptr;
  LitFacts f;
  f.known = true;
  f.only = lit_only_at(t, n, left == nullptr ? -1 : left->only ? 1 : 0);
  if (!f.only) return f;
  if (left == nullptr)
    f.folded = fold(t, n);
  else if (syn::kind(t, n) == G_E_BIN && BinNode{t, n}.wrapping() == 0)
    f.folded = fold_op(t, n, left->folded, fold(t, BinNode{t, n}.right()));
  else
    f.folded = {0, false, false};
  return f;
}

// E0312 when an arithmetic expression of literals does not fit its
// integer type; `facts` are the node's when the caller has them.
void lit_expr_fits(Checker& ck, NodeId node, TypeId t, const LitFacts* facts) {
  const SyntaxTree& tr = ck.tree();
  if (!is_arith(BinNode{tr, node}.op()) || t.raw() <= 0 || BinNode{tr, node}.wrapping() != 0) return;
  if (!(facts != nullptr ? facts->only : lit_only(tr, node))) return;
  const TypeId r = resolve(ck, t);
  if (tk(ck.types, r) != G_TK_INT || type_as<IntTy>(ck.types, r).width > 8) return;
  const Folded f = facts != nullptr ? facts->folded : fold(tr, node);
  if (!f.valid) return;
  const int64_t v = f.value;
  const int64_t w = type_as<IntTy>(ck.types, r).width, n = 8 * w;
  const bool sgn = type_as<IntTy>(ck.types, r).is_signed;
  std::string text;
  if (f.overflow) {
    if (!sgn && w == 8) return;
    text = "past i64's range";
  } else {
    bool fits = w == 8 ? (sgn || v >= 0)
                : sgn  ? v >= -(int64_t{1} << (n - 1)) && v <= (int64_t{1} << (n - 1)) - 1
                       : v >= 0 && v <= (int64_t{1} << n) - 1;
    if (fits) return;
    text = std::to_string(v);
  }
  err(ck, node, "E0312", "this expression of literals is " + text + ", which does not fit " + int_word(ck, r));
}

TypeId check_ident(Checker& ck, NodeId node) {
  SyntaxTree& t = ck.tree();
  // A for-of loop's binding hides a top-level declaration of its name.
  const Ident ident{t, node};
  if (!ck.field_walks.empty() && fo_name_use(ck, node, ident.name())) return TY_VOID;
  // A name most often is a local's: the module-level binding, a slot few
  // identifiers fill, is read only when none is visible.
  int64_t l = find_local(ck, ident.name());
  if (l < 0) {
    if (const int64_t binding = ident.module_binding(); binding > 0) {
      ident.set_name(NameId(binding - 1));
      ident.set_bound(NameId(binding - 1));
      ident.set_module_binding(0);
      l = find_local(ck, ident.name());
    }
  }
  const NameId v = ident.name();
  if (l < 0) {
    const int64_t s = sym(ck, v);
    if (s == G_SY_FN) {
      ident.set_fn_value(1);
      return fn_value(ck, node, sym_decl(ck, v));
    }
    if (s == G_SY_FFI)
      err(ck, node, "E0356",
          "a C function (extern fn) cannot be used as a value (it follows C's calling convention): "
          "wrap it in a function");
    else if (s == 0 && is_builtin(nm(ck, v)))
      err(ck, node, "E0356", "a builtin cannot be used as a value: wrap it in a function");
    // A softened error above still refuses the name: E0201 is never softened.
    if (s != G_SY_GLOBAL || ident.module_binding() == kDeclaredElsewhere)
      unknown_name(ck, node, "unknown identifier", v, 3);
    pure_check_global(ck, node, v);
    note_global_use(ck, v);
    tb_global(ck, v.raw(), 1, node);
    const TypeId ty = ty_of(ck, VarDecl{t, sym_decl(ck, v)}.type());
    if (loan_mode_at(ck, global_root(v), ListId::none()) == 2)
      err_name(ck, node, "E0407", "cannot use a value while it is mutably borrowed:", v);
    return resolve(ck, ty);
  }
  const size_t li = static_cast<size_t>(l);
  if ((ck.body().local_flags[li] & G_LF_MOVED) != 0) {
    moved_use(ck, node, v);
  } else if (node != ck.place_base_id && node.raw() != ck.fw_base_ident) {
    // A field read through the variable judges only that field's part.
    part_whole(ck, node, l);
  }
  if (ck.body().local_closures[li] != 0) cl_value_use(ck, l, node);
  fn_param_use(ck, l, node);
  tb_touch_local(ck, l, 0, node);
  if (loan_mode_at(ck, ck.body().local_uids[li], ListId::none()) == 2)
    err_name(ck, node, "E0407", "cannot use a value while it is mutably borrowed:", v);
  return resolve(ck, TypeId(ck.body().local_types[li]));
}

void path_module_check_at(Checker& ck, NodeId node) {
  const PathExpr path{ck.tree(), node};
  const NameId a = path.qualifier(), b = path.last();
  const std::string& text = nm(ck, a);
  if (text == "Shared" || text == "Shared::same") return;
  if (a == b || sym(ck, a) == G_SY_ENUM) return;
  if (text == "std")
    err(ck, node, "E0204",
        "std:: has only the compiler's builtins (std::copy, std::spawn, ...: docs/BUILTINS.md); a std module is "
        "imported (import str from \"std/string\";)");
  if (sym(ck, a) == G_SY_STRUCT) struct_path_error(ck, node, a, b);
  err(ck, node, "E0204", "unknown module '" + text + "' (import it: import " + text + " from \"...\")");
}

TypeId check_path(Checker& ck, NodeId node) {
  SyntaxTree& t = ck.tree();
  const PathExpr path{t, node};
  const NameId a = path.qualifier(), b = path.last();
  if (sym(ck, a) == G_SY_ENUM) {
    const DeclId en = sym_decl(ck, a);
    const int64_t i = name_index(ck, EnumDecl{t, en}.variants(), b);
    if (i < 0) err_name(ck, node, "E0324", "unknown enum variant", b);
    if (i >= 0 && !variant_struct(ck, en, i).is_none())
      err_name(ck, node, "E0325", "this variant has fields: write them (E::V { field: value, ... }):", b);
    return decl_ty(ck, en);
  }
  path_module_check_at(ck, node);
  Ident{t, node}.set_name(b);
  AnyNode{t, node}.set_kind(G_E_IDENT);
  return check_ident(ck, node);
}

// A borrowed temporary: &f(), &[...] or &P { ... } as a call's argument.
// An argument's temporary is checked against `expected`, the type its
// parameter refers to (-1 none); elsewhere nothing is expected of it.
TypeId check_tmpref(Checker& ck, NodeId node, TypeId expected) {
  const SyntaxTree& t = ck.tree();
  const NodeId x = TmpRef{t, node}.value(), r = read_base(ck, x);
  const int64_t k = syn::kind(t, r);
  const bool enum_path = k == G_E_PATH && sym(ck, PathExpr{t, r}.qualifier()) == G_SY_ENUM;
  if ((k == G_E_IDENT || k == G_E_PATH || k == G_E_DEREF) && !enum_path)
    err(ck, node, "E0420",
        "this is a variable or a part of one: borrow it as &x, &x.f or &xs[i] (without parentheses)");
  if (node.raw() != ck.tmp_arg)
    err(ck, node, "E0420",
        "a reference to a temporary (&f(), &[...], &P { ... }) is a function's or method's argument (living until "
        "the statement ends) or a let's value (let r = &f();, living as long as r): bind the value to a local "
        "first (let v = ...;), then borrow it: &v");
  const TypeId e = node.raw() == ck.tmp_arg ? expected : TypeId::none();
  ck.tmp_arg = 0;
  const TypeId ty = resolve(ck, e.is_none() || x != r ? check_expr(ck, x) : check_expr_t(ck, x, e));
  if (!ck.body().carried.empty() || carries_ref(ck, ty) || holds_rref(ck, ty) || is_linear(ck, ty) || holds_task(ck, ty) ||
      holds_atomic(ck, ty) || tk(ck.types, ty) == G_TK_VOID)
    err(ck, node, "E0420",
        "a temporary that is or holds a reference, a region object, a task, a future or an Atomic cannot be "
        "borrowed: bind it to a local first");
  // A value that needs a drop must be new: the temporary is dropped at the
  // statement's end.
  if (droppable(ck, ty) && !is_string_type(ck, ty)) {
    const bool made = k == G_E_CALL || k == G_E_TRY || k == G_E_AWAIT;
    const bool ok = x == r ? made || k == G_E_ARRAY || k == G_E_STRUCT || enum_path
                           : made && !is_ref(ck, expr_ty(ck, r));
    if (!ok)
      err(ck, node, "E0420",
          "only a new value (a call's result, a literal) or a part of a call's result (not of a reference it gives "
          "back) can be borrowed as a temporary: bind this one to a local first");
  }
  ck.body().carried.clear();
  return types_add(ck.types, G_TK_REF, ty.raw(), -1);
}

std::string type_word(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  if (r == TY_F32) return "f32";
  if (r == TY_F64) return "f64";
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_FLOAT) return "f64";
  if (k == G_TK_INT) return "an integer";
  if (k == G_TK_DUR) return "Duration";
  return "another type";
}


bool no_operators(int64_t k) {
  return k == G_TK_STRUCT || k == G_TK_ARRAY || k == G_TK_REF || k == G_TK_ARENA || k == G_TK_RREF;
}

// The end of check_expr for a node of kind k that checked as ty: the checks
// every kind shares and the node's records.
// Whether a type may be a task block's handle once its references are
// followed: one, or a kind that deref_all looks through.
bool through_refs_or_tasks(Checker& ck, TypeId ty) {
  const int64_t k = kind_of(ck, ty);
  return k == G_TK_TASKS || k == G_TK_REF || k == G_TK_RREF || k == G_TK_SHARED || k == G_TK_SEALED;
}

TypeId expr_done(Checker& ck, NodeId node, int64_t k, TypeId ty) {
  const SyntaxTree& t = ck.tree();
  if ((k == G_E_IDENT || k == G_E_PATH || k == G_E_FIELD || k == G_E_INDEX || k == G_E_DEREF) &&
      kind_of(ck, ty) == G_TK_ATOMIC)
    err(ck, node, "E0636", kAtomicUse);
  if (k == G_E_IDENT && ty.raw() > 0 && through_refs_or_tasks(ck, ty) && tk(ck.types, deref_all(ck, ty)) == G_TK_TASKS &&
      ((ck.task_block_use == 0 && !ck.tasks_value_ok) || ck.body().closure_marker != 0))
    err(ck, node, "E0645",
        "a task block's value is used as t.cancel(), passed on (&t, where &Tasks(F) goes), or in spawn ... in t: "
        "not kept, copied or captured");
  if (!ck.drop_impls.empty() && (k == G_E_CALL || k == G_E_STRUCT || k == G_E_ARRAY || k == G_E_AWAIT))
    gd_made_at(ck, node, ty);
  set_expr_ty(ck, node, ty);
  // Until a reserve block is entered every region depth is 0, which the
  // column holds already.
  if (ck.regions_opened) ck.node[NC_REGION_DEPTH].set(syn::at(t, node), static_cast<int32_t>(rd_of(ck, node)));
  // The kinds whose value carries the loans taken while it was checked keep
  // the list; every other value carries none.
  const bool keeps = k == G_E_CALL || k == G_E_ARRAY ||
                     (k == G_E_STRUCT && syn::kind(t, StructLit{t, node}.spread()) != G_E_BUILD) || k == G_E_REF ||
                     k == G_E_TRY || (k == G_E_BIN && BinNode{t, node}.op() == G_O_QQ);
  if (!keeps) ck.body().carried.clear();
  return ty;
}

// An expression nested deeper than the parser's limit on nesting ends the
// compilation with E0115 at the node where the limit is passed: every walk
// of checked expressions (checking itself, lowering) recurses through
// operands, and a postfix chain (f()()..., xs[0][0]..., p.s.s..., a as T
// as T ...) nests without nesting in the parser. Operator chains do not
// count: they are checked in a loop.
struct ExprDepth {
  Checker& ck;
  ExprDepth(Checker& c, NodeId node) : ck(c) {
    if (++ck.expr_depth > parser::kMaxDepth) {
      ck.expr_depth--;
      fatal_node(ck, node, "E0115",
                 "this is nested too deeply (more than " + std::to_string(parser::kMaxDepth) + " levels)");
    }
  }
  ~ExprDepth() { ck.expr_depth--; }
  ExprDepth(const ExprDepth&) = delete;
  ExprDepth& operator=(const ExprDepth&) = delete;
};

// A binary operator node whose check is split around one operand, so that
// a chain of operators nested through that operand is checked in a loop
// rather than by recursion: what was done before the operand `down` is
// checked (0 when the node needed no such operand) and what is left for
// after it.
struct BinStep {
  NodeId node;
  int64_t op = 0;
  TypeId v = TypeId::none();
  NodeId l, r;
  NodeId down;
  TypeId down_expected = TypeId::none();
  // After the left operand: 0 nothing more, 1 the right operand against
  // er, 2 the right operand against the left one's integer type.
  int after = 0;
  TypeId er = TypeId::none();
  // ??: the left side's type and the loans its value carries.
  bool coalesce = false;
  TypeId left_type = TY_VOID;
  std::vector<LoanId> left_carried;
  TypeId type = TY_VOID;  // the node's type, when no operand was left
};

// A pair of operands checked in the order that reads the simpler one last:
// the left one is left to the caller (after 1), or the right one is
// checked now (after 0).
void pair_order(Checker& ck, BinStep& s, TypeId el, TypeId er) {
  const SyntaxTree& t = ck.tree();
  s.down = s.l;
  s.down_expected = el;
  if (!(imm_of(t, s.r) || simple_local(ck, s.r) >= 0) && is_pure_expr(t, s.r) &&
      (imm_of(t, s.l) || simple_local(ck, s.l) >= 0)) {
    check_expr(ck, s.r, er);
    return;
  }
  // The right operand is checked even when the left one refuses every
  // operator, so that every expression that goes further has been checked.
  s.after = 1;
  s.er = er;
}

// Whether each node of a chain of operators nested through left operands
// is made of literals only, asked from the top down as the chain is
// checked: made once for the whole chain, from its bottom.
struct LitChain {
  std::vector<NodeId> nodes;  // a node, then its left operand, ...
  std::vector<uint8_t> only;
  size_t pos = 0;

  bool of(const SyntaxTree& t, NodeId n) {
    if (pos < nodes.size() && nodes[pos] == n) return only[pos] != 0;
    if (pos + 1 < nodes.size() && nodes[pos + 1] == n) return only[++pos] != 0;
    nodes.clear();
    for (NodeId x = n; syn::kind(t, x) == G_E_BIN; x = BinNode{t, x}.left()) nodes.push_back(x);
    if (nodes.empty()) return lit_only(t, n);
    only.assign(nodes.size(), 0);
    for (size_t i = nodes.size(); i-- > 0;)
      only[i] = lit_only_at(t, nodes[i], i + 1 < nodes.size() ? only[i + 1] : -1) ? 1 : 0;
    pos = 0;
    return only[0] != 0;
  }
};

int64_t operand_types(Checker& ck, NodeId node, int64_t op, TypeId b, TypeId r) {
  const int64_t kb = tk(ck.types, b), kr = tk(ck.types, r);
  if (kb == G_TK_UNION || kr == G_TK_UNION)
    err(ck, node, "E0310", "unions have no operators, not even ==: use match, or std::equal(&a, &b)");
  if (kb == G_TK_IFACE || kr == G_TK_IFACE)
    err(ck, node, "E0310", "interface values have no operators, not even ==: use std::equal(&a, &b)");
  if (kb == G_TK_VOID || kr == G_TK_VOID) err(ck, node, "E0304", "a void value cannot be used as a value");
  if (op == G_O_SHL || op == G_O_SHR) {
    if (kb != G_TK_INT)
      err(ck, node, "E0385", "a shift needs an integer to shift, not " + type_name(ck, b) + ": convert it with as");
    if (kr != G_TK_INT)
      err(ck, node, "E0305", "a shift's count is an integer, not " + type_name(ck, r) + ": convert it with as");
    if (is_wide(ck, r)) {
      // Every shift count is at most 64 bits wide: a 128-bit one is converted.
      const BinNode bin{ck.tree(), node};
      const NodeId c = new_node(ck, G_E_CAST, bin.right());
      CastNode{ck.tree(), c}.set_operand(bin.right());
      set_expr_ty(ck, c, TY_I64);
      bin.set_right(c);
    }
    return 0;
  }
  if (kb == G_TK_INT && kr == G_TK_INT) {
    if (resolve(ck, unrefined(ck, b)) != resolve(ck, unrefined(ck, r)))
      err(ck, node, "E0305",
          "mixed operand types (" + type_name(ck, b) + " and " + type_name(ck, r) + "): convert one with as");
    return 0;
  }
  if (kb != kr || (kb == G_TK_ENUM && type_as<EnumTy>(ck.types, b).decl != type_as<EnumTy>(ck.types, r).decl)) {
    const SyntaxTree& t = ck.tree();
    auto cmp_node = [&](NodeId n) { return syn::kind(t, n) == G_E_BIN && is_cmp(BinNode{t, n}.op()); };
    const bool bits = op == G_O_AMP || op == G_O_PIPE || op == G_O_CARET;
    err(ck, node, "E0305",
        "mixed operand types (" + type_name(ck, b) + " and " + type_name(ck, r) + "): " +
            (bits && (cmp_node(BinNode{t, node}.left()) || cmp_node(BinNode{t, node}.right()))
                 ? "& | ^ bind looser than comparisons (x & 3 == 2 is x & (3 == 2)): write (x & 3) == 2"
                 : "convert one with as"));
  }
  if (kb == G_TK_INT) return 0;
  if (kb == G_TK_BOOL || kb == G_TK_CHAR || kb == G_TK_ENUM) {
    if (!is_cmp(op))
      err(ck, node, "E0385",
          type_name(ck, b) + " has only the comparisons (== != < <= > >=): convert it with as for arithmetic");
    return 0;
  }
  err(ck, node, "E0310", "operators are not defined for " + type_name(ck, b) + " operands");
  return 0;
}

// An operation with a Duration operand.
TypeId check_dur_op(Checker& ck, NodeId node, int64_t op, TypeId b) {
  const SyntaxTree& t = ck.tree();
  const NodeId r_node = BinNode{t, node}.right();
  if (bare_int(t, r_node) && static_cast<int32_t>(expr_type(ck, r_node)) == 0) set_expr_ty(ck, r_node, TY_I64);
  const TypeId r = resolve(ck, expr_ty(ck, r_node));
  const int64_t kb = tk(ck.types, b), kr = tk(ck.types, r);
  if (BinNode{t, node}.wrapping() != 0) err(ck, node, "E0307", "durations do not wrap: use + - *");
  if (kb == G_TK_DUR && kr == G_TK_DUR) {
    if (is_cmp(op)) return TY_BOOL;
    if (op == G_O_PLUS || op == G_O_MINUS || op == G_O_PERCENT) return TY_DUR;
    if (op == G_O_SLASH) return TY_I64;
    err(ck, node, "E0307", "this operator is not defined for two durations");
    return TY_DUR;
  }
  const TypeId m = kb == G_TK_DUR ? r : b;
  if (tk(ck.types, m) != G_TK_INT) err(ck, node, "E0305", "mixed operand types (Duration and " + type_word(ck, m) + ")");
  if (!(op == G_O_STAR || (op == G_O_SLASH && kb == G_TK_DUR))) {
    if (op == G_O_PLUS || op == G_O_MINUS || is_cmp(op))
      err(ck, node, "E0308", "a duration and a number do not mix: give the number a unit (like 5s)");
    err(ck, node, "E0307", "this operator is not defined for a duration and an integer");
  }
  return TY_DUR;
}

// check_bin up to its operand left for later.
BinStep bin_pre(Checker& ck, NodeId node, TypeId e, LitChain& lits) {
  SyntaxTree& t = ck.tree();
  BinStep s;
  s.node = node;
  s.v = plain_expect(ck, e);
  const BinNode bin{t, node};
  int64_t op = bin.op();
  if (op == G_O_PLUSW || op == G_O_MINUSW || op == G_O_STARW) {
    // A wrapping operator is its plain operator with the wrapping mark
    // (+% -% *% follow + - * at the same distance).
    op -= G_O_PLUSW - G_O_PLUS;
    bin.set_op(op);
    bin.set_wrapping(1);
  }
  s.op = op;
  if (op == G_O_ANDAND || op == G_O_OROR) {
    check_cond(ck, bin.left());
    check_cond(ck, bin.right());
    s.type = TY_BOOL;
    return s;
  }
  if ((op == G_O_EQEQ || op == G_O_NE) &&
      (syn::kind(t, bin.left()) == G_E_NONE || syn::kind(t, bin.right()) == G_E_NONE)) {
    const bool left_none = syn::kind(t, bin.left()) == G_E_NONE;
    const NodeId other = left_none ? bin.right() : bin.left();
    const TypeId ot = check_expr(ck, other);
    if (!is_opt(ck, ot) && kind_of(ck, ot) != G_TK_NONE)
      err(ck, node, "E0315", "only an optional value can be compared with none");
    set_expr_ty(ck, left_none ? bin.left() : bin.right(), TY_NONE);
    s.type = TY_BOOL;
    return s;
  }
  if (op == G_O_QQ) {
    // The right side is left for later: a ?? chain groups to the right.
    const TypeId l = check_expr_t(ck, bin.left(), TypeId::none());
    if (!is_opt(ck, l)) err(ck, node, "E0315", "the left side of ?? must be an optional value");
    s.coalesce = true;
    s.left_type = resolve(ck, l);
    s.left_carried = ck.body().carried;
    s.down = bin.right();
    return s;
  }
  if ((op == G_O_PLUS || op == G_O_STAR || op == G_O_AMP || op == G_O_PIPE || op == G_O_CARET) &&
      imm_of(t, bin.left()) && !imm_of(t, bin.right())) {
    const NodeId l0 = bin.left();
    bin.set_left(bin.right());
    bin.set_right(l0);
  }
  const NodeId l = bin.left(), r = bin.right();
  s.l = l;
  s.r = r;
  const TypeId v = s.v;
  const bool vint = !v.is_none() && tk(ck.types, v) == G_TK_INT;
  if (vint && (is_arith(op) || op == G_O_AMP || op == G_O_PIPE || op == G_O_CARET)) {
    pair_order(ck, s, v, v);
  } else if (vint && (op == G_O_SHL || op == G_O_SHR)) {
    pair_order(ck, s, v, TypeId::none());
  } else if (op == G_O_SHL || op == G_O_SHR) {
    pair_order(ck, s, TypeId::none(), TypeId::none());
  } else if (lit_only(t, r) && !bare_int(t, r) && !lits.of(t, l)) {
    s.down = l;
    s.after = 2;
  } else if (!bare_int(t, l) && lits.of(t, l) && !lit_only(t, r) && is_pure_expr(t, r)) {
    const TypeId rt = resolve(ck, check_expr(ck, r));
    s.down = l;
    s.down_expected = tk(ck.types, rt) == G_TK_INT ? unrefined(ck, rt) : TypeId::none();
  } else {
    pair_order(ck, s, TypeId::none(), TypeId::none());
  }
  return s;
}

// The rest of ?? once its right side is checked.
TypeId coalesce_post(Checker& ck, BinStep& s, TypeId right) {
  const SyntaxTree& t = ck.tree();
  const NodeId node = s.node;
  const TypeId f = s.left_type;
  const TypeId r = resolve(ck, right);
  // The value may carry the loans of either side.
  s.left_carried.insert(s.left_carried.end(), ck.body().carried.begin(), ck.body().carried.end());
  ck.body().carried = std::move(s.left_carried);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_OPT) return f;
  if (k == G_TK_NONE) {
    set_expr_ty(ck, BinNode{t, node}.right(), f);
    return f;
  }
  if (k == G_TK_REF) err(ck, node, "E0317", "the right side of ?? must be a value, not a reference");
  return tk(ck.types, f) == G_TK_OPT ? resolve(ck, type_as<OptTy>(ck.types, f).payload) : f;
}

// check_bin from its left operand's type on.
TypeId bin_post(Checker& ck, BinStep& s, TypeId left) {
  if (s.coalesce) return coalesce_post(ck, s, left);
  SyntaxTree& t = ck.tree();
  const NodeId node = s.node, l = s.l, r = s.r;
  const int64_t op = s.op;
  const TypeId v = s.v;
  const bool vint = !v.is_none() && tk(ck.types, v) == G_TK_INT;
  TypeId b = resolve(ck, left);
  if (s.after == 1) check_expr(ck, r, s.er);
  if (s.after == 2) check_expr(ck, r, tk(ck.types, b) == G_TK_INT ? unrefined(ck, b) : TypeId::none());
  // Literal adaptation: a literal takes the type of the other side.
  if (op == G_O_SHL || op == G_O_SHR) {
    if (bare_int(t, l) && vint) {
      const TypeId u = unrefined(ck, v);
      lit_fits(ck, l, u);
      set_expr_ty(ck, l, u);
      b = resolve(ck, u);
    }
  } else {
    if (syn::kind(t, r) == G_E_INT && IntLit{t, r}.suffix() != 0)
      set_expr_ty(ck, r, check_int_lit(ck, r, TypeId::none()));
    const TypeId rt = expr_ty(ck, r);
    const int64_t rk = kind_of(ck, rt), bk = tk(ck.types, b);
    const int64_t lk_ = syn::kind(t, l), rkind = syn::kind(t, r);
    auto adapt_left = [&] {
      const TypeId u = unrefined(ck, resolve(ck, rt));
      lit_fits(ck, l, u);
      set_expr_ty(ck, l, u);
      b = resolve(ck, u);
    };
    auto adapt_right = [&] {
      const TypeId u = unrefined(ck, b);
      lit_fits(ck, r, u);
      set_expr_ty(ck, r, u);
    };
    const bool lbare = bare_int(t, l), rbare = bare_int(t, r);
    if (lbare && !rbare && rk == G_TK_INT) {
      adapt_left();
    } else if (rbare && bk == G_TK_INT) {
      adapt_right();
    } else if (lk_ == G_E_CHAR && rk == G_TK_INT) {
      adapt_left();
    } else if (rkind == G_E_CHAR && bk == G_TK_INT) {
      adapt_right();
    } else if (lbare && rk == G_TK_FLOAT) {
      b = int_to_float(ck, l, resolve(ck, rt));
    } else if (rbare && bk == G_TK_FLOAT) {
      int_to_float(ck, r, b);
    } else if (lk_ == G_E_FLOAT && FloatLit{t, l}.suffix() == 0 && rkind != G_E_FLOAT && rk == G_TK_FLOAT) {
      b = resolve(ck, rt);
      set_expr_ty(ck, l, b);
    } else if (rkind == G_E_FLOAT && FloatLit{t, r}.suffix() == 0 && lk_ != G_E_FLOAT && bk == G_TK_FLOAT) {
      set_expr_ty(ck, r, b);
    } else if (bk == G_TK_FLOAT && neg_float_lit(t, r)) {
      set_expr_ty(ck, r, b);
      set_expr_ty(ck, UnaryNode{t, r}.operand(), b);
    } else if (rk == G_TK_FLOAT && neg_float_lit(t, l)) {
      b = resolve(ck, rt);
      set_expr_ty(ck, l, b);
      set_expr_ty(ck, UnaryNode{t, l}.operand(), b);
    }
  }
  const TypeId rr = resolve(ck, expr_ty(ck, BinNode{t, node}.right()));
  const int64_t kb = tk(ck.types, b), kr = tk(ck.types, rr);
  if (kb == G_TK_DUR || kr == G_TK_DUR) return check_dur_op(ck, node, op, b);
  if (kb == G_TK_FLOAT || kr == G_TK_FLOAT) {
    if (b != rr)
      err(ck, node, "E0305", "mixed operand types (" + type_word(ck, b) + " and " + type_word(ck, rr) + "): convert one with as");
    if (is_cmp(op)) return TY_BOOL;
    if (op != G_O_PLUS && op != G_O_MINUS && op != G_O_STAR && op != G_O_SLASH)
      err(ck, node, "E0306", "this operator is not defined for floats");
    if (BinNode{t, node}.wrapping() != 0) err(ck, node, "E0306", "floats do not wrap: use + - *");
    return b;
  }
  if (kb == G_TK_OPT || kb == G_TK_NONE || kr == G_TK_OPT || kr == G_TK_NONE)
    err(ck, node, "E0314", "operators are not defined for optional values: unwrap with ?? or if (let x = ...)");
  if (kb == G_TK_TPARAM || kr == G_TK_TPARAM)
    err(ck, node, "E0348", "a type parameter's values can only be moved, stored, passed, returned and printed");
  if (kb == G_TK_FN || kr == G_TK_FN) {
    if (!((op == G_O_EQEQ || op == G_O_NE) && ty_same(ck, b, rr)))
      err(ck, node, "E0378", "function values have no operators except == and != between two of the same type");
    return TY_BOOL;
  }
  if (kb == G_TK_PTR) {
    if (!((op == G_O_EQEQ || op == G_O_NE) && ty_same(ck, b, rr)))
      err(ck, node, "E0381", "a Pointer has no operators except == and != between two of the same type");
    return TY_BOOL;
  }
  if (no_operators(kb)) err(ck, node, "E0310", "operators are not defined for struct, array or reference operands");
  if (kb == G_TK_STRING) {
    if (op == G_O_PLUS)
      err(ck, node, "E0309", "strings have no + operator: use interpolation, for example \"\\(a)\\(b)\"");
    if (is_cmp(op))
      err(ck, node, "E0309", "strings have no comparison operators: use str::eq(a, b) or str::cmp(a, b)");
    err(ck, node, "E0309", "invalid operator for strings");
  }
  operand_types(ck, node, op, b, rr);
  const NodeId rn = BinNode{t, node}.right();
  if ((op == G_O_SLASH || op == G_O_PERCENT) && imm_of(t, rn) && WordLit{t, rn}.value() == 0)
    err(ck, node, "E0311", "division by zero");
  if (is_cmp(op)) return TY_BOOL;
  return unrefined(ck, b);
}


// A binary operator. The operand each node leaves for later (the left one,
// or the right side of ??) is checked in this loop when it is an operator
// node itself, so that a chain of any length is no recursion; each such
// operand goes through what check_expr does for a node.
TypeId check_bin(Checker& ck, NodeId node, TypeId e) {
  const SyntaxTree& t = ck.tree();
  std::vector<BinStep> chain;
  LitChain lits;
  BinStep s = bin_pre(ck, node, e, lits);
  while (!s.down.is_none()) {
    const NodeId d = s.down;
    const TypeId de = s.down_expected;
    const bool link =
        syn::kind(t, d) == G_E_BIN && (ck.checked_stack.empty() || ck.checked_stack.back() != d);
    if (!link) break;
    ck.body().carried.clear();
    chain.push_back(std::move(s));
    s = bin_pre(ck, d, de, lits);
  }
  TypeId ty = s.type;
  if (!s.down.is_none())
    ty = bin_post(ck, s, s.coalesce ? check_expr_t(ck, s.down, TypeId::none()) : check_expr(ck, s.down, s.down_expected));
  // The literal check's facts, made only for the nodes it looks at.
  auto facts_of = [&](NodeId n, TypeId type, const LitFacts* left) {
    if (!is_arith(BinNode{t, n}.op()) || type.raw() <= 0 || BinNode{t, n}.wrapping() != 0) return LitFacts{};
    return lit_facts(t, n, left);
  };
  LitFacts facts = facts_of(s.node, ty, nullptr);
  while (!chain.empty()) {
    lit_expr_fits(ck, s.node, ty, facts.known ? &facts : nullptr);
    ty = expr_done(ck, s.node, G_E_BIN, ty);
    const NodeId below = s.node;
    s = std::move(chain.back());
    chain.pop_back();
    ty = bin_post(ck, s, ty);
    facts = facts_of(s.node, ty, below == BinNode{t, s.node}.left() ? &facts : nullptr);
  }
  lit_expr_fits(ck, node, ty, facts.known ? &facts : nullptr);
  return ty;
}

// ?. reads a field of an optional value; the result is optional.
TypeId check_optfield(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const TypeId d = deref_all(ck, check_expr(ck, FieldNode{t, node}.base()));
  if (tk(ck.types, d) != G_TK_OPT) {
    err(ck, node, "E0315", "?. needs an optional value (use . for a plain one)");
    return types_add(ck.types, G_TK_OPT, G_TY_I64, 0);
  }
  const TypeId p = deref_all(ck, type_as<InnerTy>(ck.types, d).inner);
  const NameId name = FieldNode{t, node}.field();
  TypeId ft = TY_I64;
  const int64_t k = tk(ck.types, p);
  if (k == G_TK_STRING || k == G_TK_ARRAY) {
    if (nm(ck, name) != "len") err(ck, node, "E0322", "value has no fields");
  } else if (k == G_TK_STRUCT) {
    const DeclId decl = type_as<DeclTy>(ck.types, p).decl;
    const int64_t i = field_index(ck, decl, name);
    if (i < 0) {
      // Softened, the read goes on as one of an i64 field.
      unknown_field(ck, node, p, decl, name);
    } else {
      field_check(ck, decl, i, node);
      ft = field_ty(ck, p, i);
    }
  } else {
    err(ck, node, "E0322", "value has no fields");
  }
  if (carries_ref(ck, ft))
    err(ck, node, "E0423", "a reference stored in a field or element can only be used in place or passed as a shared call argument");
  if (is_opt(ck, ft)) return ft;
  return types_add(ck.types, G_TK_OPT, ft.raw(), 0);
}

// The operand of "-" or "~" that the rules before it let through: "-" takes
// an integer, a float or a Duration, "~" an integer; the kinds refused
// earlier (optionals, chars, bools, enums, function values, type parameters)
// are not refused twice when their error is softened.
void unary_operand(Checker& ck, NodeId node, int64_t op, TypeId t) {
  const int64_t k = kind_of(ck, t);
  if (k < 0 || k == G_TK_INT || k == G_TK_FLOAT || is_opt(ck, t)) return;
  if (k == G_TK_CHAR || k == G_TK_BOOL || k == G_TK_ENUM || k == G_TK_FN || k == G_TK_TPARAM) return;
  if (k == G_TK_DUR) {
    if (op == G_O_TILDE) err(ck, node, "E0307", "this operator is not defined for a duration");
    return;
  }
  if (no_operators(k)) {
    err(ck, node, "E0310", "operators are not defined for struct, array or reference operands");
    return;
  }
  if (k == G_TK_STRING) {
    err(ck, node, "E0309", "invalid operator for strings");
    return;
  }
  operand_types(ck, node, op, t, t);
}

TypeId check_unary(Checker& ck, NodeId node, TypeId e) {
  const SyntaxTree& t = ck.tree();
  const int64_t op = UnaryNode{t, node}.op();
  const NodeId x = UnaryNode{t, node}.operand();
  const TypeId p = plain_expect(ck, e);
  const int64_t xk = syn::kind(t, x);
  // A literal or operator operand of - or ~ takes the expected number type.
  TypeId xe = TypeId::none();
  if ((op == G_O_MINUS || op == G_O_TILDE) && !p.is_none() && tk(ck.types, p) == G_TK_INT &&
      (xk == G_E_BIN || xk == G_E_UNARY || xk == G_E_INT))
    xe = p;
  if (op == G_O_MINUS && !p.is_none() && tk(ck.types, p) == G_TK_FLOAT &&
      (xk == G_E_BIN || xk == G_E_UNARY || xk == G_E_INT || xk == G_E_FLOAT))
    xe = p;
  const TypeId tt = check_expr(ck, x, xe);
  const int64_t k = kind_of(ck, tt);
  if (is_opt(ck, tt))
    err(ck, node, "E0314", "operators are not defined for optional values: unwrap with ?? or if (let x = ...)");
  if (k == G_TK_FLOAT && op != G_O_MINUS) err(ck, node, "E0306", "this operator is not defined for floats");
  if ((op == G_O_MINUS || op == G_O_TILDE) && (k == G_TK_CHAR || k == G_TK_BOOL || k == G_TK_ENUM))
    err(ck, node, "E0385",
        type_name(ck, tt) + " has only the comparisons (== != < <= > >=): convert it with as for arithmetic");
  if (k == G_TK_FN)
    err(ck, node, "E0378", "function values have no operators except == and != (the same function)");
  if (k == G_TK_TPARAM)
    err(ck, node, "E0348", "a type parameter's values can only be moved, stored, passed, returned and printed");
  if (op == G_O_BANG) {
    if (k != G_TK_BOOL) err(ck, node, "E0301", "! needs a bool, found " + type_name(ck, tt));
    return TY_BOOL;
  }
  unary_operand(ck, node, op, tt);
  return unrefined(ck, tt);
}

TypeId check_interp(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const ListId parts = InterpNode{t, node}.parts();
  for (int64_t i = 0; i < (parts.is_none() ? 0 : syn::nlen(t, parts)); i++) {
    const NodeId p = syn::node_at(t, parts, i);
    if (syn::kind(t, p) == G_E_STR) {
      set_expr_ty(ck, p, TY_STRING);
      continue;
    }
    const TypeId pt = check_expr(ck, p);
    lk_use(ck, p, pt, 0);
    const TypeId d = deref_all(ck, pt);
    const int64_t k = tk(ck.types, d);
    if (k == G_TK_VOID) err(ck, p, "E0304", "a void value cannot be interpolated");
    if (k == G_TK_FUTURE || k == G_TK_TASK) err(ck, p, "E0604", "a future cannot be printed: await it first");
    if (k == G_TK_ATOMIC) err(ck, p, "E0636", kAtomicUse);
    if (k == G_TK_FN) err(ck, p, "E0378", "a function value cannot be interpolated (it is code)");
  }
  return TY_STRING;
}

TypeId check_deref(Checker& ck, NodeId node) {
  const TypeId r = resolve(ck, check_expr(ck, OperandNode{ck.tree(), node}.operand()));
  if (tk(ck.types, r) != G_TK_REF && tk(ck.types, r) != G_TK_SEALED) {
    err(ck, node, "E0419", "only references can be dereferenced");
    return r;
  }
  const TypeId u = resolve(ck, type_as<InnerTy>(ck.types, r).inner);
  if (tk(ck.types, u) == G_TK_FN)
    err(ck, node, "E0419",
        "a reference to a function value is called (r(x)) or passed on, not dereferenced: its closure "
        "may use variables where they are, which a copy could outlive");
  return u;
}

// The stored bounds of a type; an unrefined integer has none.
bool refined(Checker& ck, TypeId r) { return int_refined(ck.types, r); }

// Whether two types have the same refinement ranges wherever they nest.
bool same_ranges_at(Checker& ck, TypeId x, TypeId y, int depth) {
  const TypeId a = resolve(ck, x), b = resolve(ck, y);
  if (depth > 64 || tk(ck.types, a) != tk(ck.types, b)) return true;
  const int64_t k = tk(ck.types, a);
  if (k == G_TK_INT) return same_bounds(ck.types, a, b);
  if (k == G_TK_ARRAY || k == G_TK_REF || k == G_TK_OPT || k == G_TK_VIEW)
    return same_ranges_at(ck, type_as<InnerTy>(ck.types, a).inner, type_as<InnerTy>(ck.types, b).inner, depth + 1);
  return true;
}

// The failure names a future or task type lists (a tree list).
bool lists_name(const Checker& ck, ListId list, NameId name) {
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; !list.is_none() && i < syn::nlen(t, list); i++)
    if (syn::name_at(t, list, i) == name) return true;
  return false;
}

// The loans the value of a parameter's reference or view carries: the
// loans it holds again, and a shared loan on the local itself.
void carry_copy(Checker& ck, NodeId node, int64_t l, NameId v, bool borrow_too) {
  const size_t li = static_cast<size_t>(l);
  std::vector<LoanId> d = dup_owned(ck, ck.body().local_uids[li]);
  if (borrow_too) {
    ck.body().cur_stmt = node.raw();
    d.push_back(borrow(ck, ck.body().local_uids[li], 1, v));
  }
  ck.body().carried = std::move(d);
}

// What using a value means for ownership: a variable of an aggregate type
// moves, a reference is moved or copied with its loans.
void use_value(Checker& ck, NodeId node, TypeId t) {
  const SyntaxTree& tr = ck.tree();
  const int64_t k = syn::kind(tr, node);
  // A cast to its operand's own type passes the operand's value on: the
  // operand is used as the cast is (a variable moves, a reference carries
  // its loans), and the mark tells owners that the value came with it.
  if (k == G_E_CAST) {
    const NodeId x = CastNode{tr, node}.operand();
    const TypeId xt = expr_ty(ck, x);
    if (xt.raw() <= 0 || !ty_same(ck, xt, t)) return;
    use_value(ck, x, xt);
    ck.node[NC_MOVE_MARKS][syn::at(tr, node)] = 1;
    return;
  }
  // Values read out of places: partial moves, stored references, copies
  // of aggregates and views (the places' own rules).
  if (k == G_E_FIELD || k == G_E_INDEX || k == G_E_DEREF || k == G_E_OPTFIELD) {
    value_moves(ck, node, t);
    return;
  }
  if (k != G_E_IDENT) return;
  const NameId v = Ident{tr, node}.name();
  const int64_t l = find_local(ck, v);
  if (is_agg(ck, t)) {
    if (l < 0) {
      err_name(ck, node, "E0403", "cannot move out of a global (borrow it with &):", v);
      return;
    }
    const size_t li = static_cast<size_t>(l);
    const int64_t flags = ck.body().local_flags[li], u = ck.body().local_uids[li];
    if ((flags & G_LF_FIELDVIEW) != 0)
      err(ck, node, "E0404",
          "a field a match binds is a read-only view of the matched value: write std::copy(...) to take it by value");
    else if ((flags & G_LF_VIEW) != 0)
      err(ck, node, "E0404", "a loop element is a read-only view: write std::copy(...) to take it by value");
    // The arena of an enclosing reserve block is borrowed by the block: E0716 says why it stays. The root
    // of a place being written while this value is typed (x.f = consume(x)) cannot move either: the
    // store would land in the moved value.
    if ((loan_mode(ck, u) != 0 && !reserving(ck, u)) || mv_held(ck, u))
      err_name(ck, node, "E0409", "cannot move a value while it is borrowed:", v);
    for (int64_t j = l + 1; j < fields_end(ck, l); j++) {
      const int64_t pf = ck.body().local_flags[static_cast<size_t>(j)];
      if ((pf & G_LF_MOVED) != 0 && (pf & G_LF_PART) == 0)
        err_name(ck, node, "E0611",
                 "a task or future was taken out of this struct, so it cannot move as a whole (put one back, or "
                 "move the others out):",
                 NameId(ck.body().local_names[static_cast<size_t>(j)]));
      set_flags(ck, j, ck.body().local_flags[static_cast<size_t>(j)] | G_LF_MOVED);
    }
    const size_t at = syn::at(tr, node);
    ck.node[NC_CLONE].set(at, (flags & G_LF_OWNED) == 0 && droppable(ck, t) ? 1 : 0);
    for (int64_t r : ck.body().reserve_stack)
      if (r == u) err_name(ck, node, "E0716", "an arena cannot be moved or dropped while a reserve block takes from it:", v);
    set_flags(ck, l, ck.body().local_flags[li] | G_LF_MOVED);
    tb_touch_local(ck, l, 2, node);
    ck.node[NC_MOVE_MARKS][at] = 1;
    const int64_t decl = ck.body().local_decls[li];
    if (decl > 0) ck.node[NC_DECL_MOVES][syn::at(tr, NodeId(decl))] |= 1;
    if (ck.nested_fns) {
      ck.closure_moves.push_back({node, DeclId(decl)});
    }
    ck.body().carried = owned(ck, u);
    if ((flags & G_LF_PARAM) != 0 && carries_ref(ck, t)) {
      ck.body().cur_stmt = node.raw();
      ck.body().carried.push_back(borrow(ck, u, 1, v));
    }
    return;
  }
  if (l < 0) return;
  const size_t li = static_cast<size_t>(l);
  const int64_t flags = ck.body().local_flags[li], u = ck.body().local_uids[li];
  if (is_ref(ck, t) || is_opt_ref(ck, t)) {
    if ((flags & G_LF_EXCL) != 0) {
      // An exclusive reference moves.
      if (loan_mode(ck, u) != 0 || mv_held(ck, u))
        err_name(ck, node, "E0409", "cannot move a value while it is borrowed:", v);
      set_flags(ck, l, ck.body().local_flags[li] | G_LF_MOVED);
      ck.body().carried = owned(ck, u);
      // A mut reference parameter refers to its caller's data, which no
      // loan of this function names: the moved reference carries an
      // exclusive loan on the parameter, so that what receives it is
      // exclusive too and is never taken for static data.
      if ((flags & G_LF_PARAM) != 0 && ck.body().carried.empty()) {
        ck.body().cur_stmt = node.raw();
        ck.body().carried.push_back(borrow(ck, u, 2, v));
      }
      return;
    }
    if ((flags & G_LF_STATIC) != 0) {
      ck.body().carried = dup_owned(ck, u);
      return;
    }
    // A copied reference carries the loans the local holds; only one that
    // holds none of its own (a parameter's refers to its caller's data)
    // lends the local itself.
    carry_copy(ck, node, l, v, (flags & G_LF_PARAM) != 0 || owned(ck, u).empty());
    return;
  }
  const bool view =
      kind_of(ck, t) == G_TK_VIEW || (is_opt(ck, t) && kind_of(ck, type_as<InnerTy>(ck.types, resolve(ck, t)).inner) == G_TK_VIEW);
  if (view) {
    if ((flags & G_LF_EXCL) != 0) return;
    carry_copy(ck, node, l, v, (flags & G_LF_PARAM) != 0);
    return;
  }
  if (carries_ref(ck, t)) carry_copy(ck, node, l, v, (flags & G_LF_PARAM) != 0);
}

}  // namespace

// The tree is walked with a stack of its own, so that a chain of operators
// of any length is no recursion.
bool is_pure_expr(const SyntaxTree& t, NodeId n) {
  SmallStack todo(NodeId(n).raw());
  while (!todo.empty()) {
    const NodeId x(todo.pop());
    if (x.is_none()) continue;
    const int64_t k = syn::kind(t, x);
    if (k == G_E_INT || k == G_E_STR || k == G_E_CHAR || k == G_E_BOOL || k == G_E_IDENT || k == G_E_PATH) continue;
    if (k == G_E_BIN || k == G_E_INDEX) {
      todo.push((k == G_E_BIN ? BinNode{t, x}.left() : IndexNode{t, x}.base()).raw());
      todo.push((k == G_E_BIN ? BinNode{t, x}.right() : IndexNode{t, x}.index()).raw());
    } else if (k == G_E_UNARY) {
      todo.push(UnaryNode{t, x}.operand().raw());
    } else if (k == G_E_FIELD || k == G_E_CAST || k == G_E_DEREF) {
      todo.push(InnerExpr{t, x}.inner().raw());
    } else {
      return false;
    }
  }
  return true;
}

std::string int_word(Checker& ck, TypeId r) {
  return std::string(type_as<IntTy>(ck.types, r).is_signed ? "i" : "u") + std::to_string(8 * type_as<IntTy>(ck.types, r).width);
}

// E0312 when an integer literal does not fit the width and signedness of t.
void lit_fits(Checker& ck, NodeId node, TypeId t) {
  const SyntaxTree& tr = ck.tree();
  const TypeId r = resolve(ck, t);
  if (tk(ck.types, r) != G_TK_INT) return;
  const int64_t v = WordLit{tr, node}.value(), w = type_as<IntTy>(ck.types, r).width, n = 8 * w;
  const bool sgn = type_as<IntTy>(ck.types, r).is_signed;
  bool fits = true;
  if (w < 8 && sgn)
    fits = v >= -(int64_t{1} << (n - 1)) && v <= (int64_t{1} << (n - 1)) - 1;
  else if (w < 8)
    fits = v >= 0 && v <= (int64_t{1} << n) - 1;
  else if (!sgn)
    fits = !(IntLit{tr, node}.negated() == 1 && v != 0);  // a character literal has no minus
  if (!fits) err(ck, node, "E0312", "this literal does not fit " + int_word(ck, r));
}

void expr_row_fault(const Checker& ck, NodeId n) {
  syn::at(ck.tree(), n);
  internal_failure("node " + std::to_string(n.raw()) + " outside the expression types");
}

ZeroedColumn::Row expr_type(Checker& ck, NodeId n) { return ck.node[NC_EXPR_TYPE][expr_row(ck, n)]; }

TypeId unrefined(Checker& ck, TypeId t) {
  if (t.raw() >= 1 && t.raw() <= 8) return t;  // a plain integer type of up to 64 bits
  const TypeId r = resolve(ck, t);
  if (tk(ck.types, r) != G_TK_INT || (r.raw() >= 1 && r.raw() <= 8)) return t;
  if (!refined(ck, r)) return type_as<IntTy>(ck.types, r).width == 8 && type_as<IntTy>(ck.types, r).is_signed ? TY_I64 : TypeId(t);
  static constexpr int64_t ids[2][5] = {{1, 3, 5, 7, 17}, {2, 4, 6, 8, 18}};
  const int64_t w = type_as<IntTy>(ck.types, r).width;
  const int64_t col = w == 1 ? 0 : w == 2 ? 1 : w == 4 ? 2 : w == 8 ? 3 : 4;
  return TypeId(ids[type_as<IntTy>(ck.types, r).is_signed ? 1 : 0][col]);
}

// A condition: the operands of && || and ! are conditions, each checked
// and typed bool before the operator node is. The tree of operators is
// walked with a stack of its own (a node pushed negated waits for its
// operands), so a chain of any length is no recursion.
void check_cond(Checker& ck, NodeId x) {
  const SyntaxTree& t = ck.tree();
  SmallStack todo(NodeId(x).raw());
  while (!todo.empty()) {
    const int64_t w = todo.pop();
    if (w < 0) {
      set_expr_ty(ck, NodeId(-w), TY_BOOL);
      continue;
    }
    const NodeId n(w);
    const int64_t k = syn::kind(t, n);
    if (k == G_E_UNARY && UnaryNode{t, n}.op() == G_O_BANG) {
      todo.push(-w);
      todo.push(UnaryNode{t, n}.operand().raw());
      continue;
    }
    if (k == G_E_BIN && (BinNode{t, n}.op() == G_O_ANDAND || BinNode{t, n}.op() == G_O_OROR)) {
      todo.push(-w);
      todo.push(BinNode{t, n}.right().raw());
      todo.push(BinNode{t, n}.left().raw());
      continue;
    }
    const TypeId ty = check_expr(ck, n);
    if (kind_of(ck, ty) != G_TK_BOOL)
      err(ck, n, "E0301", "a condition must be a bool, found " + type_name(ck, ty));
    set_expr_ty(ck, n, TY_BOOL);
  }
}

bool imm_of(const Checker& ck, NodeId n) { return imm_of(ck.tree(), n); }

int64_t simple_local(const Checker& ck, NodeId n) {
  return syn::kind(ck.tree(), n) == G_E_IDENT ? find_local(ck, Ident{ck.tree(), n}.name()) : -1;
}

bool in_pure(const Checker& ck) { return !cur_fn(ck).is_none() && FnDecl{ck.tree(), cur_fn(ck)}.is_pure() == 1; }

void pure_check_global(Checker& ck, NodeId node, NameId name) {
  if (in_pure(ck) && VarDecl{ck.tree(), sym_decl(ck, name)}.is_let() != 1)
    err_name(ck, node, "E0902", "a pure function cannot use a mutable global:", name);
}

NodeId read_base(const Checker& ck, NodeId n) {
  const SyntaxTree& t = ck.tree();
  while (syn::kind(t, n) == G_E_FIELD || syn::kind(t, n) == G_E_INDEX) n = InnerExpr{t, n}.inner();
  return n;
}

void path_module_check(Checker& ck, NodeId node) { path_module_check_at(ck, node); }

TypeId int_to_float(Checker& ck, NodeId node, TypeId t) {
  SyntaxTree& tr = ck.tree();
  tr.strings.push_back(std::to_string(IntLit{tr, node}.value()));
  AnyNode{tr, node}.set_kind(G_E_FLOAT);
  const FloatLit lit{tr, node};
  lit.set_digits(static_cast<int64_t>(tr.strings.size()) - 1);
  lit.set_suffix(0);
  set_expr_ty(ck, node, TypeId(t));
  return t;
}

void anchor_mismatch(Checker& ck, NodeId node, TypeId expected, TypeId found) {
  const TypeId e = resolve(ck, expected), f = resolve(ck, found);
  if (e.raw() <= 0 || f.raw() <= 0 || tk(ck.types, e) != G_TK_FN || tk(ck.types, f) != G_TK_FN) return;
  if (!fn_sig_alike(ck, e, f, false)) return;
  auto word = [&](TypeId x) {
    const std::string w = fn_anchor_word(ck, x);
    return w.empty() ? std::string("no parameter") : w;
  };
  const std::string head = "expected " + type_name(ck, e) + ", found " + type_name(ck, f) + ": ";
  if (fn_static(ck, e) && !fn_static(ck, f))
    err(ck, node, "E0456",
        head + "the type's result is static, and this function's is not (it is anchored to " + word(f) +
            "): give one whose result is static, written -> static T or of let globals with no reference parameter "
            "(docs/STATIC.md)");
  else if (fn_static(ck, f) && !fn_static(ck, e))
    err(ck, node, "E0456",
        head + "this function's result is static, and the type's is anchored to " + word(e) +
            ": a function type says which it is, so write the type -> static T");
  else
    err(ck, node, "E0456",
        head + "this function's result is anchored to " + word(f) + ", the type's to " + word(e) +
            " (a call's result borrows the argument its anchor names)");
}

void mismatch(Checker& ck, NodeId node, TypeId expected, TypeId found) {
  const TypeId e = resolve(ck, expected), f = resolve(ck, found);
  const int64_t ke = e.raw() > 0 ? tk(ck.types, e) : -1, kf = f.raw() > 0 ? tk(ck.types, f) : -1;
  const std::string head = "expected " + type_name(ck, e) + ", found " + type_name(ck, f);
  if (e.raw() > 0 && f.raw() > 0 && ke == kf && (ke == G_TK_ARRAY || ke == G_TK_REF || ke == G_TK_OPT) &&
      kind_of(ck, type_as<InnerTy>(ck.types, e).inner) == G_TK_IFACE && kind_of(ck, type_as<InnerTy>(ck.types, f).inner) == G_TK_STRUCT) {
    const std::string inner = type_name(ck, type_as<InnerTy>(ck.types, e).inner);
    err(ck, node, "E0301",
        head + ": a struct becomes an interface value only as a value (store it as " + inner +
            " first, or take a type parameter T: " + inner + ")");
    return;
  }
  if (e.raw() > 0 && f.raw() > 0 && ke == G_TK_TPARAM && !foreign_ty(ck, e)) {
    err(ck, node, "E0301",
        head + ": a type parameter takes only a value of type " + type_name(ck, e) +
            " (a parameter, or what a call gives), not a literal or a value of another type");
    return;
  }
  if (e.raw() > 0 && f.raw() > 0 && ke == G_TK_FN && kf == G_TK_FN && fn_sig_alike(ck, e, f, false)) {
    anchor_mismatch(ck, node, e, f);
    return;
  }
  err(ck, node, "E0301", head);
}

bool void_call(Checker& ck, NodeId node, TypeId t) {
  if (t.is_none() || kind_of(ck, t) != G_TK_VOID) return false;
  const SyntaxTree& tr = ck.tree();
  while (syn::kind(tr, node) == G_E_TRY || syn::kind(tr, node) == G_E_AWAIT) node = OperandNode{tr, node}.operand();
  if (syn::kind(tr, node) == G_E_CALL) {
    const NodeId c = CallNode{tr, node}.callee();
    if (syn::kind(tr, c) == G_E_IDENT && sym(ck, Ident{tr, c}.name()) == 0) {
      const std::string& name = nm(ck, Ident{tr, c}.name());
      if (name == "trap" || name == "exit" || name == "abort" || name == "panic") return false;
    }
  }
  return true;
}

bool accepts(Checker& ck, TypeId expected, TypeId found, bool nested) {
  const TypeId e = resolve(ck, expected), f = resolve(ck, found);
  if (e == f || e.raw() <= 0 || f.raw() <= 0) return true;
  TypeTable& ty = ck.types;
  const int64_t ke = tk(ty, e), kf = tk(ty, f);
  if (ck.arg_mode && ke == G_TK_REF && kind_of(ck, type_as<RefTy>(ty, e).target) != G_TK_SEALED) {
    TypeId sealed = TypeId::none();
    if (kf == G_TK_SEALED) sealed = f;
    else if (kf == G_TK_REF && kind_of(ck, type_as<RefTy>(ty, f).target) == G_TK_SEALED) sealed = resolve(ck, type_as<RefTy>(ty, f).target);
    if (!sealed.is_none()) {
      const TypeId p = resolve(ck, type_as<InnerTy>(ty, sealed).inner);
      const TypeId target = resolve(ck, type_as<InnerTy>(ty, e).inner);
      return ty_same(ck, target, p) || (tk(ty, target) == tk(ty, p) && accepts(ck, target, p, true));
    }
  }
  if (ke == G_TK_REF && kf == G_TK_SHARED) {
    const TypeId target = resolve(ck, type_as<InnerTy>(ty, e).inner), p = resolve(ck, type_as<InnerTy>(ty, f).inner);
    return ty_same(ck, target, p) || (tk(ty, target) == tk(ty, p) && accepts(ck, target, p, true));
  }
  // A type parameter of another declaration is judged where it is bound.
  if (foreign_ty(ck, e) || foreign_ty(ck, f)) return true;
  if (ke == G_TK_TPARAM || kf == G_TK_TPARAM) return false;
  if (ke == G_TK_FLOAT || kf == G_TK_FLOAT || ke == G_TK_DUR || kf == G_TK_DUR) return true;
  if (kf == G_TK_NONE) return ke == G_TK_OPT;
  if (ke == G_TK_OPT && kf != G_TK_OPT) return accepts(ck, type_as<OptTy>(ty, e).payload, f, nested);
  if (ke == G_TK_IFACE && kf == G_TK_STRUCT) return conform_tag(ck, type_as<StructTy>(ty, f).decl, type_as<IfaceTy>(ty, e).decl) > 0;
  if (ke == G_TK_REF && kind_of(ck, type_as<RefTy>(ty, e).target) == G_TK_ARRAY &&
      ck.types.term[static_cast<size_t>(resolve(ck, type_as<RefTy>(ty, e).target).raw())] == 0) {
    TypeId view = TypeId::none();
    if (kf == G_TK_VIEW) view = f;
    else if (kf == G_TK_REF && kind_of(ck, type_as<RefTy>(ty, f).target) == G_TK_VIEW) view = resolve(ck, type_as<RefTy>(ty, f).target);
    if (!view.is_none()) return accepts(ck, type_as<InnerTy>(ty, resolve(ck, type_as<InnerTy>(ty, e).inner)).inner, type_as<InnerTy>(ty, view).inner, true);
  }
  if (ke != kf) return false;
  switch (ke) {
    case G_TK_VIEW: return accepts(ck, type_as<ViewTy>(ty, e).elem, type_as<InnerTy>(ty, f).inner, true);
    case G_TK_INT:
      if (resolve(ck, unrefined(ck, e)) != resolve(ck, unrefined(ck, f))) return false;
      return !nested || bounds_within(ty, f, e);
    case G_TK_ARRAY:
    case G_TK_REF:
    case G_TK_OPT:
    case G_TK_RREF:
      if (kind_of(ck, type_as<InnerTy>(ty, e).inner) == G_TK_IFACE && kind_of(ck, type_as<InnerTy>(ty, f).inner) == G_TK_STRUCT) return false;
      return accepts(ck, type_as<InnerTy>(ty, e).inner, type_as<InnerTy>(ty, f).inner, true);
    case G_TK_STRUCT:
    case G_TK_ENUM: return type_as<DeclTy>(ty, e).decl == type_as<DeclTy>(ty, f).decl;
    case G_TK_FN:
    case G_TK_PTR: return ty_same(ck, e, f);
    // A task block's handle goes where &Tasks(F) of other failures is
    // expected: which failures it may bring is judged where it is passed
    // on (E0645), not as a type.
    case G_TK_TASKS: return true;
    // An Atomic of another declaration's type parameter (&Atomic(T) of a
    // generic callee): inference binds the parameter from the payload, or
    // reports the clash with what binds it elsewhere.
    case G_TK_ATOMIC: return foreign_ty(ck, type_as<AtomicTy>(ty, e).value) || ty_same(ck, e, f);
    default:
      // Interfaces, unions, Shared, Weak, Sealed, Atomic, task groups, tasks
      // and futures: the declaration and the payloads must be the same, or
      // a value would be used with another type's layout and tags.
      return ty_same(ck, e, f);
  }
}

TypeId check_expr(Checker& ck, NodeId node, TypeId e) {
  if (!ck.checked_stack.empty() && ck.checked_stack.back() == NodeId(node)) {
    // Checked ahead of its turn (a method call's receiver): the type stands.
    ck.checked_stack.pop_back();
    ck.body().carried.clear();
    return expr_ty(ck, node);
  }
  ExprDepth depth(ck, node);
  ck.body().carried.clear();
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, node);
  if (k == G_E_ASSIGN && NodeId(node) != ck.body().stmt_expr)
    err(ck, node, "E0304", "an assignment has no value: write it as a statement of its own");
  TypeId ty = TY_VOID;
  switch (k) {
    case G_E_INT: ty = check_int_lit(ck, node, e); break;
    case G_E_STR: ty = TY_STRING; break;
    case G_E_CHAR: ty = TY_CHAR; break;
    case G_E_BOOL: ty = TY_BOOL; break;
    case G_E_IDENT: ty = check_ident(ck, node); break;
    case G_E_PATH: ty = check_path(ck, node); break;
    case G_E_BIN: ty = check_bin(ck, node, e); break;
    case G_E_UNARY: ty = check_unary(ck, node, e); break;
    case G_E_INTERP: ty = check_interp(ck, node); break;
    case G_E_DEREF: ty = check_deref(ck, node); break;
    case G_E_NONE: ty = !e.is_none() && is_opt(ck, e) ? resolve(ck, e) : TY_NONE; break;
    case G_E_DUR: ty = TY_DUR; break;
    case G_E_FLOAT: {
      const TypeId p = plain_expect(ck, e);
      const int64_t suffix = FloatLit{t, node}.suffix();
      ty = suffix == 0 && !p.is_none() && tk(ck.types, p) == G_TK_FLOAT ? p
           : suffix == G_K_F32                                         ? TY_F32
                                                                        : TY_F64;
      break;
    }
    case G_E_ASSIGN: ty = TypeId(check_assign(ck, node)); break;
    case G_E_CALL:
      ty = check_call(ck, node, e);
      // Whether it can fail is known only here (an async callee's future
      // fails with its wait, depending on the calling body): lowering reads it.
      ck.node[NC_CALL_CAN_FAIL][syn::at(t, node)] = syn::count_of(t, call_fails(ck, node)) > 0 ? 1 : 0;
      break;
    case G_E_INDEX: ty = check_index(ck, node); break;
    case G_E_FIELD: ty = check_field(ck, node); break;
    case G_E_CAST: ty = check_cast(ck, node); break;
    case G_E_ARRAY: ty = check_array_expr(ck, node, e); break;
    case G_E_STRUCT: ty = check_struct_expr(ck, node, e); break;
    case G_E_MATCH:
      ty = check_match(ck, node, true, e);
      if (is_ref(ck, ty)) err(ck, node, "E0431", "match expressions producing references are not supported");
      break;
    case G_E_REF:
      ty = check_ref(ck, node);
      region_ref_check(ck, node, ty);
      break;
    case G_E_TRY: ty = check_try(ck, node, e); break;
    case G_E_OPTFIELD: ty = check_optfield(ck, node); break;
    case G_E_NEW: ty = check_new(ck, node, e); break;
    case G_E_NEWARENA: ty = check_new_arena(ck, node); break;
    case G_E_VARIANT: ty = check_variant_of(ck, node); break;
    case G_E_AWAIT: ty = check_await(ck, node); break;
    case G_E_SPREAD:
      err(ck, node, "E0359", "... passes an array as a function's variadic arguments: f(a, ...xs)");
      ty = TY_VOID;
      break;
    case G_E_FN: ty = check_fn_expr(ck, node, e); break;
    case G_E_TAKE: ty = check_take(ck, node); break;
    case G_E_TMPREF: ty = check_tmpref(ck, node, e); break;
    default:
      err(ck, node, "E0102", "expected an expression");
      ty = TY_VOID;
  }
  return expr_done(ck, node, k, ty);
}

TypeId check_expr_t(Checker& ck, NodeId node, TypeId x) {
  const TypeId t = check_expr(ck, node, x);
  if (x.is_none()) {
    use_value(ck, node, t);
    return t;
  }
  const TypeId xr = resolve(ck, x);
  // A value of the very scalar type expected (no refinement of its own, no
  // character literal, whose fit is checked below): none of the checks
  // below has anything to say of it.
  if (xr == resolve(ck, t)) {
    const int64_t kx = tk(ck.types, xr);
    if ((kx == G_TK_BOOL || kx == G_TK_STRING || kx == G_TK_CHAR || (kx == G_TK_INT && !refined(ck, xr))) &&
        syn::kind(ck.tree(), node) != G_E_CHAR) {
      use_value(ck, node, t);
      return t;
    }
  }
  if (void_call(ck, node, t) && tk(ck.types, xr) != G_TK_VOID)
    err(ck, node, "E0304", "a void value cannot be used as a value");
  const bool xref = is_ref(ck, x), tref = is_ref(ck, t);
  if (xref && tref && carry_mode(ck, ck.body().carried) == 2) {
    if (!same_ranges_at(ck, x, t, 0)) mismatch(ck, node, x, t);
    const TypeId a = resolve(ck, type_as<InnerTy>(ck.types, xr).inner), b = resolve(ck, type_as<InnerTy>(ck.types, resolve(ck, t)).inner);
    if (tk(ck.types, a) == G_TK_ARRAY && ck.types.term[static_cast<size_t>(a.raw())] == 0 &&
        tk(ck.types, b) == G_TK_ARRAY && ck.types.term[static_cast<size_t>(b.raw())] != 0 &&
        NodeId(node).raw() != ck.body().cur_arg)
      err(ck, node, "E0344",
          type_name(ck, b) + " has a fixed length: an exclusive reference to it cannot be a &T[] (which may grow it)");
  }
  if (xref != tref) {
    const bool allowed = (tref && is_opt_ref(ck, x)) || (xref && kind_of(ck, t) == G_TK_VIEW) ||
                         tk(ck.types, xr) == G_TK_TPARAM;
    if (!allowed) {
      if (xref)
        err(ck, node, "E0417", "expected a reference (&root::&path)");
      else
        err(ck, node, "E0418", "expected a value but found a reference (dereference it with *)");
    }
  }
  const int64_t k = kind_of(ck, t);
  const bool o = is_opt(ck, x);
  const size_t at = syn::at(ck.tree(), node);
  if (o && k != G_TK_OPT && k != G_TK_NONE) ck.node[NC_COERCE][at] = static_cast<int32_t>(Coercion::wrap_opt().word());
  if (!o && k == G_TK_NONE) err(ck, node, "E0315", "none needs an optional type (T?)");
  if (!o && k == G_TK_OPT)
    err(ck, node, "E0314", "an optional value must be unwrapped first: use ?? or if (let x = ...)");
  TypeId e = xr;
  if (o && k != G_TK_OPT) e = resolve(ck, type_as<InnerTy>(ck.types, xr).inner);
  const TypeId f = resolve(ck, t);
  const int64_t ke = tk(ck.types, e), kf = tk(ck.types, f);
  // Array lengths, instances' type arguments and function types' anchors.
  terms_fit(ck, node, e, f);
  if (!o) refine_store(ck, node, e, f);
  if ((ke == G_TK_FUTURE || ke == G_TK_TASK) && kf != ke)
    err(ck, node, "E0301", "expected " + type_name(ck, e) + ", found " + type_name(ck, f));
  if ((ke == G_TK_FUTURE || ke == G_TK_TASK) && kf == ke) {
    const std::string w = ke == G_TK_FUTURE ? "future" : "task", W = ke == G_TK_FUTURE ? "Future" : "Task";
    const ListId fl = type_as<FutureTy>(ck.types, f).fails, el = type_as<FutureTy>(ck.types, e).fails;
    for (int64_t i = 0; !fl.is_none() && i < syn::nlen(ck.tree(), fl); i++) {
      const NameId name = syn::name_at(ck.tree(), fl, i);
      if (!lists_name(ck, el, name))
        err_name(ck, node, "E0510",
                 "this " + w + " can fail with a failure its written type does not list (write " + W +
                     "(T | F ...), or leave the type out):",
                 name);
    }
  }
  const bool chr = syn::kind(ck.tree(), node) == G_E_CHAR && ke == G_TK_INT;
  if (!chr && k != G_TK_NONE && !accepts(ck, e, f, false)) mismatch(ck, node, e, f);
  if (chr) lit_fits(ck, node, unrefined(ck, e));
  if (ke == G_TK_IFACE && kf == G_TK_STRUCT) {
    if (o) err(ck, node, "E0318", "store it as " + type_name(ck, e) + " first: an optional of an interface takes one");
    ck.node[NC_COERCE][at] = static_cast<int32_t>(Coercion::box_as(e).word());
  }
  if ((ke == G_TK_FLOAT || kf == G_TK_FLOAT || ke == G_TK_DUR || kf == G_TK_DUR) && ke != G_TK_TPARAM &&
      kf != G_TK_TPARAM && e != f && k != G_TK_NONE && kf != G_TK_OPT) {
    const std::string hint = ke == G_TK_DUR && kf == G_TK_INT   ? "multiply it by a unit (1ms * n)"
                             : kf == G_TK_DUR && ke == G_TK_INT ? "divide it by a unit (d / 1ms)"
                                                                : "convert with as";
    err(ck, node, "E0301", "expected " + type_word(ck, e) + ", found " + type_word(ck, f) + ": " + hint);
  }
  use_value(ck, node, t);
  return t;
}

// ---- refinement stores ------------------------------------------------------------------

void refine_store(Checker& ck, NodeId node, TypeId target, TypeId value) {
  const TypeId tr = resolve(ck, target);
  if (tk(ck.types, tr) != G_TK_INT || !refined(ck, tr)) return;
  const int64_t lo = ck.types.lo[static_cast<size_t>(tr.raw())], hi = ck.types.hi[static_cast<size_t>(tr.raw())];
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, node) == G_E_INT) {
    const int64_t v = IntLit{t, node}.value();
    if (v < lo || v > hi)
      err(ck, node, "E0813",
          "the value is outside the range of its refinement type (" + std::to_string(lo) + " to " +
              std::to_string(hi) + ")");
    return;
  }
  const TypeId vr = resolve(ck, value);
  if (tk(ck.types, vr) == G_TK_INT && bounds_within(ck.types, vr, tr)) return;
  ck.node[NC_REFINE_STORE][syn::at(t, node)] = static_cast<int32_t>(tr.raw());
}

}  // namespace kvc
