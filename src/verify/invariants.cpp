// Field invariants in the verifier. A struct variable's rows
// (left <= right + c over its fields' values and lengths) are facts
// wherever they hold: when an atom for one of its fields is made, after a
// declaration and after a write window closes. Where a window ends the
// rows naming a field it wrote are proved, at an exit from inside a window
// every row of it, and a struct literal's values are proved against its
// struct's rows. Each proof lands on a node's proof mark, which lets
// lowering leave out the run-time check there.
#include <string>

#include "check/decls/types.h"
#include "syntax/tree_access.h"
#include "verify/invariants.h"

namespace kvc {

namespace {

// A window counts here when its tail_len is 0, so it lies on the variable itself. One over a
// deeper path does not stop inv_facts from assuming the variable's rows.
bool window_on(const Verifier& v, NameId root) {
  const WindowTable& W = v.cp.windows();
  for (int64_t w : v.st.open_windows)
    if (W.root[static_cast<size_t>(w)] == root.raw() && W.tail_len[static_cast<size_t>(w)] == 0) return true;
  return false;
}

// Walks the facts leaving `from`; links are one-based and 0 ends the list. A fact with a smaller
// or equal c already implies the new one: after x <= y + 2, adding x <= y + 5 does nothing, while
// x <= y + 1 is still added.
void add_fact_once(VerifierState& s, int64_t from, int64_t to, int64_t c) {
  for (int64_t e = s.out_head[static_cast<size_t>(from)]; e > 0; e = s.f_next_out[static_cast<size_t>(e - 1)])
    if (s.f_to[static_cast<size_t>(e - 1)] == to && s.f_c[static_cast<size_t>(e - 1)] <= c) return;
  add_fact(s, from, to, c);
}

int64_t row_term(Verifier& v, NameId x, size_t row, bool left) {
  const InvariantTable& I = v.cp.invariants();
  return left ? inv_term(v, x, NameId(I.left[row]), I.left_path[row])
              : inv_term(v, x, NameId(I.right[row]), I.right_path[row]);
}

// Whether a window of the table wrote the row's left or right field.
bool win_wrote(Verifier& v, int64_t w, size_t row) {
  // A right of 0 is never looked up in the window's writes, so such a row depends on its left
  // field alone.
  const InvariantTable& I = v.cp.invariants();
  return v.cp.windows().wrote(w, I.left[row]) || (I.right[row] != 0 && v.cp.windows().wrote(w, I.right[row]));
}

// Proves the rows of a window over its root (only the rows naming a field
// it wrote when `written`); a window over a deeper path is never proved.
bool window_holds(Verifier& v, int64_t w, bool written) {
  const WindowTable& W = v.cp.windows();
  const size_t wi = static_cast<size_t>(w);
  const NameId r(W.root[wi]);
  const DeclId s(W.strct[wi]);
  // The root's name must still stand for the struct recorded with the window; if it now has
  // another type, its fields cannot be matched to these rows and nothing is proved.
  if (W.tail_len[wi] != 0 || s.is_none() || inv_struct_of(v, r) != s) return false;
  const InvariantTable& I = v.cp.invariants();
  bool ok = true;
  for (size_t i = 0; i < I.size(); i++) {
    if (I.strct[i] != s.raw() || (written && !win_wrote(v, w, i))) continue;
    const int64_t a = row_term(v, r, i, true);
    const int64_t b = row_term(v, r, i, false);
    if (!prove_le(v.st, a, b, I.c[i])) ok = false;
  }
  return ok;
}

std::string root_name(Verifier& v, int64_t w) {
  return v.cp.shown_name(NameId{v.cp.windows().root[static_cast<size_t>(w)]});
}

void inv_close(Verifier& v, int64_t w) {
  const NodeId check(v.cp.windows().check[static_cast<size_t>(w)]);
  const bool ok = window_holds(v, w, true);
  mark_proven(v, check, ok);
  if (!ok)
    verr_checked(v, check, "E0813",
                 "these writes to " + root_name(v, w) +
                     "'s fields may leave a field outside its refinement type (a bound naming another field) where "
                     "they end: prove it holds there (a condition, #requires), or write the fields so that it does");
}

// Runs whether or not inv_close proved the rows: a failed proof is marked as such on the check
// node, so the code after the window may rely on them either way.
void inv_settle(Verifier& v, int64_t w) {
  const WindowTable& W = v.cp.windows();
  const size_t wi = static_cast<size_t>(w);
  const NameId r(W.root[wi]);
  const DeclId s(W.strct[wi]);
  if (W.tail_len[wi] == 0 && !s.is_none() && inv_struct_of(v, r) == s) inv_assume(v, r, s);
}

}  // namespace

DeclId inv_struct_of(Verifier& v, NameId x) {
  if (!path_root(v, x)) return DeclId::none();
  // The type is taken through a reference, so a reference to a struct has the same rows as the
  // struct itself. The path_root test comes first because the type entry is read for path roots
  // only.
  const TypeId t = through_ref(v, TypeId(name_entry(v.st, 2, x)));
  const DeclId s(type_as<DeclTy>(v.cp.types(), t).decl);
  return v.cp.invariants().has(s.raw()) ? s : DeclId::none();
}

int64_t fpath_len(Verifier& v, NameId x, NameId f) {
  const size_t before = v.st.lp_root.size();
  const int64_t a = path_len(v.st, x, f);
  // A longer lp_root means path_len has just made the atom, and only then are its rows added. The
  // atom is recorded by that time, so a row that asks for the same length again finds it and the
  // recursion stops.
  if (v.st.lp_root.size() != before) inv_facts(v, x, f);
  return a;
}

int64_t fpath_val(Verifier& v, NameId x, NameId f, int64_t lo, int64_t hi, bool wide) {
  VerifierState& s = v.st;
  // An atom found here keeps the range it was made with; lo, hi and wide matter on the first
  // request only.
  for (size_t i = 0; i < s.fp_root.size(); i++)
    if (s.fp_root[i] == x && s.fp_field[i] == f) return s.fp_atom[i];
  const int64_t a = new_atom(s, lo, hi, wide);
  // The atom must be recorded before inv_facts runs, or the two would call each other without end.
  // With a row lo <= hi, making lo asks for hi, whose own inv_facts asks for lo again and finds
  // it. That inner call adds the fact, and the outer one then skips it through add_fact_once.
  s.fp_root.push_back(x);
  s.fp_field.push_back(f);
  s.fp_atom.push_back(a);
  inv_facts(v, x, f);
  return a;
}

int64_t inv_term(Verifier& v, NameId x, NameId f, int64_t path) {
  if (path == 1) return fpath_len(v, x, f);
  const TypeId t = through_ref(v, TypeId(name_entry(v.st, 2, x)));
  const int64_t k = v.cp.field_index(type_as<DeclTy>(v.cp.types(), t).decl, f);
  // A field that the struct does not list has no type to take a range from, so its atom gets the
  // full range.
  const TypeId ft = k < 0 ? TypeId(0) : v.cp.field_ty(t, k);
  if (ft.raw() <= 0) return fpath_val(v, x, f, G_V_MIN, G_V_MAX, true);
  return fpath_val(v, x, f, range_lo(v, ft), range_hi(v, ft), is_wide_u64(v, ft));
}

void inv_facts(Verifier& v, NameId x, NameId f) {
  const InvariantTable& I = v.cp.invariants();
  if (I.empty()) return;
  const DeclId s = inv_struct_of(v, x);
  // While a window is open the fields may be half written, so a new atom must not bring rows that
  // need not hold yet.
  if (s.is_none() || window_on(v, x)) return;
  for (size_t i = 0; i < I.size(); i++) {
    if (I.strct[i] != s.raw() || (I.left[i] != f.raw() && I.right[i] != f.raw())) continue;
    const int64_t a = row_term(v, x, i, true);
    const int64_t b = row_term(v, x, i, false);
    add_fact_once(v.st, a, b, I.c[i]);
  }
}

// Does not look for open windows as inv_facts does, so the caller must know that the rows hold at
// this point.
void inv_assume(Verifier& v, NameId x, DeclId s) {
  const InvariantTable& I = v.cp.invariants();
  for (size_t i = 0; i < I.size(); i++) {
    if (I.strct[i] != s.raw()) continue;
    const int64_t a = row_term(v, x, i, true);
    const int64_t b = row_term(v, x, i, false);
    add_fact_once(v.st, a, b, I.c[i]);
  }
}

// The struct is found through the parameter's type entry, so the parameters must be bound before
// this runs.
void inv_params(Verifier& v, DeclId f) {
  if (v.cp.invariants().empty()) return;
  const SyntaxTree& t = v.tree();
  const ListId params = view<FnDecl>(v, f).params();
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) != G_D_PARAM) continue;
    const NameId name = view<ParamDecl>(v, p).name();
    const DeclId s = inv_struct_of(v, name);
    if (!s.is_none()) inv_assume(v, name, s);
  }
}

