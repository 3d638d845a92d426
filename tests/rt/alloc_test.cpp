// Allocator: size classes, reuse, splitting, big pieces, in-place growth.
#include <sys/resource.h>

#include "rt_thread_util.h"

// Takes every free big piece, so that the next big blocks come from the
// big bump region whatever earlier tests left behind.
static void drain_bins() {
  for (int k = 0; k < 40; k++)
    while (rt_heaps[0].free_big[k]) (void)rt_alloc((i64)((u64 *)rt_heaps[0].free_big[k])[1]);
}

// Takes every free small block of the classes that an allocation of up to
// 256 bytes is served from, so that the next one comes from the bump
// pointer whatever earlier tests freed.
static void drain_small() {
  for (int k = 1; k <= 32; k++)
    while (rt_heaps[0].free_small[k]) (void)rt_alloc(16 * k);
}

TEST(Alloc, SizeClasses) {
  struct { u64 ask, cls; } cases[] = {
      {1, 16}, {16, 16}, {17, 32}, {256, 256}, {257, 320}, {513, 640},
      {1025, 1280}, {2049, 2560}, {4096, 4096}, {4097, 4112}, {0, 0},
  };
  for (auto &c : cases) EXPECT_EQ(rt_size_class(c.ask), c.cls) << c.ask;
}

TEST(Alloc, BlocksAreZeroedAndReused) {
  u8 *a = (u8 *)rt_alloc(40);
  for (int i = 0; i < 48; i++) EXPECT_EQ(a[i], 0);
  memset(a, 0xAB, 48);
  u8 *guard = (u8 *)rt_alloc(48);  // keeps a off the bump pointer
  rt_free(a, 48);                   // any size of the same class
  u8 *b = (u8 *)rt_alloc(33);
  EXPECT_EQ(a, b);
  for (int i = 0; i < 48; i++) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ((u64)b % 16, 0u);
  rt_free(b, 48);
  rt_free(guard, 48);
}

// A reused block of every kind of small class is zero across its whole
// class and not a byte further: the block after it in memory keeps its
// bytes. The classes up to 32 and up to 64 bytes, one with an odd 16 bytes
// over a multiple of 32 and one without; before threads (the first heap's
// lists) and on a pool thread (its cache, and its heap past 1 KiB).
namespace {
constexpr i64 kZeroClasses[] = {16, 32, 48, 64, 80, 112, 256, 320, 1024, 1280, 4096};

// 0 when every class passes, else the first failing class.
i64 reuse_zeroes_exactly() {
  for (i64 c : kZeroClasses) {
    u8 *held[256];
    u8 *p = nullptr;
    int n = 0;
    // Blocks until one has another held block right after it.
    while (!p && n < 256) {
      held[n++] = (u8 *)rt_alloc(c);
      for (int i = 0; i < n && !p; i++)
        for (int j = 0; j < n; j++)
          if (held[i] + c == held[j]) p = held[i];
    }
    if (!p) return c;
    for (int i = 0; i < n; i++) memset(held[i], 0x5A, (size_t)c);
    rt_free(p, c);
    u8 *q = (u8 *)rt_alloc(c);
    bool ok = q == p;
    for (i64 k = 0; ok && k < c; k++) ok = q[k] == 0;
    for (i64 k = 0; ok && k < c; k++) ok = q[c + k] == 0x5A;
    for (int i = 0; i < n; i++) rt_free(held[i], c);
    if (!ok) return c;
  }
  return 0;
}
}  // namespace

TEST(Alloc, ReusedBlocksAreZeroedToTheirClassEnd) {
  EXPECT_EQ(reuse_zeroes_exactly(), 0);
  int st = in_child("1", [] {
    rt_pool_size();  // the main thread is the pool's one worker, with a cache
    CHILD_CHECK(reuse_zeroes_exactly() == 0);
  });
  EXPECT_EQ(st, 0);
}

