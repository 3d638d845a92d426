// The ? operator and await: ? on a failing operation (arithmetic that may
// overflow or divide by zero, an index, a narrowing cast, a pop) marks the
// operation so that lowering makes it fail instead of stopping the program;
// ? on a call hands the call's failures on to the caller, which must
// declare each. await suspends an async function until a future or task is
// done and gives its value.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


// Decides which failures a ? can raise and whether an await may stand where it is, and gives the
// type of the result. check_try sends operations and pops to check_try_op, which marks the node
// and works out the failures by kind and type; other operands go through known_call_fails and
// late_fails. propagate_failure holds one failure against the list the enclosing function
// declares. The body's handled_call and awaited_call are set just around the check of an operand
// and put back afterwards, so nested expressions do not disturb each other.
bool is_arith_assign(int64_t op) {
  return op == G_O_PLUSEQ || op == G_O_MINUSEQ || op == G_O_STAREQ || op == G_O_SLASHEQ || op == G_O_PERCENTEQ;
}

bool is_arith_op(int64_t op) {
  return op == G_O_PLUS || op == G_O_MINUS || op == G_O_STAR || op == G_O_SLASH || op == G_O_PERCENT;
}

// The name id of a callee written as a name, -1 for any other callee.
NameId callee_name(const Checker& ck, NodeId call) {
  const SyntaxTree& t = ck.tree();
  const NodeId c = CallNode{t, call}.callee();
  if (syn::kind(t, c) == G_E_IDENT) return Ident{t, c}.name();
  if (syn::kind(t, c) == G_E_PATH) return PathExpr{t, c}.last();
  return NameId::none();
}

