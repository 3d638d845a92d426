// The lines of kvc events: the formatters of times, byte amounts, code
// addresses and budgets, and the text and JSON forms of every record kind.
// Every number a well-formed record holds is shown: byte amounts are
// counted in 128 bits and addresses' offsets as unsigned words, so no
// value is too large for its unit.

#include "tools/events/events.h"

namespace kvc::events {

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// The text of ev_time for a magnitude (0 to 2^63).
std::string time_of(uint64_t ns) {
  // Below 10 seconds the text is milliseconds with three decimals, from there on seconds with
  // three decimals; the rest is cut off, not rounded. 1234567 gives "1.234ms" and 12345678901
  // gives "12.345s".
  if (ns < 10000000000ULL) {
    const uint64_t us = ns / 1000;
    return std::to_string(us / 1000) + "." + ev_pad3(static_cast<int64_t>(us % 1000)) + "ms";
  }
  const uint64_t ms = ns / 1000000;
  return std::to_string(ms / 1000) + "." + ev_pad3(static_cast<int64_t>(ms % 1000)) + "s";
}

// The magnitude of a negative number, 2^63 for the most negative.
uint64_t magnitude(int64_t v) { return 0 - static_cast<uint64_t>(v); }

std::string prefix(const EvRecord& rec) { return ev_time(rec.time) + " " + rec.thread; }

// The amount m (0 to 2^63) with a unit of 1024, 1024 squared or cubed.
std::string bytes_of(uint64_t m) {
  // The unit is chosen before rounding, so 1536 gives "1.5K" while 1048575, one byte short of a
  // megabyte, gives "1024K" and not "1M".
  if (m >= 1073741824) return ev_tenths(m, 1073741824, "G");
  if (m >= 1048576) return ev_tenths(m, 1048576, "M");
  if (m >= 1024) return ev_tenths(m, 1024, "K");
  return std::to_string(m);
}

// Appends the formatted pieces of a line.
struct Line {
  std::string text;
  Line& operator<<(std::string_view s) {
    text += s;
    return *this;
  }
  Line& operator<<(const std::string& s) { return *this << std::string_view(s); }
  // Without this overload a string literal would convert equally well to std::string_view and
  // std::string, and the call would be ambiguous.
  Line& operator<<(const char* s) { return *this << std::string_view(s); }
};

std::string text_line(const EventReader& r, const EvRecord& rec) {
  // What each slot of v and the sub field mean depends on the kind, so the indexes here and in
  // json_members must follow the same layout.
  const auto& v = rec.v;
  Line l;
  switch (rec.kind) {
    case kStart:
      l << "kvev 1: " << rec.text << ", pid " << num(v[1]) << ", a sample every " << ev_dur(v[2])
        << ", heap steps of " << ev_bytes(v[3]);
      break;
    case kSample:
      l << prefix(rec) << " sample: cpu " << ev_time(v[0]) << ", heap " << ev_bytes(v[1]) << " live of "
        << ev_bytes(v[2]) << " allocated, disk-write " << ev_bytes(v[3]) << ", net-bytes " << ev_bytes(v[4])
        << ", open-files " << num(v[5]) << ", processes " << num(v[6]) << ", threads " << num(v[7]);
      break;
    case kHeap: {
      l << prefix(rec) << " heap " << (rec.sub == 1 ? "up" : "down") << " to " << ev_bytes(v[0]) << " live";
      const std::string site = ev_site(r.starts, r.names, v[1]);
      // ev_site returns an empty string for address 0, and the line then has no parentheses.
      if (!site.empty()) l << " (" << site << ")";
      break;
    }
    case kUse:
      // A negative change brings its own minus sign from num, so only a positive one needs a sign
      // added. Both numbers are printed plain, without units.
      l << prefix(rec) << " " << ev_budget(rec.sub) << " " << (v[0] > 0 ? "+" : "") << num(v[0]) << " = "
        << num(v[1]);
      break;
    case kLevel:
      // The budget id also picks the unit. For id 1 with 50, 536870912 and 1073741824 the line
      // ends "ram at 50%: 512M of 1G".
      l << prefix(rec) << " " << ev_budget(rec.sub) << " at " << num(v[0]) << "%: " << ev_value(rec.sub, v[1])
        << " of " << ev_value(rec.sub, v[2]);
      break;
    case kDeny: l << prefix(rec) << " denied: " << rec.text; break;
    case kThrottle: l << prefix(rec) << " throttled for " << ev_time(v[0]); break;
    case kDropped: l << prefix(rec) << " dropped " << num(v[0]) << " records (the buffer was full)"; break;
    case kEnd:
      l << prefix(rec) << " " << (rec.sub == 1 ? "ended (a trap, or a lifetime)" : "exit") << ", status "
        << num(v[0]);
      break;
    default: l << prefix(rec) << " record " << num(rec.kind) << " (unknown to this kvc: skipped)"; break;
  }
  return l.text;
}

// The members of a JSON object after "kind", in order.
std::string json_members(const EventReader& r, const EvRecord& rec) {
  const auto& v = rec.v;
  // Each helper starts its member with a comma, so members can be joined in any number directly
  // after "kind". The helper s adds no quotes or escapes: its value must already be valid JSON.
  auto n = [](std::string_view key, int64_t x) { return ",\"" + std::string(key) + "\":" + num(x); };
  auto s = [](std::string_view key, const std::string& x) { return ",\"" + std::string(key) + "\":" + x; };
  auto b = [](std::string_view key, bool x) { return ",\"" + std::string(key) + "\":" + (x ? "true" : "false"); };
  auto budget = [&] { return s("budget", "\"" + ev_budget(rec.sub) + "\""); };
  switch (rec.kind) {
    case kStart:
      return s("program", ev_json_str(rec.text)) + n("epoch_ns", v[0]) + n("pid", v[1]) + n("every_ns", v[2]) +
             n("step", v[3]);
    case kLimit: return budget() + n("limit", v[0]);
    case kSample:
      return n("cpu_ns", v[0]) + n("heap_live", v[1]) + n("heap_allocated", v[2]) + n("disk_write", v[3]) +
             n("net_bytes", v[4]) + n("open_files", v[5]) + n("processes", v[6]) + n("threads", v[7]);
    case kHeap:
      return b("up", rec.sub == 1) + n("live", v[0]) + n("site", v[1]) +
             s("function", ev_json_str(ev_site(r.starts, r.names, v[1])));
    case kUse: return budget() + n("delta", v[0]) + n("total", v[1]);
    case kLevel: return budget() + n("pct", v[0]) + n("used", v[1]) + n("limit", v[2]);
    // A denial with sub 0 gets no budget member, although 0 is also the index of a name in
    // kEvBudgets.
    case kDeny: return s("what", ev_json_str(rec.text)) + (rec.sub > 0 ? budget() : "");
    case kThrottle: return n("pause_ns", v[0]);
    case kDropped: return n("records", v[0]);
    case kEnd: return b("trap", rec.sub == 1) + n("status", v[0]);
    default: return std::string();
  }
}

}  // namespace

