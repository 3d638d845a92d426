// Services the call checks ask of places, borrows, static references,
// task blocks, zero values and the global-borrow notes. Where the checks
// that own them do not exist yet, each ends the compilation with E0099
// when a program reaches it; the calls that reach them need forms (borrows,
// fields, indexes, globals, task blocks) that end checking before.
#include "check/checker.h"
#include "check/syntax.h"

namespace kvc {

// ---- places and borrows --------------------------------------------------------------------

int64_t place_root(Checker&, int64_t) { unbuilt("checking of places given as reference arguments"); }

int64_t place_root_name(Checker&, int64_t) { unbuilt("checking of places given as reference arguments"); }

bool mut_field(Checker&, int64_t) { unbuilt("checking of fields given as mut reference arguments"); }

int64_t place_check(Checker&, int64_t) { unbuilt("checking of places given as mut reference arguments"); }

void field_view_carry(Checker&, int64_t) { unbuilt("checking of views read out of fields"); }

// ---- static references -------------------------------------------------------------------

// A reference parameter's argument must be static when the callee stores
// it where only static references go; those demands are judged after the
// bodies by a pass that does not exist yet.
void param_arg(Checker& ck, int64_t, int64_t h, int64_t, int64_t) {
  if (carries_ref(ck, h)) unbuilt("checking of static-reference demands of calls");
}

void static_arg_check(Checker&, int64_t, int64_t, const std::vector<int64_t>&) {
  unbuilt("checking of type arguments that hold references");
}

bool type_args_refer(Checker& ck, int64_t call, int64_t callee) {
  const SyntaxTree& t = ck.tree();
  const int64_t list = ck.node[NC_CALL_TARGS][syn::at(t, call)];
  if (list == 0) return false;
  const int64_t params = syn::fb(t, callee);
  for (int64_t i = 0, j = 0; i < (params <= 0 ? 0 : syn::nlen(t, params)); i++) {
    const int64_t p = syn::nat(t, params, i);
    if (syn::fe(t, p) != 1 && syn::kind(t, p) != G_D_TPARAM) continue;
    if (syn::kind(t, p) == G_D_TPARAM && j < tl_len(ck.types, list) && carries_ref(ck, tl_at(ck.types, list, j)))
      return true;
    j++;
  }
  return false;
}

// ---- task blocks, zero values, global borrows ------------------------------------------------

void tasks_pass(Checker&, int64_t, int64_t, int64_t, int64_t) { unbuilt("checking of task blocks passed to calls"); }

void check_default(Checker&, int64_t, int64_t) { unbuilt("checking of zero values of type parameters"); }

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
  for (int64_t k : ck.pend_keys)
    if (var_global_key(ck, k)) unbuilt("checking of calls while a var global is borrowed");
}

}  // namespace kvc
