// Whole-file reading and writing, as the compiler uses them: a file that
// cannot be read reads as empty text, a write reports whether it worked.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvc {

// The largest file kvc reads as input: 1 GiB.
inline constexpr int64_t kMaxInputBytes = int64_t{1} << 30;

enum class ReadResult { ok, unreadable, too_large };

// Reads the whole of a regular file of at most max_bytes. Never blocks: a
// FIFO, device or directory is unreadable.
ReadResult read_input(const std::string& path, std::string& out,
                      int64_t max_bytes = kMaxInputBytes);

// read_input in two steps. Opening: a regular file of at most max_bytes,
// opened without blocking; its descriptor and size (fd is -1 unless ok).
ReadResult open_input(const std::string& path, int64_t max_bytes, int& fd, int64_t& size);
// Reading the whole of a file so opened (it may have grown or shrunk
// since); closes fd.
ReadResult read_open_input(int fd, int64_t size, std::string& out, int64_t max_bytes);

// Reads the whole file (as read_input); false when it cannot be read.
bool read_file(const std::string& path, std::string& out);

// The file's text, or the empty string when it cannot be read.
std::string read_file_or_empty(const std::string& path);

// Creates or truncates the file and writes the bytes in one go.
bool write_file(const std::string& path, const std::string& data);

// Creates a file that must not exist yet (never through a link), readable
// by its owner only, and writes the bytes.
bool write_new_file(const std::string& path, const std::string& data);

// read_input with its own limit; false for anything but a whole regular
// file (missing, unreadable, a directory, a FIFO or device, too large, a
// read error), so a read never blocks on a pipe or never ends.
bool read_regular_file(const std::string& path, std::string& out, size_t max_bytes);

// Writes the text to a new file beside `path` (same directory, unique
// name), with the mode of `path`, and syncs it; returns the new file's
// name, "" when it cannot be written (nothing is then left behind).
std::string write_beside(const std::string& path, const std::string& text);

// Replaces the file's contents safely: the text goes to a file beside it
// that is then renamed over it, so the file holds either its old or its
// new text, never a part. A symbolic link's target is replaced (the link
// stays a link). False when it could not be done; the file is unchanged.
bool replace_file(const std::string& path, const std::string& text);

// Whether the path names a Kivo source file: longer than three bytes and
// ending in ".kv" (".kv" alone is not a source file name).
bool ends_kv(std::string_view path);

bool file_exists(const std::string& path);
// True when the path is a regular file that can be read and holds at least
// one byte; reads that one byte only.
bool file_has_bytes(const std::string& path);
bool is_directory(const std::string& path);

// One entry of a directory listing: its kind letter ('d' a directory,
// 'f' a regular file, 'l' a symbolic link, 'u' a kind the system does not
// report, 'o' any other kind), taken from the entry's reported type, and
// its name. "." and ".." are never listed.
struct DirEntry {
  char kind = 'u';
  std::string name;
};

// The entries of the directory in the order the system gives them; false
// (and no entries) when it cannot be listed.
bool list_dir(const std::string& path, std::vector<DirEntry>& out);

// The entries of a directory whose names do not start with '.', split
// into subdirectories and everything else, each sorted by name; false
// when the directory cannot be read.
bool list_visible(const std::string& path, std::vector<std::string>& files,
                  std::vector<std::string>& dirs);

// The process's working directory, or the empty string.
std::string current_dir();

// The environment variable's value; empty when unset.
std::string env_or_empty(const char* name);

}  // namespace kvc
