// Block queries that shape the layout of an optimised function (phis,
// empty blocks, jump threading, loop-header tests, branch targets), and
// its frame: callee-saved saves and restores.
#include <string>

#include "codegen/isel.h"
#include "codegen/regalloc.h"

namespace kvc {

namespace {

template <class F>
bool any_inst(const Kir& k, BlockId b, F&& f) {
  for (ValueId i = first_of(k, b); !i.is_none(); i = next_of(k, i))
    if (f(i)) return true;
  return false;
}

bool small_const(const Kir& k, ValueId i) {
  return k.ops[i] == G_K_CONST && imm_small(as<Const>(k, i).value);
}

}  // namespace

bool block_has_phi(const Kir& k, BlockId b) {
  check_block(k, b);
  return any_inst(k, b, [&](ValueId i) { return k.ops[i] == G_K_PHI; });
}

bool block_is_empty(const Kir& k, BlockId b) {
  check_block(k, b);
  // A phi counts as content here, so a block holding one is never threaded through; the terminator
  // is not looked at.
  return !any_inst(k, b, [&](ValueId i) { return k.ops[i] != G_K_NOP; });
}

BlockId jump_target(const Kir& k, BlockId b) {
  BlockId cur = b;
  for (int hops = 0; hops < 1000; hops++) {
    check_block(k, cur);
    if (k.term_kind[cur] != G_TM_JMP || !block_is_empty(k, cur)) return cur;
    BlockId t = as<Jmp>(k, cur).target;
    // A phi picks its value by the block the jump comes from, so threading stops before a block
    // with phis and leaves cur as their predecessor.
    if (block_has_phi(k, t)) return cur;
    cur = t;
  }
  // Only a chain that never settles, such as a loop of empty blocks, gets here; returning b makes
  // it its own target, so lay_out still writes it.
  return b;
}

// Finds the comparison that emit_jmp can copy in place of a jump to b; none unless b does nothing
// else that the copy would skip.
ValueId header_test(const Kir& k, const Allocation& a, BlockId b) {
  check_block(k, b);
  if (k.term_kind[b] != G_TM_BR) return ValueId::none();
  const Br br = as<Br>(k, b);
  ValueId c = br.cond;
  // The range test must come first, as folded is indexed from a.first: with first 40 and count 10,
  // v45 reads folded[5] and v50 is refused.
  if (c.raw() < a.first || c.raw() >= a.first + a.count || a.folded[c.raw() - a.first] == 0)
    return ValueId::none();
  if (k.ops[c] != G_K_BIN) return ValueId::none();
  bool other = any_inst(k, b, [&](ValueId i) {
    return !(k.ops[i] == G_K_PHI || k.ops[i] == G_K_NOP || small_const(k, i) || i == c);
  });
  if (other) return ValueId::none();
  // The copied branch goes straight to the successors and makes no phi moves for them.
  if (block_has_phi(k, br.if_true) || block_has_phi(k, br.if_false))
    return ValueId::none();
  return c;
}

// Mirrors the jumps emit_jmp and emit_br write, copied header tests included, so that lay_out
// finds the real backward branches; appends to out without clearing it.
void branch_targets(const Kir& k, const Allocation& a, BlockId b, std::vector<BlockId>& out) {
  check_block(k, b);
  if (k.term_kind[b] == G_TM_JMP) {
    BlockId u = jump_target(k, as<Jmp>(k, b).target);
    if (!header_test(k, a, u).is_none()) {
      out.push_back(jump_target(k, as<Br>(k, u).if_true));
      out.push_back(jump_target(k, as<Br>(k, u).if_false));
    } else {
      out.push_back(u);
    }
  } else if (k.term_kind[b] == G_TM_BR) {
    out.push_back(jump_target(k, as<Br>(k, b).if_true));
    out.push_back(jump_target(k, as<Br>(k, b).if_false));
  }
}

bool stores_or_calls(const Kir& k, BlockId b) {
  check_block(k, b);
  return any_inst(k, b, [&](ValueId i) {
    int op = k.ops[i];
    return op == G_K_STORE || op == G_K_STORE1 || op == G_K_SETGLOBAL || op == G_K_ATOMIC ||
           is_call_op(op);
  });
}

// ------------------------------------------------------------------ frame

int64_t frame_words(const Allocation& a) {
  // Saved registers follow the slots: 3 slots, 2 general and 1 float register give 6 words, the
  // registers in 3, 4 and 5.
  return a.slot_count + static_cast<int64_t>(a.saved_regs.size() + a.saved_fregs.size());
}

void emit_saves(const Allocation& a, IselOut& em, std::string_view prefix) {
  const std::vector<int32_t>& r = a.saved_regs;
  size_t m = r.size();
  std::string p(prefix);
  if (a.sp_saves) {
    // Each slot addressed from the stack pointer, which the frame's
    // words place: "_STLS r, slot, words".
    const std::string w = std::to_string(frame_words(a));
    for (size_t i = 0; i < m; i++)
      em.line(p + "S " + rname(r[i]) + ", " + std::to_string(a.slot_count + static_cast<int64_t>(i)) + ", " + w);
  } else {
    // Three registers after 4 slots go as a pair at slot 4 and a single at slot 6.
    for (size_t i = 0; i < m;) {
      std::string slot = std::to_string(a.slot_count + static_cast<int64_t>(i));
      if (i + 1 < m) {
        em.line(p + "2 " + rname(r[i]) + ", " + rname(r[i + 1]) + ", " + slot);
        i += 2;
      } else {
        em.line(p + " " + rname(r[i]) + ", " + slot);
        i += 1;
      }
    }
  }
  // Any prefix but exactly "_STL" selects float loads.
  const std::string f = p == "_STL" ? "_FSTL " : "_FLDL ";
  for (size_t j = 0; j < a.saved_fregs.size(); j++)
    em.line(f + std::to_string(a.saved_fregs[j]) + ", " + std::to_string(a.slot_count + static_cast<int64_t>(m + j)));
}

void emit_restore(const Allocation& a, IselOut& em) {
  emit_saves(a, em, "_LDL");
  em.line("_LEAVE");
}

}  // namespace kvc
