// Global-borrow notes and drop effects.
//
// A call, or the drop of a value whose type has a user Drop implementation,
// can run code that writes a global borrowed at that moment. While bodies
// are checked this file notes, for the program's global-borrow pass, the
// var globals borrowed at every call and at every drop that may run a user
// drop function, which types each function drops, and the temporaries of a
// statement that are dropped at its end (those not taken into a
// destination). It also answers whether dropping a type may run a user
// drop function (gd_type) and which ones (gd_fns), memoised per type and
// per struct declaration so that recursive types end: every member of a
// cycle is settled with the answer of the cycle's first entry.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

constexpr int64_t kYes = -2, kNo = -1;

int64_t combine(int64_t a, int64_t b) {
  if (a == kYes || b == kYes) return kYes;
  if (a == kNo) return b;
  if (b == kNo) return a;
  return a < b ? a : b;
}

bool has(const std::vector<int64_t>& list, int64_t x) { return syn::contains(list, x); }

void grow(std::vector<int64_t>& memo, int64_t i) {
  if (static_cast<int64_t>(memo.size()) <= i) memo.resize(static_cast<size_t>(i) + 1, 0);
}

int64_t known(int64_t entry) { return entry == 1 ? kNo : entry == 2 ? kYes : entry - 3; }

// Ends a walk step begun at work-stack position m with answer a.
int64_t tend(Checker& ck, int64_t m, int64_t a) {
  if (a >= 0 && a < m) return a;
  while (static_cast<int64_t>(ck.gd_work.size()) > m) {
    const int64_t e = ck.gd_work.back();
    ck.gd_work.pop_back();
    std::vector<int64_t>& memo = (e % 2 != 0) ? ck.gd_struct_memo : ck.gd_type_memo;
    memo[static_cast<size_t>(e / 2)] = a == kYes ? 2 : 1;
  }
  return a == kYes ? kYes : kNo;
}

// The declared type of a global.
TypeId global_type(Checker& ck, NodeId decl) {
  const SyntaxTree& t = ck.tree();
  const NodeId type = VarDecl{t, decl}.type();
  return !type.is_none() ? ty_of(ck, type) : expr_ty(ck, decl);
}

// A variant struct's instance for a union type, so its fields read the
// union's type arguments.
int64_t union_drop(Checker& ck, TypeId r, int64_t flag) {
  const int64_t en = type_as<UnionTy>(ck.types, r).decl.raw();
  int64_t a = kNo;
  for (size_t i = 0; i < ck.variants.size() && a != kYes; i++)
    if (ck.variants[i].en.raw() == en) a = combine(a, gd_dv(ck, ck.variants[i].st));
  // An enum's parameters are all types.
  const TypeListId args = term_list(ck.types, r);
  for (int64_t i = 0; a != kYes && !args.is_none() && i < tl_len(ck.types, args); i++)
    a = combine(a, gd_tv(ck, type_at(ck.types, args, i), flag));
  return a;
}

void add_fn(std::vector<int64_t>& list, int64_t f) {
  if (f > 0 && !has(list, f)) list.push_back(f);
}

int64_t gd_dfv(Checker& ck, DeclId d, std::vector<int64_t>& list);

