// The runtime routines behind the standard library's file, process and
// random-byte primitives: error codes through the caller's error array,
// arrays written only within their length.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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

namespace {
std::string slurp(const std::string &path) {
  Str *s = rt_read_file_raw(S(path));
  return s ? T(s) : "(none)";
}

// The names in a directory, sorted, joined by spaces.
std::string names_in(const std::string &dir) {
  Arr *e = err_array();
  std::string text = T(rt_fs_list(S(dir), e)), out;
  std::vector<std::string> names;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    names.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

struct stat stat_of(const std::string &path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}
}  // namespace

// A file is replaced whole or not at all: by a new file beside it, renamed
// over it, which keeps its permission bits; a file that is no plain one
// with a single name, or one beside which no file can be made, is written
// in place; one the program may not write is left as it is. No new file is
// left behind.
TEST(FsReplace, ReplacesWholeOrWritesInPlace) {
  struct Row {
    const char *what;
    std::string (*setup)(const Scratch &);  // the path written, after making what the row needs
    i64 want;
    const char *contents;  // of the path afterwards
    int replaced;           // 1 a new inode, 0 the same one, -1 not asked (a new file)
    bool as_user;           // a row that root, who writes anything, cannot show
  } rows[] = {
      {"a missing file is made", [](const Scratch &d) { return d / "new"; }, 1, "text", -1, false},
      {"a plain file is replaced and keeps mode 0600",
       [](const Scratch &d) {
         put(d / "f", "old contents");
         chmod((d / "f").c_str(), 0600);
         return d / "f";
       },
       1, "text", 1, false},
      {"a symbolic link is written through, its target in place",
       [](const Scratch &d) {
         put(d / "target", "old");
         (void)!symlink("target", (d / "link").c_str());
         return d / "link";
       },
       1, "text", 0, false},
      {"a file with two names is written in place",
       [](const Scratch &d) {
         put(d / "one", "old");
         (void)!link((d / "one").c_str(), (d / "two").c_str());
         return d / "two";
       },
       1, "text", 0, false},
      {"a device is written in place", [](const Scratch &) { return std::string("/dev/null"); }, 1, "", 0, false},
      {"a file whose name is as long as a name may be is replaced",
       [](const Scratch &d) {
         put(d / std::string(255, 'n'), "old");
         return d / std::string(255, 'n');
       },
       1, "text", 1, false},
      {"a writable file in a directory that is not is written in place",
       [](const Scratch &d) {
         mkdir((d / "ro").c_str(), 0755);
         put(d / "ro/f", "old");
         chmod((d / "ro").c_str(), 0555);
         return d / "ro/f";
       },
       1, "text", 0, true},
      {"a file the program may not write stays",
       [](const Scratch &d) {
         put(d / "locked", "old");
         chmod((d / "locked").c_str(), 0444);
         return d / "locked";
       },
       0, "old", 0, true},
      {"a path with a NUL byte writes nothing", [](const Scratch &d) { return d / std::string("x\0.txt", 6); }, 0,
       "(none)", -1, false},
  };
  for (const Row &r : rows) {
    if (r.as_user && geteuid() == 0) {
      std::printf("note: running as root, who may write anything: \"%s\" is skipped\n", r.what);
      continue;
    }
    Scratch d;
    const std::string path = r.setup(d);
    const std::string before = names_in(d.path);
    const struct stat old = stat_of(path);
    EXPECT_EQ(rt_fs_replace(S(path), S("text")), r.want) << r.what;
    const std::string real = path.find('\0') == std::string::npos ? path : path.substr(0, path.find('\0'));
    const struct stat now = stat_of(path);
    if (path != "/dev/null") {
      EXPECT_EQ(slurp(real), r.contents) << r.what;
      EXPECT_EQ(S_ISLNK(now.st_mode), S_ISLNK(old.st_mode)) << r.what;
    }
    if (r.replaced >= 0) {
      EXPECT_EQ(now.st_ino != old.st_ino, r.replaced == 1) << r.what;
    }
    if (r.replaced == 1) {
      EXPECT_EQ(now.st_mode & 07777, old.st_mode & 07777) << r.what;
    }
    const std::string after = names_in(d.path);
    const bool made = r.replaced == -1 && r.want == 1;
    EXPECT_EQ(after, made ? (before.empty() ? "new" : before + " new") : before) << r.what;
    chmod((d / "ro").c_str(), 0755);
  }
}

// A write that fails part way (here at a file-size limit) leaves the old
// contents and no new file.
TEST(FsReplace, AFailedWriteKeepsTheOldContents) {
  Scratch d;
  put(d / "f", "old contents");
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string big(16384, 'x');
    _exit(rt_fs_replace(S(d / "f"), S(big)) == 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(slurp(d / "f"), "old contents");
  EXPECT_EQ(names_in(d.path), "f");
}

// A file mounted over its name (a bind mount, as a container's /etc/hosts
// or a mounted configuration file is) cannot be replaced by a rename: it is
// written in place, through to the mounted file, instead of the write
// failing while a plain one would work. Needs the right to mount.
TEST(FsReplace, AFileMountedOverItsNameIsWrittenInPlace) {
  Scratch d;
  put(d / "source", "old contents");
  put(d / "f", "hidden");
  if (geteuid() != 0 || mount((d / "source").c_str(), (d / "f").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    std::printf("note: no bind mount can be made here: skipped\n");
    return;
  }
  const i64 got = rt_fs_replace(S(d / "f"), S("text"));
  const std::string through = slurp(d / "f"), source = slurp(d / "source"), names = names_in(d.path);
  umount((d / "f").c_str());
  EXPECT_EQ(got, 1);
  EXPECT_EQ(through, "text");
  EXPECT_EQ(source, "text");
  EXPECT_EQ(names, "f source");
  EXPECT_EQ(slurp(d / "f"), "hidden");
}
