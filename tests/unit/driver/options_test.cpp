// The compile-option reader: which word ends up where.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "driver/driver.h"
#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

// Keeps the session next to the compile values because the reader spreads its results over both:
// --report, for one, lands in s.diag. named is the reader's return value, false when the words
// hold no program file.
struct Read {
  bool named;
  CompileValues cv;
  Session s;
};

// Runs the reader on words as a shell would pass them, with kvc in front, and swallows what it
// prints to stderr. Use it for words the reader accepts: if read_options throws, the capture is
// never ended, and gtest allows one stderr capture at a time. The tests that expect a Diagnostic
// call read_options themselves.
Read read(std::vector<std::string> words) {
  Read r;
  words.insert(words.begin(), "kvc");
  r.cv.target = host_target();
  testing::internal::CaptureStderr();
  r.named = read_options(r.s, words, HandOver{}, r.cv);
  testing::internal::GetCapturedStderr();
  return r;
}

// Each row gives the words after kvc and the three values they must leave. --lib acts as a weak
// default: it sets CheckOnly when no stop has been chosen, so --lib --ir gives Ir and --ast --lib
// keeps Ast. An output of "" means that no -o was given.
TEST(Options, ProgramFileAndStopStage) {
  struct Case {
    std::vector<std::string> words;
    const char* program;
    StopStage stop;
    const char* output;
  };
  const Case cases[] = {
      {{"a.kv", "-o", "--ir"}, "a.kv", StopStage::None, "--ir"},      // the value is never an option
      {{"--target=linux-arm64", "a.kv", "--ir"}, "a.kv", StopStage::Ir, ""},
      {{"a.kv", "--ast", "--ir"}, "a.kv", StopStage::Ir, ""},         // the last stop option wins
      {{"a.kv", "--ir", "--ast"}, "a.kv", StopStage::Ast, ""},
      {{"a.kv", "--tokens"}, "a.kv", StopStage::Tokens, ""},          // each stop option its stage
      {{"a.kv", "--parse-only"}, "a.kv", StopStage::ParseOnly, ""},
      {{"a.kv", "--check-only"}, "a.kv", StopStage::CheckOnly, ""},
      {{"a.kv", "--lib"}, "a.kv", StopStage::CheckOnly, ""},          // --lib stops after checking
      {{"a.kv", "--lib", "--ir"}, "a.kv", StopStage::Ir, ""},
      {{"a.kv", "--ast", "--lib"}, "a.kv", StopStage::Ast, ""},       // unless a stop came before
  };
  for (const auto& c : cases) {
    Read r = read(c.words);
    EXPECT_TRUE(r.named);
    EXPECT_EQ(r.cv.program, c.program) << c.words.back();
    EXPECT_EQ(r.cv.stop, c.stop) << c.words.back();
    EXPECT_EQ(r.cv.output, c.output) << c.words.back();
  }
}

TEST(Options, NoProgramFilePrintsHelp) {
  // In {"-o", "x"} the x is used up as the value of -o, so no program is left; an empty word does
  // not count as one either. The loop variable is a copy because kvc is inserted into it.
  for (std::vector<std::string> words : {std::vector<std::string>{}, {"--ir", "-g"}, {""}, {"-o", "x"}}) {
    Session s;
    CompileValues cv;
    words.insert(words.begin(), "kvc");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_options(s, words, HandOver{}, cv));
    std::string err = testing::internal::GetCapturedStderr();
    // With a start position of 0, rfind can match at index 0 alone, so this checks that the help
    // text comes first in the output.
    EXPECT_EQ(err.rfind("OVERVIEW: The Kivo compiler (kvc 3.0.0)", 0), 0u);
  }
}

