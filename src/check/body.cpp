// Function bodies and statements: the locals of a body with their flags
// and scopes, the statement dispatcher, blocks, let and var, expression
// statements, if, return, and the judgement of a body's end.
//
// Statement kinds whose checking is not built yet end the compilation with
// E0099 naming the construct.
#include "check/checker.h"
#include "check/syntax.h"

namespace kvc {

namespace {

// Checks one function at a time: check_function clears the state, judges the signature, adds the
// parameters as locals and then walks the body through check_stmt, which recurses through blocks
// and branches. The locals sit in parallel vectors in the checker that must grow and shrink
// together, with local_index leading from a name to its entry. Flag writes go through set_flags,
// whose undo log lets check_if rewind to the split before the second branch. path_ended tells
// whether the current point can still be reached; it decides how branches join, which drops a
// block records and whether the end of a body is an error.
bool is_opt_ref(Checker& ck, int64_t t) {
  const int64_t r = resolve(ck, t);
  return tk(ck.types, r) == G_TK_OPT && is_ref(ck, ta(ck.types, r));
}

// E0399 when the end of a body is reachable and the result is not void.
void missing_return(Checker& ck, int64_t node, int64_t r) {
  // A void function may run off its end; every other kind of result makes it an error.
  if (kind_of(ck, r) != G_TK_VOID)
    err(ck, node, "E0399",
        "this function can reach the end of its body without returning a value: return one on every "
        "path (or end it with std::trap(...))");
}

// Types whose values this checker cannot follow yet: anything that is
// owned storage, a reference or a handle. Plain scalars and strings pass.
bool plain_value(Checker& ck, int64_t t) {
  const int64_t k = kind_of(ck, t);
  // An optional is as plain as what it holds: an optional int passes, an optional reference does
  // not.
  if (k == G_TK_OPT) return plain_value(ck, ta(ck.types, resolve(ck, t)));
  return k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_STRING ||
         k == G_TK_FLOAT || k == G_TK_DUR || k == G_TK_ENUM;
}

// The initializer is checked before add_local binds the name, so it cannot refer to the variable
// being declared. The type comes from the written annotation if there is one, otherwise from the
// initializer.
void check_var(Checker& ck, int64_t s) {
  const SyntaxTree& t = ck.tree();
  const int64_t n = syn::fa(t, s), tsyn = syn::fb(t, s), e = syn::fc(t, s);
  const bool is_let = syn::fd(t, s) == 1;
  int64_t ty;
  bool owned;
  if (tsyn != 0) {
    ty = resolve(ck, ty_of(ck, tsyn));
    if (kind_of(ck, ty) == G_TK_RREF) unbuilt("checking of region values");
    if (e != 0) {
      check_expr_t(ck, e, ty);
    } else {
      ck.cur_stmt = s;
      check_default(ck, ty, 0);
    }
    owned = e == 0 || syn::kind(t, e) == G_E_NONE || owning_expr(ck, e) || is_string_type(ck, ty);
  } else {
    // -1 stands for no expected type, so the expression alone must settle it. That is why a bare
    // none is refused next.
    const int64_t w = resolve(ck, check_expr_t(ck, e, -1));
    ty = w;
    if (tk(ck.types, w) == G_TK_NONE)
      err(ck, e, "E0302", "the type of none cannot be inferred: write it (let x: T? = none)");
    if (tk(ck.types, w) == G_TK_VOID) err(ck, e, "E0304", "a void value cannot be stored");
    // With no type syntax to read later, the inferred type is stored on the statement node itself.
    expr_type(ck, s) = static_cast<int32_t>(w);
    owned = owning_expr(ck, e) || is_string_type(ck, w);
  }
  // The loans the initializer carries are copied here, before the local exists, and given to it
  // below under last_uid, which add_local sets.
  const std::vector<int64_t> loans = ck.carried;
  // add_local reports a name clash at cur_stmt, so it must point at this declaration.
  ck.cur_stmt = s;
  ck.declaring_node = s;
  add_local(ck, n, ty);
  set_flag_last(ck, owned ? G_LF_OWNED : 0);
  set_owner(ck, loans, ck.last_uid);
  set_flag_last(ck, (carry_mode(ck, loans) == 2 ? G_LF_EXCL : 0) | (is_let ? G_LF_LET : 0));
  // Temporaries are released last, after the loans the variable keeps have been given their owner.
  release_temps(ck);
}

void check_expr_stmt(Checker& ck, int64_t s) {
  const SyntaxTree& t = ck.tree();
  const int64_t x = syn::fa(t, s);
  check_expr(ck, x);
  release_temps(ck);
  // A call that does not return ends the path like a return does: a non-void function whose last
  // statement is such a call gets no E0399.
  if (never_call(ck, x)) ck.path_ended = true;
}

void check_if(Checker& ck, int64_t s) {
  const SyntaxTree& t = ck.tree();
  const int64_t a = syn::fb(t, s), b = syn::fc(t, s);
  // The condition runs whichever branch is taken, so it is checked before the snapshot and its
  // effects reach both branches.
  check_cond(ck, syn::fa(t, s));
  release_temps(ck);
  // Each branch starts from the state at the split; the states of the
  // branches that fall through are joined after the if.
  const std::vector<int64_t> at_split = ck.local_flags;
  const FlowSnapshot s0 = snapshot(ck);
  ck.path_ended = false;
  ScopeMark m = scope_open(ck);
  check_stmt(ck, a);
  // The branch's scope closes before its state is saved, so the saved state holds no locals that
  // exist only inside the branch.
  scope_close(ck, m);
  const bool a_ended = ck.path_ended;
  const FlowSnapshot s1 = snapshot_since(ck, s0.undo_mark);
  // Rewinds to the split, so the second branch does not see what the first one did.
  restore(ck, s0);
  ck.path_ended = false;
  // Without an else the split state itself stands for the second path, and it falls through.
  if (b != 0) {
    m = scope_open(ck);
    check_stmt(ck, b);
    scope_close(ck, m);
  }
  const bool b_ended = ck.path_ended;
  // If both branches fall through, the current state is the second branch's and the first one's is
  // merged in, after linear_merge_check has compared them. If only the first does, its saved state
  // replaces the current one. If only the second does, the current state is already right: after
  // if (c) { return; } checking goes on from the split state. If both end, path_ended is still
  // true from the second.
  if (!a_ended && !b_ended) {
    ck.cur_stmt = s;
    linear_merge_check(ck, at_split, s1);
    merge(ck, s1);
  } else if (!a_ended) {
    restore(ck, s1);
    ck.path_ended = false;
  }
  // The if ends its path only when both branches end.
}

void check_return(Checker& ck, int64_t s) {
  const SyntaxTree& t = ck.tree();
  // cur_fn may be 0; then there is no declared result to compare with, and a value is checked
  // without an expected type.
  const int64_t fn = ck.cur_fn;
  if (fn != 0 && never_fn(ck, fn))
    err(ck, s, "E0388", "this function has no ->, so it never returns: a return needs one (-> void, or -> T)");
  const int64_t value = syn::fa(t, s);
  if (fn != 0 && syn::kind(t, syn::fc(t, fn)) == G_T_INFER) unbuilt("checking of inferred result types");
  if (value == 0) {
    if (fn != 0) {
      const int64_t expected = ty_of(ck, syn::fc(t, fn));
      // A function without -> was already reported as E0388 above, so it is left out here to avoid
      // a second error for the same return.
      if (expected >= 0 && kind_of(ck, expected) != G_TK_VOID && !never_fn(ck, fn))
        err(ck, s, "E0301",
            "expected " + type_name(ck, expected) + ", found no value: return; in a function that returns one (return v;)");
    }
  } else {
    const int64_t expected = fn == 0 ? -1 : ty_of(ck, syn::fc(t, fn));
    // The failures a value passes on come from calls and ?, which end the
    // compilation where they are met until their checks exist.
    check_expr_t(ck, value, expected);
  }
  release_temps(ck);
  // A return leaves all open scopes at once, so drops are recorded from local 0, parameters
  // included, while a block starts from its own first local.
  record_drops(ck, s, 0);
  ck.path_ended = true;
}

void check_stmt_k(Checker& ck, int64_t s, int64_t k) {
  switch (k) {
    case G_S_VAR: check_var(ck, s); return;
    case G_S_IF: check_if(ck, s); return;
    case G_S_RETURN: check_return(ck, s); return;
    case G_S_BLOCK: check_block(ck, s); return;
    case G_S_EXPR: check_expr_stmt(ck, s); return;
    case G_S_WHILE: check_while(ck, s); return;
    // unbuilt ends the compilation, so these cases need no return and do not run on into the next.
    case G_S_FOR: unbuilt("checking of for loops");
    case G_S_FOROF: unbuilt("checking of for-of loops");
    case G_S_BREAK:
    case G_S_CONTINUE: unbuilt("checking of break and continue");
    case G_S_MATCH: unbuilt("checking of match statements");
    case G_S_FAIL: unbuilt("checking of fail statements");
    case G_S_SPECS: unbuilt("checking of specifications in bodies");
    case G_S_IFLET: unbuilt("checking of if let statements");
    case G_S_RESERVE: unbuilt("checking of reserve blocks");
    case G_S_TASK: unbuilt("checking of task blocks");
    case G_S_SELECT: unbuilt("checking of select");
    case G_S_FNDECL: unbuilt("checking of nested functions");
    case G_S_SPAWN: unbuilt("checking of spawn statements");
    default: return;
  }
}

}  // namespace

// ---- locals and scopes --------------------------------------------------------------------

int64_t find_local(const Checker& ck, int64_t name) {
  if (name < 0 || name >= static_cast<int64_t>(ck.local_index.size())) return -1;
  // Entries hold the position plus one, so that 0, the fill value, means unbound: a stored 3 gives
  // local 2, a stored 0 gives -1.
  return ck.local_index[static_cast<size_t>(name)] - 1;
}

int64_t add_local(Checker& ck, int64_t name, int64_t type) {
  // A name may be bound once among the live locals and globals. scope_close relies on this when it
  // unbinds names.
  if (name >= 0 && (find_local(ck, name) >= 0 || sym(ck, name) == G_SY_GLOBAL))
    err_name(ck, ck.cur_stmt, "E0203", "shadowing is not allowed; this name is already bound:", name);
  // Positions are reused once a scope closes, but uids keep counting up, even across functions, so
  // a uid identifies one local for good.
  ck.uid_counter++;
  if (name >= 0) {
    if (name >= static_cast<int64_t>(ck.local_index.size())) ck.local_index.resize(static_cast<size_t>(name) + 1, 0);
    ck.local_index[static_cast<size_t>(name)] = static_cast<int64_t>(ck.local_names.size()) + 1;
  }
  ck.local_names.push_back(name);
  ck.local_types.push_back(type);
  ck.local_flags.push_back(0);
  ck.local_uids.push_back(ck.uid_counter);
  ck.local_decls.push_back(ck.declaring_node);
  // declaring_node serves one local. Clearing it keeps the next one from being recorded with the
  // wrong declaration; callers set it again before each add_local.
  ck.declaring_node = 0;
  ck.last_uid = ck.uid_counter;
  const int64_t index = static_cast<int64_t>(ck.local_names.size()) - 1;
  // Field parts are placed after their owner, so index still names the owner when it is returned.
  add_field_parts(ck, index);
  return index;
}

// Every flag write is logged with the old word, so a flow state can be
// saved cheaply and put back.
void set_flags(Checker& ck, int64_t index, int64_t flags) {
  const size_t i = static_cast<size_t>(index);
  // The two undo vectors grow in step, and the old word must be saved before it is overwritten.
  ck.undo_index.push_back(index);
  ck.undo_old.push_back(ck.local_flags[i]);
  ck.local_flags[i] = flags;
}

// Adds bits to the newest declared local and clears none. If p is followed by its parts x and y,
// OWNED and LET together give both parts OWNED, and p gets both bits.
void set_flag_last(Checker& ck, int64_t bits) {
  if (ck.local_flags.empty()) return;
  int64_t i = static_cast<int64_t>(ck.local_flags.size()) - 1;
  // Field parts take only OWNED; the owner before them takes every bit.
  for (; i > 0 && (ck.local_flags[static_cast<size_t>(i)] & G_LF_FIELD) != 0; i--)
    set_flags(ck, i, ck.local_flags[static_cast<size_t>(i)] | (bits & G_LF_OWNED));
  set_flags(ck, i, ck.local_flags[static_cast<size_t>(i)] | bits);
}

// Changes nothing; it notes how many locals exist and the last uid handed out, which is all
// scope_close needs to find what came later.
ScopeMark scope_open(const Checker& ck) {
  return ScopeMark{static_cast<int64_t>(ck.local_names.size()), ck.uid_counter};
}

void scope_close(Checker& ck, const ScopeMark& m) {
  // m.uid + 1 is the first uid given inside the scope: opened at uid 7, its locals start at 8.
  // Both loan steps run before the pops, while those locals still exist.
  scope_check(ck, m.uid + 1);
  filter_loans(ck, 1, m.uid + 1);
  while (static_cast<int64_t>(ck.local_names.size()) > m.locals) {
    const int64_t name = ck.local_names.back();
    // Since shadowing is refused, there is no outer binding to bring back, and clearing the entry
    // is enough to free the name for a later scope.
    if (name >= 0 && name < static_cast<int64_t>(ck.local_index.size()))
      ck.local_index[static_cast<size_t>(name)] = 0;
    ck.local_names.pop_back();
    ck.local_types.pop_back();
    ck.local_flags.pop_back();
    ck.local_uids.pop_back();
    ck.local_decls.pop_back();
  }
}

void reset_function(Checker& ck) {
  // Only the names still listed are unbound, which spares clearing the whole index, so this loop
  // must run before local_names is emptied.
  for (int64_t name : ck.local_names)
    if (name >= 0 && name < static_cast<int64_t>(ck.local_index.size()))
      ck.local_index[static_cast<size_t>(name)] = 0;
  ck.local_names.clear();
  ck.local_types.clear();
  ck.local_flags.clear();
  ck.local_uids.clear();
  ck.local_decls.clear();
  ck.undo_index.clear();
  ck.undo_old.clear();
  reset_loans(ck);
  ck.loops.clear();
  ck.carried.clear();
  ck.path_ended = false;
}

// ---- statements -----------------------------------------------------------------------------

void check_stmt(Checker& ck, int64_t s) {
  ck.cur_stmt = s;
  check_stmt_k(ck, s, syn::kind(ck.tree(), s));
}

void check_block(Checker& ck, int64_t b) {
  const SyntaxTree& t = ck.tree();
  const ScopeMark m = scope_open(ck);
  const int64_t list = syn::fa(t, b);
  for (int64_t i = 0; i < syn::nlen(t, list); i++) check_stmt(ck, syn::nat(t, list, i));
  // Drops are recorded while the block's locals still exist, and only if its end can be reached.
  // On an ended path the entry is set to 0, as a return has recorded its own drops.
  if (!ck.path_ended)
    record_drops(ck, b, m.locals);
  else
    ck.node[NC_DROPS][syn::at(t, b)] = 0;
  scope_close(ck, m);
}

// ---- function bodies ------------------------------------------------------------------------

bool never_fn(const Checker& ck, int64_t fn) { return syn::contains(ck.ps.noreturn_fns, fn); }

bool never_call(const Checker& ck, int64_t e) {
  const SyntaxTree& t = ck.tree();
  if (e <= 0 || syn::kind(t, e) != G_E_CALL) return false;
  const int64_t c = syn::fa(t, e);
  if (syn::kind(t, c) == G_E_IDENT) {
    const int64_t name = syn::fa(t, c);
    const int64_t s = sym(ck, name);
    // A bare name without a symbol is matched by its text. A program's own function called exit
    // has a symbol, so it is judged by noreturn_fns instead.
    if (s == 0) {
      const std::string& text = nm(ck, name);
      return text == "exit" || text == "trap" || text == "abort";
    }
    return s == G_SY_FN && never_fn(ck, sym_decl(ck, name));
  }
  if (syn::kind(t, c) == G_E_PATH) {
    const int64_t name = syn::fb(t, c);
    return sym(ck, name) == G_SY_FN && never_fn(ck, sym_decl(ck, name));
  }
  return false;
}

void check_function(Checker& ck, int64_t fn) {
  const SyntaxTree& t = ck.tree();
  ck.cur_fn = fn;
  ck.cur_stmt = fn;
  reset_function(ck);
  ck.fn_async = syn::fh(t, fn) == 1;
  const bool pure = syn::fe(t, fn) == 1;
  if (syn::contains(ck.ps.task_fns, fn)) unbuilt("checking of task functions");
  if (ck.fn_async) {
    if (pure) err(ck, fn, "E0904", "an async function cannot be pure");
    if (is_ref(ck, ty_of(ck, syn::fc(t, fn)))) err(ck, fn, "E0606", "an async function cannot return a reference");
  }
  const int64_t fails = syn::ff(t, fn);
  if (syn::nlen(t, fails) != 0) {
    if (pure) {
      // In fix mode the clash is handed to fix_line as an edit instead of being reported as an
      // error.
      if (ck.diag.fix_mode)
        fix_line(ck.diag, "unpure", syn::file(t, fn), syn::span_start(t, fn), 0, "");
      else
        err(ck, fn, "E0904", "a pure function cannot fail");
    }
    for (int64_t i = 0; i < syn::nlen(t, fails); i++) {
      const int64_t x = syn::nat(t, fails, i);
      // An item is a failure's name id, or a named type node complemented.
      if (failure_decl(ck, x) == 0) err_name(ck, fn, "E0505", "not a failure type", x >= 0 ? x : syn::fa(t, -x));
    }
  }
  const int64_t params = syn::fb(t, fn);
  const int64_t np = syn::nlen(t, params);
  for (int64_t i = 0; i < np; i++) {
    const int64_t p = syn::nat(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM || syn::ff(t, p) != 1) continue;
    // With three parameters only the one at index 2 may be variadic. This pass runs before any
    // parameter is added as a local.
    if (i != np - 1) err(ck, p, "E0360", "a variadic parameter (...name: T[]) must be the last one");
    if (kind_of(ck, ty_of(ck, syn::fb(t, p))) != G_TK_ARRAY)
      err(ck, p, "E0360", "a variadic parameter is an array: ...name: T[]");
  }
  for (int64_t i = 0; i < np; i++) {
    const int64_t p = syn::nat(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM) continue;
    const int64_t ty = resolve(ck, ty_of(ck, syn::fb(t, p)));
    if (kind_of(ck, ty) == G_TK_RREF) unbuilt("checking of region values");
    if (kind_of(ck, ty) == G_TK_ATOMIC)
      err_name(ck, p, "E0638", "an Atomic is not copied or moved: take a reference (&Atomic(T)):", syn::fa(t, p));
    ck.declaring_node = p;
    add_local(ck, syn::fa(t, p), ty);
    // An optional reference counts as a reference here, so the function does not own it either.
    const bool ref = is_ref(ck, ty) || is_opt_ref(ck, ty);
    int64_t flags = (ref ? 0 : G_LF_OWNED) | G_LF_PARAM;
    // The value 1 marks a mut parameter. So n: int gets OWNED, PARAM and LET, p: &T gets PARAM and
    // LET, and mut p: &T gets PARAM and EXCL. A mut value that is not a reference gets neither LET
    // nor EXCL.
    if (syn::fd(t, p) != 1)
      flags |= G_LF_LET;
    else if (ref)
      flags |= G_LF_EXCL;
    set_flag_last(ck, flags);
    if (pure && syn::fd(t, p) == 1 && is_ref(ck, ty))
      err_name(ck, p, "E0904", "a pure function cannot take a mut reference parameter:", syn::fa(t, p));
  }
  const int64_t r = ty_of(ck, syn::fc(t, fn));
  if (kind_of(ck, r) == G_TK_ATOMIC)
    err(ck, fn, "E0638", "a function cannot return an Atomic (it is not copied or moved)");
  // A result that is or holds a reference needs its anchor checked.
  if (!plain_value(ck, r) && kind_of(ck, r) != G_TK_VOID) unbuilt("checking of results that are not plain values");
  // This must come before the next line, which ends the compilation for every async function, or
  // the error would not be reported.
  if (never_fn(ck, fn) && ck.fn_async)
    err(ck, fn, "E0388", "an async function returns its future: write -> void (or -> T)");
  if (ck.fn_async) unbuilt("checking of async function bodies");
  if (syn::fg(t, fn) != 0) unbuilt("checking of function specifications");
  if (syn::contains(ck.pbound_fns, fn)) unbuilt("checking of value-dependent parameter bounds");
  // The parameters were added outside the body's own scope, so they outlive its block and stay
  // listed until the next reset_function.
  check_stmt(ck, syn::fd(t, fn));
  if (!ck.path_ended && never_fn(ck, fn))
    err(ck, fn, "E0388",
        "this function has no ->, so it never returns, but it can reach the end of its body: write -> "
        "void, or end every path (trap, exit, a loop that does not end)");
  if (!ck.path_ended) missing_return(ck, fn, r);
}

}  // namespace kvc
