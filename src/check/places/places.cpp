// Place paths and touch tables: which leading fields of a variable an
// expression names, how much of that path a loan keeps, and the records of
// which locals, globals, Shared payloads and functions each piece of code
// touches, for the race, thread-safety, initialisation-order and closure
// passes that run after the bodies are checked.
#include <algorithm>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Locals are declared in the order of their uids, so the table is sorted
// by uid.
int64_t uid_index(const Checker& ck, int64_t uid) {
  const auto it = std::lower_bound(ck.body().local_uids.begin(), ck.body().local_uids.end(), uid);
  return it != ck.body().local_uids.end() && *it == uid ? static_cast<int64_t>(it - ck.body().local_uids.begin()) : -1;
}

}  // namespace

// ---- place paths ---------------------------------------------------------------------

ListId place_path(Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> names;
  for (NodeId n = e; !n.is_none();) {
    const int64_t k = syn::kind(t, n);
    if (k == G_E_FIELD)
      names.push_back(FieldNode{t, n}.field().raw());
    else if (k == G_E_INDEX || k == G_E_DEREF)
      names.clear();
    else
      break;
    n = InnerExpr{t, n}.inner();
  }
  if (names.empty()) return ListId::none();
  return node_list(ck, std::vector<int64_t>(names.rbegin(), names.rend()));
}

ListId loan_path(Checker& ck, TypeId type, ListId path_arg) {
  const ListId path = path_arg;
  if (path.is_none()) return ListId::none();
  const SyntaxTree& t = ck.tree();
  TypeId r = resolve(ck, type);
  if (tk(ck.types, r) == G_TK_REF || tk(ck.types, r) == G_TK_RREF) r = resolve(ck, type_as<InnerTy>(ck.types, r).inner);
  const int64_t n = syn::nlen(t, path);
  for (int64_t i = 0; i < n; i++) {
    if (tk(ck.types, r) != G_TK_STRUCT) return ListId::none();
    const int64_t k = field_index(ck, type_as<StructTy>(ck.types, r).decl, syn::name_at(t, path, i));
    if (k < 0) return ListId::none();
    r = resolve(ck, field_ty(ck, r, k));
    if (i != n - 1 && (tk(ck.types, r) == G_TK_REF || holds_rref(ck, r))) return ListId::none();
  }
  return path;
}

// ---- Shared payloads ---------------------------------------------------------------------

namespace {

// Calls back with each type a value of the type holds in place: the inner
// type of an array, optional or reference, a struct's fields, the structs
// an interface value may be (each conforming one) and an enum value's
// payloads (each variant's, and its type arguments). A struct already
// being walked is not entered again.
template <class F>
void each_held(Checker& ck, TypeId r, F&& f) {
  switch (tk(ck.types, r)) {
    case G_TK_ARRAY:
    case G_TK_OPT:
    case G_TK_REF: f(type_as<InnerTy>(ck.types, r).inner); return;
    case G_TK_STRUCT: {
      const NodeId d = type_as<StructTy>(ck.types, r).decl;
      if (has_id(ck.visited_structs, d)) return;
      ck.visited_structs.push_back(d);
      const ListId fields = StructDecl{ck.tree(), d}.members();
      for (int64_t i = 0; !fields.is_none() && i < syn::nlen(ck.tree(), fields); i++) f(field_ty(ck, r, i));
      ck.visited_structs.pop_back();
      return;
    }
    case G_TK_IFACE: {
      const NodeId iface = type_as<IfaceTy>(ck.types, r).decl;
      for (size_t i = 0; i < ck.conformances.size(); i++)
        if (ck.conformances[i].iface == iface) f(decl_ty(ck, ck.conformances[i].st));
      return;
    }
    case G_TK_UNION: {
      const NodeId en = type_as<UnionTy>(ck.types, r).decl;
      for (size_t i = 0; i < ck.variants.size(); i++)
        if (ck.variants[i].en == en) f(decl_ty(ck, ck.variants[i].st));
      const TypeListId args = term_list(ck.types, r);
      for (int64_t i = 0; !args.is_none() && i < tl_len(ck.types, args); i++) f(type_at(ck.types, args, i));
      return;
    }
    default: return;
  }
}

}  // namespace

bool holds_shared(Checker& ck, TypeId t) {
  if (t.raw() <= 0) return false;
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_SHARED || k == G_TK_WEAK) return true;
  bool any = false;
  each_held(ck, r, [&](TypeId u) { any = any || holds_shared(ck, u); });
  return any;
}

