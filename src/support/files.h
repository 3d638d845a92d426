// Whole-file reading and writing, as the compiler uses them: a file that
// cannot be read reads as empty text, a write reports whether it worked.
#pragma once
#include <cstdint>
#include <string>

namespace kvc {

// The largest file kvc reads as input: 1 GiB.
inline constexpr int64_t kMaxInputBytes = int64_t{1} << 30;

enum class ReadResult { ok, unreadable, too_large };

// Reads the whole of a regular file of at most kMaxInputBytes. Never
// blocks: a FIFO, device or directory is unreadable.
ReadResult read_input(const std::string& path, std::string& out);

// Reads the whole file (as read_input); false when it cannot be read.
bool read_file(const std::string& path, std::string& out);

// The file's text, or the empty string when it cannot be read.
std::string read_file_or_empty(const std::string& path);

// Creates or truncates the file and writes the bytes in one go.
bool write_file(const std::string& path, const std::string& data);

// Creates a file that must not exist yet (never through a link), readable
// by its owner only, and writes the bytes.
bool write_new_file(const std::string& path, const std::string& data);

bool file_exists(const std::string& path);
bool is_directory(const std::string& path);

// The process's working directory, or the empty string.
std::string current_dir();

// The environment variable's value; empty when unset.
std::string env_or_empty(const char* name);

}  // namespace kvc
