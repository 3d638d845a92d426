// The package subcommands that build: `kvc build` (a package's products,
// in this process or one child kvc per product, with its native parts and
// its target's budgets) and `kvc run` (build for this machine, run, and
// end with the program's status).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/package.h"
#include "tools/test/test.h"

namespace kvc {

struct Session;

// The words of `kvc build`, from word 2 on.
struct BuildArgs {
  std::string dir = ".";
  std::string target;                  // --target, "" when not given
  std::vector<std::string> products;   // --product, in order
  std::vector<std::string> forwarded;  // the compile options passed on
  bool verbose = false;
};
BuildArgs read_build_args(const std::vector<std::string>& args);

// Whether the product is for the operating system (no list: every one;
// "macos" is "darwin" in manifests).
bool product_for_os(const Product& p, const std::string& os);
// The names of the main package's products, joined by ", ".
std::string product_names(const PkgState& st);

// The command line of the child that builds one product of several.
std::vector<std::string> build_child_argv(const std::string& exe, const BuildArgs& b,
                                          const std::string& product);
// The text the provenance record carries for the package build.
std::string build_package_text(const PkgState& st, const std::string& target);
// The argument list of the in-process compilation of the selected
// product, without its "-o" and output.
std::vector<std::string> build_compile_args(const PkgState& st, const std::string& target,
                                            int64_t target_index,
                                            const std::vector<std::string>& options);

// The in-process build of the selected product: its target (its own when
// it names one, else the one picked for the command line), the files it
// reads and writes, and the compilation's whole argument list.
struct BuildPlan {
  std::string target;
  int64_t target_index = -1;
  std::string entry, output, assembly;  // assembly: only with native parts
  bool native = false;
  std::vector<std::string> args;
};
// Throws E0004 for a product target that cannot be used and E0223 for an
// entry outside the package.
BuildPlan plan_product_build(const PkgState& st, const DiagState& diag, const std::string& target,
                             int64_t target_index, std::vector<std::string> forwarded);

// For kvc test: the native parts of the package around a test file, for
// this machine, compiled and linked as kvc build does.
test::NativeParts test_native_parts(Session& s);

// kvc build [DIR] [--target T] [--product P]... [options]: the status.
int build_main(Session& s, const std::vector<std::string>& args);
// kvc run [FILE.kv | DIR] [--product P] [options] [-- ARGS...]: the status
// of the program, or 1 when it could not be built.
int run_main(Session& s, const std::vector<std::string>& args);

}  // namespace kvc
