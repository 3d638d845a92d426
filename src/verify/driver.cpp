// The verifier's driver: verify_program builds the state and verifies every
// function and closure outside the runtime's files; verify_function sets
// one function up (its parameters as tracked names, its specifications)
// and verifies its body. Also the naming of values (declare, assign, link)
// and the variant forms (lin2, decreases, link_ge, link_le).
#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"
#include "verify/invariants.h"

namespace kvc {

// ---- names -----------------------------------------------------------------------------------

int64_t declare(Verifier& v, NameId name, TypeId type) {
  VerifierState& s = v.st;
  // The counter is put back at the end, so that declaring a name does not count as a change to the
  // state.
  const int64_t counter = s.change_counter;
  // Type 0 marks a name as untracked: assign returns at once for it, and other rules test the same
  // entry before they use the name's atoms.
  set_name(s, 2, name, type.raw());
  const int64_t a = new_atom(s, range_lo(v, type), range_hi(v, type), is_wide_u64(v, type));
  set_name(s, 0, name, a);
  set_name(s, 1, name, new_atom(s, 0, G_LEN_MAX));
  // Rows left from an earlier use of the same name would otherwise describe the fields of the new
  // one.
  kill_paths(s, name);
  const int64_t k = tkind(v, type);
  if (k == G_TK_REF || k == G_TK_VIEW) s.ref_names.push_back(name);
  s.change_counter = counter;
  return a;
}

// The name moves to a fresh atom, and facts about the old value stay with the old atom. That makes
// x = x + 1 work: val is the old atom a with offset 1, and the new atom b is linked as b = a + 1.
void assign(Verifier& v, NameId name, const BoundedValue& val) {
  VerifierState& s = v.st;
  const int64_t t = name_entry(s, 2, name);
  if (t == 0) return;
  const int64_t a = new_atom(s, range_lo(v, TypeId(t)), range_hi(v, TypeId(t)), is_wide_u64(v, TypeId(t)));
  set_name(s, 0, name, a);
  set_name(s, 1, name, new_atom(s, 0, G_LEN_MAX));
  link(s, a, val);
}

// Makes x equal to val. With atom a and offset 3 the facts are x <= a + 3 and a <= x - 3. The
// range is added against atom 0, which stands for zero; a bound at the end of the value range
// tells nothing and is left out.
void link(VerifierState& s, int64_t x, const BoundedValue& val) {
  if (val.atom >= 0) {
    add_fact(s, x, val.atom, val.offset);
    add_fact(s, val.atom, x, sneg(val.offset));
  }
  if (val.hi != G_V_MAX) add_fact(s, x, 0, val.hi);
  if (val.lo != G_V_MIN) add_fact(s, 0, x, sneg(val.lo));
}

// States x >= val + k. With offset 2 and k = 1 the fact is val.atom <= x - 3; with a lower bound
// of 5 it is 0 <= x - 6.
void link_ge(VerifierState& s, int64_t x, const BoundedValue& val, int64_t k) {
  if (val.atom >= 0) add_fact(s, val.atom, x, sneg(sadd(val.offset, k)));
  if (val.lo != G_V_MIN) add_fact(s, 0, x, sneg(sadd(val.lo, k)));
}

// The mirror of link_ge: x <= val + k, using the upper bound of val.
void link_le(VerifierState& s, int64_t x, const BoundedValue& val, int64_t k) {
  if (val.atom >= 0) add_fact(s, x, val.atom, sadd(val.offset, k));
  if (val.hi != G_V_MAX) add_fact(s, x, 0, sadd(val.hi, k));
}

// ---- variants --------------------------------------------------------------------------------

// A form whose plus atom is none (a variant that is not linear, let pass
// in quiet mode) never proves anything.
bool decreases(VerifierState& s, const VariantForm& now, const VariantForm& old) {
  if (now.plus < 0 || old.plus < 0 || now.minus < 0 || old.minus < 0) return false;
  // A form is plus - minus + k, and now < old over whole numbers is now <= old - 1. When n - 1
  // follows n, d = 0 + 1 - 1 = 0 and n <= n + 0 is proved. When the start of hi - lo moves up, the
  // plus atoms agree, d is -1 and old lo <= new lo - 1 must hold. If both atoms differ, nothing is
  // tried.
  const int64_t d = sadd(sadd(old.k, sneg(now.k)), -1);
  if (now.minus == old.minus) return prove_le(s, now.plus, old.plus, d);
  if (now.plus == old.plus) return prove_le(s, old.minus, now.minus, d);
  return false;
}

VariantForm lin2(Verifier& v, NodeId term) {
  const BoundedValue z = val_const(0);
  const SyntaxTree& t = v.tree();
  // Matches a - b with a linear form on each side. It leaves out untouched on failure, so the next
  // shape can be tried.
  auto diff = [&](NodeId e, VariantForm& out) {
    if (syn::kind(t, e) != G_E_BIN || view<BinNode>(v, e).op() != G_O_MINUS) return false;
    const BoundedValue a = spec_val(v, view<BinNode>(v, e).left(), NameId::none(), z);
    const BoundedValue b = spec_val(v, view<BinNode>(v, e).right(), NameId::none(), z);
    if (a.atom < 0 || b.atom < 0) return false;
    out = VariantForm{a.atom, b.atom, sadd(a.offset, sneg(b.offset))};
    return true;
  };
  VariantForm f;
  if (diff(term, f)) return f;
  // hi - lo + 1 parses as (hi - lo) + 1, so the difference is sought in the left operand and the
  // constant added to its k: plus hi, minus lo, k = 1. A right operand that is not constant falls
  // through to the last shape.
  if (syn::kind(t, term) == G_E_BIN && view<BinNode>(v, term).op() == G_O_PLUS &&
      diff(view<BinNode>(v, term).left(), f)) {
    const BoundedValue k = spec_val(v, view<BinNode>(v, term).right(), NameId::none(), z);
    if (k.atom == 0) return VariantForm{f.plus, f.minus, sadd(f.k, k.offset)};
  }
  const BoundedValue a = spec_val(v, term, NameId::none(), z);
  if (a.atom < 0) verr_spec(v, term, "E0803", "a variant must be linear: a, a - b, a + k or a - b + k");
  // A minus atom of 0 means nothing is subtracted. After the error the plus atom is still
  // negative, and decreases refuses such a form.
  return VariantForm{a.atom, 0, a.offset};
}

// ---- functions -------------------------------------------------------------------------------

namespace {

bool runtime_node(const Verifier& v, NodeId node) { return runtime_file(v.diag, syn::file(v.tree(), node)); }

void reset_function(Verifier& v) {
  VerifierState& s = v.st;
  // Atoms start anew for each function, so the lists below that hold atoms must be emptied too; an
  // old entry would point at an unrelated atom of the next function.
  state_reset_atoms(s);
  s.body_ended = false;
  s.posts.clear();
  s.lp_root.clear();
  s.lp_field.clear();
  s.lp_atom.clear();
  s.fp_root.clear();
  s.fp_field.clear();
  s.fp_atom.clear();
  s.changed_conds.clear();
  s.open_windows.clear();
  s.ref_names.clear();
  s.fn_variant = NodeId::none();
  s.fn_vform = VariantForm{};
}

void declare_params(Verifier& v, DeclId f) {
  const SyntaxTree& t = v.tree();
  const ListId params = view<FnDecl>(v, f).params();
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) != G_D_PARAM) continue;
    const auto pv = view<ParamDecl>(v, p);
    const TypeId ty = !pv.type().is_none() ? v.cp.resolve(v.cp.ty_of(pv.type())) : TypeId(0);
    const int64_t a = declare(v, pv.name(), ty);
    // A compile-time parameter is capped at G_LEN_MAX in its base range instead of by a fact, and
    // with that top it no longer counts as wide.
    if (pv.compile_time() != 0 && v.st.base_hi[static_cast<size_t>(a)] > G_LEN_MAX) {
      v.st.base_hi[static_cast<size_t>(a)] = G_LEN_MAX;
      v.st.wide[static_cast<size_t>(a)] = 0;
    }
  }
}

