#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvc {

namespace {

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.ino = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

}  // namespace

ReadResult open_input(const std::string& path, int64_t max_bytes, int& fd, int64_t& size,
                      FileStamp* stamp) {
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
  if (r != ReadResult::unreadable && stamp != nullptr) *stamp = stamp_of(st);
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

ReadResult read_input(const std::string& path, std::string& out, int64_t max_bytes,
                      FileStamp* stamp) {
  out.clear();
  int fd = -1;
  int64_t size = 0;
  ReadResult r = open_input(path, max_bytes, fd, size, stamp);
  if (r != ReadResult::ok) return r;
  return read_open_input(fd, size, out, max_bytes);
}

ReadResult read_stdin(std::string& out, int64_t max_bytes) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadResult::unreadable;
    }
    if (n == 0) return ReadResult::ok;
    out.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(out.size()) > max_bytes) {
      out.clear();
      return ReadResult::too_large;
    }
  }
}

FileStamp file_stamp(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? stamp_of(st) : FileStamp{};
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

// Writes all the bytes at the descriptor's offset.
bool write_bytes(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Writes all the bytes and closes the descriptor.
bool write_and_close(int fd, const std::string& data) {
  if (fd < 0) return false;
  const bool ok = write_bytes(fd, data);
  return ::close(fd) == 0 && ok;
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

namespace {

// The kind letter of an entry the system did not type, looked up without
// following links; 'u' when it cannot be.
char untyped_kind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 'u';
  if (S_ISDIR(st.st_mode)) return 'd';
  if (S_ISREG(st.st_mode)) return 'f';
  if (S_ISLNK(st.st_mode)) return 'l';
  return 'o';
}

}  // namespace

bool list_dir(const std::string& path, std::vector<DirEntry>& out) {
  out.clear();
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return false;
  const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    char kind = 'o';
    switch (e->d_type) {
      case DT_DIR: kind = 'd'; break;
      case DT_REG: kind = 'f'; break;
      case DT_LNK: kind = 'l'; break;
      case DT_UNKNOWN: kind = untyped_kind(prefix + name); break;
      default: break;
    }
    out.push_back({kind, std::move(name)});
  }
  const bool ok = errno == 0;
  ::closedir(d);
  if (!ok) out.clear();
  return ok;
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

bool read_regular_file(const std::string& path, std::string& out, size_t max_bytes,
                       FileStamp* stamp) {
  const int64_t cap = max_bytes > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(max_bytes);
  return read_input(path, out, cap, stamp) == ReadResult::ok;
}

namespace {

// A new file beside `path` holding the text, synced, with the mode of
// `like` and, when `own` is set, its owner and group too; "" when it cannot
// be made so (nothing is then left behind).
std::string make_beside(const std::string& path, std::string_view text, const struct stat& like,
                        bool own) {
  std::string tmpl = path + ".kvc-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return "";
  struct stat mine;
  bool ok = ::fstat(fd, &mine) == 0;
  // The owner first: a change of owner clears the set-user-ID bits that
  // the mode then gives back.
  if (ok && own && (mine.st_uid != like.st_uid || mine.st_gid != like.st_gid))
    ok = ::fchown(fd, like.st_uid, like.st_gid) == 0;
  ok = ok && ::fchmod(fd, like.st_mode & 07777) == 0 && write_bytes(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return "";
  }
  return tmpl;
}

// Whether the descriptor's file, read from its start, holds exactly the
// bytes.
bool holds(int fd, std::string_view bytes) {
  char buf[65536];
  size_t at = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return at == bytes.size();
    const size_t got = static_cast<size_t>(n);
    if (got > bytes.size() - at || std::memcmp(buf, bytes.data() + at, got) != 0) return false;
    at += got;
  }
}

// Whether the file is still the one read, with the same stamp and bytes.
bool still_as_read(const std::string& target, std::string_view old_text, const FileStamp& stamp) {
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && stamp_of(st) == stamp &&
                    holds(fd, old_text);
  ::close(fd);
  return same;
}

// Writes the text over the file's own bytes and cuts it to the text's
// length, so the file stays the same file (links, owner, mode).
bool overwrite(const std::string& target, std::string_view text) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = write_bytes(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 &&
            ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

std::string write_beside(const std::string& path, const std::string& text) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  return make_beside(path, text, st, false);
}

RewriteResult rewrite_file(const std::string& path, std::string_view old_text,
                           const std::string& text, const FileStamp& stamp, std::string& kept) {
  kept.clear();
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return RewriteResult::changed;
  const std::string target = buf;
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || stamp_of(st) != stamp) return RewriteResult::changed;
  // Renaming needs only the directory's permission: the file's own is
  // asked for here, so that a read-only file stays read-only.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return RewriteResult::not_writable;
  if (st.st_nlink == 1) {
    std::string tmp = make_beside(target, text, st, true);
    if (!tmp.empty()) {
      // Looked at again right before the rename, after the slow part.
      if (!still_as_read(target, old_text, stamp)) {
        ::unlink(tmp.c_str());
        return RewriteResult::changed;
      }
      if (::rename(tmp.c_str(), target.c_str()) == 0) return RewriteResult::ok;
      ::unlink(tmp.c_str());
      return RewriteResult::failed;
    }
  }
  // In place: more than one link, or a new file could not have this
  // file's owner and group.
  std::string copy = make_beside(target, old_text, st, false);
  if (copy.empty()) return RewriteResult::failed;
  if (!still_as_read(target, old_text, stamp)) {
    ::unlink(copy.c_str());
    return RewriteResult::changed;
  }
  if (overwrite(target, text)) {
    ::unlink(copy.c_str());
    return RewriteResult::ok;
  }
  if (overwrite(target, old_text)) ::unlink(copy.c_str());
  else kept = copy;
  return RewriteResult::failed;
}

std::string rewrite_message(RewriteResult r, const std::string& shown, const std::string& kept) {
  switch (r) {
    case RewriteResult::ok: return "";
    case RewriteResult::not_writable:
      return "cannot write " + shown + " (this user may not write it; it is left as it is)";
    case RewriteResult::changed:
      return "cannot write " + shown + " (it changed after it was read; it is left as it is)";
    case RewriteResult::failed: break;
  }
  if (kept.empty()) return "cannot write " + shown;
  return "cannot write " + shown + " (its old text is kept in " + kept + ")";
}

bool ends_kv(std::string_view path) {
  return path.size() > 3 && path.substr(path.size() - 3) == ".kv";
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool file_stamp(const std::string& path, int64_t& size, int64_t& mtime_ns) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<int64_t>(st.st_size);
  mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
  return true;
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

std::vector<std::string> path_candidates(const std::string& name) {
  std::string path = env_or_empty("PATH");
  if (path.empty()) path = "/usr/bin:/bin";
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const size_t colon = path.find(':', pos);
    std::string piece = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (piece.empty()) piece = ".";
    out.push_back(piece + "/" + name);
    if (colon == std::string::npos) return out;
    pos = colon + 1;
  }
}

bool executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return "";
  return buf;
}

