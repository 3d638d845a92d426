// Console, files, arguments, environment, processes, secrets, and the
// operating-system layer's portable error codes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "rt_test_util.h"

namespace {
// A fresh directory for one test, removed with all it holds when the object goes out of scope, so
// a path built with operator/ leads nowhere after that.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a string literal.
    char t[] = "/tmp/kvrt.XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
  std::string operator/(const std::string &n) const { return path + "/" + n; }
};
}  // namespace

TEST(Console, LinesUpTo4000BytesAreOneWrite) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Both lines, 4001 and 4002 bytes with their line ends, are written before anything reads, so
  // the pipe must hold them all or the second write would block for ever.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 16);
  std::string s(4000, 'x');
  EXPECT_EQ(rt_writeln(fds[1], S(s)), 0);
  std::string t(4001, 'y');
  EXPECT_EQ(rt_writeln(fds[1], S(t)), 0);
  // rt_read_fd reads to the end of the pipe, which comes only when no write end is open.
  close(fds[1]);
  Str *all = rt_read_fd(fds[0]);
  EXPECT_EQ(T(all), s + "\n" + t + "\n");
}

TEST(Console, ClosedPipeReportsBytesLeft) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // With no read end left, a write also raises SIGPIPE, whose default action kills the process, so
  // this call has to come before the write.
  sys_proc_quiet_pipe();
  // The result is the number of bytes still unwritten: all 3 of them here.
  EXPECT_EQ(rt_write_str(fds[1], S("abc")), 3);
  close(fds[1]);
}

namespace {
// Empty on purpose: a signal that is caught makes a blocked read return EINTR, while an ignored
// one would leave it undisturbed.
void on_alarm(int) {}

// Runs read(fd) while a child writes `first`, waits 300 ms and writes
// `second` into fd's pipe, and a SIGALRM handler installed without
// SA_RESTART fires every 20 ms: the blocked reads are interrupted.
template <class R>
std::string read_interrupted(int fds[2], const char *first, const char *second, R read) {
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // An empty `first` writes nothing, so the parent's read begins on an empty pipe and blocks.
    if (*first) (void)!write(fds[1], first, strlen(first));
    // At one alarm every 20 ms, about 15 of them fall into this pause.
    usleep(300000);
    (void)!write(fds[1], second, strlen(second));
    // _exit skips the exit handlers and the stdio buffers that fork copied from the test program.
    _exit(0);
  }
  // While the parent held its own write end, a read to the end of the pipe would never finish.
  close(fds[1]);
  struct sigaction sa = {}, old = {};
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, &old);
  // The fields are seconds and microseconds, for the interval and for the first expiry; the
  // all-zero value disarms the timer.
  itimerval every = {{0, 20000}, {0, 20000}}, off = {};
  setitimer(ITIMER_REAL, &every, nullptr);
  std::string got = read();
  // The timer stops before the old handler returns: a SIGALRM that met the default action would
  // end the test program.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  waitpid(pid, nullptr, 0);
  return got;
}
}  // namespace

TEST(Files, InterruptedReadsAreRepeated) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(read_interrupted(fds, "first\n", "second\n", [&] {
              Str *s = rt_read_fd(fds[0]);
              // A null result gets its own text, so a read that gave up is told apart from one
              // that found nothing.
              return s ? T(s) : "(failed)";
            }),
            "first\nsecond\n");
  ASSERT_EQ(pipe(fds), 0);
  // From here the pipe stands in for descriptor 0; the duplicate keeps the real standard input so
  // that it can be put back.
  int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  // This single read sits through the alarms on an empty pipe, then returns the 5 bytes that came,
  // without waiting for the 100 it asked for.
  EXPECT_EQ(read_interrupted(fds, "", "late\n", [] { return T(rt_read_stdin(100)); }), "late\n");
  dup2(saved, 0);
  close(saved);
}

// A non-blocking standard input with nothing to read yet is waited for
// (the pipe's data comes later), by the one read and by the read to the end.
TEST(Files, NonBlockingStandardInputIsWaitedFor) {
  int saved = dup(0);
  // Round 0 makes the one read and round 1 the read to the end, each on a pipe of its own, since
  // the writer of a round closes its end when it exits.
  for (int whole = 0; whole < 2; whole++) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The flag belongs to the open file description, which dup2 shares, so descriptor 0 becomes
    // non-blocking as well.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    dup2(fds[0], 0);
    close(fds[0]);
    std::string got = read_interrupted(fds, "", "late\n", [whole] {
      return whole ? T(rt_read_stdin_all()) : T(rt_read_stdin(100));
    });
    EXPECT_EQ(got, "late\n") << (whole ? "rt_read_stdin_all" : "rt_read_stdin");
  }
  dup2(saved, 0);
  close(saved);
}

