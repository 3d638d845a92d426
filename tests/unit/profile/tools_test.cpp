// Secure profiles: the summary's value forms, explain and the formatter.
#include "fixture.h"

namespace kvc {
namespace {

using namespace profile_test;

// ---- the summary's forms ----------------------------------------------------------

TEST(ProfileSummary, ValueForms) {
  // A unit is used only when it divides the value exactly. 1536 is one and a half K, so it stays a
  // plain byte count, while 2048 is 2 * 1024 and becomes "2K".
  EXPECT_EQ(pf_show_bytes(1536), "1536");
  EXPECT_EQ(pf_show_bytes(2048), "2K");
  EXPECT_EQ(pf_show_bytes(64 * 1048576), "64M");
  EXPECT_EQ(pf_show_bytes(3 * 1073741824LL), "3G");
  EXPECT_EQ(pf_show_bytes(0), "0");
  EXPECT_EQ(pf_show_ns(3600000000000), "1h");
  EXPECT_EQ(pf_show_ns(120000000000), "2m");
  // Times follow the same rule: 90 s is not a whole number of minutes, and 1500000000 ns is not a
  // whole number of seconds, so each drops to the next smaller unit.
  EXPECT_EQ(pf_show_ns(90000000000), "90s");
  EXPECT_EQ(pf_show_ns(1500000000), "1500ms");
  EXPECT_EQ(pf_show_ns(100000000), "100ms");
}

// ---- explain ------------------------------------------------------------------------

TEST(ProfileExplain, ThreadFilesUnderProcAreDenied) {
  Dir d;
  Profile p = load(d, "(profile \"p\" (version 1) (fs (read \"/proc/**\")) " +
                          budgets(" (open-files 1)") + ")");
  testing::internal::CaptureStdout();
  EXPECT_EQ(pf_explain_path(p, "read", "/proc/1/task/1/mem"), 1);
  EXPECT_EQ(pf_explain_path(p, "read", "/proc/1/task/1/fd/3"), 1);
  EXPECT_EQ(pf_explain_path(p, "read", "/proc/1/task/1/stat"), 0);
  std::vector<std::string> out = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0],
            "denied: read /proc/1/task/1/mem: the fixed deny list (\"/proc/*/task/*/mem\": no "
            "rule can grant it)");
}

TEST(ProfileExplain, PathWithNul) {
  Dir d;
  std::string file = d.put("p.kvs", "(profile \"p\" (version 1) " + budgets() + ")");
  DiagState diag;
  testing::internal::CaptureStdout();
  // The explicit length 4 keeps the NUL and the "b" after it; built from the bare literal, the
  // string would end at "/a".
  int status = profile_main(diag, {"kvc", "profile", "explain", file, "read", std::string("/a\0b", 4)});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "denied: read: a path with a NUL byte\n");
  EXPECT_EQ(status, 1);
}

// ---- the formatter --------------------------------------------------------------------

TEST(ProfileFmt, Layout) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"(profile   \"x\"\n(version 1)\n\n\n   (fs (read \"/a\")   ; c\n )  )",
       "(profile \"x\"\n  (version 1)\n\n  (fs (read \"/a\")   ; c\n  ))\n"},
      {"(a(b c)d)", "(a (b c) d)\n"},
      {"", ""},
      {" \n\n ", ""},
      {"(a)\t\t; c\n;top\n(b\n;in\n)", "(a)  ; c\n;top\n(b\n  ;in\n)\n"},
      {"(a) ;c", "(a) ;c\n"},
      {"(a);c", "(a) ;c\n"},
      {"(\"a)b;\\\"\" c)\r\n", "(\"a)b;\\\"\" c)\n"},
  };
  for (const Row& r : rows) {
    PfFmtResult f = pf_fmt_text(r.in);
    EXPECT_EQ(f.error, "") << r.in;
    EXPECT_EQ(f.text, r.out) << r.in;
    // Formatting text that is already formatted must change nothing.
    EXPECT_EQ(pf_fmt_text(f.text).text, f.text) << "not stable: " << r.in;
  }
  struct Bad {
    const char* in;
    const char* error;
    // The byte offset of the error. An unclosed "(" is reported at the end of the text (2 for
    // "(a"), an unclosed string at its opening quote (5).
    int64_t at;
  } bad[] = {
      {")", "a ) with no ( before it", 0},
      {"(a", "a ( that is not closed", 2},
      {"(a b \"c", "a string that is not closed", 5},
  };
  for (const Bad& b : bad) {
    PfFmtResult f = pf_fmt_text(b.in);
    EXPECT_EQ(f.error, b.error) << b.in;
    EXPECT_EQ(f.at, b.at) << b.in;
    EXPECT_EQ(f.text, "");
  }
}

}  // namespace
}  // namespace kvc
