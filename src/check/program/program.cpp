// The whole-program check: every program pass of the checker in its one
// binding order, the checks of the program's form (the runtime's own
// declarations, #test functions, the entry function, on_trap, on_failure),
// the passes that complete declarations, the declaration checks, the
// function bodies and the passes that need them.
//
// A pass whose checking is not built yet ends the compilation with E0099
// naming it, unless the program holds nothing for it to judge or record.
#include <algorithm>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

bool is_i32(Checker& ck, TypeId r) {
  return tk(ck.types, r) == G_TK_INT && type_as<IntTy>(ck.types, r).width == 4 && type_as<IntTy>(ck.types, r).is_signed;
}

// The resolved type written at a node (a declaration's result or a
// parameter's type).
TypeId written_type(Checker& ck, NodeId node) { return resolve(ck, ty_of(ck, node)); }

// ---- passes not built yet: each ends the compilation when the program
// holds something for it to judge or record ------------------------------------------

void no_region_values_in_fields(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const std::vector<int64_t> structs = ck.structs;
  for (int64_t s : structs) {
    const ListId fields = StructDecl{t, DeclId(s)}.members();
    for (int64_t i = 0; i < syn::nlen(t, fields); i++) {
      const NodeId f = syn::node_at(t, fields, i);
      if (syn::kind(t, f) != G_D_SPREAD) no_region_value(ck, ty_of(ck, FieldDecl{t, f}.type()), f);
    }
  }
}

// ---- the declaration checks -----------------------------------------------------------

void layout_checks(Checker& ck) {
  const std::vector<int64_t> structs = ck.ps.layout_structs;
  for (int64_t s : structs) layout_check(ck, NodeId(s));
}

void ffi_checks(Checker& ck) {
  const std::vector<DeclId> ffis = ck.ffis;
  for (const DeclId d : ffis) ffi_check(ck, d);
}

// Whether a struct holds itself by value, through fields and the elements
// of fixed-length arrays; the path holds the struct types entered.
void type_contains(Checker& ck, TypeId ty, DeclId root, std::vector<int64_t>& path) {
  TypeTable& types = ck.types;
  while (tk(types, ty) == G_TK_ARRAY && types.term[static_cast<size_t>(ty.raw())] != 0)
    ty = resolve(ck, type_as<InnerTy>(types, ty).inner);
  if (tk(types, ty) != G_TK_STRUCT) return;
  const DeclId decl = type_as<StructTy>(types, ty).decl;
  if (decl == root)
    err_name(ck, root, "E0335", "a struct cannot contain itself by value (use a growable array, T[]):",
             StructDecl{ck.tree(), root}.name());
  for (int64_t p : path)
    if (p == ty.raw()) return;
  if (path.size() >= 65) return;
  path.push_back(ty.raw());
  const ListId fields = StructDecl{ck.tree(), decl}.members();
  for (int64_t i = 0; i < syn::nlen(ck.tree(), fields); i++)
    type_contains(ck, resolve(ck, field_ty(ck, ty, i)), root, path);
  path.pop_back();
}

void struct_contains(Checker& ck, DeclId root, DeclId decl, std::vector<int64_t>& path) {
  const ListId fields = StructDecl{ck.tree(), decl}.members();
  for (int64_t i = 0; i < syn::nlen(ck.tree(), fields); i++)
    type_contains(ck, resolve(ck, ty_of(ck, FieldDecl{ck.tree(), syn::node_at(ck.tree(), fields, i)}.type())),
                  root, path);
}

void containment(Checker& ck) {
  const std::vector<int64_t> structs = ck.structs;
  for (int64_t s : structs) {
    std::vector<int64_t> path;
    struct_contains(ck, DeclId(s), DeclId(s), path);
  }
}

