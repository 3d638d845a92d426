// Diagnostics: the short and full forms, warnings, fix lines, the report
// buffer, the file table with its shown names, overlays and paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

namespace fs = std::filesystem;

class DiagTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kvc-diag-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a file and appends it to the table; returns its id.
  int64_t file(const std::string& name, const std::string& text) {
    std::string p = (dir_ / name).string();
    write_file(p, text);
    return add_file(d_, p);
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
  DiagState d_;
};

TEST_F(DiagTest, ShortForm) {
  int64_t f = file("a.kv", "let x = 1\n\tlet \xc3\xa9y = 2\n");
  std::string n = path("a.kv");
  struct Case {
    Diagnostic g;
    std::string want;
  } cases[] = {
      {{-1, 0, "no file", "E0001", -1, -1, ""}, "error[E0001]: no file"},
      {{-1, 0, "no code", "", -1, -1, ""}, "error: no code"},
      {{f, 3, "no span", "E0101", -1, -1, "help is never shown"}, n + ":3: error[E0101]: no span"},
      {{f, 0, "line zero", "E0101", -1, -1, ""}, n + ":0: error[E0101]: line zero"},
      {{-1, 4, "line without file", "E0101", -1, -1, ""}, "4: error[E0101]: line without file"},
      {{f, 1, "first byte", "E0101", 0, 3, ""}, n + ":1:1: error[E0101]: first byte"},
      // A tab counts one and the two-byte character one: "y" is column 7.
      {{f, 2, "y", "E0101", 17, 18, ""}, n + ":2:7: error[E0101]: y"},
      // A span on another line than the diagnostic's gives no column.
      {{f, 2, "other line", "E0101", 2, 3, ""}, n + ":2: error[E0101]: other line"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(d_, c.g), c.want) << c.g.message;
  Diagnostic w{f, 1, "w", "W0222", 4, 5, ""};
  EXPECT_EQ(text_as(d_, w, "warning"), n + ":1:5: warning[W0222]: w");
}

TEST_F(DiagTest, ColumnCountsCodePoints) {
  int64_t f = file("c.kv", "a\n\t\xc3\xa9z\n");
  // Line 2 starts at 2: tab, é (2 bytes), z at offset 5 is column 3.
  EXPECT_EQ(diag_column(d_, {f, 2, "", "", 5, 6, ""}), 3);
  EXPECT_EQ(diag_column(d_, {f, 2, "", "", 2, 3, ""}), 1);
  EXPECT_EQ(diag_column(d_, {f, 2, "", "", 6, 6, ""}), 4);   // the line's newline
  EXPECT_EQ(diag_column(d_, {f, 2, "", "", 7, 7, ""}), 0);   // past the newline
  EXPECT_EQ(diag_column(d_, {f, 2, "", "", 99, 99, ""}), 0); // beyond the text
  EXPECT_EQ(diag_column(d_, {f, 5, "", "", 0, 1, ""}), 0);   // no such line
  EXPECT_EQ(diag_line_start("a\nb\n", {0, 3, "", "", -1, -1, ""}), 4);  // after the final newline
  EXPECT_EQ(diag_line_start("a\nb\n", {0, 4, "", "", -1, -1, ""}), -1);
  EXPECT_EQ(diag_line_start("", {0, 1, "", "", -1, -1, ""}), -1);
}

TEST_F(DiagTest, FullForm) {
  std::string text = "fn main() {\n\t\xc3\xa9 = foo(1)\n}\n";
  int64_t f = file("m.kv", text);
  std::string n = path("m.kv");
  int64_t foo = static_cast<int64_t>(text.find("foo"));
  int64_t nl = static_cast<int64_t>(text.find('\n', 12));
  struct Case {
    int64_t start, end;
    std::string help;
    std::string tail;  // the caret line and what follows the source line
  } cases[] = {
      {foo, foo + 3, "", "\n  | \t    ^^^\n  = see: kvc explain E0101"},
      {foo, -1, "", "\n  | \t    ^\n  = see: kvc explain E0101"},
      {foo, foo, "", "\n  | \t    ^\n  = see: kvc explain E0101"},
      {foo, nl + 5, "", "\n  | \t    ^\n  = see: kvc explain E0101"},  // runs past the line
      {nl, nl + 1, "", "\n  | \t" + std::string(10, ' ') + "^\n  = see: kvc explain E0101"},  // at the newline
      {-1, -1, "try bar", "\n  = help: try bar\n  = see: kvc explain E0101"},
      {1, 2, "", "\n  = see: kvc explain E0101"},  // span on another line: no carets
  };
  for (const auto& c : cases) {
    Diagnostic g{f, 2, "bad", "E0101", c.start, c.end, "not this"};
    std::string head = error_text(d_, g);
    EXPECT_EQ(error_full(d_, g, c.help), head + "\n  |\n2 | \t\xc3\xa9 = foo(1)" + c.tail);
  }
  // The gutter widens with the line number; the help and see lines follow it.
  std::string many;
  for (int i = 1; i <= 10; i++) many += "x" + std::to_string(i) + "\n";
  int64_t g10 = file("ten.kv", many);
  Diagnostic ten{g10, 10, "m", "", 27, 30, ""};
  EXPECT_EQ(error_full(d_, ten, "h"),
            path("ten.kv") + ":10:1: error: m\n   |\n10 | x10\n   | ^^^\n   = help: h");
  // No file, or a line beyond the text: the head line and the see line only.
  EXPECT_EQ(error_full(d_, {-1, 0, "m", "E0002", -1, -1, ""}, ""),
            "error[E0002]: m\n  = see: kvc explain E0002");
  EXPECT_EQ(error_full(d_, {f, 9, "m", "E0002", -1, -1, ""}, ""),
            n + ":9: error[E0002]: m\n  = see: kvc explain E0002");
  EXPECT_EQ(full_as(d_, {f, 3, "w", "W0001", 25, 26, ""}, "", "warning"),
            n + ":3:1: warning[W0001]: w\n  |\n3 | }\n  | ^\n  = see: kvc explain W0001");
}

TEST_F(DiagTest, ReportChoosesTheForm) {
  int64_t f = file("r.kv", "x\n");
  Diagnostic g{f, 1, "m", "E0103", 0, 1, ""};
  for (const char* fmt : {"full", "Short", "whatever"}) {
    d_.message_format = fmt;
    EXPECT_EQ(error_report(d_, g, "h"), error_full(d_, g, "h"));
  }
  d_.message_format = "short";
  EXPECT_EQ(error_report(d_, g, "h"), path("r.kv") + ":1:1: error[E0103]: m");
}

TEST_F(DiagTest, WarningsOncePerFileOffsetAndCode) {
  int64_t f = file("w.kv", "abc\n");
  d_.message_format = "short";
  d_.fix_file = path("report.txt");  // collect instead of printing
  warn_at(d_, f, 1, 0, 1, "W0001", "first");
  warn_at(d_, f, 1, 0, 1, "W0001", "same place, other message");
  warn_at(d_, f, 1, 1, 2, "W0001", "other offset");
  warn_at(d_, f, 1, 0, 1, "W0002", "other code");
  std::string n = path("w.kv");
  EXPECT_EQ(d_.fix_buf, n + ":1:1: warning[W0001]: first\n" + n +
                            ":1:2: warning[W0001]: other offset\n" + n +
                            ":1:1: warning[W0002]: other code\n");
  diag_reset(d_);
  EXPECT_TRUE(d_.warned.empty());
  EXPECT_TRUE(d_.fix_buf.empty() && d_.fix_file.empty() && d_.files.empty());
}

TEST_F(DiagTest, FixLineFields) {
  int64_t f = file("fx.kv", "");
  std::string n = path("fx.kv");
  EXPECT_EQ(fix_line_text(d_, "replace", f, 3, 7, "let"), "FIX\treplace\t" + n + "\t3\t7\tlet");
  EXPECT_EQ(fix_line_text(d_, "drop", f, -1, -20, ""), "FIX\tdrop\t" + n + "\t-1\t-20\t");
  EXPECT_EQ(fix_line_text(d_, "import", -1, 0, 0, "a\tb"), "FIX\timport\t\t0\t0\ta\tb");
  EXPECT_EQ(fix_line_text(d_, "hoist", 5, 1, 2, "x"), "FIX\thoist\t\t1\t2\tx");
}

TEST_F(DiagTest, ReportFileCollectsInOrderAndIsTruncatedAtStart) {
  std::string rep = path("out.report");
  write_file(rep, "stale line of an earlier run\n");
  set_report_file(d_, rep);
  EXPECT_EQ(d_.message_format, "short");
  open_report_file(d_, path("p.kv"));
  // Not truncated until the sources are read: it might have been one.
  EXPECT_EQ(read_file_or_empty(rep), "stale line of an earlier run\n");
  int64_t f = file("p.kv", "abc\n");
  claim_report_file(d_);
  EXPECT_EQ(read_file_or_empty(rep), "");
  warn_at(d_, f, 1, 0, 1, "W0001", "w");
  fix_line(d_, "drop", f, 0, 1, "");
  report(d_, error_report(d_, {f, 1, "e", "E0101", 2, 3, ""}, "h"));
  EXPECT_TRUE(fix_flush(d_));
  std::string n = path("p.kv");
  EXPECT_EQ(read_file_or_empty(rep), n + ":1:1: warning[W0001]: w\nFIX\tdrop\t" + n +
                                         "\t0\t1\t\n" + n + ":1:3: error[E0101]: e\n");
  // A run that reports nothing still rewrites the file, to empty.
  DiagState again;
  set_report_file(again, rep);
  EXPECT_TRUE(fix_flush(again));
  EXPECT_EQ(read_file_or_empty(rep), "");
}

TEST_F(DiagTest, UnwritableReportFile) {
  std::string rep = path("no/such/dir/out.report");
  try {
    set_report_file(d_, rep);
    open_report_file(d_, "");
    FAIL() << "no error";
  } catch (const Diagnostic& g) {
    EXPECT_EQ(g.code, "E0006");
    EXPECT_EQ(g.message, "cannot write report file '" + rep + "'");
  }
  EXPECT_TRUE(d_.fix_file.empty());  // the error itself goes to standard error
  DiagState late;
  late.fix_file = rep;  // named, then became unwritable
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fix_flush(late));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error[E0006]: cannot write report file '" + rep + "'\n  = see: kvc explain E0006\n");
}

