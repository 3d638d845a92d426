// file_has_bytes: a regular file with content only, never blocking on a FIFO.
// list_dir: every entry but "." and ".." with its kind; a link is a link,
// never the directory it names.
// Source texts: a large file is mapped rather than read, and reads back the
// same as a small one that is read; moving, copying and replacing a text keep
// its bytes; the input limit and the kinds of file refused are the same.
// rewrite_file: a file changed after it was read is left as it is; links,
// owner, group and mode stay.
#include "support/files.h"
#include "support/source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kvc {
namespace {

// A new directory under /tmp.
std::string temp_dir() {
  char tmpl[] = "/tmp/kvc-files-XXXXXX";
  return mkdtemp(tmpl) != nullptr ? std::string(tmpl) : std::string();
}

TEST(Files, HasBytesOnlyForARegularFileWithContent) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(write_file(dir + "/full", "x"));
  ASSERT_TRUE(write_file(dir + "/empty", ""));
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(file_has_bytes(dir + "/full"));
  EXPECT_FALSE(file_has_bytes(dir + "/empty"));
  EXPECT_FALSE(file_has_bytes(dir + "/missing"));
  EXPECT_FALSE(file_has_bytes(dir));           // a directory
  EXPECT_FALSE(file_has_bytes(dir + "/fifo"));  // no writer: must not block
  for (const char* f : {"/full", "/empty", "/fifo"}) unlink((dir + f).c_str());
  rmdir(dir.c_str());
}

TEST(Files, ListDirGivesEachEntryItsKind) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(write_file(dir + "/a.kv", "x"));
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("sub", (dir + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::vector<DirEntry> got{{'x', "stale"}};
  ASSERT_TRUE(list_dir(dir, got));
  std::map<std::string, char> kinds;
  for (const DirEntry& e : got) kinds[e.name] = e.kind;
  const std::map<std::string, char> want{{"a.kv", 'f'}, {"sub", 'd'}, {"link", 'l'}, {"fifo", 'o'}};
  EXPECT_EQ(kinds, want);
  EXPECT_EQ(got.size(), want.size());

  got = {{'x', "stale"}};
  EXPECT_FALSE(list_dir(dir + "/missing", got));
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(list_dir(dir + "/a.kv", got));  // a file is no directory
  for (const char* f : {"/a.kv", "/link", "/fifo"}) unlink((dir + f).c_str());
  rmdir((dir + "/sub").c_str());
  EXPECT_EQ(rmdir(dir.c_str()), 0);
}

TEST(SourceText, MappedAndReadFilesHoldTheirBytes) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  std::string big;
  for (int i = 0; big.size() < (size_t{1} << 20) + 3; i++) big += "fn f" + std::to_string(i) + "() {}\n";
  const std::string small = "fn main() {}\n";
  ASSERT_TRUE(write_file(dir + "/big.kv", big));
  ASSERT_TRUE(write_file(dir + "/small.kv", small));
  ASSERT_TRUE(write_file(dir + "/empty.kv", ""));

  for (const char* name : {"/big.kv", "/small.kv"}) {
    const std::string* want = name[1] == 'b' ? &big : &small;
    SourceText t;
    ASSERT_EQ(read_source_text(dir + name, t), ReadResult::ok);
    EXPECT_EQ(t.view(), *want);
    SourceText moved = std::move(t);
    EXPECT_EQ(moved.view(), *want);
    EXPECT_TRUE(t.empty());  // NOLINT: a moved-from text is empty
    SourceText copy = moved;
    moved = SourceText("x");  // the mapping is let go, the copy stays
    EXPECT_EQ(copy.view(), *want);
    EXPECT_EQ(moved.view(), "x");
  }
  // A mapped file cut short meanwhile ends kvc with an input error.
  EXPECT_EXIT(
      {
        SourceText m;
        if (read_source_text(dir + "/big.kv", m) != ReadResult::ok) std::_Exit(3);
        if (truncate((dir + "/big.kv").c_str(), 0) != 0) std::_Exit(4);
        volatile char last = m[m.size() - 1];
        (void)last;
        std::_Exit(5);
      },
      testing::ExitedWithCode(1), "input file was truncated while kvc was reading it");
  ASSERT_TRUE(write_file(dir + "/big.kv", big));
  SourceText t;
  EXPECT_EQ(read_source_text(dir + "/empty.kv", t), ReadResult::ok);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(read_source_text(dir + "/big.kv", t, 1000), ReadResult::too_large);
  EXPECT_EQ(read_source_text(dir + "/missing.kv", t), ReadResult::unreadable);
  EXPECT_EQ(read_source_text(dir, t), ReadResult::unreadable);  // a directory
  for (const char* f : {"/big.kv", "/small.kv", "/empty.kv"}) unlink((dir + f).c_str());
  rmdir(dir.c_str());
}

