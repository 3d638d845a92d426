// Closure labels and boxed variables. A closure's label is the label of
// the function or closure it is written in, found among the ancestors of
// the code being lowered, then "." and its name. A variable that a leaving
// closure shares lives in a counted 24-byte box {count, negated address of
// the box's drop routine, value}, held by the address of its value word:
// the function's reads, writes and addresses of the variable are sent into
// the box once the function is finished.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/closures.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

NameId cl_label(Lowerer& L, ClosureId c) {
  const CheckedProgram& C = *L.ck;
  const CheckedProgram::ClosureRow row = C.closure_row(c);
  const NodeId outer = row.outer;
  for (size_t i = L.anc_decls.size(); i-- > 0;) {
    if (L.anc_decls[i] != outer.raw()) continue;
    const std::string name = lo::name_text(L, lo::view<FnDecl>(L, row.decl).name());
    return L.inst.name(lo::name_text(L, NameId(L.anc_labels[i])) + "." + name);
  }
  const SyntaxTree& t = lo::tree(L);
  const NodeId d = row.decl;
  fatal_at(syn::file(t, d), syn::line(t, d), syn::span_start(t, d), syn::span_end(t, d), "E0099",
           "a closure lowered outside the function it is in");
}

bool boxed_decl(const Lowerer& L, NodeId decl) { return !decl.is_none() && L.ck->closure_shares(decl); }

void box_if(Lowerer& L, NodeId decl, int32_t slot, TypeId type, NameId name) {
  if (!boxed_decl(L, decl)) return;
  const std::string text = lo::name_text(L, NameId(L.anc_labels.back())) + "." + lo::name_text(L, name) + ".box" +
                           std::to_string(decl.raw());
  const NameId label = L.inst.name(text);
  cl_queue(L, kClBoxDrop, ClosureId::none(), label, L.inst.concrete(type).raw());
  const ValueId c = rtcall1(L, G_RT_ALLOC, konst(L, 24));
  ins_field(L, G_K_STORE, c, 0, konst(L, 1));
  ins_field(L, G_K_STORE, c, 8, ins(L, G_K_NEG, ins(L, G_K_FNADDR, label, 0, 0), 0, 0));
  ins_field(L, G_K_STORE, c, 16, konst(L, 0));
  const int32_t b = new_slot(L);
  ins(L, G_K_SETLOCAL, b, ins(L, G_K_BIN, G_O_PLUS, c, konst(L, 16)), 0);
  L.boxes.push_back({slot, b});
}

// The box slot of a local kept in a closure's box, -1 none.
int64_t box_of(const Lowerer& L, int64_t slot) {
  for (const Lowerer::SlotPair& b : L.boxes)
    if (b.slot == slot) return b.other;
  return -1;
}

namespace {

// A `local` of the box slot placed before instruction x (after prev, or
// first in the block), stamped with x's line.
int32_t box_read_before(Lowerer& L, BlockId block, int32_t prev, int32_t x, int64_t b) {
  Kir& k = L.kir;
  const ValueId r = prev < 0 ? inst_front(k, BlockId(block), G_K_LOCAL, b, 0, 0)
                             : insert_after(k, BlockId(block), ValueId(prev), G_K_LOCAL, b, 0, 0);
  k.line[r] = k.line[ValueId(x)];
  return r.raw();
}

}  // namespace

void box_rewrite(Lowerer& L) {
  if (L.boxes.empty()) return;
  Kir& k = L.kir;
  for (const BlockId block : L.fn_blocks) {
    int32_t prev = -1;
    for (int32_t x = k.blk_first[BlockId(block)]; x >= 0; prev = x, x = k.next[ValueId(x)]) {
      const int op = k.ops[ValueId(x)];
      if (op != G_K_LOCAL && op != G_K_SETLOCAL && op != G_K_SLOTADDR) continue;
      const int64_t b = box_of(L, local_slot(k, ValueId(x)));
      if (b < 0) continue;
      const ValueId v(x);
      if (op == G_K_SLOTADDR) {
        reform(k, v, Local{b});
        continue;
      }
      const ValueId r(box_read_before(L, block, prev, x, b));
      if (op == G_K_LOCAL)
        reform(k, v, Load{r, 0, 8});
      else
        reform(k, v, Store{r, 0, as<SetLocal>(k, v).value});
    }
  }
  L.boxes.clear();
}

}  // namespace kvc