// Runs in two stages: the operand's kind gives a first guess at what can fail, then check_expr
// supplies the types that confirm or refuse it. Casts, floats and divisions can be judged only in
// the second stage.
TypeId check_try_op(Checker& ck, NodeId node, NodeId x) {
  SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, x);
  bool overflow = false, div_zero = false, bounds = false, empty = false, arith = false;
  NodeId arith_node = x;
  if (k == G_E_UNARY) {
    overflow = UnaryNode{t, x}.op() == G_O_MINUS;
  } else if (k == G_E_ASSIGN) {
    const NodeId target = AssignNode{t, x}.target();
    if (syn::kind(t, target) == G_E_INDEX) {
      // For a[i] += b the mark goes on the index target here and on the whole assignment below, so
      // a single ? covers OutOfBounds as well as the arithmetic.
      IndexNode{t, target}.set_try_mark(1);
      bounds = true;
    }
    arith = is_arith_assign(AssignNode{t, x}.op());
  } else if (k == G_E_CALL) {
    // check_try lets a call through to here only when it is a pop, so Empty is the one failure to
    // expect.
    empty = true;
  } else if (k == G_E_INDEX) {
    bounds = true;
  } else if (k == G_E_BIN) {
    arith = is_arith_op(BinNode{t, x}.op());
  }
  const bool may_fail = overflow || bounds || empty || arith || k == G_E_CAST;
  if (!may_fail) err(ck, node, "E0501", "'?' needs a call or an operation that can fail");
  // Set before the operand is checked, so that check_expr already meets a marked operation.
  TryMarked{t, x}.set_try_mark(1);
  const TypeId ty = check_expr(ck, x);
  if (arith) {
    if (k == G_E_ASSIGN) arith_node = AssignNode{t, x}.value();
    if (kind_of(ck, expr_ty(ck, arith_node)) == G_TK_FLOAT || kind_of(ck, ty) == G_TK_FLOAT)
      err(ck, node, "E0501", "float arithmetic cannot fail (it gives inf or NaN): remove the '?'");
  }
  if (k == G_E_CAST) {
    const TypeId s = resolve(ck, expr_ty(ck, CastNode{t, x}.operand())), d = resolve(ck, ty);
    const int64_t sk = tk(ck.types, s), dk = tk(ck.types, d);
    // Three casts can fail: an integer to an enum, anything but u8 to char, and a narrowing cast
    // whose low_bits is not 1.
    const bool can = (sk == G_TK_INT && dk == G_TK_ENUM) || (dk == G_TK_CHAR && s != TY_U8) ||
                     (CastNode{t, x}.low_bits() != 1 && narrowing(sk, dk) && narrows(ck, s, d));
    if (!can)
      err(ck, node, "E0501",
          "this cast cannot fail: '?' is for a cast to a narrower integer type, to char (from wider than u8) or "
          "to a plain enum");
    overflow = can;
  }
  if (arith) {
    overflow = true;
    if (syn::kind(t, arith_node) == G_E_BIN &&
        (BinNode{t, arith_node}.op() == G_O_SLASH || BinNode{t, arith_node}.op() == G_O_PERCENT)) {
      const NodeId r = BinNode{t, arith_node}.right();
      const bool lit = syn::kind(t, r) == G_E_INT;
      const TypeId rt = resolve(ck, expr_ty(ck, arith_node));
      const bool sgn = tk(ck.types, rt) == G_TK_INT && type_as<IntTy>(ck.types, rt).is_signed;
      // Only a signed division can overflow, when the smallest value is divided by -1. So a signed
      // a / b may raise Overflow and DivByZero, a % b or an unsigned a / b only DivByZero, and a /
      // 2 neither, which makes its ? an error.
      overflow = BinNode{t, arith_node}.op() == G_O_SLASH && sgn && (!lit || IntLit{t, r}.value() == -1);
      div_zero = !(lit && IntLit{t, r}.value() != 0);
      if (!overflow && !div_zero && !bounds) err(ck, node, "E0501", "this operation cannot fail: remove the '?'");
    }
  }
  const std::pair<bool, const char*> found[] = {
      {overflow, "Overflow"}, {div_zero, "DivByZero"}, {bounds, "OutOfBounds"}, {empty, "Empty"}};
  // Each failure found has to be declared separately: a function that declares DivByZero but not
  // Overflow still gets an error for a signed a / b.
  for (const auto& [on, name] : found)
    if (on) propagate_failure(ck, node, intern_name(ck, name));
  record_fail_drops(ck, node);
  if (ck.body().spawn_depth > 0) ck.body().child_fails = true;
  return ty;
}

}  // namespace

bool is_pop_call(const Checker& ck, NodeId n) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, n) != G_E_CALL || syn::kind(t, CallNode{t, n}.callee()) != G_E_IDENT) return false;
  const NameId name = Ident{t, CallNode{t, n}.callee()}.name();
  // A sym of 0 means the program declares nothing of this name. With a pop of its own, a call to
  // it is not taken for the builtin here.
  return nm(ck, name) == "pop" && sym(ck, name) == 0;
}

// Reads the failures straight from the declaration, so they are known before the call is checked.
// An empty result does not prove that the call cannot fail; late_fails covers the callees whose
// failures show only later.
ListId known_call_fails(const Checker& ck, NodeId x) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, x) != G_E_CALL) return ListId::none();
  const NodeId c = CallNode{t, x}.callee();
  const NameId name = callee_name(ck, x);
  // A local hides a function of the same name, but only for a plain identifier, since a path does
  // not name a local.
  if (name.is_none() || (syn::kind(t, c) == G_E_IDENT && find_local(ck, name) >= 0)) return ListId::none();
  if (sym(ck, name) != G_SY_FN) return ListId::none();
  return FnDecl{t, sym_decl(ck, name)}.fails();
}

