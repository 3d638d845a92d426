// Native C parts of a package: the compile and link commands, the object
// names, the compilation database and the native build itself. Every
// command runs without a shell, each manifest entry one argument as
// written; paths that come from the command line or a manifest follow a
// "--", so that a name like an option is never read as one.
#include "pkg/native.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string_view>
#include <unordered_set>

#include "pkg/json.h"
#include "pkg/manifest.h"
#include "pkg/pktext.h"
#include "support/files.h"
#include "support/target.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

// The size test comes first because s.size() - tail.size() is unsigned and would wrap for an s
// shorter than the tail.
bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The absolute form of a path for the compilation database.
std::string absolute_in(const std::string& pwd, const std::string& path) {
  // An absolute path is kept as it is. With an empty pwd there is nothing to join to, so a
  // relative path stays relative.
  if (!path.empty() && path[0] == '/') return path;
  return pwd.empty() ? path : pk_join_path(pwd, path);
}

// The files a build reads, by their spelling and by the file itself, so
// that another spelling or a link to one of them is found too.
class BuildSources {
 public:
  // The spelling is recorded even when stat fails, so a file that does not exist yet is still
  // found by its normalized path. The device and inode pair is added only for a file that exists.
  // Since stat follows links, a symlink is recorded as the file it points to.
  void add(const std::string& path) {
    paths_.insert(normalize_path(path));
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) files_.insert({st.st_dev, st.st_ino});
  }
  // The spelling is tried first, which needs no system call. Only a path with another spelling is
  // looked up by device and inode, and one that does not exist can match by spelling alone.
  bool has(const std::string& path) const {
    if (paths_.count(normalize_path(path)) != 0) return true;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && files_.count({st.st_dev, st.st_ino}) != 0;
  }

 private:
  struct FileHash {
    // Mixes both numbers into one value. A collision costs only time, because the set still
    // compares the whole pair.
    size_t operator()(const std::pair<dev_t, ino_t>& f) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(f.first) * 0x9e3779b97f4a7c15u ^ f.second);
    }
  };
  std::unordered_set<std::string> paths_;
  std::unordered_set<std::pair<dev_t, ino_t>, FileHash> files_;
};

// An empty entry means the caller has no entry file to protect, so it is left out and the set
// holds just the manifests and native sources.
BuildSources build_sources(const PkgState& st, const std::string& os, const std::string& entry) {
  BuildSources b;
  if (!entry.empty()) b.add(entry);
  for (const std::string& f : native_files(st, os)) b.add(f);
  return b;
}

// A relative path that begins with "-" as the compiler must be given it,
// so that it is never read as an option.
std::string path_arg(const std::string& path) {
  // For example "-x.c" becomes "./-x.c", which names the same file. An empty path and one starting
  // with any other character pass through unchanged.
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// The dependency checks walk this whole list and not just the system being built for, so whether a
// manifest is refused does not depend on the target.
const char* kPlatformKeys[] = {"shared", "darwin", "ios", "linux", "android", "windows"};

}  // namespace

std::vector<std::string> native_files(const PkgState& st, const std::string& os) {
  std::vector<std::string> out;
  for (const Package& p : st.pkgs) {
    // The manifest is listed even for a package with no sources, since a change to it can change
    // the flags. dir is used as a plain prefix here, so it must be empty or end in "/".
    out.push_back(p.dir + "index.json");
    for (const std::string& s : pk_for_os(p.sources, os)) out.push_back(pk_join_path(p.dir, s));
  }
  return out;
}

bool has_native(const PkgState& st, const std::string& os) {
  // A package that has only link entries counts as native too: it compiles nothing, but its
  // entries must still reach the link command.
  for (const Package& p : st.pkgs)
    if (!pk_for_os(p.sources, os).empty() || !pk_for_os(p.link, os).empty()) return true;
  return false;
}

