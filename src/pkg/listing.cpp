/*
 * Turns the packages gathered in PkgState into a plain text listing and runs the command that
 * prints it. manifest_main reads the arguments, lets read_packages fill the state, settles on one
 * target, and only then hands the state and that target's operating system to show_packages. The
 * listing is built as one string by packages_text, which only reads the state, so reading must
 * come first. Platform lists are narrowed to the given system on the way out; the state keeps them
 * whole.
 */
#include "pkg/listing.h"

#include <iostream>
#include <string_view>

#include "pkg/manifest.h"
#include "pkg/native.h"
#include "pkg/products.h"
#include "support/target.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

// Puts a space before each item, not between items, so callers end their label with a colon: {"a",
// "b"} after "link:" gives "link: a b".
std::string space_list(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += " " + s;
  return out;
}

std::string comma_list(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

}  // namespace

// Record 0 is the main package, because the reader appends a record before it reads that package's
// dependencies; the rest are listed as dependencies.
std::string packages_text(const PkgState& st, const std::string& os) {
  std::string out;
  for (size_t i = 0; i < st.pkgs.size(); ++i) {
    const Package& p = st.pkgs[i];
    out += i == 0 ? "package " : "dependency ";
    out += p.name;
    if (!p.version.empty()) out += " " + p.version;
    out += " (" + p.dir + ")\n";
    // Without a declared list the single product merely repeats the package's own entry and
    // output, so these are shown directly.
    if (i == 0 && p.products_declared == 0) {
      out += "  entry: " + p.entry + "\n";
      out += "  output: " + p.output + "\n";
    }
    if (i == 0 && p.products_declared == 1) {
      for (const Product& pr : p.products) {
        out += "  product " + pr.name + ": entry " + pr.entry + ", output " + pr.output;
        if (!pr.target.empty()) out += ", target " + pr.target;
        if (!pr.os.empty()) out += ", for " + comma_list(pr.os);
        if (!pr.options.empty()) out += ", options " + comma_list(pr.options);
        out += "\n";
      }
    }
    // dep_names is filled while a manifest is parsed, dep_dirs only once the walk has finished
    // with that package, so the shorter of the two bounds the loop.
    for (size_t k = 0; k < p.dep_names.size() && k < p.dep_dirs.size(); ++k)
      out += "  depends on " + p.dep_names[k] + " (" + p.dep_dirs[k] + ")\n";
    if (!p.include.empty()) out += "  include:" + space_list(p.include) + "\n";
    if (!p.exclude.empty()) out += "  exclude:" + space_list(p.exclude) + "\n";
    std::vector<std::string> sources = pk_for_os(p.sources, os);
    if (!sources.empty()) out += "  sources (" + os + "):" + space_list(sources) + "\n";
    std::vector<std::string> link = pk_dedup_l(pk_for_os(p.link, os));
    if (!link.empty()) out += "  link (" + os + "):" + space_list(link) + "\n";
    if (!p.compiler.empty()) out += "  compiler: " + p.compiler + "\n";
    std::vector<std::string> flags = pk_for_os(p.flags, os);
    if (!flags.empty()) out += "  flags (" + os + "):" + space_list(flags) + "\n";
    for (const SourceType& t : p.source_types) {
      if (t.flags.empty()) continue;
      out += "  " + t.pattern;
      if (!t.compiler.empty()) out += " compiler " + t.compiler;
      out += ":" + space_list(t.flags) + "\n";
    }
    for (const Target& t : p.targets) {
      out += "  target " + t.name + ": arch " + (t.arch.empty() ? "(the host's)" : t.arch) +
             ", board " + (t.board.empty() ? "posix" : t.board);
      if (!t.profile.empty()) out += ", profile " + t.profile;
      if (!t.on_failure.empty()) out += ", on_failure " + t.on_failure;
      out += "\n";
    }
    if (!p.repo_rev.empty() || !p.repo_sources.empty())
      out += "  repo: " + p.repo_rev + " " + p.repo_hash + "\n";
  }
  return out;
}

void show_packages(const PkgState& st, const std::string& os) {
  std::cout << packages_text(st, os);
  std::cout.flush();
}

int manifest_main(PkgState& pkg, DiagState& diag, const std::vector<std::string>& a) {
  std::string dir = ".";
  std::string wanted;
  for (size_t i = 2; i < a.size(); ++i) {
    // Guards the ++i below, which steps onto an option's value and must stay inside the vector.
    const bool has_value = i + 1 < a.size();
    if (a[i] == "--target" && has_value) wanted = a[++i];
    else if ((a[i] == "--product" || a[i] == "--home") && has_value) ++i;
    else if (a[i] == "-v" || a[i] == "-O0" || a[i] == "--verify" || a[i] == "--release" ||
             a[i] == "-g") {
      // build options: a manifest listing does not use them
    } else dir = a[i];
  }
  // A manifest with errors ends here with status 1, before a target is picked or anything is
  // listed.
  if (read_packages(pkg, diag, dir) > 0) return 1;
  std::vector<std::string> picked = pick_target(pkg, diag, wanted, host_target());
  const std::string& target = picked[0];
  if (target.empty()) return 1;
  // Tested before os_of and before the first output line, so an unknown target throws without
  // leaving half a listing.
  if (target_parts(target).empty())
    fatal(-1, 0, "E0004",
          "--target " + escaped_name(wanted) +
              ": neither a target of the manifest nor one the compiler knows (linux-x64, "
              "linux-arm64, macos-x64, macos-arm64, windows-x64, windows-arm64, none-arm64, "
              "kvos-arm64)");
  std::cout << "target: " << target << "\n";
  show_packages(pkg, os_of(target));
  return 0;
}

}  // namespace kvc
