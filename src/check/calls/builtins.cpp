// Builtin calls: the chain of names that check_builtin tests in order, the
// task builtins at its head, the removed builtins and the runtime builtins
// (printing, files, processes, the network, clocks) at its end with the
// rule that a pure function calls no impure builtin; the argument count of
// every builtin, the memory orderings of the std atomic intrinsics, and
// the calls written with a builtin's retired name.
#include "check/calls/builtin_rows.h"
#include "check/calls/builtin_tables.h"
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"
#include "resolve/builtin_names.h"

namespace kvc {

using std::string_view_literals::operator""sv;

namespace {


// Gives each builtin call its result type and reports its misuse. check_builtin compares the
// callee's text with one group of names after another; the row functions answer kNotTaken to pass
// a name on, and what is left ends in check_runtime_builtin, which works from the tables. The
// steps share the checker's state for the current body, above all handled_call, carried and
// fn_async, and the count of softened errors, after which checking goes on. check_intrinsic,
// type_arg, ce_message and names_fix stand outside that chain and are entered on their own.
bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

NodeId arg_at(const Checker& ck, NodeId call, int64_t i) {
  return syn::node_at(ck.tree(), CallNode{ck.tree(), call}.args(), i);
}

// Turns an array of handles into an array of results: Task(T)[] gives T[]. In an async function
// the result is wrapped once more, as a Future of T[] that carries the handles' failures.
TypeId check_await_all(Checker& ck, NodeId call, NameId name) {
  argc_check(ck, call, 1, name);
  const TypeId ty = resolve(ck, check_expr_t(ck, arg_at(ck, call, 0), TypeId::none()));
  // Stays -1 when the argument is no array, so the one test below refuses both a non-array and an
  // array of something else.
  int64_t k = -1;
  if (tk(ck.types, ty) == G_TK_ARRAY) k = kind_of(ck, type_as<ArrayTy>(ck.types, ty).elem);
  if (k != G_TK_TASK && k != G_TK_FUTURE)
    err(ck, call, "E0613", "await_all takes an array of task handles (Task(T)[] or Future(T)[])");
  const TypeId e = tk(ck.types, ty) == G_TK_ARRAY ? resolve(ck, type_as<ArrayTy>(ck.types, ty).elem) : ty;
  // After the softened error above the element may be of any kind: its
  // words are read as they stand.
  const TypeId a = types_add(ck.types, G_TK_ARRAY, type_as<TypeWords>(ck.types, e).a, 0);
  // The second word of a handle's type is its list of failures; 0 means that it cannot fail.
  const int64_t fails = type_as<TypeWords>(ck.types, e).b;
  // Futures run on the scheduler, which brings three demands that tasks do not have: no spawned
  // child, an async function around the call, and a record of the use for the enclosing function.
  // Code outside any function (cur_fn 0) is not recorded.
  if (k == G_TK_FUTURE) {
    if (ck.body().spawn_depth > 0)
      err_name(ck, call, "E0621", "a spawned child cannot use the async scheduler (it belongs to the main thread):", name);
    if (ck.body().cur_fn != 0) {
      ck.sched_calls.push_back(Checker::SchedUse{ck.body().cur_fn, call.raw()});
    }
    if (!ck.body().fn_async) err(ck, call, "E0601", "await_all of futures runs them on the scheduler: call it in an async function");
    // sched_calls gets every such call, witnesses only the first one of a function.
    if (ck.body().cur_fn != 0 && !has_witness(ck, ck.body().cur_fn))
      ck.witnesses.push_back(Checker::SchedUse{ck.body().cur_fn, call.raw()});
  }
  // Returns before the E0502 test: here the failures travel in the Future's type, so this call
  // itself has nothing to handle yet.
  if (ck.body().fn_async) return types_add(ck.types, G_TK_FUTURE, a.raw(), fails);
  ck.await_all_fails.push_back(Checker::AwaitAllFails{call, ListId(fails)});
  // handled_call names the one call whose failure the surrounding expression takes care of; any
  // other call that can fail is an error.
  if (fails != 0 && NodeId(ck.body().handled_call) != call)
    err(ck, call, "E0502", "the result of await_all can fail (a task's failure) and must be handled with ?, match or return");
  return a;
}

// The end of the chain: removed builtins, the runtime builtins, purity.
TypeId check_runtime_builtin(Checker& ck, NodeId call, NameId name, const std::string& text) {
  // A name that has a declaration (sym is not 0) is left alone. After a softened error, exit and
  // abort go on with their rows in the table, while panic has none and ends as an unknown
  // function.
  if ((text == "exit"sv || text == "abort"sv) && sym(ck, name) == 0)
    err(ck, call, "E0513",
        "std::" + text +
            " is removed: a program ends when main returns its status (return 1;), or when a failure leaves main "
            "(fail F { ... }, declared in the signature)");
  if (text == "panic"sv && sym(ck, name) == 0)
    err(ck, call, "E0512",
        "Kivo has no panic (nothing unwinds): std::trap(message) stops the program where it is; a failure its "
        "caller should handle goes in the signature (T | F)");
  const int64_t n = builtin_argc(text);
  if (n < 0) unknown_name(ck, call, "unknown function", name, 2);
  // The "__" forms that reach memory, files, processes and the network
  // take raw numbers where the runtime writes: only the runtime and the
  // standard library call them, through typed wrappers.
  if (internal_runtime_builtin(text) && !in_runtime(ck, call) && !in_std(ck, call))
    err_name(ck, call, "E0395",
             "this runtime builtin is the runtime's and the standard library's own: a program uses the std "
             "module that wraps it (docs/RUNTIME.md):",
             name);
  // Only names that got this far are tested here; the groups that check_builtin took earlier have
  // returned before this rule.
  if (in_pure(ck) && impure_builtin(text))
    err_name(ck, call, "E0903", "a pure function can only call pure functions and effect-free builtins:", name);
  argc_check(ck, call, n, name);
  check_args_read(ck, call, text);
  const int64_t r = builtin_result(text);
  // -2 stands for u8[], which has no fixed id and has to be made in the type table. Any other
  // result is a type id already.
  return r == -2 ? types_add(ck.types, G_TK_ARRAY, G_TY_U8, 0) : TypeId(r);
}

// Gives the position of an ordering among the variants of its enum, or -1 when it is not written
// as a path such as Ordering::SeqCst. check_intrinsic compares these positions as plain numbers,
// so the std enum has to keep the order Relaxed 0, Acquire 1, Release 2, AcqRel 3, SeqCst 4.
int64_t ord_arg(Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, e) != G_E_PATH || sym(ck, PathExpr{t, e}.qualifier()) != G_SY_ENUM) return -1;
  const DeclId en = sym_decl(ck, PathExpr{t, e}.qualifier());
  const std::string f = file_name(ck.diag, syn::file(t, en));
  // The match has to start at a directory boundary: lib/std/sync.kv passes, but lib/mystd/sync.kv
  // ends in the same letters and is refused. Without that, an enum from some other module could
  // pass for the std one.
  auto ends = [&](const std::string& s) {
    return f.size() >= s.size() && f.compare(f.size() - s.size(), s.size(), s) == 0 &&
           (f.size() == s.size() || f[f.size() - s.size() - 1] == '/');
  };
  if (!ends("std/sync.kv") && !ends("std/sync/atomic.kv")) return -1;
  return name_index(ck, EnumDecl{t, en}.variants(), PathExpr{t, e}.last());
}

}  // namespace

