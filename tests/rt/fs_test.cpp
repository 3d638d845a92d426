// The runtime routines behind the standard library's file, process and
// random-byte primitives: error codes through the caller's error array,
// arrays written only within their length.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "rt_test_util.h"

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    char t[] = "/tmp/kvrt_fs.XXXXXX";
    path = mkdtemp(t);
  }
  ~Scratch() { std::system(("chmod -R u+rwx " + path + "; rm -rf " + path).c_str()); }
  std::string operator/(const std::string &n) const { return path + "/" + n; }
};

Arr *err_array() {
  Arr *a = rt_arr_new(1, 8);
  ((i64 *)a->data)[0] = -7;  // any value: the routine must set it
  return a;
}
i64 err_of(Arr *a) { return ((i64 *)a->data)[0]; }

void put(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
  close(fd);
}

}  // namespace

TEST(FsRead, ErrorCodesByCause) {
  Scratch d;
  put(d / "f", "text");
  mkdir((d / "sub").c_str(), 0755);
  struct Row {
    std::string path;
    i64 code;
    std::string text;
  } rows[] = {
      {d / "f", 0, "text"},
      {d / "sub", 4, ""},
      {d / "missing", 1, ""},
      {d / "f/below", 1, ""},
  };
  for (const Row &r : rows) {
    Arr *e = err_array();
    Str *s = rt_fs_read(S(r.path), e);
    EXPECT_EQ(err_of(e), r.code) << r.path;
    EXPECT_EQ(T(s), r.text) << r.path;
  }
}

TEST(FsRead, UnreadableFileIsDenied) {
  if (geteuid() == 0) {
    std::printf("note: running as root, where every file is readable; the denied case is skipped\n");
    return;
  }
  Scratch d;
  put(d / "secret", "x");
  chmod((d / "secret").c_str(), 0);
  Arr *e = err_array();
  EXPECT_EQ(T(rt_fs_read(S(d / "secret"), e)), "");
  EXPECT_EQ(err_of(e), 2);
}

TEST(FsRead, AnEmptyErrorArrayIsLeftAlone) {
  Arr *e = rt_arr_new(0, 8);
  EXPECT_EQ(T(rt_fs_read(S("/nonexistent/kvrt"), e)), "");
  EXPECT_EQ(e->len, 0);
}

TEST(FsList, EntriesAndFailures) {
  Scratch d;
  put(d / "a", "");
  mkdir((d / "b").c_str(), 0755);
  Arr *e = err_array();
  std::string text = T(rt_fs_list(S(d.path), e));
  EXPECT_EQ(err_of(e), 0);
  EXPECT_EQ(text.size(), 6u);
  EXPECT_NE(text.find(std::string("fa\0", 3)), std::string::npos);
  EXPECT_NE(text.find(std::string("db\0", 3)), std::string::npos);
  EXPECT_EQ(T(rt_fs_list(S(d / "a"), e)), "");
  EXPECT_EQ(err_of(e), 5);
  EXPECT_EQ(T(rt_fs_list(S(d / "none"), e)), "");
  EXPECT_EQ(err_of(e), 1);
}

TEST(FsWriteInfoOp, RoundTrip) {
  Scratch d;
  EXPECT_EQ(rt_fs_write(S(d / "w"), S("abc"), 1), 0);
  EXPECT_EQ(rt_fs_write(S(d / "w"), S("de"), 2), 0);
  EXPECT_EQ(rt_fs_write(S(d / "w"), S("x"), 4), 3);   // exists already
  EXPECT_EQ(rt_fs_write(S(d / "w"), S("x"), 0), 9);   // a read-only kind
  EXPECT_EQ(rt_fs_write(S(d.path), S("x"), 1), 4);
  Arr *e = err_array();
  EXPECT_EQ(T(rt_fs_read_at(S(d / "w"), 1, 3, e)), "bcd");
  EXPECT_EQ(err_of(e), 0);
  EXPECT_EQ(T(rt_fs_read_at(S(d / "w"), 4, 100, e)), "e");
  EXPECT_EQ(T(rt_fs_read_at(S(d / "w"), -1, 1, e)), "");
  EXPECT_EQ(err_of(e), 9);

  Arr *info = rt_arr_new(4, 8);
  EXPECT_EQ(rt_fs_info(S(d / "w"), info), 0);
  EXPECT_EQ(((i64 *)info->data)[0], 1);
  EXPECT_EQ(((i64 *)info->data)[1], 5);
  EXPECT_EQ(rt_fs_info(S(d / "none"), info), 1);
  Arr *shorter = rt_arr_new(3, 8);
  EXPECT_EQ(rt_fs_info(S(d / "w"), shorter), 9);

  EXPECT_EQ(rt_fs_op(1, S(d / "dir"), S("")), 0);
  EXPECT_EQ(rt_fs_op(1, S(d / "dir"), S("")), 3);
  EXPECT_EQ(rt_fs_op(4, S(d / "w"), S(d / "dir/w")), 0);
  EXPECT_EQ(rt_fs_op(3, S(d / "dir"), S("")), 6);
}

TEST(ProcWrite, OffsetsOutsideTheStringAreRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(rt_proc_write(fds[1], S("hello"), 2), 3);
  EXPECT_EQ(rt_proc_write(fds[1], S("hello"), 5), 0);
  EXPECT_LT(rt_proc_write(fds[1], S("hello"), 6), 0);
  EXPECT_LT(rt_proc_write(fds[1], S("hello"), -1), 0);
  close(fds[1]);
  EXPECT_EQ(T(rt_read_fd(fds[0])), "llo");
}

TEST(ProcSpawn, UnusableArgumentsGiveMinusOne) {
  Arr *modes = rt_arr_new(4, 8);
  Arr *none = rt_arr_new(0, 8);
  EXPECT_EQ(rt_proc_spawn(none, none, none, S(""), modes), -1);
  Arr *shortm = rt_arr_new(3, 8);
  Arr *p = rt_arr_new(1, 8);
  ((Str **)p->data)[0] = S("/bin/true");
  EXPECT_EQ(rt_proc_spawn(p, p, none, S(""), shortm), -1);
}

TEST(Random, CountsAndFreshBytes) {
  Arr *e = err_array();
  Str *z = rt_random(0, e);
  EXPECT_EQ(z->len, 0);
  EXPECT_EQ(err_of(e), 0);
  ((i64 *)e->data)[0] = -7;
  EXPECT_EQ(rt_random(-5, e)->len, 0);
  EXPECT_EQ(err_of(e), 0);
  Str *a = rt_random(32, e), *b = rt_random(32, e);
  EXPECT_EQ(a->len, 32);
  EXPECT_EQ(b->len, 32);
  EXPECT_NE(T(a), T(b));
}
