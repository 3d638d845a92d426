// The program's text from hand-built KIR: its parts in their fixed order,
// the build id, the trap map, live-function marking, the static data; and
// whole programs written by the stack-slot emitter, assembled, linked with
// the runtime and run on linux-x64 and (under qemu) linux-arm64: printing,
// exit status, traps named by the trap map, generated print, drop and
// clone routines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "../check/check_fixture.h"
#include "../ir/kir_testing.h"
#include "check/checked_program.h"
#include "codegen/emit_types.h"
#include "codegen/emitter.h"
#include "codegen/regs.h"
#include "codegen/paths.h"
#include "driver/backend.h"
#include "lower/lower.h"
#include "ir/rtcalls.h"
#include "link/link.h"

namespace kvc {
namespace {

using testing::FnBuilder;

constexpr int64_t kLine = int64_t{1} << 20;  // file id 1: "p.kv"

// A program: the checker of a small source (for names and types), the
// hand-built KIR, and the emission inputs.
struct Prog {
  test::Checked c;
  Kir k = kir_new();
  std::vector<std::string> files = {"<prelude>", "p.kv"};
  PathState paths;

  TypeId bytes_t;  // the text buffer's type: a growable array of u8
  CheckedProgram checked;
  Lowerer lw;       // lowering's record, for the layout emission reads

  explicit Prog(const std::string& src = "")
      : c(src),
        bytes_t(types_add(c.c().types, G_TK_ARRAY, G_TY_U8, 0)),
        checked(c.c()),
        lw(lowerer_new(checked, 0, 0, "linux-x64")) {}

  // Lowering's finished results with the layout table alone (no static
  // tables, no drop instances).
  Lowered layouts_only() {
    Lowered out;
    out.layouts = lowered_of(lw).layouts;
    return out;
  }

  int64_t name(const std::string& n) { return c.name(n); }
  int32_t rt(const char* n) { return rt_id(n); }

  // kivo_main: calls K_kivo_fn_init, then `body`, and returns what it gives.
  void main(const std::function<int32_t(FnBuilder&, int32_t)>& body) {
    FnBuilder f(k);
    int32_t b = f.block();
    f.call(b, name("kivo_fn_init"), {});
    f.ret(b, body(f, b));
    f.finish(0, true, "kivo_main");
  }

  // Writes the printed form of v (of type t) as one line of output and
  // releases the buffer and the string again.
  void println(FnBuilder& f, int32_t b, TypeId t, int32_t v) {
    int32_t buf = f.op(b, G_K_RTCALL, rt("rt_buf_new"), kir_list(k, {f.c(b, 0)}));
    f.op(b, G_K_PRINT, t, buf, v);
    int32_t s = f.op(b, G_K_RTCALL, rt("rt_arr_to_str"), kir_list(k, {buf}));
    f.op(b, G_K_RTCALL, rt("rt_println"), kir_list(k, {s}));
    f.op(b, G_K_RTCALL, rt("rt_str_release"), kir_list(k, {s}));
    f.op(b, G_K_DROP, bytes_t, buf);
  }

