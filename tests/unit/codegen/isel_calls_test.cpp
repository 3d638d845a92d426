// Calls: arguments, direct and indirect calls, result moves, pair results
// with their failure id, runtime, C and system calls, per-type routines.
#include <gtest/gtest.h>

#include "isel_testing.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

using testing::IselFx;
using testing::slot;

// A call of n arguments: argument i is a parameter placed at locs[i], or
// the constant 3 when locs[i] is -2.
struct CallFx : IselFx {
  std::vector<int32_t> args;
  int32_t list(const std::vector<int64_t>& locs) {
    for (size_t i = 0; i < locs.size(); i++)
      args.push_back(locs[i] == G_L_CONST ? f.c(b0, 3) : f.param(b0, static_cast<int64_t>(i)));
    int32_t l = kir_list(k, std::span<const int32_t>(args));
    for (size_t i = 0; i < locs.size(); i++)
      if (locs[i] != G_L_CONST) at(args[i], locs[i]);
    return l;
  }
};

TEST(IselCalls, DirectAndIndirect) {
  struct Case {
    bool indirect;
    std::vector<int64_t> locs;
    int64_t target, result;
    const char* want;
  };
  const Case cases[] = {
      {false, {}, 0, G_L_NONE, "_CALL K_f7\n"},
      {false, {5, G_L_CONST, slot(3)}, 0, 6,
       "_MOV rdi, rbx\n_LI rsi, 3\n_LDL rdx, 3\n_CALL K_f7\n_MOV r12, rdi\n"},
      {false, {5, 6, 7, 8, 9, G_L_CONST}, 0, 0,
       "_MOV rdi, rbx\n_MOV rsi, r12\n_MOV rdx, r13\n_MOV rcx, r14\n_MOV r8, r15\n_LI r9, 3\n"
       "_CALL K_f7\n"},
      {false, {5, 6, 7, 8, 9, G_L_CONST, slot(1)}, 0, 5,
       "_PUSH rbx\n_PUSH r12\n_PUSH r13\n_PUSH r14\n_PUSH r15\n_LI r10, 3\n_PUSH r10\n"
       "_LDL r10, 1\n_PUSH r10\n_CALL K_f7\n_DROP 7\n_MOV rbx, rdi\n"},
      {true, {}, 5, G_L_NONE, "_MOV r9, rbx\n_CALLR r9\n"},
      {true, {1, 0, 6, 7, 8}, 9, 1,
       "_MOV rdx, r12\n_MOV rcx, r13\n_MOV r8, r14\n_MOV r9, r15\n_MOV r10, rdi\n"
       "_MOV rdi, rsi\n_MOV rsi, r10\n_CALLR r9\n_MOV rsi, rdi\n"},
      {true, {5, 6, 7, 8, 9, 1}, slot(0), G_L_NONE,
       "_LDL r10, 0\n_PUSH r10\n_MOV rdi, rbx\n_MOV rdx, r13\n_MOV rcx, r14\n_MOV r8, r15\n"
       "_MOV r9, rsi\n_MOV rsi, r12\n_POP r10\n_CALLR r10\n"},
      {true, {5, 6, 7, 8, 9, 1, 0}, 2, G_L_NONE,
       "_PUSH rbx\n_PUSH r12\n_PUSH r13\n_PUSH r14\n_PUSH r15\n_PUSH rsi\n_PUSH rdi\n"
       "_CALLR rdx\n_DROP 7\n"},
  };
  for (const Case& c : cases) {
    CallFx fx;
    int32_t l = fx.list(c.locs);
    int32_t t = fx.f.param(fx.b0, 9);
    int32_t v = c.indirect ? fx.f.op(fx.b0, G_K_ICALL, t, l, 0) : fx.f.op(fx.b0, G_K_CALL, 7, l, 0);
    fx.at(t, c.target);
    fx.at(v, c.result);
    fx.inst(v);
    EXPECT_EQ(fx.text(), c.want) << c.indirect << " " << c.locs.size();
  }
}