int64_t gd_fw(Checker& ck, TypeId t, int64_t flag, std::vector<int64_t>& list, std::vector<int64_t>& visited) {
  if (t.raw() <= 0) return kNo;
  const TypeId r = resolve(ck, t);
  if (has(visited, r.raw())) return kNo;
  visited.push_back(r.raw());
  const SyntaxTree& tree = ck.tree();
  switch (tk(ck.types, r)) {
    case G_TK_ARRAY:
    case G_TK_OPT:
    case G_TK_SHARED:
    case G_TK_SEALED: return gd_fw(ck, type_as<InnerTy>(ck.types, r).inner, flag, list, visited);
    case G_TK_STRUCT: {
      const DeclId d = type_as<StructTy>(ck.types, r).decl;
      int64_t a = gd_dfv(ck, d, list);
      const TypeListId args = term_list(ck.types, r);
      for (int64_t i = 0; !args.is_none() && i < tl_len(ck.types, args); i++) {
        const TypeId u = gd_targ(ck, StructDecl{tree, d}.params(), args, i);
        if (u.raw() > 0 && gd_type(ck, u)) a = combine(a, gd_fw(ck, u, flag, list, visited));
      }
      return a;
    }
    case G_TK_UNION: {
      const int64_t en = type_as<UnionTy>(ck.types, r).decl.raw();
      int64_t a = kNo;
      for (size_t i = 0; i < ck.variants.size(); i++)
        if (ck.variants[i].en.raw() == en) a = combine(a, gd_dfv(ck, ck.variants[i].st, list));
      const TypeListId args = term_list(ck.types, r);
      for (int64_t i = 0; !args.is_none() && i < tl_len(ck.types, args); i++) {
        const TypeId u = type_at(ck.types, args, i);
        if (u.raw() > 0 && gd_type(ck, u)) a = combine(a, gd_fw(ck, u, flag, list, visited));
      }
      return a;
    }
    case G_TK_TPARAM:
      if (flag == 0)
        for (int64_t f : ck.gd_targ_drops) add_fn(list, f);
      return kNo;
    case G_TK_IFACE: {
      int64_t a = kNo;
      for (const Conformance& c : ck.conformances)
        if (c.iface.raw() == type_as<IfaceTy>(ck.types, r).decl.raw()) a = combine(a, gd_fw(ck, decl_ty(ck, c.st), flag, list, visited));
      return a;
    }
    case G_TK_FUTURE:
    case G_TK_TASK: {
      int64_t a = gd_fw(ck, type_as<FutureTy>(ck.types, r).value, flag, list, visited);
      const ListId fails = type_as<FutureTy>(ck.types, r).fails;
      for (int64_t i = 0; i < syn::count_of(tree, fails); i++)
        a = combine(a, gd_fw(ck, failure_ty(ck, NameId(syn::nat(tree, fails, i))), flag, list, visited));
      return a;
    }
    // A function type's captures are walked by the closure table's owner.
    default: return kNo;
  }
}

// The drop functions of a struct declaration (its own and those its
// fields may run), memoised; the members of a cycle share one list.
int64_t gd_dfv(Checker& ck, DeclId d, std::vector<int64_t>& list) {
  grow(ck.gd_fn_memo, d.raw());
  grow(ck.gd_fn_busy, d.raw());
  SyntaxTree& t = ck.tree();
  const size_t di = static_cast<size_t>(d.raw());
  if (ck.gd_fn_memo[di] != 0) {
    const ListId n(ck.gd_fn_memo[di] - 1);
    for (int64_t i = 0; i < syn::nlen(t, n); i++) add_fn(list, syn::nat(t, n, i));
    return kNo;
  }
  if (ck.gd_fn_busy[di] != 0) return ck.gd_fn_busy[di] - 1;
  const int64_t m = static_cast<int64_t>(ck.gd_fn_work.size());
  ck.gd_fn_work.push_back(d.raw());
  ck.gd_fn_busy[di] = m + 1;
  std::vector<int64_t> own, visited;
  add_fn(own, drop_method(ck, d));
  int64_t a = kNo;
  const ListId fields = StructDecl{t, d}.members();
  for (int64_t i = 0; i < syn::nlen(t, fields); i++) {
    const TypeId f = ty_of(ck, FieldDecl{t, syn::node_at(t, fields, i)}.type());
    if (gd_ty2(ck, f, 0)) a = combine(a, gd_fw(ck, f, 1, own, visited));
  }
  for (int64_t f : own) add_fn(list, f);
  if (a >= 0 && a < m) return a;
  const ListId n = node_list(ck, own);
  while (static_cast<int64_t>(ck.gd_fn_work.size()) > m) {
    const size_t e = static_cast<size_t>(ck.gd_fn_work.back());
    ck.gd_fn_work.pop_back();
    ck.gd_fn_memo[e] = n.raw() + 1;
    ck.gd_fn_busy[e] = 0;
  }
  return kNo;
}

}  // namespace