// A block freed at the bump pointer stays on its class's list (the next
// allocation of the class takes it without searching), and is zeroed when
// it serves again; the bump region after it stays zero without zeroing.
TEST(Alloc, FreeAtBumpPointerKeepsTheBlockListed) {
  drain_small();
  u8 *a = (u8 *)rt_alloc(96);
  u64 top = rt_heaps[0].heap_ptr;
  EXPECT_EQ((u64)(a + 96), top);
  memset(a, 0xCD, 96);
  rt_free(a, 96);
  EXPECT_EQ(rt_heaps[0].heap_ptr, top);
  EXPECT_EQ(rt_heaps[0].free_small[6], (u64)a);
  u8 *b = (u8 *)rt_alloc(90);
  EXPECT_EQ(a, b);
  for (int i = 0; i < 96; i++) EXPECT_EQ(b[i], 0) << i;
  u8 *c = (u8 *)rt_alloc(256);  // from the bump region
  EXPECT_EQ(c, b + 96);
  for (int i = 0; i < 256; i++) EXPECT_EQ(c[i], 0) << i;
  rt_free(c, 256);
  rt_free(b, 96);
}

// The search for a larger block to split skips classes whose list ran
// empty and still finds one 16 classes up, beyond a word of the class bits.
TEST(Alloc, SplitSearchSkipsEmptiedClasses) {
  struct { i64 want, larger; } cases[] = {{16, 32}, {48, 1024}, {896, 1024}, {1024, 1280}, {3584, 4096}};
  for (auto &k : cases) {
    u64 w = rt_size_class((u64)k.want), l = rt_size_class((u64)k.larger);
    for (u64 j = w / 16; j <= w / 16 + 16 && j <= 256; j++)
      while (rt_heaps[0].free_small[j]) (void)rt_alloc((i64)(16 * j));
    u8 *emptied = (u8 *)rt_alloc((i64)(w + 16));
    u8 *big = (u8 *)rt_alloc(k.larger);
    (void)rt_alloc(16);  // keeps big off the bump pointer
    rt_free(emptied, (i64)(w + 16));
    (void)rt_alloc((i64)(w + 16));  // its class's list is empty again, its bit still set
    memset(big, 0xEE, l);
    rt_free(big, k.larger);
    u8 *a = (u8 *)rt_alloc(k.want);
    if (l - w <= 16 * 16) {
      EXPECT_EQ(a, big) << k.want;
      EXPECT_EQ(rt_heaps[0].free_small[(l - w) / 16], (u64)(big + w)) << k.want;
    } else {
      EXPECT_NE(a, big) << k.want;  // more than 16 classes up: not split
    }
    for (u64 i = 0; i < w; i++) ASSERT_EQ(a[i], 0) << k.want << " " << i;
  }
}

TEST(Alloc, SplitsALargerFreeBlock) {
  u8 *big = (u8 *)rt_alloc(48);
  // A block after big keeps it off the bump pointer, where a free would
  // roll the pointer back instead of listing the block.
  while (rt_heaps[0].heap_ptr == (u64)(big + 48)) (void)rt_alloc(16);
  rt_free(big, 48);
  // Empty the 16- and 32-byte lists (taking from a list that holds a block
  // splits nothing) so that the next 16 bytes are split from big.
  while (rt_heaps[0].free_small[1]) (void)rt_alloc(16);
  while (rt_heaps[0].free_small[2]) (void)rt_alloc(32);
  u8 *a = (u8 *)rt_alloc(16);
  EXPECT_EQ(a, big);
  EXPECT_EQ(rt_heaps[0].free_small[2], (u64)(big + 16));  // the 32-byte rest
  EXPECT_EQ((u8 *)rt_alloc(32), big + 16);
}