void vwin_open(Verifier& v, NodeId stmt) {
  const WindowTable& W = v.cp.windows();
  for (size_t i = 0; i < W.size(); i++)
    if (W.start[i] == stmt.raw()) v.st.open_windows.push_back(static_cast<int64_t>(i));
}

void vwin_close(Verifier& v, NodeId stmt) {
  const WindowTable& W = v.cp.windows();
  std::vector<int64_t>& open = v.st.open_windows;
  for (size_t top = open.size(); top-- > 0;) {
    const int64_t w = open[top];
    if (W.end[static_cast<size_t>(w)] != stmt.raw()) continue;
    // The window is still in the open list during the proof. Atoms made by the proof therefore get
    // no rows from inv_facts; otherwise the rows would be assumed and then prove themselves. After
    // the body has ended, the window is dropped with neither proof nor assumption.
    if (!v.st.body_ended) inv_close(v, w);
    for (size_t j = open.size(); j-- > 0;)
      if (open[j] == w) {
        // The last entry fills the gap, so the list keeps no order.
        open[j] = open.back();
        open.pop_back();
      }
    if (!v.st.body_ended) inv_settle(v, w);
    // The scan starts over because the removal moved an entry: closing 3 in [3, 5, 7] leaves [7,
    // 5]. Each restart follows a removal, so the loop ends.
    top = open.size();
  }
}

