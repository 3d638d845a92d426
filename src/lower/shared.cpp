// Shared, Sealed and Weak values. A Shared value is the address of its
// payload, 48 bytes into a cell whose header holds the allocation size, the
// weak count, the borrow word, the lock owner, the reference count and the
// negated address of the payload type's drop routine. A Sealed value is
// the address 16 bytes into a counted box: a struct's fields in place, or
// one payload word. A Weak value is a counted 24-byte box of the runtime
// that holds the Shared value. Here: their construction, the Sealed
// operations, weak references, the identity tests and the run-time
// borrows a call takes of the Shared values lent to it.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

namespace {

NodeId arg_node(Lowerer& L, NodeId n, int64_t i) { return lo::nat(L, lo::view<CallNode>(L, n).args(), i); }

// The label of a payload type's generated routine, queued once.
NameId routine_for(Lowerer& L, const std::string& prefix, int kind, TypeId t) {
  const NameId label = L.inst.name(prefix + std::to_string(t.raw()));
  cl_queue(L, kind, ClosureId::none(), label, t.raw());
  return label;
}

ValueId neg_addr(Lowerer& L, NameId label) {
  return ins(L, G_K_NEG, ins(L, G_K_FNADDR, label, 0, 0), 0, 0);
}

// The payload type of a Shared or Sealed type, through references.
TypeId payload_of(Lowerer& L, TypeId t) { return rs(L, TypeId(L.inst.concrete(L.ck->deref_all(TypeId(t))))); }

// The Sealed type under the references of t, and its payload.
TypeId sealed_payload_of(Lowerer& L, TypeId t) {
  const TypeTable& T = L.ck->types();
  TypeId r = rs(L, TypeId(t));
  while (tk(T, r) == G_TK_REF) r = rs(L, type_as<RefTy>(T, r).target);
  if (tk(T, r) != G_TK_SEALED) internal_failure("a Sealed operation on a value that is not Sealed");
  return rs(L, TypeId(L.inst.concrete(type_as<SealedTy>(T, r).payload)));
}

void release_if_fresh(Lowerer& L, NodeId node, ValueId w) {
  if (fresh(L, NodeId(node))) rtcall1(L, G_RT_STR_RELEASE, w);
}

// The result slot of a two-way operation and its join.
struct Split {
  int32_t slot, join;
};

// Sealed::unseal(s) and Sealed::into_inner(s): the payload moved out when s
// is the sole owner; otherwise a copy (unseal) or none (into_inner), and
// this owner's count given back.
ValueId lower_unseal(Lowerer& L, NodeId x, bool into) {
  const TypeId P = sealed_payload_of(L, ty(L, NodeId(x)));
  const ValueId v = own(L, NodeId(x), lower_expr(L, NodeId(x)));
  const Split s{new_slot(L), 0};
  const BlockId sole = blk_new(L), shared = blk_new(L), join = blk_new(L);
  term(L, G_TM_BR, rtcall1(L, G_RT_SEALED_SOLE, v), sole, shared);
  L.cur = sole;
  ValueId r = sealed_move_out(L, v, TypeId(P));
  if (into) r = opt_wrap(L, r, TypeId(P));
  ins(L, G_K_SETLOCAL, s.slot, r, 0);
  jump(L, join);
  L.cur = shared;
  const ValueId k = into ? konst(L, 0) : sealed_copy_out(L, v, TypeId(P));
  rtcall1(L, G_RT_STR_RELEASE, v);
  ins(L, G_K_SETLOCAL, s.slot, k, 0);
  jump(L, join);
  L.cur = join;
  return ins(L, G_K_LOCAL, s.slot, 0, 0);
}

// Sealed::get_mut(mut &s) and Sealed::make_mut(mut &s): a reference to the
// payload when s is the sole owner; get_mut gives none otherwise, make_mut
// first replaces s by a box of its own holding a copy.
ValueId lower_make_mut(Lowerer& L, NodeId x, bool make) {
  const TypeId P = sealed_payload_of(L, ty(L, NodeId(x)));
  const ValueId d = lower_expr(L, NodeId(x));
  const ValueId w = ins(L, G_K_LOAD, d, 0, 8);
  const ValueId c = rtcall1(L, G_RT_SEALED_SOLE, w);
  if (!make) return ins(L, G_K_SELECT, c, w, konst(L, 0));
  const int32_t slot = new_slot(L);
  ins(L, G_K_SETLOCAL, slot, w, 0);
  const BlockId copy = blk_new(L), join = blk_new(L);
  term(L, G_TM_BR, c, join, copy);
  L.cur = copy;
  const ValueId k = sealed_copy_out(L, w, TypeId(P));
  const ValueId n = sealed_new(L, TypeId(P), k, NodeId::none());
  ins(L, G_K_STORE, d, 0, n);
  rtcall1(L, G_RT_STR_RELEASE, w);
  ins(L, G_K_SETLOCAL, slot, n, 0);
  jump(L, join);
  L.cur = join;
  return ins(L, G_K_LOCAL, slot, 0, 0);
}

// Sealed::from_shared(sh): the payload moved into a new Sealed box when sh
// is the sole owner and not borrowed, else copied (and sh given up).
ValueId lower_from_shared(Lowerer& L, NodeId node, NodeId x) {
  const TypeId P = payload_of(L, ty(L, NodeId(x)));
  const ValueId v = own(L, NodeId(x), lower_expr(L, NodeId(x)));
  const int32_t slot = new_slot(L);
  const BlockId taken = blk_new(L), shared = blk_new(L), join = blk_new(L);
  term(L, G_TM_BR, rtcall1(L, G_RT_SH_TAKE, v), taken, shared);
  L.cur = taken;
  const ValueId g = struct_block(L, TypeId(P));
  if (nfields(L, TypeId(P)) > 0) copy_fields(L, ValueId(g), 0, ValueId(v), TypeId(P));
  rtcall1(L, G_RT_SHARED_UNWEAK, v);
  ins(L, G_K_SETLOCAL, slot, sealed_new(L, TypeId(P), g, NodeId(node)), 0);
  jump(L, join);
  L.cur = shared;
  const ValueId y = ins(L, G_K_CLONE, P, v, 0);
  ins(L, G_K_SETLOCAL, slot, sealed_new(L, TypeId(P), y, NodeId(node)), 0);
  rtcall1(L, G_RT_STR_RELEASE, v);
  jump(L, join);
  L.cur = join;
  return ins(L, G_K_LOCAL, slot, 0, 0);
}

// Weak(s) and w.upgrade(): one runtime call with the value under the
// argument's references; a fresh argument is given up after it.
ValueId lower_weak_call(Lowerer& L, NodeId n, int id) {
  const NodeId a = arg_node(L, n, 0);
  const ValueId v = lower_expr(L, NodeId(a));
  const ValueId r = rtcall1(L, id, autoderef(L, ValueId(v), ty(L, NodeId(a))));
  done_with(L, NodeId(a), v);
  return r;
}

// Shared::same(a, b): whether both are one cell.
ValueId lower_shared_same(Lowerer& L, NodeId n) {
  const NodeId a = arg_node(L, n, 0), b = arg_node(L, n, 1);
  const ValueId va = lower_expr(L, NodeId(a)), vb = lower_expr(L, NodeId(b));
  const ValueId wa = autoderef(L, ValueId(va), ty(L, NodeId(a))), wb = autoderef(L, ValueId(vb), ty(L, NodeId(b)));
  const ValueId r = ins(L, G_K_BIN, G_O_EQEQ, wa, wb);
  done_with(L, NodeId(a), va);
  done_with(L, NodeId(b), vb);
  return r;
}

}  // namespace