// Pages let go behind a reader come back from the file with the same
// bytes, wherever the cut falls; a text held in a string is left as it is.
TEST(SourceText, TextLetGoReadsBackUnchanged) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  std::string big;
  for (int i = 0; big.size() < (size_t{3} << 19); i++) big += "let s" + std::to_string(i) + " = \"x\";\n";
  ASSERT_TRUE(write_file(dir + "/big.kv", big));
  SourceText mapped;
  ASSERT_EQ(read_source_text(dir + "/big.kv", mapped), ReadResult::ok);
  SourceText held(big);
  for (size_t cut : {size_t{0}, size_t{100}, size_t{4096}, size_t{70000}, big.size() / 2, big.size(),
                     big.size() + 5000}) {
    for (SourceText* t : {&mapped, &held}) {
      t->release_before(cut);
      EXPECT_EQ(t->size(), big.size()) << cut;
      EXPECT_TRUE(t->view() == big) << cut;
    }
  }
  unlink((dir + "/big.kv").c_str());
  rmdir(dir.c_str());
}

// The file's text, or "<none>" when it cannot be read.
std::string text_of(const std::string& path) {
  std::string s;
  return read_file(path, s) ? s : "<none>";
}

TEST(Rewrite, AFileChangedAfterItWasReadIsLeftAsItIs) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  const std::string f = dir + "/a.kv";
  const std::string old = "let  x=1;\n";
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    RewriteResult want;
    const char* left;  // the file's text afterwards
  };
  const Case cases[] = {
      {"nothing", [] {}, RewriteResult::ok, "let x = 1;\n"},
      {"saved again, longer", [&] { write_file(f, "let x = 12;\n"); }, RewriteResult::changed,
       "let x = 12;\n"},
      {"same size, times put back",
       [&] {
         struct stat st;
         stat(f.c_str(), &st);
         write_file(f, "let  y=1;\n");
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, f.c_str(), times, 0);
       },
       RewriteResult::changed, "let  y=1;\n"},
      {"replaced by another file",
       [&] {
         write_file(dir + "/new", old);
         rename((dir + "/new").c_str(), f.c_str());
       },
       RewriteResult::changed, "let  x=1;\n"},
      {"removed", [&] { unlink(f.c_str()); }, RewriteResult::changed, "<none>"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(f, old));
    std::string text;
    FileStamp stamp;
    ASSERT_TRUE(read_regular_file(f, text, 1000, &stamp));
    c.meanwhile();
    std::string kept;
    EXPECT_EQ(rewrite_file(f, text, "let x = 1;\n", stamp, kept), c.want) << c.what;
    EXPECT_EQ(text_of(f), c.left) << c.what;
    EXPECT_EQ(kept, "") << c.what;
  }
  unlink(f.c_str());
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "a file was left beside";
}

TEST(Rewrite, KeepsLinksOwnerGroupAndMode) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  const std::string a = dir + "/a.kv", b = dir + "/b.kv", l = dir + "/l.kv";
  ASSERT_TRUE(write_file(a, "old\n"));
  ASSERT_EQ(chmod(a.c_str(), 0640), 0);
  ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
  ASSERT_EQ(symlink("a.kv", l.c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(stat(a.c_str(), &before), 0);
  // Through the symbolic link, to a file with two names: written in place.
  std::string text, kept;
  FileStamp stamp;
  ASSERT_TRUE(read_regular_file(l, text, 1000, &stamp));
  EXPECT_EQ(rewrite_file(l, text, "new, longer\n", stamp, kept), RewriteResult::ok);
  ASSERT_EQ(stat(a.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(text_of(b), "new, longer\n");
  ASSERT_TRUE(read_regular_file(a, text, 1000, &stamp));
  EXPECT_EQ(rewrite_file(a, text, "short\n", stamp, kept), RewriteResult::ok);
  EXPECT_EQ(text_of(b), "short\n");
  struct stat ls;
  EXPECT_EQ(lstat(l.c_str(), &ls), 0);
  EXPECT_TRUE(S_ISLNK(ls.st_mode));
  // One name, another's file: replaced, with its owner and group.
  unlink(b.c_str());
  if (geteuid() == 0) {
    ASSERT_EQ(chown(a.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(read_regular_file(a, text, 1000, &stamp));
    EXPECT_EQ(rewrite_file(a, text, "third\n", stamp, kept), RewriteResult::ok);
    ASSERT_EQ(stat(a.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(text_of(a), "third\n");
  }
  for (const std::string& f : {a, l}) unlink(f.c_str());
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "a file was left beside";
}

}  // namespace
}  // namespace kvc
