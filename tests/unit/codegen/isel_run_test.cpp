// Selected code run: hand-built and generated functions are selected,
// assembled with the installation's macro files and run on both targets
// (natively on x64, under qemu-aarch64 on arm64) from a small freestanding
// C harness; the interpreter of the pure opcodes gives the expected values.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include "../ir/kir_testing.h"
#include "codegen/isel.h"
#include "codegen/regalloc.h"
#include "ir/opt.h"
#include "link/a64x.h"
#include "support/files.h"

namespace kvc {
namespace {

using testing::FnBuilder;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A C literal of any 64-bit value.
std::string lit(int64_t v) {
  if (v == kMin) return "(-9223372036854775807LL-1)";
  return std::to_string(v) + "LL";
}

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool can_run(const std::string& arch) {
  if (!have("clang")) return false;
  if (arch == "x64") return have("as") && have("ld");
  return have("aarch64-linux-gnu-as") && have("aarch64-linux-gnu-ld") && have("qemu-aarch64");
}

int status_of(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  if (st == -1 || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// How the values of a function are placed.
enum class Place { Alloc, Slots, Mixed };

// The real allocation, or one that gives every placed value a place of its
// own: only slots, or registers and slots by turns (callee-saved registers
// only when the function calls).
Allocation place(const Kir& k, FuncId fn, const Cfg& g, const RegTables& regs, Place how) {
  Allocation a = allocate(k, fn, g, regs);
  if (how == Place::Alloc) return a;
  bool calls = false;
  for (int32_t i = 0; i < a.count; i++) calls |= is_call_op(k.ops[ValueId(a.first + i)]);
  std::vector<int32_t> pool;
  if (!calls) pool = regs.caller;
  pool.insert(pool.end(), regs.callee.begin(), regs.callee.end());
  int64_t slots = k.fn_slots[FuncId(fn)];
  size_t next_reg = 0;
  std::vector<uint8_t> used(G_NREGS_ALL, 0);
  for (int32_t i = 0; i < a.count; i++) {
    int64_t& l = a.locs[i];
    if (l < 0) continue;
    if (how == Place::Mixed && i % 2 == 0 && next_reg < pool.size()) {
      l = pool[next_reg++];
      used[l] = 1;
    } else {
      l = G_L_SLOT + slots++;
    }
  }
  a.slot_count = slots;
  // Values may now live in rdx across a division: the forms that keep it.
  a.divisions_free_rdx = false;
  a.saved_regs.clear();
  for (int32_t r : regs.callee)
    if (used[r]) a.saved_regs.push_back(r);
  return a;
}

// One binary: functions K_f<index>, a shim E_f<index> per function that
// C calls, and rows (function, six inputs, expected value).
struct Program {
  Kir k = kir_new();
  std::vector<int32_t> callable;  // functions with a shim
  std::vector<Place> how;         // per function index
  struct Row {
    int32_t fn;
    std::vector<int64_t> in;
    int64_t want;
  };
  std::vector<Row> rows;

  FuncId add(FnBuilder& f, int32_t slots = 0, Place p = Place::Alloc) {
    FuncId fn = f.finish(slots, false, "K_f" + std::to_string(kir_fns(k)));
    how.push_back(p);
    return fn;
  }
  // Rows from the interpreter; a row whose run traps is left out.
  void rows_of(FuncId fn, const std::vector<std::vector<int64_t>>& ins) {
    for (const auto& in : ins) {
      testing::Run r = testing::interpret(k, fn, in);
      if (!r.trapped) rows.push_back({static_cast<int32_t>(fn.raw()), in, r.value});
    }
  }

  std::string text(const std::string& arch) {
    RegTables regs;
    set_target_regs(regs, arch);
    Emitter e;
    IselText out(e);
    for (int32_t f = 0; f < kir_fns(k); f++) {
      const FuncId fn(f);
      Cfg g = build_cfg(k, fn);
      Allocation a = place(k, fn, g, regs, how[f]);
      emit_function_alloc(k, out, fn, g, a);
    }
    return e.text;
  }

  // The exit status of the program run on the target: 0 when every row
  // gave its value, 1 + row (mod 200) at the first that did not, 42 to 44
  // for the overflow, bounds and division traps.
  int run(const std::string& arch, const std::string& main_override = "",
          bool assemble_only = false) {
    char tmpl[] = "/tmp/kvc_isel_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string body = text(arch);
    std::string src = KVC_TEST_SOURCE_DIR;
    std::string s = read_all(src + "/kpl/" + arch + ".inc") + "\n" +
                    read_all(src + "/kpl/os_linux_" + arch + ".inc") + "\n.text\n";
    s += arch == "arm64" ? ax_expand(body) : body;
    std::set<int32_t> fns;
    for (const Row& r : rows) fns.insert(r.fn);
    for (int32_t fn : callable) fns.insert(fn);
    for (int32_t fn : fns) {
      std::string n = std::to_string(fn);
      if (arch == "x64")
        s += ".globl E_f" + n + "\nE_f" + n + ":\n pushq %rbp\n movq %rsp, %rbp\n call K_f" + n +
             "\n movq %rdi, %rax\n popq %rbp\n ret\n";
      else
        s += ".globl E_f" + n + "\nE_f" + n + ":\n stp x29, x30, [sp, #-16]!\n mov x29, sp\n bl K_f" +
             n + "\n ldp x29, x30, [sp], #16\n ret\n";
    }
    if (arch == "x64")
      s += ".globl _start\n_start:\n andq $-16, %rsp\n call cmain\n hlt\n";
    else
      s += ".globl _start\n_start:\n bl cmain\n brk #0\n";
    std::string c =
        "typedef long long i64;\n"
        "__attribute__((noreturn)) void sys_exit(long c) {\n"
        "#if defined(__x86_64__)\n"
        "  __asm__ volatile(\"mov $60, %%eax\\n syscall\" :: \"D\"(c) : \"memory\");\n"
        "#else\n"
        "  register long x0 __asm__(\"x0\") = c;\n"
        "  __asm__ volatile(\"mov x8, #93\\n svc #0\" :: \"r\"(x0) : \"memory\");\n"
        "#endif\n"
        "  for (;;) {}\n}\n"
        "void rt_overflow(void) { sys_exit(42); }\n"
        "void rt_bounds_fail(void) { sys_exit(43); }\n"
        "void rt_div_zero(void) { sys_exit(44); }\n"
        "typedef i64 (*fp)(i64, i64, i64, i64, i64, i64);\n";
    for (int32_t fn : fns) c += "i64 E_f" + std::to_string(fn) + "(i64, i64, i64, i64, i64, i64);\n";
    if (!main_override.empty()) {
      c += main_override;
    } else {
      std::string which, ins, want;
      for (const Row& r : rows) {
        which += "E_f" + std::to_string(r.fn) + ",";
        ins += "{";
        for (size_t i = 0; i < 6; i++) ins += (i < r.in.size() ? lit(r.in[i]) : "0LL") + ",";
        ins += "},";
        want += lit(r.want) + ",";
      }
      c += "static const fp which[] = {" + which + "};\n";
      c += "static const i64 in[][6] = {" + ins + "};\n";
      c += "static const i64 want[] = {" + want + "};\n";
      c += "void cmain(void) {\n  for (unsigned i = 0; i < sizeof want / sizeof want[0]; i++)\n"
           "    if (which[i](in[i][0], in[i][1], in[i][2], in[i][3], in[i][4], in[i][5]) != want[i])\n"
           "      sys_exit(1 + (int)(i % 200));\n  sys_exit(0);\n}\n";
    }
    {
      std::ofstream(dir + "/f.s") << s;
      std::ofstream(dir + "/h.c") << c;
    }
    bool x64 = arch == "x64";
    std::string triple = x64 ? "x86_64-linux-gnu" : "aarch64-linux-gnu";
    std::string as = x64 ? "as" : "aarch64-linux-gnu-as";
    std::string ld = x64 ? "ld" : "aarch64-linux-gnu-ld";
    std::string q = " >" + dir + "/log 2>&1";
    int st = status_of(as + " -o " + dir + "/f.o " + dir + "/f.s" + q);
    if (st != 0) {
      ADD_FAILURE() << "assembly failed:\n" << read_all(dir + "/log");
      return -1;
    }
    if (assemble_only) {
      std::system(("rm -rf " + dir).c_str());
      return 0;
    }
    st = status_of("clang --target=" + triple +
                   " -ffreestanding -fno-builtin -fno-stack-protector -fno-pic -O1 -c -o " + dir +
                   "/h.o " + dir + "/h.c" + q);
    if (st != 0) {
      ADD_FAILURE() << "harness failed:\n" << read_all(dir + "/log");
      return -1;
    }
    st = status_of(ld + " -static -e _start -o " + dir + "/p " + dir + "/h.o " + dir + "/f.o" + q);
    if (st != 0) {
      ADD_FAILURE() << "link failed:\n" << read_all(dir + "/log");
      return -1;
    }
    int r = status_of((x64 ? "" : "qemu-aarch64 ") + dir + "/p");
    if (r == 0) std::system(("rm -rf " + dir).c_str());
    return r;
  }
};

const std::vector<std::string>& arches() {
  static const std::vector<std::string> a = {"x64", "arm64"};
  return a;
}

// The rows as the failing one's text, for the message.
std::string row_text(const Program& p, int status) {
  if (status <= 0 || status > static_cast<int>(p.rows.size())) return "";
  const Program::Row& r = p.rows[status - 1];
  std::string t = "row " + std::to_string(status - 1) + ": f" + std::to_string(r.fn) + "(";
  for (int64_t x : r.in) t += std::to_string(x) + ",";
  return t + ") want " + std::to_string(r.want);
}

const std::vector<std::vector<int64_t>> kInputs = {
    {0}, {1}, {-1}, {7}, {-7}, {8}, {-8}, {1000}, {-1007}, {4095}, {-4096},
    {kMin}, {std::numeric_limits<int64_t>::max()}, {123456789}, {-987654321}};

TEST(IselRun, ArithmeticByConstants) {
  struct Op {
    int64_t op;
    std::vector<int64_t> ks;
  };
  const Op ops[] = {
      {G_O_SLASH, {2, 8, 4096, 1, -1, 3, -4}},
      {G_O_PERCENT, {2, 8, 4096, 1, -1, 3}},
      {G_K_UDIV, {2, 8, 4096, 1, 3}},
      {G_K_UREM, {2, 8, 4096, 1, 3}},
      {G_O_STAR, {1, 3, 5, 6, 8, 9, 0, -4, 4096, 7}},
      {G_O_SHL, {0, 1, 63, 64}},
      {G_O_SHR, {1, 63}},
      {G_K_SHRU, {3, 63}},
      {G_O_PLUS, {0, 7, 5000}},
      {G_O_MINUS, {0, -7, 4096}},
      {G_O_AMP, {-8, 4095, 65535}},
      {G_O_LT, {5000, -4096, 4095, 7}},
      {G_K_UGE, {3, 5000}},
  };
  for (const std::string& arch : arches()) {
    if (!can_run(arch)) GTEST_SKIP() << "no tools for " << arch;
    for (Place how : {Place::Alloc, Place::Mixed, Place::Slots}) {
      Program p;
      for (const Op& o : ops)
        for (int64_t kv : o.ks) {
          FnBuilder f(p.k);
          int32_t b = f.block();
          int32_t x = f.param(b, 0);
          f.ret(b, f.bin(b, o.op, x, f.c(b, kv)));
          FuncId fn = p.add(f, 0, how);
          p.rows_of(fn, kInputs);
        }
      // The minimum divided by -1 wraps; its remainder is 0.
      for (int32_t f = 0; f < kir_fns(p.k); f++) {
        const FuncId fn(f);
        int32_t bin = p.k.fn_first[FuncId(fn)] + 2;
        if (as<OpWords>(p.k, ValueId(bin)).a == G_O_SLASH && as<OpWords>(p.k, ValueId(as<OpWords>(p.k, ValueId(bin)).c)).a == -1) p.rows.push_back({f, {kMin}, kMin});
        if (as<OpWords>(p.k, ValueId(bin)).a == G_O_PERCENT && as<OpWords>(p.k, ValueId(as<OpWords>(p.k, ValueId(bin)).c)).a == -1) p.rows.push_back({f, {kMin}, 0});
      }
      int st = p.run(arch);
      EXPECT_EQ(st, 0) << arch << " " << static_cast<int>(how) << " " << row_text(p, st);
    }
  }
}

// select(c, x, y) in every form: on a value, on a folded comparison with a
// register or immediate right operand, with a folded increment arm.
TEST(IselRun, Selects) {
  for (const std::string& arch : arches()) {
    if (!can_run(arch)) GTEST_SKIP() << "no tools for " << arch;
    for (Place how : {Place::Alloc, Place::Mixed, Place::Slots}) {
      Program p;
      std::vector<std::vector<int64_t>> ins;
      for (int64_t a : {-3, 0, 4, 10, 11})
        for (int64_t b : {-3, 4, 10})
          for (int64_t z : {7, -1}) ins.push_back({a, b, z, 100});
      for (int form = 0; form < 8; form++) {
        FnBuilder f(p.k);
        int32_t bl = f.block();
        int32_t a = f.param(bl, 0), b = f.param(bl, 1), z = f.param(bl, 2), w = f.param(bl, 3);
        int32_t v = -1;
        switch (form) {
          case 0: v = f.op(bl, G_K_SELECT, a, z, w); break;  // on a value
          case 1: v = f.op(bl, G_K_SELECT, f.bin(bl, G_O_LT, a, b), z, w); break;
          case 2: v = f.op(bl, G_K_SELECT, f.bin(bl, G_O_LT, a, f.c(bl, 10)), a, b); break;
          case 3: v = f.op(bl, G_K_SELECT, f.bin(bl, G_O_LT, f.c(bl, 5), a), z, f.c(bl, 9)); break;
          case 4: {
            int32_t inc = f.bin(bl, G_O_PLUS, z, f.c(bl, 1));
            v = f.op(bl, G_K_SELECT, f.bin(bl, G_O_LT, a, b), z, inc);
            break;
          }
          case 5: {
            int32_t inc = f.bin(bl, G_O_PLUS, z, f.c(bl, 1));
            v = f.op(bl, G_K_SELECT, f.bin(bl, G_K_UGE, a, f.c(bl, 4)), inc, z);
            break;
          }
          case 6: v = f.op(bl, G_K_SELECT, f.bin(bl, G_O_EQEQ, a, b), f.c(bl, 3), f.c(bl, -2)); break;
          default: v = f.op(bl, G_K_SELECT, f.bin(bl, G_O_GE, a, b), a, b); break;
        }
        f.ret(bl, v);
        p.rows_of(p.add(f, 0, how), ins);
      }
      int st = p.run(arch);
      EXPECT_EQ(st, 0) << arch << " " << static_cast<int>(how) << " " << row_text(p, st);
    }
  }
}

// A loop that swaps two phis and rotates three each turn.
TEST(IselRun, PhiSwapsAndRotations) {
  for (const std::string& arch : arches()) {
    if (!can_run(arch)) GTEST_SKIP() << "no tools for " << arch;
    for (Place how : {Place::Alloc, Place::Mixed, Place::Slots}) {
      Program p;
      FnBuilder f(p.k);
      int32_t e = f.block(), h = f.block(), y = f.block(), x = f.block();
      int32_t n = f.param(e, 0), a0 = f.param(e, 1), b0 = f.param(e, 2);
      int32_t zero = f.c(e, 0), c1 = f.c(e, 1), c2 = f.c(e, 2), c3 = f.c(e, 3);
      f.jmp(e, h);
      int32_t i = f.phi(h, {e, zero}), a = f.phi(h, {e, a0}), b = f.phi(h, {e, b0});
      int32_t r1 = f.phi(h, {e, c1}), r2 = f.phi(h, {e, c2}), r3 = f.phi(h, {e, c3});
      int32_t c = f.bin(h, G_O_LT, i, n);
      f.br(h, c, y, x);
      int32_t i1 = f.bin(y, G_O_PLUS, i, f.c(y, 1));
      f.jmp(y, h);
      put(p.k, ValueId(i), Phi{PoolList(kir_list(p.k, {e, zero, y, i1})), as<Phi>(p.k, ValueId(i)).slot});
      put(p.k, ValueId(a), Phi{PoolList(kir_list(p.k, {e, a0, y, b})), as<Phi>(p.k, ValueId(a)).slot});
      put(p.k, ValueId(b), Phi{PoolList(kir_list(p.k, {e, b0, y, a})), as<Phi>(p.k, ValueId(b)).slot});
      put(p.k, ValueId(r1), Phi{PoolList(kir_list(p.k, {e, c1, y, r2})), as<Phi>(p.k, ValueId(r1)).slot});
      put(p.k, ValueId(r2), Phi{PoolList(kir_list(p.k, {e, c2, y, r3})), as<Phi>(p.k, ValueId(r2)).slot});
      put(p.k, ValueId(r3), Phi{PoolList(kir_list(p.k, {e, c3, y, r1})), as<Phi>(p.k, ValueId(r3)).slot});
      int32_t m = f.bin(x, G_O_STAR, a, f.c(x, 1000));
      int32_t s = f.bin(x, G_O_PLUS, m, f.bin(x, G_O_STAR, r1, f.c(x, 100)));
      s = f.bin(x, G_O_PLUS, s, f.bin(x, G_O_STAR, r2, f.c(x, 10)));
      s = f.bin(x, G_O_PLUS, s, r3);
      f.ret(x, f.bin(x, G_O_PLUS, s, b));
      p.rows_of(p.add(f, 0, how), {{0, 5, 6}, {1, 5, 6}, {2, 5, 6}, {3, 5, 6}, {7, 5, 6}});
      int st = p.run(arch);
      EXPECT_EQ(st, 0) << arch << " " << static_cast<int>(how) << " " << row_text(p, st);
    }
  }
}

// Calls with six and seven arguments, direct and indirect, with more values
// alive across them than there are callee-saved registers.
TEST(IselRun, Calls) {
  for (const std::string& arch : arches()) {
    if (!can_run(arch)) GTEST_SKIP() << "no tools for " << arch;
    for (Place how : {Place::Alloc, Place::Mixed, Place::Slots}) {
      Program p;
      // f0, f1: the weighted sums of six and of seven parameters.
      for (int n : {6, 7}) {
        FnBuilder f(p.k);
        int32_t b = f.block();
        int32_t acc = f.c(b, 0);
        for (int i = 0; i < n; i++)
          acc = f.bin(b, G_O_PLUS, f.bin(b, G_O_STAR, acc, f.c(b, 10)), f.param(b, i));
        f.ret(b, acc);
        p.add(f, 0, how);
      }
      // f2(x, y): twelve values alive across four calls.
      FnBuilder f(p.k);
      int32_t b = f.block();
      int32_t x = f.param(b, 0), y = f.param(b, 1);
      std::vector<int32_t> live;
      for (int i = 0; i < 12; i++) live.push_back(f.bin(b, G_O_PLUS, x, f.c(b, i * 3 + 1)));
      std::vector<int32_t> six, seven;
      for (int i = 0; i < 6; i++) six.push_back(live[i]);
      for (int i = 0; i < 7; i++) seven.push_back(i == 3 ? y : live[11 - i]);
      int32_t r1 = f.op(b, G_K_CALL, 0, kir_list(p.k, six), 0);
      int32_t r2 = f.op(b, G_K_CALL, 1, kir_list(p.k, seven), 0);
      int32_t fa0 = f.op(b, G_K_FNADDR, 0, 0), fa1 = f.op(b, G_K_FNADDR, 1, 0);
      int32_t r3 = f.op(b, G_K_ICALL, fa0, kir_list(p.k, six), 0);
      int32_t r4 = f.op(b, G_K_ICALL, fa1, kir_list(p.k, seven), 0);
      int32_t acc = f.bin(b, G_O_MINUS, r1, r3);
      acc = f.bin(b, G_O_PLUS, acc, f.bin(b, G_O_MINUS, r2, r4));
      acc = f.bin(b, G_O_PLUS, acc, r2);
      for (int32_t v : live) acc = f.bin(b, G_O_CARET, f.bin(b, G_O_STAR, acc, f.c(b, 3)), v);
      f.ret(b, acc);
      FuncId fn = p.add(f, 0, how);
      auto expect = [](int64_t xv, int64_t yv) {
        std::vector<int64_t> l;
        for (int i = 0; i < 12; i++) l.push_back(xv + i * 3 + 1);
        int64_t s6 = 0, s7 = 0;
        for (int i = 0; i < 6; i++) s6 = s6 * 10 + l[i];
        for (int i = 0; i < 7; i++) s7 = s7 * 10 + (i == 3 ? yv : l[11 - i]);
        uint64_t acc = static_cast<uint64_t>(s7);
        for (int64_t v : l) acc = (acc * 3) ^ static_cast<uint64_t>(v);
        return static_cast<int64_t>(acc);
      };
      for (auto [xv, yv] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {5, -9}, {-100, 77}})
        p.rows.push_back({static_cast<int32_t>(fn.raw()), {xv, yv}, expect(xv, yv)});
      int st = p.run(arch);
      EXPECT_EQ(st, 0) << arch << " " << static_cast<int>(how) << " " << row_text(p, st);
    }
  }
}

// A compare-and-swap whose new value lives in a slot, and a checked
// addition that overflows into its stub.
TEST(IselRun, CasAndOverflowStub) {
  for (const std::string& arch : arches()) {
    if (!can_run(arch)) GTEST_SKIP() << "no tools for " << arch;
    Program p;
    {
      // f0(old, new): a slot word holds old; CAS it from old to new; the
      // result is the value read times 1000 plus the word afterwards.
      FnBuilder f(p.k);
      int32_t b = f.block();
      int32_t o = f.param(b, 0), n = f.param(b, 1);
      int32_t addr = f.op(b, G_K_SLOTADDR, 0);
      f.op(b, G_K_STORE, addr, 0, o);
      int32_t expect = f.bin(b, G_O_PLUS, o, f.c(b, 0));
      int32_t r = f.op(b, G_K_ATOMIC, 484, kir_list(p.k, {addr, expect, n}));
      int32_t after = f.op(b, G_K_LOAD, addr, 0, 8);
      f.ret(b, f.bin(b, G_O_PLUS, f.bin(b, G_O_STAR, r, f.c(b, 1000)), after));
      p.add(f, 1, Place::Slots);
    }
    {
      FnBuilder f(p.k);
      int32_t b = f.block();
      int32_t x = f.param(b, 0), y = f.param(b, 1);
      f.op(b, G_K_CHKOVF, G_O_PLUS * 32 + 17, x, y);
      f.ret(b, f.bin(b, G_O_PLUS, x, y));
      p.add(f);
    }
    p.rows.push_back({0, {5, 9}, 5009});
    p.rows.push_back({1, {5, 9}, 14});
    int st = p.run(arch);
    EXPECT_EQ(st, 0) << arch << " " << row_text(p, st);
    p.rows.clear();
    p.callable = {1};
    st = p.run(arch, "void cmain(void) { E_f1(9223372036854775807LL, 1, 0, 0, 0, 0); sys_exit(0); }\n");
    EXPECT_EQ(st, 42) << arch;
  }
}

// Loads and stores through folded element addresses (register and constant
// indexes, bytes and words) and paired accesses, on arrays of the harness,
// whose C code computes the expected values itself.
TEST(IselRun, MemoryAccesses) {
  for (const std::string& arch : arches()) {
    if (!can_run(arch)) GTEST_SKIP() << "no tools for " << arch;
    for (Place how : {Place::Alloc, Place::Mixed, Place::Slots}) {
      Program p;
      // f0(p, n): the sum of the n words at p; f1(p, n): s * 3 + b over n bytes.
      for (int scale : {8, 1}) {
        FnBuilder f(p.k);
        int32_t e = f.block(), h = f.block(), y = f.block(), x = f.block();
        int32_t ptr = f.param(e, 0), n = f.param(e, 1), zero = f.c(e, 0);
        f.jmp(e, h);
        int32_t i = f.phi(h, {e, zero}), sum = f.phi(h, {e, zero});
        f.br(h, f.bin(h, G_O_LT, i, n), y, x);
        int32_t v = f.op(y, G_K_LOAD, f.op(y, G_K_ELEMADDR, ptr, i, scale), 0, scale == 8 ? 8 : 1);
        int32_t s1 = scale == 8 ? f.bin(y, G_O_PLUS, sum, v)
                                : f.bin(y, G_O_PLUS, f.bin(y, G_O_STAR, sum, f.c(y, 3)), v);
        int32_t i1 = f.bin(y, G_O_PLUS, i, f.c(y, 1));
        f.jmp(y, h);
        put(p.k, ValueId(i), Phi{PoolList(kir_list(p.k, {e, zero, y, i1})), as<Phi>(p.k, ValueId(i)).slot});
        put(p.k, ValueId(sum), Phi{PoolList(kir_list(p.k, {e, zero, y, s1})), as<Phi>(p.k, ValueId(sum)).slot});
        f.ret(x, sum);
        p.add(f, 0, how);
      }
      {
        // f2(p, i, x): p[i] = x (register index); p[3] = x + 1 (constant
        // index, displacement 8); a byte of -x at byte 5 of p[1]; the words
        // p[0] and p[1] read as a pair; the sign-extended byte and a
        // 4-byte load added in.
        FnBuilder f(p.k);
        int32_t b = f.block();
        int32_t ptr = f.param(b, 0), i = f.param(b, 1), xv = f.param(b, 2);
        f.op(b, G_K_STORE, f.op(b, G_K_ELEMADDR, ptr, i, 8), 0, xv);
        f.op(b, G_K_STORE, f.op(b, G_K_ELEMADDR, ptr, f.c(b, 3), 8), 8, f.bin(b, G_O_PLUS, xv, f.c(b, 1)));
        f.op(b, G_K_STORE1, f.op(b, G_K_ELEMADDR, ptr, f.c(b, 13), 1), 0, f.op(b, G_K_NEG, xv));
        int32_t w0 = f.op(b, G_K_LOAD, ptr, 0, 8), w1 = f.op(b, G_K_LOAD, ptr, 8, 8);
        int32_t sb = f.op(b, G_K_LOAD, f.op(b, G_K_ELEMADDR, ptr, f.c(b, 13), 1), 0, -1);
        int32_t wd = f.op(b, G_K_LOAD, ptr, 32, -4);
        int32_t r = f.bin(b, G_O_PLUS, f.bin(b, G_O_STAR, w0, f.c(b, 1000)), w1);
        r = f.bin(b, G_O_PLUS, f.bin(b, G_O_STAR, r, f.c(b, 1000)), sb);
        f.ret(b, f.bin(b, G_O_PLUS, f.bin(b, G_O_STAR, r, f.c(b, 1000)), wd));
        p.add(f, 0, how);
      }
      p.callable = {0, 1, 2};
      int st = p.run(arch,
                     "static i64 w[6] = {5, -7, 11, 13, 1 << 20, -100};\n"
                     "static unsigned char u[5] = {200, 3, 255, 0, 77};\n"
                     "void cmain(void) {\n"
                     "  i64 s = 0; for (int i = 0; i < 6; i++) s += w[i];\n"
                     "  if (E_f0((i64)w, 6, 0, 0, 0, 0) != s) sys_exit(1);\n"
                     "  if (E_f0((i64)w, 0, 0, 0, 0, 0) != 0) sys_exit(2);\n"
                     "  i64 t = 0; for (int i = 0; i < 5; i++) t = t * 3 + u[i];\n"
                     "  if (E_f1((i64)u, 5, 0, 0, 0, 0) != t) sys_exit(3);\n"
                     "  i64 m[6] = {0, 0, 0, 0, 0, 0};\n"
                     "  i64 got = E_f2((i64)m, 0, 9, 0, 0, 0);\n"
                     "  if (m[0] != 9 || m[4] != 10 || ((unsigned char *)m)[13] != 247) sys_exit(4);\n"
                     "  i64 w1 = m[1];\n"
                     "  if (got != ((9 * 1000 + w1) * 1000 - 9) * 1000 + 10) sys_exit(5);\n"
                     "  sys_exit(0);\n}\n");
      EXPECT_EQ(st, 0) << arch << " " << static_cast<int>(how);
    }
  }
}

// Every form that selection writes assembles with the macro files of both
// targets, whatever the places of the values.
TEST(IselRun, EveryFormAssembles) {
  for (const std::string& arch : arches()) {
    if (!can_run(arch)) GTEST_SKIP() << "no tools for " << arch;
    for (Place how : {Place::Alloc, Place::Mixed, Place::Slots}) {
      Program p;
      FnBuilder f(p.k);
      int32_t b = f.block();
      int32_t x = f.param(b, 0), y = f.param(b, 1), q = f.param(b, 2);
      auto keep = [&](int32_t v) { f.setlocal(b, 0, v); };
      // Element accesses: constant and register indexes, bytes and words.
      for (int64_t w : {8, 4, -4, 2, -2, 1, -1}) keep(f.op(b, G_K_LOAD, f.op(b, G_K_ELEMADDR, x, f.c(b, 3), 8), 8, w));
      keep(f.op(b, G_K_LOAD, f.op(b, G_K_ELEMADDR, x, y, 8), 0, 8));
      keep(f.op(b, G_K_LOAD, f.op(b, G_K_ELEMADDR, x, y, 1), 0, -1));
      f.op(b, G_K_STORE, f.op(b, G_K_ELEMADDR, x, y, 8), 0, q);
      f.op(b, G_K_STORE1, f.op(b, G_K_ELEMADDR, x, y, 1), 0, q);
      int32_t s2 = f.op(b, G_K_STORE1, x, 16, q);
      p.k.flags[ValueId(s2)] = G_MC_W2;
      int32_t s4 = f.op(b, G_K_STORE1, x, 20, q);
      p.k.flags[ValueId(s4)] = G_MC_W4;
      keep(f.op(b, G_K_ELEMADDR, x, y, 8));
      keep(f.op(b, G_K_ELEMADDR, x, y, 24));
      // Pairs.
      int32_t l0 = f.op(b, G_K_LOAD, q, 0, 8), l1 = f.op(b, G_K_LOAD, q, 8, 8);
      f.op(b, G_K_STORE, q, 32, l0);
      f.op(b, G_K_STORE, q, 40, l1);
      // Atomics of every kind and width.
      f.op(b, G_K_ATOMIC, 1004, 0, 0);
      for (int kind = 1; kind <= 9; kind++)
        for (int w : {1, 2, 4, 8}) {
          int64_t code = kind * 100 + w * 10 + (kind + w) % 5;
          int32_t list = kind == 4 ? kir_list(p.k, {x, y, q}) : kind == 1 ? kir_list(p.k, {x}) : kir_list(p.k, {x, y});
          int32_t v = f.op(b, G_K_ATOMIC, code, list, 0);
          if (kind != 2) keep(v);
        }
      // Checks, tests and conversions.
      f.op(b, G_K_CHKIDX, y, q);
      keep(f.op(b, G_K_MASKIDX, y, q, 0));
      keep(f.op(b, G_K_MASKIDX, y, q, 1));
      f.op(b, G_K_CHKDIV, y);
      f.op(b, G_K_TRAPNZ, y);
      for (int c : {0, 1}) f.op(b, G_K_CHKCAST, y, 0, c);
      for (int c : {0, 2, 3, 4}) f.op(b, G_K_CHKCAST, y, 7, c);
      for (int64_t op : {G_O_PLUS, G_O_MINUS, G_O_STAR})
        for (int bytes : {1, 2, 4, 8})
          for (bool sg : {false, true}) {
            int64_t code = op * 32 + bytes * 2 + (sg ? 1 : 0);
            f.op(b, G_K_CHKOVF, code, x, y);
            keep(f.op(b, G_K_OVF, code, x, y));
          }
      keep(f.op(b, G_K_OVF, G_O_SLASH * 32 + 17, x, y));
      keep(f.op(b, G_K_OVF, 0 * 32 + 4 * 2 + 1, x, y));
      f.op(b, G_K_CHKOVF, G_O_MINUS * 32 + 17, f.c(b, 0), y);
      keep(f.op(b, G_K_NEG, y));
      for (int op : {G_K_NEG, G_K_NOT, G_K_SETNZ}) keep(f.op(b, op, x));
      for (int w : {1, 2, 4})
        for (int sg : {0, 1}) keep(f.op(b, G_K_EXT, x, w, sg));
      for (int cv = 1; cv <= 12; cv++) keep(f.op(b, G_K_CVT, cv, x));
      // Every operator, with a register and with a small constant.
      for (int64_t op : {121, 122, 123, 124, 125, 126, 130, 131, 112, 113, 200, 205, 206, 207,
                         208, 209, 230, 106, 107, 127, 108, 128, 109, 201, 202, 203, 204})
        for (int32_t r : {y, f.c(b, 5)}) keep(f.bin(b, op, x, r));
      for (int64_t op = 210; op <= 229; op++) keep(f.bin(b, op, x, y));
      // Names and addresses.
      keep(f.op(b, G_K_HLOAD, x, 8));
      keep(f.op(b, G_K_SLOTADDR, 1));
      keep(f.op(b, G_K_STR, 1));
      keep(f.op(b, G_K_ARENAADDR, 1));
      keep(f.op(b, G_K_FLIT, 1));
      keep(f.op(b, G_K_RTSYM, 0));
      keep(f.op(b, G_K_GLOBAL, 3));
      keep(f.op(b, G_K_GLOBALADDR, 3));
      f.op(b, G_K_SETGLOBAL, 3, y);
      keep(f.op(b, G_K_FNADDR, 0, 0));
      keep(f.op(b, G_K_FNADDR, 0, 1));
      // Calls.
      for (int id : {50, 51, 75, 123, 134, 135, 136, 137})
        keep(f.op(b, G_K_RTCALL, id, kir_list(p.k, {x, y, q}), 0));
      keep(f.op(b, G_K_CCALL, 4, kir_list(p.k, {x, y}), 4 | 1));
      keep(f.op(b, G_K_CCALL, 4, 0, 2));
      int32_t pc = f.op(b, G_K_CALL, 0, kir_list(p.k, {x}), 1);
      keep(f.op(b, G_K_FAILID, pc));
      keep(pc);
      // Selects.
      keep(f.op(b, G_K_SELECT, x, y, q));
      keep(f.op(b, G_K_SELECT, f.bin(b, G_O_LT, x, y), y, q));
      keep(f.op(b, G_K_SELECT, f.bin(b, G_O_LT, x, f.c(b, 9)), y, f.bin(b, G_O_PLUS, y, f.c(b, 1))));
      f.ret(b, f.local(b, 0));
      FuncId fn = p.add(f, 4, how);
      mem2reg(p.k, fn);
      ASSERT_EQ(testing::check_wf(p.k, fn, true), "");
      EXPECT_EQ(p.run(arch, "void cmain(void) { sys_exit(0); }\n", true), 0)
          << arch << " " << static_cast<int>(how);
    }
  }
}

// Generated pure SSA functions: arithmetic, compares, selects, branches and
// counted loops, through the optimiser's SSA construction.
struct PureGen {
  std::mt19937 rng;
  Kir& k;
  FnBuilder f;
  static constexpr int kSlots = 6;
  int loops = 0;
  PureGen(Kir& kir, uint32_t seed) : rng(seed), k(kir), f(kir) {}
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  int32_t val(int32_t b) {
    int w = pick(6);
    if (w == 0) return f.c(b, pick(20) - 10);
    if (w == 1) return f.c(b, (pick(2) ? 1 : -1) * (4000 + pick(300)));
    return f.local(b, pick(kSlots));
  }
  void set(int32_t b, int32_t v) { f.setlocal(b, pick(kSlots), v); }
  int32_t body(int32_t b, int depth) {
    static constexpr int64_t kBin[] = {G_O_PLUS, G_O_MINUS, G_O_STAR, G_O_AMP, G_O_PIPE,
                                       G_O_CARET, G_O_LT, G_O_GE, G_O_EQEQ, G_K_ULT, G_K_UGE};
    static constexpr int64_t kDivs[] = {1, 2, 3, 8, 4096, -1, -4, 7};
    int n = 1 + pick(6);
    for (int i = 0; i < n; i++) {
      int what = pick(depth >= 2 ? 5 : 7);
      if (what == 0) {
        set(b, f.bin(b, kBin[pick(11)], val(b), val(b)));
      } else if (what == 1) {
        int64_t op = std::vector<int64_t>{G_O_SLASH, G_O_PERCENT, G_K_UDIV, G_K_UREM, G_O_SHL,
                                          G_O_SHR, G_K_SHRU, G_O_STAR}[pick(8)];
        int64_t kv = kDivs[pick(8)];
        if (op == G_O_SHL || op == G_O_SHR || op == G_K_SHRU) kv = std::vector<int64_t>{0, 1, 5, 63}[pick(4)];
        if (op == G_K_UDIV || op == G_K_UREM) kv = std::vector<int64_t>{1, 2, 8, 4096, 3}[pick(5)];
        set(b, f.bin(b, op, val(b), f.c(b, kv)));
      } else if (what == 2) {
        int32_t cmp = f.bin(b, pick(2) ? G_O_LT : G_K_UGT, val(b), val(b));
        int32_t y = val(b);
        int32_t other = pick(2) ? f.bin(b, G_O_PLUS, y, f.c(b, 1)) : val(b);
        set(b, pick(2) ? f.op(b, G_K_SELECT, cmp, y, other) : f.op(b, G_K_SELECT, cmp, other, y));
      } else if (what == 3) {
        set(b, f.op(b, pick(2) ? G_K_NEG : G_K_NOT, val(b)));
      } else if (what == 4) {
        set(b, f.op(b, G_K_SELECT, val(b), val(b), val(b)));
      } else if (what == 5) {
        int32_t t = f.block(), e = f.block(), j = f.block();
        f.br(b, f.bin(b, pick(2) ? G_O_LT : G_O_NE, val(b), val(b)), t, e);
        f.jmp(body(t, depth + 1), j);
        f.jmp(body(e, depth + 1), j);
        b = j;
      } else {
        int32_t cnt = kSlots + loops++;
        f.setlocal(b, cnt, f.c(b, 0));
        int32_t h = f.block(), lb = f.block(), x = f.block();
        f.jmp(b, h);
        f.br(h, f.bin(h, G_O_LT, f.local(h, cnt), f.c(h, 1 + pick(4))), lb, x);
        int32_t end = body(lb, depth + 1);
        f.setlocal(end, cnt, f.bin(end, G_O_PLUS, f.local(end, cnt), f.c(end, 1)));
        f.jmp(end, h);
        b = x;
      }
    }
    return b;
  }
};

TEST(IselRun, GeneratedFunctions) {
  const int kFns = 3000, kPerBinary = 750;
  for (const std::string& arch : arches()) {
    if (!can_run(arch)) GTEST_SKIP() << "no tools for " << arch;
    for (int batch = 0; batch < kFns / kPerBinary; batch++) {
      Program p;
      for (int i = 0; i < kPerBinary; i++) {
        uint32_t seed = static_cast<uint32_t>(batch * kPerBinary + i + 1);
        PureGen gen(p.k, seed);
        int32_t entry = gen.f.block();
        for (int s = 0; s < PureGen::kSlots; s++)
          gen.f.setlocal(entry, s, s < 3 ? gen.f.param(entry, s) : gen.f.c(entry, s * 1000 - 2500));
        int32_t last = gen.body(entry, 0);
        gen.f.ret(last, gen.f.local(last, gen.pick(PureGen::kSlots)));
        Place how = seed % 3 == 0 ? Place::Mixed : seed % 7 == 0 ? Place::Slots : Place::Alloc;
        FuncId fn = p.add(gen.f, PureGen::kSlots + gen.loops, how);
        split_critical_edges(p.k, fn);
        mem2reg(p.k, fn);
        if (seed % 2 == 0) simplify(p.k, fn);
        ASSERT_EQ(testing::check_wf(p.k, fn, true), "") << "seed " << seed;
        p.rows_of(fn, {{3, -5, 100}, {kMin, 7, -1}, {-1007, 4096, 12345}});
      }
      int st = p.run(arch);
      EXPECT_EQ(st, 0) << arch << " batch " << batch << " " << row_text(p, st);
    }
  }
}

}  // namespace
}  // namespace kvc