// The result starts with the compiler, and build_native relies on that: it takes cmd[0] both for
// its messages and for choosing the link compiler.
std::vector<std::string> pk_compile_cmd(const Package& p, const std::string& source,
                                        const std::string& object, const std::string& os,
                                        const std::string& target_flag) {
  const SourceType* type = nullptr;
  const std::string last = last_component(source);
  // The first matching type wins, so the order of source_types matters. A pattern may match the
  // bare file name or the whole path: for "src/a.cpp" both "a.cpp" and "src/a.cpp" are tried.
  for (const SourceType& t : p.source_types) {
    if (pk_glob_at(t.pattern, 0, last, 0) || pk_glob_at(t.pattern, 0, source, 0)) {
      type = &t;
      break;
    }
  }
  // A matching type that names no compiler falls through to the package's own, and then to "cc";
  // its flags are still added below.
  std::string compiler = type && !type->compiler.empty() ? type->compiler
                         : !p.compiler.empty()           ? p.compiler
                                                         : "cc";
  std::vector<std::string> cmd = {compiler};
  if (!target_flag.empty()) cmd.push_back(target_flag);
  for (const std::string& f : pk_for_os(p.flags, os)) cmd.push_back(f);
  // The type's flags follow the package's, so where the compiler lets the last of two options win,
  // as with -O0 after -O2, the more specific one takes effect.
  if (type) cmd.insert(cmd.end(), type->flags.begin(), type->flags.end());
  cmd.insert(cmd.end(), {"-c", path_arg(source), "-o", path_arg(object)});
  return cmd;
}

// The first occurrence keeps its place: "-lm", "-lz", "-lm" gives "-lm", "-lz". Other arguments
// must not be dropped, because a repeated one can belong to a pair, as in "-framework A -framework
// B".
std::vector<std::string> pk_dedup_l(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  std::unordered_set<std::string_view> libs;  // the libraries kept so far (views of args)
  for (const std::string& a : args) {
    // A bare "-l" is not treated as a library, since its name is then the next argument and
    // dropping a second "-l" would leave that name on its own.
    const bool lib = a.size() > 2 && a.compare(0, 2, "-l") == 0;
    if (lib && !libs.insert(a).second) continue;
    out.push_back(a);
  }
  return out;
}

std::string pk_dir_part(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ".";
  return path.substr(0, slash);
}

// An empty result means that no flag is to be added, and callers test for it. An instruction set
// other than "x64" is taken as arm64, and a system other than "macos" as Linux.
std::string pk_target_flag(const std::string& target, const std::string& host) {
  if (target == host) return "";
  const bool x64 = isa_of(target) == "x64";
  if (os_of(target) == "macos") return x64 ? "--target=x86_64-apple-macos" : "--target=arm64-apple-macos";
  return x64 ? "--target=x86_64-linux-gnu" : "--target=aarch64-linux-gnu";
}

std::vector<std::string> pk_link_cmd(const PkgState& st, const std::string& link_compiler,
                                     const std::string& target, const std::string& target_flag,
                                     const std::string& assembly,
                                     const std::vector<std::string>& objects,
                                     const std::string& output) {
  std::vector<std::string> cmd = {link_compiler.empty() ? "cc" : link_compiler};
  const std::string os = os_of(target);
  if (os == "linux") {
    if (!target_flag.empty()) cmd.push_back(target_flag);
    // Leaves out the C toolchain's usual startup objects, so the program's entry point has to come
    // from the assembly or another linked input.
    cmd.push_back("-nostartfiles");
  } else {
    // Here the architecture is chosen with -arch, and target_flag is not used.
    cmd.insert(cmd.end(), {"-arch", isa_of(target) == "x64" ? "x86_64" : "arm64"});
  }
  cmd.push_back(path_arg(assembly));
  for (const std::string& o : objects) cmd.push_back(path_arg(o));
  // The packages' entries in package order, a library that two of them
  // link given once.
  std::vector<std::string> link;
  // The entries are gathered from all packages before pk_dedup_l runs; deduplicating package by
  // package would miss a library shared by two of them. They come after the objects, because a
  // linker that reads its inputs in order takes from a static library what earlier inputs still
  // need.
  for (const Package& p : st.pkgs)
    for (const std::string& l : pk_for_os(p.link, os)) link.push_back(l);
  for (const std::string& l : pk_dedup_l(link)) cmd.push_back(l);
  cmd.insert(cmd.end(), {"-o", path_arg(output)});
  return cmd;
}

