// The builtins below the language's safe values: raw addresses of strings,
// arrays and numbers (the runtime's own, with the loads, stores, atomics
// and offsets of an Address, system calls, code addresses and target
// tests), the C pointer of a referenced value, and u64 arithmetic whose
// result is a pair of u64 (add with carry, subtract with borrow, wide
// multiply).
#include "check/calls/builtin_rows.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"
#include "support/fail.h"

namespace kvc {

using std::string_view_literals::operator""sv;

namespace {

// Checks the builtins that work on raw addresses and the u64 arithmetic that returns pairs.
// address_rows picks the check by name, and most checks run in the same order: runtime_only for
// what belongs to the runtime, the argument count, the Address in the first argument, then the
// other operands. After a softened error the remaining operands are still checked, with no
// expected type if need be, and a harmless type is returned, so that one mistake does not leave
// parts of the call without types.
bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The last word tells the two pointer kinds apart: 1 makes an Address, 0 the C pointer that
// check_pointer_to builds.
TypeId address_of_type(Checker& ck, TypeId t) { return types_add(ck.types, G_TK_PTR, t.raw(), 1); }

// The Address an operation works on: the first argument with references,
// Shared and Sealed layers stripped; none (after a softened E0353) when it
// is no Address, so no other type's operands are read as an Address's.
TypeId address_operand(Checker& ck, NodeId call, const std::string& what) {
  const TypeId a = address_arg(ck, call, row_arg(ck, call, 0), what);
  return tk(ck.types, a) == G_TK_PTR && type_as<PtrTy>(ck.types, a).is_address ? a : TypeId::none();
}

// The operands after the Address, checked against t (none: no expected type).
void rest_against(Checker& ck, NodeId call, int64_t from, int64_t to, TypeId t) {
  // Also stops at the real argument count, so a caller may name a range that is longer than the
  // call.
  for (int64_t i = from; i < to && i < row_argc(ck, call); i++) check_expr_t(ck, row_arg(ck, call, i), t);
}

bool loads_and_stores(int64_t k) {
  return k == G_TK_INT || k == G_TK_FLOAT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_PTR;
}

// The Address points at what the storage holds: a string gives u8, a reference to an i64[] gives
// i64, and a reference to a single number, bool, char or pointer gives that type. An array has to
// come by reference; passed as a value it is refused.
TypeId check_address_of(Checker& ck, NodeId call, NameId name) {
  runtime_only(ck, call, "address_of");
  // When row_arity gives false it has already checked every argument and marked the call, so
  // returning is enough. The same holds for the other checks here.
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  const TypeId t = resolve(ck, check_expr(ck, row_arg(ck, call, 0)));
  if (t == TY_STRING) return address_of_type(ck, TY_U8);
  if (tk(ck.types, t) == G_TK_REF) {
    const TypeId r = resolve(ck, type_as<InnerTy>(ck.types, t).inner);
    if (tk(ck.types, r) == G_TK_ARRAY) return address_of_type(ck, type_as<ArrayTy>(ck.types, r).elem);
    const int64_t k = tk(ck.types, r);
    if (k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_FLOAT || k == G_TK_PTR)
      return address_of_type(ck, r);
  }
  err(ck, call, "E0382", "address_of takes a string or a reference to an array: address_of(&buf)");
  return address_of_type(ck, TY_U8);
}

TypeId check_load_store(Checker& ck, NodeId call, NameId name, bool store) {
  runtime_only(ck, call, "an Address's load and store");
  if (!row_arity(ck, call, store ? 2 : 1, name)) return TY_VOID;
  const TypeId a = address_operand(ck, call, "load and store");
  if (a.is_none()) {
    // Only a store has a second operand; for a load the range is empty.
    rest_against(ck, call, 1, 2, TypeId::none());
    return TY_VOID;
  }
  const TypeId t = resolve(ck, type_as<InnerTy>(ck.types, a).inner);
  if (!loads_and_stores(tk(ck.types, t)))
    err(ck, call, "E0353", "an Address loads and stores numbers, bools, chars and addresses");
  // A load has the type that the Address points at; a store checks its value against that type and
  // gives nothing.
  if (!store) return t;
  rest_against(ck, call, 1, 2, t);
  return TY_VOID;
}

// nv is the number of values between the Address and the ordering. With nv 1 the call has three
// arguments: the Address at 0, the value at 1, the ordering at 2.
TypeId check_addr_atomic(Checker& ck, NodeId call, NameId name, const std::string& op, int64_t nv) {
  runtime_only(ck, call, "an Address's atomics");
  if (!row_arity(ck, call, nv + 2, name)) return TY_VOID;
  const TypeId a = address_operand(ck, call, "an atomic operation");
  // Stays none when the first argument is no Address; the values are then checked without an
  // expected type and the result is void.
  TypeId t = TypeId::none();
  if (!a.is_none()) {
    t = resolve(ck, type_as<InnerTy>(ck.types, a).inner);
    if (tk(ck.types, t) != G_TK_INT) err(ck, call, "E0353", "an Address's atomics are an integer's");
  }
  rest_against(ck, call, 1, nv + 1, t);
  const NodeId o = row_arg(ck, call, nv + 1);
  const SyntaxTree& tr = ck.tree();
  // The kind is tested before the value is read, because IntLit may only view an integer literal.
  // A variable is refused even if it holds a number from 0 to 4.
  if (syn::kind(tr, o) != G_E_INT || IntLit{tr, o}.value() < 0 || IntLit{tr, o}.value() > 4)
    err(ck, o, "E0353", "an ordering: 0 relaxed, 1 acquire, 2 release, 3 acq-rel, 4 seq-cst");
  check_expr_t(ck, o, TypeId::none());
  ck.body().carried.clear();
  if (op == "atomic_store" || t.is_none()) return TY_VOID;
  return t;
}

TypeId check_addr_at(Checker& ck, NodeId call, NameId name) {
  runtime_only(ck, call, "an Address's at and byte_at");
  if (!row_arity(ck, call, 2, name)) return TY_VOID;
  const TypeId a = address_operand(ck, call, "at and byte_at");
  rest_against(ck, call, 1, 2, TY_I64);
  // Both forms give back the type of the Address they started from, so byte_at does not turn it
  // into an Address of u8.
  return a.is_none() ? TY_VOID : a;
}

TypeId check_syscall(Checker& ck, NodeId call) {
  runtime_only(ck, call, "__syscall");
  const SyntaxTree& t = ck.tree();
  const int64_t n = row_argc(ck, call);
  // Seven arguments are the name and up to six operands. The test n < 1 comes first, so argument 0
  // is not looked at in an empty call; the n >= 1 below guards the same case after a softened
  // error.
  if (n < 1 || n > 7 || syn::kind(t, row_arg(ck, call, 0)) != G_E_STR)
    err(ck, call, "E0353", "__syscall takes the call's name, then up to 6 arguments: __syscall(\"read\", fd, buf, n)");
  if (n >= 1) check_expr(ck, row_arg(ck, call, 0));
  for (int64_t i = 1; i < n; i++) {
    const NodeId a = row_arg(ck, call, i);
    const int64_t k = kind_of(ck, check_expr(ck, a));
    if (k != G_TK_INT && k != G_TK_PTR) err(ck, a, "E0353", "a system call's argument is a number or an Address");
  }
  ck.body().carried.clear();
  return TY_I64;
}

TypeId check_code_address(Checker& ck, NodeId call, NameId name) {
  runtime_only(ck, call, "__code_address");
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  const SyntaxTree& t = ck.tree();
  const NodeId a = row_arg(ck, call, 0);
  // The name is not read as a value: a function's name is no value here.
  if (syn::kind(t, a) != G_E_IDENT || find_local(ck, Ident{t, a}.name()) >= 0 ||
      sym(ck, Ident{t, a}.bound()) != G_SY_FN)
    err(ck, call, "E0353", "__code_address takes a function's name");
  return TY_U64;
}

TypeId check_target(Checker& ck, NodeId call) {
  runtime_only(ck, call, "__target");
  const int64_t n = row_argc(ck, call);
  // The name has to be a string literal. With any other count the first test already decides, and
  // argument 0 is not read.
  if (n != 1 || syn::kind(ck.tree(), row_arg(ck, call, 0)) != G_E_STR)
    err(ck, call, "E0353", "__target takes a name: __target(\"x64\"), __target(\"linux\")");
  rest_against(ck, call, 0, n, TypeId::none());
  ck.body().carried.clear();
  return TY_BOOL;
}

// The one address builtin here without runtime_only, so ordinary programs may call it. A reference
// to an array gives a pointer to its element type, as C expects: &buf with a u8[] gives
// Pointer(u8), not a pointer to the array.
TypeId check_pointer_to(Checker& ck, NodeId call, NameId name) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  const TypeId t = resolve(ck, check_expr(ck, row_arg(ck, call, 0)));
  if (tk(ck.types, t) != G_TK_REF) {
    err(ck, call, "E0382", "pointer_to takes a reference: std::pointer_to(&x), std::pointer_to(mut &buf)");
    return TY_VOID;
  }
  const TypeId r = resolve(ck, type_as<InnerTy>(ck.types, t).inner);
  if (tk(ck.types, r) == G_TK_ARRAY) return types_add(ck.types, G_TK_PTR, type_as<ArrayTy>(ck.types, r).elem.raw(), 0);
  if (r == TY_STRING || tk(ck.types, r) == G_TK_STRING) {
    err(ck, call, "E0382",
        "pointer_to takes a reference to a struct, an array or a number (a string goes to C as it is)");
    return TY_VOID;
  }
  return types_add(ck.types, G_TK_PTR, r.raw(), 0);
}

// The prelude's two-field tuple (the struct named "2") of two u64.
TypeId u64_pair(Checker& ck) {
  const NameId two = intern_name(ck, "2");
  // The prelude is loaded into every compilation, so the struct is there.
  if (sym(ck, two) != G_SY_STRUCT) internal_failure("the prelude's tuple struct \"2\" is not declared");
  const TypeId id = types_add(ck.types, G_TK_STRUCT, sym_decl(ck, two).raw(), 0);
  // types_add is given only the struct's declaration; the two u64 are attached afterwards, in the
  // term slot of the new type's id.
  ck.types.term[static_cast<size_t>(id.raw())] = tl_new(ck.types, {G_TY_U64, G_TY_U64}).raw();
  return id;
}

TypeId check_wide(Checker& ck, NodeId call, NameId name, bool mul) {
  if (!row_arity(ck, call, mul ? 2 : 3, name)) return TY_VOID;
  // mul_wide reads its operands without an expected type and then demands exactly u64, with a
  // message of its own. The carry forms have three operands, each checked against u64.
  if (mul) {
    const TypeId a = resolve(ck, check_expr_t(ck, row_arg(ck, call, 0), TypeId::none()));
    const TypeId b = resolve(ck, check_expr_t(ck, row_arg(ck, call, 1), TypeId::none()));
    if (a != TY_U64 || b != TY_U64) err(ck, call, "E0353", "mul_wide takes two u64 arguments: std::mul_wide(a, b)");
  } else {
    rest_against(ck, call, 0, 3, TY_U64);
  }
  ck.body().carried.clear();
  return u64_pair(ck);
}

}  // namespace

