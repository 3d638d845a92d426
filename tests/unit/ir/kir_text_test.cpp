// Reading the --ir text back: every opcode in every operand shape, and
// what the compiler prints for a program, read and printed again give the
// same text; a line not in the dump's form is named.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "codegen/irdump.h"
#include "ir/rtcalls.h"
#include "kir_text.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

std::string dump(const Kir& k, const Interner& names, const std::vector<std::string>& files) {
  std::string out;
  dump_kir(k, names, files, out);
  return out;
}

// The text read back and printed again.
std::string again(const std::string& text, std::string* why = nullptr) {
  Kir k = kir_new();
  Interner names = interner_new();
  std::vector<std::string> files;
  const std::string r = testing::read_kir(text, k, names, files);
  if (why) *why = r;
  // A failed read returns its message in place of the text, so a comparison with the input fails
  // and shows the reason.
  return r.empty() ? dump(k, names, files) : r;
}

// One function holding every opcode (and one without a name) with each
// operand that is not a value or a list both 0 and not, a second function
// with no instruction, and a third with no block.
TEST(KirText, EveryOpcodeReadsBack) {
  Interner names = interner_new();
  const int64_t callee = intern(names, "K_g"), glob = intern(names, "G_count");
  const std::vector<std::string> files = {"<prelude>", "/src/app/main.kv"};
  Kir k = kir_new();
  const int32_t b0 = new_block(k).raw(), b1 = new_block(k).raw(), b2 = new_block(k).raw();
  k.cur_line = (1 << 20) | 3;
  const int32_t x = inst(k, BlockId(b0), G_K_PARAM, 0, 0, 0).raw();
  const int32_t y = inst(k, BlockId(b0), G_K_PARAM, 1, 0, 0).raw();
  // The extra round past G_K_OPCODES uses code 60, both for the instruction and for its operand
  // mask.
  for (int op = 1; op <= G_K_OPCODES + 1; op++) {
    const int m = operand_mask(op == G_K_OPCODES + 1 ? 60 : op);
    const int code = op == G_K_OPCODES + 1 ? 60 : op;
    if (code == G_K_NOP) continue;
    for (int shape = 0; shape < 4; shape++) {
      // The stamp changes only at shape 2, so the other shapes carry on the one before. This
      // checks that the reader hands a stamp down to instructions that follow it.
      k.cur_line = shape == 2 ? (1 << 20) | (10 + op) : k.cur_line;
      // Shapes 0 to 3 give a = 7, 2, -3, -8, then b = 0, 5, 0, 5 and c = 0, 0, -9, -9. Each b thus
      // meets each c, including a zero b before a nonzero c. The lines below replace the operands
      // that need another form.
      int64_t a = 7 - shape * 5, b = shape & 1 ? 5 : 0, c = shape & 2 ? -9 : 0;
      // 250 is there for the "opN" form of an operator.
      if (code == G_K_BIN) a = shape == 3 ? 250 : G_O_LE;
      // The low part runs through 1, 3, 5 and 7, which are the signed shapes i0, i8, i16 and i24.
      if (code == G_K_OVF || code == G_K_CHKOVF) a = (shape == 3 ? G_O_STAR : G_O_PLUS) * 32 + 2 * shape + 1;
      if (code == G_K_GLOBAL || code == G_K_SETGLOBAL || code == G_K_GLOBALADDR || code == G_K_CALL ||
          code == G_K_CCALL || code == G_K_FNADDR)
        a = shape == 3 ? 999 : shape == 2 ? glob : callee;
      // 400 goes through the "rtN" form, the other shapes through the routine names.
      if (code == G_K_RTSYM || code == G_K_RTCALL) a = shape == 3 ? 400 : G_RT_ALLOC + shape;
      // These come after the plain numbers on purpose: where the mask asks for a value or a list,
      // it has to win over them.
      if (m & 1) a = shape & 1 ? x : y;
      // Shape 3 puts -1 in the place of a value, so the list holds an input written v-1.
      if (m & 16) a = shape == 0 ? 0 : kir_list(k, {b0, x, b1, shape == 3 ? -1 : y});
      if (m & 8) b = shape == 0 ? 0 : kir_list(k, {x, y});
      if (m & 2) b = shape & 1 ? y : x;
      if (m & 4) c = shape & 2 ? x : y;
      if (m & 16) b = -1;  // a phi's slot is not printed
      // The reader ends a const after its a and leaves b and c at 0, so other numbers here would
      // not come back.
      if (code == G_K_CONST) b = c = 0;
      inst(k, BlockId(b0), code, a, b, c);
    }
  }
  terminate(k, BlockId(b0), G_TM_BR, x, b1, b2);
  terminate(k, BlockId(b1), G_TM_RET, y, 0, 0);
  terminate(k, BlockId(b2), G_TM_JMP, b0, 0, 0);
  // The blocks are listed out of id order, which shows that the reader keeps the order of the
  // labels.
  kir_add_fn(k, "K_all", PoolList(kir_list(k, {b0, b2, b1})), ValueId(0), kir_size(k), 0, false,
             false);
  // The block has neither an instruction nor a terminator, and the function's range ends one below
  // its start.
  const int32_t e = new_block(k).raw();
  kir_add_fn(k, "K_empty", PoolList(kir_list(k, {e})), ValueId(kir_size(k)), 0, 0, true, false);
  kir_add_fn(k, "K_none", PoolList::none(), ValueId(kir_size(k)), 0, 0, true, false);

  const std::string text = dump(k, names, files);
  Kir r = kir_new();
  std::vector<std::string> read_files = files;  // the stamps' files found by name
  // The same interner is used for reading, so a name gets the id it had and the a operands can be
  // compared as numbers.
  ASSERT_EQ(testing::read_kir(text, r, names, read_files), "");
  // No file was added: main.kv in a stamp was matched to /src/app/main.kv.
  EXPECT_EQ(read_files, files);
  EXPECT_EQ(dump(r, names, read_files), text);
  // Stops the test on a difference, since the loop indexes both records by the same value number.
  ASSERT_EQ(kir_size(r), kir_size(k));
  for (int32_t v = 0; v < kir_size(k); v++) {
    const int m = operand_mask(k.ops[ValueId(v)]);
    EXPECT_EQ(r.ops[ValueId(v)], k.ops[ValueId(v)]) << "v" << v;
    EXPECT_EQ(pos_word(r, ValueId(v)), pos_word(k, ValueId(v))) << "v" << v;
    // A list operand is a position in its own pool, which may differ between the two records. The
    // comparison of the printed texts covers what the lists hold.
    if (!(m & 16)) {
      EXPECT_EQ(r.opa[ValueId(v)], k.opa[ValueId(v)]) << "v" << v;
    }
    if (!(m & 8)) {
      EXPECT_EQ(r.opb[ValueId(v)], k.opb[ValueId(v)]) << "v" << v;
    }
    EXPECT_EQ(r.opc[ValueId(v)], k.opc[ValueId(v)]) << "v" << v;
  }
  // Slot counts are not compared and would differ: K_all was added with 0, while the reader
  // derives 8 from the slot 7 that a local names.
  EXPECT_EQ(r.fn_name, k.fn_name);
  EXPECT_EQ(r.fn_first, k.fn_first);
  EXPECT_EQ(r.fn_count, k.fn_count);
  EXPECT_EQ(r.fn_unopt, k.fn_unopt);
  EXPECT_EQ(r.term_kind, k.term_kind);
  EXPECT_EQ(r.term_a, k.term_a);
}