// The windows stay open, since statements after a conditional exit still run inside them. A window
// over a deeper path is reported here, as window_holds proves none.
void win_exits(Verifier& v, NodeId node) {
  const std::vector<int64_t> open = v.st.open_windows;
  for (int64_t w : open)
    if (!window_holds(v, w, false))
      verr_checked(v, node, "E0813",
                   "leaving here, in the middle of writes to " + root_name(v, w) +
                       "'s fields, may leave a field outside its refinement type (a bound naming another field): "
                       "compute what may fail first, then write the fields");
}

namespace {

// With atom -1 and both range ends at their limits, le_holds can prove nothing from this value.
const BoundedValue kFull{G_V_MIN, G_V_MAX, -1, 0};

int64_t lit_position(Verifier& v, NodeId lit, NameId f) {
  return v.cp.name_index(view<StructLit>(v, lit).field_names(), f);
}

BoundedValue lit_len(Verifier& v, NodeId e) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, e);
  if (k == G_E_STR) {
    const std::string* text = syn::string_at(t, view<StrLit>(v, e).text());
    if (text != nullptr) return val_const(static_cast<int64_t>(text->size()));
  }
  if (k == G_E_ARRAY) {
    const int64_t n = array_lit_len(v, e);
    if (n >= 0) return val_const(n);
  }
  if ((k == G_E_IDENT || k == G_E_FIELD) && has_len(v, e)) {
    const int64_t a = len_of(v, e);
    if (a >= 1) return val_atom(v.st, a);
  }
  return val_range(0, G_LEN_MAX);
}

