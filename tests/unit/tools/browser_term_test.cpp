// Terminal control on the settings record as bytes, in both layouts.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/browser/term.h"

namespace kvc::browse {
namespace {

// A terminal control call that answers from bytes: settings read from
// `now`, writes recorded; a descriptor listed in `fails` refuses.
struct FakeCall : TermCall {
  // A write through ioctl lands here too, so later reads see it and a test can compare the final
  // state with the starting one.
  TermBytes now{};
  std::vector<TermBytes> set;
  std::vector<int> asked;
  std::vector<int> fails;
  std::array<std::array<uint8_t, 8>, 3> winsize{};
  TermLayout layout;
  // Refusal is checked first, so a refused request leaves no trace in `set` or `asked`. An unknown
  // request succeeds without touching the bytes.
  int64_t ioctl(int fd, uint64_t request, uint8_t* bytes) override {
    for (int f : fails)
      if (f == fd) return -1;
    if (request == req_getattr(layout)) {
      std::copy(now.begin(), now.end(), bytes);
    } else if (request == req_setattr(layout)) {
      TermBytes b;
      std::copy(bytes, bytes + 128, b.begin());
      set.push_back(b);
      now = b;
    } else if (request == req_winsize(layout)) {
      asked.push_back(fd);
      // The descriptor is the index into three entries, so size requests must stay on 0, 1 or 2.
      std::copy(winsize[static_cast<size_t>(fd)].begin(), winsize[static_cast<size_t>(fd)].end(), bytes);
    }
    return 0;
  }
};

TermBytes all_ones() {
  TermBytes b;
  b.fill(0xFF);
  return b;
}

TEST(BrowserTerm, RawModeInBothLayouts) {
  for (bool mac : {true, false}) {
    TermLayout l{mac};
    FakeCall call;
    call.layout = l;
    call.now = all_ones();
    TermState st;
    st.layout = l;
    ASSERT_TRUE(raw_on(st, call, 2));
    const TermBytes& b = call.now;
    // From all ones, the zeros left behind are exactly the bits raw mode clears. A bit that it
    // sets makes no difference here.
    EXPECT_EQ(get32(b, flag_off(l, 0)), ~(mac ? 0x3EBu : 0x5EBu));
    EXPECT_EQ(get32(b, flag_off(l, 1)), ~0x1u);
    EXPECT_EQ(get32(b, flag_off(l, 2)), ~(mac ? 0x1000u : 0x100u));  // CS8 set, PARENB cleared
    EXPECT_EQ(get32(b, flag_off(l, 3)), ~(mac ? 0x598u : 0x804Bu));
    // The control characters start at byte 32 in the mac layout and at 17 in the other, with VMIN
    // and VTIME at different indexes.
    EXPECT_EQ(b[mac ? 32 + 16 : 17 + 6], 0);  // VMIN
    EXPECT_EQ(b[mac ? 32 + 17 : 17 + 5], 2);  // VTIME
    if (mac) {
      // Mac flag fields are eight bytes wide and get32 sees only the low four, so the first byte
      // of each upper half is checked separately.
      for (size_t k : {4u, 12u, 20u, 28u}) EXPECT_EQ(b[k], 0xFF);  // upper halves untouched
    }
    raw_off(st, call);
    EXPECT_EQ(call.now, all_ones());
    EXPECT_FALSE(st.raw_is_on);
  }
  const TermLayout mac{true};
  TermBytes z{};
  // Zero or negative means wait for one byte: VMIN 1, VTIME 0. VTIME is a single byte, so 300 must
  // stop at 255; plain truncation would give 44.
  EXPECT_EQ(with_timeout(z, mac, 0)[48], 1);
  EXPECT_EQ(with_timeout(z, mac, -3)[49], 0);
  EXPECT_EQ(with_timeout(z, mac, -3)[48], 1);
  EXPECT_EQ(with_timeout(z, TermLayout{}, 300)[22], 255);
}

TEST(BrowserTerm, FailuresChangeNothing) {
  FakeCall call;
  call.fails = {0};
  TermState st;
  EXPECT_FALSE(raw_on(st, call, 2));
  EXPECT_FALSE(st.raw_is_on);
  raw_off(st, call);
  EXPECT_TRUE(call.set.empty());
  // On a pipe the host's own call refuses.
  int fds[2];
  // A pipe is no terminal, so the real call fails the same way wherever the tests run.
  ASSERT_EQ(pipe(fds), 0);
  HostTermCall host;
  TermBytes b{};
  EXPECT_LT(host.ioctl(fds[0], req_getattr(TermLayout{}), b.data()), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(BrowserTerm, SizeTriesOneZeroTwo) {
  FakeCall call;
  call.winsize[1] = {0, 0, 80, 0};   // 0 rows: skipped
  // Each number is two bytes, low byte first, rows before columns: 0x2C + 1 * 256 = 300.
  call.winsize[0] = {24, 0, 0x2C, 1};  // 24 rows, 300 columns
  TermState st;
  int64_t c = 0, r = 0;
  ASSERT_TRUE(term_size(st, call, c, r));
  EXPECT_EQ(c, 300);
  EXPECT_EQ(r, 24);
  EXPECT_EQ(call.asked, (std::vector<int>{1, 0}));
  // With no usable size left, all three descriptors are asked before term_size gives up.
  call.winsize[0] = {};
  call.asked.clear();
  EXPECT_FALSE(term_size(st, call, c, r));
  EXPECT_EQ(call.asked, (std::vector<int>{1, 0, 2}));
}

}  // namespace
}  // namespace kvc::browse