bool inside_real_dir(const std::string& real, const std::string& dir) {
  if (dir.empty() || real.empty()) return false;
  std::string top = real_path(dir);
  if (top.empty()) return false;
  if (top.back() != '/') top += '/';
  return real.rfind(top, 0) == 0;
}

std::string make_private_dir(const std::string& base, const std::string& prefix) {
  std::string tmpl = base + prefix + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return "";
  return std::string(buf.data()) + "/";
}

void remove_private_dir(const std::string& dir, const std::vector<std::string>& names) {
  if (dir.empty()) return;
  for (const std::string& n : names) ::unlink((dir + n).c_str());
  ::rmdir(dir.c_str());
}

bool exists_not_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

OutputBeside output_beside(const std::string& output) {
  OutputBeside b;
  const size_t cut = output.find_last_of('/');
  const std::string dir = cut == std::string::npos ? "" : output.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? output : output.substr(cut + 1);
  if (name.empty()) return b;
  b.dir = make_private_dir(dir, ".kvc-");
  if (!b.dir.empty()) b.path = b.dir + name;
  return b;
}

void drop_output(const OutputBeside& b) {
  if (b.dir.empty()) return;
  // The made file is still there when the link failed or the rename did
  // not take it.
  ::unlink(b.path.c_str());
  ::rmdir(b.dir.c_str());
}

bool put_output(const OutputBeside& b, const std::string& output) {
  const bool ok = !b.dir.empty() && ::rename(b.path.c_str(), output.c_str()) == 0;
  drop_output(b);
  return ok;
}

}  // namespace kvc