// Calls that can stop with Cancelled.
void cancelled_step(Checker& ck, NodeId call) {
  // The one-name failure list is built on first use and then kept in the checker; 0 means that it
  // is not there yet.
  if (ck.cancelled_list == 0) ck.cancelled_list = node_list(ck, {intern_name(ck, "Cancelled").raw()}).raw();
  if (NodeId(ck.body().handled_call) != call) cx_unhandled(ck, call);
}

// Reports a wrong count but does not stop the caller itself. The call is entered in argc_bad_calls
// before the report, and only once, even if it is checked again.
void argc_check(Checker& ck, NodeId call, int64_t n, NameId name) {
  if (syn::count_of(ck.tree(), CallNode{ck.tree(), call}.args()) != n) {
    if (!has_id(ck.argc_bad_calls, NodeId(call))) ck.argc_bad_calls.push_back(NodeId(call));
    err_name(ck, call, "E0357", "wrong number of arguments in call to", name);
  }
}

TypeId check_builtin(Checker& ck, NodeId call, NameId name, TypeId expected) {
  const SyntaxTree& t = ck.tree();
  // A copy, because the text may be replaced below while the name id stays as it is.
  std::string text = nm(ck, name);
  const NodeId callee = CallNode{t, call}.callee();
  // What stands before the last part of a path, or the identifier itself. For Shared::same(a, b)
  // this is Shared, and the text becomes Shared::same, which keeps it apart from the plain same
  // that move_rows takes.
  const NameId written =
      syn::kind(t, callee) == G_E_PATH ? PathExpr{t, callee}.qualifier() : Ident{t, callee}.name();
  if (text == "same"sv && nm(ck, written) == "Shared") text = "Shared::same";
  if (text == "low_bits"sv)
    err(ck, call, "E0313",
        "std::low_bits(x) marks a cast that keeps the low bits: write std::low_bits(x) as T (T an integer type)");
  if (text == "cancel_point"sv) {
    argc_check(ck, call, 0, name);
    cancelled_step(ck, call);
    return TY_VOID;
  }
  if (text == "__wait_any"sv) {
    argc_check(ck, call, 3, name);
    check_expr(ck, arg_at(ck, call, 0));
    check_expr(ck, arg_at(ck, call, 1));
    check_expr_t(ck, arg_at(ck, call, 2), TY_I64);
    cancelled_step(ck, call);
    ck.body().carried.clear();
    return TY_VOID;
  }
  // The two names share the test for an Atomic. __wait_change also takes an i64 and can stop with
  // Cancelled; __wake has neither, but both empty carried.
  if (text == "__wait_change"sv || text == "__wake"sv) {
    const bool change = text == "__wait_change"sv;
    argc_check(ck, call, change ? 2 : 1, name);
    // References are stripped first, so a reference to an Atomic is accepted as well as the
    // Atomic.
    if (tk(ck.types, deref_all(ck, check_expr(ck, arg_at(ck, call, 0)))) != G_TK_ATOMIC)
      err(ck, call, "E0301", text + " takes an Atomic(i64)");
    if (change) {
      check_expr_t(ck, arg_at(ck, call, 1), TY_I64);
      cancelled_step(ck, call);
    }
    ck.body().carried.clear();
    return TY_VOID;
  }
  if (text == "cancel"sv) {
    argc_check(ck, call, 1, name);
    const TypeId ty = resolve(ck, check_expr(ck, arg_at(ck, call, 0)));
    bool ok = false;
    // Each test guards the next: the type must be a reference before its inner type is read, a
    // task before its failures are read, and the list must exist before Cancelled is looked up in
    // it. A &t with t: Task(i64) stops at the empty list and gets E0615.
    if (tk(ck.types, ty) == G_TK_REF) {
      const TypeId task = resolve(ck, type_as<InnerTy>(ck.types, ty).inner);
      ok = tk(ck.types, task) == G_TK_TASK && !type_as<FutureTy>(ck.types, task).fails.is_none() &&
           list_has(ck, type_as<FutureTy>(ck.types, task).fails, intern_name(ck, "Cancelled").raw());
    }
    if (!ok)
      err(ck, call, "E0615",
          "cancel takes a reference to a Task that can fail with Cancelled (&t, t: Task(T | Cancelled)): it stops "
          "only at its std::cancel_point()s, and its caller must handle Cancelled");
    return TY_VOID;
  }
  // A row that went on past a softened error leaves a call lowering must not build.
  const int64_t soft = ck.softened_errors;
  // The row function runs while the argument is evaluated, so by the time the body compares the
  // counts, any error softened in that row has been added. An unchanged count leaves the call as
  // it was.
  auto row = [&](TypeId ty) {
    if (ck.softened_errors != soft) mark_unlowerable(ck, call);
    return ty;
  };
  if (text == "detach"sv) return row(check_detach(ck, call, name));
  if (text == "run_blocking"sv) return row(check_run_blocking(ck, call, name));
  if (text == "workers"sv) return row(check_workers(ck, call, name));
  if (text == "worker_id"sv || text == "cpus"sv) {
    argc_check(ck, call, 0, name);
    return TY_I64;
  }
  if (text == "await_all"sv) return check_await_all(ck, call, name);
  // From here a row may decline. Each group is asked in turn, and the first answer other than
  // kNotTaken ends the chain, so a name must be declined by all earlier groups to reach a later
  // one.
  if (const TypeId ty = shared_rows(ck, call, name, text, expected); ty != kNotTaken) return row(ty);
  if (const TypeId ty = atomic_rows(ck, call, name, text, expected); ty != kNotTaken) return row(ty);
  if (const TypeId ty = move_rows(ck, call, name, text, expected); ty != kNotTaken) return row(ty);
  // mul_wide has a row in the runtime table too, but it is taken here and gets its pair of u64,
  // not the void of that row.
  if (const TypeId ty = address_rows(ck, call, name, text); ty != kNotTaken) return row(ty);
  if (text == "len"sv || text == "std::type_name"sv || text == "std::to_static"sv || text == "std::compile_error"sv ||
      text == "hash"sv || text == "equal"sv)
    return check_value_builtin(ck, call, name, text);
  // The float test is >= 0 because 0 is a valid index, that of __f64_bits.
  if (text == "__str_load64"sv || text == "__str_word"sv || float_op(text) >= 0 || text == "push"sv || text == "__vidx"sv ||
      text == "__view"sv || text == "__str_add"sv || text == "clear"sv || text == "pop"sv)
    return check_array_builtin(ck, call, name, text);
  return check_runtime_builtin(ck, call, name, text);
}

