// The memory and CPU profilers: their tables, frame walks and reports.
// Each case runs in a child process, since the profilers' state lives for
// the whole program.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "rt_test_util.h"

namespace {

// Feeds the profilers hand-made call sites, frame chains and allocator totals, then checks the
// report text that in_child reads back from the forked process. use_names, set_env and counters
// plant the globals the profilers work from, so they run inside the child and before the report.
// Checks on the profilers' own tables also run there and end the child with status 2 or 3, which
// the parent compares. The last case spins under the real sampler instead of passing in samples.
struct ChildRun {
  std::string err;
  // The exit code, or 128 plus the signal number when a signal ended the child (139 for signal
  // 11), or -1 when no pipe could be made.
  int status;
};

// Runs f in a child with standard error captured; the child exits 0 when f
// returns.
template <class F>
ChildRun in_child(F f) {
  // Text still buffered at the fork would exist in both processes and could turn up in the
  // captured output.
  fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) return {"", -1};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    f();
    // Leaves without the exit handlers inherited from the test program.
    _exit(0);
  }
  // While the parent holds a write end, the read loop below never sees end of file.
  close(fds[1]);
  ChildRun r{"", -1};
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, (size_t)n);
  close(fds[0]);
  int st = 0;
  // Waits only after reading to the end: a child with more output than the pipe holds would
  // otherwise block in its write while the parent blocks here.
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Addresses that stand for compiled code: above the runtime, with a
// function name table of three functions.
u64 base() { return ((u64)rt_code_end + 0x10000) & ~(u64)0xfff; }
u64 g_fns[8];

// A function reaches up to the next entry's address, so b + 0x120 belongs to beta. The zero pair
// ends the table.
void use_names() {
  u64 b = base();
  u64 t[] = {b, (u64)"alpha", b + 0x100, (u64)"beta", b + 0x200, (u64)"gamma", 0, 0};
  // The runtime keeps the table's address, so the entries must outlive this call's local array.
  memcpy(g_fns, t, sizeof t);
  rt_fn_table = (u64)g_fns;
  rt_code_last = b + 0x1000;
}

// Static storage, because rt_envp still points here after the return. A second call replaces the
// first variable.
void set_env(const char *var) {
  static char *env[2];
  env[0] = (char *)var;
  env[1] = nullptr;
  rt_envp = env;
}

// Notes passed straight to rt_prof_note bypass the allocator, so its totals are set by hand to
// agree with them.
void counters(u64 bytes, u64 count) {
  rt_heaps[0].stat_bytes = bytes;
  rt_heaps[0].stat_count = count;
}

TEST(MemProf, ReportsByFunctionMergingCallSites) {
  ChildRun r = in_child([] {
    set_env("KIVO_MEMPROF=1");
    rt_prof_start();
    if (!rt_prof_on) _exit(2);
    use_names();
    u64 b = base();
    // Three return addresses, b + 0x10, 0x18 and 0x20, all inside alpha: they must merge into one
    // line of 100.
    for (int i = 0; i < 100; i++) rt_prof_note(1024, b + 0x10 + 8 * (i % 3), 0);
    for (int i = 0; i < 10; i++) rt_prof_note(4096, b + 0x120, 0);
    counters(143360, 110);  // what these 110 allocations leave in the allocator
    rt_prof_report();
    rt_prof_report();  // reported once
  });
  EXPECT_EQ(r.status, 0);
  // Percentages are cut, not rounded: 102400 of 143360 bytes is 71.4 and 40960 is 28.6, printed as
  // 71 and 28.
  EXPECT_EQ(r.err,
            "memprof: 0 MiB in 110 allocations; by the function that allocated (bytes, allocations):\n"
            "  71% 100 KiB  100x  alpha\n"
            "  28% 40 KiB  10x  beta\n");
}

// An empty value counts as off, just like a missing variable, and then the report prints nothing
// at all.
TEST(MemProf, Switch) {
  struct Case {
    const char *env, *header;
  } cases[] = {
      {"KIVO_MEMPROF=", nullptr},
      {"OTHER=1", nullptr},
      {"KIVO_MEMPROF=1", "by the function that allocated"},
      {"KIVO_MEMPROF=sites", "by the call that allocated"},
  };
  for (const Case &c : cases) {
    ChildRun r = in_child([&] {
      set_env(c.env);
      rt_prof_start();
      counters(0, 0);
      rt_prof_report();
    });
    if (!c.header) {
      EXPECT_EQ(r.err, "") << c.env;
    } else {
      EXPECT_EQ(r.err, std::string("memprof: 0 MiB in 0 allocations; ") + c.header +
                           " (bytes, allocations):\n")
          << c.env;
    }
  }
}