// Applied source by source: "" then "cc" gives "cc", a following "clang++" replaces it, and a
// later "cc" leaves "clang++" in place. One C++ source is thus enough for the link to use a C++
// driver, which brings in the C++ standard library.
std::string pk_link_compiler(const std::string& current, const std::string& compiler) {
  return ends_with(compiler, "++") || current.empty() ? compiler : current;
}

// The source's extension stays in the name, so a.c and a.cpp get different objects. The same
// `taken` must be passed for all packages of a build: package "a" with "b-c.c" and package "a-b"
// with "c.c" both give the stem "a-b-c.c".
std::string pk_object_path(const std::string& objdir, const std::string& package,
                           const std::string& source, std::unordered_set<std::string>& taken) {
  std::string flat = source;
  std::replace(flat.begin(), flat.end(), '/', '_');
  const std::string stem = objdir + "/" + package + "-" + flat;
  // Two sources whose paths differ only by "/" against "_" would share a
  // name, and the later object would overwrite the earlier one.
  std::string path = stem + ".o";
  // With "x/y.c" and "x_y.c" in package p, the first gets "p-x_y.c.o" and the second
  // "p-x_y.c-2.o". The loop goes on until a name is free, so a numbered name that is already taken
  // is passed over as well.
  for (int k = 2; taken.count(path) != 0; ++k) path = stem + "-" + std::to_string(k) + ".o";
  taken.insert(path);
  return path;
}

// Each string goes through json_quote, so quotes or backslashes in a path or flag cannot break the
// JSON. The arguments stay a list as they were run, while the directory, file and output are made
// absolute through pwd.
std::string pk_compile_entry(const std::vector<std::string>& cmd, const std::string& source,
                             const std::string& object, const std::string& pwd) {
  std::string args;
  for (size_t i = 0; i < cmd.size(); ++i) args += (i ? ", " : "") + json_quote(cmd[i]);
  return "  { \"directory\": " + json_quote(absolute_in(pwd, ".")) +
         ", \"file\": " + json_quote(absolute_in(pwd, source)) + ", \"arguments\": [" + args +
         "], \"output\": " + json_quote(absolute_in(pwd, object)) + " }";
}

// Names depend on the order in which sources are visited, because of the numbering in
// pk_object_path. build_native walks packages and sources in this same order and pairs them by
// position, so the two loops must be changed together.
std::vector<std::string> pk_native_objects(const PkgState& st, const std::string& os) {
  std::vector<std::string> out;
  if (st.pkgs.empty()) return out;
  const std::string objdir = st.pkgs[0].dir + "build/obj";
  std::unordered_set<std::string> taken;
  for (const Package& p : st.pkgs)
    for (const std::string& s : pk_for_os(p.sources, os)) out.push_back(pk_object_path(objdir, p.name, s, taken));
  return out;
}

std::string pk_written_source(const PkgState& st, const std::string& os, const std::string& entry,
                              const std::vector<std::string>& written) {
  // The set is built once and then asked about each path. The answer is the path as the caller
  // spelled it, so it can be shown in a message unchanged.
  const BuildSources sources = build_sources(st, os, entry);
  for (const std::string& w : written)
    if (sources.has(w)) return w;
  return "";
}

int make_dir_for(const LinkContext& c, const std::string& file) {
  const std::string dir = pk_dir_part(file);
  if (run_tool(c.st, {"mkdir", "-p", "--", dir}) == 0) return 0;
  say_error(c.diag, "", "E0006", "cannot make the directory " + dir);
  return 1;
}

