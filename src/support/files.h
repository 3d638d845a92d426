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

// What tells one state of a file from another: the file itself (device
// and inode), its size and the times of its last change. A file written,
// or replaced by another, since its stamp was taken has another stamp.
struct FileStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = -1;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at the path (links followed); the empty stamp
// (size -1) when it cannot be looked at.
FileStamp file_stamp(const std::string& path);

// Reads the whole of a regular file of at most max_bytes. Never blocks: a
// FIFO, device or directory is unreadable. With a stamp, the file's stamp
// as it was opened (before its bytes were read).
ReadResult read_input(const std::string& path, std::string& out,
                      int64_t max_bytes = kMaxInputBytes, FileStamp* stamp = nullptr);

// read_input in two steps. Opening: a regular file of at most max_bytes,
// opened without blocking; its descriptor and size (fd is -1 unless ok),
// and its stamp when asked for (also when it is too large).
ReadResult open_input(const std::string& path, int64_t max_bytes, int& fd, int64_t& size,
                      FileStamp* stamp = nullptr);
// Reading the whole of a file so opened (it may have grown or shrunk
// since); closes fd.
ReadResult read_open_input(int fd, int64_t size, std::string& out, int64_t max_bytes);

// Reads all of standard input, up to its end; too_large as soon as more
// than max_bytes have come (the rest is not read), unreadable on a read
// error.
ReadResult read_stdin(std::string& out, int64_t max_bytes);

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
bool read_regular_file(const std::string& path, std::string& out, size_t max_bytes,
                       FileStamp* stamp = nullptr);

// Writes the text to a new file beside `path` (same directory, unique
// name), with the mode of `path`, and syncs it; returns the new file's
// name, "" when it cannot be written (nothing is then left behind).
std::string write_beside(const std::string& path, const std::string& text);

enum class RewriteResult { ok, not_writable, changed, failed };

// Gives a file that was read (old_text, in the state `stamp`) a new text,
// as a formatter does. The file is left untouched, and the result says
// why, when it is not writable by this user (read-only, or another's
// without write permission) or when it is no longer what was read (its
// stamp or its bytes differ: a save made meanwhile is never overwritten).
// A symbolic link's target is written (the link stays a link). The file
// keeps its owner, group and mode: its new text is written beside it and
// renamed over it, so it holds its old or its new text, never a part; but
// a file with more than one link, or whose owner or group the new file
// cannot be given, is written in place, after a copy of its old text is
// made beside it, so that its links and owner stay. A failure there puts
// the old text back; when even that fails, `kept` names the copy, which
// is left beside the file. failed: nothing was changed (or see `kept`).
RewriteResult rewrite_file(const std::string& path, std::string_view old_text,
                           const std::string& text, const FileStamp& stamp, std::string& kept);

// The message of an E0006 for a rewrite that did not succeed, naming the
// file as `shown` and the copy left beside it, if any; "" for ok.
std::string rewrite_message(RewriteResult r, const std::string& shown, const std::string& kept);

// Whether the path names a Kivo source file: longer than three bytes and
// ending in ".kv" (".kv" alone is not a source file name).
bool ends_kv(std::string_view path);

bool file_exists(const std::string& path);
// The size and the time of the last change (nanoseconds) of a regular
// file; false for anything else.
bool file_stamp(const std::string& path, int64_t& size, int64_t& mtime_ns);
// True when the path is a regular file that can be read and holds at least
// one byte; reads that one byte only.
bool file_has_bytes(const std::string& path);
bool is_directory(const std::string& path);

// One entry of a directory listing: its kind letter ('d' a directory,
// 'f' a regular file, 'l' a symbolic link, 'o' any other kind, 'u' a kind
// that cannot be found out) and its name. "." and ".." are never listed.
struct DirEntry {
  char kind = 'u';
  std::string name;
};

// The entries of the directory in the order the system gives them; false
// (and no entries) when it cannot be listed, or its listing fails part
// way. The kind is the entry's type as the system reports it; an entry it
// does not type is looked up without following links, so a link is never
// taken for a directory.
bool list_dir(const std::string& path, std::vector<DirEntry>& out);

// The entries of a directory whose names do not start with '.', split
// into subdirectories and everything else, each sorted by name; false
// when the directory cannot be read.
bool list_visible(const std::string& path, std::vector<std::string>& files,
                  std::vector<std::string>& dirs);

// The path with every link resolved; "" when it names no file.
std::string real_path(const std::string& path);

// Whether a real path lies inside the directory `dir` (resolved here to
// its real path too): so a link or a "../" into the directory is seen for
// what it is. False when either side names no file.
bool inside_real_dir(const std::string& real, const std::string& dir);

// Creates a fresh directory of the given prefix and six random characters
// inside `base` (which ends in "/"), readable by its owner only, so that
// the files made in it cannot be foreseen, shared or planted by another
// user. Its path with a final "/", or "" when it cannot be made.
std::string make_private_dir(const std::string& base, const std::string& prefix);

// Removes the named files of such a directory, then the directory.
void remove_private_dir(const std::string& dir, const std::vector<std::string>& names);

// Whether the path names something that is there but is no regular file
// (a directory, device, FIFO or socket; links followed): a file kvc is to
// write there would instead write into it or replace it.
bool exists_not_regular(const std::string& path);

// Writing an output without losing the old one: the new file is made in
// a private directory beside the output (`dir`, ending in "/"; `path` the
// file to make in it, with the output's own name) and renamed over the
// output only once it is complete. `dir` is "" when it cannot be made.
struct OutputBeside {
  std::string dir;
  std::string path;
};
OutputBeside output_beside(const std::string& output);
// Renames the made file over the output; false when that fails. Either
// way the directory is removed, and with it the made file when it is
// still there.
bool put_output(const OutputBeside& b, const std::string& output);
// Removes the directory and whatever was made in it.
void drop_output(const OutputBeside& b);

// The process's working directory, or the empty string.
std::string current_dir();

// The environment variable's value; empty when unset.
std::string env_or_empty(const char* name);

// Where a program named without a '/' is looked for, in PATH's order
// (an empty entry is the working directory; no PATH means /usr/bin:/bin).
std::vector<std::string> path_candidates(const std::string& name);

// A regular file that this process may run.
bool executable_file(const std::string& path);

}  // namespace kvc