// A standard input whose reading fails after some data (a connection on
// this machine's loopback, reset after its data arrived) gives that data,
// as its end would: it is not thrown away for an empty string.
TEST(Files, StandardInputResetAfterItsDataKeepsTheData) {
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(srv, 0);
  // The port stays 0, so bind picks a free one; getsockname then writes it into this same
  // structure, which connect uses.
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(srv, (sockaddr *)&a, sizeof a), 0);
  ASSERT_EQ(listen(srv, 1), 0);
  ASSERT_EQ(getsockname(srv, (sockaddr *)&a, &len), 0);
  int cli = socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection from the listen queue, before accept is called, so one
  // thread can play both ends.
  ASSERT_EQ(connect(cli, (sockaddr *)&a, sizeof a), 0);
  int conn = accept(srv, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  std::string sent(100000, 'x');
  // Nobody reads yet, so all 100000 bytes must fit in the two sockets' buffers for this blocking
  // write to return.
  ASSERT_EQ(write(conn, sent.data(), sent.size()), (ssize_t)sent.size());
  // Gives the data time to reach the client's receive queue ahead of the reset.
  usleep(100000);
  linger hard = {1, 0};  // closing sends a reset
  setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(conn);
  close(srv);
  // Gives the reset time to arrive, so that the reading below ends in an error and not at an
  // ordinary end of stream.
  usleep(100000);
  int saved = dup(0);
  dup2(cli, 0);
  close(cli);
  std::string got = T(rt_read_stdin_all());
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(got.size(), sent.size());
}

// A string that holds a NUL byte is refused before any system call: as a
// path, a variable's name, a program or an argument.
TEST(Files, ANulByteInANameIsRefused) {
  TempDir d;
  // The explicit length 5 keeps the leading NUL in the string. C code that stopped at the NUL
  // would take nul for cut, which is why cut must not exist at the end.
  const std::string cut = d / "x", nul = cut + std::string("\0.txt", 5);
  Arr *e = rt_arr_new(1, 8);
  Arr *info = rt_arr_new(4, 8);
  // Makes a runtime list of strings: 8-byte elements, each a Str pointer stored as a u64.
  auto strs = [](std::initializer_list<std::string> l) {
    Arr *a = rt_arr_new(0, 8);
    for (const std::string &t : l) rt_arr_push8(a, (u64)S(t));
    return a;
  };
  Arr *modes = rt_arr_new(4, 8);
  static char *envp[] = {(char *)"HOME=/h", nullptr};
  // rt_env searches this global block. It is set to null again at the end, so the later tests do
  // not see these variables.
  rt_envp = envp;
  // The calls run while the table is filled, in the order of its rows. A refusal looks different
  // by call: 0 from the whole-file writers, 9 where a portable code is given, -1 from a start, and
  // null or an empty string from a read.
  struct Row {
    const char *what;
    bool refused;
  } rows[] = {
      {"rt_write_file", rt_write_file(S(nul), S("x")) == 0},
      {"rt_fs_write", rt_fs_write(S(nul), S("x"), 1) == 9},
      {"rt_fs_replace", rt_fs_replace(S(nul), S("x")) == 0},
      {"rt_fs_op", rt_fs_op(1, S(nul), S("")) == 9},
      {"rt_fs_op's other path", rt_fs_op(9, S(cut), S(std::string("/etc/passwd\0x", 13))) == 9},
      {"rt_read_file_raw", rt_read_file_raw(S(std::string("/etc/passwd\0x", 13))) == nullptr},
      {"rt_fs_read", T(rt_fs_read(S(std::string("/etc/passwd\0x", 13)), e)).empty() && ((i64 *)e->data)[0] == 9},
      {"rt_fs_read_at", T(rt_fs_read_at(S(std::string("/etc/passwd\0x", 13)), 0, 4, e)).empty()},
      {"rt_fs_list", T(rt_fs_list(S(std::string("/\0etc", 5)), e)).empty() && ((i64 *)e->data)[0] == 9},
      {"rt_fs_info", rt_fs_info(S(std::string("/etc/passwd\0x", 13)), info) == 9},
      {"rt_env", rt_env(S(std::string("HOME\0junk", 9)))->len == 0},
      {"rt_run's program", rt_run(strs({std::string("/bin/true\0junk", 14)})) == -1},
      {"rt_run's argument", rt_run(strs({"/bin/echo", std::string("a\0b", 3)})) == -1},
      {"rt_proc_spawn's argument",
       rt_proc_spawn(strs({"/bin/true"}), strs({"true", std::string("a\0b", 3)}), strs({}), S(""), modes) == -1},
      {"rt_proc_spawn's variable",
       rt_proc_spawn(strs({"/bin/true"}), strs({"true"}), strs({std::string("A=1\0B=2", 7)}), S(""), modes) == -1},
  };
  for (const Row &r : rows) EXPECT_TRUE(r.refused) << r.what;
  // HOME does exist, so the empty answer for "HOME\0junk" came from the NUL and not from a missing
  // variable.
  EXPECT_EQ(T(rt_env(S("HOME"))), "/h");
  rt_envp = nullptr;
  EXPECT_EQ(access(cut.c_str(), F_OK), -1) << "the part of the path before the NUL was made";
}