// A declared failure passes silently. Otherwise fix mode writes a "declare" line at the function's
// start in place of the error; outside any function there is nowhere to declare it, so E0503 is
// reported even in fix mode.
void propagate_failure(Checker& ck, NodeId node, NameId n) {
  const SyntaxTree& t = ck.tree();
  if (const DeclId fn = cur_fn(ck); !fn.is_none()) {
    const ListId declared = FnDecl{t, fn}.fails();
    for (int64_t i = 0; i < syn::count_of(t, declared); i++)
      if (syn::name_at(t, declared, i) == n) return;
    if (ck.diag.fix_mode) {
      fix_line(ck.diag, "declare", syn::file(t, fn), syn::span_start(t, fn), 0, shown_name(ck, n));
      return;
    }
  }
  err_name(ck, node, "E0503", "this function does not declare the failure", n);
}

// Tells whether the failures have to be read after the check. That holds for an await, a callee
// that is not a name, a local or global holding a function, and the waiting builtins listed at the
// end. A declared function answers false, as known_call_fails has already read its list.
bool late_fails(Checker& ck, NodeId x) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, x);
  if (k == G_E_AWAIT) return true;
  if (k != G_E_CALL) return false;
  const NodeId c = CallNode{t, x}.callee();
  const int64_t ckind = syn::kind(t, c);
  if (ckind != G_E_IDENT && ckind != G_E_PATH) return true;
  if (ckind == G_E_PATH) return sym(ck, PathExpr{t, c}.last()) == G_SY_GLOBAL;
  const NameId name = Ident{t, c}.name();
  if (find_local(ck, name) >= 0) return true;
  const int64_t s = sym(ck, name);
  if (s == G_SY_GLOBAL) return true;
  if (s != 0) return false;
  const std::string& w = nm(ck, name);
  return w == "block_on" || w == "await_all" || w == "cancel_point" || w == "__wait_change" || w == "sleep" ||
         w == "__wait_any";
}

TypeId check_try(Checker& ck, NodeId node, TypeId e) {
  const SyntaxTree& t = ck.tree();
  const NodeId x = OperandNode{t, node}.operand();
  const int64_t k = syn::kind(t, x);
  if (k == G_E_BIN || k == G_E_UNARY || k == G_E_ASSIGN || k == G_E_INDEX || k == G_E_CAST || is_pop_call(ck, x) ||
      array_pop_try(ck, x))
    return check_try_op(ck, node, x);
  lk_escape(ck, node, NodeId::none());
  const ListId early = known_call_fails(ck, x);
  // A function declared without failures has an empty early list and is not late, so its ? is
  // refused before the operand is checked. A call through a local is late, and is judged by the
  // second test below once its type is known.
  const bool late = syn::count_of(t, early) == 0 && late_fails(ck, x);
  if (syn::count_of(t, early) == 0 && !late) err(ck, node, "E0501", "'?' needs a call or an operation that can fail");
  // In f(g()?)? the inner ? points handled_call at g's call; putting the old value back makes it
  // f's again. check_await compares its own node with this field after checking its operand, so a
  // stale value would give a wrong E0502.
  const int64_t saved = ck.body().handled_call;
  ck.body().handled_call = x.raw();
  const TypeId ty = check_expr(ck, x, k == G_E_CALL ? TypeId(e) : TypeId::none());
  ck.body().handled_call = saved;
  // A builtin's failures (a wait's Cancelled, block_on's) are known once it is checked.
  const ListId fails = late ? call_fails(ck, x) : known_call_fails(ck, x);
  if (late && syn::count_of(t, fails) == 0) err(ck, node, "E0501", "'?' needs a call or an operation that can fail");
  propagate_check(ck, node, fails);
  return ty;
}