// A word that is no option, a second file or a missing value would
// otherwise be dropped or taken as the program, and the build would go on
// without what the command asked for.
TEST(Options, WordsThatAreNoOptionsAreRefused) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"--verfiy", "a.kv"}, "unknown option '--verfiy' (did you mean --verify?)"},
      {{"a.kv", "--mask-index=stric"}, "unknown option '--mask-index=stric' (did you mean --mask-index=strict?)"},
      {{"a.kv", "--verify=strict"}, "option '--verify' takes no value: '--verify=strict'"},
      {{"a.kv", "--nosuch"}, "unknown option '--nosuch' (kvc --help lists the options)"},
      {{"a.kv", "-O2"}, "unknown option '-O2': kvc optimizes by default (-O0 turns it off)"},
      {{"a.kv", "--help"}, "unknown option '--help' here: it stands alone (kvc --help)"},
      {{"a.kv", "-o"}, "option '-o' takes a value, and none follows it"},
      {{"a.kv", "-o=out"}, "option '-o' takes its value as the next word: '-o out', not '-o=out'"},
      {{"a.kv", "-g=1"}, "unknown option '-g=1' (kvc --help lists the options)"},
      {{"a.kv", "--message-format"}, "unknown option '--message-format' (kvc --help lists the options)"},
      {{"a.kv", "b.kv"},
       "a second file 'b.kv' after 'a.kv': kvc takes one program file (the one with its main; what it imports comes "
       "along)"},
      {{"a.kv", ""},
       "a second file '' after 'a.kv': kvc takes one program file (the one with its main; what it imports comes "
       "along)"},
  };
  for (const auto& c : cases) {
    // A fresh session and fresh values for each row keep what a refused command had already set
    // out of the next one.
    Session s;
    CompileValues cv;
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "kvc");
    try {
      read_options(s, words, HandOver{}, cv);
      ADD_FAILURE() << c.message << ": expected E0002";
    } catch (const Diagnostic& g) {
      EXPECT_EQ(g.code, "E0002");
      EXPECT_EQ(g.message, c.message);
    }
  }
}

TEST(Options, MaskIndexAndSwitches) {
  // The later switch wins: --no-mask-index sets 0 after --mask-index. The strict form gives 2, and
  // -1 tells that neither switch was given.
  Read r = read({"a.kv", "--mask-index", "--no-mask-index"});
  EXPECT_EQ(r.cv.mask_index, 0);
  r = read({"a.kv", "--mask-index=strict"});
  EXPECT_EQ(r.cv.mask_index, 2);
  r = read({"a.kv"});
  EXPECT_EQ(r.cv.mask_index, -1);
  r = read({"a.kv", "-O0", "-g", "--release", "-v", "--verify", "--runtime", "--native-parts"});
  EXPECT_EQ(r.cv.optimise, 0);
  EXPECT_TRUE(r.cv.debug && r.cv.release && r.cv.verbose && r.cv.verify && r.cv.runtime &&
              r.cv.native_parts);
  r = read({"a.kv", "--fix-report"});
  // The option --fix-report turns on verify as well, though --verify is not among the words.
  EXPECT_TRUE(r.s.verify.report && r.s.diag.fix_mode && r.cv.verify);
  // The report file is created once the options are read: it goes to a
  // scratch directory, not the working directory.
  char dir[] = "/tmp/kvc-options-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string report = std::string(dir) + "/out.txt";
  r = read({"a.kv", "--report", report});
  // One option sets two fields: the file that takes the report and the short message format.
  EXPECT_EQ(r.s.diag.fix_file, report);
  EXPECT_EQ(r.s.diag.message_format, "short");
  EXPECT_TRUE(file_exists(report));
  ::unlink(report.c_str());
  ::rmdir(dir);
  r = read({"a.kv", "--soften", "E0401", "--soften", "E0402", "--entry", "run_tests"});
  // A repeated --soften adds to the list in command order and does not replace the earlier code.
  EXPECT_EQ(r.s.diag.soft_codes, (std::vector<std::string>{"E0401", "E0402"}));
  EXPECT_EQ(r.s.diag.entry, "run_tests");
}