// ---- atomic intrinsics of the std synchronisation modules ------------------------------------------

void check_intrinsic(Checker& ck, NodeId call, const std::string& name) {
  const SyntaxTree& t = ck.tree();
  const ListId args = CallNode{t, call}.args();
  const int64_t n = syn::count_of(t, args);
  // Index of the first ordering. fence has nothing before it, load has the atomic,
  // compare_exchange has the atomic and two values, and the others have the atomic and one value.
  const int64_t first = name == "fence" ? 0 : name == "load" ? 1 : name == "compare_exchange" ? 3 : 2;
  std::vector<int64_t> ords;
  for (int64_t i = first; i < n; i++) {
    const NodeId a = syn::node_at(t, args, i);
    const int64_t v = ord_arg(ck, a);
    if (v < 0) err(ck, a, "E0640", "an ordering must be written out (Ordering::SeqCst): it chooses the instructions");
    // A -1 is stored as well after a softened error, so that ords[1] remains the failure ordering
    // even when the success ordering was bad.
    ords.push_back(v);
  }
  // With no ordering the value is -1, which none of the tests below matches.
  const int64_t success = ords.empty() ? -1 : ords[0];
  if (name == "load" && (success == 2 || success == 3))
    err(ck, call, "E0641", "a load cannot use Release or AcqRel ordering");
  if (name == "store" && (success == 1 || success == 3))
    err(ck, call, "E0641", "a store cannot use Acquire or AcqRel ordering");
  if (name == "fence" && success == 0)
    err(ck, call, "E0641", "a Relaxed fence does nothing: use Acquire, Release, AcqRel or SeqCst");
  if (name == "compare_exchange" && ords.size() >= 2) {
    const int64_t failure = ords[1];
    if (failure == 2 || failure == 3)
      err(ck, call, "E0641", "the failure ordering of compare_exchange is a load's: Relaxed, Acquire or SeqCst");
    // The strongest load that the success ordering contains: SeqCst gives 4, Acquire and AcqRel
    // give 1, Relaxed and Release give 0. The raw numbers would not do: Release is 2 and Acquire
    // 1, yet Release success with Acquire failure must be refused, and is, since 1 > 0.
    const int64_t strength = success == 4 ? 4 : (success == 1 || success == 3) ? 1 : 0;
    if (failure > strength)
      err(ck, call, "E0641", "the failure ordering of compare_exchange cannot be stronger than its success ordering");
  }
  // The length test asks for something after the six letters of "fetch_", and n > 0 makes sure
  // that there is a first argument to look at.
  if (name.size() > 6 && starts(name, "fetch_") && n > 0) {
    const TypeId d = deref_all(ck, expr_ty(ck, syn::node_at(t, args, 0)));
    if (kind_of(ck, type_as<InnerTy>(ck.types, d).inner) != G_TK_INT) err(ck, call, "E0642", name + " works on an integer Atomic");
  }
}

