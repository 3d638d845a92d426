/*
 * Turns the log of removed run-time checks into report text. checks_report validates the log,
 * counts its entries by kind for the summary, then visits them in position order and passes the
 * facts of each one to lines_text. A position packs a file index and a line into one integer, and
 * both functions take it apart with kLineBits. Nothing is printed here; the caller gets the text
 * back.
 */
#include "driver/checks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

#include "ir/kir.h"
#include "support/fail.h"
#include "support/text.h"

namespace kvc {

namespace {

constexpr int64_t kLineBits = kPosFile;  // a position is file * kPosFile + line
constexpr std::string_view kOwnFacts = "the function's own (lengths, counting)";

}  // namespace

std::string lines_text(std::string_view facts) {
  if (facts.empty()) return "";
  std::string joined;
  int positions = 0;
  size_t at = 0;
  for (bool first = true;; first = false) {
    size_t comma = facts.find(',', at);
    std::string_view piece = facts.substr(at, comma == std::string_view::npos ? facts.npos : comma - at);
    if (!first) joined += ", ";
    if (!piece.empty() && piece[0] >= '0' && piece[0] <= '9') {
      int64_t v = 0;
      for (char c : piece) {
        if (c < '0' || c > '9') break;
        // The bound leaves room for the largest digit, so v * 10 + 9 still fits in int64_t.
        if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) break;  // no position comes near this
        v = v * 10 + (c - '0');
      }
      joined += std::to_string(v % kLineBits);
      positions++;
    } else {
      joined.append(piece);
    }
    if (comma == std::string_view::npos) break;
    at = comma + 1;
    while (at < facts.size() && facts[at] == ' ') at++;
  }
  if (positions == 1) return "line " + joined;
  if (positions > 1) return "lines " + joined;
  return joined;
}

std::string checks_report(const BceLog& log, const std::vector<std::string>& files,
                          const PathState& paths) {
  size_t n = log.kind.size();
  // The loops below index line and by with a count taken from kind, so a shorter array would be
  // read past its end.
  if (log.line.size() < n || log.by.size() < n)
    internal_failure("the checks log's arrays disagree in length");
  int64_t by_kind[3] = {0, 0, 0};
  for (uint8_t k : log.kind) {
    // The kind indexes by_kind here and kWords below, and both have three entries.
    if (k > 2) internal_failure("a checks log entry of unknown kind");
    by_kind[k]++;
  }
  std::string out = "checks: " + std::to_string(n) + " removed (bounds " + std::to_string(by_kind[0]) +
                    ", overflow " + std::to_string(by_kind[1]) + "; and " + std::to_string(by_kind[2]) +
                    " branches), " + std::to_string(log.kept[0] + log.kept[1]) + " kept (bounds " +
                    std::to_string(log.kept[0]) + ", overflow " + std::to_string(log.kept[1]) + ")\n";
  if (log.verified_used) {
    const int64_t* v = log.verified;
    out += "checks: " + std::to_string(v[0] + v[1] + v[2] + v[3]) + " proven by the verifier and left out (bounds " +
           std::to_string(v[0]) + ", overflow " + std::to_string(v[1]) + ", casts " + std::to_string(v[2]) +
           ", specifications " + std::to_string(v[3]) + ")\n";
  }
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // The file index is the high part of a position, so this orders by file first and by line within
  // a file.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return log.line[a] < log.line[b]; });
  static constexpr std::string_view kWords[3] = {"bounds  ", "overflow", "branch  "};
  for (size_t i : order) {
    int64_t pos = log.line[i];
    int64_t file = pos / kLineBits;
    int64_t line = pos - file * kLineBits;
    std::string name = file < 0 || file >= static_cast<int64_t>(files.size())
                           ? "?"
                           : map_file(paths, files[static_cast<size_t>(file)]);
    // The inserted words hold a comma of their own; lines_text splits them there and joins them
    // again with a comma and a space, so they come out unchanged.
    std::string facts = str_replace_all(log.by[i], ",-1", ", " + std::string(kOwnFacts));
    if (facts == "-1") facts = std::string(kOwnFacts);
    out += "  " + name + ":" + std::to_string(line) + "  " + std::string(kWords[log.kind[i]]) +
           "  by the facts of " + lines_text(facts) + "\n";
  }
  return out;
}

}  // namespace kvc
