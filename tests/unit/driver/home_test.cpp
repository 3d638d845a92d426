// The installation search: the order of the candidates and what qualifies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "driver/driver.h"
#include "driver/home.h"
#include "support/files.h"

namespace kvc {
namespace {

namespace fs = std::filesystem;

// Runs find_home in a directory tree of its own with the environment variables of the search
// cleared. find_home returns the chosen directory and leaves the candidates it tried in the
// LoadContext, whose list home_missing then prints. SetUp and TearDown save and restore the
// variables around each test of the fixture; the plain tests at the end check dir_of and
// check_pwd.
class HomeSearch : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      // nullopt keeps "was unset" apart from "was empty", so TearDown can restore either state.
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
    // The process id keeps concurrent runs apart; remove_all clears what an earlier run with the
    // same id left.
    root_ = fs::temp_directory_path() / ("kvc-home-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // saved_ runs parallel to kVars, filled in the same order.
    for (size_t i = 0; i < std::size(kVars); ++i) {
      if (saved_[i]) setenv(kVars[i], saved_[i]->c_str(), 1);
      else unsetenv(kVars[i]);
    }
    fs::remove_all(root_);
  }
  // Makes dir/rt/core.s with the given text.
  std::string install(const std::string& rel, const std::string& core = "# core\n") {
    fs::path d = root_ / rel;
    fs::create_directories(d / "rt");
    write_file((d / "rt/core.s").string(), core);
    return d.string();
  }
  // A variable that a test sets must be listed here, or its value outlives the test.
  static constexpr const char* kVars[] = {"KIVO_HOME", "XDG_DATA_HOME", "HOME", "LOCALAPPDATA",
                                          "ProgramFiles"};
  std::vector<std::optional<std::string>> saved_;
  fs::path root_;
};

TEST_F(HomeSearch, CandidateOrder) {
  setenv("KIVO_HOME", "/nonexistent/kh", 1);
  setenv("XDG_DATA_HOME", "/nonexistent/xdg", 1);
  setenv("HOME", "/nonexistent/home", 1);
  setenv("LOCALAPPDATA", "C:/la", 1);
  setenv("ProgramFiles", "C:/pf", 1);
  LoadContext lc;
  // None of the paths set above exists, so the search goes through to its last candidate, ".". It
  // expects no installation in the fixed system directories or the working directory.
  std::string found = find_home("", "/nonexistent/bin/kvc", lc);
  std::vector<std::string> want = {"/nonexistent/kh",
                                   "/nonexistent/bin/../share/kivo",
                                   "/nonexistent/bin/..",
                                   "/nonexistent/bin/../..",
                                   "/nonexistent/xdg/kivo",
                                   "/nonexistent/home/.local/share/kivo",
                                   "/usr/local/share/kivo",
                                   "/opt/homebrew/share/kivo",
                                   "/usr/share/kivo",
                                   "C:/la\\kivo",
                                   "C:/pf\\kivo",
                                   "."};
  EXPECT_EQ(found, "");
  EXPECT_EQ(lc.searched, want);
}

TEST_F(HomeSearch, FirstQualifyingCandidateWinsUnnormalised) {
  std::string bin = (root_ / "pre/bin").string();
  fs::create_directories(bin);
  install("pre/share/kivo");
  install("xdg/kivo");
  setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  setenv("KIVO_HOME", "", 1);  // empty: skipped
  LoadContext lc;
  // The ".." stays in the result.
  EXPECT_EQ(find_home("", bin + "/kvc", lc), bin + "/../share/kivo");
  // The search stops at the first hit, so the xdg installation is never listed.
  EXPECT_EQ(lc.searched, (std::vector<std::string>{bin + "/../share/kivo"}));
}

TEST_F(HomeSearch, EmptyCoreDoesNotQualifyAndBareNameSkipsExeDir) {
  std::string empty = install("empty", "");
  std::string good = install("xdg/kivo");
  setenv("KIVO_HOME", empty.c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  LoadContext lc;
  EXPECT_EQ(find_home("", "kvc", lc), good);
  // The directory with the empty core.s is listed as searched but not chosen. "kvc" has no
  // directory part, so no candidate relative to the program appears between the two.
  EXPECT_EQ(lc.searched, (std::vector<std::string>{empty, good}));
}

TEST_F(HomeSearch, HomeOptionIsTakenAsGiven) {
  LoadContext lc;
  EXPECT_EQ(find_home("/no/such/dir", "/x/kvc", lc), "/no/such/dir");
  EXPECT_TRUE(lc.searched.empty());
  try {
    home_missing(lc);
    FAIL();
  } catch (const Diagnostic& g) {
    EXPECT_EQ(g.code, "E0001");
    EXPECT_EQ(g.message,
              "cannot find the Kivo installation (a directory with rt/core.s). Pass --home DIR or "
              "set KIVO_HOME. Searched:");
  }
  lc.searched = {"a", "."};
  try {
    home_missing(lc);
  } catch (const Diagnostic& g) {
    EXPECT_TRUE(g.message.ends_with("Searched:\n  a\n  ."));
  }
}

TEST(DirOf, Table) {
  // The final separator stays, so the result can be put straight before a file name.
  EXPECT_EQ(dir_of("src/app/main.kv"), "src/app/");
  EXPECT_EQ(dir_of("main.kv"), "");
  EXPECT_EQ(dir_of("/x"), "/");
  EXPECT_EQ(dir_of("C:\\k\\kvc"), "C:\\k\\");
}

TEST(CheckPwd, AbsoluteAndDriveLetterPathsNeedNoCheck) {
  PathState p;
  // Starts false, so the true below must come from check_pwd.
  p.pwd_ok = false;
  testing::internal::CaptureStderr();
  check_pwd(p, "/abs/main.kv");
  EXPECT_TRUE(p.pwd_ok);
  check_pwd(p, "C:x.kv");
  EXPECT_TRUE(p.pwd_ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace kvc