// ---- the arguments of std::type_name and std::compile_error ------------------------------------

TypeId type_arg(Checker& ck, NodeId arg) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, arg) == G_E_IDENT) {
    const NameId name = Ident{t, arg}.name();
    // A type parameter of the function being checked (the last of the name).
    NodeId p = NodeId::none();
    // A local variable of the same name hides the type parameter, and outside a function there are
    // no parameters to search.
    if (find_local(ck, name) < 0 && ck.body().cur_fn > 0) {
      const ListId params = FnDecl{t, cur_fn(ck)}.params();
      for (int64_t i = 0; i < syn::count_of(t, params); i++) {
        const NodeId q = syn::node_at(t, params, i);
        if (syn::kind(t, q) == G_D_TPARAM && TypeParamDecl{t, q}.name() == name) p = q;
      }
    }
    // Tried before the declared types, so a type parameter T wins over a struct that is also
    // called T.
    if (!p.is_none()) return tparam_type(ck, p);
    if (sym(ck, name) == G_SY_STRUCT || sym(ck, name) == G_SY_ENUM) return decl_ty(ck, sym_decl(ck, name));
  }
  err(ck, arg, "E0400", "std::type_name takes a type: a type parameter (T) or a type's name");
  return TY_VOID;
}

void ce_message(Checker& ck, NodeId arg) {
  const SyntaxTree& t = ck.tree();
  const std::string message =
      "std::compile_error's message is text and std::type_name(T)s: known when the program is built";
  if (syn::kind(t, arg) == G_E_STR) {
    check_expr(ck, arg);
    return;
  }
  if (syn::kind(t, arg) != G_E_INTERP) {
    err(ck, arg, "E0400", message);
    return;
  }
  const ListId parts = InterpNode{t, arg}.parts();
  // The form of all parts is tested before any part is checked as an expression. The kind tests
  // come first in each condition because CallNode and Ident may only view nodes of their own kind.
  for (int64_t i = 0; i < syn::count_of(t, parts); i++) {
    const NodeId p = syn::node_at(t, parts, i);
    const bool text = syn::kind(t, p) == G_E_STR;
    const bool type_name_call = syn::kind(t, p) == G_E_CALL && syn::kind(t, CallNode{t, p}.callee()) == G_E_IDENT &&
                                nm(ck, Ident{t, CallNode{t, p}.callee()}.name()) == "std::type_name";
    if (!text && !type_name_call) err(ck, p, "E0400", message);
  }
  for (int64_t i = 0; i < syn::count_of(t, parts); i++) check_expr(ck, syn::node_at(ck.tree(), parts, i));
}

