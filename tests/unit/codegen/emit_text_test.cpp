// The Emitter's text layer: the line format, the zero-extension fold, the
// label counter, width-dependent loads and stores, operator macros and
// line marks.
#include <gtest/gtest.h>

#include "codegen/emitter.h"

namespace kvc {
namespace {

TEST(EmitText, ZextFold) {
  struct Case {
    const char* before;  // the line written first
    const char* put;     // text put after them ("" for none)
    const char* reg;     // the register of the "_ZEXTW" request
    const char* want;
  };
  const Case cases[] = {
      {"_ADD3 rdi, rsi, rdx", "", "rdi", "\t_ADDW3 rdi, rsi, rdx\n"},
      {"_SUB3 rdi, rsi, rdx", "", "rdi", "\t_SUBW3 rdi, rsi, rdx\n"},
      {"_MUL3 rdi, rsi, rdx", "", "rdi", "\t_MULW3 rdi, rsi, rdx\n"},
      {"_SHLI3 rdi, rsi, 3", "", "rdi", "\t_SHLWI3 rdi, rsi, 3\n"},
      {"_ADDI3 rdi, rsi, 3", "", "rdi", "\t_ADDWI3 rdi, rsi, 3\n"},
      // Another destination, or a two-operand form or a load: no fold.
      {"_ADD3 rsi, rdi, rdx", "", "rdi", "\t_ADD3 rsi, rdi, rdx\n\t_ZEXTW rdi\n"},
      {"_ADD rdi, rsi", "", "rdi", "\t_ADD rdi, rsi\n\t_ZEXTW rdi\n"},
      {"_LDW rdi, rsi, 0", "", "rdi", "\t_LDW rdi, rsi, 0\n\t_ZEXTW rdi\n"},
      // Text put after the line stops the fold.
      {"_ADD3 rdi, rsi, rdx", "Lk1:\n", "rdi", "\t_ADD3 rdi, rsi, rdx\nLk1:\n\t_ZEXTW rdi\n"},
      // A prefix of the destination is not the destination.
      {"_ADD3 r1, rsi, rdx", "", "r10", "\t_ADD3 r1, rsi, rdx\n\t_ZEXTW r10\n"},
  };
  for (const Case& c : cases) {
    Emitter e;
    line(e, c.before);
    put(e, c.put);
    line(e, std::string("_ZEXTW ") + c.reg);
    EXPECT_EQ(e.text, c.want) << c.before;
    EXPECT_EQ(e.line_end, static_cast<int64_t>(e.text.size())) << c.before;
  }
  // A second request right after a fold is a line of its own, and the
  // fold leaves the line start where the folded line began.
  Emitter e;
  put(e, "x:\n");
  line(e, "_ADD3 rdi, rsi, rdx");
  line(e, "_ZEXTW rdi");
  EXPECT_EQ(e.line_start, 3);
  line(e, "_ZEXTW rdi");
  EXPECT_EQ(e.text, "x:\n\t_ADDW3 rdi, rsi, rdx\n\t_ZEXTW rdi\n");
  // Nothing written yet: the request is written.
  Emitter f;
  line(f, "_ZEXTW rdi");
  EXPECT_EQ(f.text, "\t_ZEXTW rdi\n");
  EXPECT_FALSE(fuse_zextw(f, "rdi"));
}

TEST(EmitText, LabelsAndMacros) {
  Emitter e;
  EXPECT_EQ(new_label(e), 1);
  EXPECT_EQ(new_label(e), 2);
  EXPECT_EQ(e.label_count, 2);
  EXPECT_EQ(bin_macro(121), "_ADD");
  EXPECT_EQ(bin_macro(206), "_REMU");
  EXPECT_EQ(bin_macro(209), "_MULHU");
  EXPECT_EQ(bin_macro(219), "_FSETGE");
  EXPECT_EQ(bin_macro(229), "_FSETGES");
  for (int64_t op : {145, 146, 147, 230, 0, -1, 120})
    EXPECT_EQ(bin_macro(op), "?") << op;
}

TEST(EmitText, LoadsAndStores) {
  struct Case {
    const char* d;
    int64_t width;
    const char* want;
  };
  const Case loads[] = {
      {"rdi", 8, "\t_LD rdi, rsi, 16\n"},
      {"rdi", 1, "\t_LDB rdi, rsi, 16\n"},
      {"rdi", -1, "\t_LDB rdi, rsi, 16\n\t_SEXTB rdi\n"},
      {"rdi", 2, "\t_LDH rdi, rsi, 16\n"},
      {"rdi", -2, "\t_LDH rdi, rsi, 16\n\t_SEXTH rdi\n"},
      {"rdi", 4, "\t_LDW rdi, rsi, 16\n"},
      {"rdi", -4, "\t_LDW rdi, rsi, 16\n\t_SEXTW rdi\n"},
      {"rdi", 3, "\t_LDW rdi, rsi, 16\n"},
      {"rdi", 0, "\t_MOV rdi, rsi\n\t_ADDI rdi, 16\n"},
      {"rsi", 0, "\t_ADDI rsi, 16\n"},
  };
  for (const Case& c : loads) {
    Emitter e;
    load_w(e, c.d, "rsi", 16, c.width);
    EXPECT_EQ(e.text, c.want) << c.width;
  }
  Emitter z;
  load_w(z, "rdi", "rdi", 0, 0);
  EXPECT_EQ(z.text, "\t_ADDI rdi, 0\n");
  const Case stores[] = {
      {"rdi", 1, "\t_STB rdi, rsi, -8\n"},   {"rdi", -1, "\t_STB rdi, rsi, -8\n"},
      {"rdi", 2, "\t_STH rdi, rsi, -8\n"},   {"rdi", -4, "\t_STW rdi, rsi, -8\n"},
      {"rdi", 8, "\t_ST rdi, rsi, -8\n"},    {"rdi", 3, "\t_ST rdi, rsi, -8\n"},
  };
  for (const Case& c : stores) {
    Emitter e;
    store_w(e, c.d, "rsi", -8, c.width);
    EXPECT_EQ(e.text, c.want) << c.width;
  }
}

TEST(EmitText, LineMarks) {
  Emitter e;
  e.cur_line = -1;
  const int64_t w = (2 << 20) | 7;
  mark_line(e, w, 0);
  mark_line(e, w, 0);   // same line and mark: nothing
  mark_line(e, 0, 0);   // no line: nothing, the current line stays
  mark_line(e, w, 9);   // the inlined mark alone changed
  EXPECT_EQ(e.text, "Lln0:\nLln1:\n");
  EXPECT_EQ(e.line_marks, (std::vector<int64_t>{w, w}));
  EXPECT_EQ(e.line_inlines, (std::vector<int64_t>{0, 9}));
  e.in_monitor = true;
  mark_line(e, w + 1, 0);
  EXPECT_EQ(e.line_marks.size(), 2u);
  Emitter g;
  g.debug = true;
  mark_line(g, (4 << 20) | 271, 0);
  EXPECT_EQ(g.text, "Lln0:\n\t.loc 5 271 0\n");
}

TEST(EmitText, OverflowSequences) {
  using L = std::vector<std::string>;
  EXPECT_EQ(chk_code(3921, "rdi", "rsi", "Lk7"), (L{"_SUBO rdi, rsi, Lk7"}));
  EXPECT_EQ(chk_code(3889, "r10", "rsi", "Lk1"), (L{"_ADDO r10, rsi, Lk1"}));
  EXPECT_EQ(chk_code(123 * 32 + 16, "rdi", "rsi", "Lk2"), (L{"_MULUO rdi, rsi, Lk2"}));
  EXPECT_EQ(chk_code(123 * 32 + 2, "rdi", "rsi", "Lk3"),
            (L{"_MUL rdi, rsi", "_BNFIT8U rdi, Lk3"}));
  EXPECT_EQ(chk_code(3912, "rdi", "rsi", "Lk4"), (L{"_SUB rdi, rsi", "_BNFIT32U rdi, Lk4"}));
  EXPECT_EQ(chk_code(999 * 32 + 17, "rdi", "rsi", "Lk5"), (L{"_ADDO rdi, rsi, Lk5"}));
  EXPECT_EQ(ovf_code(4 + 0, "rdi", "rsi"), (L{"_NFIT16U rdi"}));
  EXPECT_EQ(ovf_code(9, "rdi", "rsi"), (L{"_NFIT32S rdi"}));
  EXPECT_EQ(ovf_code(17, "rdi", "rsi"), (L{"_NFIT64S rdi"}));
  EXPECT_EQ(ovf_code(3985, "rdi", "rsi"), (L{"_OVFDIV rdi, rsi"}));
  EXPECT_EQ(ovf_code(124 * 32 + 2, "rdi", "rsi"), (L{"_OVFDIV rdi, rsi"}));
  EXPECT_EQ(ovf_code(3889, "rdi", "rsi"), (L{"_OVFADD rdi, rsi"}));
  EXPECT_EQ(ovf_code(123 * 32 + 16, "rdi", "rsi"), (L{"_OVFMULU rdi, rsi"}));
  EXPECT_EQ(ovf_code(122 * 32 + 5, "rdi", "rsi"), (L{"_SUB rdi, rsi", "_NFIT16S rdi"}));
}

}  // namespace
}  // namespace kvc