  std::string text(bool release = false, int64_t opt = 0) {
    Emitter e;
    e.release = release;
    const RegTables regs;
    const Lowered low = layouts_only();
    EmitSource src{k, c.program(), c.inst(), low, files, paths, opt, &regs};
    emit_program(src, e);
    return e.text;
  }
};

// A function K_<name>(a, b) of one block: `body` computes the result.
void binary_fn(Prog& p, const std::string& name, int64_t line,
               const std::function<int32_t(FnBuilder&, int32_t, int32_t, int32_t)>& body) {
  FnBuilder f(p.k);
  p.k.cur_line = kLine | line;
  int32_t b = f.block();
  int32_t x = f.param(b, 0), y = f.param(b, 1);
  f.ret(b, body(f, b, x, y));
  f.finish(0, true, "K_" + name);
  p.k.cur_line = 0;
}

size_t at(const std::string& text, const std::string& what) {
  size_t i = text.find(what);
  EXPECT_NE(i, std::string::npos) << "missing: " << what;
  return i;
}

TEST(EmitProgram, TextInItsOrder) {
  Prog p;
  binary_fn(p, "unused", 3, [](FnBuilder& f, int32_t b, int32_t x, int32_t y) {
    return f.bin(b, G_O_PLUS, x, y);
  });
  p.k.cur_line = kLine | 7;
  p.main([&](FnBuilder& f, int32_t b) {
    f.op(b, G_K_FLIT, intern(p.k.floats, "d0.1"));
    f.op(b, G_K_FLIT, intern(p.k.floats, "s0.1"));
    return f.c(b, 0);
  });
  const std::string t = p.text();
  const char* order[] = {"\n\t.text\n\t.p2align 2\n", "kivo_main:\nLln0:\n\t_ENTER ",
                         "Lfn_helpers:\nK_kivo_fn_init:\n\t_LI rdi, ",
                         "\t_STG rdi, rt_build_id\n\t_LA rdi, kivo_map\n\t_STG rdi, rt_map\n",
                         "\t_STG rdi, rt_fn_table\n", "kivo_code_end:\n",
                         "\n\t.data\n\t.p2align 3\nkivo_map:\n\t.ascii \"KIVOMAP1\"\n",
                         "kivo_fns:\n\t.quad kivo_main, Lfn1\n\t.quad Lfn_helpers, Lfn_h\n",
                         "Lf0:\t.quad 4591870180066957722\n", "Lf1:\t.long 1036831949\n\t.long 0\n",
                         "rt_cov_arr:\t.quad 0, 0, rt_cov, 1, 1, 0\n"};
  size_t last = 0;
  for (const char* s : order) {
    size_t i = at(t, s);
    EXPECT_GE(i, last) << s;
    last = i;
  }
  EXPECT_TRUE(t.ends_with("rt_cov:\t.space 16\n\t.data\n"));
  // A function nothing calls is not written, named or mapped.
  EXPECT_EQ(t.find("K_unused"), std::string::npos);
  EXPECT_EQ(t.find("Lfn0"), std::string::npos);
  EXPECT_EQ(t.find("__kivo_mon"), std::string::npos);
  EXPECT_EQ(t.find("rt_buf_add_wide"), std::string::npos);
  // Deterministic: the same program gives the same bytes.
  EXPECT_EQ(p.text(), t);
  // --release: the map goes to the map section; neither it nor the name
  // table is registered.
  const std::string r = p.text(true);
  EXPECT_NE(r.find("\n\t_MAPSECTION\n\t.p2align 3\nkivo_map:"), std::string::npos);
  EXPECT_EQ(r.find("rt_map"), std::string::npos);
  EXPECT_EQ(r.find("rt_fn_table"), std::string::npos);
  EXPECT_NE(r.find("_STG rdi, rt_code_helpers"), std::string::npos);
  // Without -O0 an optimised function goes through instruction selection;
  // one that lowering marked not optimised, and every function at -O0,
  // through the stack-slot emitter. Both ask emission for the printing
  // lines and the drop routine of the text buffer.
  Prog q;
  q.main([&q](FnBuilder& f, int32_t b) {
    q.println(f, b, TY_I64, f.c(b, 7));
    return f.c(b, 0);
  });
  // At -O0 the constant 7 goes straight into the argument register; the
  // not-optimised function of an optimised build keeps every value in its
  // slot.
  q.k.fn_unopt[FuncId(0)] = 1;
  const std::string slots = q.text(false, 0);
  const std::string unopt = q.text(false, 2);
  EXPECT_NE(slots.find("\t_LI rsi, 7\n\t_CALL rt_buf_add_int\n"), std::string::npos) << slots;
  EXPECT_NE(unopt.find("\t_LI rdi, 7\n\t_STL rdi, "), std::string::npos) << unopt;
  q.k.fn_unopt[FuncId(0)] = 0;
  EXPECT_EQ(q.text(false, 0), slots);
  const std::string sel = q.text(false, 2);
  EXPECT_NE(sel, slots);
  EXPECT_NE(sel, unopt);
  for (const std::string& t : {slots, unopt, sel}) {
    const size_t helpers = t.find("Lfn_helpers:");
    EXPECT_LT(t.find("_CALL rt_buf_add_int"), helpers);
    const size_t call = t.find("_CALL Ld");
    ASSERT_LT(call, helpers);
    const std::string ld = t.substr(call + 6, t.find('\n', call) - call - 6);
    EXPECT_NE(t.find("\n" + ld + ":\n", helpers), std::string::npos) << ld;
  }
}

TEST(EmitProgram, StaticData) {
  Prog p("var t: u8[9] = [1, 2, 3, 4, 5, 6, 7, 8, 9];\nvar z: i64[100];\nvar w: i64 = 3;\n"
         "fn f() -> i64 { return 1; }\n");
  binary_fn(p, "f", 1, [](FnBuilder&, int32_t, int32_t x, int32_t) { return x; });
  p.main([&](FnBuilder& f, int32_t b) {
    f.op(b, G_K_STR, intern(p.k.strings, ""));
    f.op(b, G_K_STR, intern(p.k.strings, std::string(31, 'a') + "\xc8"));
    f.op(b, G_K_FNADDR, p.name("f"), 1);
    f.op(b, G_K_FNADDR, p.name("f"), 1);
    p.k.arenas.push_back(64);
    f.op(b, G_K_ARENAADDR, 0);
    return f.c(b, 0);
  });
  Emitter e;
  const Lowered low = lowered_of(p.lw);
  EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, 0, nullptr};
  emit_program(src, e);
  const std::string& t = e.text;
  const std::string a31 = [] {
    std::string r;
    for (int i = 0; i < 31; i++) r += "97,";
    return r;
  }();
  const char* parts[] = {
      "\t.p2align 3\n\t.quad -1\n\t.quad 16\nLs0:\t.quad 0, Ls0 + 16\n\t.byte 0\n",
      "\t.quad 48\nLs1:\t.quad 32, Ls1 + 16\n\t.byte ",
      "\t.p2align 4\n\t.quad -1, 0\nF_f:\t.quad K_f\n\t.p2align 4\nLa0:\t.quad La0 + 32, "
      "La0 + 32, La0 + 32 + 64, 0\n\t.space 64\n",
      "G_t:\t.quad Lgt0\nLgt0:\t.quad 9, 9, Lgt0 + 48, 1, 1, 0\n\t.byte 1, 2, 3, 4, 5, 6, 7, 8\n"
      "\t.byte 9\n",
      "G_z:\t.quad Lgt1\nLgt1:\t.quad 100, 100, Lgz1, 8, 1, 0\n\t.bss\n\t.p2align 4\n"
      "Lgz1:\t.space 800\n\t.data\n",
      "G_w:\t.quad 0\n",
  };
  for (const char* part : parts) EXPECT_NE(t.find(part), std::string::npos) << part << "\n" << t;
  EXPECT_NE(t.find("\n\t.byte " + a31 + "200\n\t.byte 0\n"), std::string::npos);
  EXPECT_EQ(e.fn_values.size(), 1u);
  // The function whose value is taken is live.
  EXPECT_NE(t.find("\nK_f:\n"), std::string::npos);
}

TEST(EmitProgram, LiveFunctions) {
  auto live_of = [](bool prints) {
    Prog p;
    auto one = [](FnBuilder&, int32_t, int32_t x, int32_t) { return x; };
    binary_fn(p, "__rt_add_f64", 1, one);
    binary_fn(p, "__rt_add_f32", 1, one);
    binary_fn(p, "by_value", 1, one);
    binary_fn(p, "nobody", 1, one);
    p.main([&](FnBuilder& f, int32_t b) {
      f.op(b, G_K_FNADDR, p.name("by_value"), 0);
      f.op(b, G_K_CALL, p.name("not_in_the_program"), 0);
      if (prints) p.println(f, b, TY_I64, f.c(b, 1));
      return f.c(b, 0);
    });
    Emitter e;
    const Lowered low = p.layouts_only();
    EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, 0, nullptr};
    mark_live(src, e);
    return e.live;
  };
  EXPECT_EQ(live_of(false), (std::vector<uint8_t>{0, 0, 1, 0, 1}));
  EXPECT_EQ(live_of(true), (std::vector<uint8_t>{1, 1, 1, 0, 1}));
  // Without a kivo_main every function is written.
  Prog q;
  binary_fn(q, "a", 1, [](FnBuilder&, int32_t, int32_t x, int32_t) { return x; });
  Emitter e;
  const Lowered low = q.layouts_only();
  EmitSource src{q.k, q.c.program(), q.c.inst(), low, q.files, q.paths, 0, nullptr};
  mark_live(src, e);
  EXPECT_EQ(e.live, (std::vector<uint8_t>{1}));
}

