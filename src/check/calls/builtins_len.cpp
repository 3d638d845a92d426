// The builtins of values: len of a string or an array, std::type_name,
// std::to_static, std::compile_error, hash and equal.
//
// A block that meets an argument of the wrong kind (an error given with
// --soften) never goes on to read that argument's type as if it were of
// the expected kind: it checks the remaining arguments, gives void and
// marks the call so that lowering refuses it.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

using std::string_view_literals::operator""sv;

namespace {

NodeId arg_at(const Checker& ck, NodeId call, int64_t i) {
  return syn::node_at(ck.tree(), CallNode{ck.tree(), call}.args(), i);
}

// The type is tested twice, first as it stands after references are looked through and again after
// resolve, so a reference to a string or an array passes as the string itself would. Both kinds
// give i64. Whatever falls through is an error, and the call is refused so that its void type
// never reaches lowering.
TypeId check_len(Checker& ck, NodeId call, NameId name) {
  if (!builtin_arity(ck, call, 1, name)) return TY_VOID;
  const SyntaxTree& t = ck.tree();
  const NodeId arg = arg_at(ck, call, 0);
  const TypeId d = deref_all(ck, check_expr(ck, arg));
  const int64_t k = tk(ck.types, d);
  if (k == G_TK_STRING || k == G_TK_ARRAY) return TY_I64;
  const TypeId r = resolve(ck, d);
  const int64_t rk = tk(ck.types, r);
  if (rk == G_TK_STRING || rk == G_TK_ARRAY) return TY_I64;
  std::string message = "len() takes a string or an array, not a " + type_name(ck, r);
  if (rk == G_TK_STRUCT) {
    // The struct's own len method, found by the name written in its impl.
    const NameId sname = StructDecl{t, type_as<StructTy>(ck.types, r).decl}.name();
    const NameId len = intern_name(ck, "len");
    // The hint appears only if some impl gives this struct a method named len. For a variable q it
    // reads "its length is a method, q.len()"; an argument that is not a bare name is shown as
    // x.len(). One match is enough, hence the break.
    for (size_t i = 0; i < ck.ps.impl_methods.size(); i++)
      if (NameId(ck.ps.impl_method_names[i]) == len && method_struct(ck, DeclId(ck.ps.impl_methods[i])) == sname) {
        message +=
            ": its length is a method, " +
            (syn::kind(t, arg) == G_E_IDENT ? shown_name(ck, Ident{t, arg}.name()) : std::string("x")) + ".len()";
        break;
      }
  }
  err(ck, call, "E0353", message);
  refuse_call(ck, call);
  return TY_VOID;
}

// The argument is read as a type, not checked as an expression. Its id is stored on the call node,
// the one place this check leaves the named type, since the result itself is just a string. A void
// type refuses the call.
TypeId check_type_name(Checker& ck, NodeId call, NameId name) {
  if (!builtin_arity(ck, call, 1, name)) return TY_VOID;
  const TypeId ty = type_arg(ck, arg_at(ck, call, 0));
  if (ty == TY_VOID) refuse_call(ck, call);
  CallNode{ck.tree(), call}.set_named_type(ty.raw());
  return TY_STRING;
}

// The tests run from the type's kind to what the value holds, and the first that fails supplies
// the single message. The loans are copied right after the argument is checked, because they are
// what static_loans judges and carried is emptied before returning. A refused call still gets the
// type &T, so the code around it is checked against a sensible type.
TypeId check_to_static(Checker& ck, NodeId call, NameId name) {
  if (!builtin_arity(ck, call, 1, name)) return TY_VOID;
  const NodeId arg = arg_at(ck, call, 0);
  const TypeId T = resolve(ck, check_expr_t(ck, arg, TypeId::none()));
  const int64_t k = tk(ck.types, T);
  const std::vector<LoanId> loans = ck.body().carried;
  const char* message = nullptr;
  if (k == G_TK_REF || k == G_TK_RREF || k == G_TK_VIEW)
    message = "std::to_static takes a value, which it moves: not a reference or a view";
  else if (k == G_TK_ARENA || k == G_TK_TASK || k == G_TK_TASKS || k == G_TK_FUTURE || k == G_TK_VOID)
    message = "std::to_static takes a value that can live as long as the program: not an arena, a task, a future or "
              "void";
  else if (holds_rref(ck, T))
    message = "std::to_static cannot keep objects in a region: the region ends before the program does";
  else if (static_loans(ck, loans) == 0)
    message =
        "std::to_static cannot keep a value that holds references to variables: they end before the program does";
  if (message != nullptr) {
    err(ck, arg, "E0451", message);
    refuse_call(ck, call);
  }
  ck.body().carried.clear();
  return types_add(ck.types, G_TK_REF, T.raw(), -1);
}

TypeId check_compile_error(Checker& ck, NodeId call, NameId name) {
  if (!builtin_arity(ck, call, 1, name)) return TY_VOID;
  ce_message(ck, arg_at(ck, call, 0));
  // Control does not continue past this call, so the path is marked as ended for the checks that
  // follow.
  ck.body().path_ended = true;
  return TY_VOID;
}

bool is_place(int64_t k) { return k == G_E_IDENT || k == G_E_INDEX || k == G_E_FIELD || k == G_E_DEREF; }

// The first argument fixes the type in prev and the second is held to it; hash runs the loop once
// and compares nothing. The result type is given even after an error.
TypeId check_hash_equal(Checker& ck, NodeId call, NameId name, bool equal) {
  const int64_t n = equal ? 2 : 1;
  if (!builtin_arity(ck, call, n, name)) return TY_VOID;
  const SyntaxTree& t = ck.tree();
  TypeId prev = TY_VOID;
  for (int64_t i = 0; i < n; i++) {
    const NodeId arg = arg_at(ck, call, i);
    TypeId ty;
    // With an optional i64 o, equal(o, 5) checks 5 against the optional; if the type comes back as
    // plain i64, ty becomes prev and the comparison below passes. A place such as a variable or
    // field skips this and must have the same type itself.
    if (i == 1 && prev.raw() > 0 && tk(ck.types, prev) == G_TK_OPT && !is_place(syn::kind(t, arg))) {
      // A plain value compared with an optional is taken as that optional.
      const TypeId d = deref_all(ck, check_expr_t(ck, arg, prev));
      ty = ty_same(ck, d, prev) ? d : prev;
    } else {
      ty = deref_all(ck, check_expr(ck, arg, i == 1 && prev.raw() > 0 ? prev : TypeId::none()));
    }
    if (carries_ref(ck, ty) || holds_rref(ck, ty))
      err(ck, call, "E0355", "hash and equal work on values, not on references they hold");
    if (holds_atomic(ck, ty) || is_linear(ck, ty) || holds_task(ck, ty))
      err(ck, call, "E0355", "hash and equal cannot read an Atomic, a task or a future");
    if (i == 0)
      prev = resolve(ck, ty);
    else if (!ty_same(ck, ty, prev))
      err(ck, call, "E0354", "equal compares two values of the same type");
  }
  return equal ? TY_BOOL : TY_I64;
}

}  // namespace

