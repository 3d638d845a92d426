// Traps, the report's naming of frames through a trap map, and failure
// traces.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "rt_test_util.h"

namespace {
// Runs f with standard error sent into a pipe; returns what was written.
template <class F>
std::string capture_stderr(F f) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  int saved = dup(2);
  dup2(fds[1], 2);
  f();
  dup2(saved, 2);
  close(saved);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  return out;
}

// A trap map: functions at offsets 0x10 ("first"), 0x40 ("" hidden),
// 0x80 ("\1task root"); lines at 0x18 (a.kv:7), 0x20 (b.kv:9 inlined
// "inner", called at a.kv:12), 0x30 (b.kv with line number 0).
std::vector<u8> make_map() {
  std::vector<u8> m(256, 0);
  auto w32 = [&](size_t at, u32 v) { memcpy(&m[at], &v, 4); };
  memcpy(&m[0], "KIVOMAP1", 8);
  w32(8, 0x2a);
  w32(12, 3);
  w32(16, 3);
  // functions at 24
  w32(24, 0x10); w32(28, 200);
  w32(32, 0x40); w32(36, 205);
  w32(40, 0x80); w32(44, 208);
  // lines at 48
  w32(48, 0x18); w32(52, (0u << 20) | 7); w32(56, 0);
  w32(60, 0x20); w32(64, (1u << 20) | 9); w32(68, 92);
  w32(72, 0x30); w32(76, (1u << 20) | 0); w32(80, 0);
  // files at 84
  w32(84, 218); w32(88, 223);
  // the inlined call site at 92: callee name, line of the call, no enclosing site
  w32(92, 228); w32(96, (0u << 20) | 12); w32(100, 0);
  const char *names = "first\0\0\1task root\0a.kv\0b.kv\0inner\0";
  memcpy(&m[200], names, 35);
  return m;
}

std::string where(u64 off, bool line) {
  return capture_stderr([&] {
    rt_tb_reset();
    rt_tr_where((u64)rt_code_end + off, line);
    rt_tb_line();
  });
}
}  // namespace

TEST(Trap, NamingThroughTheMap) {
  std::vector<u8> m = make_map();
  rt_map = (u64)m.data();
  EXPECT_EQ(where(0x8, true), "?\n");
  EXPECT_EQ(where(0x12, true), "first\n");  // before the first line record
  EXPECT_EQ(where(0x1c, true), "first (a.kv:7)\n");
  EXPECT_EQ(where(0x1c, false), "first\n");
  EXPECT_EQ(where(0x24, true), "inner (b.kv:9), inlined into first\n");
  // A record is used whenever its file-and-line word is not 0, as kvc
  // trace reads it.
  EXPECT_EQ(where(0x34, true), "first (b.kv:0)\n");
  EXPECT_EQ(where(0x90, true), "task root\n");  // the mark byte is skipped
  rt_map = 0;
  EXPECT_EQ(where(0x1abc, true), "+0x1abc\n");
  EXPECT_EQ(where(0, true), "+0x0\n");
}

TEST(Trap, LineBufferLimit) {
  std::string out = capture_stderr([] {
    rt_tb_reset();
    std::string long_text(1500, 'x');
    rt_tb_cstr(long_text.c_str());
    rt_tb_hex(0xff);
    rt_tb_line();
  });
  EXPECT_EQ(out, std::string(1000, 'x') + "\n");
  out = capture_stderr([] {
    rt_tb_reset();
    rt_tb_dec(18446744073709551615ull);
    rt_tb_hex(0);
    rt_tb_line();
  });
  EXPECT_EQ(out, "184467440737095516150\n");
}

TEST(Trap, BeforeRegistrationOnlyTheMessage) {
  EXPECT_EXIT(rt_trap("boom"), testing::ExitedWithCode(1), "^trap: boom\n$");
  EXPECT_EXIT(rt_overflow(), testing::ExitedWithCode(1), "^trap: arithmetic overflow\n$");
  EXPECT_EXIT(rt_trap_str(S("mine")), testing::ExitedWithCode(1), "^trap: mine\n$");
}

