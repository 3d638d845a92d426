// A package's native parts: the C (or other native) sources of the package
// and its dependencies, compiled one by one with the C compiler, written
// into build/compile_commands.json and linked with the program's assembly
// and the link flags into the executable. Also what reading a dependency's
// manifest refuses of its compile settings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "link/link.h"
#include "pkg/package.h"

namespace kvc {

struct ManifestReader;

// Every file a build of the package list depends on, for its provenance
// record: each package's index.json, then its native sources for os.
std::vector<std::string> native_files(const PkgState& st, const std::string& os);
// Whether some package has native sources or link entries for os.
bool has_native(const PkgState& st, const std::string& os);

// The compile command of one source: the compiler (the matching source
// type's, else the package's, else "cc"), the target flag, the package's
// flags for os, the source type's flags, "-c", the source, "-o", the object.
std::vector<std::string> pk_compile_cmd(const Package& p, const std::string& source,
                                        const std::string& object, const std::string& os,
                                        const std::string& target_flag);
// The link arguments with repeated "-l" libraries dropped; every other
// argument, repeated or not, kept in its place.
std::vector<std::string> pk_dedup_l(const std::vector<std::string>& args);
// The text before the path's last "/"; "." when it has none, or only a
// leading one.
std::string pk_dir_part(const std::string& path);
// "--target=" and the C compiler's name of the target, or "" when the
// target is the host.
std::string pk_target_flag(const std::string& target, const std::string& host);
// The link command: the link compiler ("cc" when empty), the target's
// flags, the assembly, the objects, the packages' link entries for the
// target's system without repeated libraries, "-o" and the output.
std::vector<std::string> pk_link_cmd(const PkgState& st, const std::string& link_compiler,
                                     const std::string& target, const std::string& target_flag,
                                     const std::string& assembly,
                                     const std::vector<std::string>& objects,
                                     const std::string& output);
// The link compiler after a source was compiled with `compiler`: a C++
// compiler (its name ends in "++") takes over, any other only while
// there is none yet.
std::string pk_link_compiler(const std::string& current, const std::string& compiler);
// The object file of a source: objdir/<package>-<source with "/" as
// "_">.o; a name already in `taken` gets "-2", "-3", ... before ".o". The
// name is added to `taken`.
std::string pk_object_path(const std::string& objdir, const std::string& package,
                           const std::string& source, std::unordered_set<std::string>& taken);
// The object files of every native source for os, in the order they are
// compiled, under the main package's build/obj.
std::vector<std::string> pk_native_objects(const PkgState& st, const std::string& os);
// One line of the compilation database, for a command run in the
// directory `pwd` ("" leaves relative paths as they are).
std::string pk_compile_entry(const std::vector<std::string>& cmd, const std::string& source,
                             const std::string& object, const std::string& pwd);

// The first of the paths that names a file the build reads: the entry, a
// manifest of the package list or a native source for os (the same file
// under another spelling or through a link counts too); "" for none.
std::string pk_written_source(const PkgState& st, const std::string& os, const std::string& entry,
                              const std::vector<std::string>& written);

// Makes the directory of the file (mkdir -p); 0, or 1 after E0006.
int make_dir_for(const LinkContext& c, const std::string& file);

// Compiles the native sources of every package for the target and links
// them with the assembly into the output. 0, or 1 after the first error.
int build_native(const PkgState& st, const LinkContext& c, const std::string& assembly,
                 const std::string& output, const std::string& target, const std::string& host,
                 bool verbose);

// While a dependency's manifest is read: refuses (E0218, at the entry's
// place) a native source outside the dependency's directory, a C compiler
// that is not one of the known ones (or the user's CC), and compile flags
// or link entries of any other form than pk_dependency_flag_ok allows, so
// that nothing the dependency names runs, loads into the compiler or
// linker, or is written.
void pk_check_dependency_tools(ManifestReader& r, int64_t root);
// Whether a dependency may pass the flag: -O<level>, -D<name>[=value],
// -U<name>, -I<dir> and -L<dir> with a relative path that stays inside the
// package, -W<warning> without a comma (so not -Wl, -Wp or -Wa), -std=<std>,
// -f<switch> of the known code-generation switches, or -l<library>.
bool pk_dependency_flag_ok(std::string_view flag);
// Whether a dependency may name the C compiler: cc, c++, gcc, g++, clang or
// clang++, each also followed by "-" and a version, or the user's own CC.
bool pk_dependency_compiler_ok(std::string_view name, std::string_view user_cc);

}  // namespace kvc
