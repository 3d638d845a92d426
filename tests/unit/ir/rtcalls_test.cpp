// The runtime-call table: ids, the allocation query, and that the installed
// runtime defines every name for both instruction sets.
#include "ir/rtcalls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace kvc {
namespace {

TEST(RtCalls, IdsAndNames) {
  EXPECT_EQ(rt_name(0), "rt_alloc");
  EXPECT_EQ(rt_name(158), "sys_fail_stop");
  EXPECT_EQ(rt_id("rt_arr_push8d"), G_RT_ARR_PUSH8D);
  EXPECT_EQ(rt_id("rt_no_such_routine"), -1);
  EXPECT_EQ(rt_id(""), -1);
  std::set<std::string_view> seen(std::begin(kRtNames), std::end(kRtNames));
  EXPECT_EQ(seen.size(), 159u);
}

TEST(RtCalls, Allocates) {
  struct { int id; bool allocates; } cases[] = {
      {rt_id("rt_arena_alloc"), false}, {rt_id("rt_str_release"), false},
      {rt_id("rt_print"), false},       {rt_id("rt_secret_wipe"), false},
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

// Counts the lines "name:" in the x64 part and in the arm64 part of the
// installed runtime files.
TEST(RtCalls, EveryNameIsDefinedInTheInstalledRuntime) {
  std::string x64, arm;
  for (const char* f : {"/rt/sys_linux.s", "/rt/float.s", "/rt/core.s"}) {
    std::string t = read(std::string(KVC_TEST_SHARE_DIR) + f);
    ASSERT_FALSE(t.empty()) << f;
    size_t a = t.find("\n.if KPL_ARCH_X64\n"), e = t.find("\n.else\n"), z = t.rfind("\n.endif\n");
    ASSERT_TRUE(a != std::string::npos && e != std::string::npos && z != std::string::npos) << f;
    x64 += t.substr(a, e - a) + "\n";
    arm += t.substr(e, z - e) + "\n";
  }
  for (std::string_view n : kRtNames) {
    std::string name(n);
    bool pending = kPending.count(name) != 0;
    std::string label = "\n" + name + ":\n";
    bool in_x64 = x64.find(label) != std::string::npos, in_arm = arm.find(label) != std::string::npos;
    if (pending) continue;
    EXPECT_TRUE(in_x64) << name << " (x64)";
    EXPECT_TRUE(in_arm) << name << " (arm64)";
  }
}

}  // namespace
}  // namespace kvc
