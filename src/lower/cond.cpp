// Conditions as branches (short-circuit && and ||, compile-time target
// tests), indexing of arrays, element stores, and the order of operands
// whose base is read after impure operands that follow it.
#include "lower/access.h"
#include "lower/lower.h"
#include "support/small_stack.h"
#include "support/target.h"

namespace kvc {

// A condition as branches to t (true) and f (false). The operands of &&
// and || branch on to a block of their own for the right operand; the
// tree is walked with a stack of its own (a step with no node makes its
// block current), so a chain of any length is no recursion.
void lower_cond(Lowerer& L, NodeId cond, BlockId t, BlockId f) {
  struct Step {
    NodeId node;
    BlockId t, f;
  };
  std::vector<Step> todo{{cond, t, f}};
  while (!todo.empty()) {
    const Step s = todo.back();
    todo.pop_back();
    if (s.node.is_none()) {
      L.cur = s.t;
      continue;
    }
    const int64_t k = lo::kind(L, s.node);
    if (k == G_E_BIN && (lo::view<BinNode>(L, s.node).op() == G_O_ANDAND ||
                         lo::view<BinNode>(L, s.node).op() == G_O_OROR)) {
      const BlockId m = blk_new(L);
      todo.push_back({lo::view<BinNode>(L, s.node).right(), s.t, s.f});
      todo.push_back({NodeId::none(), m, BlockId(0)});
      if (lo::view<BinNode>(L, s.node).op() == G_O_ANDAND)
        todo.push_back({lo::view<BinNode>(L, s.node).left(), m, s.f});
      else
        todo.push_back({lo::view<BinNode>(L, s.node).left(), s.t, m});
      continue;
    }
    if (k == G_E_UNARY && lo::view<UnaryNode>(L, s.node).op() == G_O_BANG) {
      todo.push_back({lo::view<UnaryNode>(L, s.node).operand(), s.f, s.t});
      continue;
    }
    if (k == G_E_BOOL) {
      jump(L, lo::view<BoolLit>(L, s.node).value() != 0 ? s.t : s.f);
      continue;
    }
    const ValueId v = lower_expr(L, NodeId(s.node));
    term(L, G_TM_BR, v, s.t, s.f);
  }
}

void cond_done(Lowerer& L, size_t mark, BlockId a, BlockId b) {
  if (L.stmt_temps.size() == mark) return;
  const BlockId saved = L.cur;
  L.cur = a;
  st_drop(L, mark);
  L.cur = b;
  st_drop(L, mark);
  st_pop(L, mark);
  L.cur = saved;
}

int target_cond(Lowerer& L, NodeId cond) {
  const int64_t k = lo::kind(L, cond);
  if (k == G_E_UNARY && lo::view<UnaryNode>(L, cond).op() == G_O_BANG) {
    const int r = target_cond(L, lo::view<UnaryNode>(L, cond).operand());
    return r < 0 ? -1 : 1 - r;
  }
  if (k != G_E_CALL) return -1;
  const NodeId callee = lo::view<CallNode>(L, cond).callee();
  const ListId args = lo::view<CallNode>(L, cond).args();
  if (lo::kind(L, callee) != G_E_IDENT || lo::name_text(L, lo::view<Ident>(L, callee).name()) != "__target") return -1;
  if (lo::nlen(L, args) != 1) return -1;
  const NodeId arg = lo::nat(L, args, 0);
  if (lo::kind(L, arg) != G_E_STR) return -1;
  const std::string& text = lo::str_text(L, lo::view<StrLit>(L, arg).text());
  if (text == L.target_name) return 1;
  for (const std::string& part : target_parts_of(L.target_name))
    if (text == part) return 1;
  return 0;
}

ValueId arr_len(Lowerer& L, ValueId arr, TypeId t) {
  const TypeId r = rs(L, t);
  if (tk(L.ck->types(), r) == G_TK_ARRAY) {
    const Term term = len_term(L.ck->types(), r);
    if (!term.is_none()) return term_value(L, term);
  }
  const ValueId v = ins(L, G_K_HLOAD, arr, 0, 8);
  return ValueId(v);
}

ValueId lower_index(Lowerer& L, NodeId node) {
  const NodeId B = lo::view<IndexNode>(L, node).base(), I = lo::view<IndexNode>(L, node).index();
  const size_t m = L.reads.size();
  if (inline_array(L, NodeId(B))) {
    int64_t w = 8;
    const ValueId p = inline_index(L, node, NodeId(B), w);
    const ValueId r = ins(L, G_K_LOAD, p, 0, w);
    view_done(L, node, m);
    return ValueId(r);
  }
  const size_t kept = L.cache.size();
  const bool late = late_base(L, NodeId(B), NodeId(I), NodeId::none());
  ValueId i = ValueId(0);
  if (late) i = lower_expr(L, NodeId(I));
  const ValueId v = lower_expr(L, NodeId(B));
  L.cache.resize(kept);
  const ValueId w = autoderef(L, ValueId(v), ty(L, NodeId(B)));
  if (!late) i = lower_expr(L, NodeId(I));
  const TypeId S = rs(L, TypeId(L.ck->deref_all(ty(L, NodeId(B)))));
  if (tk(L.ck->types(), S) == G_TK_STRING) {
    const ValueId j = lower_bounds(L, node, ValueId(i), ValueId(str_len(L, w)));
    const ValueId p = ins(L, G_K_ELEMADDR, str_bytes(L, w), j, 1);
    const ValueId r = ins(L, G_K_LOAD, p, 0, 1);
    done_with(L, NodeId(B), v);
    return ValueId(r);
  }
  const TypeId E = rs(L, TypeId(L.ck->elem_of(TypeId(S))));
  const ValueId n = arr_len(L, ValueId(w), TypeId(S));
  const ValueId j = lower_bounds(L, node, ValueId(i), ValueId(n));
  const ValueId d = ins(L, G_K_HLOAD, w, 16, G_MC_NOFAULT);
  const ValueId p = ins(L, G_K_ELEMADDR, d, j, elem_size(L, TypeId(E)));
  if (tk(L.ck->types(), E) == G_TK_STRUCT) {
    temp_read(L, node, NodeId(B), v, ty(L, NodeId(B)), p, TypeId(E), m);
    return ValueId(p);
  }
  const ValueId r = ins(L, G_K_LOAD, p, 0, load_width(L, TypeId(E)));
  temp_read(L, node, NodeId(B), v, ty(L, NodeId(B)), r, TypeId(E), m);
  if (E.raw() == 3 || E == TY_U32) L.kir.flags[r] = G_MC_U32;
  return ValueId(r);
}

void store_elem(Lowerer& L, ValueId p, int64_t off, ValueId v, int64_t width) {
  const ValueId x = ins(L, width == 1 ? G_K_STORE1 : G_K_STORE, p, off, v);
  L.kir.flags[x] = G_MC_ELEM;
}

// Whether evaluating the expression has no effect: literals, names and
// operators over pure operands; calls, assignments and awaits are not.
// The tree is walked with a stack of its own, so that a chain of
// operators of any length is no recursion.
bool is_pure_expr(Lowerer& L, NodeId n) {
  SmallStack todo(n.raw());
  while (!todo.empty()) {
    const NodeId x = NodeId(todo.pop());
    if (x.is_none()) continue;
    const int64_t k = lo::kind(L, x);
    if (k == G_E_INT || k == G_E_STR || k == G_E_CHAR || k == G_E_BOOL || k == G_E_IDENT || k == G_E_NONE ||
        k == G_E_FLOAT || k == G_E_DUR || k == G_E_PATH)
      continue;
    if (k == G_E_BIN) {
      todo.push(lo::view<BinNode>(L, x).left().raw());
      todo.push(lo::view<BinNode>(L, x).right().raw());
    } else if (k == G_E_INDEX) {
      todo.push(lo::view<IndexNode>(L, x).base().raw());
      todo.push(lo::view<IndexNode>(L, x).index().raw());
    } else if (k == G_E_UNARY) {
      todo.push(lo::view<UnaryNode>(L, x).operand().raw());
    } else if (k == G_E_DEREF) {
      todo.push(lo::view<OperandNode>(L, x).operand().raw());
    } else if (k == G_E_FIELD || k == G_E_CAST) {
      todo.push(lo::view<InnerExpr>(L, x).inner().raw());
    } else {
      return false;
    }
  }
  return true;
}

bool late_base(Lowerer& L, NodeId base, NodeId index, NodeId value) {
  if (is_pure_expr(L, index) && is_pure_expr(L, value)) return false;
  NodeId b = base;
  while (lo::kind(L, b) == G_E_FIELD || lo::kind(L, b) == G_E_DEREF) b = lo::view<InnerExpr>(L, b).inner();
  if (lo::kind(L, b) == G_E_IDENT) return true;
  // A path through elements (c.ss[i].xs): its indices are worked out now,
  // in the order the code gives them, and kept for the path's own
  // lowering, so that its address too comes after the operands. Worked out
  // first, the address of an element would outlive a value that replaces
  // or grows the array through another owner of a Shared or a Weak
  // upgraded (the store, the read or the push then reached freed storage).
  std::vector<NodeId> idx;
  while (lo::kind(L, b) == G_E_INDEX) {
    idx.push_back(lo::view<IndexNode>(L, b).index());
    b = lo::view<IndexNode>(L, b).base();
    while (lo::kind(L, b) == G_E_FIELD || lo::kind(L, b) == G_E_DEREF) b = lo::view<InnerExpr>(L, b).inner();
  }
  if (lo::kind(L, b) != G_E_IDENT) return false;
  for (size_t i = idx.size(); i-- > 0;) {
    bool kept = false;
    for (const Lowerer::CacheRow& c : L.cache) kept = kept || c.node == idx[i];
    if (!kept) L.cache.push_back({idx[i], ValueId::none()});
    lower_expr(L, idx[i]);
  }
  return true;
}

}  // namespace kvc
