// kvc build: reads the package, chooses the products to build and builds
// them: one in this process through compile_main, several through one
// child kvc each, one after the other. A product with native parts is
// compiled to assembly and handed to the native build; the program is
// then measured against its target's budgets.
#include "driver/build.h"

#include <iostream>

#include "driver/backend.h"
#include "driver/driver.h"
#include "driver/words.h"
#include "pkg/budgets.h"
#include "pkg/native.h"
#include "pkg/products.h"
#include "support/files.h"
#include "support/process.h"
#include "support/target.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

constexpr const char* kKnownTargets =
    "linux-x64, linux-arm64, macos-x64, macos-arm64, windows-x64, windows-arm64, none-arm64, "
    "kvos-arm64";

// The target a build uses: its compiler name and the manifest target's
// index (-1 for none).
struct Picked {
  std::string name;
  int64_t index = -1;
};

Picked pick(const PkgState& st, const DiagState& diag, const std::string& wanted) {
  std::vector<std::string> p = pick_target(st, diag, wanted, host_target());
  return {p[0], parse_int_prefix(p[1])};
}

[[noreturn]] void no_such_product(const PkgState& st, const std::string& name) {
  fatal(-1, 0, "E0218",
        "--product " + escaped_name(name) + ": the package has no such product (its products: " +
            product_names(st) + ")");
}

// The products to build: those named, else every product for the system.
std::vector<std::string> chosen_products(PkgState& st, const BuildArgs& b, const std::string& os) {
  for (const std::string& p : b.products)
    if (!select_product(st, p)) no_such_product(st, p);
  if (!b.products.empty()) return b.products;
  std::vector<std::string> out;
  for (const Product& p : st.pkgs[0].products)
    if (product_for_os(p, os)) out.push_back(p.name);
  return out;
}

// Runs one child kvc per product; 1 when any failed.
int build_each(const BuildArgs& b, const std::vector<std::string>& products) {
  int failed = 0;
  const std::string exe = exe_path();
  for (const std::string& p : products) {
    if (run_child(build_child_argv(exe, b, p)) == 0) continue;
    eprintln("kvc build: " + escaped_name(p) + " failed");
    failed = 1;
  }
  return failed;
}

}  // namespace

BuildArgs read_build_args(const std::vector<std::string>& a) {
  static constexpr OptionWord kBuildOptions[] = {
      {"--target", true}, {"--product", true}, {"--home", true},    {"-v", false},
      {"-O0", false},     {"--verify", false}, {"--release", false}, {"-g", false},
  };
  BuildArgs b;
  bool named = false;
  for (size_t i = 2; i < a.size(); ++i) {
    std::string v;
    const std::string word = a[i];
    switch (match_option(a, i, kBuildOptions, &v, "kvc build")) {
      case 0: b.target = v; break;
      case 1: b.products.push_back(v); break;
      case 2: b.forwarded.insert(b.forwarded.end(), {"--home", v}); break;
      case -1:
        if (named) second_file("kvc build", b.dir, word, "one package directory");
        b.dir = word;
        named = true;
        break;
      default:
        b.forwarded.push_back(word);
        if (word == "-v") b.verbose = true;
    }
  }
  return b;
}

bool product_for_os(const Product& p, const std::string& os) {
  if (p.os.empty()) return true;
  const std::string name = os == "macos" ? "darwin" : os;
  for (const std::string& o : p.os)
    if (o == name) return true;
  return false;
}

std::string product_names(const PkgState& st) {
  std::string out;
  if (st.pkgs.empty()) return out;
  for (const Product& p : st.pkgs[0].products) out += (out.empty() ? "" : ", ") + p.name;
  return out;
}

std::vector<std::string> build_child_argv(const std::string& exe, const BuildArgs& b,
                                          const std::string& product) {
  std::vector<std::string> argv = {exe, "build", b.dir, "--product", product};
  if (!b.target.empty()) argv.insert(argv.end(), {"--target", b.target});
  argv.insert(argv.end(), b.forwarded.begin(), b.forwarded.end());
  return argv;
}

std::string build_package_text(const PkgState& st, const std::string& target) {
  std::string text = "package: " + root_field(st, "name");
  const std::string version = root_field(st, "version");
  if (!version.empty()) text += " " + version;
  text += "\n";
  if (products_declared(st)) text += "product: " + root_field(st, "product") + "\n";
  return text + "target: " + target + "\n";
}

std::vector<std::string> build_compile_args(const PkgState& st, const std::string& target,
                                            int64_t target_index,
                                            const std::vector<std::string>& options) {
  const std::string os = os_of(target);
  // An entry without a "/", or one that begins with "-", is written
  // "./entry": compile_main would read a bare "run" or "-o" as a
  // subcommand or an option, and "-p/main.kv" as an unknown option.
  std::string entry = root_field(st, "entry");
  if (entry.find('/') == std::string::npos || entry[0] == '-') entry = "./" + entry;
  std::vector<std::string> args = {"kvc", entry, "--target", target, "--provenance-package",
                                    build_package_text(st, target)};
  for (const std::string& r : map_roots(st)) args.insert(args.end(), {"--map-root", r});
  for (const std::string& f : native_files(st, os)) args.insert(args.end(), {"--provenance-file", f});
  args.insert(args.end(), options.begin(), options.end());
  const std::string backend = root_field(st, "fs_backend");
  if (!backend.empty()) args.insert(args.end(), {"--fs-backend", backend});
  const std::string on_failure = target_on_failure(st, target_index);
  if (!on_failure.empty()) args.insert(args.end(), {"--on-failure", on_failure});
  const std::string profile = target_profile(st, target_index);
  if (!profile.empty()) args.insert(args.end(), {"--profile", profile});
  if (has_native(st, os)) args.push_back("--native-parts");
  return args;
}

