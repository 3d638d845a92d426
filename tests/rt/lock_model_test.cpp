// Every interleaving of two and three threads that lock one Shared value
// through one wait slot, explored step by step: each step is one of the
// atomic accesses of the lock's sleeping path in shared.c (the line's
// waiter count, the slot's key count and flag, the borrow word) or one
// futex operation, with the kernel's queue modelled as a first-in,
// first-out list under one lock. A state in which no thread can move and
// one still sleeps is a lost wake-up. The same explorer, given the path
// with one step moved or left out, must find one: so it is known to look.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// What the model leaves out or changes, to show that the search finds it.
enum class Fault {
  none,
  flag_after_try,   // the waiter sets the flag after its attempt, not before
  wake_before_free, // the release wakes the slot before it frees the word
};

// A thread's place in lock, hold, unlock; each label is one access.
enum Pc : uint8_t {
  TRY_FAST,     // the first attempt (and the spin's, which are alike)
  REG_LINE,     // waiters of the line + 1
  REG_SLOT,     // the slot's key count + 1
  FLAG_READ,    // reads the flag; 0 -> FLAG_SET
  FLAG_SET,     // flag = 1
  TRY_SLOW,     // an attempt while registered
  SLEEP_CHECK,  // futex wait: sleeps while the flag is 1
  ASLEEP,       // in the kernel's queue
  UNREG_SLOT,   // key count - 1
  UNREG_LINE,   // waiters - 1
  HOLD,         // holds the lock; the next step frees the word
  WAKE_LINE,    // reads the line's waiter count
  WAKE_SLOT,    // reads the slot's key count
  WAKE_FLAG,    // reads the flag
  WAKE_XCHG,    // exchanges the flag with 0
  WAKE_CALL,    // futex wake of one sleeper
  DONE,
};

struct State {
  int borrow = 0;  // 0 free, 1 held
  int waiters = 0; // the line's count
  int slot = 0;    // the slot's key count
  int flag = 0;
  std::vector<int> queue; // sleepers, longest first
  std::vector<uint8_t> pc;
  std::vector<uint8_t> rounds; // locks left to take, this one included

  uint64_t key() const {
    uint64_t k = (uint64_t)borrow | (uint64_t)waiters << 1 | (uint64_t)slot << 3 | (uint64_t)flag << 5;
    int at = 6;
    k |= (uint64_t)queue.size() << at;
    at += 2;
    for (int t : queue) k |= (uint64_t)t << at, at += 2;
    at = 16;
    for (size_t i = 0; i < pc.size(); i++) k |= ((uint64_t)pc[i] | (uint64_t)rounds[i] << 5) << (at + 8 * i);
    return k;
  }
};

struct Outcome {
  long states = 0;
  std::string lost;    // a state with a sleeper and no thread that can move
  bool excl_broken = false;
};

