// The host interface: initialising and stepping a program, exported calls
// between steps, message queues and the backend descriptor.
#include <poll.h>

#include <thread>

#include "rt_thread_util.h"

namespace {

u64 returns_seven() { return 7; }

TEST(Host, InitAndAProgramThatFinishesInItsFirstStep) {
  // The child gives this case an uninitialised runtime of its own: once kv_init has succeeded,
  // another call in the same process answers -1.
  int st = in_child("2", [] {
    CHILD_CHECK(kv_step(-1) == -3);
    g_program = &returns_seven;
    // An argument count outside 0 .. 2^31 - 1 is refused, and changes nothing.
    for (i64 argc : {i64{-1}, i64{0x80000000}}) {
      const i64 cfg[4] = {argc, 0, 0, 0};
      CHILD_CHECK(kv_init(cfg) == -1);
    }
    // Succeeds because the refused counts above left the runtime uninitialised.
    CHILD_CHECK(kv_init(nullptr) == 0);
    CHILD_CHECK(kv_init(nullptr) == -1);
    CHILD_CHECK(kv_step(-1) == -1);
    CHILD_CHECK(kv_status() == 7);
    // The end is lasting: a step after it answers -1 again and does not run the program anew.
    CHILD_CHECK(kv_step(-1) == -1);
    CHILD_CHECK(rt_export_mode() == 2);  // an exported call returns 0 unrun
  });
  EXPECT_EQ(st, 0);
}

// A future that asks to be polled again four times.
i64 g_polls;
// Polls 1 to 4 put the future back on the queue and return 0, for pending; the fifth marks it done
// with state -1 and returns 1.
i64 busy_poll(TaskRecord *f) {
  if (++g_polls < 5) {
    rt_enqueue(f);
    return 0;
  }
  f->state = -1;
  return 1;
}
u64 busy_program() {
  static TaskRecord f = {};
  f.poll = (u64)&busy_poll;
  rt_block_on(&f);
  return 4;
}

TEST(Host, ABudgetOfZeroPollsOneFuturePerStep) {
  int st = in_child("1", [] {
    g_program = &busy_program;
    CHILD_CHECK(kv_init(nullptr) == 0);
    // A result of 1 means work is still queued when the budget ends, unlike 0, which the tests
    // below get from a program waiting on a timer or a pipe.
    CHILD_CHECK(kv_step(0) == 1 && g_polls == 1);
    CHILD_CHECK(kv_step(0) == 1 && g_polls == 2);
    int r, steps = 0;
    while ((r = kv_step(0)) == 1) steps++;
    CHILD_CHECK(r == -1 && g_polls == 5 && kv_status() == 4);
    i64 other = 0;
    // Stepping from a second thread is refused with -5, even though the program has finished. The
    // join comes before the check, so reading other is no race.
    std::thread([&] { other = kv_step(0); }).join();
    CHILD_CHECK(other == -5);
  });
  EXPECT_EQ(st, 0);
}

i64 g_inner_step;
void step_from_callback(u64, u64) { g_inner_step = kv_step(0); }
u64 posting_program() {
  kv_post("q", 1, nullptr, 0, nullptr, 0);
  return 0;
}

TEST(Host, AStepFromInsideTheProgramIsRefused) {
  int st = in_child("1", [] {
    g_program = &posting_program;
    // Set before the first step, since the program posts during it and the callback has to run
    // while that step is still active.
    kv_set_wake((u64)&step_from_callback, 0);
    CHILD_CHECK(kv_init(nullptr) == 0);
    CHILD_CHECK(kv_step(-1) == -1);
    CHILD_CHECK(g_inner_step == -4);
  });
  EXPECT_EQ(st, 0);
}

std::string g_trap_msg;
// The suffix shows whether the context given to kv_set_trap arrived: 9 yields "boom!", another
// value "boom?".
void on_trap(u64 msg, u64 ctx) { g_trap_msg = std::string((const char *)msg) + (ctx == 9 ? "!" : "?"); }
u64 trapping_program() { rt_trap("boom"); }

TEST(Host, ATrapInsideAStepCallsTheCallbackAndEndsTheStep) {
  int st = in_child("1", [] {
    g_program = &trapping_program;
    kv_set_trap((u64)&on_trap, 9);
    CHILD_CHECK(kv_init(nullptr) == 0);
    CHILD_CHECK(kv_step(-1) == -2);
    CHILD_CHECK(g_trap_msg == "boom!");
    // A trap is final as well: later steps repeat -2, and the status is 1.
    CHILD_CHECK(kv_step(-1) == -2 && kv_status() == 1);
  });
  EXPECT_EQ(st, 0);
}

u64 add3(u64 a, u64 b, u64 c) { return a + b + c; }
u64 napping_program() {
  TaskRecord *s = rt_sleep_new(30000000);
  rt_block_on(s);
  rt_handle_free(s);
  return 2;
}

TEST(Host, ExportedCallsRunBetweenStepsOnTheProgramsStack) {
  int st = in_child("1", [] {
    g_program = &napping_program;
    CHILD_CHECK(kv_init(nullptr) == 0);
    CHILD_CHECK(kv_step(-1) == 0);  // idle until the timer
    CHILD_CHECK(kv_next_deadline_ns() > 0);
    CHILD_CHECK(rt_export_mode() == 1);
    // Arguments travel through rt_x_args, so they are stored before the switch; add3 then returns
    // 1 + 2 + 3 = 6.
    rt_x_args[0] = 1;
    rt_x_args[1] = 2;
    rt_x_args[2] = 3;
    CHILD_CHECK(rt_export_switch((u64)&add3) == 6);
    int r;
    while ((r = kv_step(-1)) == 0) usleep(1000);
    CHILD_CHECK(r == -1 && kv_status() == 2);
    CHILD_CHECK(rt_export_mode() == 2);
  });
  EXPECT_EQ(st, 0);
}

int g_pipe[2];
u64 reading_program() {
  TaskRecord *f = rt_io_new(g_pipe[0], 1);
  static TaskRecord frame = {};
  // State moves to 1 before the await, so the poll after the wake-up skips it and finishes. If the
  // await is ready at once, the same poll finishes. The plus turns the lambda into a plain
  // function pointer, which can be cast to u64.
  frame.poll = (u64)+[](TaskRecord *fr) -> i64 {
    if (fr->state == 0) {
      fr->state = 1;
      if (!rt_await((TaskRecord *)fr->awaited, fr)) return 0;
    }
    fr->state = -1;
    return 1;
  };
  // Filled in before rt_block_on, because the first poll reads it.
  frame.awaited = (u64)f;
  rt_block_on(&frame);
  return 5;
}

TEST(Host, TheBackendDescriptorIsReadableWhenTheProgramsIoHasEvents) {
  int st = in_child("1", [] {
    CHILD_CHECK(pipe(g_pipe) == 0);
    g_program = &reading_program;
    CHILD_CHECK(kv_init(nullptr) == 0);
    CHILD_CHECK(kv_step(-1) == 0);
    i64 fd = kv_backend_fd();
    CHILD_CHECK(fd >= 0);
    pollfd p = {(int)fd, POLLIN, 0};
    // Nothing is written yet, so the descriptor must be quiet; the write below makes it readable.
    CHILD_CHECK(poll(&p, 1, 0) == 0);
    CHILD_CHECK(write(g_pipe[1], "z", 1) == 1);
    CHILD_CHECK(poll(&p, 1, 1000) == 1);
    CHILD_CHECK(kv_step(-1) == -1 && kv_status() == 5);
  });
  EXPECT_EQ(st, 0);
}

// In a child process: the queues it opens stay for the process's life, and
// a test after it (or this one repeated) needs them free.
TEST(HostQueues, PostingChecksItsArgumentsAndTheQueuesLimits) {
  int st = in_child("1", [] {
    u64 args[5] = {11, 22, 33, 44, 55};
    u8 data[257] = {};
    for (int i = 0; i < 257; i++) data[i] = (u8)('a' + i % 26);
    // Bad arguments give -2: five values, 257 bytes, or a null pointer with a nonzero count or
    // length. Bad names and full limits give -1.
    CHILD_CHECK(kv_post("m", 1, args, 5, data, 0) == -2);
    CHILD_CHECK(kv_post("m", 1, args, 0, data, 257) == -2);
    CHILD_CHECK(kv_post("m", 1, nullptr, 2, data, 0) == -2);
    CHILD_CHECK(kv_post("m", 1, args, 0, nullptr, 3) == -2);
    CHILD_CHECK(kv_post(std::string(64, 'n').c_str(), 1, args, 0, data, 0) == -1);
    CHILD_CHECK(kv_post("", 1, args, 0, data, 0) == -1);
    // Posted before kvh_open, so the message must wait in the queue until a reader opens it.
    CHILD_CHECK(kv_post("m", 99, args, 2, data, 256) == 0);
    HostQueue *q = kvh_open("m");
    CHILD_CHECK(q != nullptr);
    pollfd p = {(int)kvh_fd(q), POLLIN, 0};
    CHILD_CHECK(poll(&p, 1, 0) == 1);
    u64 out[6];
    CHILD_CHECK(kvh_pop(q, out) == 1);
    // A popped message is the tag, four argument slots with the unused ones zero, then the data
    // length.
    const u64 want[6] = {99, 11, 22, 0, 0, 256};
    CHILD_CHECK(memcmp(out, want, sizeof want) == 0);
    CHILD_CHECK(memcmp(kvh_data(q), data, 256) == 0);
    // A zero byte follows the data even at the full 256 bytes.
    CHILD_CHECK(kvh_data(q)[256] == 0);
    CHILD_CHECK(kvh_pop(q, out) == 0);
    CHILD_CHECK(poll(&p, 1, 0) == 0);
    // The queue was just emptied, so it takes 256 messages and refuses the next; the pop then
    // returns the oldest, tag 0.
    for (int i = 0; i < 256; i++) CHILD_CHECK(kv_post("m", (u64)i, args, 0, data, 1) == 0);
    CHILD_CHECK(kv_post("m", 256, args, 0, data, 1) == -1);
    CHILD_CHECK(kvh_pop(q, out) == 1);
    CHILD_CHECK(out[0] == 0u);
    // With "m", q1 to q15 make 16 queues, so q16 is refused. The names rejected earlier must not
    // have used up a place.
    for (int i = 1; i < 16; i++)
      CHILD_CHECK(kv_post(("q" + std::to_string(i)).c_str(), 0, args, 0, data, 0) == 0);
    CHILD_CHECK(kv_post("q16", 0, args, 0, data, 0) == -1);
    CHILD_CHECK(kvh_pop(nullptr, out) == 0);
    CHILD_CHECK(kvh_fd(nullptr) == -1);
    CHILD_CHECK(kvh_data(nullptr) == nullptr);
  });
  EXPECT_EQ(st, 0);
}

}  // namespace
