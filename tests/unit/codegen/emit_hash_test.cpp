// Hash and equality routines on hand-built types and KIR: the routine each
// type is given (runtime routine or queued label, one label per type up to
// same_type, separate queues for hash and equality), the exact text of the
// generated routines, and programs that run them on linux-x64 and (under
// qemu) linux-arm64 for the values that only hand-built KIR reaches: null
// and empty values, interface tags no case has, fixed arrays stored in a
// struct, boxed and in-place optionals.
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
#include "codegen/emit_hash.h"
#include "codegen/emit_types.h"
#include "codegen/emitter.h"
#include "codegen/paths.h"
#include "driver/backend.h"
#include "ir/rtcalls.h"
#include "link/link.h"
#include "lower/lower.h"

namespace kvc {
namespace {

using testing::FnBuilder;

constexpr uint64_t kK = 0x9E3779B97F4A7C15ull;

uint64_t mix(uint64_t h, uint64_t v) { return (((h << 5) | (h >> 59)) ^ v) * kK; }

uint64_t mem_hash(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return (h ^ bytes.size()) * kK;
}

std::string i64s(uint64_t v) { return std::to_string(static_cast<int64_t>(v)); }

const char* kSource =
    "struct P { x: i64; y: i64; }\n"
    "struct E {}\n"
    "enum Shape { Circle(r: i64), Empty }\n"
    "extern struct W { a: u8[3]; b: i64; }\n";

// The checker of kSource, lowering's layouts, and a KIR to build into.
struct Prog {
  test::Checked c{kSource};
  Kir k = kir_new();
  std::vector<std::string> files = {"<prelude>", "p.kv"};
  PathState paths;
  CheckedProgram checked{c.c()};
  Lowerer lw{lowerer_new(checked, 0, 0, "linux-x64")};
  Lowered low;
  EmitSource src{k, c.program(), c.inst(), low, files, paths, 0, nullptr};
  TypeId bytes_t;

  Prog() {
    low.layouts = lowered_of(lw).layouts;
    bytes_t = add(G_TK_ARRAY, G_TY_U8);
  }
  Checker& ck() { return c.c(); }
  TypeId add(int64_t kind, int64_t a) { return types_add(ck().types, kind, a, 0); }
  TypeId add(int64_t kind, TypeId a) { return add(kind, a.raw()); }
  TypeId decl_ty(int64_t kind, const char* name) { return add(kind, c.decl(name)); }
  int32_t rt(const char* n) { return rt_id(n); }

  // kivo_main: calls K_kivo_fn_init, then `body`, and returns 0.
  void main(const std::function<void(FnBuilder&, int32_t)>& body) {
    FnBuilder f(k);
    int32_t b = f.block();
    f.call(b, c.name("kivo_fn_init"), {});
    body(f, b);
    f.ret(b, f.c(b, 0));
    f.finish(0, true, "kivo_main");
  }