// ---- drop effects of types -------------------------------------------------------------------

bool gd_type(Checker& ck, TypeId t) {
  if (ck.drop_impls.empty() || t.raw() <= 0) return false;
  return gd_ty2(ck, t, 1);
}

bool gd_ty2(Checker& ck, TypeId t, int64_t flag) { return gd_tv(ck, t, flag) == kYes; }

int64_t gd_tv(Checker& ck, TypeId t, int64_t flag) {
  if (t.raw() <= 0) return kNo;
  const TypeId r = resolve(ck, t);
  const int64_t key = 2 * r.raw() + (flag == 0 ? 1 : 0);
  grow(ck.gd_type_memo, key);
  if (ck.gd_type_memo[static_cast<size_t>(key)] != 0) return known(ck.gd_type_memo[static_cast<size_t>(key)]);
  const int64_t m = static_cast<int64_t>(ck.gd_work.size());
  ck.gd_work.push_back(2 * key);
  ck.gd_type_memo[static_cast<size_t>(key)] = m + 3;
  int64_t a = kNo;
  switch (tk(ck.types, r)) {
    case G_TK_FN: a = kYes; break;
    case G_TK_TPARAM: a = flag == 1 ? kYes : kNo; break;
    case G_TK_ARRAY:
    case G_TK_OPT:
    case G_TK_SHARED:
    case G_TK_SEALED: a = gd_tv(ck, type_as<InnerTy>(ck.types, r).inner, flag); break;
    case G_TK_IFACE:
      for (size_t i = 0; i < ck.conformances.size() && a != kYes; i++)
        if (ck.conformances[i].iface == type_as<IfaceTy>(ck.types, r).decl) a = combine(a, gd_dv(ck, ck.conformances[i].st));
      break;
    case G_TK_STRUCT: {
      const DeclId d = type_as<StructTy>(ck.types, r).decl;
      a = gd_dv(ck, d);
      const TypeListId args = term_list(ck.types, r);
      for (int64_t i = 0; a != kYes && !args.is_none() && i < tl_len(ck.types, args); i++)
        a = combine(a, gd_tv(ck, gd_targ(ck, StructDecl{ck.tree(), d}.params(), args, i), flag));
      break;
    }
    // A union drops the payload of its variant: walked like a struct's
    // fields, so a variant holding a value with a Drop implementation counts.
    case G_TK_UNION: a = union_drop(ck, r, flag); break;
    // A task or a future let go drops its result, and a failure it holds.
    case G_TK_FUTURE:
    case G_TK_TASK: {
      a = gd_tv(ck, type_as<FutureTy>(ck.types, r).value, flag);
      const ListId fails = type_as<FutureTy>(ck.types, r).fails;
      for (int64_t i = 0; a != kYes && i < syn::count_of(ck.tree(), fails); i++)
        a = combine(a, gd_tv(ck, failure_ty(ck, NameId(syn::nat(ck.tree(), fails, i))), flag));
      break;
    }
    default: a = kNo;
  }
  return tend(ck, m, a);
}

int64_t gd_dv(Checker& ck, DeclId d) {
  const size_t row = static_cast<size_t>(d.raw());
  grow(ck.gd_struct_memo, d.raw());
  if (ck.gd_struct_memo[row] != 0) return known(ck.gd_struct_memo[row]);
  const int64_t m = static_cast<int64_t>(ck.gd_work.size());
  ck.gd_work.push_back(2 * d.raw() + 1);
  ck.gd_struct_memo[row] = m + 3;
  int64_t a = drop_method(ck, d) > 0 ? kYes : kNo;
  const SyntaxTree& t = ck.tree();
  const ListId fields = StructDecl{t, d}.members();
  for (int64_t i = 0; a != kYes && i < syn::nlen(t, fields); i++)
    a = combine(a, gd_tv(ck, ty_of(ck, FieldDecl{t, syn::node_at(t, fields, i)}.type()), 0));
  return tend(ck, m, a);
}

