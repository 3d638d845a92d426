// The first builtins of the call chain: the constructors of the wrapper
// types Atomic, Local, Mutex and RwLock, which are their argument's value;
// and the builtins that cancel tasks and wait on words: __tasks_cancel,
// cancel_point, __wait_any, __wait_change, __wake and cancel. A wait
// gives 0, or the empty object and the failure Cancelled when the waiting
// task was cancelled (see cancelled_if).
#include <string>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

NodeId arg_at(const Lowerer& L, NodeId n, int64_t i) { return lo::nat(L, lo::view<CallNode>(L, n).args(), i); }

// The argument loaded through its references.
ValueId loaded(Lowerer& L, NodeId a) { return autoderef(L, ValueId(lower_expr(L, NodeId(a))), ty(L, NodeId(a))); }

ValueId lower_wrapper(Lowerer& L, NodeId n) { return lower_expr(L, NodeId(arg_at(L, n, 0))); }

// A task group's cancel word lies 16 bytes into its record; every task of
// the group (and of the groups nested in it) looks at it.
ValueId lower_tasks_cancel(Lowerer& L, NodeId n) {
  const ValueId group = loaded(L, arg_at(L, n, 0));
  rtcall1(L, G_RT_TASK_CANCEL, ins(L, G_K_BIN, G_O_PLUS, group, konst(L, 16)));
  return konst(L, 0);
}

ValueId lower_cancel_point(Lowerer& L, NodeId) {
  return cancelled_if(L, ins(L, G_K_RTCALL, G_RT_CANCEL_POINT, 0, 0));
}

// The words and the expected values are arrays, read through their
// references after all three arguments are lowered; the deadline is
// passed as it is.
ValueId lower_wait_any(Lowerer& L, NodeId n) {
  const NodeId w = arg_at(L, n, 0), e = arg_at(L, n, 1);
  const ValueId words = lower_expr(L, NodeId(w));
  const ValueId expected = lower_expr(L, NodeId(e));
  const ValueId deadline = lower_expr(L, NodeId(arg_at(L, n, 2)));
  const ValueId ws = autoderef(L, ValueId(words), ty(L, NodeId(w)));
  const ValueId es = autoderef(L, ValueId(expected), ty(L, NodeId(e)));
  return cancelled_if(L, rtcall3(L, G_RT_WAIT_ANY, ws, es, deadline));
}

ValueId lower_wait_change(Lowerer& L, NodeId n) {
  const ValueId word = lower_expr(L, NodeId(arg_at(L, n, 0)));
  const ValueId expected = lower_expr(L, NodeId(arg_at(L, n, 1)));
  return cancelled_if(L, rtcall2(L, G_RT_WAIT_WORD, word, expected));
}

ValueId lower_wake(Lowerer& L, NodeId n) {
  rtcall1(L, G_RT_WAKE_WORD, lower_expr(L, NodeId(arg_at(L, n, 0))));
  return konst(L, 0);
}

// A task handle's first word is its cancel word.
ValueId lower_cancel(Lowerer& L, NodeId n) {
  rtcall1(L, G_RT_TASK_CANCEL, loaded(L, arg_at(L, n, 0)));
  return konst(L, 0);
}

using Lower = ValueId (*)(Lowerer&, NodeId);
struct Row {
  const char* name;
  Lower lower;
  bool fails;  // sets the call-failure value (Cancelled)
};
constexpr Row kRows[] = {
    {"Atomic", lower_wrapper, false},
    {"Local", lower_wrapper, false},
    {"Mutex", lower_wrapper, false},
    {"RwLock", lower_wrapper, false},
    {"__tasks_cancel", lower_tasks_cancel, false},
    {"cancel_point", lower_cancel_point, true},
    {"__wait_any", lower_wait_any, true},
    {"__wait_change", lower_wait_change, true},
    {"__wake", lower_wake, false},
    {"cancel", lower_cancel, false},
};

const Row* row_of(const std::string& name) {
  for (const Row& r : kRows)
    if (name == r.name) return &r;
  return nullptr;
}

}  // namespace

bool task_builtin_fails(const std::string& name) {
  const Row* r = row_of(name);
  return r != nullptr && r->fails;
}

bool lower_task_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v) {
  const Row* r = row_of(name);
  if (r == nullptr) return false;
  // A call the checker went on past a softened error has no sound meaning;
  // the statement that holds it traps instead, so this is a safety net.
  if (L.ck->refused_call(n)) not_lowered(L, n, "the builtin " + name);
  v = r->lower(L, n);
  return true;
}

}  // namespace kvc
