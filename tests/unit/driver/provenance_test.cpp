// The provenance record: its block, finding it in a program file, the
// listings and the summary, and the provenance subcommand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "driver/provenance.h"
#include "support/files.h"
#include "support/process.h"
#include "support/sha256.h"

namespace kvc {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const std::string kHead = "\n\t_MAPSECTION\n\t.p2align 3\nkivo_prov:\n\t.ascii \"KIVOPROV\"\n\t.long ";

std::string block_bytes(const std::string& text, uint32_t len) {
  std::string b = "KIVOPROV";
  for (int k = 0; k < 4; k++) b += static_cast<char>((len >> (8 * k)) & 0xff);
  return b + text;
}

TEST(Provenance, Block) {
  EXPECT_EQ(prov_block("ab\n"), kHead + "3\n\t.byte 97,98,10\n");
  EXPECT_EQ(prov_block(""), kHead + "0\n");
  std::string row32 = "\t.byte 120";
  for (int i = 1; i < 32; i++) row32 += ",120";
  EXPECT_EQ(prov_block(std::string(32, 'x')), kHead + "32\n" + row32 + "\n");
  EXPECT_EQ(prov_block(std::string(33, 'x')), kHead + "33\n" + row32 + "\n\t.byte 120\n");
}

TEST(Provenance, Of) {
  EXPECT_EQ(prov_of(block_bytes("ab\n", 3)), "ab\n");
  EXPECT_EQ(prov_of(block_bytes("ab\n", 0)), "");
  EXPECT_EQ(prov_of(block_bytes("ab\n", 4)), "");
  EXPECT_EQ(prov_of("KIVOPROV"), "");
  // The later of two valid blocks; an invalid later one leaves the earlier.
  EXPECT_EQ(prov_of(block_bytes("one", 3) + "xx" + block_bytes("two", 3)), "two");
  EXPECT_EQ(prov_of(block_bytes("one", 3) + "xx" + block_bytes("", 0)), "one");
  // Bytes after the magic that hold a NUL (the magic among a program's
  // own constants) are no record: the scan goes on to the block before.
  EXPECT_EQ(prov_of(block_bytes("one", 3) + "xx" + block_bytes(std::string("\x87\0\x01z", 4), 4)), "one");
}

// The installation's rt/digests serves a file while its size and time are
// the listed ones; a changed file, one outside the installation or one
// without a well-formed line is digested.
TEST(Provenance, LaidOutDigestsServeUnchangedFiles) {
  char tmpl[] = "/tmp/kvc-laid-XXXXXX";
  const std::string home = mkdtemp(tmpl);
  run_child({"mkdir", "-p", home + "/rt"});
  write_file(home + "/rt/a.s", "alpha");
  write_file(home + "/rt/b.s", "beta");
  int64_t size = 0, mtime = 0;
  ASSERT_TRUE(file_stamp(home + "/rt/a.s", size, mtime));
  const std::string listed(64, 'f'), other(64, 'e');
  write_file(home + "/rt/digests", listed + " " + std::to_string(size) + " " + std::to_string(mtime) + " rt/a.s\n" +
                                       other + " 4 " + std::to_string(mtime + 1) + " rt/b.s\n" + "short 1 2 rt/c.s\n");
  write_file(home + "/rt/c.s", "gamma");
  const LaidOutDigests laid(home);
  struct {
    std::string path, want;
  } rows[] = {
      {home + "/rt/a.s", listed},              // as laid out: the listed digest is read
      {home + "/rt/b.s", sha256_hex("beta")},  // another time: digested
      {home + "/rt/c.s", sha256_hex("gamma")}, // a malformed line
      {home + "/rt/none.s", sha256_hex("")},   // no file
  };
  for (const auto& r : rows) EXPECT_EQ(laid.digest(r.path), r.want) << r.path;
  EXPECT_EQ(LaidOutDigests().digest(home + "/rt/a.s"), sha256_hex("alpha"));
  EXPECT_EQ(file_listing("runtime file", {home + "/rt/a.s"}, {"rt/a.s"}, laid), "runtime file: " + listed + " rt/a.s\n");
  // The same size written again, its time a second later.
  write_file(home + "/rt/a.s", "ALPHA");
  struct timespec times[2] = {{0, UTIME_OMIT}, {mtime / 1000000000 + 1, mtime % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (home + "/rt/a.s").c_str(), times, 0), 0);
  EXPECT_EQ(laid.digest(home + "/rt/a.s"), sha256_hex("ALPHA"));
  run_child({"rm", "-rf", home});
}

TEST(Provenance, ListingsAndSummary) {
  char tmpl[] = "/tmp/kvc-prov-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  write_file(dir + "/b0", "first b");
  write_file(dir + "/a", "a");
  write_file(dir + "/b2", "second b");
  EXPECT_EQ(file_listing("file", {dir + "/b0", dir + "/a", dir + "/b2"}, {"b", "a", "b"}),
            "file: " + sha256_hex("a") + " a\nfile: " + sha256_hex("first b") + " b\n");
  // An unreadable file is digested as the empty text.
  EXPECT_EQ(file_listing("runtime file", {dir + "/none"}, {"rt/x.s"}), "runtime file: " + sha256_hex("") + " rt/x.s\n");
  const std::string empty = sha256_hex("");
  EXPECT_EQ(source_record(RecordedFiles{}),
            "sources: " + empty + " (0 files)\nruntime: " + empty + " (0 files)\n");
  EXPECT_EQ(record_summary("x\nfile: 1 a\n\nruntime file: 2 b\ny"), "x\ny\n");
  // The test binary carries no record of its own.
  EXPECT_EQ(package_record("package: p 1.0\ntarget: linux-x64\n", RecordedFiles{}),
            "package: p 1.0\ntarget: linux-x64\ncompiler: no record (built by v0)\n" + source_record(RecordedFiles{}));
  run_child({"rm", "-rf", dir});
}

TEST(Provenance, Subcommand) {
  char tmpl[] = "/tmp/kvc-prov-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  DiagState d;
  d.message_format = "short";
  // The map section's block wins over an earlier one in the data; a
  // trailing "KIVOPROV" with length 0 is passed over.
  write_file(dir + "/prog", "data" + block_bytes("old\n", 4) + "map" + block_bytes("ab\n", 3) + block_bytes("", 0));
  write_file(dir + "/pn", "no block here");
  write_file(dir + "/foreign", block_bytes("a\x1b[2Jb\tc\x7f\n", 10));
  struct R { std::string path; int status; std::string out, err; };
  const R rows[] = {
      {dir + "/prog", 0, "ab\n", ""},
      {dir + "/pn", 0, dir + "/pn: no record (built by v0, or by a kvc before 2.1.0)\n", ""},
      {dir + "/nope", 1, "", "error[E0002]: cannot read " + dir + "/nope\n"},
      {dir + "/foreign", 0, "a\\x1b[2Jb\tc\\x7f\n", ""},
  };
  for (const R& r : rows) {
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(prov_main(d, r.path), r.status) << r.path;
    EXPECT_EQ(GetCapturedStdout(), r.out) << r.path;
    EXPECT_EQ(GetCapturedStderr(), r.err) << r.path;
  }
  run_child({"rm", "-rf", dir});
}

}  // namespace
}  // namespace kvc