BuildPlan plan_product_build(const PkgState& st, const DiagState& diag, const std::string& target,
                             int64_t target_index, std::vector<std::string> forwarded) {
  BuildPlan plan;
  Picked t{target, target_index};
  const int64_t index = product_index(st);
  const std::string own_target = product_target(st, index);
  if (!own_target.empty()) {
    t = pick(st, diag, own_target);
    if (t.name.empty() || target_parts(t.name).empty())
      fatal(-1, 0, "E0004",
            "product " + root_field(st, "product") + ": target " + escaped_name(own_target) +
                ": neither a target of the manifest nor one the compiler knows");
  }
  for (const std::string& o : product_options(st, index)) forwarded.push_back(o);
  plan.target = t.name;
  plan.target_index = t.index;
  plan.entry = root_field(st, "entry");
  plan.output = root_field(st, "output");
  const std::string reason = pkg_owns(st, plan.entry);
  if (!reason.empty()) fatal(-1, 0, "E0223", "the entry " + plan.entry + ": " + reason);
  plan.native = has_native(st, os_of(t.name));
  if (plan.native)
    plan.assembly = root_field(st, "dir") + "build/obj/" + root_field(st, "product") + ".s";
  plan.args = build_compile_args(st, t.name, t.index, forwarded);
  plan.args.insert(plan.args.end(), {"-o", plan.native ? plan.assembly : plan.output});
  return plan;
}

namespace {

// The package around a file: its directory, "" for none.
std::string package_of(const std::string& file) {
  const size_t slash = file.rfind('/');
  return package_above(slash == std::string::npos ? "." : file.substr(0, slash + 1));
}

}  // namespace

test::NativeParts test_native_parts(Session& s) {
  test::NativeParts parts;
  parts.has = [&s](const std::string& file) {
    const std::string dir = package_of(file);
    if (dir.empty()) return false;
    PkgState st;
    return read_packages(st, s.diag, dir) == 0 && has_native(st, os_of(host_target()));
  };
  parts.link = [&s](const std::string& file, const std::string& assembly, const std::string& output) {
    PkgState st;
    if (read_packages(st, s.diag, package_of(file)) > 0) return 1;
    LinkContext link{s.diag, s.link, s.drv.sfi_mutant};
    // The objects go to the package's build/obj, as kvc build puts them.
    const std::vector<std::string> objects = pk_native_objects(st, os_of(host_target()));
    if (!objects.empty() && make_dir_for(link, objects[0]) != 0) return 1;
    return build_native(st, link, assembly, output, host_target(), host_target(), false);
  };
  return parts;
}

int build_main(Session& s, const std::vector<std::string>& a) {
  const BuildArgs b = read_build_args(a);
  PkgState& st = s.pkg;
  if (read_packages(st, s.diag, b.dir) > 0) return 1;
  const Picked t = pick(st, s.diag, b.target);
  if (t.name.empty()) return 1;
  if (target_parts(t.name).empty())
    fatal(-1, 0, "E0004",
          "--target " + escaped_name(b.target) +
              ": neither a target of the manifest nor one the compiler knows (" + kKnownTargets + ")");
  std::vector<std::string> products = chosen_products(st, b, os_of(t.name));
  if (products.empty()) {
    std::cout << "kvc build: no product of the package is for " << t.name << "\n" << std::flush;
    return 0;
  }
  if (products.size() > 1) return build_each(b, products);
  if (!select_product(st, products[0])) return 1;
  const BuildPlan plan = plan_product_build(st, s.diag, t.name, t.index, b.forwarded);
  // Linking removes the old output first, and the assembly and objects
  // are written over: none may be a file the build reads.
  const std::string os = os_of(plan.target);
  std::vector<std::string> written = {plan.output};
  if (plan.native) {
    written.push_back(plan.assembly);
    for (const std::string& o : pk_native_objects(st, os)) written.push_back(o);
  }
  const std::string source = pk_written_source(st, os, plan.entry, written);
  if (!source.empty())
    fatal_name(s.diag, -1, 0, "E0006", "cannot write output file (it is a source of the build)", source);
  LinkContext link{s.diag, s.link, s.drv.sfi_mutant};
  if (make_dir_for(link, plan.output) != 0) return 1;
  if (plan.native && make_dir_for(link, plan.assembly) != 0) return 1;
  // The manifest keeps the output's path inside the package; a link on
  // the way must not take it (or the native build's files) out either.
  for (const std::string& w : {plan.output, plan.assembly}) {
    if (w.empty()) continue;
    std::string dir = real_path(pk_dir_part(w));
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (!inside_real_dir(dir, root_field(st, "dir")))
      fatal_name(s.diag, -1, 0, "E0006", "cannot write output file (a link takes it outside the package)", w);
  }
  const int status = compile_main(s, plan.args);
  if (status != 0) return status;
  // The compilation wrote the assembly; the native link writes the output,
  // which is refused where the compilation's own output would be.
  if (plan.native) refuse_output(s, s.drv.home, plan.output);
  if (plan.native &&
      build_native(st, link, plan.assembly, plan.output, plan.target, host_target(), b.verbose) != 0)
    return 1;
  const int budgets = check_budgets(st, s.diag, plan.output, plan.target_index);
  // One line for the product built (with several, each child says its own).
  if (budgets == 0)
    std::cout << "built " << escaped_name(products[0]) << " for " << plan.target << ": " << escaped_name(plan.output)
              << "\n" << std::flush;
  return budgets;
}

}  // namespace kvc