// The step thread t takes from s, or false when it cannot move (asleep or
// done).
bool step(State &s, int t, Fault fault) {
  uint8_t &pc = s.pc[t];
  auto take = [&] {
    if (s.borrow) return false;
    s.borrow = 1;
    return true;
  };
  auto release = [&] { pc = fault == Fault::wake_before_free ? WAKE_LINE : HOLD; };
  switch (pc) {
  case TRY_FAST:
    pc = take() ? HOLD : REG_LINE;
    if (pc == HOLD) release();
    return true;
  case REG_LINE: s.waiters++; pc = REG_SLOT; return true;
  case REG_SLOT: s.slot++; pc = fault == Fault::flag_after_try ? TRY_SLOW : FLAG_READ; return true;
  case FLAG_READ: pc = s.flag ? TRY_SLOW : FLAG_SET; return true;
  case FLAG_SET:
    s.flag = 1;
    pc = fault == Fault::flag_after_try ? SLEEP_CHECK : TRY_SLOW;
    return true;
  case TRY_SLOW:
    if (take()) pc = UNREG_SLOT;
    else pc = fault == Fault::flag_after_try ? FLAG_READ : SLEEP_CHECK;
    return true;
  case SLEEP_CHECK:
    if (s.flag == 1) {
      s.queue.push_back(t);
      pc = ASLEEP;
    } else {
      pc = fault == Fault::flag_after_try ? TRY_SLOW : FLAG_READ;
    }
    return true;
  case ASLEEP: return false;
  case UNREG_SLOT: s.slot--; pc = UNREG_LINE; return true;
  case UNREG_LINE: s.waiters--; release(); return true;
  case HOLD:
    s.borrow = 0;
    pc = fault == Fault::wake_before_free ? DONE : WAKE_LINE;
    if (pc == DONE) goto next_round;
    return true;
  case WAKE_LINE: pc = s.waiters ? WAKE_SLOT : (fault == Fault::wake_before_free ? HOLD : DONE); break;
  case WAKE_SLOT: pc = s.slot ? WAKE_FLAG : (fault == Fault::wake_before_free ? HOLD : DONE); break;
  case WAKE_FLAG:
    pc = s.flag ? WAKE_XCHG : (fault == Fault::wake_before_free ? HOLD : DONE);
    break;
  case WAKE_XCHG: {
    int old = s.flag;
    s.flag = 0;
    pc = old ? WAKE_CALL : (fault == Fault::wake_before_free ? HOLD : DONE);
    break;
  }
  case WAKE_CALL:
    if (!s.queue.empty()) {
      int w = s.queue.front();
      s.queue.erase(s.queue.begin());
      s.pc[w] = fault == Fault::flag_after_try ? TRY_SLOW : FLAG_READ;
    }
    pc = fault == Fault::wake_before_free ? HOLD : DONE;
    break;
  case DONE: return false;
  }
  if (pc != DONE) return true;
next_round:
  if (--s.rounds[t] > 0) pc = TRY_FAST;
  return true;
}

bool holds(uint8_t pc) { return pc == UNREG_SLOT || pc == UNREG_LINE || pc == HOLD; }

Outcome explore(int threads, int rounds, Fault fault) {
  Outcome out;
  State start;
  start.pc.assign(threads, TRY_FAST);
  start.rounds.assign(threads, (uint8_t)rounds);
  std::unordered_set<uint64_t> seen;
  std::vector<State> todo{start};
  seen.insert(start.key());
  while (!todo.empty()) {
    State s = std::move(todo.back());
    todo.pop_back();
    out.states++;
    int holders = 0;
    for (uint8_t pc : s.pc) holders += holds(pc) || (fault == Fault::wake_before_free && pc >= WAKE_LINE && pc <= WAKE_CALL);
    if (holders > 1) out.excl_broken = true;
    bool moved = false;
    for (int t = 0; t < threads; t++) {
      State n = s;
      if (!step(n, t, fault)) continue;
      moved = true;
      if (seen.insert(n.key()).second) todo.push_back(std::move(n));
    }
    if (!moved && !s.queue.empty() && out.lost.empty()) {
      out.lost = "asleep:";
      for (int t : s.queue) out.lost += " " + std::to_string(t);
      out.lost += " flag " + std::to_string(s.flag) + " borrow " + std::to_string(s.borrow);
    }
  }
  return out;
}

TEST(LockModel, NoInterleavingOfTwoOrThreeThreadsOnOneSlotLosesAWakeUp) {
  struct Row {
    int threads, rounds;
  } rows[] = {{2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}};
  for (const Row &r : rows) {
    Outcome o = explore(r.threads, r.rounds, Fault::none);
    SCOPED_TRACE(std::to_string(r.threads) + " threads, " + std::to_string(r.rounds) + " locks each");
    EXPECT_EQ(o.lost, "");
    EXPECT_FALSE(o.excl_broken);
    EXPECT_GT(o.states, 100);
  }
}

TEST(LockModel, TheSearchFindsTheLostWakeUpsOfBrokenPaths) {
  struct Row {
    Fault fault;
    int threads, rounds;
  } rows[] = {
      {Fault::flag_after_try, 2, 1},
      {Fault::wake_before_free, 2, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE((int)r.fault);
    EXPECT_NE(explore(r.threads, r.rounds, r.fault).lost, "");
  }
}

} // namespace
