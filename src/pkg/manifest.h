// The manifest reader: reads one "index.json" into a Package, appends it
// to the package list and reads its local dependencies, depth first. Every
// problem is printed at once, prefixed with the manifest's path and naming
// the place of the value (such as products[0].name); errors are counted
// in PkgState::errors and reading goes on.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/json.h"
#include "pkg/package.h"

namespace kvc {

struct DiagState;

// Reads the package in dir (ending in "/"); from is the manifest path of
// the depending package, empty for the main package. Gives the package's
// index, the existing index when dir was read already, or -1 when there
// is no manifest or it is not a JSON object.
int64_t pk_read_package(PkgState& st, const DiagState& diag, const std::string& dir,
                        const std::string& from);

// The whole text of the file at path; empty when it cannot be read. A path
// holding a NUL byte names no file (the system would read it only up to
// that byte, which is another file).
std::string pk_read_text(const std::string& path);

// The operating systems' lists that apply: shared, then the one of os.
std::vector<std::string> pk_for_os(const PlatformLists& lists, std::string_view os);

// A decimal text with at most one point, in thousandths; -1 when it is not
// one or exceeds 1000000 before the point.
int64_t pk_milli(std::string_view text);

// Whether "://" stands in the string before any "/" (a URL, not a path).
bool pk_has_scheme(std::string_view s);

// The word for a node kind in messages ("a string", ..., "null").
std::string pk_kind_word(int64_t kind);

// Reporting and the small value readers of one manifest.
struct ManifestReader {
  PkgState& st;
  const DiagState& diag;
  const JsonDoc& doc;

  void perr(const std::string& code, const std::string& message);
  void pwarn(const std::string& message);
  void pwarn_code(const std::string& code, const std::string& message);
  std::string get_str(int64_t obj, std::string_view key, const std::string& where);
  std::vector<std::string> strs(int64_t node, const std::string& where);
  bool whole(int64_t node) const;
  void warn_keys(int64_t node, std::initializer_list<std::string_view> known,
                 const std::string& where);
  PlatformLists plat(int64_t node, const std::string& where, bool nested);
  int64_t budget(int64_t obj, std::string_view key, const std::string& where);

  // Reports (E0218 at `place`) an output path that is no file inside the
  // package: one holding a NUL byte, leaving the package, or naming a
  // directory (a last part that is empty, "." or ".."). An empty path is
  // no output given. `name` is the product's, for the example. False
  // after a report.
  bool output(const std::string& place, const std::string& path, const std::string& name);

  // The sections, in the order the reader takes them.
  void products(int64_t root, Package& p);
  void platforms(int64_t root, Package& p);
  void targets(int64_t root, Package& p);
  void target_budgets(int64_t b, Target& t, const std::string& place,
                      const std::string& profile_written);
  void repo(int64_t root, Package& p);
  std::vector<std::string> dependencies(int64_t root, Package& p);
};

}  // namespace kvc