TEST(EmitProgram, BuildIdAndTrapMap) {
  Emitter e;
  EXPECT_EQ(build_id(e), 2166136261u);  // the offset basis over no text
  put(e, "!l`V[[");                     // hashes to 0: written as 1
  EXPECT_EQ(build_id(e), 1u);
  // The id covers the code only: a changed string literal leaves it alone.
  auto id_of = [](const char* lit) {
    Prog p;
    p.main([&](FnBuilder& f, int32_t b) {
      f.op(b, G_K_STR, intern(p.k.strings, lit));
      return f.c(b, 0);
    });
    std::string t = p.text();
    size_t i = t.find("K_kivo_fn_init:\n\t_LI rdi, ") + 26;
    return t.substr(i, t.find('\n', i) - i);
  };
  EXPECT_EQ(id_of("one"), id_of("two"));
  // Line records: one per line change; each inlined call site a record
  // of its callee's name, the line of the call and the enclosing site,
  // which is recorded too.
  Prog p;
  p.files[1] = "dir/p\"q\n.kv";  // written escaped, never as text of its own
  p.k.cur_line = kLine | 4;
  p.main([&](FnBuilder& f, int32_t b) {
    f.c(b, 1);
    p.k.cur_line = kLine | 5;
    p.k.cur_inline = new_site(p.k, p.name("helper"));
    p.k.cur_line = kLine | 6;
    p.k.cur_inline = new_site(p.k, p.name("leaf"));
    f.c(b, 2);
    p.k.cur_inline = 0;
    return f.c(b, 0);
  });
  const std::string t = p.text();
  EXPECT_NE(t.find("\t.long Lln0 - rt_code_end, 1048580, 0\n"
                   "\t.long Lln1 - rt_code_end, 1048582, Lms0 - kivo_map\n"
                   "\t.long Lln2 - rt_code_end, 1048582, 0\n"
                   "\t.long Lmf0 - kivo_map\n\t.long Lmf1 - kivo_map\n"
                   "Lms0:\t.long Lmi0 - kivo_map, 1048582, Lms1 - kivo_map\n"
                   "Lms1:\t.long Lmi1 - kivo_map, 1048581, 0\n"
                   "Lmn0:\t.asciz \"\"\nLmn_h:\t.asciz \"(copy and print routines)\"\n"
                   "Lmf0:\t.asciz \"<prelude>\"\nLmf1:\t.asciz \"dir/p\\\"q\\012.kv\"\n"
                   "Lmi0:\t.asciz \"leaf\"\nLmi1:\t.asciz \"helper\"\n"),
            std::string::npos)
      << t;
  // A file id the map's 32-bit line word cannot carry is recorded without
  // a line rather than as another file's.
  Emitter e2;
  e2.live = {1};
  e2.line_marks = {kLine | 4, (int64_t{5000} << 20) | 9};
  e2.line_inlines = {0, 0};
  const Lowered low = p.layouts_only();
  EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, 0, nullptr};
  emit_map(src, e2, 77);
  EXPECT_NE(e2.text.find("\t.long 77, 2, 2, 2\n\t.long kivo_main - rt_code_end, Lmn0 - kivo_map\n"
                         "\t.long Lfn_helpers - rt_code_end, Lmn_h - kivo_map\n"
                         "\t.long Lln0 - rt_code_end, 1048580, 0\n"
                         "\t.long Lln1 - rt_code_end, 0, 0\n"),
            std::string::npos)
      << e2.text;
}

TEST(EmitProgram, DuplicateSymbolAndPhisAreRefused) {
  Prog p;
  p.main([](FnBuilder& f, int32_t b) { return f.c(b, 0); });
  p.main([](FnBuilder& f, int32_t b) { return f.c(b, 0); });
  EXPECT_EQ(test::error_of([&] { p.text(); }),
            "E0099 two functions are written under the same symbol 'kivo_main'");
  Prog q;
  q.main([](FnBuilder& f, int32_t b) {
    int32_t c = f.c(b, 1);
    return f.phi(b, {b, c});
  });
  EXPECT_NE(test::error_of([&] { q.text(); }).find("phi instructions"), std::string::npos);
}

TEST(EmitProgram, NamesAndPaths) {
  struct Case {
    const char* sym;
    const char* shown;
  };
  const Case cases[] = {
      {"K_fs..read_file", "fs::read_file"}, {"K_File.drop", "File.drop"},
      {"K_global.init.3", "global.init"},   {"kivo_main", ""},
      {"K_", "K_"},                         {"spawn", "spawn"},
      {"spawn_direct", "spawn_direct"},     {"K_spawn12", "\001a spawned child"},
      {"K_run.r", "run"},                   {"K_run.s", "run (blocking)"},
      {"K_run.sw", ""},                     {"K_run.sj", "\001run, spawned"},
      {"K_a...b", "a::.b"},                 {"K_f.t.r", "f"},
      // A module name's escaped bytes are read back; the declared name's
      // dots stay the suffixes they are.
      {"K_a.2db..run", "a-b::run"},         {"K_my.20prog..f.3", "my prog::f"},
      {"K_x.2ey..g.sj", "\001x.y::g, spawned"}, {"K_.c3.bc..g.c1", "\xc3\xbc::g.c1"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_name(c.sym), c.shown) << c.sym;
  EXPECT_EQ(asm_path("a\\b\\c.kv"), "a/b/c.kv");
  PathState ps;
  ps.map_roots = {"/home/build/", "/home/build/src/"};
  ps.map_as = {"b/", "src/"};
  EXPECT_EQ(map_file(ps, "/home/build/src/util/io.kv"), "src/util/io.kv");
  EXPECT_EQ(map_file(ps, "/home/build/x.kv"), "b/x.kv");
  EXPECT_EQ(map_file(ps, "/elsewhere/x.kv"), "/elsewhere/x.kv");
  EXPECT_EQ(map_file(ps, "/home/build/src/"), "b/src");  // a root equal to the path does not apply
  // first_line: the first own instruction with a line.
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b = f.block();
  f.c(b, 0);
  k.cur_line = kLine | 8;
  k.cur_inline = 77;
  f.c(b, 1);
  k.cur_inline = 0;
  f.c(b, 2);
  f.ret(b, f.c(b, 3));
  f.finish();
  EXPECT_EQ(first_line(k, FuncId(0)), kLine | 8);
}

// Checks and reloads of the stack-slot emitter: the checked sum is
// computed once, the slot just stored is not read back, the product's
// operands come in the order that reuses the stored register, the product
// reaches the return in its register, and the trap calls follow the last
// block so that passing checks fall through.
TEST(EmitProgram, StackSlotChecksFallThrough) {
  Prog p;
  FnBuilder f(p.k);
  int32_t b = f.block();
  int32_t x = f.param(b, 0), y = f.param(b, 1);
  f.op(b, G_K_CHKOVF, G_O_PLUS * 32 + 17, x, y);
  int32_t sum = f.bin(b, G_O_PLUS, x, y);
  f.op(b, G_K_CHKIDX, sum, y);
  f.op(b, G_K_CHKOVF, G_O_STAR * 32 + 17, x, sum);
  int32_t prod = f.bin(b, G_O_STAR, sum, x);
  f.ret(b, prod);
  f.finish(2, true, "K_f");
  Emitter e;
  const Lowered low = p.layouts_only();
  EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, 0, nullptr};
  emit_function(src, e, FuncId(0));
  EXPECT_EQ(e.text,
            "K_f:\n\t_ENTER 5\nLb0:\n\t_STL rdi, 2\n\t_STL rsi, 3\n\t_LDL rdi, 2\n"
            "\t_ADDO rdi, rsi, Lk1\n"
            "\t_STL rdi, 4\n\t_MOV rsi, rdi\n\t_LDL rcx, 3\n\t_BGEU rsi, rcx, Lk2\n"
            "\t_LDL rdi, 2\n\t_LDL rsi, 4\n\t_MULO rdi, rsi, Lk3\n"
            "\t_LEAVE\nLk1:\n\t_CALL rt_overflow\nLk2:\n\t_CALL rt_bounds_fail\n"
            "Lk3:\n\t_CALL rt_overflow\n");
}