void shared_reach(Checker& ck, TypeId t, std::vector<TypeId>& list) {
  if (t.raw() <= 0) return;
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_SHARED || k == G_TK_WEAK) {
    const TypeId p = resolve(ck, type_as<SharedTy>(ck.types, r).payload);
    if (lock_of(ck, r) == 0) {
      if (std::find(list.begin(), list.end(), p) != list.end()) return;
      list.push_back(p);
    }
    shared_reach(ck, p, list);
    return;
  }
  each_held(ck, r, [&](TypeId u) { shared_reach(ck, u, list); });
}

int64_t sh_key(Checker& ck, TypeId p) {
  for (size_t i = 0; i < ck.shared_types.size(); i++)
    if (ty_same(ck, ck.shared_types[i], p)) return static_cast<int64_t>(i);
  ck.shared_types.push_back(p);
  return static_cast<int64_t>(ck.shared_types.size()) - 1;
}

int64_t sh_tid(int64_t k, int64_t use) { return use != 0 ? -(2 * k + 3) : -(2 * k + 2); }

// ---- touches ---------------------------------------------------------------------------

void cl_touch_at(Checker& ck, int64_t uid, int64_t mode, NodeId node) {
  if (ck.body().closure_depth == 0 || uid < ck.body().capt_first || uid >= ck.body().capt_bound) return;
  ck.body().cl_touches.push_back({LocalUid(uid), mode, node});
}

void tb_touch(Checker& ck, int64_t uid, int64_t mode, ListId path) {
  cl_touch_at(ck, uid, mode, cur_stmt(ck));
  if (ck.body().parent_concurrent && uid > 0) {
    ck.body().parent_uses.uids.push_back(uid);
    ck.body().parent_uses.modes.push_back(mode);
  }
  if (ck.body().spawn_depth == 0 || uid <= 0 || uid >= ck.child_uid_bound) return;
  if (mode < 0 || mode > 2) return;
  ck.child.locals[static_cast<size_t>(mode)].push_back(Checker::LocalTouch{uid, path});
}

void tb_shared_use(Checker& ck, TypeId t, NodeId node) {
  if (ck.body().spawn_depth == 0 && !ck.body().parent_concurrent) return;
  std::vector<TypeId> list;
  shared_reach(ck, t, list);
  for (const TypeId p : list) tb_global(ck, sh_tid(sh_key(ck, p), 1), 1, node);
}

namespace {

constexpr const char* kStaysInThread =
    "a spawned child cannot use objects in a region or an arena (they stay in one thread):";

// Region objects and arenas belong to the thread that made them, wherever
// they sit: in a field, an element, an optional or behind a reference, and
// in a Shared cell, an enum's payload or an interface value (another
// thread would read and write them with no lock between).
bool stays_in_thread(Checker& ck, TypeId t) { return holds_rref(ck, t) || may_hold_rref(ck, t) || holds_arena(ck, t); }

}  // namespace

void tb_touch_local(Checker& ck, int64_t index, int64_t mode, NodeId node) {
  const size_t i = static_cast<size_t>(index);
  const int64_t u = ck.body().local_uids[i];
  const TypeId t(ck.body().local_types[i]);
  cl_touch_at(ck, u, mode, node);
  if (ck.body().parent_concurrent) {
    ck.body().parent_uses.uids.push_back(u);
    ck.body().parent_uses.modes.push_back(mode);
    if (holds_shared(ck, t)) tb_shared_use(ck, t, node);
  }
  if (ck.body().spawn_depth == 0 || u >= ck.child_uid_bound) return;
  if (stays_in_thread(ck, t))
    err_name(ck, node, "E0620", kStaysInThread, NameId(ck.body().local_names[i]));
  if (holds_shared(ck, t)) tb_shared_use(ck, t, node);
  tb_touch(ck, u, mode, node == ck.body().place_root ? ck.body().place_path : ListId::none());
}

// A borrow is a use of what it borrows: a read when shared, a write when
// mutable. A local's field path is the borrowed place's (set while a
// spawned child is checked); a global's touch stands at the current node.
void tb_borrow(Checker& ck, int64_t key, int64_t mode) {
  if (key > 0 && ck.body().spawn_depth > 0 && key < ck.child_uid_bound && stays_in_thread(ck, uid_type(ck, key)))
    err_name(ck, cur_stmt(ck), "E0620", kStaysInThread, uid_name(ck, key));
  if (key > 0 && ((ck.body().spawn_depth > 0 && key < ck.child_uid_bound) || ck.body().parent_concurrent)) {
    // Borrowing a value that holds Shared values reaches their payloads.
    const TypeId t = uid_type(ck, key);
    if (holds_shared(ck, t)) tb_shared_use(ck, t, cur_stmt(ck));
  }
  if (key >= 0)
    tb_touch(ck, key, mode - 1, ListId(ck.borrow_path_slot));
  else
    tb_global(ck, -(key + 1), mode, cur_stmt(ck));
}

