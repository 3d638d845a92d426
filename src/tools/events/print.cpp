// The lines of kvc events: the formatters of times, byte amounts, code
// addresses and budgets, and the text and JSON forms of every record kind.
// Every sum or product that could leave 64 bits is tested before it is
// made; such a record cannot be shown and the formatter gives nothing.
#include <climits>

#include "tools/events/events.h"

namespace kvc::events {

namespace {

using Opt = std::optional<std::string>;

std::string num(int64_t v) { return std::to_string(v); }

// The text of ev_time for a magnitude (0 to 2^63).
std::string time_of(uint64_t ns) {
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

// Appends a formatted piece, or marks the line as not showable.
struct Line {
  std::string text;
  bool ok = true;
  Line& operator<<(std::string_view s) {
    text += s;
    return *this;
  }
  Line& operator<<(const std::string& s) { return *this << std::string_view(s); }
  Line& operator<<(const char* s) { return *this << std::string_view(s); }
  Line& operator<<(const Opt& s) {
    if (s) text += *s;
    else ok = false;
    return *this;
  }
  Opt done() const { return ok ? Opt(text) : std::nullopt; }
};

Opt text_line(const EventReader& r, const EvRecord& rec) {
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
      const Opt site = ev_site(r.starts, r.names, v[1]);
      if (!site) return std::nullopt;
      if (!site->empty()) l << " (" << *site << ")";
      break;
    }
    case kUse:
      l << prefix(rec) << " " << ev_budget(rec.sub) << " " << (v[0] > 0 ? "+" : "") << num(v[0]) << " = "
        << num(v[1]);
      break;
    case kLevel:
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
  return l.done();
}

// The members of a JSON object after "kind", in order.
Opt json_members(const EventReader& r, const EvRecord& rec) {
  const auto& v = rec.v;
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
    case kHeap: {
      const Opt site = ev_site(r.starts, r.names, v[1]);
      if (!site) return std::nullopt;
      return b("up", rec.sub == 1) + n("live", v[0]) + n("site", v[1]) + s("function", ev_json_str(*site));
    }
    case kUse: return budget() + n("delta", v[0]) + n("total", v[1]);
    case kLevel: return budget() + n("pct", v[0]) + n("used", v[1]) + n("limit", v[2]);
    case kDeny: return s("what", ev_json_str(rec.text)) + (rec.sub > 0 ? budget() : "");
    case kThrottle: return n("pause_ns", v[0]);
    case kDropped: return n("records", v[0]);
    case kEnd: return b("trap", rec.sub == 1) + n("status", v[0]);
    default: return std::string();
  }
}

}  // namespace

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
  if (ns > 0 && ns % 1000000000 == 0) return num(ns / 1000000000) + "s";
  if (ns > 0 && ns % 1000000 == 0) return num(ns / 1000000) + "ms";
  return ev_time(ns);
}

Opt ev_tenths(int64_t n, int64_t unit, std::string_view suffix) {
  int64_t t = 0;
  if (unit <= 0 || __builtin_mul_overflow(n, 10, &t) || __builtin_add_overflow(t, unit / 2, &t))
    return std::nullopt;
  t /= unit;
  if (t % 10 == 0) return num(t / 10) + std::string(suffix);
  return num(t / 10) + "." + num(t % 10) + std::string(suffix);
}

Opt ev_bytes(int64_t n) {
  if (n < 0) {
    if (n == INT64_MIN) return std::nullopt;
    const Opt m = ev_bytes(-n);
    return m ? Opt("-" + *m) : std::nullopt;
  }
  if (n >= 1073741824) return ev_tenths(n, 1073741824, "G");
  if (n >= 1048576) return ev_tenths(n, 1048576, "M");
  if (n >= 1024) return ev_tenths(n, 1024, "K");
  return num(n);
}

std::string ev_hex(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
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

Opt ev_value(int64_t budget, int64_t v) {
  if (v < 0) return std::string("unlimited");
  if (budget >= 2 && budget <= 5) return ev_dur(v);
  if (budget >= 10 && budget <= 12) return num(v);
  return ev_bytes(v);
}

std::string ev_json_str(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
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

Opt ev_site(const std::vector<int64_t>& starts, const std::vector<std::string>& names, int64_t a) {
  if (a == 0) return std::string();
  size_t best = starts.size();
  for (size_t i = 0; i < starts.size(); ++i)
    if (starts[i] <= a && (best == starts.size() || starts[i] > starts[best])) best = i;
  if (best == starts.size()) return ev_hex(a);
  if (a == starts[best]) return names[best];
  int64_t off = 0;
  if (__builtin_sub_overflow(a, starts[best], &off)) return std::nullopt;
  return names[best] + "+" + ev_hex(off);
}

Opt print_text(const EventReader& r, const EvRecord& rec) {
  const Opt line = text_line(r, rec);
  return line ? Opt(ev_plain(*line)) : std::nullopt;
}

Opt print_json(const EventReader& r, const EvRecord& rec) {
  const bool known = rec.kind >= 1 && rec.kind <= 11;
  const Opt members = json_members(r, rec);
  if (!members) return std::nullopt;
  return "{\"t\":" + num(rec.time) + ",\"thread\":\"" + rec.thread + "\",\"kind\":\"" +
         std::string(known ? kEvNames[rec.kind] : "unknown") + "\"" + *members + "}";
}

}  // namespace kvc::events
