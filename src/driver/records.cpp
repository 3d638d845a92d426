/*
 * Sorts a build's files into program and runtime lists and gives each the name it is recorded
 * under. Paths and names are parallel lists, so an entry must be added to both.
 */
#include "driver/records.h"

namespace kvc {

std::string record_name(const Session& s, const std::string& name, const std::string& home) {
  std::string a = abs_path(s.paths, name);
  std::string h = abs_path(s.paths, home);
  std::string m = map_file(s.paths, a);
  // A mapped name wins even for a file inside the installation.
  if (m != a) return m;
  if (!h.empty()) {
    // The slash keeps /opt/kvc from matching /opt/kvc2/x.
    std::string p = h + "/";
    if (a.size() > p.size() && a.compare(0, p.size(), p) == 0) return a.substr(p.size());
  }
  return name;
}

RecordedFiles gather_recorded(const Session& s, const std::vector<std::string>& extra,
                              const std::string& home) {
  RecordedFiles r;
  r.home = home;
  const auto& files = s.diag.files;
  const size_t n = files.size();
  // Files from this index on are the runtime's; a negative count makes them all the program's.
  const size_t runtime_start =
      s.diag.runtime_files >= 0 ? static_cast<size_t>(s.diag.runtime_files) : n;
  for (size_t i = 0; i < n; ++i) {
    const std::string& f = files[i];
    if (f == "<prelude>" || f == "<profile>") continue;
    if (i < runtime_start) {
      r.program_paths.push_back(f);
      r.program_names.push_back(record_name(s, f, home));
    } else {
      r.runtime_paths.push_back(f);
      r.runtime_names.push_back(record_name(s, f, home));
    }
  }
  for (const auto& x : extra) {
    r.program_paths.push_back(x);
    r.program_names.push_back(record_name(s, normalize_path(x), home));
  }
  for (size_t i = 0; i < s.drv.prelude_paths.size(); ++i) {
    r.runtime_paths.push_back(s.drv.prelude_paths[i]);
    r.runtime_names.push_back(s.drv.prelude_names[i]);
  }
  return r;
}

}  // namespace kvc