// Expects 0 to 999, which the remainders in time_of satisfy: 7 becomes "007" and 42 becomes "042".
std::string ev_pad3(int64_t n) {
  if (n < 10) return "00" + num(n);
  if (n < 100) return "0" + num(n);
  return num(n);
}

std::string ev_time(int64_t ns) {
  // A time of 2^63 ns or more reads as negative: its magnitude after "-".
  if (ns < 0) return "-" + time_of(magnitude(ns));
  return time_of(static_cast<uint64_t>(ns));
}

std::string ev_dur(int64_t ns) {
  // Whole seconds are tried first, then whole milliseconds: 2000000000 gives "2s", 1500000000
  // gives "1500ms". Anything else, with zero and negative values, falls to ev_time, so 1500000
  // gives "1.500ms".
  if (ns > 0 && ns % 1000000000 == 0) return num(ns / 1000000000) + "s";
  if (ns > 0 && ns % 1000000 == 0) return num(ns / 1000000) + "ms";
  return ev_time(ns);
}

std::string ev_tenths(uint64_t n, uint64_t unit, std::string_view suffix) {
  if (unit == 0) return std::to_string(n) + std::string(suffix);
  // 10 n + unit / 2 may pass 64 bits; the tenths themselves do not.
  const auto t = static_cast<uint64_t>((static_cast<unsigned __int128>(n) * 10 + unit / 2) / unit);
  // t counts tenths. For 1588 bytes in units of 1024, (15880 + 512) / 1024 is 16, shown as "1.6K";
  // 2048 bytes give 20, shown as "2K" without a decimal.
  if (t % 10 == 0) return std::to_string(t / 10) + std::string(suffix);
  return std::to_string(t / 10) + "." + std::to_string(t % 10) + std::string(suffix);
}

