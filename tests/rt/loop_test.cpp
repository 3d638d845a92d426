// The event loop: I/O futures on the readiness backend, the descriptor
// table, sleeping and remote wake-ups, and writing everything.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>

#include <thread>

#include "rt_thread_util.h"

namespace {

class Io : public LoopTest {};
class Loop : public LoopTest {};

u32 wake_seen() { return __atomic_load_n((u32 *)&rt_loop0.w[L_WORD], __ATOMIC_SEQ_CST); }

// A frame that awaits one I/O future and then finishes.
struct IoFrame {
  TaskRecord h;
  u64 fut;
};
i64 io_frame_resume(TaskRecord *f) {
  IoFrame *fr = (IoFrame *)f;
  if (f->state == 0) {
    f->state = 1;
    if (!rt_await((TaskRecord *)fr->fut, f)) return 0;
  }
  f->state = -1;
  return 1;
}
IoFrame *io_frame(i64 fd, i64 dir) {
  IoFrame *f = (IoFrame *)rt_alloc(sizeof(IoFrame));
  f->h.poll = (u64)&io_frame_resume;
  f->h.size_flags = sizeof(IoFrame) * 256;
  f->h.result = 1;
  f->fut = (u64)rt_io_new(fd, dir);
  return f;
}

TEST_F(Io, AReaderWakesWhenAnotherThreadWrites) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  IoFrame *f = io_frame(fds[0], 1);
  std::thread w([&] {
    usleep(20000);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
  });
  rt_block_on(&f->h);
  w.join();
  EXPECT_EQ(f->h.state, -1);
  EXPECT_EQ(rt_loop0.w[L_IO_ON], 1u);
  EXPECT_EQ(rt_io_flags(fds[0]) & 1, 1);
  EXPECT_EQ(rt_io_waiters(fds[0]), 0);
  // Readiness that arrives while nobody waits is kept for the next reader.
  ASSERT_EQ(write(fds[1], "y", 1), 1);
  rt_loop_sleep(wake_seen(), 100000000);
  EXPECT_EQ(rt_io_flags(fds[0]) & 2, 2);
  TaskRecord *next = rt_io_new(fds[0], 1);
  EXPECT_EQ(rt_poll(next), 1);
  EXPECT_EQ(rt_io_flags(fds[0]) & 2, 0);
  rt_handle_free(next);
  rt_handle_free((TaskRecord *)f->fut);
  rt_handle_free(&f->h);
  rt_io_close(fds[0]);
  close(fds[1]);
}

TEST_F(Io, EndOfFileWakesTheReaderAndTheWriter) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  char block[4096] = {};
  while (write(sv[0], block, sizeof block) > 0) {
  }
  TaskRecord *r = rt_io_new(sv[0], 1), *w = rt_io_new(sv[0], 4);
  EXPECT_EQ(rt_poll(r), 0);
  EXPECT_EQ(rt_poll(w), 0);
  EXPECT_EQ(rt_io_waiters(sv[0]), 3);
  close(sv[1]);
  rt_loop_sleep(wake_seen(), 1000000000);
  EXPECT_EQ(r->state, 2);
  EXPECT_EQ(w->state, 2);
  EXPECT_EQ(rt_io_waiters(sv[0]), 0);
  EXPECT_EQ(rt_loop0.w[L_IO_WAITING], 0u);
  rt_io_close(sv[0]);
  run_ready();
  rt_handle_free(r);
  rt_handle_free(w);
}

TEST_F(Io, ASecondWaiterDisplacesTheFirstWhichFinishes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TaskRecord *a = rt_io_new(fds[0], 1), *b = rt_io_new(fds[0], 1);
  EXPECT_EQ(rt_poll(a), 0);
  EXPECT_EQ(rt_poll(b), 0);
  EXPECT_EQ(a->state, 2);
  EXPECT_EQ(rt_loop0.w[L_IO_WAITING], 1u);
  EXPECT_EQ(rt_loop0.w[L_HEAD], (u64)a);
  rt_io_close(fds[0]);  // b finishes too
  close(fds[1]);
  run_ready();
  EXPECT_EQ(a->state, -1);
  EXPECT_EQ(b->state, -1);
  rt_handle_free(a);
  rt_handle_free(b);
}