NameId shared_drop_fn(Lowerer& L, TypeId t) { return routine_for(L, "shared_drop_", kClSharedDrop, t); }

ValueId shared_new(Lowerer& L, TypeId P, ValueId v) {
  const bool atomic = tkind(L, TypeId(P)) == G_TK_ATOMIC;
  const int64_t size = atomic ? 64 : struct_bytes(L, TypeId(P)) + 56;
  const ValueId c = rtcall1(L, G_RT_ALLOC, konst(L, size));
  ins_field(L, G_K_STORE, c, 0, konst(L, size));
  ins_field(L, G_K_STORE, c, 8, konst(L, 1));
  ins_field(L, G_K_STORE, c, 32, konst(L, 1));
  ins_field(L, G_K_STORE, c, 40, neg_addr(L, NameId(shared_drop_fn(L, P))));
  const ValueId value = ins(L, G_K_BIN, G_O_PLUS, c, konst(L, 48));
  if (atomic) {
    ins_field(L, G_K_STORE, value, 0, v);
  } else if (nfields(L, TypeId(P)) > 0) {
    copy_fields(L, ValueId(value), 0, ValueId(v), TypeId(P));
    free_block(L, ValueId(v), TypeId(P));
  }
  return value;
}

ValueId sealed_new(Lowerer& L, TypeId P, ValueId v, NodeId node) {
  const CheckedProgram& C = *L.ck;
  P = rs(L, TypeId(L.inst.concrete(P)));
  if (!node.is_none() && !L.inst.params().is_none()) {
    const std::string why = L.inst.sealed_bad(P);
    if (!why.empty() && !softened(C.diag(), "E0459")) {
      const SyntaxTree& t = lo::tree(L);
      fatal_at(syn::file(t, node), syn::line(t, node), syn::span_start(t, node), syn::span_end(t, node), "E0459",
               "a Sealed value holds only values that cannot change: in this instance (its T is " +
                   C.type_name(P) + "), " + why);
    }
  }
  if (is_struct(L, TypeId(P))) {
    const NameId label = routine_for(L, "sealed_drop_", kClSealedDrop, P);
    const ValueId b = rtcall1(L, G_RT_ALLOC, konst(L, struct_bytes(L, TypeId(P)) + 24));
    ins_field(L, G_K_STORE, b, 0, konst(L, 1));
    ins_field(L, G_K_STORE, b, 8, neg_addr(L, label));
    const ValueId value = ins(L, G_K_BIN, G_O_PLUS, b, konst(L, 16));
    if (nfields(L, TypeId(P)) > 0) {
      copy_fields(L, ValueId(value), 0, ValueId(v), TypeId(P));
      free_block(L, ValueId(v), TypeId(P));
    }
    return value;
  }
  const NameId label = routine_for(L, "sealed_box_", kClBoxDrop, P);
  const ValueId b = rtcall1(L, G_RT_ALLOC, konst(L, 24));
  ins_field(L, G_K_STORE, b, 0, konst(L, 1));
  ins_field(L, G_K_STORE, b, 8, neg_addr(L, label));
  ins_field(L, G_K_STORE, b, 16, v);
  return ins(L, G_K_BIN, G_O_PLUS, b, konst(L, 16));
}

