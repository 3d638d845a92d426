// kvc events: the reader of a confined program's event stream ("KVEV",
// version 1) and the printers that show each record as a line of text or
// as one JSON object.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvc {

struct DiagState;

namespace events {

// Record kinds.
enum EvKind : int64_t {
  kStart = 1, kLimit = 2, kFunc = 3, kSample = 4, kHeap = 5, kUse = 6,
  kLevel = 7, kDeny = 8, kThrottle = 9, kDropped = 10, kEnd = 11,
};

// The kinds' names, indexed by kind (entry 0 is empty).
inline constexpr std::array<std::string_view, 12> kEvNames = {
    "", "start", "limit", "func", "sample", "heap", "use", "level", "deny", "throttle", "dropped", "end"};

// The budgets' names, indexed by budget id.
inline constexpr std::array<std::string_view, 13> kEvBudgets = {
    "flash", "ram", "wall", "cpu", "gpu", "gpu-batch", "heap", "stack",
    "disk-write", "net-bytes", "open-files", "processes", "threads"};

// The decoder's state for one run.
struct EventReader {
  bool json = false;
  std::vector<int64_t> starts;     // where the func records' code starts
  std::vector<std::string> names;  // their names, parallel to starts
  std::vector<int64_t> threads;    // nonzero thread ids, by first appearance
  std::string limits;              // text mode: limit records not yet shown
  std::vector<std::string> out;    // lines to write (the printer empties it)
};

// One decoded record, as the printers take it.
struct EvRecord {
  int64_t kind = 0;
  int64_t sub = 0;
  int64_t time = 0;
  std::string thread;  // "w" or "t" and a number
  std::array<int64_t, 8> v{};
  std::string text;
};

// --- print.cpp: formatters and the two line forms ---
// Every number of a record is shown, the largest and the most negative
// 64-bit values too.

std::string ev_time(int64_t ns);
std::string ev_dur(int64_t ns);
std::string ev_pad3(int64_t n);
std::string ev_bytes(int64_t n);
// n in the unit, to a tenth (rounded half up) when that is not whole.
std::string ev_tenths(uint64_t n, uint64_t unit, std::string_view suffix);
std::string ev_hex(int64_t v);
std::string ev_budget(int64_t i);
std::string ev_value(int64_t budget, int64_t v);
std::string ev_json_str(std::string_view s);
std::string ev_site(const std::vector<int64_t>& starts, const std::vector<std::string>& names, int64_t a);
// A line of text mode with every byte below 32, and 127, written as \u00
// and two hexadecimal digits, so a record's text cannot act on a terminal.
std::string ev_plain(std::string_view line);

std::string print_text(const EventReader& r, const EvRecord& rec);
std::string print_json(const EventReader& r, const EvRecord& rec);

// --- reader.cpp: decoding ---

// The little-endian unsigned number of the n bytes at the position (the
// caller keeps them inside the data).
uint64_t ev_le(std::string_view data, size_t pos, size_t n);
// Decodes every complete record at the start of the held bytes, appending
// their lines to r.out; the bytes consumed.
size_t ev_records(EventReader& r, std::string_view held);
// kvc events FILE|- [--json].
int events_main(const DiagState& diag, const std::vector<std::string>& args);

}  // namespace events
}  // namespace kvc
