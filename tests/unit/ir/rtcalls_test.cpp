// The runtime-call table: ids, the allocation query, and that the installed
// runtime defines every name for both instruction sets.
#include "ir/rtcalls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kvc {
namespace {

TEST(RtCalls, IdsAndNames) {
  EXPECT_EQ(rt_name(0), "rt_alloc");
  EXPECT_EQ(rt_name(158), "sys_fail_stop");
  EXPECT_EQ(rt_id("rt_arr_push8d"), G_RT_ARR_PUSH8D);
  EXPECT_EQ(rt_id("rt_no_such_routine"), -1);
  EXPECT_EQ(rt_id(""), -1);
  std::set<std::string_view> seen(std::begin(kRtNames), std::end(kRtNames));
  EXPECT_EQ(seen.size(), 170u);
}

TEST(RtCalls, Allocates) {
  struct { int id; bool allocates; } cases[] = {
      {rt_id("rt_arena_alloc"), false}, {rt_id("rt_str_release"), false},
      {rt_id("rt_print"), false},       {rt_id("rt_secret_wipe"), false},
      {rt_id("rt_fill"), false},        {rt_id("rt_sh_wcheck"), false},
      {rt_id("rt_sh_borrow"), false},   {rt_id("rt_sh_unborrow"), false},
      {rt_id("rt_alloc"), true},        {rt_id("rt_buf_new"), true},
      {rt_id("rt_itos"), true},
  };
  for (auto& c : cases) EXPECT_EQ(rt_allocates(c.id), c.allocates) << rt_name(c.id);
}

// Routines of the runtime's later parts (sockets, file-system and process
// modules, hardware cryptography, coverage): not in the installed runtime
// yet.
const std::set<std::string> kPending = {
    "rt_fs_read", "rt_fs_write", "rt_fs_info", "rt_net_listen", "rt_net_accept", "rt_net_connect",
    "rt_net_error", "rt_net_close", "rt_net_read", "rt_net_write", "rt_net_port", "rt_fs_list",
    "rt_proc_spawn", "rt_proc_write", "rt_fs_op", "rt_random", "rt_crypto_hw", "rt_aes_hw_expand",
    "rt_aes_hw_ctr32", "rt_aes_hw_ecb", "rt_polyval_hw_key", "rt_polyval_hw", "rt_sha256_hw",
    "rt_fs_read_at", "rt_net_connect_name", "rt_net_udp_bind", "rt_net_udp_connect",
    "rt_net_udp_send", "rt_net_udp_recv", "rt_cov", "rt_dit_set", "rt_net_resolve_name",
    // Defined by every program's own text, not by the runtime.
    "rt_cov_arr",
};

std::string read(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The lines of an installed runtime file that the assembler reads for one
// system and instruction set: the conditionals on KPL_OS_MACOS (.ifdef) and
// KPL_ARCH_X64 (.if) followed as the macro files set them, each line
// without its indentation.
std::string active_text(const std::string& text, bool macos, bool x64) {
  std::string out;
  std::vector<bool> on{true};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    const size_t b = line.find_first_not_of(" \t");
    line = b == std::string::npos ? "" : line.substr(b);
    if (line == ".ifdef KPL_OS_MACOS") on.push_back(on.back() && macos);
    else if (line == ".if KPL_ARCH_X64") on.push_back(on.back() && x64);
    else if (line == ".else") on.back() = on[on.size() - 2] && !on.back();
    else if (line == ".endif") on.pop_back();
    else if (on.back()) out += line + "\n";
  }
  return out;
}

// Whether the text defines the name: a label line, or Mach-O's zero-filled
// data (".zerofill segment,section,name,size,align").
bool defines(const std::string& text, const std::string& name) {
  if (text.find("\n" + name + ":\n") != std::string::npos) return true;
  for (size_t p = text.find("\n.zerofill "); p != std::string::npos; p = text.find("\n.zerofill ", p + 1)) {
    const std::string line = text.substr(p + 1, text.find('\n', p + 1) - p - 1);
    const size_t c1 = line.find(','), c2 = line.find(',', c1 + 1), c3 = line.find(',', c2 + 1);
    if (c2 != std::string::npos && line.substr(c2 + 1, c3 - c2 - 1) == name) return true;
  }
  return false;
}

// Every name is defined by the installed runtime as each of the
// four targets assembles it; a layer serves its own system.
TEST(RtCalls, EveryNameIsDefinedInTheInstalledRuntime) {
  struct Target { const char* name; const char* layer; bool macos, x64; };
  for (Target t : {Target{"linux-x64", "/rt/sys_linux.s", false, true},
                   Target{"linux-arm64", "/rt/sys_linux.s", false, false},
                   Target{"macos-x64", "/rt/sys_macos.s", true, true},
                   Target{"macos-arm64", "/rt/sys_macos.s", true, false}}) {
    std::string text = "\n";
    for (const char* f : {t.layer, "/rt/float.s", "/rt/core.s"}) {
      std::string whole = read(std::string(KVC_TEST_SHARE_DIR) + f);
      ASSERT_FALSE(whole.empty()) << f;
      text += active_text(whole, t.macos, t.x64);
    }
    for (std::string_view n : kRtNames) {
      std::string name(n);
      if (kPending.count(name) != 0) continue;
      EXPECT_TRUE(defines(text, name)) << name << " (" << t.name << ")";
    }
  }
}

}  // namespace
}  // namespace kvc
