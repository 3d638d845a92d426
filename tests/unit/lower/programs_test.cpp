// Lowering of parsed programs whose forms the checker on this branch does
// not check yet (loops, assignment, globals, drops): the program is parsed
// and collected, each expression is given the type the checker would give
// it (comparisons bool, everything else i64 or string as written), and the
// KIR is compared with what lowering must produce.
#include <gtest/gtest.h>

#include "../check/check_fixture.h"
#include "check/checked_program.h"
#include "codegen/irdump.h"
#include "lower/lower.h"

namespace kvc::test {
namespace {

struct Lowered {
  Checked c;
  CheckedProgram checked;
  Lowerer lw;

  explicit Lowered(const std::string& src, int optimise = 0)
      : c(src), checked(c.c()), lw(lowerer_new(checked, optimise, 0, "linux-x64")) {
    Checker& ck = c.c();
    const SyntaxTree& t = c.tree();
    ck.node[NC_EXPR_TYPE].resize(static_cast<size_t>(t.size()), 0);
    ck.node[NC_DROPS].resize(static_cast<size_t>(t.size()), 0);
    for (int64_t raw = 1; raw < t.size(); raw++) {
      const NodeId n(raw);
      const int64_t k = syn::kind(t, n);
      int64_t ty = 0;
      if (k == G_E_BIN) {
        const int64_t op = syn::fa(t, n);
        ty = (op == G_O_EQEQ || op == G_O_NE || op == G_O_LT || op == G_O_LE || op == G_O_GT ||
              op == G_O_GE)
                 ? G_TY_BOOL
                 : G_TY_I64;
      } else if (k == G_E_STR) {
        ty = G_TY_STRING;
      } else if (k == G_E_INT || k == G_E_ASSIGN) {
        ty = G_TY_I64;
      } else if (k == G_E_CAST) {
        ty = resolve(ck, ty_of(ck, NodeId(syn::fb(t, n)))).raw();
      } else if (k == G_E_IDENT) {
        const std::string& s = nm(ck, NameId(syn::fa(t, n)));
        ty = s == "a" || s == "b" ? G_TY_STRING : G_TY_I64;
        // A parameter of f has its declared type.
        const NodeId f = sym(ck, c.name_id("f")) == G_SY_FN ? c.decl_id("f") : NodeId::none();
        const ListId ps = !f.is_none() ? ListId(syn::fb(t, f)) : ListId::none();
        for (int64_t i = 0, m = ps.is_none() ? 0 : syn::nlen(t, ps); i < m; i++)
          if (syn::fa(t, NodeId(syn::nat(t, ps, i))) == syn::fa(t, n))
            ty = resolve(ck, ty_of(ck, NodeId(syn::fb(t, NodeId(syn::nat(t, ps, i)))))).raw();
      }
      ck.node[NC_EXPR_TYPE][static_cast<size_t>(raw)] = static_cast<int32_t>(ty);
    }
  }

