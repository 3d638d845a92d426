// Terminal control on the settings record as bytes.
#include "tools/browser/term.h"

#include <sys/ioctl.h>

namespace kvc::browse {

// Switches the terminal to raw mode and back and reads the window size, treating the settings as
// 128 raw bytes. The layout chooses request numbers and byte offsets at run time, so either layout
// can be driven through any TermCall. raw_on reads the settings, saves them in the state and
// writes the changed copy; raw_off writes the saved bytes back, using the same state and layout.
uint64_t req_getattr(TermLayout l) { return l.mac ? 0x40487413 : 0x5401; }
uint64_t req_setattr(TermLayout l) { return l.mac ? 0x80487414 : 0x5402; }
uint64_t req_winsize(TermLayout l) { return l.mac ? 0x40087468 : 0x5413; }
// A flag word takes 8 bytes in the mac layout and 4 in the other, so word 3 begins at 24 or at 12.
size_t flag_off(TermLayout l, int word) { return static_cast<size_t>(l.mac ? 8 * word : 4 * word); }
size_t cc_at(TermLayout l, int index) { return static_cast<size_t>(l.mac ? 32 + index : 17 + index); }
int v_min(TermLayout l) { return l.mac ? 16 : 6; }
int v_time(TermLayout l) { return l.mac ? 17 : 5; }

// Assembles the low byte first. In an 8-byte mac word only the lower four bytes are read or set;
// the upper four stay as read.
uint32_t get32(const TermBytes& b, size_t off) {
  return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
         static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

void set32(TermBytes& b, size_t off, uint32_t v) {
  for (size_t k = 0; k < 4; ++k) b[off + k] = static_cast<uint8_t>(v >> (8 * k));
}

TermBytes make_raw(const TermBytes& read, TermLayout l) {
  TermBytes b = read;
  const uint32_t input = l.mac ? 0x3EB : 0x5EB;
  const uint32_t csize_parenb = l.mac ? 0x1300 : 0x130;
  const uint32_t cs8 = l.mac ? 0x300 : 0x30;
  const uint32_t local = l.mac ? 0x598 : 0x804B;
  set32(b, flag_off(l, 0), get32(b, flag_off(l, 0)) & ~input);
  set32(b, flag_off(l, 1), get32(b, flag_off(l, 1)) & ~0x1u);
  // The size bits are cleared before cs8 is set, or bits of the old size could remain.
  set32(b, flag_off(l, 2), (get32(b, flag_off(l, 2)) & ~csize_parenb) | cs8);
  set32(b, flag_off(l, 3), get32(b, flag_off(l, 3)) & ~local);
  b[cc_at(l, v_min(l))] = 1;
  b[cc_at(l, v_time(l))] = 0;
  return b;
}

TermBytes with_timeout(const TermBytes& raw, TermLayout l, int64_t tenths) {
  TermBytes b = raw;
  if (tenths < 1) {
    b[cc_at(l, v_min(l))] = 1;
    b[cc_at(l, v_time(l))] = 0;
  } else {
    b[cc_at(l, v_min(l))] = 0;
    // The field is one byte: without the cap, 300 would wrap to 44.
    b[cc_at(l, v_time(l))] = static_cast<uint8_t>(tenths > 255 ? 255 : tenths);
  }
  return b;
}

bool raw_on(TermState& st, TermCall& call, int64_t tenths) {
  TermBytes read{};
  if (call.ioctl(0, req_getattr(st.layout), read.data()) < 0) return false;
  TermAttrs a;
  a.fd = 0;
  a.saved = read;
  a.raw = make_raw(read, st.layout);
  TermBytes set = a.raw;
  if (call.ioctl(0, req_setattr(st.layout), set.data()) < 0) return false;
  // The state changes only after both calls succeeded, so a false result leaves it as it was.
  st.raw_attrs = a;
  st.raw_attrs.raw = with_timeout(a.raw, st.layout, tenths);
  set = st.raw_attrs.raw;
  call.ioctl(st.raw_attrs.fd, req_setattr(st.layout), set.data());
  st.raw_is_on = true;
  return true;
}

void raw_off(TermState& st, TermCall& call) {
  // Makes a repeated call, or one without raw_on, do nothing.
  if (!st.raw_is_on) return;
  TermBytes set = st.raw_attrs.saved;
  call.ioctl(st.raw_attrs.fd, req_setattr(st.layout), set.data());
  st.raw_is_on = false;
}

bool term_size(TermState& st, TermCall& call, int64_t& columns, int64_t& rows) {
  for (int fd : {1, 0, 2}) {
    std::array<uint8_t, 8> w{};
    if (call.ioctl(fd, req_winsize(st.layout), w.data()) < 0) continue;
    const int64_t r = w[0] | w[1] << 8;
    const int64_t c = w[2] | w[3] << 8;
    // A terminal may answer with zeros, in which case the next descriptor is tried. Bytes 24, 0,
    // 80, 0 mean 24 rows and 80 columns.
    if (r >= 1 && c >= 1) {
      columns = c;
      rows = r;
      return true;
    }
  }
  return false;
}

int64_t HostTermCall::ioctl(int fd, uint64_t request, uint8_t* bytes) {
  return ::ioctl(fd, static_cast<unsigned long>(request), bytes);
}

bool is_tty() {
  HostTermCall call;
  TermBytes a{}, b{};
  return call.ioctl(0, req_getattr(TermLayout{}), a.data()) >= 0 &&
         call.ioctl(1, req_getattr(TermLayout{}), b.data()) >= 0;
}

}  // namespace kvc::browse
