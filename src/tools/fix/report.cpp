// Fix reports and edit application: the byte tests that every fix makes on
// a text, the one-pass application of a file's edits, and the reader of
// the report that a compilation in fix mode writes.
#include <algorithm>

#include "support/text.h"
#include "tools/fix/fix.h"

namespace kvc::fix {

bool at_is(std::string_view text, int64_t at, std::string_view s) {
  if (at < 0) return false;
  const auto n = static_cast<int64_t>(text.size());
  if (at + static_cast<int64_t>(s.size()) > n) return false;
  return text.compare(static_cast<size_t>(at), s.size(), s) == 0;
}

int64_t find(std::string_view text, std::string_view needle, int64_t from) {
  if (from < 0) from = 0;
  if (from > static_cast<int64_t>(text.size())) return -1;
  const size_t at = text.find(needle, static_cast<size_t>(from));
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

char byte_at(std::string_view text, int64_t at) {
  if (at < 0 || at >= static_cast<int64_t>(text.size())) return 0;
  return text[static_cast<size_t>(at)];
}

std::string clip(std::string_view text, int64_t start, int64_t len) {
  const auto n = static_cast<int64_t>(text.size());
  start = std::clamp<int64_t>(start, 0, n);
  len = std::clamp<int64_t>(len, 0, n - start);
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(len)));
}

namespace {

// What goes in at one offset: inserts, then the closing halves of wraps
// from the narrowest span, then the opening halves from the widest.
struct AtOffset {
  std::vector<std::string> inserts;
  std::vector<TextEdit> closes;
  std::vector<TextEdit> opens;
  int64_t deleted = 0;
};

AtOffset edits_at(const std::vector<TextEdit>& edits, int64_t at) {
  AtOffset o;
  for (const TextEdit& e : edits) {
    if (e.at != at) continue;
    if (e.kind == kInsert) {
      if (std::find(o.inserts.begin(), o.inserts.end(), e.text) == o.inserts.end())
        o.inserts.push_back(e.text);
    } else if (e.kind == kClose) {
      o.closes.push_back(e);
    } else if (e.kind == kOpen) {
      o.opens.push_back(e);
    } else if (e.kind == kDelete) {
      o.deleted = e.width;
    }
  }
  std::stable_sort(o.inserts.begin(), o.inserts.end());
  std::stable_sort(o.closes.begin(), o.closes.end(),
                   [](const TextEdit& a, const TextEdit& b) { return a.width < b.width; });
  std::stable_sort(o.opens.begin(), o.opens.end(),
                   [](const TextEdit& a, const TextEdit& b) { return a.width > b.width; });
  return o;
}

std::string put_in(const AtOffset& o) {
  std::string s;
  for (const std::string& t : o.inserts) s += t;
  for (const TextEdit& e : o.closes) s += e.text;
  for (const TextEdit& e : o.opens) s += e.text;
  return s;
}

}  // namespace

std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits) {
  std::vector<int64_t> offsets;
  for (const TextEdit& e : edits)
    if (std::find(offsets.begin(), offsets.end(), e.at) == offsets.end()) offsets.push_back(e.at);
  std::sort(offsets.begin(), offsets.end(), std::greater<int64_t>());
  // Pieces from the end of the text backwards: each offset's text, then
  // what follows it up to the next larger offset.
  int64_t cut = static_cast<int64_t>(text.size());
  std::vector<std::string> pieces;
  for (int64_t p : offsets) {
    const AtOffset o = edits_at(edits, p);
    const int64_t e = o.deleted > 0 ? p + o.deleted : p;
    const int64_t from = std::min(e, cut);
    pieces.push_back(clip(text, from, cut - std::max<int64_t>(from, 0)));
    pieces.push_back(put_in(o));
    cut = p;
  }
  std::string out = clip(text, 0, cut);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out += *it;
  return out;
}

std::vector<std::string> split_tabs(std::string_view line) { return split_on(line, '\t'); }

bool has(std::string_view text, std::string_view part) { return fix::find(text, part, 0) >= 0; }

namespace {

bool is_error_line(std::string_view line) {
  return has(line, ": error: ") || has(line, ": error[") || at_is(line, 0, "error[") ||
         at_is(line, 0, "error: ");
}

}  // namespace

void parse_report(std::string_view text, std::vector<FixRecord>& fixes,
                  std::vector<std::string>& errors) {
  for (const std::string& line : split_lines(text)) {
    if (line.empty()) continue;
    const std::vector<std::string> f = split_tabs(line);
    if (f.size() >= 5 && f[0] == "FIX") {
      fixes.push_back({f[1], f[2], parse_int_prefix(f[3]), parse_int_prefix(f[4]),
                       f.size() > 5 ? f[5] : ""});
    } else if (is_error_line(line)) {
      errors.push_back(line);
    }
  }
}

}  // namespace kvc::fix