TEST(Alloc, ZeroBytesAndNullFreeAreHarmless) {
  u64 count = (u64)rt_mem_stat(1), bytes = (u64)rt_mem_stat(0);
  void *p = rt_alloc(0);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ((u64)rt_mem_stat(1), count + 1);  // counted, of class 0
  EXPECT_EQ((u64)rt_mem_stat(0), bytes);
  u64 freed = rt_heaps[0].stat_freed;
  rt_free(p, 0);
  rt_free(nullptr, 64);
  EXPECT_EQ(rt_heaps[0].stat_freed, freed);
}

TEST(Alloc, BigBlocksMergeAndServeFromBins) {
  drain_bins();
  u8 *guard0 = (u8 *)rt_alloc(2 * 1024 * 1024);  // big region in use
  u8 *a = (u8 *)rt_alloc(600 * 1024);
  u8 *b = (u8 *)rt_alloc(600 * 1024);
  u8 *guard = (u8 *)rt_alloc(8192);
  ASSERT_EQ(b, a + 600 * 1024);
  rt_free(a, 600 * 1024);
  rt_free(b, 600 * 1024);
  // One merged piece of 1200 KiB, reused for a request of that size.
  u8 *c = (u8 *)rt_alloc(1200 * 1024);
  EXPECT_EQ(c, a);
  EXPECT_EQ(c[1200 * 1024 - 1], 0);
  rt_free(c, 1200 * 1024);
  rt_free(guard, 8192);
  (void)guard0;
}

TEST(Alloc, SmallMergedBigPieceReturnsToBumpRegion) {
  drain_bins();
  u8 *a = (u8 *)rt_alloc(8192);
  u8 *b = (u8 *)rt_alloc(8192);
  ASSERT_EQ((u64)(b + 8192), rt_heaps[0].big_ptr);
  rt_free(a, 8192);
  rt_free(b, 8192);
  EXPECT_EQ((u64)a, rt_heaps[0].big_ptr);
}

TEST(Alloc, HeapExtendInPlace) {
  drain_bins();
  u8 *a = (u8 *)rt_alloc(5000);
  ASSERT_EQ((u64)a + rt_size_class(5000), rt_heaps[0].big_ptr);
  EXPECT_EQ(rt_heap_extend(a, 5000, 20000), 1);
  EXPECT_EQ((u64)a + 20000, rt_heaps[0].big_ptr);
  u8 *other = (u8 *)rt_alloc(5000);
  EXPECT_EQ(rt_heap_extend(a, 20000, 40000), 0);  // no longer at the end
  EXPECT_EQ(rt_heap_extend(a, 20000, 100), 1);     // never shrinks
  EXPECT_EQ(rt_heap_extend(nullptr, 0, 100), 0);
  rt_free(other, 5000);
  rt_free(a, 20000);
}

TEST(Alloc, HugeRequestMapsItsOwnChunk) {
  u64 n = 70ull * 1024 * 1024;
  u8 *p = (u8 *)rt_alloc((i64)n);
  ASSERT_NE(p, nullptr);
  p[n - 1] = 1;
  EXPECT_GE(rt_heaps[0].big_end - (u64)p, n);
  rt_free(p, (i64)n);
}