ValueId sealed_move_out(Lowerer& L, ValueId w, TypeId P) {
  const ValueId b = ins(L, G_K_BIN, G_O_MINUS, w, konst(L, 16));
  if (is_struct(L, TypeId(P))) {
    const ValueId g = struct_block(L, TypeId(P));
    if (nfields(L, TypeId(P)) > 0) copy_fields(L, ValueId(g), 0, ValueId(w), TypeId(P));
    rtcall2(L, G_RT_FREE, b, konst(L, struct_bytes(L, TypeId(P)) + 24));
    return g;
  }
  const ValueId x = ins(L, G_K_LOAD, w, 0, 8);
  rtcall2(L, G_RT_FREE, b, konst(L, 24));
  return x;
}

ValueId sealed_copy_out(Lowerer& L, ValueId w, TypeId P) {
  const ValueId x = is_struct(L, TypeId(P)) ? w : ins(L, G_K_LOAD, w, 0, 8);
  if (is_str(L, TypeId(P))) return rtcall1(L, G_RT_STR_RETAIN, x);
  if (L.inst.is_agg(P)) return ins(L, G_K_CLONE, rs(L, TypeId(L.inst.concrete(P))), x, 0);
  return x;
}

ValueId sealed_word(Lowerer& L, NodeId node) { return deref_refs(L, ValueId(lower_expr(L, NodeId(node))), ty(L, NodeId(node))); }

ValueId lower_sealed_call(Lowerer& L, NodeId node, const std::string& name) {
  const ListId args = lo::view<CallNode>(L, node).args();
  const NodeId x = lo::nlen(L, args) > 0 ? lo::nat(L, args, 0) : NodeId::none();
  if (name == "Sealed") {
    const ValueId v = own(L, NodeId(x), lower_expr(L, NodeId(x)));
    return sealed_new(L, TypeId(sealed_payload_of(L, ty(L, NodeId(node)))), v, node);
  }
  if (name == "__sealed_same") {
    const NodeId y = lo::nat(L, args, 1);
    const ValueId wa = sealed_word(L, NodeId(x)), wb = sealed_word(L, NodeId(y));
    const ValueId r = ins(L, G_K_BIN, G_O_EQEQ, wa, wb);
    release_if_fresh(L, x, wa);
    release_if_fresh(L, y, wb);
    return r;
  }
  if (name == "__sealed_unique") {
    const ValueId w = sealed_word(L, NodeId(x));
    const ValueId r = rtcall1(L, G_RT_SEALED_SOLE, w);
    release_if_fresh(L, x, w);
    return r;
  }
  if (name == "__sealed_unseal" || name == "__sealed_into_inner") return lower_unseal(L, x, name != "__sealed_unseal");
  if (name == "__sealed_make_mut" || name == "__sealed_get_mut") return lower_make_mut(L, x, name == "__sealed_make_mut");
  if (name == "__sealed_from_shared") return lower_from_shared(L, node, x);
  if (name == "__sealed_of_bytes") return rtcall1(L, G_RT_SEALED_BYTES, own(L, NodeId(x), lower_expr(L, NodeId(x))));
  fatal(lo::file_of(L, node), lo::line_no(L, node), "E0099", "unknown Sealed operation " + name);
}

