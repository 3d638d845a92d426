// kvc trace: the trap map read from a program file, code offsets named by
// function, file and line, and a report printed again with those names.
// The map's layout, from its first byte M: the magic, the build id, the
// function count F, the line-record count N and the file count (u32 each,
// little-endian); F function records {code offset, name offset}; N line
// records {code offset, file << 20 | line, inlined call site offset}; one
// name offset per file. An inlined call site's record holds {callee name
// offset, the caller's file << 20 | line at the call, the enclosing site's
// offset}; a site offset of 0 is none. Offsets of names and sites count
// from M. Every read is checked against the file's size, in 64-bit
// arithmetic that cannot overflow.
#include "tools/trace/trace.h"

#include <iostream>

#include "support/files.h"

namespace kvc {
namespace {

constexpr std::string_view kMagic = "KIVOMAP1";

// The map's tables, as offsets into the file's bytes.
struct MapView {
  uint64_t m = 0;       // the map's first byte
  uint64_t fns = 0;     // the function table
  uint64_t nfn = 0;     // F
  uint64_t lines = 0;   // the line table
  uint64_t nline = 0;   // N
  uint64_t files = 0;   // the file table
  uint64_t nfile = 0;   // the file count of the header
};

MapView map_view(std::string_view bytes, uint64_t m) {
  MapView v;
  v.m = m;
  v.nfn = tr_u32(bytes, m + 12);
  v.nline = tr_u32(bytes, m + 16);
  v.nfile = tr_u32(bytes, m + 20);
  v.fns = m + 24;
  v.lines = v.fns + 8 * v.nfn;
  v.files = v.lines + 12 * v.nline;
  return v;
}

// A name at the name offset: "?" outside the file.
std::string name_at(std::string_view bytes, const MapView& v, uint32_t off) {
  return tr_cstr(bytes, v.m + off);
}

// The file's recorded name for a file index; false when the index lies
// outside the file table or the table's entry outside the file.
bool file_name(std::string_view bytes, const MapView& v, uint64_t index, std::string& name) {
  const uint64_t at = v.files + 4 * index;
  if (index >= v.nfile || at + 4 > bytes.size()) return false;
  name = name_at(bytes, v, tr_u32(bytes, at));
  return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

uint32_t tr_u32(std::string_view bytes, uint64_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<uint64_t>(i)]);
  return v;
}

std::string tr_cstr(std::string_view bytes, uint64_t at) {
  if (at >= bytes.size()) return "?";
  const size_t end = bytes.find('\0', at);
  return std::string(bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

int64_t tr_hex(std::string_view text) {
  if (text.empty() || text.size() > 15) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (!is_hex_digit(c)) return -1;
    v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return v;
}

bool tr_starts(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

int64_t tr_find(std::string_view text, std::string_view needle) {
  const size_t i = text.find(needle);
  return i == std::string_view::npos ? -1 : static_cast<int64_t>(i);
}

std::string itos_hex(uint64_t v) {
  if (v == 0) return "0";
  std::string out;
  for (; v != 0; v >>= 4) out.insert(out.begin(), "0123456789abcdef"[v & 15]);
  return out;
}

int64_t tr_find_map(std::string_view bytes) {
  const uint64_t size = bytes.size();
  if (size < 24) return -1;
  for (uint64_t i = size - 24 + 1; i-- > 0;) {
    if (bytes[i] != 'K' || bytes.compare(i, kMagic.size(), kMagic) != 0) continue;
    const uint64_t f = tr_u32(bytes, i + 12), n = tr_u32(bytes, i + 16);
    // At most 2^32 * 20 + 24 past i: no overflow in 64 bits.
    if (f > 0 && i + 24 + 8 * f + 12 * n <= size) return static_cast<int64_t>(i);
  }
  return -1;
}

namespace {

// name, with " (file:line)" for a line word naming a recorded file and the
// inlined-into note when `into` is not empty.
std::string named(std::string_view bytes, const MapView& v, const std::string& name, uint32_t word,
                  const std::string& into) {
  std::string file;
  std::string out = name;
  if (word != 0 && file_name(bytes, v, word >> 20, file))
    out += " (" + file + ":" + std::to_string(word & 0xFFFFF) + ")";
  if (!into.empty()) out += ", inlined into " + into;
  return out;
}

}  // namespace

std::string tr_where(std::string_view bytes, uint64_t m, uint64_t x, bool with_pos, TraceMark& mark,
                     std::string* callers) {
  const MapView v = map_view(bytes, m);
  bool found = false;
  uint64_t start = 0;
  std::string name;
  for (uint64_t i = 0; i < v.nfn; i++) {
    const uint64_t at = v.fns + 8 * i;
    if (at + 8 > bytes.size()) break;
    const uint32_t off = tr_u32(bytes, at);
    if (off > x) break;
    found = true;
    start = off;
    name = name_at(bytes, v, tr_u32(bytes, at + 4));
  }
  if (!found) return "?";
  mark.child = !name.empty() && name[0] == '\x01';
  if (mark.child) name.erase(0, 1);
  if (!with_pos) return name;
  uint32_t word = 0, site = 0;
  for (uint64_t j = 0; j < v.nline; j++) {
    const uint64_t at = v.lines + 12 * j;
    if (at + 12 > bytes.size()) break;
    const uint32_t off = tr_u32(bytes, at);
    if (off > x) break;
    word = off < start ? 0 : tr_u32(bytes, at + 4);
    site = off < start ? 0 : tr_u32(bytes, at + 8);
  }
  std::string file;
  if (word == 0 || !file_name(bytes, v, word >> 20, file)) return site != 0 ? name_at(bytes, v, tr_u32(bytes, m + site)) : name;
  const std::string out = site != 0 ? named(bytes, v, name_at(bytes, v, tr_u32(bytes, m + site)), word, name)
                                    : named(bytes, v, name, word, "");
  // The calls that were inlined, innermost first; a damaged map's chain
  // of sites is followed a bounded number of steps.
  for (int n = 0; callers != nullptr && site != 0 && n < 256; n++) {
    const uint32_t parent = tr_u32(bytes, m + site + 8), call = tr_u32(bytes, m + site + 4);
    *callers += "\n  at ";
    *callers += parent != 0 ? named(bytes, v, name_at(bytes, v, tr_u32(bytes, m + parent)), call, name)
                            : named(bytes, v, name, call, "");
    site = parent;
  }
  return out;
}

std::string tr_line(std::string_view bytes, uint64_t m, std::string_view line, TraceMark& mark) {
  constexpr std::string_view at = "  at +0x", awaited = "  awaited by +0x", build = "  (build ";
  if (tr_starts(line, at)) {
    const int64_t x = tr_hex(line.substr(at.size()));
    if (x >= 0) {
      if (tr_where(bytes, m, static_cast<uint64_t>(x), false, mark).empty()) return "(hidden)";
      std::string callers;
      std::string out = "  at " + tr_where(bytes, m, static_cast<uint64_t>(x), true, mark, &callers);
      return out + callers;
    }
  }
  if (tr_starts(line, awaited)) {
    const int64_t x = tr_hex(line.substr(awaited.size()));
    if (x >= 0) return "  awaited by " + tr_where(bytes, m, static_cast<uint64_t>(x), false, mark);
  }
  if (tr_starts(line, "  ")) {
    const int64_t k = tr_find(line, "x  +0x");
    if (k > 0) {
      const int64_t x = tr_hex(line.substr(static_cast<size_t>(k) + 6));
      if (x >= 0)
        return std::string(line.substr(0, static_cast<size_t>(k) + 3)) +
               tr_where(bytes, m, static_cast<uint64_t>(x), true, mark);
    }
  }
  if (tr_starts(line, build)) {
    const int64_t colon = tr_find(line, ":");
    const std::string_view text =
        line.substr(build.size(), colon < 0 ? std::string_view::npos : static_cast<size_t>(colon) - build.size());
    const uint32_t id = tr_u32(bytes, m + 8);
    if (tr_hex(text) == static_cast<int64_t>(id)) return "";
    return "  (a trap of build " + std::string(text) + "; this program file is build " + itos_hex(id) +
           ": the names may be wrong)";
  }
  return std::string(line);
}

std::string tr_report(std::string_view bytes, uint64_t m, std::string_view report) {
  std::string out;
  bool suppress = false;
  size_t pos = 0;
  while (pos < report.size()) {
    size_t nl = report.find('\n', pos);
    if (nl == std::string_view::npos) nl = report.size();
    const std::string_view line = report.substr(pos, nl - pos);
    pos = nl + 1;
    TraceMark mark;
    const std::string r = tr_line(bytes, m, line, mark);
    bool dropped;
    if (tr_starts(r, "  at ")) {
      dropped = suppress;
      if (mark.child) suppress = true;
    } else {
      suppress = false;
      dropped = r == "(hidden)";
    }
    if (dropped || (r.empty() && !line.empty())) continue;
    out += r;
    out += '\n';
  }
  return out;
}

int trace_main(const std::string& program, const std::string& report, const DiagState& diag) {
  std::string bytes;
  if (!read_file(program, bytes) || bytes.empty()) {
    say_error(diag, "", "E0002", "cannot read " + program);
    return 1;
  }
  const int64_t m = tr_find_map(bytes);
  if (m < 0) {
    say_error(diag, "", "E0010", program + " has no map (built by kvc? a v0 program has none)");
    return 1;
  }
  std::string text;
  if (!report.empty() && report != "-") {
    // A report that cannot be read is an empty one; "-" names standard input.
    if (!read_file(report, text)) text.clear();
  } else {
    read_stdin(text, kMaxInputBytes);
  }
  std::cout << tr_report(bytes, static_cast<uint64_t>(m), text);
  std::cout.flush();
  return 0;
}

}  // namespace kvc
