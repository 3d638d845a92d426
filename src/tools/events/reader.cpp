// kvc events: reads an event stream from a file, or from standard input
// while the program still writes it, and shows each record as soon as its
// last byte is held.
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "support/files.h"
#include "syntax/diag.h"
#include "tools/events/events.h"

namespace kvc::events {

namespace {

constexpr size_t kHeader = 8;
constexpr size_t kRecordHead = 16;
constexpr size_t kChunk = 65536;

// The label of a thread id, adding a new id to the reader's list.
std::string thread_label(EventReader& r, int64_t id) {
  if (id == 0) return "w";
  size_t i = 0;
  while (i < r.threads.size() && r.threads[i] != id) ++i;
  if (i == r.threads.size()) r.threads.push_back(id);
  return "t" + std::to_string(i + 1);
}

// Where a kind's text starts in its record, 0 for a kind without text.
size_t text_offset(int64_t kind, int64_t sub) {
  if (kind == kStart) return 48;
  if (kind == kFunc) return 24;
  if (kind == kDeny) return sub == 0 ? 16 : 24;
  return 0;
}

// Shows (or, for func and text-mode limit records, takes in) one record.
void take(EventReader& r, const EvRecord& rec) {
  if (rec.kind == kFunc) {
    r.starts.push_back(rec.v[0]);
    r.names.push_back(rec.text);
    return;
  }
  if (r.json) {
    r.out.push_back(print_json(r, rec));
    return;
  }
  if (rec.kind == kLimit) {
    if (!r.limits.empty()) r.limits += ", ";
    r.limits += ev_budget(rec.sub) + " " + ev_value(rec.sub, rec.v[0]);
    return;
  }
  if (!r.limits.empty()) {
    r.out.push_back("limits: " + r.limits);
    r.limits.clear();
  }
  r.out.push_back(print_text(r, rec));
}

void flush_lines(EventReader& r) {
  for (const auto& line : r.out) std::cout << line << '\n' << std::flush;
  r.out.clear();
}

// The stream's input: a whole file, or standard input chunk by chunk.
struct Input {
  bool from_stdin = false;
  bool ended = false;
  std::string held;

  void more() {
    if (!from_stdin) {
      ended = true;
      return;
    }
    char buf[kChunk];
    ssize_t n = 0;
    do n = ::read(0, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) ended = true;
    else held.append(buf, static_cast<size_t>(n));
  }
};

// Checks the header once 8 bytes are held: 0 when it is good (and drops
// it), else the exit status after its error.
int take_header(const DiagState& diag, const std::string& file, std::string& held) {
  if (held.compare(0, 4, "KVEV") != 0) {
    say_error(diag, "", "E0002", "kvc events: " + file + " is not an event stream (KVEV)");
    return 1;
  }
  const uint64_t version = ev_le(held, 4, 4);
  if (version != 1) {
    say_error(diag, "", "E0002",
              "kvc events: " + file + " is version " + std::to_string(version) + "; this kvc reads 1");
    return 1;
  }
  held.erase(0, kHeader);
  return 0;
}

int decode(const DiagState& diag, EventReader& r, const std::string& file, Input& in) {
  bool header = false;
  for (;;) {
    if (!header && in.held.size() >= kHeader) {
      if (int status = take_header(diag, file, in.held)) return status;
      header = true;
    }
    if (header) {
      const size_t used = ev_records(r, in.held);
      flush_lines(r);
      in.held.erase(0, used);
    }
    if (in.ended) break;
    in.more();
  }
  if (!header) {
    say_error(diag, "", "E0002", "kvc events: " + file + " is not an event stream (KVEV)");
    return 1;
  }
  if (!in.held.empty())
    r.out.push_back("(the stream is cut short: " + std::to_string(in.held.size()) + " bytes of a record)");
  if (!r.limits.empty()) r.out.push_back("limits: " + r.limits);
  flush_lines(r);
  return 0;
}

}  // namespace

uint64_t ev_le(std::string_view data, size_t pos, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i > 0; --i) v = (v << 8) | static_cast<unsigned char>(data[pos + i - 1]);
  return v;
}

size_t ev_records(EventReader& r, std::string_view held) {
  size_t off = 0;
  while (held.size() - off >= kRecordHead) {
    EvRecord rec;
    rec.kind = static_cast<int64_t>(ev_le(held, off, 1));
    rec.sub = static_cast<int64_t>(ev_le(held, off + 1, 1));
    const size_t len = ev_le(held, off + 2, 2);
    const auto thread = static_cast<int64_t>(ev_le(held, off + 4, 4));
    rec.time = static_cast<int64_t>(ev_le(held, off + 8, 8));
    // A record shorter than its own head: nothing held can be trusted.
    if (len < kRecordHead) return held.size();
    if (len > held.size() - off) return off;
    const size_t words = std::min<size_t>(8, (len - kRecordHead) / 8);
    for (size_t i = 0; i < words; ++i)
      rec.v[i] = static_cast<int64_t>(ev_le(held, off + kRecordHead + 8 * i, 8));
    rec.thread = thread_label(r, thread);
    const size_t at = text_offset(rec.kind, rec.sub);
    if (at != 0 && len > at) rec.text = std::string(held.substr(off + at, len - at));
    take(r, rec);
    off += len;
  }
  return off;
}

int events_main(const DiagState& diag, const std::vector<std::string>& args) {
  EventReader r;
  std::string file;
  bool named = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--json") {
      r.json = true;
    } else if (!named) {
      file = args[i];
      named = true;
    } else {
      say_error(diag, "", "E0002", "kvc events: one file at a time (kvc events FILE [--json])");
      return 2;
    }
  }
  if (!named) {
    say_error(diag, "", "E0002", "kvc events FILE [--json]: the stream a profile's (events ...) wrote");
    return 2;
  }
  Input in;
  in.from_stdin = file == "-";
  if (!in.from_stdin) in.held = read_file_or_empty(file);
  return decode(diag, r, file, in);
}

}  // namespace kvc::events
