#include "support/source.h"

#include <algorithm>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kvc {

namespace {

// Below this a read costs less than setting up and tearing down a mapping.
constexpr int64_t kMapFrom = int64_t{256} << 10;

// A mapped file cut short by another program while kvc reads it raises
// SIGBUS at the first page past its new end: an input error, not a crash.
void on_bus_error(int) {
  static constexpr char kMsg[] =
      "error[E0002]: an input file was truncated while kvc was reading it\n";
  (void)!::write(2, kMsg, sizeof kMsg - 1);
  ::_exit(1);
}

void catch_truncation() {
  struct sigaction sa = {};
  sa.sa_handler = on_bus_error;
  sigemptyset(&sa.sa_mask);
  (void)::sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

void SourceText::unmap() {
  if (map_ != nullptr) ::munmap(const_cast<char*>(map_), map_len_);
  map_ = nullptr;
  map_len_ = 0;
}

void SourceText::release_before(size_t offset) const {
  if (map_ == nullptr) return;
  // The mapping starts on a page; only whole pages before offset go.
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t bytes = std::min(offset, map_len_) / page * page;
  // The pages are never written (a read-only private mapping), so the
  // file's own pages take their place when they are read again.
  if (bytes > 0) (void)::madvise(const_cast<char*>(map_), bytes, MADV_DONTNEED);
}

ReadResult read_source_text(const std::string& path, SourceText& out, int64_t max_bytes) {
  out = SourceText();
  int fd = -1;
  int64_t size = 0;
  ReadResult r = open_input(path, max_bytes, fd, size);
  if (r != ReadResult::ok) return r;
  if (size >= kMapFrom) {
    // A private, read-only mapping of the file as it is now; its pages
    // are mapped up front from the page cache (no zeroing, no copy).
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                     fd, 0);
    if (p != MAP_FAILED) {
      ::close(fd);
      catch_truncation();
      out.map_ = static_cast<const char*>(p);
      out.map_len_ = static_cast<size_t>(size);
      return ReadResult::ok;
    }
  }
  // Small files, and any the mapping does not take, are read.
  std::string text;
  r = read_open_input(fd, size, text, max_bytes);
  out = SourceText(std::move(text));
  return r;
}

}  // namespace kvc