// At -O0 a constant operand is an immediate, a repeated element check is
// written once, and a comparison that only feeds its block's branch is a
// compare-and-branch; the not-optimised function of an optimised build
// keeps every value in its slot.
TEST(EmitProgram, StackSlotPlanAtO0) {
  for (int level : {0, 2}) {
    Prog p;
    FnBuilder f(p.k);
    int32_t e = f.block(), a = f.block(), z = f.block();
    int32_t x = f.param(e, 0), n = f.param(e, 1);
    f.op(e, G_K_CHKIDX, x, n);
    f.op(e, G_K_CHKIDX, x, n);
    int32_t s = f.bin(e, G_O_AMP, x, f.c(e, 255));
    f.br(e, f.bin(e, G_O_LT, s, n), a, z);
    f.ret(a, s);
    f.ret(z, x);
    f.finish(2, true, "K_f");
    Emitter em;
    const Lowered low = p.layouts_only();
    EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, level, nullptr};
    emit_function(src, em, FuncId(0));
    const std::string& t = em.text;
    SCOPED_TRACE(t);
    const size_t first = t.find("_BGEU"), second = t.find("_BGEU", first + 1);
    if (level == 0) {
      EXPECT_NE(t.find("\t_ANDI rdi, 255\n"), std::string::npos);
      EXPECT_NE(t.find("\t_BGE rdi, rsi, Lb"), std::string::npos);
      EXPECT_EQ(t.find("_SETLT"), std::string::npos);
      EXPECT_EQ(second, std::string::npos);
    } else {
      EXPECT_NE(t.find("\t_LI rdi, 255\n\t_STL rdi, "), std::string::npos);
      EXPECT_NE(t.find("_SETLT"), std::string::npos);
      EXPECT_NE(second, std::string::npos);
    }
  }
}

// The stack-slot emitter's branches: the block written next is fallen
// into, from a jump and from a branch whichever arm comes first.
TEST(EmitProgram, StackSlotFallsThrough) {
  for (int side = 0; side < 2; side++) {
    Prog p;
    FnBuilder f(p.k);
    int32_t e = f.block(), a = f.block(), b = f.block(), j = f.block();
    int32_t x = f.param(e, 0);
    if (side == 0) f.br(e, x, a, b); else f.br(e, x, b, a);
    f.jmp(a, j);
    f.ret(b, x);
    f.ret(j, f.c(j, 7));
    f.finish(1, true, "K_f");
    Emitter em;
    const Lowered low = p.layouts_only();
    EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, 0, nullptr};
    emit_function(src, em, FuncId(0));
    SCOPED_TRACE(em.text);
    EXPECT_EQ(em.text.find("_JMP"), std::string::npos);
    EXPECT_NE(em.text.find("_BZ rdi, Lb"), std::string::npos);
  }
}

TEST(EmitProgram, StackSlotLines) {
  Prog p;
  FnBuilder f(p.k);
  int32_t b = f.block();
  std::vector<int32_t> ps;
  for (int i = 0; i < 7; i++) ps.push_back(f.param(b, i));
  int32_t call = f.op(b, G_K_CALL, p.name("seven"), kir_list(p.k, std::span<const int32_t>(ps)));
  f.op(b, G_K_CHKCAST, ps[0], 0, 3);
  f.op(b, G_K_ELEMADDR, ps[0], ps[1], 24);
  f.op(b, G_K_CCALL, p.name("pow"),
       kir_list(p.k, {ps[0], ps[1]}), 1 | (1 << 2));
  f.ret(b, call);
  f.finish(2, true, "K_seven");
  Emitter e;
  const Lowered low = p.layouts_only();
  EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, 0, nullptr};
  emit_function(src, e, FuncId(0));
  const std::string& t = e.text;
  // Seven parameters all come from the stack, the last pushed first.
  EXPECT_NE(t.find("K_seven:\n\t_ENTER 10\nLb0:\n\t_LDARG rdi, 6\n\t_STL rdi, 2\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\t_LDARG rdi, 0\n\t_STL rdi, 8\n"), std::string::npos);
  EXPECT_NE(t.find("\t_PUSH rdi\n\t_CALL K_seven\n\t_DROP 7\n\t_STL rdi, 9\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\t_LDL rsi, 2\n\t_BGEUI rsi, 1114112, Lk1\n\t_SUBI rsi, 55296\n"
                   "\t_BGEUI rsi, 2048, Lk2\nLk1:\n\t_CALL rt_bad_char\nLk2:\n"),
            std::string::npos);
  EXPECT_NE(t.find("\t_MULI rsi, 24\n\t_ADD rdi, rsi\n"), std::string::npos);
  EXPECT_NE(t.find("\t_CFARG 0, 0, rdi\n\t_CIARG rdi, rsi\n\t_CCALL pow\n\t_CFRET\n"), std::string::npos);
  EXPECT_TRUE(t.ends_with("\t_LDL rdi, 9\n\t_LEAVE\n"));
  // A C call of seven integer arguments leaves the seventh in r10 for the
  // macro that passes it where C takes it.
  Prog q;
  FnBuilder g(q.k);
  int32_t c = g.block();
  std::vector<int32_t> a;
  for (int i = 0; i < 7; i++) a.push_back(g.c(c, i));
  g.ret(c, g.op(c, G_K_CCALL, q.name("f7"), kir_list(q.k, std::span<const int32_t>(a)), 0));
  g.finish(0, true, "K_x");
  Emitter e2;
  const Lowered low2 = q.layouts_only();
  EmitSource s2{q.k, q.c.program(), q.c.inst(), low2, q.files, q.paths, 0, nullptr};
  emit_function(s2, e2, FuncId(0));
  EXPECT_NE(e2.text.find("\t_LI r9, 5\n\t_LI r10, 6\n\t_CCALL7 f7\n"), std::string::npos) << e2.text;
}

