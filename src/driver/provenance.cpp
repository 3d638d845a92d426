// The provenance record's text, its block in the executable, and the
// provenance subcommand.
#include "driver/provenance.h"

#include <iostream>

#include "support/files.h"
#include "support/process.h"
#include "support/progmap.h"
#include "support/sha256.h"
#include "support/text.h"

namespace kvc {

namespace {

constexpr char kMagic[] = "KIVOPROV";

// The whole file, "" when it cannot be read.
std::string file_bytes(const std::string& path) { return read_file_or_empty(path); }

// A count in decimal digits that fits in 63 bits.
bool parse_count(std::string_view t, int64_t& out) {
  if (t.empty() || t.size() > 19) return false;
  uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n >> 63) return false;
  out = static_cast<int64_t>(n);
  return true;
}

}  // namespace

std::string prov_block(const std::string& text) {
  std::string out = "\n\t_MAPSECTION\n\t.p2align 3\nkivo_prov:\n\t.ascii \"" + std::string(kMagic) + "\"\n\t.long " +
                    std::to_string(text.size()) + "\n";
  out.reserve(out.size() + text.size() * 4 + text.size() / 32 * 8 + 16);
  for (size_t i = 0; i < text.size(); i += 32) {
    out += "\t.byte ";
    for (size_t k = i; k < text.size() && k < i + 32; k++) {
      if (k != i) out += ',';
      out += std::to_string(static_cast<unsigned char>(text[k]));
    }
    out += '\n';
  }
  return out;
}

std::string prov_of(const std::string& data) {
  const size_t n = data.size();
  if (n < 12) return "";
  for (size_t i = n - 12 + 1; i-- > 0;) {
    if (data[i] != kMagic[0] || data[i + 4] != kMagic[4]) continue;
    if (data.compare(i, 8, kMagic) != 0) continue;
    uint64_t len = 0;
    for (int k = 3; k >= 0; k--) len = len * 256 + static_cast<unsigned char>(data[i + 8 + static_cast<size_t>(k)]);
    // A record is text and never holds a NUL byte; the magic also stands
    // among the constants of programs that handle records (kvc itself),
    // followed by bytes that are no record, and the scan goes on past them.
    if (len > 0 && i + 12 + len <= n && data.find('\0', i + 12) >= i + 12 + len) return data.substr(i + 12, len);
  }
  return "";
}

LaidOutDigests::LaidOutDigests(const std::string& home) {
  if (home.empty()) return;
  prefix_ = home + "/";
  const std::string text = read_file_or_empty(prefix_ + "rt/digests");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    // "<64 hex digits> <size> <mtime> <name>": anything else is skipped.
    Row r;
    size_t a = line.find(' '), b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    size_t c = b == std::string_view::npos ? b : line.find(' ', b + 1);
    if (a != 64 || c == std::string_view::npos || c + 1 >= line.size()) continue;
    if (!parse_count(line.substr(a + 1, b - a - 1), r.size) || !parse_count(line.substr(b + 1, c - b - 1), r.mtime_ns))
      continue;
    r.digest = std::string(line.substr(0, a));
    r.name = std::string(line.substr(c + 1));
    rows_.push_back(std::move(r));
  }
}

std::string LaidOutDigests::digest(const std::string& path) const {
  if (!prefix_.empty() && path.size() > prefix_.size() && path.compare(0, prefix_.size(), prefix_) == 0) {
    const std::string_view name = std::string_view(path).substr(prefix_.size());
    int64_t size = 0, mtime = 0;
    for (const Row& r : rows_)
      if (r.name == name) {
        if (file_stamp(path, size, mtime) && size == r.size && mtime == r.mtime_ns) return r.digest;
        break;
      }
  }
  return sha256_hex(file_bytes(path));
}

std::string file_listing(const std::string& label, const std::vector<std::string>& paths,
                         const std::vector<std::string>& names, const LaidOutDigests& laid) {
  // A stable insertion sort by name, as the listing's order is fixed.
  std::vector<size_t> order;
  order.reserve(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    order.push_back(i);
    for (size_t j = order.size() - 1; j > 0 && names[order[j - 1]].compare(names[i]) > 0; j--)
      std::swap(order[j - 1], order[j]);
  }
  std::string out;
  const std::string* last = nullptr;
  for (size_t i : order) {
    if (last != nullptr && *last == names[i]) continue;
    last = &names[i];
    out += label + ": " + laid.digest(paths[i]) + " " + names[i] + "\n";
  }
  return out;
}

int64_t rec_lines(const std::string& text) {
  int64_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

bool rec_starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string source_record(const RecordedFiles& r) {
  const LaidOutDigests laid(r.home);
  const std::string files = file_listing("file", r.program_paths, r.program_names, laid);
  const std::string runtime = file_listing("runtime file", r.runtime_paths, r.runtime_names, laid);
  return "sources: " + sha256_hex(files) + " (" + std::to_string(rec_lines(files)) + " files)\nruntime: " +
         sha256_hex(runtime) + " (" + std::to_string(rec_lines(runtime)) + " files)\n" + files + runtime;
}

std::string record_summary(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);
    if (!line.empty() && !rec_starts(line, "file: ") && !rec_starts(line, "runtime file: ")) out += line + "\n";
    pos = nl + 1;
  }
  return out;
}

std::string package_record(const std::string& head, const RecordedFiles& r) {
  const std::string summary = record_summary(prov_of(program_map_bytes(exe_path())));
  std::string compiler;
  size_t pos = 0;
  while (pos < summary.size()) {
    size_t nl = summary.find('\n', pos);
    if (nl == std::string::npos) nl = summary.size();
    if (nl > pos) compiler += "compiler " + summary.substr(pos, nl - pos) + "\n";
    pos = nl + 1;
  }
  if (compiler.empty()) compiler = "compiler: no record (built by v0)\n";
  return head + compiler + source_record(r);
}

int prov_main(const DiagState& d, const std::string& path) {
  const std::string p = path.empty() ? exe_path() : path;
  if (!file_has_bytes(p)) {
    say_error(d, "", "E0002", "cannot read " + p);
    return 1;
  }
  // The running compiler's record is searched for in its map section only.
  const std::string rec = prov_of(path.empty() ? program_map_bytes(p) : file_bytes(p));
  std::cout.flush();
  if (rec.empty()) {
    std::cout << p << ": no record (built by v0, or by a kvc before 2.1.0)\n";
    std::cout.flush();
    return 0;
  }
  if (path.empty() && !rec_starts(rec, "kivo: "))
    std::cout << "a development build of kvc (made by build.sh, not release.sh)\n";
  // A record kvc wrote holds no control bytes but line feeds and tabs; a
  // foreign file's are shown as \xHH, never sent to the terminal.
  std::cout << escape_controls(rec);
  std::cout.flush();
  return 0;
}

}  // namespace kvc