void gd_fns(Checker& ck, TypeId t, std::vector<int64_t>& list) {
  std::vector<int64_t> visited;
  gd_fw(ck, t, ck.gd_tparam_flag ? 1 : 0, list, visited);
}

TypeId gd_targ(Checker& ck, ListId params, TypeListId args, int64_t i) {
  const SyntaxTree& t = ck.tree();
  if (params.is_none() || i < 0 || i >= syn::nlen(t, params)) return TypeId::none();
  if (syn::kind(t, syn::node_at(t, params, i)) != G_D_TPARAM) return TypeId::none();
  if (args.is_none() || i >= tl_len(ck.types, args)) return TypeId::none();
  return type_at(ck.types, args, i);
}

// ---- which globals are borrowed -----------------------------------------------------------------

void gb_root(Checker& ck, int64_t key, std::vector<int64_t>& list) {
  if (key >= 0) return;
  const NameId g(-(key + 1));
  if (has(list, g.raw()) || sym(ck, g) != G_SY_GLOBAL) return;
  const NodeId d = sym_decl(ck, g);
  if (VarDecl{ck.tree(), d}.is_let() == 1) return;
  if (kind_of(ck, global_type(ck, d)) == G_TK_ATOMIC) return;
  list.push_back(g.raw());
}

// The region objects of a struct borrowed on a part (the fields from the
// object): noted by the keys their writers record, the whole object's and
// the first field's, or every field's when the whole object is borrowed.
void gb_objects(Checker& ck, NodeId decl, ListId fields, int64_t skip, std::vector<int64_t>& list) {
  const SyntaxTree& t = ck.tree();
  auto add = [&](NameId field) {
    const NameId k = region_object_key(ck, decl, field);
    if (!has(list, k.raw())) list.push_back(k.raw());
  };
  add(NameId::none());
  if (syn::count_of(t, fields) > skip) {
    add(NameId(syn::nat(t, fields, skip)));
    return;
  }
  const ListId members = StructDecl{t, decl}.members();
  for (int64_t i = 0; i < syn::count_of(t, members); i++) {
    add(FieldDecl{t, syn::node_at(t, members, i)}.name());
  }
}

// The region objects a loan (key, path) borrows, if any.
void gb_object_root(Checker& ck, int64_t key, ListId path, std::vector<int64_t>& list) {
  if (is_via(ck, path)) return;
  const SyntaxTree& t = ck.tree();
  if (key == kRegionObjects) {
    if (syn::count_of(t, path) == 0) return;
    const NameId s(syn::nat(t, path, 0));
    if (sym(ck, s) != G_SY_STRUCT) return;
    gb_objects(ck, sym_decl(ck, s), path, 1, list);
    return;
  }
  const int64_t o = key > 0 ? local_of_uid(ck, key) : -1;
  if (o < 0) return;
  const NodeId d = region_object_struct(ck, TypeId(ck.body().local_types[static_cast<size_t>(o)]));
  if (!d.is_none()) gb_objects(ck, d, path, 0, list);
}

std::vector<int64_t> gb_borrowed_all(Checker& ck, int64_t first, int64_t floor, int64_t holder,
                                     const std::vector<LoanId>& excluded) {
  std::vector<int64_t> ignored, r;
  if (holder >= 0) ignored.push_back(holder);
  for (size_t i = first < 0 ? 0 : static_cast<size_t>(first); i < ck.body().local_types.size(); i++)
    if (!gd_type(ck, TypeId(ck.body().local_types[i]))) ignored.push_back(ck.body().local_uids[i]);
  for (size_t i = 0; i < ck.body().loans.size(); i++) {
    const LoanId id = ck.body().loans[i].id;
    if (id <= LoanId(floor) || has_id(excluded, id) || has(ignored, ck.body().loans[i].holder)) continue;
    gb_root(ck, ck.body().loans[i].key, r);
    gb_object_root(ck, ck.body().loans[i].key, ck.body().loans[i].path, r);
  }
  if (floor > 0) return r;
  for (const NameId g : ck.body().gb_places) gb_root(ck, -(g.raw() + 1), r);
  return r;
}