void function_bodies(Checker& ck) {
  const std::vector<int64_t> fns = ck.fns;
  // The loan counts are kept by local uid, and uids run on across the
  // bodies: room for about a local in twelve nodes, so that the counts are
  // not copied (and their pages touched twice) as the bodies go by.
  ck.fn_body.rc_counts.reserve(static_cast<size_t>(syn::count(ck.tree())) / 4 + 64);
  ck.gb_quiet = ck.drop_impls.empty() && !ck.region_structs;
  for (int64_t g : ck.globals)
    if (VarDecl{ck.tree(), NodeId(g)}.is_let() != 1) ck.gb_quiet = false;
  ck.memo_types = true;
  // Type syntax lies on most of the tree's pages.
  ck.type_of_memo.prefer_huge();
  ck.type_of_memo.assign(static_cast<size_t>(syn::count(ck.tree())), 0);
  for (int64_t f : fns) check_function(ck, DeclId(f));
  ck.memo_types = false;
  ck.type_of_memo = ZeroedColumn();
}

// The passes that judge what the function bodies and the globals'
// initialisers recorded of static references: once, after all of them.
void late_passes(Checker& ck) {
  static_fields_check(ck);
  static_params_check(ck);
}

}  // namespace

// ---- the form of the program -------------------------------------------------------------

void entry_checks(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const NameId name = intern_name(ck, ck.diag.entry);
  if (sym(ck, name) != G_SY_FN) {
    if (ck.diag.lib_mode) return;
    fatal_help(1, 1, -1, -1, "E0210", "program has no main function",
               "add fn main() -> i32; a module the program imports needs none (check it alone "
               "with --lib)");
  }
  const DeclId d = sym_decl(ck, name);
  if (!is_i32(ck, written_type(ck, FnDecl{t, d}.result_type())))
    err(ck, d, "E0361", "main returns the exit status: fn main() -> i32 (or -> i32 | Failure)");
  const ListId params = FnDecl{t, d}.params();
  int64_t np = syn::nlen(t, params);
  bool ok = np == 0;
  if (np == 1) {
    const TypeId r = written_type(ck, ParamDecl{t, syn::node_at(t, params, 0)}.type());
    ok = tk(ck.types, r) == G_TK_ARRAY && type_as<ArrayTy>(ck.types, r).len_node.is_none() &&
         resolve(ck, type_as<ArrayTy>(ck.types, r).elem) == TY_STRING;
  }
  if (!ok)
    err(ck, d, "E0361",
        "main takes the program's arguments or nothing: fn main(args: string[]) -> i32, or fn "
        "main() -> i32");
}

void on_trap_check(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const NameId name = intern_name(ck, "on_trap");
  if (sym(ck, name) != G_SY_FN) return;
  const DeclId d = sym_decl(ck, name);
  auto passes = [&] {
    const auto fn = FnDecl{t, d};
    if (fn.is_async() == 1 || syn::contains(ck.ps.task_fns, d.raw())) return false;
    const ListId params = fn.params();
    if (syn::nlen(t, params) != 2) return false;
    if (written_type(ck, ParamDecl{t, syn::node_at(t, params, 0)}.type()) != TY_STRING) return false;
    if (written_type(ck, ParamDecl{t, syn::node_at(t, params, 1)}.type()) != TY_U64) return false;
    const TypeId r = written_type(ck, fn.result_type());
    if (r != TY_VOID && !is_i32(ck, r)) return false;
    return syn::nlen(t, fn.fails()) == 0;
  };
  if (!passes())
    err(ck, d, "E0226",
        "on_trap has this form: fn on_trap(message: string, pc: u64) -> void (or -> i32, the exit "
        "status)");
  if (!syn::contains(ck.ps.noalloc_fns, d.raw())) ck.ps.noalloc_fns.push_back(d.raw());
}

void on_failure_check(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const NameId name = intern_name(ck, "on_failure");
  if (sym(ck, name) != G_SY_FN) return;
  const DeclId d = sym_decl(ck, name);
  auto passes = [&] {
    const auto fn = FnDecl{t, d};
    if (fn.is_async() == 1 || syn::contains(ck.ps.task_fns, d.raw())) return false;
    if (syn::contains(ck.ps.noreturn_fns, d.raw())) return false;
    if (syn::nlen(t, fn.params()) != 0) return false;
    if (written_type(ck, fn.result_type()) != TY_VOID) return false;
    return syn::nlen(t, fn.fails()) == 0;
  };
  if (!passes()) err(ck, d, "E0235", "on_failure has this form: fn on_failure() -> void (it cannot fail)");
}

