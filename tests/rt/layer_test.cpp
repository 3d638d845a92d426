// The operating-system layer's event backend, sockets, threads, execution
// contexts and event descriptors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "rt_test_util.h"

namespace {
// A port of 0 lets the system choose a free one when the address is bound.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

TEST(EventBackend, ReadinessWordsAndWakeUps) {
  i64 io = 0;
  ASSERT_EQ(sys_io_init(&io), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(sys_io_register(&io, fds[0]), 0);
  u64 out[64];
  EXPECT_EQ(sys_io_wait(&io, out, 0, 0), 0);  // nothing pending: at once
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ASSERT_EQ(sys_io_wait(&io, out, 0, 1000000000), 1);
  // A readiness word is the descriptor shifted left by 3 with flags below it: descriptor 5,
  // readable, gives 5 * 8 + 1 = 41, and 45 once the end is reached.
  EXPECT_EQ(out[0], (u64)fds[0] << 3 | 1);
  close(fds[1]);
  ASSERT_EQ(sys_io_wait(&io, out, 0, 1000000000), 1);
  EXPECT_EQ(out[0], (u64)fds[0] << 3 | 1 | 4);  // end of file
  // A wake-up ends a wait and is not reported as an event.
  EXPECT_GE(sys_io_wake(&io), 0);
  i64 t0 = sys_clock_ns();
  // The wake-up was sent before this wait began and still ends it, long before the 5 s limit.
  EXPECT_EQ(sys_io_wait(&io, out, 0, 5000000000), 0);
  EXPECT_LT(sys_clock_ns() - t0, 1000000000);
  close(fds[0]);
}

// Twenty connected sockets, each readable and writable at once: no wait
// writes more than 32 readiness words, and every word arrives in the end.
TEST(EventBackend, AWaitNeverWritesMoreThan32Words) {
  i64 io = 0;
  ASSERT_EQ(sys_io_init(&io), 0);
  int pairs[20][2];
  for (auto &p : pairs) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    ASSERT_EQ(sys_io_register(&io, p[0]), 0);
  }
  // The last eight words lie beyond the limit and hold a marker, which would show a write past it.
  u64 out[40];
  int words = 0;
  for (int round = 0; round < 4; round++) {
    for (u64 &w : out) w = 0xdeadbeef;
    i64 n = sys_io_wait(&io, out, 0, 0);
    ASSERT_LE(n, 32);
    for (int i = 32; i < 40; i++) EXPECT_EQ(out[i], 0xdeadbeefu) << i;
    words += (int)n;
  }
  // Twenty sockets with two words each make 40, more than one wait may give. A sum of exactly 40
  // over four rounds also shows that no word is repeated, though nothing was read.
  EXPECT_EQ(words, 40);
  for (auto &p : pairs) {
    close(p[0]);
    close(p[1]);
  }
}

TEST(EventDescriptors, SignalAndDrain) {
  i64 pair = sys_efd_new();
  ASSERT_GE(pair, 0);
  for (int i = 0; i < 100; i++) EXPECT_EQ(sys_efd_signal(pair), 1);
  u8 b;
  EXPECT_EQ(read((int)sys_efd_rfd(pair), &b, 1), 1);
  // After one read 99 bytes are left. The drain takes 64, then 35, and returns the size of that
  // last read.
  EXPECT_EQ(sys_efd_drain(pair), 99 - 64);  // the last, short read
  EXPECT_LT(read((int)sys_efd_rfd(pair), &b, 1), 0);
}

TEST(Sockets, StreamRoundTripAndRefusal) {
  sockaddr_in a = loopback(0);
  i64 ls = sys_net_listen(&a, sizeof a, 8);
  ASSERT_GE(ls, 0);
  i64 port = sys_net_port(ls);
  ASSERT_GT(port, 0);
  sockaddr_in to = loopback((uint16_t)port);
  i64 c = sys_net_connect(&to, sizeof to);
  ASSERT_GE(c, 0);
  // The connection may still be in progress when connect returns, so its result is asked for only
  // once the socket is writable.
  EXPECT_EQ(sys_poll_one(c, 4), 1);  // writable once connected
  EXPECT_EQ(sys_net_error(c), 0);
  EXPECT_EQ(sys_poll_one(ls, 1), 1);
  i64 s = sys_net_accept(ls);
  ASSERT_GE(s, 0);
  EXPECT_EQ(sys_net_accept(ls), -1);  // would block
  EXPECT_EQ(sys_net_write(c, "ping", 4), 4);
  sys_poll_one(s, 1);
  char buf[8];
  EXPECT_EQ(sys_net_read(s, buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  u8 peer[32];
  EXPECT_EQ(sys_net_peer(s, peer), (i64)sizeof(sockaddr_in));
  sys_close(s);
  sys_poll_one(c, 1);
  EXPECT_EQ(sys_net_read(c, buf, 8), 0);  // end of stream
  // The first write after the peer closed may still be accepted; only then is the second made,
  // which must fail with the code for a lost connection.
  EXPECT_EQ(sys_net_write(c, "x", 1) < 0 || sys_net_write(c, "x", 1) == -4, true);
  sys_close(c);
  sys_close(ls);
  // Nobody listens on the port any more: the connection is refused.
  i64 r = sys_net_connect(&to, sizeof to);
  // A refusal shows either later, as the socket's error 2, or at once, as -2; it is the same code.
  if (r >= 0) {
    sys_poll_one(r, 4);
    EXPECT_EQ(sys_net_error(r), 2);
    sys_close(r);
  } else {
    EXPECT_EQ(r, -2);
  }
}

TEST(Sockets, Datagrams) {
  sockaddr_in a = loopback(0);
  i64 u = sys_net_udp_bind(&a, sizeof a);
  ASSERT_GE(u, 0);
  sockaddr_in to = loopback((uint16_t)sys_net_port(u));
  i64 v = sys_net_udp_bind(&a, sizeof a);
  ASSERT_GE(v, 0);
  EXPECT_EQ(sys_net_udp_send(v, "hey", 3, &to, sizeof to), 3);
  sys_poll_one(u, 1);
  char buf[8];
  u8 from[32];
  EXPECT_EQ(sys_net_udp_recv(u, buf, 8, from), 3);
  EXPECT_EQ(std::string(buf, 3), "hey");
  EXPECT_EQ(sys_net_udp_connect(v, &to, sizeof to), 0);
  // The connected socket has a fixed destination, so the send needs no address.
  EXPECT_EQ(sys_net_udp_send(v, "a", 1, nullptr, 0), 1);
  sys_close(u);
  sys_close(v);
}

namespace {
// Stays 0 until the thread has run, then 1 if the thread found its own Worker and 2 if not. It is
// also the word that the test sleeps on.
std::atomic<u32> g_done{0};
void thread_body(Worker *w) {
  g_done.store(sys_tls_get() == w ? 1 : 2);
  sys_futex_wake(&g_done, 1);
}
}  // namespace

TEST(Threads, StartRunsTheEntryWithItsWorker) {
  // Nothing joins the thread, so the Worker is static and outlives the test.
  static Worker w{};
  w.self = &w;
  w.entry = (u64)&thread_body;
  ASSERT_EQ(sys_thread_start(&w), 0);
  // The wait returns at once if the word has already changed; the time limit and the loop count
  // keep a thread that never starts from hanging the test.
  for (int i = 0; i < 5000 && g_done.load() == 0; i++) sys_futex_wait(&g_done, 0, 1000000);
  EXPECT_EQ(g_done.load(), 1u);
}

namespace {
u64 g_main_ctx, g_co_ctx;
int g_hops;
void co_entry() {
  // Each resume continues after the switch, so the loop counts one more hop and yields again; the
  // entry never returns.
  for (;;) {
    g_hops++;
    sys_ctx_switch(&g_co_ctx, g_main_ctx);
  }
}
}  // namespace

TEST(Contexts, SwitchIntoANewStackAndBack) {
  const i64 n = 1 << 16;
  u8 *stack = (u8 *)sys_alloc(n);
  g_hops = 0;
  // The stack grows downwards, so the context starts at the end of the block.
  g_co_ctx = sys_ctx_new((u64)stack + n, (u64)&co_entry);
  sys_ctx_switch(&g_main_ctx, g_co_ctx);
  EXPECT_EQ(g_hops, 1);
  sys_ctx_switch(&g_main_ctx, g_co_ctx);
  EXPECT_EQ(g_hops, 2);
  // The spare third argument, 99, has no effect on a function of two.
  EXPECT_EQ(sys_ccall3((u64)&rt_hash_mix, 1, 3, 99), (i64)rt_hash_mix(1, 3));
  sys_free(stack, n);  // the context is left suspended on it and never resumed
}

TEST(Signals, WatchedSignalsArriveAsBytes) {
  i64 rfd = sys_signal_watch(SIGUSR1);
  ASSERT_GE(rfd, 0);
  EXPECT_EQ(sys_signal_watch(SIGUSR2), rfd);  // one pipe for all
  kill(getpid(), SIGUSR1);
  kill(getpid(), SIGUSR2);
  u8 b[2] = {0, 0};
  EXPECT_EQ(read((int)rfd, b, 2), 2);
  // Each signal arrives as one byte holding its number, in the order sent.
  EXPECT_EQ(b[0], SIGUSR1);
  EXPECT_EQ(b[1], SIGUSR2);
}

TEST(CpuSampler, StartsAndStopsOnce) {
  EXPECT_EQ(sys_cpuprof_stop(), 0);  // none runs
  ASSERT_EQ(sys_cpuprof_start(), 0);
  // volatile keeps the compiler from removing the loop, which must burn 20 ms of processor time
  // while the sampler runs.
  volatile u64 x = 0;
  i64 t0 = sys_cpu_ns();
  while (sys_cpu_ns() - t0 < 20000000) x = x + 1;  // samples arrive; nothing breaks
  EXPECT_EQ(sys_cpuprof_stop(), 0);
  EXPECT_EQ(sys_cpuprof_stop(), 0);
}