// False means the arguments have already been checked and the call refused, so a caller must
// return at once and not check them again.
bool builtin_arity(Checker& ck, NodeId call, int64_t n, NameId name) {
  const SyntaxTree& t = ck.tree();
  const ListId args = CallNode{t, call}.args();
  const int64_t count = args.is_none() ? 0 : syn::nlen(t, args);
  if (count == n) return true;
  argc_check(ck, call, n, name);
  // Softened: every argument is still checked, but the call has no sound
  // meaning.
  for (int64_t i = 0; i < count; i++) {
    check_expr(ck, syn::node_at(ck.tree(), args, i));
  }
  ck.body().carried.clear();
  refuse_call(ck, call);
  return false;
}

TypeId check_value_builtin(Checker& ck, NodeId call, NameId name, const std::string& text) {
  if (text == "len"sv) return check_len(ck, call, name);
  if (text == "std::type_name"sv) return check_type_name(ck, call, name);
  if (text == "std::to_static"sv) return check_to_static(ck, call, name);
  if (text == "std::compile_error"sv) return check_compile_error(ck, call, name);
  // Any other text lands here and is taken as hash unless it is equal, so callers must pass no
  // name outside this family.
  return check_hash_equal(ck, call, name, text == "equal"sv);
}

}  // namespace kvc