// A function's slot count is the highest slot it names, plus one.
TEST(KirText, SlotsFromTheSlotsNamed) {
  Kir k = kir_new();
  Interner names = interner_new();
  std::vector<std::string> files;
  ASSERT_EQ(testing::read_kir("fn K_a  (v0..v2, not SSA)\n"
                              "  b0:\n"
                              "    v0 = param 0\n"
                              "    v1 = setlocal 3 v0\n"
                              "    v2 = local 1\n"
                              "    ret v2\n"
                              "\n"
                              "fn K_b  (v3..v3, SSA)\n"
                              "  b1:\n"
                              "    v3 = const 1\n"
                              "    ret v3\n",
                              k, names, files),
            "");
  // K_a names slots 3 and 1, so the higher one gives 4 although it comes first. K_b names none and
  // gets 0, which also shows that the count starts afresh with each function.
  EXPECT_EQ(k.fn_slots.items(), (std::vector<int32_t>{4, 0}));
}

// What the compiler prints for a program, at -O0 and optimised, for both
// processors, reads back to the same text.
TEST(KirText, CompilerOutputReadsBack) {
  // mkdtemp writes the final name into its argument, so this has to be an array that can be
  // changed.
  char tmpl[] = "/tmp/kvc-kirtext-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  write_file(dir + "/p.kv",
             "struct P { x: i64; y: i64; }\n"
             "var counter: i64 = 0;\n"
             "fn area(k: i64, r: i64) -> i64 {\n"
             "  if (k == 0) { return 3 * r * r; }\n"
             "  return r * r;\n"
             "}\n"
             "fn sum(xs: &i64[]) -> i64 {\n"
             "  var t: i64 = 0;\n"
             "  for (let x: i64 in xs) { t = t + x; }\n"
             "  return t;\n"
             "}\n"
             "fn div7(x: i64) -> i64 { return x / 7 + x % 3; }\n"
             "fn mix(n: i64, k: i64) -> i64 {\n"
             "  var i: i64 = 0;\n"
             "  var s: i64 = 0;\n"
             "  while (i < n) { s = s ^ (k & 1048575); i = i + 1; }\n"
             "  return s;\n"
             "}\n"
             "fn half(x: f64) -> f64 { return x / 2.0; }\n"
             "fn small(x: i32, y: u8) -> i32 { return x + (y as i32); }\n"
             "fn main() -> i32 {\n"
             "  var xs: i64[] = [1, 2, 3];\n"
             "  let p = P { x: 1, y: 2 };\n"
             "  counter = counter + 1;\n"
             "  let name = \"kivo\";\n"
             "  println(\"\\(name) \\(sum(&xs)) \\(area(0, 2)) \\(p.x + p.y)\");\n"
             "  println(\"\\(div7(50)) \\(mix(3, 5)) \\(half(3.0)) \\(small(1, 2))\");\n"
             "  return 0;\n"
             "}\n");
  for (const char* target : {"linux-x64", "linux-arm64"}) {
    // The empty string stands for the optimised run, and is not passed on below, where it would be
    // an argument of its own.
    for (const char* level : {"-O0", ""}) {
      std::vector<std::string> argv = {KVC_TEST_BINARY, dir + "/p.kv", "--ir", "--target", target,
                                       "--home", KVC_TEST_SHARE_DIR};
      if (*level) argv.push_back(level);
      std::string text;
      ASSERT_EQ(run_child_capture(argv, text), 0) << target << " " << level;
      // Without this an empty output would pass, since empty text reads back as empty text.
      ASSERT_NE(text.find("fn K_main"), std::string::npos) << text;
      std::string why;
      // The reader starts with an empty interner and no files here, so ids and file indexes may
      // differ from the compiler's; only the text has to agree. The call fills why before the
      // message is built.
      EXPECT_EQ(again(text, &why), text) << target << " " << level << ": " << why;
    }
  }
  run_child({"rm", "-rf", dir});
}