// The allocator records every allocation while the profiler is on, and
// stops when the report is written.
TEST(MemProf, AllocatorRecordsEveryAllocationUntilTheReport) {
  ChildRun r = in_child([] {
    set_env("KIVO_MEMPROF=sites");
    rt_prof_start();
    counters(0, 0);
    for (int i = 0; i < 5; i++) rt_alloc(100);
    rt_alloc(0);
    u64 n = 0, bytes = 0;
    // Each entry has three words, with bytes in the second and the count in the third. The bound
    // is inclusive because the entry shared by overflowing sites follows the 4096 ordinary ones.
    for (int i = 0; i <= 4096; i++) n += rt_prof_tab[3 * i + 2], bytes += rt_prof_tab[3 * i + 1];
    // A request for 100 bytes is recorded as 112, and the empty request adds to the count but not
    // to the bytes.
    if (n != 6 || bytes != 5 * 112 || rt_heaps[0].stat_count != 6) _exit(2);
    rt_prof_report();
    rt_alloc(100);
    n = 0;
    for (int i = 0; i <= 4096; i++) n += rt_prof_tab[3 * i + 2];
    if (n != 6 || rt_prof_on) _exit(3);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("memprof: 0 MiB in 6 allocations; by the call that allocated", 0), 0u) << r.err;
}

TEST(MemProf, ListsThirtyFunctionsEqualBytesInTableOrder) {
  ChildRun r = in_child([] {
    set_env("KIVO_MEMPROF=1");
    rt_prof_start();
    static u64 tab[2 * 36];
    static char names[35][8];
    for (int i = 0; i < 35; i++) {
      snprintf(names[i], sizeof names[i], "f%d", i);
      tab[2 * i] = base() + 16 * (u64)i;
      tab[2 * i + 1] = (u64)names[i];
    }
    rt_fn_table = (u64)tab;
    rt_code_last = base() + 0x1000;
    // Noted last to first, so that only a tie broken by table order puts f0 on top.
    for (int i = 34; i >= 0; i--) rt_prof_note(32, base() + 16 * (u64)i + 4, 0);
    counters(35 * 32, 35);
    rt_prof_report();
  });
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.err.substr(at, nl - at));
  // The header and 30 of the 35 functions; the other five are dropped.
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[1], "  2% 0 KiB  1x  f0");
  EXPECT_EQ(lines[30], "  2% 0 KiB  1x  f29");
}

