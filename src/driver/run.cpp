// kvc run: builds a source file or a package product for this machine
// through a child kvc, runs the program with the arguments after "--"
// and ends with its status. A single file is built into a directory of
// this run's own, made fresh under the scratch directory and readable by
// its owner only, and removed when the program has ended: no other user
// can plant or swap the program, and two runs never share it.
#include <string>
#include <vector>

#include "driver/backend.h"
#include "driver/build.h"
#include "driver/driver.h"
#include "driver/words.h"
#include "link/link.h"
#include "pkg/products.h"
#include "support/files.h"
#include "support/process.h"
#include "support/target.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

struct RunArgs {
  std::string path = ".";
  std::string product;
  std::vector<std::string> forwarded;
  std::vector<std::string> program_args;
};

RunArgs read_run_args(const std::vector<std::string>& a) {
  static constexpr OptionWord kRunOptions[] = {
      {"--product", true}, {"--home", true}, {"-v", false},       {"-O0", false},
      {"--verify", false}, {"--release", false}, {"--target", true},
  };
  RunArgs r;
  bool named = false;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--") {
      r.program_args.assign(a.begin() + static_cast<std::ptrdiff_t>(i) + 1, a.end());
      break;
    }
    if (a[i] == "--target" || a[i].starts_with("--target="))
      fatal(-1, 0, "E0004",
            "kvc run builds for this machine, to run it here: build for another target with kvc "
            "build");
    std::string v;
    const std::string word = a[i];
    switch (match_option(a, i, kRunOptions, &v, "kvc run")) {
      case 0: r.product = v; break;
      case 1: r.forwarded.insert(r.forwarded.end(), {"--home", v}); break;
      case -1:
        if (named) second_file("kvc run", r.path, word, "one program file or package directory");
        r.path = word;
        named = true;
        break;
      default: r.forwarded.push_back(word);
    }
  }
  return r;
}

int run_program(std::string exe, const std::vector<std::string>& args) {
  if (!exe.empty() && exe[0] != '/') exe = "./" + exe;
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_child(argv);
}

// A single source file: built and run in a private directory.
int run_file(const DiagState& diag, const RunArgs& r) {
  const std::string scratch = scratch_dir();
  const std::string dir = make_private_dir(scratch, "kvc-run-");
  if (dir.empty()) {
    say_error(diag, "", "E0006", "cannot make a directory for the program in " + scratch);
    return 1;
  }
  const std::string name = "kvc-run-" + stem_of(r.path);
  const std::string exe = dir + name;
  std::vector<std::string> build = {exe_path(), r.path, "-o", exe};
  build.insert(build.end(), r.forwarded.begin(), r.forwarded.end());
  int status = run_child(build) == 0 ? run_program(exe, r.program_args) : 1;
  remove_private_dir(dir, {name});
  return status;
}

// A package: its product built by a child kvc build, then run.
int run_package(Session& s, RunArgs& r) {
  PkgState& st = s.pkg;
  if (read_packages(st, s.diag, r.path) > 0) return 1;
  const std::string host = host_target();
  if (r.product.empty()) {
    std::vector<std::string> candidates;
    for (const Product& p : st.pkgs[0].products)
      if (product_for_os(p, os_of(host))) candidates.push_back(p.name);
    if (candidates.size() != 1)
      fatal(-1, 0, "E0218",
            "kvc run: which product? name one with --product (the package's: " +
                product_names(st) + ")");
    r.product = candidates[0];
  }
  if (!select_product(st, r.product))
    fatal(-1, 0, "E0218",
          "--product " + escaped_name(r.product) +
              ": the package has no such product (its products: " + product_names(st) + ")");
  const std::string target = product_target(st, product_index(st));
  if (!target.empty() && target != host)
    fatal(-1, 0, "E0004",
          "kvc run: " + r.product + " is built for " + target + ", not for this machine");
  const std::string exe = root_field(st, "output");
  std::vector<std::string> build = {exe_path(), "build", r.path, "--product", r.product};
  build.insert(build.end(), r.forwarded.begin(), r.forwarded.end());
  // The build's own line goes to standard error: standard output is the
  // program's.
  ChildIO quiet;
  quiet.stdout_to_stderr = true;
  if (run_child(build, quiet) != 0) return 1;
  return run_program(exe, r.program_args);
}

}  // namespace

int run_main(Session& s, const std::vector<std::string>& a) {
  RunArgs r = read_run_args(a);
  if (ends_kv(r.path)) return run_file(s.diag, r);
  return run_package(s, r);
}

}  // namespace kvc