void tb_call(Checker& ck, DeclId fn, NodeId node) {
  if (ck.body().parent_concurrent) {
    ck.body().parent_uses.call_fns.push_back(fn.raw());
    ck.body().parent_uses.call_nodes.push_back(node.raw());
  }
  if (ck.body().spawn_depth != 0) {
    ck.child.calls.push_back(Checker::CallTouch{fn, node});
  }
}

void tb_drop(Checker& ck, TypeId t, NodeId node) {
  if (!ck.body().parent_concurrent && ck.body().spawn_depth == 0) return;
  // A type that holds a type parameter may stand for any type: every user
  // drop function may run.
  std::vector<int64_t> fns;
  if (has_tparam(ck, t) != 0)
    for (const Checker::DropImpl& d : ck.drop_impls) fns.push_back(d.method.raw());
  else
    gd_fns(ck, t, fns);
  for (const int64_t f : fns) tb_call(ck, DeclId(f), node);
}

void tb_global(Checker& ck, int64_t key, int64_t mode, NodeId node) {
  if (key >= 0) {
    const SyntaxTree& t = ck.tree();
    const NameId name(key);
    const NodeId d = sym_decl(ck, name);
    const auto global = VarDecl{t, d};
    const TypeId ty = !global.type().is_none() ? ty_of(ck, global.type()) : expr_ty(ck, d);
    if (holds_shared(ck, ty)) {
      std::vector<TypeId> list;
      shared_reach(ck, ty, list);
      for (const TypeId p : list) tb_global(ck, sh_tid(sh_key(ck, p), 1), 1, node);
    }
    if (global.is_let() == 1) return;
    const bool atomic = kind_of(ck, ty) == G_TK_ATOMIC;
    if (mode == 2 && ck.body().cur_fn != 0 && !atomic) {
      ck.gwrites.push_back(Checker::GlobalWrite{cur_fn(ck), name, node, ck.whole_assign ? 1 : 0});
    }
    if (atomic || in_runtime(ck, d) || has_id(ck.local_type_nodes, global.type())) return;
  }
  if (ck.body().cur_fn != 0) {
    ck.fn_touches.push_back(Checker::FnTouch{cur_fn(ck), key, mode});
  }
  if (ck.body().spawn_depth >= 1) ck.child.globals.push_back(Checker::GlobalTouch{key, mode, node});
  if (ck.body().parent_concurrent) {
    ck.body().parent_uses.g_keys.push_back(key);
    ck.body().parent_uses.g_modes.push_back(mode);
    ck.body().parent_uses.g_nodes.push_back(node.raw());
  }
}

void tb_shared_write(Checker& ck, TypeId t, NodeId node) {
  if (t.raw() <= 0) return;
  const TypeId r = resolve(ck, t);
  if (tk(ck.types, r) != G_TK_SHARED || lock_of(ck, r) != 0) return;
  tb_global(ck, sh_tid(sh_key(ck, resolve(ck, type_as<InnerTy>(ck.types, r).inner)), 0), 2, node);
}

// ---- pending loans, element holds, moved-held roots --------------------------------------

// An argument's loan is recorded for its call and held at once by a shared
// loan on the place, from the argument to the end of the call: a later
// argument (a move, a write, a mutable borrow, in any call or closure it
// makes) meets that loan, while reads and shared borrows pass, as they do
// for a mutable argument until its call starts (the callee runs only
// after every argument is made).
void pending_add(Checker& ck, int64_t key, int64_t mode, NameId name, int64_t pos, bool indexed) {
  const LoanId held = loan_push_at(ck, key, 1, 0, name, ListId(ck.loan_path_slot));
  ck.body().pending.push_back({key, mode, name, pos, ck.borrow_path_slot, ck.loan_path_slot, held, indexed, 0});
  ck.loan_path_slot = 0;
}