// Checks the target, makes the directories, compiles source by source, writes the compilation
// database, then links to a temporary output and moves it into place. It stops at the first
// failure; objects compiled before that stay on disk. st must hold at least one package, as the
// first is the main one whose directory and compiler are used.
int build_native(const PkgState& st, const LinkContext& c, const std::string& assembly,
                 const std::string& output, const std::string& target, const std::string& host,
                 bool verbose) {
  c.st.verbose = verbose;
  const std::string os = os_of(target);
  // Only the system has to match: another instruction set on the same system goes on, with the
  // flag from pk_target_flag. Windows is turned away even when it is both host and target.
  if (os_of(host) == "windows" || os != os_of(host)) {
    say_error(c.diag, "", "E0009",
              "kvc cannot build native code for " + target + " on " + host +
                  " yet (the compiler writes the program's assembly with -o file.s)");
    return 1;
  }
  const std::string& main_dir = st.pkgs[0].dir;
  const std::string objdir = main_dir + "build/obj";
  if (run_tool(c.st, {"mkdir", "-p", "--", objdir, pk_dir_part(output)}) != 0) {
    say_error(c.diag, "", "E0006", "cannot make " + objdir);
    return 1;
  }
  const std::string flag = pk_target_flag(target, host);
  // The main package's compiler is the starting value and may be empty, in which case the first
  // compiled source decides. With no sources at all it stays empty and pk_link_cmd falls back to
  // "cc".
  std::string link_compiler = st.pkgs[0].compiler;
  const std::vector<std::string> object_paths = pk_native_objects(st, os);
  std::vector<std::string> objects;
  // Index into object_paths. It runs on across packages and advances once per source, matching the
  // flat list from pk_native_objects.
  size_t unit = 0;
  std::string entries;
  const std::string pwd = env_or_empty("PWD");
  const BuildSources sources = build_sources(st, os, "");
  for (const Package& p : st.pkgs) {
    for (const std::string& s : pk_for_os(p.sources, os)) {
      const std::string source = pk_join_path(p.dir, s);
      // Tested before the compiler runs, so that the message can point at the manifest entry that
      // names the file.
      if (!file_has_bytes(source)) {
        say_error(c.diag, p.dir + "index.json", "E0222", "sources: cannot read " + source);
        return 1;
      }
      const std::string& object = object_paths[unit++];
      // Compiling writes the object first: never over a file the build reads.
      if (sources.has(object)) {
        say_error(c.diag, "", "E0006",
                  "cannot write output file (it is a source of the build) '" + object + "'");
        return 1;
      }
      const std::vector<std::string> cmd = pk_compile_cmd(p, source, object, os, flag);
      link_compiler = pk_link_compiler(link_compiler, cmd[0]);
      if (!entries.empty()) entries += ",\n";
      entries += pk_compile_entry(cmd, source, object, pwd);
      const int status = run_tool(c.st, cmd);
      if (status != 0) {
        // A negative status means the compiler could not be started; otherwise the number is its
        // own exit status.
        say_error(c.diag, "", "E0008",
                  status < 0 ? "cannot find " + cmd[0] + " on PATH"
                             : cmd[0] + " failed (exit status " + std::to_string(status) + ")");
        eprintln("  (compiling " + source + ", for package " + p.name + ")");
        return 1;
      }
      objects.push_back(object);
    }
  }
  // Reached only when every source has compiled, so a failed compile leaves an earlier database
  // untouched, while a failed link still finds the new one written. With no native sources nothing
  // is written.
  if (!entries.empty()) write_file(main_dir + "build/compile_commands.json", "[\n" + entries + "\n]\n");
  // Linked beside the output and renamed over it once complete, as a
  // compilation's own link is; what is there and is no regular file is
  // never replaced.
  if (exists_not_regular(output)) {
    say_error(c.diag, "", "E0006",
              "cannot write output file (it is not a regular file: it is left as it is) '" + output + "'");
    return 1;
  }
  // An empty dir is how output_beside reports failure. From here on, a failed link has to drop
  // this temporary output before returning.
  const OutputBeside made = output_beside(output);
  if (made.dir.empty()) {
    say_error(c.diag, "", "E0006", "cannot write output file '" + output + "'");
    return 1;
  }
  if (step(c, pk_link_cmd(st, link_compiler, target, flag, assembly, objects, made.path)) != 0) {
    drop_output(made);
    eprintln("  (linking " + output + ")");
    return 1;
  }
  if (!put_output(made, output)) {
    say_error(c.diag, "", "E0006", "cannot write output file '" + output + "'");
    return 1;
  }
  return 0;
}

