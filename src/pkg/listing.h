// The package listing and the `manifest` subcommand that prints it.
#pragma once
#include <string>
#include <vector>

#include "pkg/package.h"

namespace kvc {

// Prints, on standard output, what was read of every package, with the
// platform lists that apply to the operating system os.
void show_packages(const PkgState& st, const std::string& os);
std::string packages_text(const PkgState& st, const std::string& os);

// `kvc manifest [DIR] [--target T]`: reads the package, resolves the target
// as a build would, prints "target: " and the listing. Returns the status;
// throws a Diagnostic for a target the compiler does not know.
int manifest_main(PkgState& pkg, DiagState& diag, const std::vector<std::string>& args);

}  // namespace kvc