TEST(EmitProgram, RoutineQueues) {
  Prog p("struct P { x: i64; s: string; }\nstruct E {}\n");
  Checker& ck = p.c.c();
  Emitter e;
  const Lowered low = p.layouts_only();
  EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, 0, nullptr};
  const TypeId arr_i32 = types_add(ck.types, G_TK_ARRAY, G_TY_I32, 0);
  const TypeId arr_i64 = types_add(ck.types, G_TK_ARRAY, G_TY_I64, 0);
  const TypeId arr_i64b = types_add(ck.types, G_TK_ARRAY, G_TY_I64, 0);
  const TypeId opt_i64 = types_add(ck.types, G_TK_OPT, G_TY_I64, 0);
  const TypeId opt_bool = types_add(ck.types, G_TK_OPT, G_TY_BOOL, 0);
  EXPECT_EQ(drop_label(src, e, TypeId(arr_i64)), 1);
  EXPECT_EQ(drop_label(src, e, TypeId(arr_i64b)), 1);
  EXPECT_EQ(drop_label(src, e, TypeId(arr_i32)), 2);
  EXPECT_EQ(drop_label(src, e, TypeId(opt_i64)), 3);  // the string type's routine
  EXPECT_EQ(drop_label(src, e, TypeId(opt_bool)), 3);
  EXPECT_EQ(drop_label(src, e, TypeId(G_TY_STRING)), 3);
  EXPECT_EQ(e.drops.rows.size(), 3u);
  EXPECT_EQ(new_label(e), 4);
  // Task handles are told apart by their results.
  const TypeId t1 = types_add(ck.types, G_TK_TASK, G_TY_I64, 0);
  const TypeId t2 = types_add(ck.types, G_TK_TASK, G_TY_STRING, 0);
  EXPECT_FALSE(same_type(src, TypeId(t1), TypeId(t2)));
  // The drop routine of a struct with a string field and a number field.
  const TypeId ps = types_add(ck.types, G_TK_STRUCT, p.c.decl("P"), 0);
  Emitter d;
  d.label_count = 6;
  const int64_t n = drop_label(src, d, TypeId(ps));
  EXPECT_EQ(n, 7);
  emit_drop_fn(src, d, d.drops.rows[0].type, n);
  EXPECT_EQ(d.text,
            "kivo_drop_7:\nLd7:\n\t_ENTER 4\n\t_BZ rdi, Lk8\n\t_STL rdi, 0\n\t_LDL rsi, 0\n"
            "\t_LD rdi, rsi, 8\n\t_CALL Ld9\n\t_LDL rdi, 0\n\t_LI rsi, 24\n\t_CALL rt_free\n"
            "Lk8:\n\t_LEAVE\n");
  // An interface word split: tag in rsi, payload in rdi.
  Emitter s;
  iface_split(s);
  EXPECT_EQ(s.text, "\t_MOV rsi, rdi\n\t_SHRI rsi, 48\n\t_LI rdx, 281474976710655\n"
                    "\t_AND rdi, rdx\n");
}

TEST(EmitProgram, CloneRoutineAndDepthLimit) {
  Prog p("struct Box(T) { v: T; }\n");
  Checker& ck = p.c.c();
  const Lowered low = p.layouts_only();
  EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, 0, nullptr};
  // An array of strings queued with label 12 while strings are not queued.
  Emitter e;
  e.label_count = 11;
  const TypeId strs = types_add(ck.types, G_TK_ARRAY, G_TY_STRING, 0);
  EXPECT_EQ(clone_label(src, e, TypeId(strs)), 12);
  emit_clone_fn(src, e, e.clones.rows[0].type, 12);
  EXPECT_EQ(e.text,
            "kivo_clone_12:\nLc12:\n\t_ENTER 4\n\t_BZ rdi, Lk13\n\t_STL rdi, 0\n\t_LD rsi, rdi, 24\n"
            "\t_LD rdi, rdi, 0\n\t_CALL rt_arr_new\n\t_STL rdi, 1\n\t_LI rdi, 0\n\t_STL rdi, 2\n"
            "Lk14:\n\t_LDL rsi, 2\n\t_LDL rdi, 0\n\t_LD rdx, rdi, 0\n\t_BGE rsi, rdx, Lk15\n"
            "\t_LD rdi, rdi, 16\n\t_LDX rdi, rdi, rsi\n\t_CALL Lc16\n\t_LDL rsi, 1\n"
            "\t_LD rsi, rsi, 16\n\t_LDL rdx, 2\n\t_STX rdi, rsi, rdx\n\t_LDL rsi, 2\n"
            "\t_ADDI rsi, 1\n\t_STL rsi, 2\n\t_JMP Lk14\nLk15:\n\t_LDL rdi, 1\nLk13:\n\t_LEAVE\n");
  emit_clone_fn(src, e, e.clones.rows[1].type, 16);
  EXPECT_TRUE(e.text.ends_with("Lc16:\n\t_JMP rt_str_retain\n"));
  // Box(Box(...(i64))) 48 deep gets its routines; 49 deep is E0455 for
  // drop and clone routines, but may still be printed.
  std::vector<int64_t> boxes = {G_TY_I64};
  for (int i = 0; i < 49; i++) {
    const TypeId t = types_add(ck.types, G_TK_STRUCT, p.c.decl("Box"), 0);
    ck.types.term[static_cast<size_t>(t.raw())] = tl_new(ck.types, {boxes.back()}).raw();
    boxes.push_back(t.raw());
  }
  Emitter d;
  EXPECT_EQ(test::error_of([&] { drop_label(src, d, TypeId(boxes[48])); }), "");
  const std::string err = test::error_of([&] { clone_label(src, d, TypeId(boxes[49])); });
  EXPECT_EQ(err.substr(0, 67), "E0455 a generic type holds itself with larger type arguments (Box(B");
  EXPECT_NE(err.find("...): its values would need drop and copy routines"), std::string::npos);
  EXPECT_EQ(test::error_of([&] { printer_label(src, d, TypeId(boxes[49])); }), "");
}

