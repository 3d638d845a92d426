#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvc {

ReadResult open_input(const std::string& path, int64_t max_bytes, int& fd, int64_t& size) {
  // Opened without blocking, so a FIFO with no writer cannot hang the
  // compiler; anything but a regular file is refused before reading.
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ReadResult::unreadable;
  struct stat st;
  ReadResult r = ReadResult::ok;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    r = ReadResult::unreadable;
  else if (st.st_size > max_bytes)
    r = ReadResult::too_large;
  if (r != ReadResult::ok) {
    ::close(fd);
    fd = -1;
    return r;
  }
  size = static_cast<int64_t>(st.st_size);
  return r;
}

ReadResult read_open_input(int fd, int64_t size, std::string& out, int64_t max_bytes) {
  out.clear();
  // Read straight into the text, sized as the file is (one byte more, to
  // see whether it grew meanwhile; then in steps up to the limit).
  size_t have = 0;
  out.resize(static_cast<size_t>(size) + 1);
  for (;;) {
    if (have == out.size()) {
      if (static_cast<int64_t>(have) > max_bytes) {  // grew while read
        ::close(fd);
        out.clear();
        return ReadResult::too_large;
      }
      out.resize(have + 65536);
    }
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      out.clear();
      return ReadResult::unreadable;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  if (static_cast<int64_t>(have) > max_bytes) {
    out.clear();
    return ReadResult::too_large;
  }
  out.resize(have);
  return ReadResult::ok;
}

ReadResult read_input(const std::string& path, std::string& out, int64_t max_bytes) {
  out.clear();
  int fd = -1;
  int64_t size = 0;
  ReadResult r = open_input(path, max_bytes, fd, size);
  if (r != ReadResult::ok) return r;
  return read_open_input(fd, size, out, max_bytes);
}

bool read_file(const std::string& path, std::string& out) {
  return read_input(path, out) == ReadResult::ok;
}

std::string read_file_or_empty(const std::string& path) {
  std::string s;
  read_file(path, s);
  return s;
}

namespace {

// Writes all the bytes and closes the descriptor.
bool write_and_close(int fd, const std::string& data) {
  if (fd < 0) return false;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace

bool write_file(const std::string& path, const std::string& data) {
  return write_and_close(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                         data);
}

bool write_new_file(const std::string& path, const std::string& data) {
  return write_and_close(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), data);
}

bool list_dir(const std::string& path, std::vector<DirEntry>& out) {
  out.clear();
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return false;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    char kind = 'o';
    switch (e->d_type) {
      case DT_DIR: kind = 'd'; break;
      case DT_REG: kind = 'f'; break;
      case DT_LNK: kind = 'l'; break;
      case DT_UNKNOWN: kind = 'u'; break;
      default: break;
    }
    out.push_back({kind, std::move(name)});
  }
  ::closedir(d);
  return true;
}

bool list_visible(const std::string& path, std::vector<std::string>& files,
                  std::vector<std::string>& dirs) {
  files.clear();
  dirs.clear();
  std::vector<DirEntry> entries;
  if (!list_dir(path, entries)) return false;
  for (DirEntry& e : entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    (e.kind == 'd' ? dirs : files).push_back(std::move(e.name));
  }
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  return true;
}

bool read_regular_file(const std::string& path, std::string& out, size_t max_bytes) {
  const int64_t cap = max_bytes > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(max_bytes);
  return read_input(path, out, cap) == ReadResult::ok;
}

std::string write_beside(const std::string& path, const std::string& text) {
  std::string tmpl = path + ".kvc-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return "";
  struct stat st;
  bool ok = ::stat(path.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return "";
  }
  return tmpl;
}

bool replace_file(const std::string& path, const std::string& text) {
  std::string target = path;
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr) target = buf;
  std::string tmp = write_beside(target, text);
  if (tmp.empty()) return false;
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool ends_kv(std::string_view path) {
  return path.size() > 3 && path.substr(path.size() - 3) == ".kv";
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool file_has_bytes(const std::string& path) {
  // Opened without blocking and read only when regular, as read_input
  // does: a FIFO with no writer must not hang the compiler.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char c;
  ssize_t n;
  do n = ::read(fd, &c, 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == 1;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string current_dir() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return "";
  return buf;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace kvc