TypeId check_await(Checker& ck, NodeId n) {
  const SyntaxTree& t = ck.tree();
  const NodeId a = OperandNode{t, n}.operand();
  lk_await(ck, n);
  // Outside any function (a global's initialiser) nothing is async.
  if (!ck.body().fn_async || cur_fn(ck).is_none())
    err(ck, n, "E0601",
        "await is only allowed in an async function (a sync one can run a future with std::block_on(...))");
  if (ck.body().reserve_depth > 0) pause_in_regions(ck, n);
  const bool call = syn::kind(t, a) == G_E_CALL;
  const int64_t saved = ck.body().awaited_call;
  // An operand that is not a call stores 0, which also hides the awaited call of an enclosing
  // expression.
  ck.body().awaited_call = call ? a.raw() : 0;
  check_expr_t(ck, a, TypeId::none());
  ck.body().awaited_call = saved;
  record_fail_drops(ck, n);
  // direct is true for an await on a call to a named async function or to one of four builtins.
  // Other awaits, such as one on a stored future, count as needing the scheduler.
  bool direct = false;
  const NameId name = call ? callee_name(ck, a) : NameId::none();
  if (!name.is_none()) {
    const int64_t s = sym(ck, name);
    if (s == G_SY_FN && FnDecl{t, sym_decl(ck, name)}.is_async() == 1) {
      direct = true;
      ck.async_awaits.push_back({ck.body().cur_fn, sym_decl(ck, name)});
      if (ck.body().spawn_depth > 0) {
        ck.child_awaits.push_back(Checker::ChildAwait{a, sym_decl(ck, name)});
      }
    } else if (s == 0) {
      const std::string& w = nm(ck, name);
      direct = w == "sleep" || w == "__io_wait" || w == "await_all" || w == "run_blocking";
    }
  }
  const TypeId f = resolve(ck, expr_ty(ck, a));
  // A spawned child waits on its worker thread: it can run a call to the
  // end, sleep, or join a task, but a future value needs the scheduler.
  if (ck.body().spawn_depth > 0) {
    if (!direct && tk(ck.types, f) != G_TK_TASK)
      err(ck, n, "E0629",
          "a spawned child waits on its worker thread: it can await a call, std::sleep(...), await_all of tasks, or "
          "a Task, not a future value (that needs the scheduler)");
    // Setting this after the test above keeps an await inside a child from adding its function to
    // sched_awaits.
    direct = true;
  }
  bool known = false;
  // One entry for each function is enough, so the first await that needs the scheduler is the one
  // recorded.
  for (const Checker::SchedAwait& s : ck.sched_awaits) known = known || s.fn == ck.body().cur_fn;
  if (!direct && !known) ck.sched_awaits.push_back(Checker::SchedAwait{ck.body().cur_fn, NodeId(n).raw()});
  const int64_t fk = tk(ck.types, f);
  if (fk != G_TK_FUTURE && fk != G_TK_TASK)
    err(ck, n, "E0602", "await needs a future: an async function's result, std::spawn(...) or std::sleep(...)");
  if (call) {
    const ListId args = CallNode{t, a}.args();
    for (int64_t i = 0; i < syn::count_of(t, args); i++) {
      const NodeId arg = syn::node_at(t, args, i);
      // Borrows written directly as arguments are looked for here, and the loans still open in the
      // body just below. A local that shares the global's name is left alone.
      if (syn::kind(t, arg) != G_E_REF) continue;
      const NameId g = RefNode{t, arg}.root();
      if (find_local(ck, g) < 0 && sym(ck, g) == G_SY_GLOBAL)
        err_name(ck, arg, "E0605", "a borrow of a global cannot be held across await:", g);
    }
  }
  for (size_t i = 0; i < ck.body().loans.size(); i++)
    if (ck.body().loans[i].key < 0)
      err_name(ck, n, "E0605", "a borrow of a global cannot be held across await:", ck.body().loans[i].name);
  // The await counts as handled when handled_call holds its own id, which check_try arranges for
  // an await directly under ?.
  if ((fk == G_TK_FUTURE || fk == G_TK_TASK) && syn::count_of(t, type_as<FutureTy>(ck.types, f).fails) != 0 &&
      NodeId(n).raw() != ck.body().handled_call)
    err(ck, n, "E0502", "the result of an await that can fail must be handled with ?, match or return");
  note_held(ck, n);
  return fk == G_TK_FUTURE || fk == G_TK_TASK ? resolve(ck, type_as<FutureTy>(ck.types, f).value) : TY_VOID;
}

}  // namespace kvc