TEST_F(Io, DescriptorMinusOneIsReadyAndTheTableGrowsByTheDescriptor) {
  TaskRecord *f = rt_io_new(-1, 1);
  EXPECT_EQ(rt_poll(f), 1);
  EXPECT_EQ(f->result, 1u);
  rt_handle_free(f);
  EXPECT_EQ(rt_io_flags(-1), 0);
  EXPECT_EQ(rt_io_waiters(99999), 0);
  // The growth is seen from an empty table; the loop's own table comes back
  // afterwards, as large as it was.
  u64 *l = rt_loop0.w;
  const u64 saved_tab = l[L_IO_TAB], saved_n = l[L_IO_TABN];
  l[L_IO_TAB] = 0;
  l[L_IO_TABN] = 0;
  rt_io_entry(3);
  EXPECT_EQ(l[L_IO_TABN], 1024u);
  rt_io_entry(3)->flags = 6;
  rt_io_entry(5000);
  EXPECT_EQ(l[L_IO_TABN], 10000u);
  EXPECT_EQ(rt_io_flags(3), 6);
  rt_io_forget(3);
  rt_free((void *)l[L_IO_TAB], (i64)(l[L_IO_TABN] * sizeof(IoEntry)));
  l[L_IO_TAB] = saved_tab;
  l[L_IO_TABN] = saved_n;
}

// A forgotten descriptor's waiters finish, and the number, once reused by
// the system, is registered again.
TEST_F(Io, AForgottenDescriptorIsRegisteredAgainWhenItsNumberIsReused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TaskRecord *r = rt_io_new(fds[0], 1);
  EXPECT_EQ(rt_poll(r), 0);
  int num = fds[0];
  rt_io_forget(num);
  EXPECT_EQ(r->state, 2);
  EXPECT_EQ(rt_loop0.w[L_IO_WAITING], 0u);
  EXPECT_EQ(rt_io_flags(num), 0);
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fds[0], num);
  IoFrame *f = io_frame(fds[0], 1);
  std::thread w([&] {
    usleep(20000);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
  });
  rt_block_on(&f->h);
  w.join();
  EXPECT_EQ(rt_io_flags(num) & 1, 1);
  EXPECT_EQ(r->state, -1);  // made ready by the forget, polled by the run
  rt_io_close(fds[0]);
  close(fds[1]);
  rt_handle_free(r);
  rt_handle_free((TaskRecord *)f->fut);
  rt_handle_free(&f->h);
}

// The runtime's own closing paths forget the descriptor: reading a file to
// its end closes it, and the waiter it had finishes.
TEST_F(Io, ReadingToTheEndForgetsTheDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TaskRecord *r = rt_io_new(fds[0], 1);
  EXPECT_EQ(rt_poll(r), 0);
  int num = fds[0];
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  close(fds[1]);
  Str *s = rt_read_fd(num);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->len, 2);
  EXPECT_EQ(r->state, 2);
  EXPECT_EQ(rt_loop0.w[L_IO_WAITING], 0u);
  EXPECT_EQ(rt_io_flags(num), 0);
  EXPECT_EQ(fcntl(num, F_GETFD), -1);  // closed
  run_ready();
  rt_handle_free(r);
  rt_str_release((u64)s);
}

// Remote pushes wake a loop sleeping on its wake word, and, once the loop
// has a backend, one sleeping in the backend.
TEST_F(Loop, RemotePushesWakeTheLoopWithAndWithoutABackend) {
  for (int backend : {0, 1}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TaskRecord *f = rt_io_new(fds[0], 1);
    if (backend) {
      EXPECT_EQ(rt_poll(f), 0);
      EXPECT_EQ(rt_loop0.w[L_IO_ON], 1u);
    }
    TaskRecord rec = {};
    u32 seen = wake_seen();
    std::thread t([&] {
      usleep(20000);
      rt_remote_push(&rec, &rt_loop0);
    });
    while (__atomic_load_n(&rt_loop0.w[L_REMOTE], __ATOMIC_ACQUIRE) == 0) {
      rt_loop_sleep(seen, -1);
      seen = wake_seen();
    }
    t.join();
    EXPECT_EQ(rt_loop0.w[L_REMOTE], (u64)&rec) << backend;
    rt_loop0.w[L_REMOTE] = 0;
    // A push between the read of the wake word and the sleep is not lost.
    seen = wake_seen();
    rt_remote_push(&rec, &rt_loop0);
    rt_loop_sleep(seen, -1);
    rt_loop0.w[L_REMOTE] = 0;
    rt_io_close(fds[0]);
    close(fds[1]);
    run_ready();
    rt_handle_free(f);
  }
}

TEST(WriteAll, WritesEverythingToASlowReaderAndCountsWhatIsLeftOnAClosedPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string data(300000, 'k');
  size_t got = 0;
  std::thread r([&] {
    char buf[8192];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      got += (size_t)n;
      usleep(200);
    }
  });
  EXPECT_EQ(rt_write_all(fds[1], data.data(), (i64)data.size()), 0);
  close(fds[1]);
  r.join();
  EXPECT_EQ(got, data.size());
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(rt_write_all(fds[1], "abc", 3), 3);
  close(fds[1]);
}

}  // namespace
