// Packages: the records read from the manifests ("index.json"), the
// process-wide package list, and the lookups on it: the package around a
// directory, the package that owns a file, imports of dependencies and
// the include and exclude patterns.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvc {

struct DiagState;

// A shared list and one list per platform.
struct PlatformLists {
  std::vector<std::string> shared, darwin, ios, linux, android, windows;
};

struct Product {
  std::string name, entry, output, target;
  std::vector<std::string> os, options;
  std::string fs_backend;
};

struct Target {
  std::string name, arch, board;
  int64_t flash_bytes = 0, ram_bytes = 0, stack_bytes = 0, heap_bytes = 0;
  int64_t cpu_max_milli = 0;  // thousandths of a percent
  int64_t cpu_window_ms = 0;
  std::string profile;  // joined to the package directory
  std::string on_failure;
};

struct SourceType {
  std::string pattern, compiler;
  std::vector<std::string> flags;
};

struct Package {
  std::string dir;  // always ends in "/"
  std::string name, version, entry, output;
  std::vector<Product> products;
  std::string fs_backend;
  int64_t products_declared = 0;
  std::vector<std::string> dep_names, dep_dirs;
  std::vector<std::string> include, exclude;
  PlatformLists sources, link;
  std::string compiler;
  PlatformLists flags;
  std::vector<SourceType> source_types;
  std::vector<Target> targets;
  std::string repo_rev;
  std::vector<std::string> repo_sources;
  std::string repo_hash;
};

// The package module's process-wide state.
struct PkgState {
  std::vector<Package> pkgs;  // the main package first, then its dependencies
  int64_t errors = 0;         // manifest errors since read_packages
  std::string file;           // the manifest being read
  std::string text;           // its text, comments and trailing commas removed
  int64_t product = 0;        // the selected product of the main package
  // Every manifest read since read_packages, also of a package list that
  // was dropped afterwards: no output may be written over one.
  std::vector<std::string> manifests;
};

// Lookup (no file-system access but reading "index.json").
bool pk_has_manifest(const std::string& dir);
std::string pk_cwd();
bool pk_is_abs(std::string_view path);
std::string pk_parent(std::string_view dir);
std::string package_above(std::string dir);

// Reading: the number of manifest errors reported (each printed at once).
int64_t read_packages(PkgState& st, const DiagState& diag, const std::string& dir);
int64_t read_file_package(PkgState& st, const DiagState& diag, const std::string& dir,
                          const std::string& file);
inline bool packages_read(const PkgState& st) { return !st.pkgs.empty(); }

// Ownership and imports.
int64_t pk_dir_len(std::string_view dir, std::string_view path);
int64_t pk_owner_of(const PkgState& st, std::string_view path);
std::string pkg_import(const PkgState& st, std::string_view file, std::string_view imp);
std::string pkg_owns(const PkgState& st, std::string_view path);

}  // namespace kvc