// ---- what a dependency's manifest may ask of the C compiler -------------

namespace {

// The code-generation switches (-f...) a dependency may pass: none of them
// loads code, reads options from a file, runs a program or names a file.
constexpr std::string_view kCodegenSwitches[] = {
    "PIC", "pic", "PIE", "pie", "no-PIC", "no-pic", "no-PIE", "no-pie",
    "wrapv", "no-wrapv", "trapv", "no-trapv", "strict-aliasing", "no-strict-aliasing",
    "strict-overflow", "no-strict-overflow", "common", "no-common", "signed-char", "unsigned-char",
    "short-enums", "no-short-enums", "builtin", "no-builtin", "freestanding", "hosted",
    "exceptions", "no-exceptions", "rtti", "no-rtti", "unwind-tables", "no-unwind-tables",
    "asynchronous-unwind-tables", "no-asynchronous-unwind-tables", "omit-frame-pointer",
    "no-omit-frame-pointer", "stack-protector", "stack-protector-strong", "stack-protector-all",
    "no-stack-protector", "stack-clash-protection", "no-stack-clash-protection", "function-sections",
    "no-function-sections", "data-sections", "no-data-sections", "visibility=default",
    "visibility=hidden", "visibility=internal", "visibility=protected", "visibility-inlines-hidden",
    "fast-math", "no-fast-math", "math-errno", "no-math-errno", "finite-math-only",
    "no-finite-math-only", "unroll-loops", "no-unroll-loops", "inline-functions",
    "no-inline-functions", "no-inline", "plt", "no-plt", "delete-null-pointer-checks",
    "no-delete-null-pointer-checks", "zero-initialized-in-bss", "no-zero-initialized-in-bss",
    "merge-constants", "no-merge-constants", "vectorize", "no-vectorize", "slp-vectorize",
    "no-slp-vectorize", "tree-vectorize", "no-tree-vectorize", "semantic-interposition",
    "no-semantic-interposition", "threadsafe-statics", "no-threadsafe-statics", "ms-extensions",
    "no-ms-extensions", "gnu89-inline", "no-gnu89-inline"};

// The C compilers a dependency may name, each also with a version after a
// "-" (clang-14, gcc-12).
constexpr std::string_view kKnownCompilers[] = {"cc", "c++", "gcc", "g++", "clang", "clang++"};

// An empty text is refused, so callers need no test of their own for a flag such as "-l" or "-W"
// with nothing after it. The cast matters because isalnum is undefined for negative char values.
bool all_of_chars(std::string_view s, std::string_view extra) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && extra.find(c) == std::string_view::npos)
      return false;
  return !s.empty();
}

bool identifier(std::string_view s) {
  return !s.empty() && !std::isdigit(static_cast<unsigned char>(s[0])) && all_of_chars(s, "_");
}

// A path of -I or -L: a directory inside the package.
bool inside_path(std::string_view path) { return !path.empty() && pk_stays_inside(path); }

// substr stops at the end of s, so an s shorter than head simply compares unequal.
bool starts(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

}  // namespace