  std::string ir() {
    std::string out;
    dump_kir(lw.kir, c.ps.interner, c.diag.files, out);
    return out;
  }
};

TEST(LoweredPrograms, AWhileLoopWithAssignments) {
  Lowered p(
      "fn main() -> i32 {\n"
      "  var s: i64 = 0; var i: i64 = 0;\n"
      "  while (i < 10) {\n"
      "    s = s + i;\n"
      "    i = i + 1;\n"
      "  }\n"
      "  if (s == 45) { return 0; }\n"
      "  return 1;\n"
      "}\n");
  lower_function(p.lw, NodeId(p.c.decl("main")), NameId(p.c.name("main")));
  // Head b1 (the test), body b2, exit b3; then, else and join of the if
  // are b7, b8, b9; an assignment's own value is the constant 0.
  EXPECT_EQ(p.ir(),
            "fn K_main  (v0..v24, not SSA)\n"
            "  b0:\n"
            "    v0 = const 0    ; p.kv:2\n"
            "    v1 = setlocal 0 v0\n"
            "    v2 = const 0\n"
            "    v3 = setlocal 1 v2\n"
            "    jmp b1\n"
            "  b1:\n"
            "    v4 = local 1    ; p.kv:3\n"
            "    v5 = const 10\n"
            "    v6 = bin < v4 v5\n"
            "    br v6 ? b2 : b3\n"
            "  b2:\n"
            "    v7 = local 0    ; p.kv:4\n"
            "    v8 = local 1\n"
            "    v9 = chkovf + i64 v7 v8\n"
            "    v10 = bin + v7 v8\n"
            "    v11 = setlocal 0 v10\n"
            "    v12 = const 0\n"
            "    v13 = local 1    ; p.kv:5\n"
            "    v14 = const 1\n"
            "    v15 = chkovf + i64 v13 v14\n"
            "    v16 = bin + v13 v14\n"
            "    v17 = setlocal 1 v16\n"
            "    v18 = const 0\n"
            "    jmp b1\n"
            "  b3:\n"
            "    v19 = local 0    ; p.kv:7\n"
            "    v20 = const 45\n"
            "    v21 = bin == v19 v20\n"
            "    br v21 ? b7 : b8\n"
            "  b4:\n"
            "  b5:\n"
            "  b6:\n"
            "  b7:\n"
            "    v22 = const 0\n"
            "    ret v22\n"
            "  b8:\n"
            "    jmp b9\n"
            "  b9:\n"
            "    v23 = const 1    ; p.kv:8\n"
            "    ret v23\n"
            "  b10:\n"
            "  b11:\n"
            "    jmp b9\n"
            "  b12:\n"
            "  b13:\n"
            "  b14:\n"
            "    v24 = const 0    ; p.kv:1\n"
            "    ret v24\n"
            "  b15:\n"
            "\n");
}

TEST(LoweredPrograms, OptimisedTheLoopCounterBecomesAPhi) {
  Lowered p(
      "fn main() -> i32 {\n"
      "  var s: i64 = 0; var i: i64 = 0;\n"
      "  while (i < 10) { s = s + i; i = i + 1; }\n"
      "  if (s == 45) { return 0; }\n"
      "  return 1;\n"
      "}\n",
      1);
  lower_function(p.lw, NodeId(p.c.decl("main")), NameId(p.c.name("main")));
  const std::string ir = p.ir();
  EXPECT_NE(ir.find("fn K_main  (v0.."), std::string::npos) << ir;
  EXPECT_NE(ir.find(", SSA)"), std::string::npos) << ir;
  EXPECT_NE(ir.find(" = phi "), std::string::npos) << ir;
  EXPECT_EQ(ir.find("setlocal"), std::string::npos) << ir;
}

TEST(LoweredPrograms, GlobalsAreInitialisedInOrderAndALetLiteralIsFolded) {
  Lowered p(
      "var x: i64 = 1 + 2;\n"
      "var y: i64 = 3;\n"
      "let LIMIT: i64 = 100;\n"
      "fn main() -> i32 { return LIMIT + x; }\n");
  lower_program(p.lw);
  const std::string ir = p.ir();
  // main reads the let global as its constant and the var global with `global`.
  EXPECT_NE(ir.find("const 100    ; p.kv:4\n"), std::string::npos) << ir;
  EXPECT_NE(ir.find("global x\n"), std::string::npos) << ir;
  const size_t i0 = ir.find("fn K_global.init.0 "), i1 = ir.find("fn K_global.init.1 ");
  const size_t m = ir.find("fn kivo_main ");
  ASSERT_NE(i0, std::string::npos) << ir;
  ASSERT_NE(i1, std::string::npos) << ir;
  ASSERT_NE(m, std::string::npos) << ir;
  EXPECT_LT(i0, i1);
  EXPECT_LT(i1, m);
  const std::string entry = ir.substr(m);
  const size_t fi = entry.find("call kivo_fn_init"), c0 = entry.find("call global.init.0"),
               c1 = entry.find("call global.init.1"), cm = entry.find("call main");
  ASSERT_NE(c0, std::string::npos) << entry;
  EXPECT_LT(fi, c0);
  EXPECT_LT(c0, c1);
  EXPECT_LT(c1, cm);
  EXPECT_NE(ir.find("setglobal x"), std::string::npos) << ir;
}

TEST(LoweredPrograms, ABlockDropsItsLocalsInTheOrderTheCheckerListed) {
  Lowered p(
      "fn f() -> i64 {\n"
      "  { let a: string = \"x\"; let b: string = \"y\"; }\n"
      "  return 0;\n"
      "}\n"
      "fn main() -> i32 { return 0; }\n");
  Checker& ck = p.c.c();
  const SyntaxTree& t = p.c.tree();
  // The inner block: the locals that die at its end, newest first.
  const NodeId body = NodeId(syn::fd(t, p.c.decl_id("f")));
  const int64_t inner = syn::nat(t, ListId(syn::fa(t, body)), 0);
  SyntaxTree& mt = ck.ps.tree;
  const ListId list = syn::make_list(mt, {p.c.name("b"), p.c.name("a")});
  ck.node[NC_DROPS][static_cast<size_t>(inner)] = static_cast<int32_t>(list.raw() + 1);
  lower_function(p.lw, NodeId(p.c.decl("f")), NameId(p.c.name("f")));
  const std::string ir = p.ir();
  // The literals are retained when they are stored; at the block's end b
  // (slot 1) is released before a (slot 0).
  const size_t rb = ir.find("local 1\n    v"), ra = ir.find("local 0\n    v", rb);
  ASSERT_NE(rb, std::string::npos) << ir;
  ASSERT_NE(ra, std::string::npos) << ir;
  EXPECT_NE(ir.find("rtcall rt_str_retain"), std::string::npos) << ir;
  EXPECT_NE(ir.find("rtcall rt_str_release", rb), std::string::npos) << ir;
}

TEST(LoweredPrograms, ForLoopsOverAnArrayAndAnInclusiveRange) {
  Lowered p(
      "fn f(xs: i64[]) -> i64 {\n"
      "  var s: i64 = 0;\n"
      "  for (let x: i64 in xs) { s = s + x; }\n"
      "  for (let i: i64 in 0..=3) { s = s + i; }\n"
      "  return s;\n"
      "}\n"
      "fn main() -> i32 { return 0; }\n");
  lower_function(p.lw, NodeId(p.c.decl("f")), NameId(p.c.name("f")));
  const std::string ir = p.ir();
  // The array loop: the length read in the head, the element loaded through
  // its address with no bounds check.
  EXPECT_NE(ir.find("hload v"), std::string::npos) << ir;
  EXPECT_NE(ir.find("elemaddr"), std::string::npos) << ir;
  EXPECT_EQ(ir.find("chkidx"), std::string::npos) << ir;
  // The inclusive range stops at its end before the step would pass it:
  // the step block tests counter == end, then adds 1 unchecked.
  const size_t eq = ir.find("bin == ");
  const size_t add = ir.find("bin + ", eq);
  ASSERT_NE(eq, std::string::npos) << ir;
  ASSERT_NE(add, std::string::npos) << ir;
  // The index steps by a load of its slot, then the constant 1.
  EXPECT_NE(ir.find("    v24 = local 3\n    v25 = const 1\n    v26 = bin + v24 v25\n"), std::string::npos) << ir;
  EXPECT_EQ(ir.find("chkovf", add), std::string::npos) << ir;
}

TEST(LoweredPrograms, NarrowingCastsAreCheckedWhereTheSourceRangeDoesNotFit) {
  Lowered p(
      "fn f(x: i64, u: u64, b: u8) -> i64 {\n"
      "  let a1: u8 = x as u8;\n"
      "  let a2: i8 = x as i8;\n"
      "  let a3: i64 = u as i64;\n"
      "  let a4: u8 = 200 as u8;\n"
      "  let a5: i64 = b as i64;\n"
      "  return 0;\n"
      "}\n"
      "fn main() -> i32 { return 0; }\n");
  lower_function(p.lw, NodeId(p.c.decl("f")), NameId(p.c.name("f")));
  const std::string ir = p.ir();
  auto line = [&](int n) {
    const std::string tag = "; p.kv:" + std::to_string(n) + "\n";
    const size_t a = ir.find(tag);
    const size_t b = ir.find("; p.kv:" + std::to_string(n + 1) + "\n");
    return a == std::string::npos ? std::string() : ir.substr(a, b - a);
  };
  // x as u8: one unsigned test against 256.
  EXPECT_NE(line(2).find("chkcast v"), std::string::npos) << ir;
  EXPECT_NE(line(2).find(" 256 3"), std::string::npos) << ir;
  // x as i8: x + 128 first (x - -128), then the same test.
  EXPECT_NE(line(3).find("const -128"), std::string::npos) << ir;
  EXPECT_NE(line(3).find("bin - "), std::string::npos) << ir;
  EXPECT_NE(line(3).find(" 256 3"), std::string::npos) << ir;
  // u as i64: u >u 2^63 - 1, tested with bound 1.
  EXPECT_NE(line(4).find("const 9223372036854775807"), std::string::npos) << ir;
  EXPECT_NE(line(4).find("bin >u"), std::string::npos) << ir;
  EXPECT_NE(line(4).find(" 1 3"), std::string::npos) << ir;
  // A literal, and a widening cast, are not checked.
  EXPECT_EQ(line(5).find("chkcast"), std::string::npos) << ir;
  EXPECT_EQ(line(6).find("chkcast"), std::string::npos) << ir;
}

TEST(StatementTemporaries, ZeroedWhereTheStatementBegan) {
  Lowered p("fn main() -> i32 { return 0; }\n");
  Lowerer& lw = p.lw;
  begin_function(lw);
  const ValueId before = konst(lw, 7);
  const BlockId block = lw.cur;
  // A statement that registers two temporaries after the mark.
  const size_t q = lw.stmt_unzeroed.size();
  konst(lw, 8);
  lw.stmt_unzeroed.push_back(new_slot(lw));
  lw.stmt_unzeroed.push_back(new_slot(lw));
  st_zero(lw, block, before, q);
  std::vector<std::string> seq;
  for (ValueId v(lw.kir.blk_first[block]); v.raw() >= 0; v = ValueId(lw.kir.next[v]))
    seq.push_back(ir_inst(lw.kir, p.c.ps.interner, v));
  ASSERT_EQ(seq.size(), 6u);
  EXPECT_EQ(seq[0], "const 7");
  EXPECT_EQ(seq[2], "setlocal 0 v" + std::to_string(kir_size(lw.kir) - 2));
  EXPECT_EQ(seq[4], "setlocal 1 v" + std::to_string(kir_size(lw.kir) - 4));
  EXPECT_EQ(seq[5], "const 8");
  EXPECT_TRUE(lw.stmt_unzeroed.empty());
}

}  // namespace
// A runtime builtin raises the flag that makes the driver add its part of
// the runtime (the file system, processes, the terminal, the hardware
// crypto routines) and nothing else.
TEST(LoweredPrograms, RuntimeBuiltinsRaiseTheirUsesFlags) {
  struct Row {
    const char* call;
    bool fs, proc, term, crypto;
  };
  const Row rows[] = {
      {"__fs_read(\"a\", 0)", true, false, false, false},
      {"__proc_id()", false, true, false, false},
      {"__term_ioctl(0, 1, 2)", false, false, true, false},
      {"__sha256_hw(1, 2, 3, 4)", false, false, false, true},
      {"println(\"a\")", false, false, false, false},
  };
  for (const Row& r : rows) {
    Lowered p(std::string("fn main() -> i32 {\n  ") + r.call + ";\n  return 0;\n}\n");
    lower_function(p.lw, NodeId(p.c.decl("main")), NameId(p.c.name("main")));
    EXPECT_EQ(p.lw.uses_fs, r.fs) << r.call;
    EXPECT_EQ(p.lw.uses_proc, r.proc) << r.call;
    EXPECT_EQ(p.lw.uses_term, r.term) << r.call;
    EXPECT_EQ(p.lw.uses_crypto_hw, r.crypto) << r.call;
  }
}

}  // namespace kvc::test
