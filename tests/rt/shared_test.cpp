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