// ---- the order ------------------------------------------------------------------------------

void check_program(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  // The declarations are collected: a plain named type's resolution can be kept.
  ck.plain_named.assign(ck.sym.size(), 0);
  ck.named_memo.clear();
  // 1. Whether function values need drops: only with nested functions.
  ck.nested_fns = !ck.ps.nested_fns.empty();
  ck.nested_sorted = ck.ps.nested_fns;
  std::sort(ck.nested_sorted.begin(), ck.nested_sorted.end());

  // 2. The runtime's own declarations stay in the runtime's files.
  const std::vector<int64_t> kpl_fns = ck.ps.kpl_fns, kpl_vars = ck.ps.kpl_vars;
  for (int64_t f : kpl_fns) runtime_only(ck, NodeId(f), "an #kpl function");
  for (int64_t v : kpl_vars) runtime_only(ck, NodeId(v), "an kpl var");

  // 3, 4. Refinement aliases with parameters; bounds naming parameters.
  refine_aliases(ck);
  dep_params(ck);

  // 5. Every refinement alias is built (and so checked), used or not.
  syn::each_of_kind(t, G_D_ALIAS, 0, -1, [&](NodeId n) {
    if (!AliasDecl{t, n}.aliased().is_none() && syn::kind(t, AliasDecl{t, n}.aliased()) == G_T_REFINE)
      ty_of(ck, AliasDecl{t, n}.aliased());
  });

  // 6. A #test function returns its status as an i32.
  const std::vector<int64_t> tests = ck.ps.test_fns;
  for (int64_t f : tests)
    if (!is_i32(ck, written_type(ck, FnDecl{t, DeclId(f)}.result_type())))
      err(ck, NodeId(f), "E0901", "a #test function returns its status: #test fn name() -> i32 (0: it passed)");

  // 7 to 9. The entry function, on_trap and on_failure.
  entry_checks(ck);
  on_trap_check(ck);
  on_failure_check(ck);

  // 10 to 15. The passes that complete declarations.
  expand_spreads(ck);
  bind_constraints(ck);
  mark_region_types(ck);
  bind_value_params(ck);
  name_failures(ck);
  check_conformances(ck);

  // 16 to 22. The checks of declarations.
  no_region_values_in_fields(ck);
  layout_checks(ck);
  ffi_checks(ck);
  containment(ck);
  check_fn_types(ck);
  find_fn_values(ck);
  field_invariants(ck);

  // 23. Every function body.
  function_bodies(ck);

  // 24 to 26. The program-wide passes over what the bodies recorded, and
  // the sizes of the types they wrote.
  fixed_args_check(ck);
  type_sizes(ck);
  export_checks(ck);
  const NameId entry_name = intern_name(ck, ck.diag.entry);
  region_functions(ck, sym(ck, entry_name) == G_SY_FN ? sym_decl(ck, entry_name) : DeclId::none());

  // 32 to 34. The globals, checked outside any function: before the
  // effect summary, which takes in the closures of their initialisers too.
  ck.body().cur_fn = 0;
  reset_function(ck);
  check_globals(ck);
  ck.cur_global = 0;

  // 27 to 31. What every function may do, read by the thread-safety pass
  // and, below, by the global-borrow pass; then the passes that follow it.
  effect_summary(ck);
  task_checks(ck);
  local_checks(ck);
  lock_checks(ck);
  stop_checks(ck);
  variant_cycles(ck);

  // 35, 36. Initialisation order and field defaults.
  init_order(ck);
  field_defaults(ck);

  // 37, 38. Functions used as values, closures.
  fn_value_regions(ck);
  closure_checks(ck);

  // 39 to 43. Global borrows and the other passes that need everything above.
  gb_checks(ck);
  generic_defaults(ck);
  generic_copies(ck);
  late_passes(ck);

  // 43. Where fields named by invariants are written.
  field_windows(ck);
}

}  // namespace kvc