// A report file that is the program, one of the compilation's sources or
// an overlay's text is refused, whatever path names it, and left as it is.
TEST_F(DiagTest, ReportFileThatIsASourceIsRefused) {
  file("p.kv", "fn main() {}\n");
  fs::create_directories(dir_ / "sub");
  write_file(path("buf.kv"), "unsaved\n");
  d_.overlay_real.push_back(path("q.kv"));
  d_.overlay_tmp.push_back(path("buf.kv"));
  const std::string spellings[] = {path("p.kv"), path("./p.kv"), path("sub/../p.kv"),
                                   path("buf.kv")};
  for (const std::string& rep : spellings) {
    for (int step = 0; step < 3; step++) {
      DiagState d = d_;
      set_report_file(d, rep);
      if (step < 2) {
        try {
          if (step == 0) open_report_file(d, path("p.kv"));
          else claim_report_file(d);
          ADD_FAILURE() << "no error: " << rep << " " << step;
        } catch (const Diagnostic& g) {
          EXPECT_EQ(g.code, "E0006");
          EXPECT_EQ(g.message, "cannot write report file (it is a source file of this "
                               "compilation) '" + rep + "'");
          EXPECT_TRUE(d.fix_file.empty());  // the error goes to standard error
        }
      } else {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fix_flush(d)) << rep;
        testing::internal::GetCapturedStderr();
      }
    }
  }
  EXPECT_EQ(read_file_or_empty(path("p.kv")), "fn main() {}\n");
  EXPECT_EQ(read_file_or_empty(path("buf.kv")), "unsaved\n");
}