// A call site reached through runtime routines and generated per-type
// routines is charged to the compiled function above them.
TEST(MemProf, ChargesTheCompiledCallerOfRuntimeAndHelperFrames) {
  ChildRun r = in_child([] {
    set_env("KIVO_MEMPROF=1");
    rt_prof_start();
    use_names();
    u64 b = base();
    // Code from this address on counts as generated helpers, which the walk passes over.
    rt_code_helpers = b + 0x800;
    // frames: helper's frame -> gamma's frame -> end
    u64 frames[4] = {0, 0, 0, 0};
    // A frame is two words: the caller's frame pointer, then the return address.
    frames[0] = (u64)&frames[2];
    frames[1] = b + 0x810;  // a helper's return address
    frames[2] = 0;
    frames[3] = b + 0x230;  // back into gamma
    rt_prof_note(64, (u64)&rt_alloc + 4, (u64)&frames[0]);
    // a bogus frame pointer ends the walk without a fault
    rt_prof_note(32, (u64)&rt_alloc + 8, 12);
    counters(96, 2);
    rt_prof_report();
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "memprof: 0 MiB in 2 allocations; by the function that allocated (bytes, allocations):\n"
            "  66% 0 KiB  1x  gamma\n"
            "  33% 0 KiB  1x  ?\n");
}

TEST(MemProf, CallSitesWithoutMapPrintOffsetsAndTheBuildLine) {
  ChildRun r = in_child([] {
    set_env("KIVO_MEMPROF=s");
    rt_prof_start();
    rt_build_id = 0xabc;
    u64 b = base();
    rt_code_last = b + 0x1000;
    for (int i = 0; i < 3; i++) rt_prof_note(2048, b + 0x10, 0);
    rt_prof_note(1024, b + 0x20, 0);
    counters(7168, 4);
    rt_prof_report();
  });
  char want[512];
  // Printed offsets count from rt_code_end and are one less than the return address, so that they
  // fall within the call: b + 0x10 becomes off + 0xf.
  u64 off = base() - (u64)rt_code_end;
  snprintf(want, sizeof want,
           "memprof: 0 MiB in 4 allocations; by the call that allocated (bytes, allocations):\n"
           "  85%% 6 KiB  3x  +0x%llx\n"
           "  14%% 1 KiB  1x  +0x%llx\n"
           "  (build abc: kvc trace <program> < this report, to name the frames)\n",
           (unsigned long long)(off + 0xf), (unsigned long long)(off + 0x1f));
  EXPECT_EQ(r.err, want);
}

TEST(MemProf, SitesBeyondTheTableShareOneEntry) {
  ChildRun r = in_child([] {
    set_env("KIVO_MEMPROF=sites");
    rt_prof_start();
    u64 b = base();
    // Fills the table with 4096 distinct sites; the three after them lie beyond this range, so
    // none can match an existing entry.
    for (u64 i = 0; i < 4096; i++) rt_prof_note(16, b + 4 * i, 0);
    for (u64 i = 0; i < 3; i++) rt_prof_note(4096, b + 0x100000 + 4 * i, 0);
    counters(4096 * 16 + 3 * 4096, 4099);
    rt_prof_report();
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("\n  15% 12 KiB  3x  (other call sites)\n"), std::string::npos) << r.err;
}

// Sample fixtures: rec called itself ten times from gamma; two samples in
// the allocator; one in gamma with a frame pointer that must not be
// followed.
TEST(CpuProf, CountsSelfAndTotalOncePerSampleAndRanks) {
  ChildRun r = in_child([] {
    set_env("KIVO_CPUPROF=p");
    rt_cpu_start();
    sys_cpuprof_stop();  // samples come from this test only
    // This setting also lists the hottest addresses, which the value 1 in the last case does not.
    if (rt_cpu_on != 2) _exit(2);
    use_names();
    g_fns[3] = (u64) "rec";
    u64 b = base();
    u64 fr[24] = {0};
    // Ten frames return into rec and the eleventh into gamma, whose link leads to the zero pair
    // that ends the chain.
    for (int i = 0; i < 11; i++) {
      fr[2 * i] = (u64)&fr[2 * i + 2];
      fr[2 * i + 1] = i < 10 ? b + 0x120 : b + 0x210;
    }
    fr[22] = 0;
    fr[23] = 0;
    // rec is on each of these stacks many times but counts once per sample, so its total is 3.
    // gamma's total is these 3 plus its own sample below, 4 of 6 or 66%.
    for (int i = 0; i < 3; i++) rt_cpu_sample(b + 0x110, (u64)&fr[0], 0);
    for (int i = 0; i < 2; i++) rt_cpu_sample((u64)&rt_alloc + 1, 0, 0);
    rt_cpu_sample(b + 0x210, 8, 0);
    rt_cpu_report();
  });
  EXPECT_EQ(r.status, 0);
  size_t nl = r.err.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(r.err.rfind("cpuprof: 6 samples over ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" us: the kernel's tick limits the rate)\n"), std::string::npos);
  EXPECT_EQ(r.err.substr(nl + 1),
            "  by self time (self %, total %, self samples):\n"
            "  50%  50%  3  rec\n"
            "  33%  33%  2  rt_alloc\n"
            "  16%  66%  1  gamma\n"
            "  by total time (total %, self %, total samples):\n"
            "  66%  16%  4  gamma\n"
            "  50%  50%  3  rec\n"
            "  33%  33%  2  rt_alloc\n"
            "  hottest addresses (samples, function+offset):\n"
            "  3  rec+16\n"
            "  2  rt_alloc+1\n"
            "  1  gamma+16\n");
}

// Reduces a report to its headings, since the figures of a real run differ each time.
std::vector<std::string> section_heads(const std::string &s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = s.substr(at, nl - at);
    if (l.rfind("cpuprof: ", 0) == 0) out.push_back("cpuprof");
    else if (l.rfind("memprof: ", 0) == 0) out.push_back("memprof");
    else if (l.rfind("  by ", 0) == 0 || l.rfind("  hottest", 0) == 0) out.push_back(l);
  }
  return out;
}

void spin_until_sampled() {
  volatile u64 x = 0;
  // The iteration cap ends the loop even when no sample ever arrives.
  for (u64 i = 0; __atomic_load_n(&rt_cpu_n, __ATOMIC_RELAXED) < 3 && i < 20000000000ull; i++) x = x + i;
}

// The real sampler: a spinning thread is sampled; the CPU report comes
// before the memory report at an exit, and a trap prints neither.
TEST(CpuProf, ReportsAtExitBeforeTheMemoryReportAndNotAfterATrap) {
  static char *env[] = {(char *)"KIVO_CPUPROF=1", (char *)"KIVO_MEMPROF=1", nullptr};
  ChildRun r = in_child([] {
    rt_envp = env;
    rt_prof_start();
    rt_cpu_start();
    spin_until_sampled();
    rt_exit_end(3);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(section_heads(r.err),
            (std::vector<std::string>{"cpuprof", "  by self time (self %, total %, self samples):",
                                      "  by total time (total %, self %, total samples):",
                                      "memprof"}))
      << r.err;
  // Headings alone would also match a report without samples.
  EXPECT_EQ(r.err.find("cpuprof: 0 samples"), std::string::npos);

  ChildRun t = in_child([] {
    rt_envp = env;
    rt_prof_start();
    rt_cpu_start();
    spin_until_sampled();
    rt_trap("stop");
  });
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(t.err.rfind("trap: stop\n", 0), 0u) << t.err;
  EXPECT_TRUE(section_heads(t.err).empty()) << t.err;
}

}  // namespace