  // Prints the i64 or bool v as one line.
  void println(FnBuilder& f, int32_t b, TypeId t, int32_t v) {
    int32_t buf = f.op(b, G_K_RTCALL, rt("rt_buf_new"), kir_list(k, {f.c(b, 0)}));
    f.op(b, G_K_PRINT, t, buf, v);
    int32_t s = f.op(b, G_K_RTCALL, rt("rt_arr_to_str"), kir_list(k, {buf}));
    f.op(b, G_K_RTCALL, rt("rt_println"), kir_list(k, {s}));
    f.op(b, G_K_RTCALL, rt("rt_str_release"), kir_list(k, {s}));
    f.op(b, G_K_DROP, bytes_t, buf);
  }
  void hash(FnBuilder& f, int32_t b, TypeId t, int32_t v) {
    println(f, b, TY_I64, f.op(b, G_K_HASH, t, v));
  }
  void equal(FnBuilder& f, int32_t b, TypeId t, int32_t x, int32_t y) {
    println(f, b, TY_BOOL, f.op(b, G_K_EQUAL, t, x, y));
  }
  int32_t alloc(FnBuilder& f, int32_t b, int64_t bytes) {
    return f.op(b, G_K_RTCALL, rt("rt_alloc"), kir_list(k, {f.c(b, bytes)}));
  }
};

// The text of the type's generated hash and equality routines, each
// written into an Emitter of its own.
std::pair<std::string, std::string> routines(Prog& p, TypeId t) {
  Emitter h, q;
  hash_target(p.src, h, t);
  emit_hash_fn(p.src, h, h.hashes.rows[0].type, h.hashes.rows[0].label);
  eq_target(p.src, q, t);
  emit_eq_fn(p.src, q, q.equals.rows[0].type, q.equals.rows[0].label);
  return {h.text, q.text};
}

// The closing lines of every equality routine: Lk2 equal, Lk3 unequal.
const std::string kEqEnd = "Lk2:\n\t_LI rdi, 1\n\t_RET\nLk3:\n\t_LI rdi, 0\n\t_RET\n";
const std::string kEqOpen = "Le1:\n\t_BEQ rdi, rsi, Lk2\n\t_BZ rdi, Lk3\n\t_BZ rsi, Lk3\n";
const std::string kFrame = "Lh1:\n\t_ENTER 4\n\t_BNZ rdi, Lk2\n\t_LEAVE\nLk2:\n\t_STL rdi, 0\n";

TEST(HashRoutines, TextOfEachBody) {
  Prog p;
  const TypeId pt = p.decl_ty(G_TK_STRUCT, "P");
  const TypeId words = p.add(G_TK_ARRAY, G_TY_I64);
  const std::string mixed = "\t_MOV rsi, rdi\n\t_LDL rdi, 1\n\t_CALL rt_hash_mix\n\t_STL rdi, 1\n";
  const std::string loop_head =
      "\t_LDL rsi, 2\n\t_LDL rdi, 0\n\t_LD rdx, rdi, 0\n\t_BGE rsi, rdx, Lk";
  const std::string next = "\t_LDL rsi, 2\n\t_ADDI rsi, 1\n\t_STL rsi, 2\n\t_JMP Lk";
  const std::string eq_arr = "\t_LD rdx, rdi, 0\n\t_LD rcx, rsi, 0\n\t_BNE rdx, rcx, Lk3\n";
  const std::string eq_loop_start =
      "\t_ENTER 4\n\t_STL rdi, 0\n\t_STL rsi, 1\n\t_LI rdi, 0\n\t_STL rdi, 2\n";
  struct Row {
    const char* what;
    TypeId type;
    std::string hash, eq;
  };
  const Row rows[] = {
      {"struct", pt,
       kFrame + "\t_LI rdi, 2\n\t_STL rdi, 1\n\t_LDL rsi, 0\n\t_LD rdi, rsi, 0\n\t_CALL rt_hash_int\n" +
           mixed + "\t_LDL rsi, 0\n\t_LD rdi, rsi, 8\n\t_CALL rt_hash_int\n" + mixed +
           "\t_LDL rdi, 1\n\t_LEAVE\n",
       kEqOpen + "\t_ENTER 2\n\t_STL rdi, 0\n\t_STL rsi, 1\n\t_LDL rdi, 0\n\t_LD rdi, rdi, 0\n"
                 "\t_LDL rsi, 1\n\t_LD rsi, rsi, 0\n\t_CALL rt_eq_int\n\t_BZ rdi, Lk4\n"
                 "\t_LDL rdi, 0\n\t_LD rdi, rdi, 8\n\t_LDL rsi, 1\n\t_LD rsi, rsi, 8\n"
                 "\t_CALL rt_eq_int\n\t_BZ rdi, Lk4\n\t_LI rdi, 1\n\t_LEAVE\nLk4:\n\t_LI rdi, 0\n"
                 "\t_LEAVE\n" + kEqEnd},
      {"array of words", words,
       kFrame + "\t_LD rdi, rdi, 0\n\t_CALL rt_hash_int\n\t_STL rdi, 1\n\t_LI rdi, 0\n"
                "\t_STL rdi, 2\nLk3:\n" + loop_head + "4\n\t_LD rdi, rdi, 16\n"
                "\t_LDX rdi, rdi, rsi\n\t_CALL rt_hash_int\n" + mixed + next + "3\nLk4:\n"
                "\t_LDL rdi, 1\n\t_LEAVE\n",
       kEqOpen + eq_arr + eq_loop_start + "Lk4:\n" + loop_head + "5\n\t_LD rdi, rdi, 16\n"
                 "\t_LDX rdi, rdi, rsi\n\t_STL rdi, 3\n\t_LDL rsi, 1\n\t_LD rsi, rsi, 16\n"
                 "\t_LDL rdx, 2\n\t_LDX rsi, rsi, rdx\n\t_LDL rdi, 3\n\t_CALL rt_eq_int\n"
                 "\t_BZ rdi, Lk6\n" + next + "4\nLk5:\n\t_LI rdi, 1\n\t_LEAVE\nLk6:\n"
                 "\t_LI rdi, 0\n\t_LEAVE\n" + kEqEnd},
      // Elements stored by value, 16 bytes each, passed by address; the
      // element routine's label is asked for before the loop's labels.
      {"array of structs", p.add(G_TK_ARRAY, pt),
       kFrame + "\t_LD rdi, rdi, 0\n\t_CALL rt_hash_int\n\t_STL rdi, 1\n\t_LI rdi, 0\n"
                "\t_STL rdi, 2\nLk4:\n" + loop_head + "5\n\t_LD rdi, rdi, 16\n\t_MULI rsi, 16\n"
                "\t_ADD rdi, rsi\n\t_CALL Lh3\n" + mixed + next + "4\nLk5:\n\t_LDL rdi, 1\n"
                "\t_LEAVE\n",
       kEqOpen + eq_arr + eq_loop_start + "Lk5:\n" + loop_head + "6\n\t_LD rdi, rdi, 16\n"
                 "\t_MULI rsi, 16\n\t_ADD rdi, rsi\n\t_STL rdi, 3\n\t_LDL rsi, 1\n"
                 "\t_LD rsi, rsi, 16\n\t_LDL rdx, 2\n\t_MULI rdx, 16\n\t_ADD rsi, rdx\n"
                 "\t_LDL rdi, 3\n\t_CALL Le4\n\t_BZ rdi, Lk7\n" + next + "5\nLk6:\n"
                 "\t_LI rdi, 1\n\t_LEAVE\nLk7:\n\t_LI rdi, 0\n\t_LEAVE\n" + kEqEnd},
      {"byte array", p.bytes_t,
       kFrame + "\t_LD rsi, rdi, 0\n\t_LD rdi, rdi, 16\n\t_CALL rt_mem_hash\n\t_LEAVE\n",
       kEqOpen + eq_arr + "\t_LD rdi, rdi, 16\n\t_LD rsi, rsi, 16\n\t_JMP rt_mem_eq\n" + kEqEnd},
      {"scalar optional", p.add(G_TK_OPT, G_TY_I64),
       "Lh1:\n\t_BZ rdi, Lk2\n\t_ANDI3 rsi, rdi, 1\n\t_BZ rsi, Lk3\n\t_SARI rdi, 2\n"
       "\t_JMP rt_hash_int\nLk3:\n\t_LD rdi, rdi, 0\n\t_JMP rt_hash_int\nLk2:\n\t_RET\n",
       kEqOpen + "\t_ANDI3 rdx, rdi, 1\n\t_BNZ rdx, Lk3\n\t_ANDI3 rdx, rsi, 1\n\t_BNZ rdx, Lk3\n"
                 "\t_LD rdi, rdi, 0\n\t_LD rsi, rsi, 0\n\t_JMP rt_eq_int\n" + kEqEnd},
      // One case (Circle, tag 1); Empty carries nothing.
      {"union", p.decl_ty(G_TK_UNION, "Shape"),
       "Lh1:\n\t_ENTER 2\n\t_BZ rdi, Lk3\n\t_MOV rsi, rdi\n\t_SHRI rsi, 48\n"
       "\t_LI rdx, 281474976710655\n\t_AND rdi, rdx\n\t_STL rsi, 0\n\t_BEQI rsi, 1, Lk4\n"
       "\t_LI rdi, 0\n\t_JMP Lk2\nLk4:\n\t_CALL Lh5\n\t_JMP Lk2\nLk2:\n\t_MOV rsi, rdi\n"
       "\t_LDL rdi, 0\n\t_CALL rt_hash_mix\nLk3:\n\t_LEAVE\n",
       kEqOpen + "\t_MOV rdx, rdi\n\t_SHRI rdx, 48\n\t_MOV rcx, rsi\n\t_SHRI rcx, 48\n"
                 "\t_BNE rdx, rcx, Lk3\n\t_LI r8, 281474976710655\n\t_AND rdi, r8\n"
                 "\t_AND rsi, r8\n\t_BNEI rdx, 1, Lk4\n\t_JMP Le5\nLk4:\n\t_LI rdi, 1\n\t_RET\n" +
           kEqEnd},
      {"Sealed value", p.add(G_TK_SEALED, words), "Lh1:\n\t_LD rdi, rdi, 0\n\t_JMP Lh2\n",
       kEqOpen + "\t_LD rdi, rdi, 0\n\t_LD rsi, rsi, 0\n\t_JMP Le4\n" + kEqEnd},
      // An optional of a Sealed value holds the Sealed word shifted or
      // boxed: unwrapped before the Sealed routine, none answered first.
      {"optional of a Sealed value", p.add(G_TK_OPT, p.add(G_TK_SEALED, words)),
       "Lh1:\n\t_BZ rdi, Lk2\n\t_ANDI3 rsi, rdi, 1\n\t_BZ rsi, Lk3\n\t_SARI rdi, 2\n\t_JMP Lh4\n"
       "Lk3:\n\t_LD rdi, rdi, 0\n\t_JMP Lh4\nLk2:\n\t_RET\n",
       kEqOpen + "\t_ANDI3 rdx, rdi, 1\n\t_BZ rdx, Lk5\n\t_SARI rdi, 2\n\t_JMP Lk6\nLk5:\n"
                 "\t_LD rdi, rdi, 0\nLk6:\n\t_ANDI3 rdx, rsi, 1\n\t_BZ rdx, Lk7\n\t_SARI rsi, 2\n"
                 "\t_JMP Lk8\nLk7:\n\t_LD rsi, rsi, 0\nLk8:\n\t_JMP Le4\n" + kEqEnd},
  };
  for (const Row& r : rows) {
    const auto [hash, eq] = routines(p, r.type);
    // Each routine has a symbol of its own before its local label.
    EXPECT_EQ(hash, "kivo_hash_1:\n" + r.hash) << r.what;
    EXPECT_EQ(eq, "kivo_eq_1:\n" + r.eq) << r.what;
  }
  // A struct without fields: the null test, then m = 0 as the hash, and
  // any two non-null values equal.
  const auto [hash, eq] = routines(p, p.decl_ty(G_TK_STRUCT, "E"));
  EXPECT_EQ(hash, "kivo_hash_1:\n" + kFrame + "\t_LI rdi, 0\n\t_STL rdi, 1\n\t_LDL rdi, 1\n\t_LEAVE\n");
  EXPECT_EQ(eq, "kivo_eq_1:\n" + kEqOpen + "\t_ENTER 2\n\t_STL rdi, 0\n\t_STL rsi, 1\n\t_LI rdi, 1\n\t_LEAVE\n"
                          "Lk4:\n\t_LI rdi, 0\n\t_LEAVE\n" + kEqEnd);
  // A fixed array stored in the struct is hashed and compared over its
  // three bytes; the field after it is read at its aligned offset.
  const auto [whash, weq] = routines(p, p.decl_ty(G_TK_STRUCT, "W"));
  EXPECT_NE(whash.find("\t_LDL rsi, 0\n\t_MOV rdi, rsi\n\t_ADDI rdi, 0\n\t_LI rsi, 3\n"
                       "\t_CALL rt_mem_hash\n"),
            std::string::npos)
      << whash;
  EXPECT_NE(whash.find("\t_LD rdi, rsi, 8\n\t_CALL rt_hash_int\n"), std::string::npos);
  EXPECT_NE(weq.find("\t_ADDI rsi, 0\n\t_LI rdx, 3\n\t_CALL rt_mem_eq\n"), std::string::npos)
      << weq;
}

TEST(HashRoutines, TargetsAndQueues) {
  Prog p;
  Checker& ck = p.ck();
  const TypeId pt = p.decl_ty(G_TK_STRUCT, "P");
  const TypeId words = p.add(G_TK_ARRAY, G_TY_I64);
  const TypeId fixed = p.add(G_TK_ARRAY, G_TY_I64);
  ck.types.term[static_cast<size_t>(fixed.raw())] = 4;  // i64[3]
  Emitter e;
  // Runtime routines: no queue entry, no label taken.
  struct Row {
    TypeId type;
    const char *hash, *eq;
  };
  const Row runtime[] = {
      {TY_STRING, "rt_str_hash", "rt_str_eq0"},
      {p.add(G_TK_OPT, G_TY_STRING), "rt_str_hash", "rt_str_eq0"},  // none is the pointer 0
      {TY_I128, "__rt_w_hash", "__rt_w_eq"},
      {p.add(G_TK_OPT, G_TY_I128), "__rt_w_hash", "__rt_w_eq_opt"},
      {TY_F64, "rt_hash_int", "rt_eq_int"},
      {p.add(G_TK_REF, pt), "rt_hash_int", "rt_eq_int"},
      {p.add(G_TK_OPT, G_TY_ARENA), "rt_hash_int", "rt_eq_int"},
      {p.add(G_TK_SHARED, G_TY_STRING), "rt_str_hash", "rt_str_eq0"},
  };
  for (const Row& r : runtime) {
    EXPECT_EQ(hash_target(p.src, e, r.type), r.hash) << type_name(ck, r.type);
    EXPECT_EQ(eq_target(p.src, e, r.type), r.eq) << type_name(ck, r.type);
  }
  EXPECT_EQ(e.label_count, 0);
  // One label per type up to same_type: an array whatever its length, a
  // View as its array, a second id of the same array; a struct also as an
  // optional, a Shared content and a Sealed struct.
  EXPECT_EQ(hash_target(p.src, e, words), "Lh1");
  EXPECT_EQ(hash_target(p.src, e, fixed), "Lh1");
  EXPECT_EQ(hash_target(p.src, e, p.add(G_TK_VIEW, G_TY_I64)), "Lh1");
  EXPECT_EQ(hash_target(p.src, e, p.add(G_TK_ARRAY, G_TY_I64)), "Lh1");
  EXPECT_EQ(hash_target(p.src, e, p.add(G_TK_ARRAY, G_TY_I32)), "Lh2");
  EXPECT_EQ(hash_target(p.src, e, pt), "Lh3");
  for (int64_t kind : {G_TK_OPT, G_TK_SHARED, G_TK_SEALED})
    EXPECT_EQ(hash_target(p.src, e, p.add(kind, pt)), "Lh3") << kind;
  // The equality queue is its own: the same types, new labels.
  EXPECT_EQ(eq_target(p.src, e, fixed), "Le4");
  EXPECT_EQ(eq_target(p.src, e, p.add(G_TK_VIEW, G_TY_I64)), "Le4");
  EXPECT_EQ(eq_target(p.src, e, p.add(G_TK_SEALED, pt)), "Le5");
  EXPECT_EQ(e.hashes.rows.size(), 3u);
  EXPECT_EQ(e.equals.rows.size(), 2u);
  // A scalar optional and an optional of a Sealed value are routines of
  // their own, apart from their payloads'.
  EXPECT_EQ(hash_target(p.src, e, p.add(G_TK_OPT, G_TY_I64)), "Lh6");
  EXPECT_EQ(hash_target(p.src, e, p.add(G_TK_OPT, G_TY_BOOL)), "Lh7");
  const TypeId sealed = p.add(G_TK_SEALED, words);
  EXPECT_EQ(hash_target(p.src, e, sealed), "Lh8");
  EXPECT_EQ(hash_target(p.src, e, p.add(G_TK_OPT, sealed)), "Lh9");
}

// ---- run --------------------------------------------------------------------------------

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class HashRun : public ::testing::TestWithParam<const char*> {
 protected:
  // The program's standard output, or "" when it does not link or exits
  // with a status other than 0.
  std::string run(Prog& p) {
    char tmpl[] = "/tmp/kvhash.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string exe = dir + "/prog";
    Session s;
    PreludeFlags f;
    Emitter e;
    emit_program(p.src, e);
    const std::string text = backend_text(s, KVC_TEST_SHARE_DIR, GetParam(), e.text, f);
    LinkContext c{s.diag, s.link, s.drv.sfi_mutant};
    std::string out;
    if (link_program(c, text, exe, GetParam(), "prog", false) != 0) {
      ADD_FAILURE() << "the program does not link";
    } else {
      const std::string runner = std::string(GetParam()) == "linux-arm64" ? "qemu-aarch64 " : "";
      const int st = std::system(("cd " + dir + " && " + runner + exe + " > out.txt").c_str());
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
      out = slurp(dir + "/out.txt");
    }
    std::system(("rm -rf " + dir).c_str());
    return out;
  }
};

TEST_P(HashRun, EdgeValues) {
  Prog p;
  const TypeId pt = p.decl_ty(G_TK_STRUCT, "P");
  const TypeId et = p.decl_ty(G_TK_STRUCT, "E");
  const TypeId wt = p.decl_ty(G_TK_STRUCT, "W");
  const TypeId words = p.add(G_TK_ARRAY, G_TY_I64);
  const TypeId shape = p.decl_ty(G_TK_UNION, "Shape");
  const TypeId opt = p.add(G_TK_OPT, G_TY_I64);
  const TypeId sealed_opt = p.add(G_TK_OPT, p.add(G_TK_SEALED, words));
  p.main([&](FnBuilder& f, int32_t b) {
    auto arr = [&](int64_t n, int64_t size) {
      return f.op(b, G_K_RTCALL, p.rt("rt_arr_new"), kir_list(p.k, {f.c(b, n), f.c(b, size)}));
    };
    // Null and empty values.
    p.hash(f, b, p.bytes_t, arr(0, 1));
    p.hash(f, b, words, arr(0, 8));
    p.hash(f, b, pt, f.c(b, 0));
    p.hash(f, b, et, p.alloc(f, b, 8));
    p.hash(f, b, opt, f.c(b, 0));
    p.hash(f, b, opt, f.c(b, 1));  // a present 0, in place
    p.equal(f, b, pt, f.c(b, 0), f.c(b, 0));
    p.equal(f, b, pt, f.c(b, 0), p.alloc(f, b, 24));
    p.equal(f, b, words, arr(0, 8), arr(0, 8));
    p.equal(f, b, et, p.alloc(f, b, 8), p.alloc(f, b, 8));
    // A boxed optional: 5 in a box hashes as 5 in place; two boxes of 5
    // are equal, a box and the shifted word are not.
    int32_t box = p.alloc(f, b, 8);
    f.op(b, G_K_STORE, box, 0, f.c(b, 5));
    int32_t box2 = p.alloc(f, b, 8);
    f.op(b, G_K_STORE, box2, 0, f.c(b, 5));
    p.hash(f, b, opt, box);
    p.hash(f, b, opt, f.c(b, (5 << 2) | 1));
    p.equal(f, b, opt, box, box2);
    p.equal(f, b, opt, box, f.c(b, (5 << 2) | 1));
    // Union words whose tag no case has: mix(tag, 0), equal for the same
    // tag whatever the pointer, unequal for another tag on one pointer.
    int32_t q1 = p.alloc(f, b, 8), q2 = p.alloc(f, b, 8);
    auto tagged = [&](int64_t tag, int32_t ptr) {
      return f.bin(b, G_O_PIPE, ptr, f.c(b, tag << 48));
    };
    p.hash(f, b, shape, tagged(7, q1));
    p.hash(f, b, shape, f.c(b, 0));
    p.equal(f, b, shape, tagged(7, q1), tagged(7, q2));
    p.equal(f, b, shape, tagged(2, q1), tagged(7, q1));
    // W { a: [1, 2, 3] in place, b: 9 }: its three bytes, then b; a
    // second W equal in its bytes, a third differing in the last one.
    // The padding after the three bytes differs and is not read.
    auto w = [&](int64_t last, int64_t pad) {
      int32_t v = p.alloc(f, b, 24);
      f.op(b, G_K_STORE, v, 0, f.c(b, pad << 24 | last << 16 | 0x0201));
      f.op(b, G_K_STORE, v, 8, f.c(b, 9));
      return v;
    };
    int32_t w1 = w(3, 0x11);
    p.hash(f, b, wt, w1);
    p.equal(f, b, wt, w1, w(3, 0x22));
    p.equal(f, b, wt, w1, w(4, 0x11));
    // An optional of a Sealed array, in place: the Sealed word shifted.
    auto sealed = [&](int64_t x) {
      int32_t a = arr(1, 8);
      f.op(b, G_K_STORE, f.op(b, G_K_LOAD, a, 16, 8), 0, f.c(b, x));
      int32_t s = p.alloc(f, b, 8);
      f.op(b, G_K_STORE, s, 0, a);
      return f.bin(b, G_O_PIPE, f.bin(b, G_O_SHL, s, f.c(b, 2)), f.c(b, 1));
    };
    int32_t s1 = sealed(4), s2 = sealed(4);
    p.equal(f, b, sealed_opt, s1, s2);
    p.equal(f, b, sealed_opt, s1, sealed(5));
    p.equal(f, b, sealed_opt, s1, f.c(b, 0));
    p.println(f, b, TY_BOOL,
              f.bin(b, G_O_EQEQ, f.op(b, G_K_HASH, sealed_opt, s1),
                    f.op(b, G_K_HASH, sealed_opt, s2)));
    p.hash(f, b, sealed_opt, f.c(b, 0));
  });
  const std::string expected =
      i64s(0xF8BB92C9E384CE09ull) + "\n0\n0\n0\n0\n0\ntrue\nfalse\ntrue\ntrue\n" +  //
      i64s(5 * kK) + "\n" + i64s(5 * kK) + "\ntrue\nfalse\n" +                       //
      i64s(mix(7, 0)) + "\n0\ntrue\nfalse\n" +                                       //
      i64s(mix(mix(2, mem_hash({1, 2, 3})), 9 * kK)) + "\ntrue\nfalse\n" +           //
      "true\nfalse\nfalse\ntrue\n0\n";
  EXPECT_EQ(run(p), expected);
  EXPECT_EQ(mem_hash({}), 0xF8BB92C9E384CE09ull);
}

INSTANTIATE_TEST_SUITE_P(Targets, HashRun, ::testing::Values("linux-x64", "linux-arm64"),
                         [](const auto& i) {
                           return std::string(i.param) == "linux-x64" ? "x64" : "arm64";
                         });

}  // namespace
}  // namespace kvc