// ---- retired builtin names ----------------------------------------------------------------------

std::string new_form(const std::string& old) {
  if (old == "len") return "x.len";
  if (old == "push") return "xs.push(v)";
  if (old == "pop") return "xs.pop()";
  if (old == "clear") return "xs.clear()";
  if (old == "read_file") return "fs::read_file(p) ?? \"\"";
  const std::string lib = library_std_name(old);
  // Keeps the alias before the first bar and the function after the last one:
  // str|std/string|from_int becomes str::from_int(...).
  if (!lib.empty()) return lib.substr(0, lib.find('|')) + "::" + lib.substr(lib.rfind('|') + 1) + "(...)";
  return "std::" + old + "(...)";
}

// Finds calls that still use a bare old name, reports them as E0234, and writes the line from
// which the call can be rewritten. Any name that is neither a method, a std builtin nor a former
// library builtin returns at once.
void names_fix(Checker& ck, NodeId call, NameId name) {
  const SyntaxTree& t = ck.tree();
  const std::string g = nm(ck, name);
  std::string kind;
  if (g == "push" || g == "pop" || g == "clear" || g == "len")
    kind = "method";
  else if (std_builtin(g) == g)
    kind = "std";
  else if (const std::string lib = library_std_name(g); !lib.empty())
    kind = "lib|" + lib;
  else
    return;
  const auto c = CallNode{t, call};
  const ListId args = c.args();
  // Byte offsets of the first argument in the source; both stay -1 for a call without arguments.
  int64_t f = -1, e = -1;
  if (syn::count_of(t, args) > 0) {
    f = syn::span_start(t, syn::node_at(t, args, 0));
    e = syn::span_end(t, syn::node_at(t, args, 0));
  }
  const int64_t file = syn::file(t, call);
  if (runtime_file(ck.diag, file)) return;
  const std::string fname = file_name(ck.diag, file);
  // The test for an empty std_dir is needed because an empty prefix matches every file name, which
  // would switch the report off everywhere.
  if (!ck.diag.std_dir.empty() && fname.size() > ck.diag.std_dir.size() && starts(fname, ck.diag.std_dir)) return;
  const size_t fi = static_cast<size_t>(file);
  // Both vectors are indexed by file number and grow together. names_read is a separate flag, so a
  // file whose text is empty is not read again for each call.
  if (fi >= ck.names_read.size()) {
    ck.names_read.resize(fi + 1, 0);
    ck.names_src.resize(fi + 1);
  }
  if (ck.names_read[fi] == 0) {
    // Mapped rather than copied: only the bytes at the calls are read.
    ck.names_src[fi] = read_source_text(ck.diag, fname);
    ck.names_read[fi] = 1;
  }
  const std::string_view src = ck.names_src[fi].view();
  const NodeId callee = c.callee();
  const int64_t at = syn::span_start(t, callee);
  const std::string written = g + "(";
  // The source itself decides: the old name must stand at the callee with its bracket right behind
  // it. std::print(x) starts with std:: and is left alone. The length is tested first because
  // compare throws for a start beyond the end.
  if (at < 0 || static_cast<size_t>(at) + written.size() > src.size() ||
      src.compare(static_cast<size_t>(at), written.size(), written) != 0)
    return;
  if (!ck.diag.fix_mode) {
    std::string w = new_form(g);
    // The argument is quoted in the message only when it is not empty, lies within the source and
    // has at most 40 bytes; otherwise the general form from new_form stays. For len(xs) the advice
    // starts with xs.len.
    if (kind == "method" && f >= 0 && f < e && e - f <= 40 && static_cast<size_t>(e) <= src.size()) {
      const std::string a(src.substr(static_cast<size_t>(f), static_cast<size_t>(e - f)));
      if (g == "len")
        w = a + ".len (an array's or a string's; a Map's and other structs' length is a method, " + a + ".len())";
      else if (g == "push")
        w = a + ".push(v)";
      else if (g == "pop")
        w = a + ".pop()";
      else
        w = a + ".clear()";
    }
    err(ck, callee, "E0234",
        "'" + g + "' is not a builtin's name any more: " + w + " (kvc fix " + shown_file(ck.diag, file) +
            " --kinds names rewrites a program's)");
    // A hard error ends here. In fix mode, or when E0234 is softened, the fix line below is
    // written as well.
    if (!softened(ck.diag, "E0234")) return;
  }
  // The fields are kind, name, and the start and end of the first argument: pop(xs) with xs at
  // bytes 14 to 16 gives method|pop|14|16. For a library name the kind itself holds bars, so those
  // lines have more fields.
  fix_line(ck.diag, "names", file, at, syn::span_end(t, call),
           kind + "|" + g + "|" + std::to_string(f) + "|" + std::to_string(e));
}

}  // namespace kvc
