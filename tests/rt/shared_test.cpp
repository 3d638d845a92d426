// Shared values: counts, weak references, sealed values, run-time borrows,
// locks and waits on words.
#include <atomic>
#include <thread>
#include <vector>

#include "rt_thread_util.h"

namespace {

std::atomic<int> g_drops;
void drop_i64(u64 v) {
  g_drops++;
  __atomic_store_n(&SH_HEAD(v)->refcount, 0, __ATOMIC_SEQ_CST);
  rt_shared_unweak(v);
}

// A Shared(i64) as compiled code builds it: payload size + 56 bytes.
u64 new_shared(i64 value) {
  u8 *b = (u8 *)rt_alloc(64);
  ((i64 *)b)[0] = 64;
  ((i64 *)b)[1] = 1;
  ((i64 *)b)[4] = 1;
  ((i64 *)b)[5] = -(i64)(u64)&drop_i64;
  *(i64 *)(b + 48) = value;
  return (u64)(b + 48);
}

const char *kConflict = "simultaneous access: a Shared value written \\(or borrowed\\) while it is borrowed";

TEST(Shared, BorrowsCountReadersAndTrapOnConflicts) {
  for (int threaded : {0, 1}) {
    rt_threaded = (u64)threaded;
    u64 v = new_shared(5);
    rt_sh_borrow(v, 0);
    rt_sh_borrow(v, 0);
    EXPECT_EQ(SH_HEAD(v)->borrow, 2);
    EXPECT_EXIT(rt_sh_borrow(v, 1), testing::ExitedWithCode(1), std::string("^trap: ") + kConflict);
    EXPECT_EXIT(rt_sh_wcheck(v), testing::ExitedWithCode(1), kConflict);
    rt_sh_unborrow(v, 0);
    rt_sh_unborrow(v, 0);
    rt_sh_wcheck(v);
    rt_sh_borrow(v, 1);
    EXPECT_EQ(SH_HEAD(v)->borrow, -1);
    EXPECT_EXIT(rt_sh_borrow(v, 0), testing::ExitedWithCode(1), kConflict);
    rt_sh_unborrow(v, 1);
    EXPECT_EQ(SH_HEAD(v)->borrow, 0);
    rt_str_release(v);
  }
  rt_threaded = 0;
}

TEST(Shared, WeakReferencesOutliveTheValueAndFreeTheBlockLast) {
  for (int threaded : {0, 1}) {
    rt_threaded = (u64)threaded;
    g_drops = 0;
    u64 v = new_shared(9);
    u64 w1 = rt_weak_new(v), w2 = rt_weak_new(v);
    EXPECT_EQ(SH_HEAD(v)->weak, 3);
    EXPECT_EQ(rt_weak_upgrade(w1), v);
    EXPECT_EQ(SH_HEAD(v)->refcount, 2);
    i64 freed = rt_mem_stat(2);
    rt_str_release(w2);  // strong references remain: only the box goes
    EXPECT_EQ(rt_mem_stat(2) - freed, (i64)rt_size_class(24));
    rt_str_release(v);
    rt_str_release(v);
    EXPECT_EQ(g_drops, 1);
    EXPECT_EQ(rt_weak_upgrade(w1), 0u);
    freed = rt_mem_stat(2);
    rt_str_release(w1);  // the last weak reference frees the block
    EXPECT_EQ(rt_mem_stat(2) - freed, (i64)rt_size_class(24) + 64);
    EXPECT_EQ(g_drops, 1);
  }
  rt_threaded = 0;
}

TEST(Shared, TakeNeedsTheOnlyReferenceAndNoBorrow) {
  for (int threaded : {0, 1}) {
    rt_threaded = (u64)threaded;
    u64 v = new_shared(1);
    rt_str_retain(v);
    EXPECT_EQ(rt_sh_take(v), 0);
    rt_str_release(v);
    rt_sh_borrow(v, 0);
    EXPECT_EQ(rt_sh_take(v), 0);
    rt_sh_unborrow(v, 0);
    EXPECT_EQ(rt_sh_take(v), 1);
    EXPECT_EQ(SH_HEAD(v)->refcount, 0);
    rt_free(SH_HEAD(v), 64);
  }
  rt_threaded = 0;
}

TEST(Sealed, ABytesViewPresentsTheStringAndIsNeverSole) {
  Str *s = S("sealed bytes");
  u64 view = rt_sealed_bytes(s);
  Arr *a = *(Arr **)view;
  EXPECT_EQ(a->len, 12);
  EXPECT_EQ(a->cap, 12);
  EXPECT_EQ(a->data, s->bytes);
  EXPECT_EQ(a->esize, 1);
  EXPECT_EQ(a->arena, 1u);
  EXPECT_EQ(rt_sealed_sole(view), 0);
  u64 v = new_shared(3);
  EXPECT_EQ(rt_sealed_sole(v), 1);
  rt_str_retain(v);
  EXPECT_EQ(rt_sealed_sole(v), 0);
  rt_str_release(v);
  rt_str_release(v);
  rt_str_release(view);  // frees the view and releases the string
}

// ---- Locks ---------------------------------------------------------------

TEST(Locks, SharedLocksCountAndARelockByTheHolderTraps) {
  u64 v = new_shared(0);
  rt_sh_lock(v, 0);
  rt_sh_lock(v, 0);
  EXPECT_EQ(SH_HEAD(v)->borrow, 2);
  EXPECT_EQ(rt_sh_busy(v, 1), 1);
  EXPECT_EQ(rt_sh_busy(v, 0), 0);
  rt_sh_unlock(v, 0);
  rt_sh_unlock(v, 0);
  EXPECT_EQ(rt_sh_busy(v, 1), 0);
  EXPECT_EQ(rt_sh_lock(v, 1), v);
  EXPECT_EQ(rt_sh_busy(v, 0), 1);
  rt_sh_unlock(v, 1);
  EXPECT_EXIT((rt_sh_lock(v, 1), rt_sh_lock(v, 1)), testing::ExitedWithCode(1),
              "^trap: simultaneous access: a locked Shared value locked again by the statement "
              "holding it \\(a deadlock\\)");
  // The same value twice: one lock with the flags combined.
  rt_sh_lock2(v, 0, v, 1);
  EXPECT_EQ(SH_HEAD(v)->borrow, -1);
  rt_sh_unlock2(v, 0, v, 1);
  EXPECT_EQ(SH_HEAD(v)->borrow, 0);
  rt_str_release(v);
}

// A thread that reads a cell and asks for it exclusively would wait for
// itself: it traps as a relock, alone or beside another reader, and past
// the holds its record keeps by name. Another thread's read makes it wait,
// and a read given back (by the thread, in any order) is no longer its.
TEST(Locks, AnExclusiveLockOfACellTheThreadReadsTrapsAndAnotherThreadsReadWaits) {
  const char *relock =
      "^trap: simultaneous access: a locked Shared value locked again by the statement holding it \\(a deadlock\\)";
  u64 v = new_shared(0), w = new_shared(0);
  EXPECT_EXIT((rt_sh_lock(v, 0), rt_sh_lock(v, 1)), testing::ExitedWithCode(1), relock);
  EXPECT_EXIT((rt_sh_lock(v, 0), rt_sh_lock(v, 0), rt_sh_lock2(w, 1, v, 1)), testing::ExitedWithCode(1), relock);
  EXPECT_EXIT(
      {
        rt_threaded = 1;
        std::thread([&] { rt_sh_lock(v, 0); }).join();  // another reader, still inside
        rt_sh_lock(v, 0);
        for (int i = 0; i < 40; i++) rt_sh_lock(w, 0);  // past the record's room
        rt_sh_lock(v, 1);
      },
      testing::ExitedWithCode(1), relock);
  // Read twice, given back out of order: then the thread's own exclusive
  // lock is free to take.
  rt_sh_lock(v, 0);
  rt_sh_lock(w, 0);
  rt_sh_lock(v, 0);
  rt_sh_unlock(v, 0);
  rt_sh_unlock(w, 0);
  rt_sh_unlock(v, 0);
  rt_sh_lock(v, 1);
  rt_sh_unlock(v, 1);
  for (int i = 0; i < 40; i++) rt_sh_lock(w, 0);
  for (int i = 0; i < 40; i++) rt_sh_unlock(w, 0);
  rt_sh_lock(w, 1);
  rt_sh_unlock(w, 1);
  // Another thread's read: the exclusive lock waits until it ends.
  rt_threaded = 1;
  std::atomic<int> stage{0};
  std::thread reader([&] {
    rt_sh_lock(v, 0);
    stage = 1;
    usleep(30000);
    stage = 2;
    rt_sh_unlock(v, 0);
  });
  while (stage < 1) {
  }
  rt_sh_lock(v, 1);
  EXPECT_EQ(stage.load(), 2);
  rt_sh_unlock(v, 1);
  reader.join();
  // Many threads that are not the runtime's read at once, more than its
  // table for them has slots, and then each writes: none traps.
  std::vector<std::thread> ts;
  for (int k = 0; k < 80; k++)
    ts.emplace_back([&] {
      for (int i = 0; i < 200; i++) {
        rt_sh_lock(v, 0);
        rt_sh_unlock(v, 0);
        rt_sh_lock(v, 1);
        (*(i64 *)v)++;
        rt_sh_unlock(v, 1);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(*(i64 *)v, 16000);
  rt_threaded = 0;
  for (u64 x : {v, w}) rt_str_release(x);
}

TEST(Locks, TwoForeignThreadsHaveDistinctIdentities) {
  u64 v = new_shared(0);
  std::thread([&] { rt_sh_lock(v, 1); }).join();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    rt_sh_lock(v, 1);  // waits, never traps as a re-lock
    got = true;
    rt_sh_unlock(v, 1);
  });
  usleep(20000);
  EXPECT_FALSE(got.load());
  rt_sh_unlock(v, 1);
  waiter.join();
  EXPECT_TRUE(got.load());
  rt_str_release(v);
}

TEST(Locks, ExclusiveLocksGuardACounterAndPairsNeverDeadlock) {
  rt_threaded = 1;
  u64 v = new_shared(0), a = new_shared(0), b = new_shared(0);
  std::vector<std::thread> ts;
  for (int k = 0; k < 8; k++)
    ts.emplace_back([&] {
      for (int i = 0; i < 100000; i++) {
        rt_sh_lock(v, 1);
        (*(i64 *)v)++;
        rt_sh_unlock(v, 1);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(*(i64 *)v, 800000);
  // (a, b) on one thread and (b, a) on another: both lock the lower address
  // first.
  auto pair = [&](u64 x, u64 y) {
    for (int i = 0; i < 100000; i++) {
      rt_sh_lock2(x, 1, y, 1);
      (*(i64 *)x)++;
      (*(i64 *)y)++;
      rt_sh_unlock2(x, 1, y, 1);
    }
  };
  std::thread t1(pair, a, b), t2(pair, b, a);
  t1.join();
  t2.join();
  EXPECT_EQ(*(i64 *)a, 200000);
  EXPECT_EQ(*(i64 *)b, 200000);
  for (u64 x : {v, a, b}) rt_str_release(x);
  rt_threaded = 0;
}

// n threads, each holding its own lock (exclusive where `exclusive(k)`
// says so, shared otherwise) and then asking for the next one's
// exclusively: the last to close the circle traps, naming a deadlock.
template <class Mode>
void expect_circle_traps(int n, Mode exclusive) {
  EXPECT_EXIT(
      {
        rt_threaded = 1;
        std::vector<u64> v;
        for (int k = 0; k < n; k++) v.push_back(new_shared(k));
        std::atomic<int> held{0};
        std::vector<std::thread> ts;
        for (int k = 0; k < n; k++)
          ts.emplace_back([&, k] {
            rt_sh_lock(v[k], exclusive(k));
            held++;
            while (held < n) {
            }
            rt_sh_lock(v[(k + 1) % n], 1);
          });
        for (auto &t : ts) t.join();
      },
      testing::ExitedWithCode(1),
      "^trap: simultaneous access: locked Shared values held by statements on different threads, each "
      "waiting for the next one's \\(a deadlock\\)")
      << n << " threads";
}

// A chain that ends at a thread holding b (in the mode given) but waiting
// for nothing is no deadlock: a thread holding a in that mode asks for b
// exclusively, this one asks for a exclusively, and both wait until b's
// holder lets go.
void expect_chain_waits(int mode) {
  rt_threaded = 1;
  u64 a = new_shared(0), b = new_shared(0);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    rt_sh_lock(b, mode);
    stage = 1;
    while (stage < 2) {
    }
    usleep(50000);  // the waiters below look at the chain meanwhile
    rt_sh_unlock(b, mode);
  });
  while (stage < 1) {
  }
  std::thread waiter([&] {
    rt_sh_lock(a, mode);
    stage = 2;
    rt_sh_lock(b, 1);  // b's holder waits for nothing
    rt_sh_unlock(b, 1);
    rt_sh_unlock(a, mode);
  });
  while (stage < 2) {
  }
  rt_sh_lock(a, 1);  // a's holder waits for b, whose holder waits for nothing
  rt_sh_unlock(a, 1);
  holder.join();
  waiter.join();
  for (u64 x : {a, b}) rt_str_release(x);
  rt_threaded = 0;
}

// Threads that each hold one lock and wait for the next one's: the last
// to close the circle traps, whether two threads or three make it. A
// chain that ends at a thread that holds a lock but does not wait is no
// deadlock: the waiters sleep until it lets go.
TEST(Locks, ACircleOfWaitsAcrossThreadsTrapsAndAChainDoesNot) {
  for (int n : {2, 3}) expect_circle_traps(n, [](int) { return 1; });
  expect_chain_waits(1);
}

// A circle through locks that readers hold: each thread holds its lock
// (shared, or exclusive for every third) and then asks for the next one
// exclusively. The last to close it traps as a circle of owners does. A
// writer behind a reader that waits for nothing is no deadlock, nor is a
// reader behind a reader: they wait until it lets go.
TEST(Locks, ACircleThroughLocksThatReadersHoldTrapsAndAReaderThatWaitsForNothingDoesNot) {
  for (int n : {2, 3, 4}) expect_circle_traps(n, [](int k) { return k % 3 == 2 ? 1 : 0; });
  expect_chain_waits(0);
}

// Readers and writers past the short spin sleep on the word: a writer is
// alone (no reader, no other writer inside), readers share, and every
// sleeper is woken (the test ends) whichever kind freed the word.
TEST(Locks, ReadersAndWritersExcludeEachOtherAndEverySleeperWakes) {
  rt_threaded = 1;
  u64 v = new_shared(0);
  std::atomic<int> readers{0}, writers{0}, bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> ts;
  for (int k = 0; k < 8; k++)
    ts.emplace_back([&, k] {
      for (int i = 0; i < 20000; i++) {
        if ((i + k) % 4 == 0) {
          rt_sh_lock(v, 1);
          if (writers.fetch_add(1) != 0 || readers.load() != 0) bad++;
          (*(i64 *)v)++;
          writers.fetch_sub(1);
          rt_sh_unlock(v, 1);
        } else {
          rt_sh_lock(v, 0);
          readers.fetch_add(1);
          if (writers.load() != 0) bad++;
          reads++;
          readers.fetch_sub(1);
          rt_sh_unlock(v, 0);
        }
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(*(i64 *)v, 8 * 5000);
  EXPECT_EQ(reads.load(), 8 * 15000);
  EXPECT_EQ(SH_HEAD(v)->borrow, 0);
  rt_str_release(v);
  rt_threaded = 0;
}

// A lock asleep on a word that a run-time borrow holds wakes when the
// borrow ends, whether a writer's borrow or the last of two readers'.
TEST(Locks, ALockAsleepBehindABorrowWakesWhenTheBorrowEnds) {
  rt_threaded = 1;
  u64 v = new_shared(0);
  for (int write = 0; write < 2; write++) {
    rt_sh_borrow(v, write);
    if (!write) rt_sh_borrow(v, 0);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
      rt_sh_lock(v, 1);
      got = true;
      rt_sh_unlock(v, 1);
    });
    usleep(20000);  // long past the spin: the waiter sleeps
    EXPECT_FALSE(got.load());
    if (!write) {
      rt_sh_unborrow(v, 0);
      usleep(5000);
      EXPECT_FALSE(got.load()) << "one reader's borrow still holds the word";
    }
    rt_sh_unborrow(v, write);
    waiter.join();
    EXPECT_TRUE(got.load());
  }
  rt_str_release(v);
  rt_threaded = 0;
}

// n Shared values whose headers hash to one line of the wait table; the
// values made on the way there are released.
std::vector<u64> values_in_one_line(size_t n) {
  std::vector<std::vector<u64>> by_line(SH_LINES);
  for (;;) {
    u64 v = new_shared(0);
    std::vector<u64> &line = by_line[rt_sh_line(SH_HEAD(v)) - rt_sh_waits];
    line.push_back(v);
    if (line.size() < n) continue;
    for (auto &other : by_line)
      if (&other != &line)
        for (u64 x : other) rt_str_release(x);
    return line;
  }
}

// The waiters registered for v in the slots of its line (the overflow slot
// aside).
u64 registered_in_slots(u64 v) {
  u64 key = ((u64)SH_HEAD(v) >> 3) << 16, n = 0;
  for (u64 &slot : rt_sh_line(SH_HEAD(v))->key) {
    u64 w = __atomic_load_n(&slot, __ATOMIC_SEQ_CST);
    if ((w & ~SH_COUNT) == key) n += w & SH_COUNT;
  }
  return n;
}

u64 registered_in_overflow() { return __atomic_load_n(&rt_sh_overflow_n, __ATOMIC_SEQ_CST); }
u32 counted_in_line(u64 v) { return __atomic_load_n(&rt_sh_line(SH_HEAD(v))->waiters, __ATOMIC_SEQ_CST); }

// Waiters of more headers than a line has slots, all asleep at once: the
// headers past the slots share the overflow slot. Each release wakes its
// own header's waiters, whichever slot they sleep in and whichever kind of
// slot was released before: two readers share the lock (each waits inside
// it for the other), two writers take it in turn.
TEST(Locks, WaitersOfMoreHeadersThanALineHasSlotsAllWake) {
  rt_threaded = 1;
  const int K = SH_WAYS + 2;
  std::vector<u64> vs = values_in_one_line(K);
  std::vector<std::atomic<int>> inside(K), done(K);
  for (u64 v : vs) rt_sh_lock(v, 1);
  std::vector<std::thread> ts;
  for (int j = 0; j < K; j++)
    for (int w = 0; w < 2; w++)
      ts.emplace_back([&, j] {
        i64 excl = j % 2;
        rt_sh_lock(vs[j], excl);
        if (excl) {
          (*(i64 *)vs[j])++;
        } else {
          inside[j]++;
          while (inside[j].load() < 2) std::this_thread::yield();
        }
        rt_sh_unlock(vs[j], excl);
        done[j]++;
      });
  for (;;) {
    u64 n = registered_in_overflow();
    for (u64 v : vs) n += registered_in_slots(v);
    if (n == 2u * K) break;
    usleep(1000);
  }
  EXPECT_GE(registered_in_overflow(), 2u * (K - SH_WAYS));
  EXPECT_EQ(counted_in_line(vs[0]), 2u * K);
  usleep(20000);  // long past the spin: the waiters sleep
  // Headers with no waiter in the slots and headers with some, in turn.
  std::vector<int> only_overflow, in_slots, order;
  for (int j = 0; j < K; j++) (registered_in_slots(vs[j]) ? in_slots : only_overflow).push_back(j);
  for (size_t i = 0; i < only_overflow.size() || i < in_slots.size(); i++)
    for (auto *list : {&only_overflow, &in_slots})
      if (i < list->size()) order.push_back((*list)[i]);
  for (int j : order) {
    EXPECT_EQ(done[j].load(), 0) << "header " << j << " is still locked";
    rt_sh_unlock(vs[j], 1);
    while (done[j].load() < 2) usleep(1000);
  }
  for (auto &t : ts) t.join();
  for (int j = 0; j < K; j++) {
    EXPECT_EQ(*(i64 *)vs[j], j % 2 ? 2 : 0);
    EXPECT_EQ(SH_HEAD(vs[j])->borrow, 0);
    EXPECT_EQ(registered_in_slots(vs[j]), 0u);
    EXPECT_EQ(counted_in_line(vs[j]), 0u);
    rt_str_release(vs[j]);
  }
  EXPECT_EQ(registered_in_overflow(), 0u);
  rt_threaded = 0;
}

// Threads on K values whose headers share one line: exclusive and shared
// locks, pairs with mixed modes, run-time borrows, and holders that yield
// inside (so that waiters sleep, behind locks and behind borrows). A borrow
// starts as compiled code's does but is skipped rather than trapped when
// the word is held; rt_sh_unborrow ends it and wakes the locks behind it.
// Exclusion holds throughout, every sleeper wakes (the run ends), and the
// counts come out exact.
void stress_one_line(int K, int kThreads, int kIter) {
  std::vector<u64> vs = values_in_one_line(K);
  std::vector<std::atomic<int>> readers(K), writers(K);
  std::vector<std::atomic<long>> expected(K);
  std::atomic<int> bad{0};
  std::atomic<long> borrows{0};
  auto enter = [&](int j, i64 excl) {
    if (excl ? writers[j]++ != 0 || readers[j].load() != 0 : (readers[j]++, writers[j].load() != 0)) bad++;
  };
  auto leave = [&](int j, i64 excl) { (excl ? writers[j] : readers[j])--; };
  auto borrow = [&](int j, i64 write) {
    i64 *word = &SH_HEAD(vs[j])->borrow, b = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    if (write ? b != 0 : b < 0) return false;
    return __atomic_compare_exchange_n(word, &b, write ? -1 : b + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  };
  std::vector<std::thread> ts;
  for (int k = 0; k < kThreads; k++)
    ts.emplace_back([&, k] {
      u64 r = 0x9E3779B97F4A7C15ull * (u64)(k + 1);
      for (int i = 0; i < kIter; i++) {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        int a = (int)((r >> 33) % K), op = (int)((r >> 40) % 10);
        int b = (a + 1 + (int)((r >> 45) % (K - 1))) % K;
        bool dwell = (r >> 50) % 8 == 0;
        if (op < 6) {
          i64 excl = op < 3;
          rt_sh_lock(vs[a], excl);
          enter(a, excl);
          if (excl) (*(i64 *)vs[a])++, expected[a]++;
          if (dwell) std::this_thread::yield();
          leave(a, excl);
          rt_sh_unlock(vs[a], excl);
        } else if (op < 8) {
          i64 fb = op == 7;
          rt_sh_lock2(vs[a], 1, vs[b], fb);
          enter(a, 1);
          enter(b, fb);
          (*(i64 *)vs[a])++, expected[a]++;
          if (fb) (*(i64 *)vs[b])++, expected[b]++;
          if (dwell) std::this_thread::yield();
          leave(b, fb);
          leave(a, 1);
          rt_sh_unlock2(vs[a], 1, vs[b], fb);
        } else if (i64 write = op == 8; borrow(a, write)) {
          enter(a, write);
          std::this_thread::yield();
          leave(a, write);
          rt_sh_unborrow(vs[a], write);
          borrows++;
        }
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(borrows.load(), 0);
  for (int j = 0; j < K; j++) {
    EXPECT_EQ(*(i64 *)vs[j], expected[j].load()) << "value " << j;
    EXPECT_EQ(SH_HEAD(vs[j])->borrow, 0);
    EXPECT_EQ(registered_in_slots(vs[j]), 0u);
    EXPECT_EQ(counted_in_line(vs[j]), 0u);
    rt_str_release(vs[j]);
  }
  EXPECT_EQ(registered_in_overflow(), 0u);
}

// Few threads lose a wake-up sooner (a lost one leaves them all asleep);
// many fill the line's slots and the overflow slot.
TEST(Locks, ReadersWritersPairsAndBorrowsOnOneLineEndWithExactCounts) {
  rt_threaded = 1;
  const struct {
    int values, threads, iterations;
  } runs[] = {{2, 3, 20000}, {2, 8, 20000}, {SH_WAYS + 2, 8, 20000}};
  for (const auto &r : runs) {
    SCOPED_TRACE(testing::Message() << r.values << " values, " << r.threads << " threads");
    stress_one_line(r.values, r.threads, r.iterations);
  }
  rt_threaded = 0;
}

// Upgrades racing with the last release never revive a value whose count
// reached 0.
TEST(Shared, WeakUpgradesRacingWithTheLastReleaseNeverRevive) {
  rt_threaded = 1;
  for (int round = 0; round < 200; round++) {
    g_drops = 0;
    u64 v = new_shared(1);
    std::vector<u64> weaks;
    for (int k = 0; k < 8; k++) weaks.push_back(rt_weak_new(v));
    std::atomic<int> revived_after_drop{0};
    std::vector<std::thread> ts;
    for (int k = 0; k < 8; k++)
      ts.emplace_back([&, k] {
        for (int i = 0; i < 50; i++) {
          u64 got = rt_weak_upgrade(weaks[k]);
          if (!got) break;
          if (g_drops.load()) revived_after_drop++;
          rt_str_release(got);
        }
      });
    rt_str_release(v);
    for (auto &t : ts) t.join();
    EXPECT_EQ(g_drops, 1);
    EXPECT_EQ(revived_after_drop, 0);
    for (u64 w : weaks) rt_str_release(w);
  }
  rt_threaded = 0;
}

// ---- Waits on words --------------------------------------------------------

TEST(WaitWord, ReturnsOnAChangeAndOnCancellation) {
  int st = in_child("2", [] {
    u64 word = 5;
    CHILD_CHECK(rt_wait_word(&word, 4) == 0);
    std::thread t([&] {
      usleep(5000);
      __atomic_store_n(&word, 6, __ATOMIC_SEQ_CST);
      rt_wake_word(&word);
    });
    CHILD_CHECK(rt_wait_word(&word, 5) == 0);
    t.join();
    // A threaded task (its word 0 is its cancel flag) cancelled meanwhile.
    rt_pool_size();
    TaskRecord *task = threaded_task(0, 0);
    rt_main_block.cur = (u64)task;
    std::thread c([&] {
      usleep(5000);
      rt_task_cancel(&task->poll);
    });
    CHILD_CHECK(rt_wait_word(&word, 6) == 1);
    c.join();
    rt_main_block.cur = 0;
  });
  EXPECT_EQ(st, 0);
}

}  // namespace