// An allow list: a flag passes only if one of the forms below accepts it, and what falls through
// to the end is refused. Each flag is judged alone, so an option whose value is a separate
// argument, such as "-I" followed by a directory, does not pass.
bool pk_dependency_flag_ok(std::string_view flag) {
  // A process argument ends at its first NUL, so the tool would see a shorter text than the one
  // checked here.
  if (flag.find('\0') != std::string_view::npos) return false;
  if (starts(flag, "-O")) {
    const std::string_view level = flag.substr(2);
    return level.empty() || all_of_chars(level, "");
  }
  if (starts(flag, "-D")) {
    const std::string_view def = flag.substr(2);
    // Only the macro's name is checked: "-DN=1" tests "N", and "-DN" tests the same, since find
    // gives npos and substr then takes everything. A function-like "-DF(x)=1" is refused for its
    // parentheses.
    return identifier(def.substr(0, def.find('=')));
  }
  if (starts(flag, "-U")) return identifier(flag.substr(2));
  if (starts(flag, "-I") || starts(flag, "-L")) return inside_path(flag.substr(2));
  // A warning switch; -Wl, -Wp and -Wa pass their text on to other tools.
  if (starts(flag, "-W")) return all_of_chars(flag.substr(2), "_=+-");
  if (starts(flag, "-std=")) return all_of_chars(flag.substr(5), "+");
  if (starts(flag, "-f")) {
    for (std::string_view f : kCodegenSwitches)
      if (flag.substr(2) == f) return true;
    return false;
  }
  // Neither "/" nor ":" is allowed, so the entry can give a library's name but not a path to a
  // file.
  if (starts(flag, "-l")) return all_of_chars(flag.substr(2), "_.+-");
  return false;
}

bool pk_dependency_compiler_ok(std::string_view name, std::string_view user_cc) {
  if (!user_cc.empty() && name == user_cc) return true;
  for (std::string_view c : kKnownCompilers) {
    if (name == c) return true;
    // min keeps substr from throwing when the name is shorter than the known compiler plus its
    // "-"; version is then empty.
    const std::string_view version = name.substr(std::min(name.size(), c.size() + 1));
    // The length test must come before version[0] is read, as it ensures that at least one
    // character follows the "-". So "gcc-12" and "clang-14.0" pass, while "gcc-" and "gcc-ar" do
    // not.
    if (starts(name, c) && name.size() > c.size() + 1 && name[c.size()] == '-' &&
        std::isdigit(static_cast<unsigned char>(version[0])) &&
        version.find_first_not_of("0123456789.") == std::string_view::npos)
      return true;
  }
  return false;
}

