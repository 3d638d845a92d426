// Exported functions: an extern function with a body, which C calls under
// a C name through a wrapper that the emitter writes. The checks keep an
// export to what such a wrapper can carry (a pure, plain, top-level
// function of at most six number, bool, char or string parameters that
// returns a number, a bool, a char or nothing) and to C names that clash
// with nothing of C's start-up, the runtime or the compiler's own symbols.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// C names an export may not take, compared whole, and the prefixes it may
// not begin with, in the order they are tested.
constexpr std::array<const char*, 6> kTakenNames = {"main", "_start", "exit", "environ", "kivo_main", "kivo_code_end"};
constexpr std::array<const char*, 10> kRuntimePrefixes = {"kv_",   "kvh_", "rt_", "sys_", "lx_",
                                                          "mac_",  "win_", "kivo_", "K_",  "F_"};

}  // namespace

namespace {

// A builtin type written by its name (Duration): the builtin's id. An
// alias, whose name is a declaration of the program's, stays as it is.
TypeId builtin_written(Checker& ck, TypeId u) {
  if (u.is_none() || tk(ck.types, u) != G_TK_NAMED) return u;
  const NameId name = NamedType{ck.tree(), type_as<NamedTy>(ck.types, u).node}.name();
  if (sym(ck, name) != 0) return u;
  const TypeId r = resolve(ck, u);
  return r.raw() >= 0 && r.raw() <= G_TY_I128 ? r : u;
}

}  // namespace

int64_t export_kind(Checker& ck, TypeId type, int64_t result) {
  switch (builtin_written(ck, unrefined(ck, type)).raw()) {
    case G_TY_I64:
    case G_TY_U64:
    case G_TY_DUR: return 0;
    case G_TY_I32: return 1;
    case G_TY_U32: return 2;
    case 4: return 3;  // i16
    case 3: return 4;  // u16
    case G_TY_I8: return 5;
    case G_TY_U8: return 6;
    case G_TY_BOOL: return 7;
    case G_TY_CHAR: return 8;
    case G_TY_F64: return 9;
    case G_TY_F32: return 10;
    case G_TY_STRING: return result == 0 ? 11 : -1;
    case G_TY_VOID: return result == 1 ? 12 : -1;
    default: return -1;
  }
}

void export_checks(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const std::vector<int64_t> fns = ck.ps.export_fns, names = ck.ps.export_names;
  std::vector<std::string> accepted;
  for (size_t i = 0; i < fns.size(); i++) {
    const DeclId f(fns[i]);
    if (syn::contains(ck.ps.nested_fns, f.raw()))
      err(ck, f, "E0909", "an extern function is declared at the top level, not inside a function");
    if (syn::contains(ck.ps.impl_methods, f.raw())) err(ck, f, "E0909", "an extern function is a function, not a method");
    const auto fn = FnDecl{t, f};
    if (fn.is_pure() != 1)
      err(ck, f, "E0909",
          "an extern function with a body is pure: C may call it while the program is inside a C call, so it may "
          "read and change nothing but its arguments (extern pure fn)");
    if (fn.is_async() == 1 || syn::contains(ck.ps.task_fns, f.raw()))
      err(ck, f, "E0909", "an extern function is a plain pure fn: not async, not a task fn");
    const ListId params = fn.params();
    const int64_t np = params.is_none() ? 0 : syn::nlen(t, params);
    if (np > 6) err(ck, f, "E0909", "an extern function takes at most 6 parameters");
    for (int64_t j = 0; j < np; j++) {
      const NodeId p = syn::node_at(t, params, j);
      if (syn::kind(t, p) == G_D_TPARAM) {
        err(ck, f, "E0909", "an extern function is not generic");
        continue;
      }
      if (export_kind(ck, ty_of(ck, ParamDecl{t, p}.type()), 0) == -1)
        err_name(ck, p, "E0909",
                 "an extern function's parameters are numbers, bools, chars or strings (C's const char *):",
                 ParamDecl{t, p}.name());
    }
    if (export_kind(ck, ty_of(ck, fn.result_type()), 1) == -1)
      err(ck, f, "E0909", "an extern function returns a number, a bool, a char, or nothing");
    const std::string n = i < names.size() ? nm(ck, NameId(names[i])) : nm(ck, fn.name());
    for (const char* taken : kTakenNames)
      if (n == taken) err(ck, f, "E0909", "an extern function's C name is taken (by C's start or the runtime): " + n);
    for (const char* prefix : kRuntimePrefixes) {
      const std::string p = prefix;
      if (n.size() >= p.size() && n.compare(0, p.size(), p) == 0)
        err(ck, f, "E0909", "an extern function's C name is the runtime's (" + p + "...): " + n);
    }
    for (const std::string& a : accepted)
      if (a == n) err(ck, f, "E0909", "two extern functions have the C name " + n + ": C has one name for each");
    accepted.push_back(n);
  }
}

}  // namespace kvc
