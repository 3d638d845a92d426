// Services the call checks ask of task blocks and the global-borrow notes.
// Where the checks that own them do not exist yet, each ends the
// compilation with E0099 when a program reaches it.
#include "check/checker.h"
#include "check/syntax.h"

namespace kvc {

// ---- task blocks, global borrows ------------------------------------------------

void tasks_pass(Checker&, int64_t, int64_t, int64_t, int64_t) { unbuilt("checking of task blocks passed to calls"); }

namespace {

// A loan key of a var global (a let global never changes).
bool var_global_key(Checker& ck, int64_t key) {
  if (key >= 0) return false;
  const int64_t name = -key - 1;
  return sym(ck, name) == G_SY_GLOBAL && syn::fd(ck.tree(), sym_decl(ck, name)) != 1;
}

}  // namespace

// The globals that loans alive at a call borrow are judged by the
// global-borrow pass, which does not exist yet: a call made while a var
// global is borrowed is refused.
void gb_note(Checker& ck, int64_t, int64_t) {
  for (size_t i = 0; i < ck.loans.size(); i++)
    if (var_global_key(ck, ck.loans.keys[i])) unbuilt("checking of calls while a var global is borrowed");
  for (int64_t k : ck.pl_keys)
    if (var_global_key(ck, k)) unbuilt("checking of calls while a var global is borrowed");
}

}  // namespace kvc
