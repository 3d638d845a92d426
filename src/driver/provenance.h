// The provenance record every executable carries: what the build came from
// and a SHA-256 digest of each source and runtime file; the block that
// holds it in the executable, and the provenance subcommand that shows it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/records.h"
#include "syntax/diag.h"

namespace kvc {

// The block's assembly text: the map section, "KIVOPROV", the length and
// the record's bytes in rows of 32.
std::string prov_block(const std::string& text);

// The record of the last valid block in a program file's bytes, or "".
std::string prov_of(const std::string& data);

// The digests an installation's layout wrote into its rt/digests, a line
// "<digest> <size> <mtime in ns> <name under the installation>" per file:
// a build reads them instead of digesting the runtime's megabytes again. A
// file whose size or time differs from its line (changed since), or that
// has none, is digested afresh.
class LaidOutDigests {
 public:
  LaidOutDigests() = default;
  explicit LaidOutDigests(const std::string& home);
  // The SHA-256 of the file's bytes (of "" when it cannot be read).
  std::string digest(const std::string& path) const;

 private:
  struct Row {
    std::string name, digest;
    int64_t size = 0, mtime_ns = 0;
  };
  std::string prefix_;  // the installation's path and "/"
  std::vector<Row> rows_;
};

// "<label>: <digest> <name>\n" per file, sorted by name, each name once;
// the digests from `laid` where it has them.
std::string file_listing(const std::string& label, const std::vector<std::string>& paths,
                         const std::vector<std::string>& names, const LaidOutDigests& laid = LaidOutDigests());

int64_t rec_lines(const std::string& text);
bool rec_starts(const std::string& text, const std::string& prefix);

// The "sources: " and "runtime: " lines and both listings.
std::string source_record(const RecordedFiles& r);

// The record without its per-file lines.
std::string record_summary(const std::string& text);

// The whole record of a package build: the head, the running compiler's
// summary lines (each after "compiler "), then source_record.
std::string package_record(const std::string& head, const RecordedFiles& r);

// The provenance subcommand: shows the record of the program file (the
// running executable for ""); the exit status.
int prov_main(const DiagState& d, const std::string& path);

}  // namespace kvc