// A field takes the value written in the literal first, then the spread's, then its default.
BoundedValue lit_term(Verifier& v, NodeId lit, DeclId s, NameId f, int64_t path, const std::vector<BoundedValue>& vals) {
  const SyntaxTree& t = v.tree();
  const auto L = view<StructLit>(v, lit);
  const int64_t i = lit_position(v, lit, f);
  if (i >= 0) {
    if (path == 1) return lit_len(v, NodeId(syn::nat(t, L.values(), i)));
    return i < static_cast<int64_t>(vals.size()) ? vals[static_cast<size_t>(i)] : kFull;
  }
  if (!L.spread().is_none()) {
    const NodeId b = L.spread();
    if (syn::kind(t, b) == G_E_IDENT) {
      const NameId name = view<Ident>(v, b).name();
      // A spread local of the same struct yields its own atoms, and the facts known about them,
      // its rows included, can prove the literal's rows.
      if (inv_struct_of(v, name) == s) return val_atom(v.st, inv_term(v, name, f, path));
    }
    return path == 1 ? val_range(0, G_LEN_MAX) : kFull;
  }
  const int64_t d = v.cp.inv_default(s, f, path);
  return d == G_INV_UNKNOWN ? kFull : val_const(d);
}

// a <= b, on abstract values.
bool le_holds(VerifierState& s, const BoundedValue& a, const BoundedValue& b) {
  // A range end at its limit counts as unknown. Otherwise 0..5 against 5..9 holds, as 5 <= 5.
  if (a.hi != G_V_MAX && b.lo != G_V_MIN && a.hi <= b.lo) return true;
  if (a.atom >= 0 && b.atom >= 0) {
    // a.atom <= b.atom + c, c counted exactly: a c below the least i64 is
    // left unproven, one past the top is proven as the top.
    const __int128 c = __int128{b.offset} - a.offset;
    // For a = x + 3 and b = y + 5, c is 2 and the question becomes x <= y + 2.
    return c >= G_V_MIN && prove_le(s, a.atom, b.atom, clamp128(c));
  }
  return false;
}

}  // namespace

void lit_invariant(Verifier& v, NodeId lit, DeclId s, const std::vector<BoundedValue>& vals) {
  const InvariantTable& I = v.cp.invariants();
  bool ok = true;
  for (size_t i = 0; i < I.size(); i++) {
    if (I.strct[i] != s.raw()) continue;
    const BoundedValue a = lit_term(v, lit, s, NameId(I.left[i]), I.left_path[i], vals);
    // Adding the row's c to the right side turns left <= right + c into a plain a <= b. With c =
    // -1 and the values 3 and 4, b becomes 3 and the row holds.
    BoundedValue b = lit_term(v, lit, s, NameId(I.right[i]), I.right_path[i], vals);
    // An offset that leaves the 64-bit range proves nothing.
    const __int128 off = static_cast<__int128>(b.offset) + I.c[i];
    // Only the atom is dropped; the ranges may still prove the row.
    if (off > G_V_MAX || off < G_V_MIN) b.atom = -1;
    b.lo = sadd(b.lo, I.c[i]);
    b.hi = sadd(b.hi, I.c[i]);
    b.offset = sadd(b.offset, I.c[i]);
    if (!le_holds(v.st, a, b)) ok = false;
  }
  // The literal has one mark for its rows together, so a single unproven row leaves it unproven.
  mark_proven(v, lit, ok);
  if (!ok)
    verr_checked(v, lit, "E0813",
                 "this struct's fields may break its invariant (a field's bound naming another): prove the values it "
                 "is given are inside it (a condition, #requires)");
}

}  // namespace kvc