// A write to standard output or standard error that failed makes a normal
// end's status 0 into 1; a lost standard output is said on standard error,
// a lost standard error is not (there is nowhere to say it).
TEST(Console, AFailedStandardWriteEndsWithStatusOne) {
  struct Row {
    const char *what;
    int broken;     // the descriptor that goes to /dev/full, 0 none
    i64 status;     // the program's own status
    i64 want;
    bool said;      // the line on standard error
  } rows[] = {
      {"nothing failed", 0, 0, 0, false},
      {"standard output failed", 1, 0, 1, true},
      {"standard output failed, own status kept", 1, 3, 3, true},
      {"standard error failed", 2, 0, 1, false},
  };
  for (const Row &r : rows) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    // Each row needs its own process: it replaces descriptors 1 and 2, sets a global and ends with
    // the status under test.
    pid_t pid = fork();
    if (pid == 0) {
      // Every write to /dev/full fails with ENOSPC, which stands for a full disk.
      int full = open("/dev/full", O_WRONLY);
      int null = open("/dev/null", O_WRONLY);
      dup2(r.broken == 1 ? full : null, 1);
      // When standard error is not the broken one it leads into the pipe, where the parent can
      // read what was said.
      dup2(r.broken == 2 ? full : err[1], 2);
      // The child inherits the parent's globals, so a failure recorded by an earlier test has to
      // be cleared first.
      rt_std_failed = 0;
      rt_println(S("to standard output"));
      // Only the row that breaks standard error writes to it; in the other rows the pipe holds
      // nothing but the runtime's own message.
      if (r.broken == 2) rt_eprintln(S("to standard error"));
      _exit((int)rt_end_status(r.status));
    }
    // The read below ends only when the child's copies of the write end are the last ones and go
    // away with its exit.
    close(err[1]);
    std::string said = T(rt_read_fd(err[0]));
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), r.want) << r.what;
    EXPECT_EQ(said, r.said ? "cannot write to standard output: some of the program's output was lost\n" : "")
        << r.what;
  }
}

TEST(Files, ReadAndWrite) {
  TempDir d;
  // The raw read answers null for a missing file where the plain one answers an empty string, so a
  // caller who must know the difference needs the raw one.
  EXPECT_EQ(rt_read_file_raw(S(d / "missing")), nullptr);
  EXPECT_EQ(rt_read_file(S(d / "missing"))->len, 0);
  EXPECT_EQ(rt_write_file(S(d / "no/such/dir"), S("x")), 0);
  EXPECT_EQ(rt_write_file(S(d / "empty"), RT_EMPTY), 1);
  Str *e = rt_read_file_raw(S(d / "empty"));
  EXPECT_EQ(e, RT_EMPTY);  // an empty file: the static empty string, not 0
  std::string big(200000, 'k');
  // In a string of equal bytes, swapped or repeated blocks would go unnoticed; the one odd byte
  // fixes a position.
  big[123456] = 'Z';
  EXPECT_EQ(rt_write_file(S(d / "big"), S(big)), 1);
  EXPECT_EQ(T(rt_read_file(S(d / "big"))), big);
  struct stat st;
  ASSERT_EQ(stat((d / "big").c_str(), &st), 0);
  // The expected value is simply 0644: neither ~0 nor 0777 takes a bit away from it.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~0u & 0777);
}