TEST(Alloc, OutOfMemoryTraps) {
  EXPECT_EXIT(rt_alloc((i64)1 << 60), testing::ExitedWithCode(1), "trap: out of memory");
  // Sizes no system can map, negative ones included, trap before their
  // class is rounded (-1 to -15 used to round to class 0) and before a
  // chunk length is computed (4 x the class used to wrap and map forever).
  const i64 unmappable[] = {-1, -15, -20, -4096, INT64_MIN, INT64_MAX,
                            ((i64)1 << 47) + 1, ((i64)1 << 62) + ((i64)1 << 20)};
  for (i64 n : unmappable) {
    EXPECT_EXIT(rt_alloc(n), testing::ExitedWithCode(1), "^trap: out of memory\n") << n;
    EXPECT_EXIT(rt_alloc_raw(n), testing::ExitedWithCode(1), "^trap: out of memory\n") << n;
  }
  // Growing in place past what can be mapped, or to a negative size (whose
  // class used to wrap: -1 to 0, an answer of 1; -16 to a new end below the
  // block, which moved the bump pointer back over live blocks).
  drain_bins();
  u8 *a = (u8 *)rt_alloc(5000);
  ASSERT_EQ((u64)a + rt_size_class(5000), rt_heaps[0].big_ptr);
  EXPECT_EXIT(rt_heap_extend(a, 5000, (i64)1 << 62), testing::ExitedWithCode(1), "^trap: out of memory\n");
  const struct { i64 old_size, new_size; } bad_growth[] = {
      {5000, -1}, {5000, -16}, {5000, -4096}, {5000, INT64_MIN}, {-1, 8000}, {INT64_MIN, 8000},
  };
  for (auto g : bad_growth)
    EXPECT_EXIT(rt_heap_extend(a, g.old_size, g.new_size), testing::ExitedWithCode(1),
                "^trap: out of memory\n")
        << g.old_size << " to " << g.new_size;
  EXPECT_EQ((u64)a + rt_size_class(5000), rt_heaps[0].big_ptr);
  rt_free(a, 5000);
}

TEST(Alloc, StatisticsCountClassSizes) {
  u64 bytes = (u64)rt_mem_stat(0), count = (u64)rt_mem_stat(1), freed = (u64)rt_mem_stat(2);
  void *p = rt_alloc(100);
  EXPECT_EQ((u64)rt_mem_stat(0), bytes + 112);
  EXPECT_EQ((u64)rt_mem_stat(1), count + 1);
  rt_free(p, 100);
  EXPECT_EQ((u64)rt_mem_stat(2), freed + 112);
  EXPECT_EQ(rt_mem_stat(7), rt_mem_stat(2));
}

TEST(Alloc, MemoryHelpers) {
  u8 buf[70];
  memset(buf, 1, sizeof buf);
  rt_bzero(buf + 1, 67);
  EXPECT_EQ(buf[0], 1);
  for (int i = 1; i < 68; i++) EXPECT_EQ(buf[i], 0);
  EXPECT_EQ(buf[68], 1);
  alignas(16) u8 z[64];
  memset(z, 9, sizeof z);
  rt_zero(z, 48);
  EXPECT_EQ(z[47], 0);
  EXPECT_EQ(z[48], 9);
  u8 src[37], dst[37];
  for (int i = 0; i < 37; i++) src[i] = (u8)i;
  EXPECT_EQ(rt_memcpy(dst, src, 37), dst);
  EXPECT_EQ(memcmp(src, dst, 37), 0);
}

// Once threads run, a thread without a cache takes the locked path; the
// figures and the reuse are the same.
static void threaded_round_trip() {
  rt_threaded = 1;
  u64 freed = (u64)rt_mem_stat(2);
  u8 *a = (u8 *)rt_alloc(200);
  u8 *guard = (u8 *)rt_alloc(200);
  a[0] = 5;
  rt_free(a, 200);
  u8 *b = (u8 *)rt_alloc(200);
  if (b != a || b[0] != 0 || (u64)rt_mem_stat(2) != freed + 208) sys_exit(3);
  if (rt_heap_extend(guard, 200, 100) != 1) sys_exit(4);
  sys_exit(0);
}

TEST(Alloc, LockedPathOnceThreadsRun) {
  EXPECT_EXIT(threaded_round_trip(), testing::ExitedWithCode(0), "");
}

TEST(Alloc, BoxesAndFailedArenas) {
  u8 *box = (u8 *)rt_box_new(40);
  EXPECT_EQ(((i64 *)box)[-2], 1);
  EXPECT_EQ(((i64 *)box)[-1], 40);
  u64 freed = rt_heaps[0].stat_freed;
  rt_str_release((u64)box);
  EXPECT_EQ(rt_heaps[0].stat_freed, freed + rt_size_class(57));
  EXPECT_EQ(rt_arena_new((i64)1 << 62), nullptr);
}