TEST(EmitProgram, ExternAndPackedStructRoutines) {
  Prog p("packed struct S { a: u8; v: i16[4]; b: i64; }\n"
         "extern struct W { a: u16[5]; b: char[3]; c: f32[4]; d: bool[7]; e: u64[2]; }\n");
  Checker& ck = p.c.c();
  const Lowered low = p.layouts_only();
  EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, 0, nullptr};
  const TypeId st = types_add(ck.types, G_TK_STRUCT, p.c.decl("S"), 0);
  // The copy is one byte copy of the struct's 17 packed bytes.
  Emitter c;
  emit_clone_fn(src, c, TypeId(st), clone_label(src, c, TypeId(st)));
  EXPECT_EQ(c.text,
            "kivo_clone_1:\nLc1:\n\t_ENTER 4\n\t_BZ rdi, Lk2\n\t_STL rdi, 0\n\t_LI rdi, 25\n\t_CALL rt_alloc\n"
            "\t_STL rdi, 1\n\t_LDL rsi, 0\n\t_LI rdx, 17\n\t_CALL rt_memcpy\n\t_LDL rdi, 1\n"
            "\t_LDL rdi, 1\nLk2:\n\t_LEAVE\n");
  // The drop frees the block and releases no field.
  Emitter d;
  emit_drop_fn(src, d, TypeId(st), drop_label(src, d, TypeId(st)));
  EXPECT_EQ(d.text,
            "kivo_drop_1:\nLd1:\n\t_ENTER 4\n\t_BZ rdi, Lk2\n\t_STL rdi, 0\n\t_LDL rdi, 0\n\t_LI rsi, 25\n"
            "\t_CALL rt_free\nLk2:\n\t_LEAVE\n");
  // In-place array fields: their length times the element's width.
  const TypeId wt = types_add(ck.types, G_TK_STRUCT, p.c.decl("W"), 0);
  const int64_t bytes[] = {10, 12, 16, 7, 16};
  for (int64_t i = 0; i < 5; i++) EXPECT_EQ(inline_bytes(src, TypeId(wt), i), bytes[i]) << i;
  EXPECT_EQ(inline_bytes(src, TypeId(st), 1), 8);
}

// ---- whole programs, run ----------------------------------------------------------------

struct Outcome {
  int status = -1;
  std::string out, err;
  std::string text;  // the program's own text
  std::string exe;   // the executable's bytes
};

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class EmitRun : public ::testing::TestWithParam<const char*> {
 protected:
  Outcome run(Prog& p, bool release = false) {
    char tmpl[] = "/tmp/kvemit.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string exe = dir + "/prog";
    Session s;
    PreludeFlags f;
    f.flt = true;
    Emitter e;
    e.release = release;
    const Lowered low = p.layouts_only();
    EmitSource src{p.k, p.c.program(), p.c.inst(), low, p.files, p.paths, 0, nullptr};
    emit_program(src, e);
    const std::string text = backend_text(s, KVC_TEST_SHARE_DIR, GetParam(), e.text, f);
    LinkContext c{s.diag, s.link, s.drv.sfi_mutant};
    Outcome o;
    if (link_program(c, text, exe, GetParam(), "prog", false) != 0) {
      ADD_FAILURE() << "the program does not link";
      return o;
    }
    const std::string runner = std::string(GetParam()) == "linux-arm64" ? "qemu-aarch64 " : "";
    const std::string cmd = "cd " + dir + " && " + runner + exe + " > out.txt 2> err.txt";
    const int st = std::system(cmd.c_str());
    o = {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir + "/out.txt"), slurp(dir + "/err.txt"),
         e.text, slurp(exe)};
    std::system(("rm -rf " + dir).c_str());
    return o;
  }
};

TEST_P(EmitRun, HelloAndExitStatus) {
  Prog p;
  p.main([&](FnBuilder& f, int32_t b) {
    int32_t s = f.op(b, G_K_STR, intern(p.k.strings, "hello"));
    f.op(b, G_K_RTCALL, p.rt("rt_println"), kir_list(p.k, {s}));
    return f.c(b, 3);
  });
  Outcome o = run(p);
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "hello\n");
  EXPECT_EQ(o.err, "");
}