std::vector<int64_t> gb_borrowed(Checker& ck, int64_t first, int64_t floor, int64_t holder) {
  // Only a var global (gb_root) or a region object (gb_object_root) is
  // ever listed, and the walks below read no type's drops without a Drop.
  if (ck.gb_quiet) return {};
  std::vector<int64_t> s, w;
  std::vector<LoanId> x;
  // An argument's hold stands in the loan table for the argument loan; the
  // pending entry itself says what is borrowed, except that an element's
  // hold is read as a loan of the table.
  for (const BodyFlow::PendingLoan& p : ck.body().pending)
    if (!p.indexed) x.push_back(p.held);
  if (floor == 0) {
    for (size_t i = 0; i < ck.body().pending.size(); i++) {
      const bool inner = ck.noted_pending_mark < 0 || static_cast<int64_t>(i) < ck.noted_pending_mark;
      const BodyFlow::PendingLoan& p = ck.body().pending[i];
      if (inner && p.hold == -1) {
        gb_root(ck, p.key, w);
        gb_object_root(ck, p.key, ListId(p.loan_path), s);
        if (p.indexed) x.push_back(p.held);
        continue;
      }
      gb_root(ck, p.key, s);
      gb_object_root(ck, p.key, ListId(p.loan_path), s);
    }
  }
  std::vector<int64_t> l = gb_borrowed_all(ck, first, floor, holder, x);
  for (int64_t g : s)
    if (!has(l, g)) l.push_back(g);
  for (int64_t g : w)
    if (!has(l, g)) l.push_back(-(g + 1));
  return l;
}

void gb_scan(Checker& ck, NodeId node, int64_t kind, int64_t target, int64_t first, int64_t floor, int64_t holder) {
  for (int64_t x : gb_borrowed(ck, first, floor, holder)) {
    ck.gb_notes.push_back(Checker::GbNote{node, kind, target, NameId(x >= 0 ? x : -(x + 1)), x >= 0 ? 0 : 1});
  }
}

namespace {

// The name of a global at the root of an identifier, or none.
NameId global_ident(Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, e) != G_E_IDENT) return NameId::none();
  const NameId name(Ident{t, e}.name());
  if (find_local(ck, name) >= 0 || sym(ck, name) != G_SY_GLOBAL) return NameId::none();
  return name;
}

NameId global_name(Checker& ck, NameId name) {
  if (name.is_none() || find_local(ck, name) >= 0 || sym(ck, name) != G_SY_GLOBAL) return NameId::none();
  return name;
}

}  // namespace

// The globals borrowed at a call are noted for the global-borrow pass.
void gb_note(Checker& ck, NodeId call, int64_t kind, int64_t target) {
  gb_scan(ck, call, kind, target, static_cast<int64_t>(ck.body().local_types.size()), 0, -1);
}

NameId gb_place(Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  if (e.is_none()) return NameId::none();
  if (syn::kind(t, e) == G_E_REF) return global_name(ck, RefNode{t, e}.root());
  if (syn::kind(t, e) == G_E_TMPREF) e = TmpRef{t, e}.value();
  while (syn::kind(t, e) == G_E_FIELD || syn::kind(t, e) == G_E_INDEX) e = InnerExpr{t, e}.inner();
  return global_ident(ck, e);
}

NameId gb_place_elem(Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  if (e.is_none()) return NameId::none();
  if (syn::kind(t, e) == G_E_REF) {
    // The steps of a written borrow, from the last: fields, then an index.
    const auto ref = RefNode{t, e};
    const ListId steps = ref.path();
    for (int64_t j = syn::nlen(t, steps) - 1; j >= 0; j--) {
      const NodeId p = syn::node_at(t, steps, j);
      if (syn::kind(t, p) == G_SEG_INDEX) return global_name(ck, ref.root());
      if (syn::kind(t, p) != G_SEG_FIELD) return NameId::none();
    }
    return NameId::none();
  }
  if (syn::kind(t, e) == G_E_TMPREF) e = TmpRef{t, e}.value();
  while (syn::kind(t, e) == G_E_FIELD) e = FieldNode{t, e}.base();
  return syn::kind(t, e) == G_E_INDEX ? gb_place(ck, e) : NameId::none();
}

