// Every interleaving of two and three threads that lock one Shared value
// through one wait slot, explored step by step: each step is one of the
// accesses of the lock's sleeping path in shared.c (the line's waiter
// count, the slot's key count and flag, the borrow word) or one futex
// operation, with the kernel's queue a first-in, first-out list under one
// lock. A state in which no thread can move and one still sleeps is a lost
// wake-up. The accesses run in program order, or on a machine with store
// buffers (x86-64's order, which an emulated arm64's plain store-release
// and load-acquire get): there a plain store waits in its thread's buffer
// until a step moves it to memory, a load reads its own thread's buffer
// first, and read-modify-writes, fences and system calls wait for an empty
// buffer. The same explorer, given the path with a step moved or one of
// its fences left out, must find a lost wake-up: so it is known to look.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

enum class Fault {
  none,
  flag_after_try,   // the waiter sets the flag after its attempt, not before
  wake_before_free, // the release wakes the slot before it frees the word
  no_set_fence,     // with store buffers: no fence after the flag's store
  no_free_fence,    // with store buffers: no fence after the word's freeing
};

// A thread's place in lock, hold, unlock; each label is one step.
enum Pc : uint8_t {
  TRY_FAST,    // the first attempt (and the spin's, which are alike)
  REG_LINE,    // waiters of the line + 1
  REG_SLOT,    // the slot's key count + 1
  FLAG_READ,   // reads the flag; 0 -> FLAG_SET
  FLAG_SET,    // flag = 1 (a plain store)
  FENCE_SET,   // the fence after it
  TRY_SLOW,    // an attempt while registered
  SLEEP_CHECK, // futex wait: sleeps while the flag is 1
  ASLEEP,      // in the kernel's queue
  UNREG_SLOT,  // key count - 1
  UNREG_LINE,  // waiters - 1
  HOLD,        // holds the lock; the next step frees the word (a plain store)
  FENCE_FREE,  // the fence after it
  WAKE_LINE,   // reads the line's waiter count
  WAKE_SLOT,   // reads the slot's key count
  WAKE_FLAG,   // reads the flag
  WAKE_XCHG,   // exchanges the flag with 0
  WAKE_CALL,   // futex wake of one sleeper
  DONE,
};

enum Var : uint8_t { BORROW, FLAG };

struct Pending {
  uint8_t var, value;
};

struct State {
  uint8_t mem[2] = {0, 0}; // the borrow word (1 held) and the flag
  uint8_t waiters = 0;     // the line's count
  uint8_t slot = 0;        // the slot's key count
  std::vector<uint8_t> queue;
  std::vector<uint8_t> pc, rounds;
  std::vector<std::vector<Pending>> buf;

  std::string key() const {
    std::string k{(char)mem[0], (char)mem[1], (char)waiters, (char)slot, (char)queue.size()};
    for (uint8_t t : queue) k += (char)t;
    for (size_t i = 0; i < pc.size(); i++) {
      k += (char)pc[i];
      k += (char)rounds[i];
      k += (char)buf[i].size();
      for (Pending p : buf[i]) k += (char)(p.var * 2 + p.value);
    }
    return k;
  }
};

struct Model {
  Fault fault;
  bool buffers; // stores wait in store buffers

  uint8_t load(const State &s, int t, Var v) const {
    for (auto p = s.buf[t].rbegin(); p != s.buf[t].rend(); ++p)
      if (p->var == v) return p->value;
    return s.mem[v];
  }
  void store(State &s, int t, Var v, uint8_t x) const {
    if (buffers) s.buf[t].push_back({v, x});
    else s.mem[v] = x;
  }
  // Read-modify-writes, fences and system calls: the buffer must be empty.
  static bool drained(const State &s, int t) { return s.buf[t].empty(); }

  // After an unlock's last step: the next round, or done.
  static void finish(State &s, int t) { s.pc[t] = --s.rounds[t] > 0 ? TRY_FAST : DONE; }

  // One attempt: a load of the word, and the compare-and-swap when free.
  // Gives -1 when the swap must wait for the buffer.
  int attempt(State &s, int t) const {
    if (load(s, t, BORROW)) return 0;
    if (!drained(s, t)) return -1;
    if (s.mem[BORROW]) return 0;
    s.mem[BORROW] = 1;
    return 1;
  }

  // The start of a release (after the hold or, broken, the wake's end).
  void release(State &s, int t) const { s.pc[t] = fault == Fault::wake_before_free ? WAKE_LINE : HOLD; }
  // The end of the wake: done, or (broken) the free that follows it.
  void wake_end(State &s, int t) const {
    if (fault == Fault::wake_before_free) s.pc[t] = HOLD;
    else finish(s, t);
  }