void verify_function(Verifier& v, DeclId f) {
  v.cur_fn = f;
  reset_function(v);
  const VMark m = vmark(v.st);
  declare_params(v, f);
  inv_params(v, f);
  fn_spec_setup(v, f);
  // Taken after the parameters are declared and before the body runs, so the form holds the values
  // at entry, against which a recursive call can be measured.
  if (!v.st.fn_variant.is_none()) v.st.fn_vform = lin2(v, view<SpecClause>(v, v.st.fn_variant).cond());
  vstmt(v, view<FnDecl>(v, f).body());
  // Only a body whose end can be reached has its postconditions checked here, with 0 standing for
  // the result.
  if (!v.st.body_ended && !v.st.posts.empty()) posts_hold(v, f, f, val_const(0));
  vrestore(v.st, m);
}

// The calls the walk never reached (after a return, say): their callees'
// demands are reported unproven there, and their marks failed so that
// lowering keeps those checks.
void unreached_calls(Verifier& v) {
  const SyntaxTree& t = v.tree();
  for (int64_t row = 0; row < syn::count(t); row++) {
    const NodeId n(row);
    if (syn::kind(t, n) != G_E_CALL) continue;
    // A call counts as reached once any walk came to it, so this scan is right only after all
    // functions and closures are verified.
    if (row < static_cast<int64_t>(v.st.calls_reached.size()) && v.st.calls_reached[static_cast<size_t>(row)] != 0)
      continue;
    // Functions in runtime files are not verified, so their calls are never marked as reached and
    // would all be reported without this test.
    if (runtime_node(v, n)) continue;
    const DeclId g = call_target(v, n);
    if (g.is_none()) continue;
    for (const ParamBound& b : v.cp.param_bounds()) {
      if (b.fn != g) continue;
      mark_proven(v, b.param, false);
      verr_checked(v, n, "E0813", "an argument may be outside its parameter's refinement type: the verifier does not reach this call");
    }
    const ListId specs = view<FnDecl>(v, g).specs();
    const NodeId callee = view<CallNode>(v, n).callee();
    const NameId name =
        syn::kind(t, callee) == G_E_IDENT ? view<Ident>(v, callee).bound() : view<PathExpr>(v, callee).last();
    for (int64_t i = 0; i < syn::nlen(t, specs); i++) {
      const NodeId sp(syn::nat(t, specs, i));
      if (syn::kind(t, sp) != G_SP_REQUIRES) continue;
      mark_proven(v, sp, false);
      req_unproven(v, n, sp, "the precondition (#requires) is not proven (the verifier does not reach this call) for this call to", name);
    }
  }
}

}  // namespace