TypeId address_rows(Checker& ck, NodeId call, NameId name, const std::string& text) {
  // This list and the tests below have to name the same builtins: a name that is added only below
  // is declined here and never reaches its check. The prefix "__addr_" has seven letters, hence
  // the length test and the substr(7).
  const bool mine = text == "address_of"sv || text == "__addr_load"sv || text == "__addr_store"sv ||
                    (text.size() > 7 && starts(text, "__addr_") && addr_atomic_nv(text.substr(7)) >= 0) ||
                    text == "__addr_at"sv || text == "__addr_byte_at"sv || text == "__syscall"sv ||
                    text == "__code_address"sv || text == "__target"sv || text == "pointer_to"sv ||
                    text == "add_carry"sv || text == "sub_borrow"sv || text == "mul_wide"sv;
  if (!mine) return kNotTaken;
  if (text == "address_of"sv) return check_address_of(ck, call, name);
  if (text == "__addr_load"sv || text == "__addr_store"sv) return check_load_store(ck, call, name, text == "__addr_store"sv);
  if (text.size() > 7 && starts(text, "__addr_")) {
    const std::string op = text.substr(7);
    const int64_t nv = addr_atomic_nv(op);
    // A negative count means that the rest of the name is no atomic operation; the name then goes
    // on to the tests below.
    if (nv >= 0) return check_addr_atomic(ck, call, name, op, nv);
  }
  if (text == "__addr_at"sv || text == "__addr_byte_at"sv) return check_addr_at(ck, call, name);
  if (text == "__syscall"sv) return check_syscall(ck, call);
  if (text == "__code_address"sv) return check_code_address(ck, call, name);
  if (text == "__target"sv) return check_target(ck, call);
  if (text == "pointer_to"sv) return check_pointer_to(ck, call, name);
  if (text == "add_carry"sv || text == "sub_borrow"sv) return check_wide(ck, call, name, false);
  if (text == "mul_wide"sv) return check_wide(ck, call, name, true);
  return kNotTaken;
}

}  // namespace kvc