std::string ev_bytes(int64_t n) {
  return n < 0 ? "-" + bytes_of(magnitude(n)) : bytes_of(static_cast<uint64_t>(n));
}

std::string ev_hex(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  // The loop below writes no digit for zero, so zero is answered here. The unsigned conversion
  // makes a negative value print as its 64-bit pattern.
  if (u == 0) return "0x0";
  std::string digits;
  while (u != 0) {
    digits.insert(digits.begin(), "0123456789abcdef"[u % 16]);
    u /= 16;
  }
  return "0x" + digits;
}

std::string ev_budget(int64_t i) {
  if (i >= 0 && i < static_cast<int64_t>(kEvBudgets.size())) return std::string(kEvBudgets[i]);
  return "budget " + num(i);
}

std::string ev_value(int64_t budget, int64_t v) {
  // This test comes first, so a negative amount reads as unlimited for any budget. The ranges
  // below follow the order of kEvBudgets: 2 to 5 are times, 10 to 12 plain counts, and the rest,
  // unknown ids included, bytes.
  if (v < 0) return std::string("unlimited");
  if (budget >= 2 && budget <= 5) return ev_dur(v);
  if (budget >= 10 && budget <= 12) return num(v);
  return ev_bytes(v);
}

std::string ev_json_str(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Without the unsigned conversion, bytes from 128 up could be negative where char is signed,
    // pass the test for control bytes and index the digits out of range. As it is, UTF-8 text goes
    // through unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 32) {
      out += "\\u00";
      out += "0123456789abcdef"[b / 16];
      out += "0123456789abcdef"[b % 16];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string ev_plain(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) {
      out += "\\u00";
      out += "0123456789abcdef"[b / 16];
      out += "0123456789abcdef"[b % 16];
    } else {
      out += c;
    }
  }
  return out;
}

std::string ev_site(const std::vector<int64_t>& starts, const std::vector<std::string>& names, int64_t a) {
  if (a == 0) return std::string();
  // starts.size() stands for "none found". The scan picks the greatest start at or below the
  // address, so starts need not be sorted, but names must run parallel to it. With starts 4096 and
  // 8192, address 8208 gives the second name and "+0x10"; address 100 lies below both and gives
  // "0x64".
  size_t best = starts.size();
  for (size_t i = 0; i < starts.size(); ++i)
    if (starts[i] <= a && (best == starts.size() || starts[i] > starts[best])) best = i;
  if (best == starts.size()) return ev_hex(a);
  if (a == starts[best]) return names[best];
  // The start lies at or below the address: the offset is that far on,
  // as an unsigned word even where the two lie 2^63 or more apart.
  const uint64_t off = static_cast<uint64_t>(a) - static_cast<uint64_t>(starts[best]);
  return names[best] + "+" + ev_hex(static_cast<int64_t>(off));
}

// Escaping the finished line once covers every piece in it, program and function names included.
std::string print_text(const EventReader& r, const EvRecord& rec) { return ev_plain(text_line(r, rec)); }

std::string print_json(const EventReader& r, const EvRecord& rec) {
  // The range test guards the index into kEvNames. A kind outside it prints as "unknown" with no
  // further members, and the object is still closed properly.
  const bool known = rec.kind >= 1 && rec.kind <= 11;
  return "{\"t\":" + num(rec.time) + ",\"thread\":\"" + rec.thread + "\",\"kind\":\"" +
         std::string(known ? kEvNames[rec.kind] : "unknown") + "\"" + json_members(r, rec) + "}";
}

}  // namespace kvc::events
