// Loops, verified once from a head state: the invariants are proved where
// the loop is entered; everything the body may write is forgotten, except
// what the shape of the writes tells (counters that only grow or shrink,
// remainders, masks); the invariants, the loop's condition or the bounds
// of its variable are assumed; the variant is proved non-negative there
// and smaller at the end of the body and at each continue. After the loop
// the head state stays, with a while loop's condition false; a loop that
// a break may leave ends in the join of that state and the states at its
// breaks, where the invariants need not hold. Loops over the fields of a
// type are not verified, but what their bodies may write is forgotten all
// the same.
#include "verify/verifier.h"

#include <algorithm>

#include "check/decls/types.h"
#include "syntax/tree_access.h"

namespace kvc {

// ---- how a body writes one name ----------------------------------------------------------------

namespace {

int64_t join(int64_t a, int64_t b) {
  if (a == 0) return b;
  if (b == 0 || a == b) return a;
  return 3;
}

bool is_name(const SyntaxTree& t, NodeId e, NameId name) {
  return !e.is_none() && syn::kind(t, e) == G_E_IDENT && Ident{t, e}.name() == name;
}

// A literal integer of at least 0, or -1.
int64_t lit_nonneg(const SyntaxTree& t, NodeId e) {
  if (e.is_none() || syn::kind(t, e) != G_E_INT) return -1;
  const auto i = IntLit{t, e};
  if (i.wide() != 0 || i.value() < 0) return -1;
  return i.value();
}

// The code of one assignment x = value to the name x.
int64_t assign_code(const SyntaxTree& t, NameId x, NodeId value, MonoScratch& m) {
  if (value.is_none() || syn::kind(t, value) != G_E_BIN) return 3;
  const auto b = BinNode{t, value};
  const int64_t op = b.op();
  const NodeId l = b.left(), r = b.right();
  const bool plain = b.wrapping() == 0;
  int64_t code = 3;
  if (plain && (op == G_O_PLUS || op == G_O_MINUS) && is_name(t, l, x) && lit_nonneg(t, r) >= 0)
    code = op == G_O_PLUS ? 1 : 2;
  const bool other_name = !r.is_none() && syn::kind(t, r) == G_E_IDENT && !is_name(t, r, x);
  const NameId rn = other_name ? Ident{t, r}.name() : NameId::none();
  if (plain && op == G_O_PLUS && is_name(t, l, x) && other_name && (m.step.is_none() || m.step == rn)) {
    m.step = rn;
    return 5;
  }
  if (op == G_O_PERCENT && lit_nonneg(t, r) > 0) {
    m.k = vmax(m.k, lit_nonneg(t, r));
    return 4;
  }
  if (op == G_O_AMP && other_name && (m.mask.is_none() || m.mask == rn) && m.maskc == -1) {
    m.mask = rn;
    return 6;
  }
  if (op == G_O_AMP && lit_nonneg(t, r) >= 0 && m.mask.is_none()) {
    m.maskc = vmax(m.maskc, lit_nonneg(t, r));
    return 6;
  }
  return code;
}

int64_t mono_list(const CheckedProgram& cp, ListId list, NameId x, MonoScratch& m) {
  const SyntaxTree& t = cp.tree();
  int64_t c = 0;
  for (int64_t i = 0; !list.is_none() && i < syn::nlen(t, list); i++)
    c = join(c, monotone(cp, NodeId(syn::nat(t, list, i)), x, m));
  return c;
}

int64_t mono_arms(const CheckedProgram& cp, NodeId node, NameId x, MonoScratch& m) {
  const SyntaxTree& t = cp.tree();
  const bool select = syn::kind(t, node) == G_S_SELECT;
  const ListId arms = select ? SelectNode{t, node}.arms() : MatchNode{t, node}.arms();
  int64_t c = select ? 0 : monotone(cp, MatchNode{t, node}.scrutinee(), x, m);
  for (int64_t i = 0; i < syn::nlen(t, arms); i++) {
    const NodeId a(syn::nat(t, arms, i));
    if (select) {
      c = join(c, monotone(cp, SelectArm{t, a}.event(), x, m));
      c = join(c, monotone(cp, SelectArm{t, a}.body(), x, m));
    } else {
      c = join(c, monotone(cp, MatchArm{t, a}.guard(), x, m));
      c = join(c, monotone(cp, MatchArm{t, a}.body(), x, m));
    }
  }
  return c;
}

int64_t monotone_one(const CheckedProgram& cp, NodeId node, NameId x, MonoScratch& m);

}  // namespace

// Chains of binary operators are walked with a stack of their own and
// else-if chains along their else branches, in the order of a recursive
// walk (the scratch records what it meets first).
int64_t monotone(const CheckedProgram& cp, NodeId node, NameId x, MonoScratch& m) {
  const SyntaxTree& t = cp.tree();
  auto mo = [&](NodeId n) { return monotone(cp, n, x, m); };
  int64_t chain = 0;
  while (!node.is_none() && syn::kind(t, node) == G_S_IF) {
    const auto n = IfNode{t, node};
    chain = join(join(chain, mo(n.cond())), mo(n.then_stmt()));
    node = n.else_stmt();
  }
  if (node.is_none()) return chain;
  if (syn::kind(t, node) == G_E_BIN) {
    std::vector<NodeId> todo{node};
    while (!todo.empty()) {
      const NodeId n = todo.back();
      todo.pop_back();
      if (!n.is_none() && syn::kind(t, n) == G_E_BIN) {
        todo.push_back(BinNode{t, n}.right());
        todo.push_back(BinNode{t, n}.left());
      } else {
        chain = join(chain, mo(n));
      }
    }
    return chain;
  }
  return join(chain, monotone_one(cp, node, x, m));
}

namespace {

int64_t monotone_one(const CheckedProgram& cp, NodeId node, NameId x, MonoScratch& m) {
  const SyntaxTree& t = cp.tree();
  const int64_t k = syn::kind(t, node);
  auto mo = [&](NodeId n) { return monotone(cp, n, x, m); };
  if (k == G_E_ASSIGN) {
    const auto a = AssignNode{t, node};
    int64_t own = 0;
    if (m.writes != nullptr) {
      if (!a.target().is_none() && syn::kind(t, a.target()) == G_E_IDENT) m.writes->push_back(node);
    } else if (is_name(t, a.target(), x)) {
      own = assign_code(t, x, a.value(), m);
    }
    return join(join(own, mo(a.target())), mo(a.value()));
  }
  if (k == G_E_REF) {
    const auto r = RefNode{t, node};
    if (m.writes != nullptr && r.is_mut() != 0) m.writes->push_back(node);
    return r.is_mut() != 0 && r.root() == x ? 3 : 0;
  }
  if (k == G_E_INDEX) return join(mo(IndexNode{t, node}.base()), mo(IndexNode{t, node}.index()));
  if (k == G_E_RANGE) return join(mo(RangeNode{t, node}.start()), mo(RangeNode{t, node}.end()));
  if (k == G_E_UNARY) return mo(UnaryNode{t, node}.operand());
  if (k == G_E_FIELD || k == G_E_OPTFIELD) return mo(FieldNode{t, node}.base());
  if (k == G_E_CAST) return mo(CastNode{t, node}.operand());
  if (k == G_E_DEREF || k == G_E_TRY || k == G_E_AWAIT) return mo(OperandNode{t, node}.operand());
  if (k == G_S_RETURN || k == G_S_EXPR || k == G_S_FAIL) return mo(ExprStmt{t, node}.expr());
  if (k == G_E_SPREAD) return mo(SpreadExpr{t, node}.value());
  if (k == G_E_TMPREF) return mo(TmpRef{t, node}.value());
  if (k == G_E_NEW) return mo(NewNode{t, node}.literal());
  if (k == G_E_NEWARENA) return mo(NewArena{t, node}.size());
  if (k == G_E_ARRAY) return mono_list(cp, ArrayLit{t, node}.items(), x, m);
  if (k == G_E_INTERP) return mono_list(cp, InterpNode{t, node}.parts(), x, m);
  if (k == G_S_BLOCK) return mono_list(cp, BlockNode{t, node}.stmts(), x, m);
  if (k == G_E_STRUCT) return join(mono_list(cp, StructLit{t, node}.values(), x, m), mo(StructLit{t, node}.spread()));
  if (k == G_E_MATCH || k == G_S_MATCH || k == G_S_SELECT) return mono_arms(cp, node, x, m);
  if (k == G_E_CALL) return mono_list(cp, CallNode{t, node}.args(), x, m);
  if (k == G_S_VAR) return mo(VarDecl{t, node}.init());
  if (k == G_S_WHILE) return join(mo(WhileNode{t, node}.cond()), mo(WhileNode{t, node}.body()));
  if (k == G_S_FOR) return join(mo(ForNode{t, node}.iter()), mo(ForNode{t, node}.body()));
  // A loop over fields runs its body once per field: its writes count.
  if (k == G_S_FOROF) return mo(ForOfNode{t, node}.body());
  if (k == G_S_SPECS) return mo(SpecsNode{t, node}.next());
  if (k == G_S_IFLET) {
    const auto n = IfLetNode{t, node};
    return join(join(mo(n.value()), mo(n.then_stmt())), mo(n.else_stmt()));
  }
  if (k == G_S_RESERVE) {
    const auto n = ReserveNode{t, node};
    return join(join(mo(n.amount()), mo(n.source())), join(mo(n.body()), mo(n.else_block())));
  }
  if (k == G_S_TASK) return mo(TaskNode{t, node}.body());
  if (k == G_S_SPAWN) return mo(SpawnNode{t, node}.body());
  return 0;
}

}  // namespace

// ---- forgetting what a body writes --------------------------------------------------------------

namespace {

bool pair_in(const std::vector<int64_t>& pairs, int64_t x, int64_t f) {
  for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    if (pairs[i] == x && pairs[i + 1] == f) return true;
  return false;
}

// The writes of the loop's condition and body (assignments to a plain
// name, mut references) as one walk meets them, ordered by the name they
// write and then by that order: a name's writes are a run of them.
struct NameWrites {
  std::vector<NodeId> nodes;
  std::vector<std::pair<int64_t, int32_t>> by_name;  // (name, index into nodes)
};

NameId written_name(const SyntaxTree& t, NodeId n) {
  if (syn::kind(t, n) == G_E_REF) return RefNode{t, n}.root();
  return Ident{t, AssignNode{t, n}.target()}.name();
}

NameWrites name_writes(const CheckedProgram& cp, NodeId cond, NodeId body) {
  NameWrites r;
  MonoScratch all;
  all.writes = &r.nodes;
  monotone(cp, cond, NameId::none(), all);
  monotone(cp, body, NameId::none(), all);
  r.by_name.reserve(r.nodes.size());
  for (size_t i = 0; i < r.nodes.size(); i++)
    r.by_name.emplace_back(written_name(cp.tree(), r.nodes[i]).raw(), static_cast<int32_t>(i));
  std::sort(r.by_name.begin(), r.by_name.end());
  return r;
}

// How x's own writes change it: the codes of monotone over the condition
// and the body, in the order the walk met them.
int64_t judge_writes(const CheckedProgram& cp, const NameWrites& nw, NameId x, MonoScratch& ms) {
  const SyntaxTree& t = cp.tree();
  int64_t m = 0;
  auto at = std::lower_bound(nw.by_name.begin(), nw.by_name.end(), std::pair<int64_t, int32_t>(x.raw(), -1));
  for (; at != nw.by_name.end() && at->first == x.raw(); ++at) {
    const NodeId n = nw.nodes[static_cast<size_t>(at->second)];
    m = join(m, syn::kind(t, n) == G_E_REF ? 3 : assign_code(t, x, AssignNode{t, n}.value(), ms));
  }
  return m;
}

// A fresh value atom for one written name, bounded by its type and by what
// the shape of its writes in the loop's condition and body tells (nw none:
// nothing is told).
void forget_name(Verifier& v, const NameWrites* nw, NameId x, const WrittenSets& w) {
  VerifierState& s = v.st;
  const TypeId T(name_entry(s, 2, x));
  if (T.raw() == 0) return;
  const int64_t old = name_entry(s, 0, x);
  MonoScratch ms;
  int64_t m = 3;
  if (nw != nullptr) m = judge_writes(v.cp, *nw, x, ms);
  if (pair_in(w.fields, x.raw(), -1)) m = 3;
  if (m == 5 && !ms.step.is_none() && !name_in(w.names, ms.step) && name_entry(s, 2, ms.step) != 0 &&
      atom_lo(s, name_entry(s, 0, ms.step)) >= 0)
    m = 1;
  int64_t lo = range_lo(v, T), hi = range_hi(v, T);
  if (m == 4 && ms.k > 0) {
    lo = vmax(lo, vmin(atom_lo(s, old), 1 - ms.k));
    hi = vmin(hi, vmax(atom_hi(s, old), ms.k - 1));
  }
  const TypeId tt = v.cp.resolve(T);
  if (m == 6 && tkind(v, T) == G_TK_INT && type_as<IntTy>(v.cp.types(), tt).width == 8 && !type_as<IntTy>(v.cp.types(), tt).is_signed) m = 3;
  int64_t mask_atom = 0;
  if (m == 6 && !ms.mask.is_none() && !name_in(w.names, ms.mask)) {
    const TypeId D(name_entry(s, 2, ms.mask));
    const int64_t M = D.raw() != 0 ? name_entry(s, 0, ms.mask) : 0;
    if (D.raw() != 0 && is_scalar(v, D) && atom_lo(s, M) >= 0) {
      lo = vmax(lo, vmin(atom_lo(s, old), 0));
      hi = vmin(hi, vmax(atom_hi(s, old), atom_hi(s, M)));
      mask_atom = M;
    }
  }
  if (m == 6 && ms.maskc >= 0) {
    lo = vmax(lo, vmin(atom_lo(s, old), 0));
    hi = vmin(hi, vmax(atom_hi(s, old), ms.maskc));
  }
  const int64_t n = new_atom(s, lo, hi, is_wide_u64(v, T) && hi == range_hi(v, T));
  set_name(s, 0, x, n);
  if (m == 1) add_fact(s, old, n, 0);
  if (m == 2) add_fact(s, n, old, 0);
  if (mask_atom > 0 && prove_le(s, old, mask_atom, 0)) add_fact(s, n, mask_atom, 0);
}

// The written sets without repeats, each entry where it first occurs: a
// body that writes one name in many places forgets it once.
template <class T>
void first_only(std::vector<T>& xs, size_t width) {
  const size_t n = xs.size() / width;
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  auto key_less = [&](size_t a, size_t b) {
    for (size_t j = 0; j < width; j++) {
      if (xs[a * width + j] < xs[b * width + j]) return true;
      if (xs[b * width + j] < xs[a * width + j]) return false;
    }
    return a < b;
  };
  std::sort(order.begin(), order.end(), key_less);
  std::vector<uint8_t> keep(n, 1);
  for (size_t i = 1; i < n; i++) {
    bool same = true;
    for (size_t j = 0; j < width; j++) same = same && xs[order[i] * width + j] == xs[order[i - 1] * width + j];
    if (same) keep[order[i]] = 0;
  }
  size_t out = 0;
  for (size_t i = 0; i < n; i++) {
    if (keep[i] == 0) continue;
    for (size_t j = 0; j < width; j++) xs[out * width + j] = xs[i * width + j];
    out++;
  }
  xs.resize(out * width);
}

void dedupe_written(WrittenSets& w) {
  first_only(w.names, 1);
  first_only(w.lens, 1);
  first_only(w.fields, 2);
}

void forget_written(Verifier& v, NodeId cond, NodeId body, const WrittenSets& w) {
  VerifierState& s = v.st;
  if (!w.names.empty()) {
    // One walk finds every name's writes; each name is judged from its own.
    const NameWrites nw = body.is_none() ? NameWrites{} : name_writes(v.cp, cond, body);
    for (NameId x : w.names) forget_name(v, body.is_none() ? nullptr : &nw, x, w);
  }
  for (NameId x : w.lens) {
    if (name_entry(s, 2, x) != 0) set_name(s, 1, x, new_atom(s, 0, G_LEN_MAX));
    kill_paths(s, x);
  }
  for (size_t i = 0; i + 1 < w.fields.size(); i += 2) kill_field(s, NameId(w.fields[i]), NameId(w.fields[i + 1]));
  if (w.shared) kill_shared_refs(v);
}

struct RangeLoop {
  bool is_range = false, inclusive = false;
  BoundedValue lo, hi;
};

// The loop's own facts at the head: the condition, or the bounds of the
// loop variable, or the index and element bindings.
void loop_facts(Verifier& v, NodeId loop, const RangeLoop& r, const WrittenSets& w) {
  const SyntaxTree& t = v.tree();
  VerifierState& s = v.st;
  if (syn::kind(t, loop) == G_S_WHILE) {
    const NodeId cond = view<WhileNode>(v, loop).cond();
    vexpr(v, cond);
    cond_facts(v, cond, true);
    return;
  }
  const auto f = view<ForNode>(v, loop);
  const ListId names = f.names(), types = f.types();
  const int64_t n = syn::nlen(t, names);
  if (r.is_range) {
    if (n == 0) return;
    const int64_t x = declare(v, NameId(syn::nat(t, names, 0)), TY_I64);
    link_ge(s, x, r.lo, 0);
    link_le(s, x, r.hi, r.inclusive ? 0 : -1);
    return;
  }
  const NodeId E = f.iter();
  const TypeId et = node_type(v, E);
  const TypeId tt = et.raw() > 0 ? v.cp.resolve(v.cp.deref_all(et)) : TypeId(0);
  const bool array = tt.raw() > 0 && tkind(v, tt) == G_TK_ARRAY;
  for (int64_t j = 0; j < n; j++) {
    const NodeId ts(j < syn::nlen(t, types) ? syn::nat(t, types, j) : 0);
    const TypeId Tj = !ts.is_none() ? v.cp.resolve(v.cp.ty_of(ts)) : TypeId(0);
    if (j == n - 1 && array && Tj.raw() > 0) {
      const TypeId e = type_as<ArrayTy>(v.cp.types(), tt).elem;
      store_check(v, loop, val_range(range_lo(v, e), range_hi(v, e)), Tj);
    }
    const int64_t xj = declare(v, NameId(syn::nat(t, names, j)), Tj);
    if (n < 2 || j != 0) continue;
    add_fact(s, 0, xj, 0);
    const bool plain = syn::kind(t, E) == G_E_IDENT;
    const NameId en = plain ? view<Ident>(v, E).name() : NameId(0);
    if (plain && name_entry(s, 2, en) != 0 && !name_in(w.lens, en)) add_fact(s, xj, name_entry(s, 1, en), -1);
    else add_fact(s, xj, 0, G_LEN_MAX - 1);
  }
}

// The state after a loop that a break may leave: the join of the normal
// exit (the live state: the head state with the invariants and, for a
// while loop, its condition false) and the states at the breaks. Only
// bounds cross the join, and an invariant only where it held at every
// break too.
void join_exits(Verifier& v, ListId specs, const LoopExits& e) {
  VerifierState& s = v.st;
  const SyntaxTree& t = v.tree();
  ChangedNames all;
  for (const ChangedNames& c : e.names)
    for (NameId n : c.names)
      if (!name_in(all.names, n)) all.names.push_back(n);
  for (NameId n : all.names) {
    const int64_t a = name_entry(s, 0, n);
    all.lows.push_back(name_entry(s, 2, n) != 0 && a != 0 ? atom_lo(s, a) : G_V_MIN);
    all.highs.push_back(name_entry(s, 2, n) != 0 && a != 0 ? atom_hi(s, a) : G_V_MAX);
  }
  std::vector<int64_t> records = e.records;
  paths_changed(s, e.snap, records);
  vrestore(s, e.head);
  path_restore(s, e.snap);
  kill_roots(v, records);
  for (size_t i = 0; i < all.names.size(); i++) {
    const NameId n = all.names[i];
    const int64_t cur = name_entry(s, 0, n);
    if (name_entry(s, 2, n) == 0 || cur == 0) continue;
    int64_t lo = all.lows[i], hi = all.highs[i];
    for (const ChangedNames& c : e.names) {
      int64_t l = atom_lo(s, cur), h = atom_hi(s, cur);
      for (size_t j = 0; j < c.names.size(); j++)
        if (c.names[j] == n) {
          l = c.lows[j];
          h = c.highs[j];
        }
      lo = vmin(lo, l);
      hi = vmax(hi, h);
    }
    assign(v, n, BoundedValue{lo, hi, -1, 0});
  }
  for (size_t i = 0; i < e.held.size(); i++) {
    const NodeId sp(syn::nat(t, specs, static_cast<int64_t>(i)));
    if (e.held[i] != 0 && syn::kind(t, sp) == G_SP_INVARIANT) assume(v, view<SpecClause>(v, sp).cond());
  }
}

VariantForm head_variant(Verifier& v, NodeId V) {
  if (V.is_none()) return VariantForm{};
  const VariantForm F = lin2(v, view<SpecClause>(v, V).cond());
  const bool p = F.plus >= 0 && F.minus >= 0 && prove_le(v.st, F.minus, F.plus, F.k);
  mark_proven(v, V, p);
  if (!p) verr_checked(v, V, "E0807", "the loop variant (#variant) is not proven non-negative");
  return F;
}

}  // namespace

void vloop(Verifier& v, NodeId loop, ListId specs) {
  const SyntaxTree& t = v.tree();
  VerifierState& s = v.st;
  const int64_t lk = !loop.is_none() ? syn::kind(t, loop) : 0;
  if (lk != G_S_WHILE && lk != G_S_FOR) {
    // Loop lines before a statement that is no loop, let pass in quiet
    // mode (the run is already marked failed): the statement alone.
    vstmt(v, loop);
    return;
  }
  if (!specs.is_none()) check_invariants(v, specs, "the loop invariant is not proven on entry");
  const NodeId B = lk == G_S_WHILE ? view<WhileNode>(v, loop).body() : view<ForNode>(v, loop).body();
  // A while loop's condition runs at every iteration too: what it writes
  // is forgotten at the head like what the body writes.
  const NodeId cond = lk == G_S_WHILE ? view<WhileNode>(v, loop).cond() : NodeId::none();
  WrittenSets w;
  scan_assigned(v, cond, w);
  scan_assigned(v, B, w);
  dedupe_written(w);
  RangeLoop r;
  if (lk == G_S_FOR) {
    const NodeId E = view<ForNode>(v, loop).iter();
    if (!E.is_none() && syn::kind(t, E) == G_E_RANGE) {
      r.is_range = true;
      r.lo = vexpr(v, view<RangeNode>(v, E).start());
      r.hi = vexpr(v, view<RangeNode>(v, E).end());
      r.inclusive = view<RangeNode>(v, E).inclusive() != 0;
    } else {
      vexpr(v, E);
    }
  }
  forget_written(v, cond, B, w);
  const PathSnap snap = path_snap(s);
  const VMark H = vmark(s);
  NodeId V;
  const int64_t nspecs = specs.is_none() ? 0 : syn::nlen(t, specs);
  for (int64_t i = 0; i < nspecs; i++) {
    const NodeId sp(syn::nat(t, specs, i));
    if (syn::kind(t, sp) == G_SP_INVARIANT) assume(v, view<SpecClause>(v, sp).cond());
    else if (syn::kind(t, sp) == G_SP_VARIANT) V = sp;
  }
  const VMark R = vmark(s);
  loop_facts(v, loop, r, w);
  const VariantForm F = head_variant(v, V);
  s.inv_stack.push_back(specs);
  s.break_stack.push_back(0);
  s.exit_stack.push_back(LoopExits{H, snap, {}, {}, std::vector<uint8_t>(static_cast<size_t>(nspecs), 1)});
  s.variant_stack.push_back(V);
  s.vform_stack.push_back(F);
  s.body_ended = false;
  vstmt(v, B);
  if (!s.body_ended && !specs.is_none()) {
    check_invariants(v, specs, "the loop invariant is not proven after an iteration");
    if (!V.is_none()) variant_decreases(v);
  }
  s.inv_stack.pop_back();
  s.variant_stack.pop_back();
  s.vform_stack.pop_back();
  const bool broke = s.break_stack.back() != 0;
  s.break_stack.pop_back();
  LoopExits exits = std::move(s.exit_stack.back());
  s.exit_stack.pop_back();
  vrestore(s, R);
  path_restore(s, snap);
  s.body_ended = false;
  if (lk == G_S_WHILE) cond_facts(v, view<WhileNode>(v, loop).cond(), false);
  if (broke) join_exits(v, specs, exits);
}

// A break inside the innermost loop: what holds there is one of the states
// after the loop.
void note_break(Verifier& v) {
  VerifierState& s = v.st;
  if (s.exit_stack.empty()) return;
  LoopExits& e = s.exit_stack.back();
  ChangedNames c;
  changed_bounds(s, e.head, c);
  e.names.push_back(std::move(c));
  paths_changed(s, e.snap, e.records);
  const ListId specs = s.inv_stack.back();
  const SyntaxTree& t = v.tree();
  for (size_t i = 0; i < e.held.size(); i++) {
    const NodeId sp(syn::nat(t, specs, static_cast<int64_t>(i)));
    if (e.held[i] == 0 || syn::kind(t, sp) != G_SP_INVARIANT) continue;
    if (!holds(v, view<SpecClause>(v, sp).cond(), NameId::none(), val_const(0))) e.held[i] = 0;
  }
}

void check_invariants(Verifier& v, ListId specs, const std::string& msg) {
  const SyntaxTree& t = v.tree();
  const BoundedValue z = val_const(0);
  for (int64_t i = 0; !specs.is_none() && i < syn::nlen(t, specs); i++) {
    const NodeId sp(syn::nat(t, specs, i));
    if (syn::kind(t, sp) != G_SP_INVARIANT) continue;
    const bool p = holds(v, view<SpecClause>(v, sp).cond(), NameId::none(), z);
    mark_proven(v, sp, p);
    if (p) continue;
    if (!v.cp.spec_chk(sp).is_none()) verr_checked(v, sp, "E0806", msg);
    else verr(v, sp, "E0806", msg);
  }
}

void variant_decreases(Verifier& v) {
  const NodeId V = v.st.variant_stack.back();
  const VariantForm old = v.st.vform_stack.back();
  const VariantForm now = lin2(v, view<SpecClause>(v, V).cond());
  const bool p = decreases(v.st, now, old);
  mark_proven(v, V, p);
  if (!p) verr_checked(v, V, "E0807", "the loop variant (#variant) is not proven to decrease");
}

// A loop over the fields of a type: its body is not verified (its
// obligations keep their runtime checks), but whatever it may write is
// forgotten, so that no fact from before it survives a write inside it.
void vforof(Verifier& v, NodeId node) {
  VerifierState& s = v.st;
  if (!s.posts.empty()) {
    bool all_checked = true;
    for (NodeId p : s.posts) all_checked = all_checked && !v.cp.spec_chk(p).is_none();
    const std::string msg = "the postcondition (#ensures) is not proven at the returns in this loop over fields";
    if (all_checked) verr_checked(v, node, "E0805", msg);
    else verr(v, node, "E0805", msg);
  }
  WrittenSets w;
  scan_assigned(v, view<ForOfNode>(v, node).body(), w);
  dedupe_written(w);
  forget_written(v, NodeId::none(), NodeId::none(), w);
}

}  // namespace kvc