TEST(KirText, LinesNotInTheDumpsForm) {
  const std::string head = "fn K_f  (v0..v3, SSA)\n  b0:\n";
  struct Case {
    std::string text;
    std::string why;
  };
  // Each why is a part of the expected message. The two that begin with "line" also pin the line
  // number and the quoted text.
  const Case cases[] = {
      {"  b0:\n", "line 1 \"  b0:\": text before the first function"},
      {"fn K_f (v0..v3, SSA)\n", "a header is"},
      {"fn K_f  (v0..v3, maybe)\n", "a header is"},
      {head + "    v0 = param 0\n    v0 = param 1\n", "line 4 \"    v0 = param 1\": a value defined twice"},
      {head + "    v9 = param 0\n", "a value outside the function's range"},
      {head + "    v0 = frob 1\n", "not an instruction in the dump's form"},
      {head + "    v0 = bin + v1\n", "not an instruction in the dump's form"},
      {head + "    v0 = bin ++ v1 v2\n", "not an instruction in the dump's form"},
      {head + "    v0 = call K_g (v1 v2)\n", "not an instruction in the dump's form"},
      {head + "    v0 = phi [b1 v2]\n", "not an instruction in the dump's form"},
      {head + "    v0 = const 1 2\n", "not an instruction in the dump's form"},
      {head + "    v0 = param 0    ; main.kv\n", "a stamp is"},
      {head + "    ret v0\n    ret v1\n", "a second terminator"},
      {head + "    br v0 ? b1\n", "a br is"},
      {head + "  b0:\n", "a block labelled twice"},
      {head + "  x\n", "not a header, a block label or an indented line"},
      {"fn K_f  (v0..v3, SSA)\n    ret v0\n", "a terminator outside a block"},
  };
  for (const Case& c : cases) {
    std::string why;
    again(c.text, &why);
    // If the reader accepted the text, why would be empty and the search would fail, so an
    // accepted line is caught as well as a wrong message.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << "\ngave: " << why;
  }
}

}  // namespace
}  // namespace kvc