TEST(Trap, WithoutMapEndsWithTheBuildLine) {
  EXPECT_EXIT(
      {
        rt_build_id = 0xbeef;
        rt_bad_narrow();
      },
      testing::ExitedWithCode(1),
      "^trap: integer out of range for its cast\n  \\(build beef: kvc trace <program> < this "
      "report, to name the frames\\)\n$");
}

static u64 handler_status(u64 msg, u64 addr) {
  (void)addr;
  return ((Str *)msg)->len == 4 ? 3 : 9;
}

TEST(Trap, OnTrapHandlerDecidesTheStatus) {
  EXPECT_EXIT(
      {
        rt_on_trap = (u64)&handler_status;
        rt_on_trap_st = 1;
        rt_trap("four");
      },
      testing::ExitedWithCode(3), "^$");
  EXPECT_EXIT(
      {
        rt_on_trap = (u64)&handler_status;
        rt_on_trap_st = 0;
        rt_trap("four");
      },
      testing::ExitedWithCode(1), "^$");
}

static int deep(int n) {
  volatile char pad[256];
  pad[0] = (char)n;
  return n == 0 ? pad[0] : deep(n + 1) + pad[0];
}

TEST(Trap, InvalidMemoryAccessAndStackOverflow) {
  EXPECT_EXIT(
      {
        sys_trap_init();
        volatile int *volatile bad = (volatile int *)16;
        *bad = 1;
      },
      testing::ExitedWithCode(1), "^trap: invalid memory access\n$");
  EXPECT_EXIT(
      {
        sys_trap_init();
        deep(1);
      },
      testing::ExitedWithCode(1), "trap: stack overflow");
}

TEST(FailTrace, PrintsOnlyForTheMatchingPayload) {
  EXPECT_EXIT(
      {
        rt_build_id = 0x11;
        u64 p = (u64)rt_alloc(16);
        rt_fail_origin(p);
        rt_fail_trace(p + 16);  // another failure: nothing
        rt_ewrite_cstr("--\n");
        rt_fail_trace(p);
        sys_exit(0);
      },
      testing::ExitedWithCode(0), "^--\n  \\(build 11: kvc trace");
}

TEST(FailTrace, FieldlessFailuresNeverBorrowAnotherTrace) {
  // Two failures without fields share one payload word: after the second
  // origin the record could be either's, so no trace is printed.
  EXPECT_EXIT(
      {
        rt_build_id = 0x11;
        rt_fail_origin((u64)rt_empty_obj);
        rt_fail_trace((u64)rt_empty_obj);
        rt_ewrite_cstr("--\n");
        rt_fail_origin((u64)rt_empty_obj);
        rt_fail_trace((u64)rt_empty_obj);
        sys_exit(0);
      },
      testing::ExitedWithCode(0), "^  \\(build 11: kvc trace <program> < this report, to name the frames\\)\n--\n$");
}

// A loop polling future t on this thread; t is awaited by a, a by b.
static void awaited_failure() {
  static u64 loop[50], t[8], a[8], b[8];
  static Worker w;
  w.self = &w;
  w.loop = (u64)loop;
  sys_tls_set(&w);
  loop[8] = (u64)t;
  loop[9] = (u64)&w;
  t[2] = (u64)a;
  a[0] = (u64)rt_code_end + 0x40;
  a[2] = (u64)b;
  b[0] = (u64)rt_code_end + 0x80;
  b[2] = 1;  // detached: not a record
  rt_build_id = 0x11;
  rt_fail_origin(77);
  rt_fail_trace(77);
  sys_exit(0);
}

TEST(FailTrace, TasksAwaitingThePolledFuture) {
  EXPECT_EXIT(awaited_failure(), testing::ExitedWithCode(0),
              "^  awaited by \\+0x40\n  awaited by \\+0x80\n  \\(build 11: kvc trace");
}