uint32_t u32_at(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST_P(EmitRun, TrapMapReadBackFromTheExecutable) {
  Prog p;
  binary_fn(p, "twice", 9, [](FnBuilder& f, int32_t b, int32_t x, int32_t) {
    return f.bin(b, G_O_PLUS, x, x);
  });
  p.k.cur_line = kLine | 12;
  p.main([&](FnBuilder& f, int32_t b) {
    int32_t v = f.call(b, p.name("twice"), {f.c(b, 2), f.c(b, 0)});
    p.k.cur_line = kLine | 13;
    return f.bin(b, G_O_MINUS, v, f.c(b, 4));
  });
  Outcome o = run(p);
  EXPECT_EQ(o.status, 0);
  // The last "KIVOMAP1" in the file whose records fit in it, as kvc trace
  // finds it.
  const std::string& x = o.exe;
  size_t m = x.rfind("KIVOMAP1");
  ASSERT_NE(m, std::string::npos);
  const uint32_t id = u32_at(x, m + 8), nf = u32_at(x, m + 12), nl = u32_at(x, m + 16),
                 nfi = u32_at(x, m + 20);
  const size_t i = o.text.find("K_kivo_fn_init:\n\t_LI rdi, ") + 26;
  EXPECT_EQ(std::to_string(id), o.text.substr(i, o.text.find('\n', i) - i));
  EXPECT_EQ(nf, 3u);  // K_twice, kivo_main, the generated routines
  EXPECT_EQ(nl, 3u);  // twice's line 9, main's lines 12 and 13
  EXPECT_EQ(nfi, 2u);
  auto str = [&](uint32_t off) { return std::string(x.c_str() + m + off); };
  const size_t fr = m + 24, lr = fr + 8 * nf, fl = lr + 12 * nl;
  EXPECT_EQ(str(u32_at(x, fr + 4)), "twice");
  EXPECT_EQ(str(u32_at(x, fr + 12)), "");
  EXPECT_EQ(str(u32_at(x, fr + 20)), "(copy and print routines)");
  EXPECT_LT(u32_at(x, fr), u32_at(x, fr + 8));
  EXPECT_LT(u32_at(x, fr + 8), u32_at(x, fr + 16));
  const uint32_t lines[] = {static_cast<uint32_t>(kLine | 9), static_cast<uint32_t>(kLine | 12),
                            static_cast<uint32_t>(kLine | 13)};
  for (uint32_t j = 0; j < 3; j++) {
    EXPECT_EQ(u32_at(x, lr + 12 * j + 4), lines[j]) << j;
    EXPECT_EQ(u32_at(x, lr + 12 * j + 8), 0u) << j;
    if (j > 0) {
      EXPECT_LE(u32_at(x, lr + 12 * (j - 1)), u32_at(x, lr + 12 * j));
    }
  }
  EXPECT_GE(u32_at(x, lr), u32_at(x, fr));
  EXPECT_EQ(str(u32_at(x, fl)), "<prelude>");
  EXPECT_EQ(str(u32_at(x, fl + 4)), "p.kv");
}

TEST_P(EmitRun, TrapsNameTheFunctionAndLine) {
  struct Case {
    const char* fn;
    int64_t a, b;
    const char* trap;
  };
  const Case cases[] = {
      {"add", INT64_MAX, 1, "trap: arithmetic overflow\n  at add (p.kv:5)\n"},
      {"div", 7, 0, "trap: division by zero\n  at div (p.kv:5)\n"},
      {"at", 5, 3, "trap: index out of bounds\n  at at (p.kv:5)\n"},
  };
  for (const Case& c : cases) {
    Prog p;
    binary_fn(p, c.fn, 5, [&](FnBuilder& f, int32_t b, int32_t x, int32_t y) {
      if (std::string(c.fn) == "add") {
        f.op(b, G_K_CHKOVF, 3889, x, y);
        return f.bin(b, G_O_PLUS, x, y);
      }
      if (std::string(c.fn) == "div") {
        f.op(b, G_K_CHKDIV, y);
        return f.bin(b, G_O_SLASH, x, y);
      }
      f.op(b, G_K_CHKIDX, x, y);
      return x;
    });
    p.main([&](FnBuilder& f, int32_t b) {
      f.call(b, p.name(c.fn), {f.c(b, c.a), f.c(b, c.b)});
      return f.c(b, 0);
    });
    Outcome o = run(p);
    EXPECT_EQ(o.status, 1) << c.fn;
    EXPECT_EQ(o.err.substr(0, std::string(c.trap).size()), c.trap) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST_P(EmitRun, ReleaseBuildReportsOffsetsAndTheBuildId) {
  Prog p;
  binary_fn(p, "div", 4, [](FnBuilder& f, int32_t b, int32_t x, int32_t y) {
    f.op(b, G_K_CHKDIV, y);
    return f.bin(b, G_O_SLASH, x, y);
  });
  p.main([&](FnBuilder& f, int32_t b) {
    f.call(b, p.name("div"), {f.c(b, 1), f.c(b, 0)});
    return f.c(b, 0);
  });
  Outcome o = run(p, true);
  EXPECT_EQ(o.status, 1);
  // The map is in the program but not registered: frames are offsets.
  const size_t i = o.text.find("K_kivo_fn_init:\n\t_LI rdi, ") + 26;
  const std::string id = o.text.substr(i, o.text.find('\n', i) - i);
  EXPECT_EQ(o.err.substr(0, 30), "trap: division by zero\n  at +0") << o.err;
  std::stringstream hex;
  hex << std::hex << std::stoul(id);  // the report shows the id in hexadecimal
  EXPECT_NE(o.err.find("(build " + hex.str() + ": kvc trace"), std::string::npos) << o.err;
  EXPECT_NE(o.exe.rfind("KIVOMAP1"), std::string::npos);
}

TEST_P(EmitRun, RemainderOfTheLeastByMinusOneIsZero) {
  Prog p;
  binary_fn(p, "rem", 2, [](FnBuilder& f, int32_t b, int32_t x, int32_t y) {
    f.op(b, G_K_CHKDIV, y);
    return f.bin(b, G_O_PERCENT, x, y);
  });
  p.main([&](FnBuilder& f, int32_t b) {
    int32_t v = f.call(b, p.name("rem"), {f.c(b, INT64_MIN), f.c(b, -1)});
    p.println(f, b, TY_I64, v);
    return f.c(b, 0);
  });
  Outcome o = run(p);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "0\n");
}

TEST_P(EmitRun, PrintsCopiesAndDropsStructs) {
  Prog p("struct P { x: i64; y: i64; }\nstruct Q { s: string; n: i64; }\n");
  Checker& ck = p.c.c();
  const TypeId pt = types_add(ck.types, G_TK_STRUCT, p.c.decl("P"), 0);
  const TypeId qt = types_add(ck.types, G_TK_STRUCT, p.c.decl("Q"), 0);
  const TypeId opt_q = types_add(ck.types, G_TK_OPT, qt.raw(), 0);
  p.main([&](FnBuilder& f, int32_t b) {
    auto alloc = [&](int64_t fields) {
      return f.op(b, G_K_RTCALL, p.rt("rt_alloc"), kir_list(p.k, {f.c(b, 8 * fields + 8)}));
    };
    int32_t pv = alloc(2);
    f.op(b, G_K_STORE, pv, 0, f.c(b, 1));
    f.op(b, G_K_STORE, pv, 8, f.c(b, 2));
    p.println(f, b, pt, pv);
    f.op(b, G_K_DROP, pt, pv);
    // Live bytes before and after: a struct with a string field (a heap
    // string), copied by its clone routine, both dropped.
    auto live = [&] {
      int32_t a = f.op(b, G_K_RTCALL, p.rt("rt_mem_stat"), kir_list(p.k, {f.c(b, 0)}));
      int32_t d = f.op(b, G_K_RTCALL, p.rt("rt_mem_stat"), kir_list(p.k, {f.c(b, 2)}));
      return f.bin(b, G_O_MINUS, a, d);
    };
    int32_t before = live();
    int32_t qv = alloc(2);
    int32_t s1 = f.op(b, G_K_STR, intern(p.k.strings, "ab"));
    int32_t heap = f.op(b, G_K_RTCALL, p.rt("rt_str_concat"), kir_list(p.k, {s1, s1}));
    f.op(b, G_K_STORE, qv, 0, heap);
    f.op(b, G_K_STORE, qv, 8, f.c(b, 7));
    int32_t copy = f.op(b, G_K_CLONE, opt_q, qv);
    f.op(b, G_K_DROP, qt, qv);
    p.println(f, b, opt_q, copy);
    f.op(b, G_K_DROP, opt_q, copy);
    p.println(f, b, TY_I64, f.bin(b, G_O_MINUS, live(), before));
    return f.c(b, 0);
  });
  Outcome o = run(p);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "P { x: 1, y: 2 }\nQ { s: \"abab\", n: 7 }\n0\n");
}

TEST_P(EmitRun, PrintsCopiesAndDropsExternAndPackedStructs) {
  Prog p("packed struct S { a: u8; v: i16[4]; b: i64; }\n"
         "extern struct In { x: i32; y: u8; }\nextern struct O { c: char; i: In; }\n");
  Checker& ck = p.c.c();
  const TypeId st = types_add(ck.types, G_TK_STRUCT, p.c.decl("S"), 0);
  const TypeId ot = types_add(ck.types, G_TK_STRUCT, p.c.decl("O"), 0);
  p.main([&](FnBuilder& f, int32_t b) {
    auto live = [&] {
      int32_t a = f.op(b, G_K_RTCALL, p.rt("rt_mem_stat"), kir_list(p.k, {f.c(b, 0)}));
      int32_t d = f.op(b, G_K_RTCALL, p.rt("rt_mem_stat"), kir_list(p.k, {f.c(b, 2)}));
      return f.bin(b, G_O_MINUS, a, d);
    };
    int32_t before = live();
    // S packed: a at 0, v (four i16, all -1) at 1 to 8, b at 9; 17 bytes.
    int32_t sv = f.op(b, G_K_RTCALL, p.rt("rt_alloc"), kir_list(p.k, {f.c(b, 17 + 8)}));
    f.op(b, G_K_STORE1, sv, 0, f.c(b, 7));
    for (int i = 1; i <= 8; i++) f.op(b, G_K_STORE1, sv, i, f.c(b, -1));
    f.op(b, G_K_STORE, sv, 9, f.c(b, 5));
    int32_t copy = f.op(b, G_K_CLONE, st, sv);
    f.op(b, G_K_DROP, st, sv);
    p.println(f, b, st, copy);
    f.op(b, G_K_DROP, st, copy);
    // O extern: c at 0, the inner In in place at 4 (x at 4, y at 8); 12 bytes.
    int32_t ov = f.op(b, G_K_RTCALL, p.rt("rt_alloc"), kir_list(p.k, {f.c(b, 12 + 8)}));
    f.op(b, G_K_STORE, ov, 0, f.c(b, 'z'));
    f.op(b, G_K_STORE, ov, 4, f.c(b, 0xC8FFFFFFFD));
    p.println(f, b, ot, ov);
    f.op(b, G_K_DROP, ot, ov);
    p.println(f, b, TY_I64, f.bin(b, G_O_MINUS, live(), before));
    return f.c(b, 0);
  });
  Outcome o = run(p);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "S { a: 7, v: [-1, -1, -1, -1], b: 5 }\nO { c: 'z', i: In { x: -3, y: 200 } }\n0\n");
}