TEST(Options, OverlayAndMapRoot) {
  Read r = read({"a.kv", "--overlay", "x/./a.kv=/tmp/t=1", "--overlay", "b.kv"});
  // The two vectors run in parallel, one entry per --overlay. The word is split at its first
  // equals sign, so /tmp/t=1 keeps its own, and x/./a.kv is normalised to x/a.kv. Without an
  // equals sign the second half is empty.
  EXPECT_EQ(r.s.diag.overlay_real, (std::vector<std::string>{"x/a.kv", "b.kv"}));
  EXPECT_EQ(r.s.diag.overlay_tmp, (std::vector<std::string>{"/tmp/t=1", ""}));
  r = read({"a.kv", "--map-root", "/src/app=app", "--map-root", "/lib/", "--map-root",
            "/w=n/"});
  // A root gets a closing slash unless it has one: /src/app becomes /src/app/, while /lib/ stays.
  EXPECT_EQ(r.s.paths.map_roots, (std::vector<std::string>{"/src/app/", "/lib/", "/w/"}));
  // The replacement name gets a slash whenever it is not empty, so n/ turns into n//. A root given
  // without an equals sign maps to the empty string, with no slash added.
  EXPECT_EQ(r.s.paths.map_as, (std::vector<std::string>{"app/", "", "n//"}));
}

TEST(Options, OnFailureIsExact) {
  Read r = read({"a.kv", "--on-failure", "reboot"});
  EXPECT_EQ(r.s.diag.on_failure, 2);
  Session s;
  CompileValues cv;
  try {
    // The value is compared with its case, so Halt is refused although halt is accepted.
    read_options(s, {"kvc", "a.kv", "--on-failure", "Halt"}, HandOver{}, cv);
    FAIL() << "expected E0236";
  } catch (const Diagnostic& g) {
    EXPECT_EQ(g.code, "E0236");
    EXPECT_EQ(g.message, "--on-failure Halt: expected exit, halt or reboot");
    EXPECT_EQ(g.file, -1);
    EXPECT_EQ(g.line, 0);
  }
}

TEST(Options, ProvenanceFileMustBeReadable) {
  Session s;
  CompileValues cv;
  try {
    // The record is opened while the options are read, so a bad path stops the command before any
    // compiling starts.
    read_options(s, {"kvc", "a.kv", "--provenance", "/nonexistent/prov.txt"}, HandOver{}, cv);
    FAIL() << "expected E0005";
  } catch (const Diagnostic& g) {
    EXPECT_EQ(g.code, "E0005");
    EXPECT_EQ(g.message, "cannot read the provenance record '/nonexistent/prov.txt'");
  }
}

// A recorded name holding a line feed would add lines of its own to the
// provenance record's listing: refused when the option is read.
TEST(Options, RecordedNamesWithLineBreaksAreRefused) {
  for (const char* opt : {"--provenance-file", "--map-root"}) {
    Session s;
    CompileValues cv;
    try {
      // The C++ literal holds a real line feed. The expected message has a backslash and an n in
      // its place, so the diagnostic itself stays on one line.
      read_options(s, {"kvc", "a.kv", opt, "x.kv\nfile: 0 y.kv", "--tokens"}, HandOver{}, cv);
      ADD_FAILURE() << opt << ": expected E0002";
    } catch (const Diagnostic& g) {
      EXPECT_EQ(g.code, "E0002") << opt;
      EXPECT_EQ(g.message, "a file name with a tab, line feed or carriage return cannot be used: 'x.kv\\nfile: 0 y.kv'")
          << opt;
    }
  }
}

TEST(Options, HandOverFromQuery) {
  Session s;
  CompileValues cv;
  // The 5 is the index of the first word left to read: kvc, query, def, p.kv and f fill 0 to 4,
  // and --ir is at 5. The program and the stop stage start from the handed-over values, and --ir
  // then replaces CheckOnly.
  HandOver h{"p.kv", StopStage::CheckOnly, 5};
  EXPECT_TRUE(read_options(s, {"kvc", "query", "def", "p.kv", "f", "--ir"}, h, cv));
  EXPECT_EQ(cv.program, "p.kv");
  EXPECT_EQ(cv.stop, StopStage::Ir);
  // The query's program is the one file: another plain word is a second.
  CompileValues again;
  EXPECT_THROW(read_options(s, {"kvc", "query", "def", "p.kv", "f", "b.kv"}, h, again), Diagnostic);
}

}  // namespace
}  // namespace kvc