TEST(IselCalls, PairResults) {
  struct Case {
    int64_t vloc;
    int32_t uses;
    bool failid;
    int64_t floc;
    const char* want;
  };
  const Case cases[] = {
      {G_L_NONE, 0, false, 0, ""},
      {1, 1, true, 0, "_MOV r10, rsi\n_MOV rsi, rdi\n_MOV rdi, r10\n"},
      {5, 0, true, 6, "_MOV r12, rsi\n"},
      {5, 1, true, G_L_NONE, "_MOV rbx, rdi\n"},
      // Both words given rsi: the failure id is kept.
      {1, 1, true, 1, ""},
      {6, 1, true, 6, "_MOV r12, rsi\n"},
  };
  for (const Case& c : cases) {
    IselFx fx;
    int32_t v = fx.f.op(fx.b0, G_K_CALL, 7, 0, 1);
    int32_t n = c.failid ? fx.f.op(fx.b0, G_K_FAILID, v) : -1;
    fx.at(v, c.vloc);
    fx.a.use_count[v - fx.a.first] = c.uses;
    if (n >= 0) fx.at(n, c.floc);
    fx.inst(v);
    if (n >= 0) fx.inst(n);
    EXPECT_EQ(fx.text(), std::string("_CALL K_f7\n") + c.want) << c.vloc << " " << c.floc;
  }
  // A call without a pair moves its result even when nothing uses it.
  IselFx fx;
  int32_t v = fx.f.op(fx.b0, G_K_CALL, 7, 0, 0);
  fx.at(v, 5);
  fx.a.use_count[v - fx.a.first] = 0;
  fx.inst(v);
  EXPECT_EQ(fx.text(), "_CALL K_f7\n_MOV rbx, rdi\n");
}