// Pool threads allocate, free and grow blocks in place (each through its
// own cache, or the locked path for big blocks) while the main thread reads
// the statistics, which add up every thread's cache. Built with
// ThreadSanitizer, every unlocked read here must be an atomic one.
struct ChurnJob {
  u64 fn, group;
};
void churn(u64) {
  for (int i = 0; i < 3000; i++) {
    i64 small = 16 * (1 + i % 20);
    u8 *s = (u8 *)rt_alloc(small);
    i64 big = 5000;
    u8 *b = (u8 *)rt_alloc(big);
    if (rt_heap_extend(b, big, 9000)) big = 9000;
    s[0] = b[big - 1] = 1;
    rt_free(b, big);
    rt_free(s, small);
  }
}

// The process's size in bytes of address space, from /proc.
static u64 address_space_now() {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  u64 kb = 0;
  while (f && fgets(line, sizeof line, f))
    if (sscanf(line, "VmSize: %lu kB", &kb) == 1) break;
  if (f) fclose(f);
  return kb * 1024;
}

// A big block is mapped with room for more after it; when the system
// refuses that room (here: a limit on the address space leaves space for
// the block and not for four of it), the block is mapped on its own.
TEST(Alloc, ABigBlockIsMappedAloneWhenTheRoomAfterItIsRefused) {
  int st = in_child("1", [] {
    const u64 n = (u64)96 << 20;
    drain_bins();
    u64 room = rt_heaps[0].big_end - rt_heaps[0].big_ptr;
    if (room >= n) (void)rt_alloc((i64)room);  // the block is not cut from an earlier mapping
    u64 top = address_space_now();
    CHILD_CHECK(top != 0);
    const rlimit lim = {(rlim_t)(top + 2 * n), (rlim_t)(top + 2 * n)};
    CHILD_CHECK(setrlimit(RLIMIT_AS, &lim) == 0);
    u8 *p = (u8 *)rt_alloc((i64)n);
    CHILD_CHECK(rt_heaps[0].big_ptr == rt_heaps[0].big_end && rt_heaps[0].big_end == (u64)p + n);
    p[0] = 1;
    p[n - 1] = 2;
    rt_free(p, (i64)n);
  });
  EXPECT_EQ(st, 0);
}

TEST(Alloc, StatisticsAndGrowthWhileThreadsAllocate) {
  int st = in_child("4", [] {
    rt_pool_size();
    i64 count = rt_mem_stat(1);
    Group g = {0, 0};
    ChurnJob jobs[6];
    for (auto &j : jobs) {
      j = {(u64)&churn, (u64)&g};
      __atomic_fetch_add((u32 *)&g.count, 1, __ATOMIC_SEQ_CST);
      rt_task_submit((u64 *)&j);
    }
    i64 seen = count;
    while (__atomic_load_n((u32 *)&g.count, __ATOMIC_ACQUIRE) > 3) {
      i64 now = rt_mem_stat(1);
      CHILD_CHECK(now >= seen && rt_mem_stat(2) <= rt_mem_stat(0));
      seen = now;
    }
    rt_task_join((u64 *)&g);
    CHILD_CHECK(rt_mem_stat(1) >= count + 6 * 3000 * 2);
  });
  EXPECT_EQ(st, 0);
}

