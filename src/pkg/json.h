// A small JSON reader and writer. The reader turns a whole text into a
// JsonDoc: a pool of nodes in parallel arrays addressed by node id, with
// the decoded strings and the number texts kept in one byte pool. It
// checks structure and decodes strings, keeps numbers as written, and
// reports one error: the byte offset where reading stopped. The accessors
// never fail: a node id outside the document (-1 included) reads as a
// missing node.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvc {

// Node kinds. A member node (one "key": value pair of an object) has
// kind 0 too; its text is the decoded key and its child the value node.
inline constexpr int64_t J_NULL = 0;
inline constexpr int64_t J_FALSE = 1;
inline constexpr int64_t J_TRUE = 2;
inline constexpr int64_t J_NUMBER = 3;
inline constexpr int64_t J_STRING = 4;
inline constexpr int64_t J_ARRAY = 5;
inline constexpr int64_t J_OBJECT = 6;

// Containers nested deeper than this are refused (the error offset is the
// opening bracket that goes one level too deep), so that reading and
// writing a document never run out of stack.
inline constexpr int64_t kJsonMaxDepth = 512;

// Texts longer than this are refused with the error offset at the limit,
// so that node ids and pool offsets fit their 32-bit arrays.
inline constexpr int64_t kJsonMaxText = INT32_MAX;

struct JsonDoc {
  std::vector<uint8_t> kind;
  std::vector<uint32_t> text_off;  // into chars
  std::vector<uint32_t> text_len;
  std::vector<int32_t> child;  // first element / first member / member's value
  std::vector<int32_t> next;   // next element or member of the same container
  std::vector<int32_t> count;  // elements of an array, members of an object
  std::string chars;           // decoded strings, keys and number texts
  int64_t error = -1;          // -1 for a good document, else the byte offset
  bool too_deep = false;       // the error is the nesting limit

  int64_t size() const { return static_cast<int64_t>(kind.size()); }
  bool has(int64_t node) const { return node >= 0 && node < size(); }
};

JsonDoc json_parse(std::string_view text);

int64_t json_kind(const JsonDoc& d, int64_t node);
int64_t json_get(const JsonDoc& d, int64_t node, std::string_view key);
int64_t json_path(const JsonDoc& d, int64_t node, std::string_view path);
int64_t json_at(const JsonDoc& d, int64_t node, int64_t index);
int64_t json_len(const JsonDoc& d, int64_t node);
// The decoded value of a string node; "" for any other node.
std::string_view json_str(const JsonDoc& d, int64_t node);
// The integer of a number node (leading "-" and decimal digits; the
// magnitude is clamped to 2^63 - 1); 0 for any other node.
int64_t json_int(const JsonDoc& d, int64_t node);
bool json_bool(const JsonDoc& d, int64_t node);

// The raw text of any node: a string's value, a number as written, a
// member's key; "" for a missing node.
std::string_view json_raw(const JsonDoc& d, int64_t node);
// Members and elements: the first one of a container, and the one after.
int64_t json_first(const JsonDoc& d, int64_t node);
int64_t json_next(const JsonDoc& d, int64_t node);

// Compact JSON text of a node ("null" for a missing one).
std::string json_text(const JsonDoc& d, int64_t node);
// The bytes as a JSON string literal, quotes included.
std::string json_quote(std::string_view s);
// The same, always valid UTF-8 (what a JSON-RPC peer reads): a surrogate
// kept from a lone \uD800 escape is written as that escape, and a byte
// that begins no UTF-8 sequence as \uFFFD.
std::string json_quote_utf8(std::string_view s);

}  // namespace kvc