// The call itself: the holds of its arguments give way to the loans they
// stand for, all taken before any ends, so two arguments that conflict
// are caught here. The loans of the argument the result is anchored to
// stay with the result; the others end with the call, except those of a
// call whose future waits beside others (a select's arm), which last as
// the statement's temporaries until the wait is over.
std::vector<LoanId> pending_start(Checker& ck, int64_t mark, int64_t keep, NodeId call) {
  const size_t from = static_cast<size_t>(mark), n = ck.body().pending.size();
  if (from == n) return {};  // no argument lent anything
  std::vector<LoanId> kept, dropped;
  // The holds go first (remove_ids, without a list of their ids).
  LoanRows held;
  for (size_t j = from; j < n; j++)
    if (const int64_t r = loan_row(ck, ck.body().pending[j].held); r >= 0) held.push_back(static_cast<size_t>(r));
  held.settle();
  for (size_t k = held.size(); k-- > 0;) loan_remove(ck, held[k]);
  for (size_t j = from; j < n; j++) {
    const BodyFlow::PendingLoan p = ck.body().pending[j];
    ck.borrow_path_slot = p.borrow_path;
    ck.loan_path_slot = p.loan_path;
    ck.hold_mark_slot = max_i(p.hold, 0);
    const LoanId id = borrow(ck, p.key, p.mode, p.name);
    ck.borrow_path_slot = 0;
    (p.position == keep ? kept : dropped).push_back(id);
  }
  if (call.is_none() || call != ck.body().waiting_call) remove_ids(ck, dropped);
  ck.body().pending.resize(from);
  return kept;
}

std::vector<LoanId> hold_push(Checker& ck, int64_t l, const std::vector<NameId>& names, int64_t level) {
  const size_t i = static_cast<size_t>(l);
  const ListId path =
      loan_path(ck, TypeId(ck.body().local_types[i]), names.empty() ? ListId::none() : name_list(ck, names));
  const LoanId id = loan_push_at(ck, ck.body().local_uids[i], 1, 0, NameId(ck.body().local_names[i]), path);
  ck.body().held.push_back(BodyFlow::ElemHold{id, level});
  return std::vector<LoanId>{id};
}

std::vector<LoanId> elem_hold(Checker& ck, NodeId place) {
  const SyntaxTree& t = ck.tree();
  std::vector<NameId> names;
  int64_t level = 0;
  NodeId n = place;
  bool indexed = false;
  for (;;) {
    const int64_t k = syn::kind(t, n);
    if (k == G_E_DEREF) {
    } else if (k == G_E_FIELD) {
      level++;
      names.push_back(FieldNode{t, n}.field());
    } else if (k == G_E_INDEX) {
      level++;
      names.clear();
      indexed = true;
    } else {
      break;
    }
    n = InnerExpr{t, n}.inner();
  }
  if (!indexed || syn::kind(t, n) != G_E_IDENT) return {};
  const int64_t l = find_local(ck, Ident{t, n}.name());
  if (l < 0) return {};
  return hold_push(ck, l, std::vector<NameId>(names.rbegin(), names.rend()), level);
}

void elem_release(Checker& ck, const std::vector<LoanId>& ids) {
  if (ids.empty()) return;
  remove_ids(ck, ids);
  ck.body().held.pop_back();
}

int64_t mv_hold(Checker& ck, NodeId place) {
  const SyntaxTree& t = ck.tree();
  NodeId n = place;
  while (syn::kind(t, n) == G_E_FIELD || syn::kind(t, n) == G_E_DEREF) n = InnerExpr{t, n}.inner();
  if (syn::kind(t, n) != G_E_IDENT) return -1;
  const int64_t l = find_local(ck, Ident{t, n}.name());
  if (l < 0) return -1;
  const int64_t u = ck.body().local_uids[static_cast<size_t>(l)];
  ck.body().moved_held.push_back(u);
  return u;
}

void mv_release(Checker& ck, int64_t u) {
  if (u >= 0 && !ck.body().moved_held.empty()) ck.body().moved_held.pop_back();
}

bool mv_held(const Checker& ck, int64_t u) { return syn::contains(ck.body().moved_held, u); }

bool reserving(const Checker& ck, int64_t u) { return u >= 0 && syn::contains(ck.body().reserve_stack, u); }

namespace {

NodeId root_of(const SyntaxTree& t, NodeId place) {
  NodeId n = place;
  while (syn::kind(t, n) == G_E_FIELD || syn::kind(t, n) == G_E_INDEX) n = InnerExpr{t, n}.inner();
  return n;
}

}  // namespace

int64_t place_root_key(Checker& ck, NodeId place) {
  const SyntaxTree& t = ck.tree();
  const NodeId n = root_of(t, place);
  if (syn::kind(t, n) != G_E_IDENT) return -1;
  const NameId name = Ident{t, n}.name();
  const int64_t l = find_local(ck, name);
  if (l >= 0) return ck.body().local_uids[static_cast<size_t>(l)];
  if (sym(ck, name) == G_SY_GLOBAL) return global_root(name);
  return -1;
}

NameId place_root_name(Checker& ck, NodeId place) {
  const SyntaxTree& t = ck.tree();
  // Asked only of a place whose root key was found: its root is a name.
  return Ident{t, root_of(t, place)}.name();
}

int64_t local_of_uid(const Checker& ck, int64_t uid) { return uid_index(ck, uid); }

}  // namespace kvc
