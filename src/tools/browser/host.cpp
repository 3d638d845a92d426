// kvc docs without words: the plain output without a terminal, and the
// browser on the process's own terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "support/text.h"
#include "tools/browser/browser.h"
#include "tools/browser/term.h"

namespace kvc::browse {

namespace {

constexpr std::array<int, 9> kEndingSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV,
                                               SIGBUS,  SIGFPE, SIGILL, SIGABRT};

// What a signal handler needs to give the terminal back: the settings to
// put back, armed while raw mode is on. A handler reaches no record, so
// this is the one place the browser keeps state outside its records; it is
// constant-initialised and touched only with async-signal-safe operations.
struct SignalSlot {
  std::atomic<bool> armed{false};
  TermBytes saved{};
  uint64_t setattr = 0;
};

SignalSlot& signal_slot() {
  static SignalSlot slot;
  return slot;
}

void write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Writes the shutdown sequence and puts the saved settings back, then lets
// the signal end the process with its default action (the handler was
// installed to run once), so the exit status still names the signal.
extern "C" void on_ending_signal(int sig) {
  SignalSlot& s = signal_slot();
  if (s.armed.exchange(false)) {
    const int saved_errno = errno;
    write_all(1, G_SHUTDOWN_SEQ);
    TermBytes b = s.saved;
    ::ioctl(0, static_cast<unsigned long>(s.setattr), b.data());
    errno = saved_errno;
  }
  ::raise(sig);
}

struct HostTerminal : Terminal {
  TermState st;
  HostTermCall call;
  std::array<struct sigaction, kEndingSignals.size()> previous{};

  bool raw_on(int64_t tenths) override {
    if (!browse::raw_on(st, call, tenths)) return false;
    SignalSlot& s = signal_slot();
    s.saved = st.raw_attrs.saved;
    s.setattr = req_setattr(st.layout);
    s.armed.store(true);
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    // A signal the process was started to ignore (nohup) stays ignored.
    for (size_t i = 0; i < kEndingSignals.size(); ++i) {
      sigaction(kEndingSignals[i], nullptr, &previous[i]);
      if (previous[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &sa, nullptr);
    }
    return true;
  }

  void raw_off() override {
    if (!st.raw_is_on) return;
    signal_slot().armed.store(false);
    for (size_t i = 0; i < kEndingSignals.size(); ++i) sigaction(kEndingSignals[i], &previous[i], nullptr);
    browse::raw_off(st, call);
  }

  bool size(int64_t& columns, int64_t& rows) override { return term_size(st, call, columns, rows); }

  // A read that returns nothing is the timeout unless the terminal reports
  // a hang-up; a failed read means the terminal is gone.
  ReadResult read(size_t max, std::string& bytes) override {
    bytes.resize(max);
    const ssize_t n = ::read(0, bytes.data(), max);
    if (n > 0) {
      bytes.resize(static_cast<size_t>(n));
      return ReadResult::Bytes;
    }
    bytes.clear();
    if (n < 0) return errno == EINTR || errno == EAGAIN ? ReadResult::Timeout : ReadResult::Gone;
    struct pollfd p {};
    p.fd = 0;
    p.events = POLLIN;
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return ReadResult::Gone;
    return ReadResult::Timeout;
  }

  bool write(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  ~HostTerminal() override { raw_off(); }
};

// The number at the start of a text (an optional "-" and digits), 0 when
// there is none; large values stop growing past the screen bound.
int64_t leading_int(const char* s) {
  if (s == nullptr) return 0;
  bool neg = *s == '-';
  if (neg) ++s;
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = std::min<int64_t>(v * 10 + (*s - '0'), 1000000);
  return neg ? -v : v;
}

}  // namespace

int browse_main(const DocsSet& set, const std::string& home, const std::string& page) {
  (void)home;  // accepted; the pages come with the set
  std::cout.flush();
  BrowserState st;
  st.docs = set;
  int64_t index = -1;
  if (!page.empty()) {
    index = page_file(st, page);
    if (index < 0) {
      std::cerr << "kvc docs: no page " << page << " (kvc docs --toc lists them)\n";
      std::cerr.flush();
      return 1;
    }
  }
  if (!is_tty()) {
    if (page.empty()) return docs_toc(st.docs);
    int64_t w = leading_int(std::getenv("COLUMNS"));
    if (w < 20) w = 80;
    w = std::min(w, G_MAX_SIZE);
    const LaidOutPage p = layout(page_text(st, index), index, w);
    std::string out;
    for (const std::string& line : p.lines) {
      out += line;
      out += '\n';
    }
    // Printed without the screen, which draws a control byte as U+FFFD:
    // here it is escaped instead.
    print_escaped(out);
    return 0;
  }
  HostTerminal term;
  return browse_run(st, term, index);
}

}  // namespace kvc::browse
