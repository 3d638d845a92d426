/*
 * Answers questions about the main package, st.pkgs[0], from a list that read_packages has filled;
 * before that, the lookups give empty or zero results. select_product stores an index in
 * st.product, and root_field reads the product's fields through it, so selection has to come
 * first. Targets take a separate path: pick_target looks a name up in the manifest and
 * pk_target_of turns the entry into an "os-isa" triple, filling gaps from the default triple.
 */
#include "pkg/products.h"

#include "pkg/pktext.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

const Product* product_at(const PkgState& st, int64_t index) {
  if (st.pkgs.empty()) return nullptr;
  const auto& list = st.pkgs[0].products;
  if (index < 0 || index >= static_cast<int64_t>(list.size())) return nullptr;
  return &list[static_cast<size_t>(index)];
}

// The triple is split at its first dash: "linux-x64" gives "x64" here and "linux" in os_part.
// Without a dash, the whole text is the system.
std::string isa_part(const std::string& triple) {
  size_t dash = triple.find('-');
  return dash == std::string::npos ? "" : triple.substr(dash + 1);
}

std::string os_part(const std::string& triple) {
  size_t dash = triple.find('-');
  return dash == std::string::npos ? triple : triple.substr(0, dash);
}

}  // namespace

int64_t product_count(const PkgState& st) {
  return st.pkgs.empty() ? 0 : static_cast<int64_t>(st.pkgs[0].products.size());
}

bool products_declared(const PkgState& st) {
  return !st.pkgs.empty() && st.pkgs[0].products_declared != 0;
}

// The first product of that name wins; when none matches, the earlier selection stays in place.
bool select_product(PkgState& st, const std::string& name) {
  for (int64_t i = 0; i < product_count(st); ++i) {
    if (st.pkgs[0].products[static_cast<size_t>(i)].name == name) {
      st.product = i;
      return true;
    }
  }
  return false;
}

std::string product_target(const PkgState& st, int64_t index) {
  const Product* p = product_at(st, index);
  return p ? p->target : "";
}

std::vector<std::string> product_options(const PkgState& st, int64_t index) {
  const Product* p = product_at(st, index);
  return p ? p->options : std::vector<std::string>{};
}

std::string root_field(const PkgState& st, const std::string& key) {
  if (st.pkgs.empty()) return "";
  const Package& pkg = st.pkgs[0];
  static const Product kNone{};
  const Product* pr = product_at(st, st.product);
  // With no product at the selected index, an empty one stands in, so "entry" and "output" come
  // out as the package directory without its closing slash.
  if (!pr) pr = &kNone;
  if (key == "dir") return pkg.dir;
  if (key == "entry") return pk_join_path(pkg.dir, pr->entry);
  if (key == "output") return pk_join_path(pkg.dir, pr->output);
  if (key == "product") return pr->name;
  if (key == "version") return pkg.version;
  if (key == "fs_backend")
    return pk_fs_backend(pkg, pr->fs_backend.empty() ? pkg.fs_backend : pr->fs_backend);
  return pkg.name;
}

std::string pk_target_of(const DiagState& diag, const Target& t, const std::string& default_triple) {
  std::string isa;
  if (t.arch == "x86_64" || t.arch == "x64" || t.arch == "amd64") isa = "x64";
  else if (t.arch == "aarch64" || t.arch == "arm64") isa = "arm64";
  else if (t.arch.empty()) isa = isa_part(default_triple);
  else {
    say_error(diag, "", "E0220",
              "target " + escaped_name(t.name) + ": arch " + escaped_name(t.arch) +
                  ": the backend makes code for 64-bit x64 and arm64 only, for now");
    return "";
  }
  std::string os;
  // "posix" names no single system, so it is treated like a missing board: with the default
  // "macos-arm64", arch "x64" gives "macos-x64".
  if (t.board == "posix" || t.board.empty()) os = os_part(default_triple);
  else if (t.board == "linux") os = "linux";
  else if (t.board == "darwin" || t.board == "macos") os = "macos";
  else if (t.board == "windows" || t.board == "none" || t.board == "kvos") os = t.board;
  else {
    say_error(diag, "", "E0220",
              "target " + escaped_name(t.name) + ": board " + escaped_name(t.board) +
                  ": no board support package for it yet (posix, linux, darwin, windows, none, "
                  "kvos)");
    return "";
  }
  return os + "-" + isa;
}

// Manifest targets go before triples, so a target named like a triple hides it. After a bad arch
// or board the triple is "" but the index is still the target's.
std::vector<std::string> pick_target(const PkgState& st, const DiagState& diag,
                                     const std::string& name, const std::string& default_triple) {
  if (!st.pkgs.empty()) {
    const auto& targets = st.pkgs[0].targets;
    for (size_t i = 0; i < targets.size(); ++i)
      if (targets[i].name == name)
        return {pk_target_of(diag, targets[i], default_triple), std::to_string(i)};
  }
  return {name.empty() ? default_triple : name, "-1"};
}

std::vector<std::string> map_roots(const PkgState& st) {
  std::vector<std::string> out;
  out.reserve(st.pkgs.size());
  // The main package gives its bare directory, a dependency "dir=name".
  for (size_t i = 0; i < st.pkgs.size(); ++i)
    out.push_back(i == 0 ? st.pkgs[i].dir : st.pkgs[i].dir + "=" + st.pkgs[i].name);
  return out;
}

std::string pk_fs_backend(const Package& p, const std::string& b) {
  if (b.empty() || b[0] == '/' || (b.size() > 4 && b.rfind("std/", 0) == 0)) return b;
  // "store/disk" and "store:disk" both name the dependency "store" and stay unchanged if it is
  // declared. Otherwise the text is a path in the package: "fs/my.kv" under "app/" becomes
  // "app/fs/my.kv".
  std::string first = b.substr(0, b.find_first_of("/:"));
  for (const std::string& d : p.dep_names)
    if (d == first) return b;
  return pk_join_path(p.dir, b);
}

}  // namespace kvc