TEST_F(DiagTest, SoftenedCodes) {
  d_.soft_codes = {"E0301", "E0302"};
  EXPECT_TRUE(softened(d_, "E0302"));
  EXPECT_FALSE(softened(d_, "E0303"));
  EXPECT_EQ(soft_text("E0301", 12, "m"), "warning[E0301] (--soften): line 12: m");
  diag_reset(d_);
  EXPECT_TRUE(softened(d_, "E0301"));  // kept across compilations
}

TEST_F(DiagTest, SayErrorAndFixLinesOnStandardError) {
  testing::internal::CaptureStderr();
  say_error(d_, "x.kv", "E0222", "bad");
  d_.message_format = "short";
  say_error(d_, "", "E0222", "bad");
  fix_line(d_, "drop", -1, 1, 2, "t");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "x.kv: error[E0222]: bad\n  = see: kvc explain E0222\n"
            "error[E0222]: bad\nFIX\tdrop\t\t1\t2\tt\n");
}

TEST_F(DiagTest, FileNamesWithLineBreaksAreRefused) {
  for (std::string bad : {"a\tb.kv", "a\nFIX\tdrop.kv", "a\r.kv"}) {
    try {
      add_file(d_, bad);
      FAIL() << bad;
    } catch (const Diagnostic& g) {
      EXPECT_EQ(g.code, "E0002");
      EXPECT_EQ(g.message.find_first_of("\t\n\r"), std::string::npos) << g.message;
    }
  }
  EXPECT_TRUE(d_.files.empty());
  // One put in the table directly is still shown escaped.
  d_.files.push_back("x\ny.kv");
  EXPECT_EQ(file_name(d_, 0), "x\\ny.kv");
}

