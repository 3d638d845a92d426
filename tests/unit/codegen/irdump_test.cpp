// The KIR dump: the exact text of hand-built functions.
#include "codegen/irdump.h"

#include <array>

#include <gtest/gtest.h>

#include "ir/rtcalls.h"

namespace kvc {
namespace {

// Value and block numbers follow creation order, so an instruction added or moved here renumbers
// the expected text after it.
TEST(IrDump, Function) {
  Interner names = interner_new();
  int64_t callee = intern(names, "K_g");
  int64_t glob = intern(names, "count");
  std::vector<std::string> files = {"<prelude>", "/src/app/main.kv"};
  Kir k = kir_new();
  BlockId b0 = new_block(k), b1 = new_block(k), b2 = new_block(k), b3 = new_block(k);
  k.cur_line = (1 << 20) | 3;
  ValueId p = inst(k, b0, G_K_PARAM, 0, 0, 0);
  ValueId c = inst(k, b0, G_K_CONST, -5, 0, 0);
  // The NOP takes number v2 but is not printed, so the dump goes from v1 to v3.
  inst(k, b0, G_K_NOP, 0, 0, 0);
  k.cur_line = (1 << 20) | 4;
  ValueId s = inst(k, b0, G_K_BIN, G_O_PLUS, p, c);
  // The operand packs operator * 32 + type code: 121 prints as +, and 17 as i64.
  inst(k, b0, G_K_CHKOVF, 121 * 32 + 17, p, c);
  inst(k, b0, G_K_OVF, 123 * 32 + 2, p, c);
  ValueId call0 = inst(k, b0, G_K_CALL, callee, 0, 0);
  // Zero means no place, so v7 to v16 print none.
  k.cur_line = 0;
  inst(k, b0, G_K_STORE, p, 0, s);
  inst(k, b0, G_K_LOAD, p, 16, -4);
  inst(k, b0, G_K_RTCALL, G_RT_ALLOC, kir_list(k, std::array{s, call0}), 0);
  // Numbers without a name must still print: 400 here, the global 999, the copy's opcode and
  // operator 250 each show the raw number.
  inst(k, b0, G_K_RTSYM, 400, 0, 0);
  inst(k, b0, G_K_GLOBAL, glob, 0, 1);
  inst(k, b0, G_K_SETGLOBAL, 999, s, 0);
  inst(k, b0, G_K_SLOTADDR, 0, 0, 0);
  inst(k, b0, G_K_ELEMADDR, p, s, 8);
  inst(k, b0, G_K_COPY, s, 0, 0);
  inst(k, b0, G_K_BIN, 250, p, p);
  terminate(k, b0, G_TM_BR, s, b1, b2);
  // The zero places did not reset the last printed one, main.kv:4, so v17 shows no place.
  k.cur_line = (1 << 20) | 4;
  ValueId one = inst(k, b1, G_K_CONST, 1, 0, 0);
  terminate(k, b1, G_TM_JMP, b3, 0, 0);
  k.cur_line = (0 << 20) | 9;
  inst(k, b2, G_K_HLOAD, p, 0, 1);
  terminate(k, b2, G_TM_JMP, b3, 0, 0);
  // A missing phi input prints as v-1.
  ValueId phi = inst(k, b3, G_K_PHI, phi_list(k, {{b1, one}, {b2, ValueId::none()}}), 0, 0);
  terminate(k, b3, G_TM_RET, phi, 0, 0);
  kir_add_fn(k, "K_main", kir_list(k, std::array{b0, b1, b2, b3}), ValueId(0), kir_size(k), 1,
             false, false);
  BlockId e = new_block(k);
  // An empty range prints its end below its start: first value 20 and count 0 give v20..v19. The
  // block has no terminator, so only its label appears.
  kir_add_fn(k, "K_empty", kir_list(k, std::array{e}), ValueId(kir_size(k)), 0, 0, true, false);
  kir_add_fn(k, "K_none", PoolList::none(), ValueId(kir_size(k)), 0, 0, true, false);

  std::string out;
  dump_kir(k, names, files, out);
  EXPECT_EQ(out,
            "fn K_main  (v0..v19, SSA)\n"
            "  b0:\n"
            "    v0 = param 0    ; main.kv:3\n"
            "    v1 = const -5\n"
            "    v3 = bin + v0 v1    ; main.kv:4\n"
            "    v4 = chkovf + i64 v0 v1\n"
            "    v5 = ovf * u8 v0 v1\n"
            "    v6 = call K_g ()\n"
            "    v7 = store v0 v3\n"
            "    v8 = load v0 16 -4\n"
            "    v9 = rtcall rt_alloc (v3, v6)\n"
            "    v10 = rtsym rt400\n"
            "    v11 = global count 0 1\n"
            "    v12 = setglobal #999 v3\n"
            "    v13 = slotaddr 0\n"
            "    v14 = elemaddr v0 v3 8\n"
            "    v15 = op42 v3\n"
            "    v16 = bin op250 v0 v0\n"
            "    br v3 ? b1 : b2\n"
            "  b1:\n"
            "    v17 = const 1\n"
            "    jmp b3\n"
            "  b2:\n"
            "    v18 = hload v0 0 1    ; <prelude>:9\n"
            "    jmp b3\n"
            "  b3:\n"
            "    v19 = phi [b1: v17, b2: v-1]\n"
            "    ret v19\n"
            "\n"
            "fn K_empty  (v20..v19, not SSA)\n"
            "  b4:\n"
            "\n"
            "fn K_none  (v20..v19, not SSA)\n"
            "\n");
}

TEST(IrDump, Texts) {
  EXPECT_EQ(ir_op_name(0), "?");
  EXPECT_EQ(ir_op_name(47), "maskidx");
  EXPECT_EQ(ir_op_name(48), "op48");
  EXPECT_EQ(ir_bin_op(130), "|");
  EXPECT_EQ(ir_bin_op(145), "+%");
  EXPECT_EQ(ir_bin_op(219), "f>=");
  EXPECT_EQ(ir_bin_op(220), "op220");
  EXPECT_EQ(ir_place({"a/b/c.kv"}, 7), "c.kv:7");
  // File index 5 is past the one-entry table, so the name becomes ? while the line is kept.
  EXPECT_EQ(ir_place({"a/b/c.kv"}, (5 << 20) | 7), "?:7");
}

}  // namespace
}  // namespace kvc