void verify_program(CheckedProgram& cp, CheckFindings& found, DiagState& diag, VerifyModes& modes) {
  Verifier v{cp, found, diag, modes, VerifierState{}, DeclId::none()};
  v.st.result_name = cp.intern_name("result");
  v.st.calls_reached.assign(static_cast<size_t>(syn::count(cp.tree())), 0);
  v.st.noreturn = noreturn_fns(cp);
  field_masks(v);
  // Recursion found by the verifier itself when no #variant made the
  // checker keep the call graph's components.
  if (!cp.has_components() && !modes.quiet && !diag.fix_mode) v.st.components = cp.call_components();
  verify_globals(v);
  for (int64_t f : cp.fns())
    if (!runtime_node(v, NodeId(f))) verify_function(v, DeclId(f));
  // The closures after the functions, in the order they were checked.
  for (int64_t i = 0; i < cp.closure_count(); i++) {
    const SyntaxTree& t = cp.tree();
    const CheckedProgram::ClosureRow row = cp.closure_row(ClosureId(i));
    const ListId list = row.captures;
    // A closure's captures lose their tracked type before it is verified, so nothing known about a
    // local of the enclosing function is taken to hold inside the closure.
    for (int64_t j = 0; !list.is_none() && j < syn::nlen(t, list); j++) {
      const int64_t name = syn::nat(t, list, j);
      if (name >= 0 && name < static_cast<int64_t>(v.st.ty_map.size())) v.st.ty_map[static_cast<size_t>(name)] = 0;
    }
    if (!runtime_node(v, row.decl)) verify_function(v, row.decl);
  }
  if (!(modes.quiet && modes.assumed_fail)) unreached_calls(v);
  if (modes.report) report(diag, std::to_string(modes.count) + " unproven obligations");
}

}  // namespace kvc
