// What a build asks of the main package once it is read: its products and
// the selected one, the target triple a manifest target stands for, the
// source roots for reproducible file names and the file-system backend.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/package.h"

namespace kvc {

struct DiagState;

int64_t product_count(const PkgState& st);
bool products_declared(const PkgState& st);
bool select_product(PkgState& st, const std::string& name);
inline int64_t product_index(const PkgState& st) { return st.product; }
std::string product_target(const PkgState& st, int64_t index);
std::vector<std::string> product_options(const PkgState& st, int64_t index);

// "dir", "entry", "output", "product", "version", "fs_backend"; any other
// key gives the package's name. "" when no package is read.
std::string root_field(const PkgState& st, const std::string& key);

// The triple and the manifest target's index as decimal text ("-1" when
// the name is not a target of the manifest).
std::vector<std::string> pick_target(const PkgState& st, const DiagState& diag,
                                     const std::string& name, const std::string& default_triple);
// The target's triple, or "" after reporting E0220.
std::string pk_target_of(const DiagState& diag, const Target& t, const std::string& default_triple);

std::vector<std::string> map_roots(const PkgState& st);
std::string pk_fs_backend(const Package& p, const std::string& backend);

}  // namespace kvc