bool lower_shared_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v) {
  if (name == "Shared") {
    const TypeId P = payload_of(L, ty(L, NodeId(n)));
    v = shared_new(L, TypeId(P), lower_expr(L, NodeId(arg_node(L, n, 0))));
    return true;
  }
  if (name == "Sealed" || (name.size() > 9 && name.compare(0, 9, "__sealed_") == 0)) {
    v = lower_sealed_call(L, n, name);
    return true;
  }
  if (name == "Weak" || name == "__weak_upgrade") {
    v = lower_weak_call(L, n, name == "Weak" ? G_RT_WEAK_NEW : G_RT_WEAK_UPGRADE);
    return true;
  }
  if (name == "same" && lo::name_text(L, lo::view<Ident>(L, lo::view<CallNode>(L, n).callee()).name()) == "Shared") {
    v = lower_shared_same(L, n);
    return true;
  }
  return false;
}

bool lower_same_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v) {
  if (name != "same" || L.ck->sym(lo::view<Ident>(L, lo::view<CallNode>(L, n).callee()).bound()) != 0) return false;
  const ValueId a = lower_expr(L, NodeId(arg_node(L, n, 0)));
  const ValueId b = lower_expr(L, NodeId(arg_node(L, n, 1)));
  v = ins(L, G_K_BIN, G_O_EQEQ, a, b);
  return true;
}

// ---- run-time borrows of calls ----------------------------------------------------------------------

namespace {

// Mode bit: the call also holds a reference to the cell, released after
// the borrow is given back.
constexpr int32_t kShKept = 4;

void sh_hold(Lowerer& L, ValueId cell, int32_t mode) {
  rtcall2(L, G_RT_SH_BORROW, cell, konst(L, mode & 1));
  // An async body may be cancelled at an await in a later argument: its
  // clean-up reads the cell from the frame.
  int32_t slot = -1;
  if (L.frame_mode) {
    slot = new_slot(L);
    ins(L, G_K_SETLOCAL, slot, cell, 0);
  }
  L.sh_held.push_back({cell, mode, slot});
}

void sh_give_back(Lowerer& L, size_t i) {
  const Lowerer::HeldCell h = L.sh_held[i];
  const ValueId cell = h.slot >= 0 ? ins(L, G_K_LOCAL, h.slot, 0, 0) : h.cell;
  const int32_t mode = h.mode;
  rtcall2(L, G_RT_SH_UNBORROW, cell, konst(L, mode & 1));
  if ((mode & kShKept) != 0) rtcall1(L, G_RT_STR_RELEASE, cell);
}

}  // namespace

void sh_ref_borrow(Lowerer& L, NodeId a) {
  const CheckedProgram& C = *L.ck;
  const int64_t p = C.sh_ref_at(a);
  if (p < 0 || C.sh_ref_mode(p) >= 2) return;
  int32_t m = static_cast<int32_t>(C.sh_ref_mode(p));
  const NodeId s = C.sh_ref_shared(p);
  const ValueId v = autoderef(L, ValueId(lower_expr(L, s)), ty(L, s));
  // A mut reference to the Shared itself lets the callee replace it, which
  // gives back the reference the variable held: the call keeps one of its
  // own until the borrow is given back.
  if (m == 1 && lo::kind(L, a) == G_E_REF && lo::nlen(L, lo::view<RefNode>(L, a).path()) == 0) {
    rtcall1(L, G_RT_STR_RETAIN, v);
    m |= kShKept;
  }
  sh_hold(L, v, m);
}

bool sh_arg_lower(Lowerer& L, NodeId a, ValueId& v) {
  const int64_t m = L.ck->sh_arg_mode(a);
  if (m < 0) return false;
  v = lower_expr(L, NodeId(a));
  if (m < 2) sh_hold(L, autoderef(L, ValueId(v), ty(L, NodeId(a))), static_cast<int32_t>(m));
  return true;
}

void sh_unborrow(Lowerer& L, const ShBorrows& b) {
  if (b.mark > L.sh_held.size()) internal_failure("a call's borrows given back twice");
  for (size_t i = b.mark; i < L.sh_held.size(); i++) sh_give_back(L, i);
  L.sh_held.resize(b.mark);
}

void sh_give_back_all(Lowerer& L) {
  for (size_t i = 0; i < L.sh_held.size(); i++) sh_give_back(L, i);
}

}  // namespace kvc
