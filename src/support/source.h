// The text of a source file as the lexer reads it: either a string the
// text was given in, or the file's pages mapped read-only, so that a large
// file is neither zero-filled nor copied before it is lexed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/files.h"

namespace kvc {

class SourceText {
 public:
  SourceText() = default;
  SourceText(std::string text) : owned_(std::move(text)) {}  // NOLINT: a string is a text
  SourceText(const char* text) : owned_(text) {}             // NOLINT: so is a literal
  SourceText(const SourceText& o) : owned_(o.view()) {}
  SourceText(SourceText&& o) noexcept { take(o); }
  SourceText& operator=(const SourceText& o) {
    if (this != &o) *this = SourceText(std::string(o.view()));
    return *this;
  }
  SourceText& operator=(SourceText&& o) noexcept {
    if (this != &o) {
      unmap();
      take(o);
    }
    return *this;
  }
  ~SourceText() { unmap(); }

  const char* data() const { return map_ != nullptr ? map_ : owned_.data(); }
  size_t size() const { return map_ != nullptr ? map_len_ : owned_.size(); }
  bool empty() const { return size() == 0; }
  char operator[](size_t i) const { return data()[i]; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }  // NOLINT: reads as its text

  // Lets the system drop the mapped pages that lie wholly before `offset`
  // (a reader done with that part of the text): they leave the process's
  // resident memory and, read again, come back from the file unchanged.
  // A text held in a string keeps its memory.
  void release_before(size_t offset) const;

  // Reads a regular file of at most max_bytes as read_input does, mapping
  // its pages when it is large enough for that to pay.
  friend ReadResult read_source_text(const std::string& path, SourceText& out, int64_t max_bytes);

 private:
  void take(SourceText& o) {
    owned_ = std::move(o.owned_);
    map_ = o.map_;
    map_len_ = o.map_len_;
    o.map_ = nullptr;
    o.map_len_ = 0;
  }
  void unmap();

  std::string owned_;
  const char* map_ = nullptr;
  size_t map_len_ = 0;
};

ReadResult read_source_text(const std::string& path, SourceText& out,
                            int64_t max_bytes = kMaxInputBytes);

}  // namespace kvc
