/*
 * Resets the register tables to the x64 defaults, overrides them for arm64, and answers from the
 * kinds where a value may live.
 */
#include "codegen/regs.h"

namespace kvc {

void set_target_regs(RegTables& t, std::string_view arch) {
  // Drops arm64 sets left by an earlier call.
  t = RegTables{};
  if (arch != "arm64") return;
  t.caller = {0, 1, 2, 3, 4, 12, 13, 14, 15, 16, 17};
  t.callee = {5, 6, 7, 8, 9, 18, 19, 20, 21, 22};
  // Must agree with the two lists above: 12..17 caller, 18..22 callee.
  t.kind = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  // d8..d15 are kept across calls (their low 64 bits); v30 and v31 are
  // the macros' scratch.
  t.floats = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
  t.float_callee = {8, 9, 10, 11, 12, 13, 14, 15};
  t.float_scratch = {30, 31};
  t.memory_operands = false;
  t.sp_saves = false;
  t.high_word = -1;
  t.shift_count = -1;
}

bool reg_ok(const RegTables& t, int64_t r, bool crosses) {
  // The cast makes negative locations huge, so -2 (G_L_CONST) fails here too and never indexes
  // kind.
  if (static_cast<uint64_t>(r) >= static_cast<uint64_t>(G_NREGS_ALL)) return false;
  uint8_t k = t.kind[r];
  if (k == G_RK_CALLEE) return true;
  return k == G_RK_CALLER && !crosses;
}

}  // namespace kvc