TEST(Paths, NormalizePath) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/./b//c/", "a/b/c"}, {"a/../../b", "../b"}, {"/../x", "/x"}, {"a\\b", "a/b"},
      {".", ""},              {"/", "/"},            {"../..", "../.."}, {"", ""},
      {"\\x\\..\\y", "/y"},   {"a/b/../../..", ".."}, {"./a", "a"},
      // Paths already so, and ones a byte away from it.
      {"/w/a.kv", "/w/a.kv"}, {"a/b", "a/b"},     {"/a/.b/..c", "/a/.b/..c"}, {"x", "x"},
      {"/a/..", "/"},         {"a/.", "a"},       {"..", ".."},               {"a/b/", "a/b"},
      {"//a", "/a"},          {"\\", "/"},        {"a\\", "a"},               {"/a/b\\c", "/a/b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

TEST(Paths, ShownNames) {
  DiagState d;
  d.files = {"/w/app/main.kv", "/w/lib/util.kv", "/other/x.kv", "/w", "/opt/k/std/io.kv",
             "/w/app/sub/rt.kv", "rel.kv"};
  // Unchanged while no package rewriting is set up.
  EXPECT_EQ(file_name(d, 0), "/w/app/main.kv");
  d.shown_cwd = "/w/app/";
  d.shown_pkg = "/w";
  d.std_dir = "/opt/k/std/";
  EXPECT_EQ(file_name(d, 0), "main.kv");
  EXPECT_EQ(file_name(d, 1), "../lib/util.kv");
  EXPECT_EQ(file_name(d, 2), "/other/x.kv");  // outside the package
  EXPECT_EQ(file_name(d, 3), "/w");            // the package path itself
  EXPECT_EQ(file_name(d, 6), "rel.kv");
  EXPECT_EQ(file_name(d, -1), "");
  EXPECT_EQ(file_name(d, 7), "");
  EXPECT_EQ(shown_file(d, 4), "std/io.kv");
  d.shown_pkg = "/";
  d.files.push_back("/opt/k/std/os.kv");
  EXPECT_EQ(file_name(d, 7), "/opt/k/std/os.kv");  // the library keeps its path
  EXPECT_EQ(shown_path(d, "/x/y.kv"), "../../x/y.kv");
  // Runtime files keep their full path; the --runtime program does not.
  d.shown_pkg = "/w";
  d.runtime_files = 5;
  EXPECT_TRUE(runtime_file(d, 5));
  EXPECT_FALSE(runtime_file(d, 4));
  EXPECT_EQ(file_name(d, 5), "/w/app/sub/rt.kv");
  d.runtime_entry = 0;
  EXPECT_TRUE(runtime_file(d, 0));
  EXPECT_EQ(file_name(d, 0), "main.kv");
}

TEST_F(DiagTest, Overlays) {
  std::string real = path("real.kv");
  write_file(real, "real text");
  write_file(path("one.kv"), "first overlay");
  write_file(path("two.kv"), "second overlay");
  EXPECT_EQ(read_source(d_, real), "real text");
  d_.overlay_real = {real, real};
  d_.overlay_tmp = {path("one.kv"), path("two.kv")};
  EXPECT_EQ(read_source(d_, real), "first overlay");
  d_.overlay_tmp[0] = path("missing.kv");
  EXPECT_EQ(read_source(d_, real), "");  // the real file is not consulted
  EXPECT_EQ(read_source(d_, path("nosuch.kv")), "");
}

}  // namespace
}  // namespace kvc