// Pool threads allocate blocks of mixed sizes (cached classes, the classes
// over 1 KiB and big pieces over 4 KiB), each job then frees the blocks
// another job allocated, and a second round reuses the freed memory. Every
// live block is zeroed when it comes and overlaps no other (each is filled
// with its owner's mark and checked after all are filled), and the
// statistics add up exactly: the live bytes are back where they started.
namespace {
constexpr int kJobs = 8, kBlocks = 300;
constexpr i64 kSizes[] = {24, 200, 1000, 1100, 3000, 4096, 5000, 20000};
struct CrossJob {
  u64 fn, group;
  int round, index;
};
// Round 0 fills set 0; round 1 frees the neighbour's blocks of set 0 and
// fills set 1; round 2 frees the job's own blocks of set 1.
u8 *g_blocks[2][kJobs][kBlocks];
std::atomic<int> g_faults{0};

i64 block_size(int job, int i) { return kSizes[(job + i) % (sizeof kSizes / sizeof kSizes[0])]; }

void free_blocks(int set, int job) {
  for (int i = 0; i < kBlocks; i++) rt_free(g_blocks[set][job][i], block_size(job, i));
}

std::atomic<int> g_started{0};

void cross_job(u64 job) {
  CrossJob *j = (CrossJob *)job;
  if (j->round < 0) {  // every worker makes its cache (counted, kept) once
    g_started++;
    while (g_started.load() < kJobs) rt_spin_hint();
    for (i64 n : kSizes) rt_free(rt_alloc(n), n);
    return;
  }
  if (j->round == 2) {
    free_blocks(1, j->index);
    return;
  }
  if (j->round == 1) free_blocks(0, (j->index + 1) % kJobs);
  for (int i = 0; i < kBlocks; i++) {
    i64 n = block_size(j->index, i);
    u8 *b = (u8 *)rt_alloc(n);
    for (i64 k = 0; k < n; k++)
      if (b[k]) {
        g_faults++;
        break;
      }
    if ((u64)b % 16) g_faults++;
    memset(b, 1 + j->index, (size_t)n);
    g_blocks[j->round][j->index][i] = b;
  }
}

void run_round(int round) {
  Group g = {0, 0};
  CrossJob jobs[kJobs];
  for (int k = 0; k < kJobs; k++) {
    jobs[k] = {(u64)&cross_job, (u64)&g, round, k};
    __atomic_fetch_add((u32 *)&g.count, 1, __ATOMIC_SEQ_CST);
    rt_task_submit((u64 *)&jobs[k]);
  }
  rt_task_join((u64 *)&g);
}

bool marks_intact(int set) {
  for (int j = 0; j < kJobs; j++)
    for (int i = 0; i < kBlocks; i++)
      for (i64 k = 0; k < block_size(j, i); k++)
        if (g_blocks[set][j][i][k] != 1 + j) return false;
  return true;
}
}  // namespace

TEST(Alloc, BlocksFreedAcrossThreadsKeepTheStatisticsExact) {
  int st = in_child("8", [] {
    CHILD_CHECK(rt_pool_size() == kJobs);  // the main thread among them
    run_round(-1);
    i64 bytes = rt_mem_stat(0), freed = rt_mem_stat(2), count = rt_mem_stat(1);
    u64 sum = 0;
    for (int j = 0; j < kJobs; j++)
      for (int i = 0; i < kBlocks; i++) sum += rt_size_class((u64)block_size(j, i));
    run_round(0);
    CHILD_CHECK(marks_intact(0));
    CHILD_CHECK(rt_mem_stat(0) - rt_mem_stat(2) == bytes - freed + (i64)sum);
    run_round(1);  // every job frees its neighbour's blocks
    CHILD_CHECK(marks_intact(1));
    CHILD_CHECK(rt_mem_stat(0) - rt_mem_stat(2) == bytes - freed + (i64)sum);
    run_round(2);
    CHILD_CHECK(g_faults.load() == 0);
    CHILD_CHECK(rt_mem_stat(0) - rt_mem_stat(2) == bytes - freed);
    CHILD_CHECK(rt_mem_stat(1) - count >= 2 * kJobs * kBlocks);
    CHILD_CHECK(rt_mem_stat(2) - freed >= 2 * (i64)sum);
  });
  EXPECT_EQ(st, 0);
}