TEST(Files, OpenKindsAndOperations) {
  TempDir d;
  // With the process's umask cleared, stat shows exactly the mode that each call asked for.
  umask(0);
  i64 fd = sys_fs_open_c((d / "priv").c_str(), 3);
  ASSERT_GE(fd, 0);
  sys_close(fd);
  struct stat st;
  stat((d / "priv").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // This is open kind 3 again, now with bit 24 set to say that a mode follows from bit 8 up.
  // Without that bit the file above got 0600.
  fd = sys_fs_open_c((d / "exe").c_str(), 3 | (1 << 24) | (0755 << 8));
  sys_close(fd);
  stat((d / "exe").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Failures come back as negated portable codes; a kind that the layer does not know gives the
  // general code 9.
  EXPECT_EQ(sys_fs_open_c((d / "x").c_str(), 10), -9);
  EXPECT_EQ(sys_fs_open_c((d / "priv").c_str(), 4), -FS_EXISTS);
  EXPECT_EQ(sys_fs_open_c((d / "nope/x").c_str(), 0), -FS_NOT_FOUND);

  // As these checks show, operation 1 makes a directory (0755 if no mode is given), 2 refuses a
  // directory, 3 removes only an empty one, 4 renames and 6 makes a symbolic link whose text is
  // the second string.
  EXPECT_EQ(sys_fs_op_c(1, (d / "sub").c_str(), nullptr), 0);
  stat((d / "sub").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(sys_fs_op_c(5, (d / "sub").c_str(), nullptr), -9);
  EXPECT_EQ(sys_fs_op_c(1, (d / "sub").c_str(), nullptr), -FS_EXISTS);
  EXPECT_EQ(sys_fs_op_c(2, (d / "sub").c_str(), nullptr), -FS_IS_DIR);
  // Moving the file into sub is what makes the removal of sub fail in the next check.
  EXPECT_EQ(sys_fs_op_c(4, (d / "exe").c_str(), (d / "sub/exe").c_str()), 0);
  EXPECT_EQ(sys_fs_op_c(3, (d / "sub").c_str(), nullptr), -FS_NOT_EMPTY);
  EXPECT_EQ(sys_fs_op_c(6, (d / "link").c_str(), "priv"), 0);

  // The first element is an input too: 1 asks about the link itself, 2 about the file it leads to.
  // The call overwrites it with the kind found, 4 for a link and 1 for a file.
  i64 info[9] = {1};
  EXPECT_EQ(sys_fs_info_c((d / "link").c_str(), info), 0);
  EXPECT_EQ(info[0], 4);
  i64 info2[9] = {2};
  EXPECT_EQ(sys_fs_info_c((d / "link").c_str(), info2), 0);
  EXPECT_EQ(info2[0], 1);
  EXPECT_EQ(info2[3], 0600);
  EXPECT_EQ(info2[6], 1);
  EXPECT_EQ((u64)info2[7], (u64)getuid());
  i64 info3[9] = {0};
  EXPECT_EQ(sys_fs_info_c((d / "nope").c_str(), info3), -FS_NOT_FOUND);

  fd = sys_fs_open_c((d / "priv").c_str(), 7);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sys_fs_sync(fd, 0), 0);
  EXPECT_EQ(rt_fs_sync_fd(fd, 2), 0);
  sys_close(fd);
  EXPECT_EQ(sys_fs_sync(fd, 0), -9);  // a closed descriptor
  EXPECT_EQ(sys_fs_sync_dir_c(d.path.c_str()), 0);
  EXPECT_EQ(sys_fs_sync_dir_c((d / "priv").c_str()), -FS_NOT_DIR);

  char buf[64];
  // The result is the length of the link's text, and the string is built from that count, so no
  // closing NUL is needed.
  EXPECT_EQ(sys_fs_path_c(2, (d / "link").c_str(), buf, 64), 4);
  EXPECT_EQ(std::string(buf, 4), "priv");
}

TEST(Files, Listing) {
  TempDir d;
  close(open((d / "f").c_str(), O_CREAT | O_WRONLY, 0644));
  mkdir((d / "d").c_str(), 0755);
  Arr *b = rt_buf_new(0);
  EXPECT_EQ(sys_fs_list_c(d.path.c_str(), &b), 0);
  std::string t = T(b);
  // An entry is a kind letter, the name and a NUL. "ff\0" and "dd\0" make 6 bytes, so "." and ".."
  // are not listed. Directory order is not fixed, hence the searches instead of one comparison.
  EXPECT_EQ(t.size(), 6u);
  EXPECT_NE(t.find(std::string("ff\0", 3)), std::string::npos);
  EXPECT_NE(t.find(std::string("dd\0", 3)), std::string::npos);
  EXPECT_EQ(sys_fs_list_c((d / "f").c_str(), &b), -FS_NOT_DIR);
  EXPECT_EQ(sys_fs_list_c((d / "zz").c_str(), &b), -FS_NOT_FOUND);
}

// The forms the monitor calls with the object it judged (an operation code
// or link request with bit 25 set, a buffer pointer with its low bit set)
// reach it with no
// symbolic link followed: through "ln" (a link to "real") or onto "lf" (a
// link to real/f) they fail and change nothing.
TEST(Files, LinkFreeFormsFollowNoLink) {
  TempDir d;
  mkdir((d / "real").c_str(), 0755);
  close(open((d / "real/f").c_str(), O_CREAT | O_WRONLY, 0644));
  ASSERT_EQ(symlink("real", (d / "ln").c_str()), 0);
  ASSERT_EQ(symlink("real/f", (d / "lf").c_str()), 0);
  const i64 U = 1 << 25;
  // The rows share one tree and depend on their order: real/m is made, then renamed to real/n,
  // then removed, and the refused rows between must leave it where it is. A code holds the
  // operation in its low bits and a mode from bit 8 up; bit 24 marks the mode as given for
  // operation 1, while 7 takes it without that bit.
  struct { i64 code; const char *path, *other; bool ok; } ops[] = {
      {1, "ln/m", "", false},        {1, "real/m", "", true},      {1 | (1 << 24) | (0700 << 8), "real/m2", "", true},
      {4, "real/m", "ln/n", false},  {4, "ln/m", "real/n", false}, {4, "real/m", "real/n", true},
      {3, "ln/n", "", false},        {3, "real/n", "", true},      {2, "ln/f", "", false},
      {7 | (0600 << 8), "lf", "", false}, {7 | (0600 << 8), "ln/f", "", false}, {7 | (0640 << 8), "real/f", "", true},
      {6, "ln/s", "f", false},       {6, "real/s", "f", true},     {9, "ln/h", "real/f", false},
      {9, "real/h", "real/f", true}, {8, "ln", "", false},
  };
  // Operation 8 changes the working directory of the whole process, so the old one is kept and
  // restored before the temporary directory is deleted.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (auto &o : ops) {
    // For code 6 the second string is the link's text and must stay as written; for the others it
    // is a path and gets the directory in front.
    const std::string p = d / o.path, q = o.other[0] && o.code != 6 ? d / o.other : std::string(o.other);
    const i64 r = sys_fs_op_c(o.code | U, p.c_str(), q.c_str());
    EXPECT_EQ(r == 0, o.ok) << o.code << " " << o.path << " " << r;
  }
  struct stat st;
  EXPECT_EQ(stat((d / "real/m2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(stat((d / "real/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The two names are real/f and real/h. The hard link asked for through ln was refused, and the
  // symbolic link real/s does not count.
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_NE(access((d / "real/m").c_str(), F_OK), 0);
  EXPECT_EQ(sys_fs_op_c(8 | U, (d / "real").c_str(), ""), 0);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(here), d / "real");
  ASSERT_EQ(chdir(cwd), 0);

  char text[16];
  // The last place may be a link here, since the link itself is what is read; its text "f" has
  // length 1. Only a link on the way there is refused.
  EXPECT_EQ(sys_fs_path_c(2 | U, (d / "real/s").c_str(), text, 16), 1);
  EXPECT_LT(sys_fs_path_c(2 | U, (d / "ln/s").c_str(), text, 16), 0);
  const i64 times[4] = {1000, 0, 1000, 0};
  // An i64 array is aligned to more than one byte, so the low bit of its address is 0 and free to
  // carry the request.
  EXPECT_NE(sys_fs_times_c((d / "ln/f").c_str(), (const i64 *)((u64)times | 1)), 0);
  EXPECT_EQ(sys_fs_times_c((d / "real/f").c_str(), (const i64 *)((u64)times | 1)), 0);
  EXPECT_EQ(stat((d / "real/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000);

  i64 info[9] = {0};
  EXPECT_NE(sys_fs_info_c((d / "ln/f").c_str(), (i64 *)((u64)info | 1)), 0);
  EXPECT_EQ(sys_fs_info_c((d / "lf").c_str(), (i64 *)((u64)info | 1)), 0);
  EXPECT_EQ(info[0], 4);  // the link itself
  // The element is read as well as written, so the 4 left by the previous call must not go into
  // the next one.
  info[0] = 0;
  EXPECT_EQ(sys_fs_info_c((d / "real/f").c_str(), (i64 *)((u64)info | 1)), 0);
  EXPECT_EQ(info[0], 1);
  // The root has no name after its slash, an edge case for code that splits a path into a
  // directory and a last name. Kind 2 is a directory.
  EXPECT_EQ(sys_fs_info_c("/", (i64 *)((u64)info | 1)), 0);
  EXPECT_EQ(info[0], 2);

  Arr *b = rt_buf_new(0);
  Arr **tagged = (Arr **)((u64)&b | 1);
  EXPECT_NE(sys_fs_list_c((d / "ln").c_str(), tagged), 0);
  // With a slash at the end, ordinary path resolution follows a link even in the last place, so
  // this spelling needs its own check.
  EXPECT_NE(sys_fs_list_c((d / "ln/").c_str(), tagged), 0);
  EXPECT_EQ(T(b), "");
  EXPECT_EQ(sys_fs_list_c((d / "real").c_str(), tagged), 0);
  EXPECT_NE(T(b).find(std::string("ff\0", 3)), std::string::npos);
  EXPECT_EQ(sys_fs_list_c("/", tagged), 0);
}

TEST(Layer, ErrorCodes) {
  // Several errno values share a code: 39 and 66 are both "directory not empty", on Linux and on
  // BSD-derived systems. The value 5 shows the general code 9.
  struct { i64 e, code; } posix[] = {{2, 1}, {20, 1}, {1, 2}, {13, 2}, {17, 3}, {21, 4}, {39, 6}, {66, 6}, {5, 9}};
  for (auto &c : posix) EXPECT_EQ(rt_errno_code(c.e), c.code) << c.e;
  // Windows numbers lead to the same codes, for example 80 and 183, both "already exists", to 3.
  struct { i64 e, code; } win[] = {{2, 1}, {3, 1}, {5, 2}, {80, 3}, {183, 3}, {145, 6}, {6, 9}};
  for (auto &c : win) EXPECT_EQ(rt_winerr_code(c.e), c.code) << c.e;
  // Network codes are a numbering of their own: 2 means refused here, not a lack of permission as
  // in the file codes.
  struct { i64 e, code; } net[] = {{11, 1}, {111, 2}, {98, 3}, {32, 4}, {104, 4}, {115, 5}, {101, 6}, {113, 6}, {110, 7}, {5, 9}};
  for (auto &c : net) EXPECT_EQ(sys_net_code(c.e), c.code) << c.e;
}

TEST(Layer, RandomClockAndWaits) {
  u8 buf[300] = {0};
  EXPECT_EQ(sys_random(buf, 0), 0);
  EXPECT_EQ(sys_random(buf, 300), 0);
  int nonzero = 0;
  for (u8 c : buf) nonzero += c != 0;
  // Random bytes give about 300 * 255 / 256 = 299 nonzero values, so the bound of 200 is far from
  // chance, while an untouched buffer fails it.
  EXPECT_GT(nonzero, 200);
  i64 t0 = sys_clock_ns();
  EXPECT_EQ(sys_sleep_ns(2000000), 0);
  EXPECT_GE(sys_clock_ns() - t0, 2000000);
  u32 word = 5;
  EXPECT_LT(sys_futex_wait(&word, 6, 1000), 0);  // value differs: no sleep
  t0 = sys_clock_ns();
  EXPECT_LT(sys_futex_wait(&word, 5, 1), 0);  // times out after about 1 us
  EXPECT_LT(sys_clock_ns() - t0, 50000000);
  EXPECT_GE(sys_cpu_count(), 1);
  EXPECT_EQ(sys_throttle(42), 42);
}

TEST(Process, RunStatuses) {
  const char *sh = "/bin/sh";
  auto run = [&](const char *script) {
    Arr *a = rt_arr_new(0, 8);
    rt_arr_push8(a, (u64)S(sh));
    rt_arr_push8(a, (u64)S("-c"));
    rt_arr_push8(a, (u64)S(script));
    return rt_run(a);
  };
  EXPECT_EQ(run("exit 3"), 3);
  // The shell kills itself, $$ being its own process number. Death by a signal is given as 128
  // plus the signal: 128 + 9 = 137.
  EXPECT_EQ(run("kill -9 $$"), 137);
  EXPECT_EQ(rt_run(rt_arr_new(0, 8)), -1);
  Arr *bad = rt_arr_new(0, 8);
  rt_arr_push8(bad, (u64)S("/no/such/program"));
  EXPECT_EQ(rt_run(bad), -1);
  // These are raw wait statuses: an exit code sits in the second byte, so 0x0300 is 3, and a
  // signal number in the low bits.
  EXPECT_EQ(rt_wait_status(0x0300), 3);
  EXPECT_EQ(rt_wait_status(9), 137);
}

TEST(Process, SpawnPipesAndFailures) {
  char *argv[] = {(char *)"sh", (char *)"-c", (char *)"read x; echo got $x; exit 4", nullptr};
  // The candidates are tried in order: the first does not exist, so the second is started.
  char *paths[] = {(char *)"/no/sh", (char *)"/bin/sh", nullptr};
  // The array is read and then overwritten: a 1 asks for a pipe and is replaced by the parent's
  // end of it, while the other entries come back as -1.
  i64 modes[4] = {1, 1, 2, 0};
  i64 pid = sys_proc_spawn(paths, argv, environ, nullptr, modes);
  ASSERT_GT(pid, 0);
  EXPECT_GE(modes[0], 0);
  EXPECT_GE(modes[1], 0);
  EXPECT_EQ(modes[2], -1);
  EXPECT_EQ(modes[3], -1);
  EXPECT_EQ(sys_proc_write(modes[0], "hi\n", 3), 3);
  sys_close(modes[0]);
  EXPECT_EQ(sys_fd_nonblock(modes[1], 0), 1);  // it was non-blocking
  Str *out = rt_read_fd(modes[1]);
  EXPECT_EQ(T(out), "got hi\n");
  // The wait comes after the output was read to its end; a child blocked on a full pipe would
  // otherwise never exit.
  EXPECT_EQ(rt_wait_status(sys_proc_wait(pid, 0)), 4);

  char *missing[] = {(char *)"/no/a", (char *)"/no/b", nullptr};
  i64 m2[4] = {0, 0, 0, 0};
  // A failed start is a negated sum of a stage and an errno: 3000 for the start and 2 for ENOENT
  // give -3002. A missing working directory uses 2000.
  EXPECT_EQ(sys_proc_spawn(missing, argv, environ, nullptr, m2), -(3000 + 2));
  TempDir d;
  std::string noexec = d / "noexec";
  close(open(noexec.c_str(), O_CREAT | O_WRONLY, 0644));
  char *denied[] = {(char *)noexec.c_str(), (char *)"/no/b", nullptr};
  // The later candidate is missing, yet the answer is 13, EACCES: a program that was found but
  // refused outweighs one that was not found.
  EXPECT_EQ(sys_proc_spawn(denied, argv, environ, nullptr, m2), -(3000 + 13));
  EXPECT_EQ(sys_proc_spawn(paths, argv, environ, (d / "nodir").c_str(), m2), -(2000 + 2));
  // A directory that may be searched but not entered: the error of the
  // change of directory itself (ENOTDIR), as a start failure.
  std::string plain = d / "plain";
  close(open(plain.c_str(), O_CREAT | O_WRONLY, 0755));
  // open's mode is reduced by the umask and chmod's is not, so the execute bits are certain to be
  // there.
  chmod(plain.c_str(), 0755);
  EXPECT_EQ(sys_proc_spawn(paths, argv, environ, plain.c_str(), m2), -(3000 + 20));

  char *sleeper[] = {(char *)"sh", (char *)"-c", (char *)"sleep 5", nullptr};
  i64 m3[4] = {2, 2, 2, 0};
  pid = sys_proc_spawn(paths, sleeper, environ, nullptr, m3);
  ASSERT_GT(pid, 0);
  // With 1 the wait only polls: -1 means still running. The child is not collected by it, so the
  // wait after the kill can still get its status.
  EXPECT_EQ(sys_proc_wait(pid, 1), -1);
  EXPECT_EQ(sys_proc_kill(pid, 9), 0);
  EXPECT_EQ(rt_wait_status(sys_proc_wait(pid, 0)), 137);
}

// A start whose candidates are tagged (objects a check judged) reaches
// each with no link followed on its way: a link among the directories, or
// in the last place, makes it fail as a missing program, where the untagged
// start follows it. A script so started still runs (its interpreter gets
// the directory's descriptor).
TEST(Process, AJudgedStartFollowsNoLink) {
  TempDir d;
  std::string script = d / "hello.sh";
  {
    int fd = open(script.c_str(), O_CREAT | O_WRONLY, 0755);
    const char text[] = "#!/bin/sh\nexit 7\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), (ssize_t)(sizeof text - 1));
    // The script must be closed before it is started, because Linux can refuse with ETXTBSY to
    // execute a file that is open for writing.
    close(fd);
  }
  // The link leads back to the directory that holds it, so dirlink/hello.sh is the same script
  // reached through a link.
  ASSERT_EQ(symlink(d.path.c_str(), (d / "dirlink").c_str()), 0);
  ASSERT_EQ(symlink(script.c_str(), (d / "filelink").c_str()), 0);
  struct Row {
    std::string path;
    bool judged;
    i64 want;  // the status, or the start's failure
  } rows[] = {
      {script, true, 7},
      {script, false, 7},
      {d / "dirlink/hello.sh", false, 7},
      {d / "dirlink/hello.sh", true, -(3000 + 2)},
      {d / "filelink", false, 7},
      {d / "filelink", true, -(3000 + 2)},
  };
  for (const Row &r : rows) {
    char *paths[] = {(char *)r.path.c_str(), nullptr};
    char *argv[] = {(char *)"hello", nullptr};
    i64 modes[4] = {0, 0, 0, 1};
    // The tag sits on the address of the list and not on each path, so it holds for all candidates
    // together.
    char *const *list = r.judged ? (char *const *)((u64)paths | 1) : paths;
    i64 pid = sys_proc_spawn(list, argv, environ, nullptr, modes);
    // A failed start has no process to wait for; its negative number takes the place of the
    // status, so one column can state both.
    i64 got = pid > 0 ? rt_wait_status(sys_proc_wait(pid, 0)) : pid;
    EXPECT_EQ(got, r.want) << r.path << (r.judged ? " judged" : "");
  }
}

TEST(Env, ArgumentsAndVariables) {
  static char *argv[] = {(char *)"prog", (char *)"one", nullptr};
  // HOMEX stands before HOME, so a lookup that compared only the first letters would return the
  // wrong entry; "HOM" tests the reverse mistake.
  static char *envp[] = {(char *)"HOMEX=1", (char *)"HOME=/h", (char *)"EMPTY=", nullptr};
  rt_argc = 2;
  rt_argv = argv;
  rt_envp = envp;
  EXPECT_EQ(rt_get_argc(), 2);
  EXPECT_EQ(T(rt_arg(1)), "one");
  // An index equal to the count, or below zero, gives an empty string and no read outside argv.
  EXPECT_EQ(rt_arg(2)->len, 0);
  EXPECT_EQ(rt_arg(-1)->len, 0);
  Arr *a = rt_args();
  EXPECT_EQ(a->len, 2);
  EXPECT_EQ(T((Str *)rt_arr_get(a, 0)), "prog");
  EXPECT_EQ(T(rt_env(S("HOME"))), "/h");
  EXPECT_EQ(T(rt_env(S("HOMEX"))), "1");
  EXPECT_EQ(rt_env(S("HOM"))->len, 0);
  EXPECT_EQ(rt_env(S(""))->len, 0);
  EXPECT_EQ(T(rt_proc_env_at(1)), "HOME=/h");
  EXPECT_EQ(rt_proc_env_at(3)->len, 0);
  // This check, like the next one on the test program's own name, ties the test to where it is
  // built: x86-64 Linux and a binary called kvrt_test.
  EXPECT_EQ(T(rt_host_target()), "linux-x64");
  EXPECT_NE(T(rt_exe_path()).find("kvrt_test"), std::string::npos);
  EXPECT_EQ(T(rt_read_stdin(0)).size() <= 1, true);
  rt_envp = nullptr;
  EXPECT_EQ(rt_env(S("HOME"))->len, 0);
}

// A confined program's monitor narrows the environment the program reads
// (and its started programs receive); the runtime's own settings are still
// read in the environment the process received. In a child process: the
// narrowing stays for the process's life.
TEST(Env, ANarrowedEnvironmentHidesTheRestButNotFromTheRuntime) {
  pid_t pid = fork();
  if (pid == 0) {
    static char *envp[] = {(char *)"SECRET=s", (char *)"KIVO_TASK_COUNT=3", (char *)"LANG=C", nullptr};
    static char *kept[] = {(char *)"LANG=C", nullptr};
    rt_envp = envp;
    rt_env_narrow(kept);
    // The results are gathered in one bool because a failed EXPECT in the child would not reach
    // the parent; the exit status does. rt_env_own gives null for a missing variable where rt_env
    // gives an empty string.
    bool ok = rt_env_block() == kept && rt_env(S("SECRET"))->len == 0 && rt_env(S("KIVO_TASK_COUNT"))->len == 0 &&
              T(rt_env(S("LANG"))) == "C" && T(rt_proc_env_at(0)) == "LANG=C" && rt_proc_env_at(1)->len == 0 &&
              std::string(rt_env_own("KIVO_TASK_COUNT")) == "3" && rt_env_own("NONE") == nullptr;
    _exit(ok ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(Secrets, DeleteAndWipe) {
  Arr *a = rt_arr_new(4, 8);
  Arr *b = rt_arr_new(2, 1);
  memset(a->data, 0x11, 32);
  memset(b->data, 0x22, 4);
  void *ha = rt_secret_add(a);
  void *hb = rt_secret_add(b);
  // Deleting through the handle clears the bytes and ends the registration, but the array stays
  // usable: it is filled again below to show that the general wipe now passes it by.
  rt_secret_del(hb);
  EXPECT_EQ(b->data[3], 0);
  memset(b->data, 0x22, 4);
  rt_secret_wipe();
  EXPECT_EQ(a->data[31], 0);
  EXPECT_EQ(b->data[0], 0x22);  // no longer registered
  memset(a->data, 0x11, 32);
  rt_secret_wipe();  // still registered
  EXPECT_EQ(a->data[0], 0);
  rt_secret_del(ha);
  rt_secret_del(nullptr);
}

// The statement runs in a child process, which must die of SIGINT itself, so that its parent sees
// an interrupted program and not an ordinary exit code.
TEST(Secrets, TerminationSignalWipesThenEnds) {
  EXPECT_EXIT(
      {
        Arr *a = rt_arr_new(1, 8);
        rt_secret_add(a);
        kill(getpid(), SIGINT);
      },
      testing::KilledBySignal(SIGINT), "");
}

TEST(Exit, FailStopEndsTheProcessWith70) {
  // The argument 2 does not become the exit status, which is 70, whereas rt_exit passes its
  // argument on.
  EXPECT_EXIT(sys_fail_stop(2), testing::ExitedWithCode(70), "");
  EXPECT_EXIT(rt_exit(5), testing::ExitedWithCode(5), "");
}