// ---- drop points and temporaries ------------------------------------------------------------------

namespace {

// A drop that may run user drop functions: the function's, and, in a
// spawned child or a task block's body while its children run, a call of
// each of them by that party.
void fn_drop(Checker& ck, NodeId node, TypeId t) {
  tb_drop(ck, t, node);
  if (ck.body().cur_fn == 0) return;
  ck.gd_fn_types.push_back(Checker::DropFnType{DeclId(ck.body().cur_fn), t});
}

}  // namespace

void gd_point(Checker& ck, NodeId node, TypeId t, int64_t first) {
  if (!gd_type(ck, t)) return;
  fn_drop(ck, node, t);
  if (first >= 0) gb_scan(ck, node, 2, t.raw(), first, 0, -1);
}

void gd_drop_point(Checker& ck, NodeId node, TypeId t, int64_t holder) {
  if (!gd_type(ck, t)) return;
  fn_drop(ck, node, t);
  gb_scan(ck, node, 2, t.raw(), static_cast<int64_t>(ck.body().local_types.size()), 0, holder);
}

void gd_made_at(Checker& ck, NodeId node, TypeId t) {
  if (!gd_type(ck, t)) return;
  const std::vector<int64_t> l = gb_borrowed(ck, static_cast<int64_t>(ck.body().local_types.size()), 0, -1);
  const int64_t start = static_cast<int64_t>(ck.made.flat.size());
  ck.made.flat.insert(ck.made.flat.end(), l.begin(), l.end());
  ck.made.rows.push_back(Checker::MadeTemp{node, t, ck.loan_counter, start, static_cast<int64_t>(ck.made.flat.size())});
}

void gd_take(Checker& ck, NodeId e) {
  if (ck.drop_impls.empty() || e.is_none()) return;
  const SyntaxTree& t = ck.tree();
  ck.made.taken.push_back(e);
  const int64_t k = syn::kind(t, e);
  if (k == G_E_CAST || k == G_E_TRY) {
    gd_take(ck, InnerExpr{t, e}.inner());
  } else if (k == G_E_BIN && BinNode{t, e}.op() == G_O_QQ) {
    gd_take(ck, BinNode{t, e}.left());
    gd_take(ck, BinNode{t, e}.right());
  } else if (k == G_E_MATCH) {
    const ListId arms = MatchNode{t, e}.arms();
    for (int64_t i = 0; i < syn::nlen(t, arms); i++) {
      const NodeId body = MatchArm{t, syn::node_at(t, arms, i)}.body();
      if (!body.is_none() && syn::kind(t, body) != G_S_BLOCK) gd_take(ck, body);
    }
  }
}

void gd_made_end(Checker& ck) {
  for (size_t j = 0; j < ck.made.rows.size(); j++) {
    const Checker::MadeTemp m = ck.made.rows[j];
    if (std::find(ck.made.taken.begin(), ck.made.taken.end(), m.node) != ck.made.taken.end()) continue;
    fn_drop(ck, m.node, m.type);
    std::vector<int64_t> l = gb_borrowed(ck, static_cast<int64_t>(ck.body().local_types.size()), m.counter, -1);
    for (int64_t i = m.start; i < m.end; i++) {
      const int64_t x = ck.made.flat[static_cast<size_t>(i)];
      if (!has(l, x)) l.push_back(x);
    }
    for (int64_t x : l)
      ck.gb_notes.push_back(Checker::GbNote{m.node, 2, m.type.raw(), NameId(x >= 0 ? x : -(x + 1)), x >= 0 ? 0 : 1});
  }
  gd_made_clear(ck);
}

void gd_made_clear(Checker& ck) {
  ck.made.rows.clear();
  ck.made.flat.clear();
  ck.made.taken.clear();
}

}  // namespace kvc
