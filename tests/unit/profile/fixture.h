// Shared helpers of the profile tests: a scratch directory, environment
// changes undone after a test, and loading a profile from its text.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "profile/profile.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace profile_test {

struct Dir {
  std::string path;
  Dir() {
    char tmpl[] = "/tmp/kvc-profile-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Dir() { run_child({"rm", "-rf", path}); }
  std::string put(const std::string& name, const std::string& text) const {
    write_file(path + "/" + name, text);
    return path + "/" + name;
  }
};

// Sets environment variables for one test and restores them after it.
struct Env {
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::string> unset_after;
  void set(const std::string& k, const char* v) {
    const char* old = std::getenv(k.c_str());
    if (old) saved.emplace_back(k, old);
    else unset_after.push_back(k);
    if (v) setenv(k.c_str(), v, 1);
    else unsetenv(k.c_str());
  }
  ~Env() {
    for (auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
    for (auto& k : unset_after) unsetenv(k.c_str());
  }
};

// The budgets every good profile must give, with more items added.
inline std::string budgets(const std::string& more = "") {
  return "(budgets (lifetime (wall 30s) (cpu 10s)) (heap 64M) (stack 8M)" + more + ")";
}

inline constexpr const char* kFull = R"((profile "full"
  (version 1)
  (mode audit)
  (var DATA "/srv/data")
  (log "$DATA/app.log")
  (fs (write "$DATA/**") (links allow))
  (net (resolver (ip "1.1.1.1")) (udp (ip "::1") (from any)))
  (process (exec (unconfined "/usr/bin/a" "/usr/bin/b") (args "-v")) (inherit-fd 4))
  (budgets (lifetime (wall 1h) (cpu unlimited)) (heap unlimited) (stack 8M)
    (disk-write 1M) (net-bytes 1K) (open-files 8) (processes 2)
    (events (to (fd 5)))))
)";

inline Profile load(const Dir& d, const std::string& text) {
  DiagState diag;
  diag.message_format = "short";
  testing::internal::CaptureStderr();  // the warnings of a good profile
  Profile p = profile_load(diag, d.put("p.kvs", text));
  testing::internal::GetCapturedStderr();
  return p;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace profile_test
}  // namespace kvc
