// Terminal control: raw mode with a read timeout, the saved settings put
// back, and the window size, through the terminal control call on the
// settings record of the host (the macOS and Linux layouts are data here).
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace kvc::browse {

using TermBytes = std::array<uint8_t, 128>;

// The requests and offsets of one settings layout.
struct TermLayout {
  bool mac = false;
};
uint64_t req_getattr(TermLayout l);
uint64_t req_setattr(TermLayout l);
uint64_t req_winsize(TermLayout l);
size_t flag_off(TermLayout l, int word);  // 0 input, 1 output, 2 control, 3 local
size_t cc_at(TermLayout l, int index);
int v_min(TermLayout l);
int v_time(TermLayout l);
uint32_t get32(const TermBytes& b, size_t off);
void set32(TermBytes& b, size_t off, uint32_t v);

// The settings as read made raw (the changes of cfmakeraw): VMIN 1, VTIME 0.
TermBytes make_raw(const TermBytes& read, TermLayout l);
// The raw settings with a read timeout in tenths (below 1: wait for a byte).
TermBytes with_timeout(const TermBytes& raw, TermLayout l, int64_t tenths);

// The terminal control call: 0 or more on success.
struct TermCall {
  virtual ~TermCall() = default;
  virtual int64_t ioctl(int fd, uint64_t request, uint8_t* bytes) = 0;
};

struct TermAttrs {
  int fd = 0;
  TermBytes saved{};
  TermBytes raw{};
};

// The raw mode in force: G_RAW and G_RAW_ON.
struct TermState {
  TermLayout layout;
  TermAttrs raw_attrs;
  bool raw_is_on = false;
};

bool raw_on(TermState& st, TermCall& call, int64_t tenths);
void raw_off(TermState& st, TermCall& call);
// The window size from descriptors 1, 0, 2 in that order; false when none
// gives both numbers.
bool term_size(TermState& st, TermCall& call, int64_t& columns, int64_t& rows);

// The host's call (ioctl of the C library) with the Linux layout.
struct HostTermCall : TermCall {
  int64_t ioctl(int fd, uint64_t request, uint8_t* bytes) override;
};

// Whether standard input and standard output both answer the settings read.
bool is_tty();

}  // namespace kvc::browse