TEST_P(EmitRun, PrintsEnumsArraysAndOptionals) {
  Prog p("enum Color { Red, Green }\n");
  Checker& ck = p.c.c();
  const TypeId color = types_add(ck.types, G_TK_ENUM, p.c.decl("Color"), 0);
  const TypeId strs = types_add(ck.types, G_TK_ARRAY, G_TY_STRING, 0);
  const TypeId i8s = types_add(ck.types, G_TK_ARRAY, G_TY_I8, 0);
  const TypeId opt = types_add(ck.types, G_TK_OPT, G_TY_I64, 0);
  p.main([&](FnBuilder& f, int32_t b) {
    p.println(f, b, color, f.c(b, 1));
    p.println(f, b, color, f.c(b, 7));
    int32_t a = f.op(b, G_K_RTCALL, p.rt("rt_arr_new"), kir_list(p.k, {f.c(b, 2), f.c(b, 8)}));
    int32_t data = f.op(b, G_K_LOAD, a, 16, 8);
    f.op(b, G_K_STORE, data, 0, f.op(b, G_K_STR, intern(p.k.strings, "a\"q")));
    f.op(b, G_K_STORE, data, 8, f.op(b, G_K_STR, intern(p.k.strings, "b")));
    p.println(f, b, strs, a);
    int32_t n = f.op(b, G_K_RTCALL, p.rt("rt_arr_new"), kir_list(p.k, {f.c(b, 2), f.c(b, 1)}));
    int32_t nd = f.op(b, G_K_LOAD, n, 16, 8);
    f.op(b, G_K_STORE1, nd, 0, f.c(b, -1));
    f.op(b, G_K_STORE1, nd, 1, f.c(b, 100));
    p.println(f, b, i8s, n);
    p.println(f, b, opt, f.c(b, 0));
    p.println(f, b, opt, f.c(b, (5 << 2) | 1));
    return f.c(b, 0);
  });
  Outcome o = run(p);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Green\n7\n[\"a\\\"q\", \"b\"]\n[-1, 100]\nnone\n5\n");
}

TEST_P(EmitRun, PrintsCopiesAndDropsUnions) {
  Prog p("enum Shape { Circle(r: i64), Empty }\n");
  Checker& ck = p.c.c();
  const TypeId shape = types_add(ck.types, G_TK_UNION, p.c.decl("Shape"), 0);
  p.main([&](FnBuilder& f, int32_t b) {
    auto live = [&] {
      int32_t a = f.op(b, G_K_RTCALL, p.rt("rt_mem_stat"), kir_list(p.k, {f.c(b, 0)}));
      int32_t d = f.op(b, G_K_RTCALL, p.rt("rt_mem_stat"), kir_list(p.k, {f.c(b, 2)}));
      return f.bin(b, G_O_MINUS, a, d);
    };
    int32_t before = live();
    int32_t c = f.op(b, G_K_RTCALL, p.rt("rt_alloc"), kir_list(p.k, {f.c(b, 16)}));
    f.op(b, G_K_STORE, c, 0, f.c(b, 5));
    int32_t circle = f.bin(b, G_O_PIPE, c, f.c(b, int64_t{1} << 48));
    int32_t copy = f.op(b, G_K_CLONE, shape, circle);
    f.op(b, G_K_DROP, shape, circle);
    p.println(f, b, shape, copy);
    f.op(b, G_K_DROP, shape, copy);
    p.println(f, b, shape, f.c(b, int64_t{2} << 48));
    p.println(f, b, TY_I64, f.bin(b, G_O_MINUS, live(), before));
    return f.c(b, 0);
  });
  Outcome o = run(p);
  EXPECT_EQ(o.status, 0) << o.err;
  // A payload prints under its variant's name, a variant without one
  // under the enum's and its own.
  EXPECT_EQ(o.out, "Circle { r: 5 }\nShape::Empty\n0\n");
}

INSTANTIATE_TEST_SUITE_P(Targets, EmitRun, ::testing::Values("linux-x64", "linux-arm64"),
                         [](const auto& i) {
                           return std::string(i.param) == "linux-x64" ? "x64" : "arm64";
                         });

}  // namespace
}  // namespace kvc