TEST(IselCalls, RuntimeCCallsAndSystemCalls) {
  struct Case {
    int op;
    int64_t a, c;
    std::vector<int64_t> locs;
    int64_t result;
    const char* want;
  };
  const Case cases[] = {
      {G_K_RTCALL, 75, 0, {5, 6}, G_L_NONE, "_MOV rdi, rbx\n_MOV rsi, r12\n_ARR_PUSH8\n"},
      {G_K_RTCALL, 123, 0, {0, 1}, G_L_NONE, "_ARR_PUSH1\n"},
      // The L and D forms with the record, the length and the result in
      // registers take them where they are (the value through r10 when
      // it is a constant or in a slot); a length or a result in a slot
      // keeps the form of rdi, rsi and rdx.
      {G_K_RTCALL, 134, 0, {0, 1, 2}, 7, "_ARR_PUSH8LR r13, rdi, rsi, rdx\n"},
      {G_K_RTCALL, 135, 0, {5, G_L_CONST, 7}, 7, "_LI r10, 3\n_ARR_PUSH1LR r13, rbx, r10, r13\n"},
      {G_K_RTCALL, 136, 0, {6, slot(2), 0}, 0, "_LDL r10, 2\n_ARR_PUSH8DR rdi, r12, r10, rdi\n"},
      {G_K_RTCALL, 137, 0, {2, 1, 0}, 2, "_ARR_PUSH1DR rdx, rdx, rsi, rdi\n"},
      {G_K_RTCALL, 137, 0, {0, 1, slot(1)}, 7, "_LDL rdx, 1\n_ARR_PUSH1D\n_MOV r13, rdi\n"},
      {G_K_RTCALL, 136, 0, {0, 1, 2}, slot(3), "_ARR_PUSH8D\n_STL rdi, 3\n"},
      {G_K_RTCALL, 51, 0, {5}, G_L_NONE,
       "_MOV rdi, rbx\n_BZ rdi, Lk1\n_ANDI3 rsi, rdi, 1\n_BNZ rsi, Lk1\n_CALL rt_str_release\n"
       "Lk1:\n"},
      {G_K_RTCALL, 50, 0, {0}, G_L_NONE,
       "_BZ rdi, Lk1\n_ANDI3 rsi, rdi, 1\n_BNZ rsi, Lk1\n_CALL rt_str_retain\nLk1:\n"},
      {G_K_RTCALL, 0, 0, {G_L_CONST}, 5, "_LI rdi, 3\n_CALL rt_alloc\n_MOV rbx, rdi\n"},
      // String equality: the same address is 1 and different lengths 0
      // without the call.
      {G_K_RTCALL, 5, 0, {5, 0}, 7,
       "_MOV rsi, rdi\n_MOV rdi, rbx\n_BEQ rdi, rsi, Lk1\n_LD r9, rdi, 0\n_LD r10, rsi, 0\n"
       "_BNE r9, r10, Lk2\n_CALL rt_str_eq\n_JMP Lk3\nLk1:\n_LI rdi, 1\n_JMP Lk3\nLk2:\n_LI rdi, 0\n"
       "Lk3:\n_MOV r13, rdi\n"},
      {G_K_CCALL, 9, -1, {5, 6, 7}, 0,
       "_MOV rdi, rbx\n_MOV rsi, r12\n_MOV rdx, r13\n_SYSCALL c9\n"},
      {G_K_CCALL, 8, 0, {}, 5, "_CCALL c8\n_MOV rbx, rdi\n"},
      {G_K_CCALL, 8, 3, {1, 0}, 5,
       "_MOV r10, rdi\n_MOV rdi, rsi\n_MOV rsi, r10\n_CCALL c8\n_MOV rbx, rdi\n"},
      // An f64 argument and an integer one, an f64 result.
      {G_K_CCALL, 8, 4 | 1, {0, 1}, 5,
       "_CFARG 0, 0, rdi\n_CIARG rdi, rsi\n_CCALL c8\n_CFRET\n_MOV rbx, rdi\n"},
      // Seven integers: the seventh waits on the stack while the others
      // move, then goes to r10 for the macro that passes it.
      {G_K_CCALL, 8, 0, {0, 1, 2, 3, 4, 5, 6}, 0, "_PUSH r12\n_MOV r9, rbx\n_POP r10\n_CCALL7 c8\n"},
      // An f64 seventh: six integers in registers, no stack word.
      {G_K_CCALL, 8, int64_t{1} << 14, {0, 1, 2, 3, 4, 5, 6}, 0,
       "_PUSH r12\n_MOV r9, rbx\n_POP r10\n_CFARG 0, 6, r10\n_CCALL c8\n"},
  };
  for (const Case& c : cases) {
    CallFx fx;
    int32_t l = fx.list(c.locs);
    int32_t v = fx.f.op(fx.b0, c.op, c.a, l, c.c);
    fx.at(v, c.result);
    fx.inst(v);
    EXPECT_EQ(fx.text(), c.want) << c.op << " " << c.a;
  }
  // Two uses take two labels.
  CallFx fx;
  int32_t l = fx.list({0});
  int32_t v1 = fx.f.op(fx.b0, G_K_RTCALL, 51, l, 0), v2 = fx.f.op(fx.b0, G_K_RTCALL, 51, l, 0);
  fx.inst(v1);
  fx.inst(v2);
  EXPECT_NE(fx.text().find("Lk2:"), std::string::npos);
}

TEST(IselCalls, SeventhArgumentRefused) {
  // A system call (a C call marked -1) or a runtime routine takes no
  // seventh argument.
  for (int64_t c : {int64_t{-1}, int64_t{0}}) {
    CallFx fx;
    int32_t l = fx.list({0, 1, 2, 3, 4, 5, 6});
    int32_t v = fx.f.op(fx.b0, c < 0 ? G_K_CCALL : G_K_RTCALL, 1, l, c);
    try {
      fx.inst(v);
      ADD_FAILURE() << "accepted";
    } catch (const Diagnostic& d) {
      EXPECT_EQ(d.code, "E0099");
    }
    EXPECT_EQ(fx.text().find("r10"), std::string::npos);
  }
}

TEST(IselCalls, TypeRoutinesWaitForTheirGenerators) {
  for (int op : {G_K_CLONE, G_K_DROP, G_K_HASH, G_K_EQUAL, G_K_PRINT}) {
    IselFx fx;
    int32_t x = fx.f.param(fx.b0, 0), y = fx.f.param(fx.b0, 1);
    int32_t v = fx.f.op(fx.b0, op, 4, x, y);
    fx.at(x, 5);
    fx.at(y, 6);
    EXPECT_THROW(fx.inst(v), Diagnostic) << op;
  }
}

}  // namespace
}  // namespace kvc