namespace {

void check_compiler(ManifestReader& r, int64_t obj, const std::string& place) {
  const int64_t v = json_get(r.doc, obj, "compiler");
  // A missing compiler or one that is not a string is passed over here; this check judges only
  // names.
  if (v < 0 || json_kind(r.doc, v) != J_STRING) return;
  const std::string name(json_str(r.doc, v));
  if (pk_dependency_compiler_ok(name, env_or_empty("CC"))) return;
  r.perr("E0218", place + ": " + json_quote(name) +
                      ": a dependency's C compiler is cc, c++, gcc, g++, clang or clang++ (or a version "
                      "of one, such as clang-14), or the one CC names");
}

// Each flag of a compile or link list. A link list may also name a system
// framework: "-framework" followed by its plain name.
void check_flags(ManifestReader& r, int64_t list, const std::string& place, bool link) {
  if (list < 0 || json_kind(r.doc, list) != J_ARRAY) return;
  int64_t i = 0;
  // Carries the pairing from one element to the next: in ["-framework", "Cocoa"] the first sets
  // it, and the second is accepted as the name and clears it.
  bool framework = false;  // the element before was "-framework"
  for (int64_t e = json_first(r.doc, list); e >= 0; e = json_next(r.doc, e), ++i) {
    if (json_kind(r.doc, e) != J_STRING) continue;
    const std::string_view flag = json_str(r.doc, e);
    // Has to be worked out before the next line overwrites framework, which still describes the
    // element before. A second "-framework" in a row is no name, because it starts with "-", and
    // it is then refused as an unknown -f switch.
    const bool name_of_framework = framework && flag[0] != '-' && all_of_chars(flag, "_.+-");
    framework = link && flag == "-framework" && !framework;
    if (framework || name_of_framework || pk_dependency_flag_ok(flag)) continue;
    r.perr("E0218", place + "[" + std::to_string(i) + "]: " + json_quote(flag) +
                        ": a dependency may pass only -O..., -D..., -U..., -I and -L inside the package, "
                        "-W<warning> (not -Wl, -Wp, -Wa), -std=..., code-generation -f... (such as -fPIC)" +
                        (link ? ", -l<library> and -framework <name>" : " and -l<library>"));
  }
  // The list ended while a name was still awaited. i is then one past the last element, so i - 1
  // is the place to report.
  if (framework)
    r.perr("E0218", place + "[" + std::to_string(i - 1) + "]: \"-framework\" needs the framework's name after it");
}

// Each platform list of a platform object (the keys of a flat one, or of a
// nested one's "platform").
void check_platform_lists(ManifestReader& r, int64_t obj, const std::string& place, bool shared,
                          bool link) {
  if (obj < 0 || json_kind(r.doc, obj) != J_OBJECT) return;
  // "shared" is skipped for link.platform, whose shared list sits beside it in the manifest as
  // link.shared and is checked by a call of its own.
  for (const char* key : kPlatformKeys)
    if (shared || std::string_view(key) != "shared")
      check_flags(r, json_get(r.doc, obj, key), place + "." + key, link);
}

// Each native source of the dependency: a file inside its directory.
void check_sources(ManifestReader& r, int64_t obj) {
  if (obj < 0 || json_kind(r.doc, obj) != J_OBJECT) return;
  for (const char* key : kPlatformKeys) {
    const int64_t list = json_get(r.doc, obj, key);
    if (list < 0 || json_kind(r.doc, list) != J_ARRAY) continue;
    int64_t i = 0;
    for (int64_t e = json_first(r.doc, list); e >= 0; e = json_next(r.doc, e), ++i) {
      if (json_kind(r.doc, e) != J_STRING) continue;
      const std::string_view source = json_str(r.doc, e);
      // The NUL test is needed for the same reason as with flags: the path is later handed to the
      // compiler as a process argument.
      if (source.find('\0') == std::string_view::npos && inside_path(source)) continue;
      r.perr("E0218", "sources." + std::string(key) + "[" + std::to_string(i) + "]: " + json_quote(source) +
                          ": a dependency's native sources are files inside its directory");
    }
  }
}

}  // namespace

// Problems are reported through r.perr and checking goes on, so one pass can report several
// entries. Parts that are missing or of another JSON kind are skipped.
void pk_check_dependency_tools(ManifestReader& r, int64_t root) {
  check_sources(r, json_get(r.doc, root, "sources"));
  const int64_t c = json_get(r.doc, root, "compile");
  if (c >= 0 && json_kind(r.doc, c) == J_OBJECT) {
    check_compiler(r, c, "compile.compiler");
    check_platform_lists(r, json_get(r.doc, c, "flags"), "compile.flags", true, false);
    const int64_t types = json_get(r.doc, c, "source_types");
    if (types >= 0 && json_kind(r.doc, types) == J_OBJECT) {
      for (int64_t m = json_first(r.doc, types); m >= 0; m = json_next(r.doc, m)) {
        // m is the member's key, the pattern, and its value is the key's child in the document.
        const int64_t v = r.doc.child[static_cast<size_t>(m)];
        if (json_kind(r.doc, v) != J_OBJECT) continue;
        const std::string place = "compile.source_types." + json_quote(json_raw(r.doc, m));
        check_compiler(r, v, place + ".compiler");
        check_flags(r, json_get(r.doc, v, "flags"), place + ".flags", false);
      }
    }
  }
  const int64_t link = json_get(r.doc, root, "link");
  if (link >= 0 && json_kind(r.doc, link) == J_OBJECT) {
    check_flags(r, json_get(r.doc, link, "shared"), "link.shared", true);
    check_platform_lists(r, json_get(r.doc, link, "platform"), "link.platform", false, true);
  }
}

}  // namespace kvc