  // The step thread t takes from s, or false when it cannot take one.
  bool step(State &s, int t) const {
    uint8_t &pc = s.pc[t];
    switch (pc) {
    case TRY_FAST: {
      int r = attempt(s, t);
      if (r < 0) return false;
      if (r) release(s, t);
      else pc = REG_LINE;
      return true;
    }
    case REG_LINE:
      if (!drained(s, t)) return false;
      s.waiters++;
      pc = REG_SLOT;
      return true;
    case REG_SLOT:
      if (!drained(s, t)) return false;
      s.slot++;
      pc = fault == Fault::flag_after_try ? TRY_SLOW : FLAG_READ;
      return true;
    case FLAG_READ: pc = load(s, t, FLAG) ? TRY_SLOW : FLAG_SET; return true;
    case FLAG_SET:
      store(s, t, FLAG, 1);
      pc = fault == Fault::flag_after_try ? SLEEP_CHECK : FENCE_SET;
      return true;
    case FENCE_SET:
      if (fault != Fault::no_set_fence && !drained(s, t)) return false;
      pc = TRY_SLOW;
      return true;
    case TRY_SLOW: {
      int r = attempt(s, t);
      if (r < 0) return false;
      if (r) pc = UNREG_SLOT;
      else pc = fault == Fault::flag_after_try ? FLAG_READ : SLEEP_CHECK;
      return true;
    }
    case SLEEP_CHECK:
      if (!drained(s, t)) return false;
      if (s.mem[FLAG] == 1) {
        s.queue.push_back((uint8_t)t);
        pc = ASLEEP;
      } else {
        pc = fault == Fault::flag_after_try ? TRY_SLOW : FLAG_READ;
      }
      return true;
    case ASLEEP: return false;
    case UNREG_SLOT:
      if (!drained(s, t)) return false;
      s.slot--;
      pc = UNREG_LINE;
      return true;
    case UNREG_LINE:
      if (!drained(s, t)) return false;
      s.waiters--;
      release(s, t);
      return true;
    case HOLD:
      store(s, t, BORROW, 0);
      if (fault == Fault::wake_before_free) finish(s, t);
      else pc = FENCE_FREE;
      return true;
    case FENCE_FREE:
      if (fault != Fault::no_free_fence && !drained(s, t)) return false;
      pc = WAKE_LINE;
      return true;
    case WAKE_LINE:
      if (s.waiters) pc = WAKE_SLOT;
      else wake_end(s, t);
      return true;
    case WAKE_SLOT:
      if (s.slot) pc = WAKE_FLAG;
      else wake_end(s, t);
      return true;
    case WAKE_FLAG:
      if (load(s, t, FLAG)) pc = WAKE_XCHG;
      else wake_end(s, t);
      return true;
    case WAKE_XCHG: {
      if (!drained(s, t)) return false;
      uint8_t old = s.mem[FLAG];
      s.mem[FLAG] = 0;
      if (old) pc = WAKE_CALL;
      else wake_end(s, t);
      return true;
    }
    case WAKE_CALL:
      if (!drained(s, t)) return false;
      if (!s.queue.empty()) {
        uint8_t w = s.queue.front();
        s.queue.erase(s.queue.begin());
        s.pc[w] = fault == Fault::flag_after_try ? TRY_SLOW : FLAG_READ;
      }
      wake_end(s, t);
      return true;
    default: return false;
    }
  }

  // The oldest store of t's buffer reaches memory.
  static bool flush(State &s, int t) {
    if (s.buf[t].empty()) return false;
    s.mem[s.buf[t].front().var] = s.buf[t].front().value;
    s.buf[t].erase(s.buf[t].begin());
    return true;
  }
};

bool holds(uint8_t pc, Fault fault) {
  if (pc == UNREG_SLOT || pc == UNREG_LINE || pc == HOLD) return true;
  return fault == Fault::wake_before_free && pc >= WAKE_LINE && pc <= WAKE_CALL;
}

struct Outcome {
  long states = 0;
  std::string lost; // the sleepers of a state where no thread can move
  bool two_hold = false;
};

Outcome explore(int threads, int rounds, const Model &m) {
  Outcome out;
  State start;
  start.pc.assign(threads, TRY_FAST);
  start.rounds.assign(threads, (uint8_t)rounds);
  start.buf.resize(threads);
  std::unordered_set<std::string> seen{start.key()};
  std::vector<State> todo{start};
  while (!todo.empty()) {
    State s = std::move(todo.back());
    todo.pop_back();
    out.states++;
    int holders = 0;
    for (uint8_t pc : s.pc) holders += holds(pc, m.fault);
    if (holders > 1) out.two_hold = true;
    bool moved = false;
    for (int t = 0; t < threads; t++)
      for (int kind = 0; kind < 2; kind++) {
        State n = s;
        if (!(kind == 0 ? m.step(n, t) : Model::flush(n, t))) continue;
        moved = true;
        if (seen.insert(n.key()).second) todo.push_back(std::move(n));
      }
    if (!moved && !s.queue.empty() && out.lost.empty()) {
      out.lost = "asleep:";
      for (uint8_t t : s.queue) out.lost += " " + std::to_string(t);
      out.lost += s.mem[BORROW] ? " on a held lock" : " on a free lock";
    }
  }
  return out;
}

struct Shape {
  int threads, rounds;
};
const Shape kShapes[] = {{2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}};

TEST(LockModel, NoInterleavingOfTwoOrThreeThreadsOnOneSlotLosesAWakeUp) {
  for (bool buffers : {false, true})
    for (const Shape &r : kShapes) {
      SCOPED_TRACE(std::to_string(r.threads) + " threads, " + std::to_string(r.rounds) + " locks each" +
                   (buffers ? ", store buffers" : ""));
      Outcome o = explore(r.threads, r.rounds, Model{Fault::none, buffers});
      EXPECT_EQ(o.lost, "");
      EXPECT_FALSE(o.two_hold);
      EXPECT_GT(o.states, 100);
    }
}

TEST(LockModel, TheSearchFindsTheLostWakeUpsOfBrokenPaths) {
  struct Row {
    Fault fault;
    bool buffers;
    int threads, rounds;
  } rows[] = {
      {Fault::flag_after_try, false, 2, 1},
      {Fault::wake_before_free, false, 2, 1},
      {Fault::no_set_fence, true, 2, 1},
      {Fault::no_free_fence, true, 2, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE((int)r.fault);
    Outcome o = explore(r.threads, r.rounds, Model{r.fault, r.buffers});
    EXPECT_NE(o.lost.find("on a free lock"), std::string::npos) << o.lost;
  }
}

} // namespace
