// Field invariants in the verifier: the rows of a struct variable as facts,
// the proofs where write windows end and at exits from inside them, and
// the proof of a struct literal's values against its struct's rows.
#pragma once
#include <cstdint>
#include <vector>

#include "verify/verifier.h"

namespace kvc {

// Before and after a statement that starts or ends a window.
void vwin_open(Verifier& v, NodeId stmt);
void vwin_close(Verifier& v, NodeId stmt);
// At a return, fail, break, continue or ? while windows are open.
void win_exits(Verifier& v, NodeId node);
// The declaration of the variable's struct when it has rows, else none.
DeclId inv_struct_of(Verifier& v, NameId x);
// Assumes every row of the struct for the variable.
void inv_assume(Verifier& v, NameId x, DeclId s);
// Assumes the rows naming the field, unless a window on x is open.
void inv_facts(Verifier& v, NameId x, NameId f);
// The atoms of x.f's length and of x.f's value, found or made; a new one
// brings the rows that name the field.
int64_t fpath_len(Verifier& v, NameId x, NameId f);
int64_t fpath_val(Verifier& v, NameId x, NameId f, int64_t lo, int64_t hi, bool wide);
int64_t inv_term(Verifier& v, NameId x, NameId f, int64_t path);
// A struct parameter holds its rows at entry: every caller's window on
// the value it passes has closed before the call.
void inv_params(Verifier& v, DeclId f);
// Proves a struct literal of a struct with rows, given the abstract values
// of the literal's field values in its order.
void lit_invariant(Verifier& v, NodeId lit, DeclId s, const std::vector<BoundedValue>& vals);

}  // namespace kvc
