// Whole-file reading and writing, as the compiler uses them: a file that
// cannot be read reads as empty text, a write reports whether it worked.
#pragma once
#include <string>

namespace kvc {

// Reads the whole file; false when it cannot be opened or read.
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
