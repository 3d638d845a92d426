// Assembling and linking per target. Each tool runs as a child process that
// is waited for before the next starts; every error is reported here with
// no position and the operation returns 1.
#include "link/link.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/a64obj.h"
#include "link/sfi.h"
#include "link/x64obj.h"
#include "link/x64x.h"
#include "support/files.h"
#include "support/process.h"
#include "support/target.h"

namespace kvc {

namespace {

int run_once(const std::vector<std::string>& cmd) {
  int status = run_child(cmd);
  return status == 127 ? -1 : status;
}

// Drops the symbols of the program's local labels (every name that starts
// with "L") from a validated object, in place: the linker then has fewer
// to copy and the executable is smaller. The K_ function symbols stay for
// the debugger, addr2line and the profiler. When objcopy is missing or
// declines, the object is linked as it is.
void drop_label_symbols(const LinkState& st, const std::string& objcopy, const std::string& o) {
  run_tool(st, {objcopy, "--wildcard", "--strip-symbol=L*", o});
}

// The program's scratch text when the runtime's object is linked: the text
// without the runtime's part, its kivo_main made global for the object's
// entry to reach. On x86-64 the program's frequent macro lines are
// expanded here (KIVO_MACROS=1 leaves them to the assembler), which
// assembles the same instructions in less time, and the program's labels
// are named as the assembler's local ones, which it keeps out of the
// object: they were dropped after assembly all the same.
std::string own_text(const LinkState& st, const std::string& text, bool x64) {
  std::string_view program = std::string_view(text).substr(st.rt_end);
  std::string own = text.substr(0, st.rt_begin);
  if (x64 && env_or_empty("KIVO_MACROS") != "1") {
    const size_t from = own.size();
    xx_expand(program, own);
    xx_local_labels(own, from);
  } else {
    own += program;
  }
  own += "\t.globl kivo_main\n";
  return own;
}

}  // namespace

std::string isa_of(const std::string& target) {
  size_t dash = target.find('-');
  return dash == std::string::npos ? "" : target.substr(dash + 1);
}

std::string scratch_dir() {
  std::string dir = env_or_empty("TMPDIR");
  if (dir.empty() && os_of(host_target()) == "kvos") dir = "/@~/.cache/kvc";
  if (dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

void show(const LinkState& st, const std::vector<std::string>& cmd) {
  if (!st.verbose) return;
  std::string line = " ";
  for (const auto& w : cmd) line += " " + w;
  eprintln(line);
}

int run_tool(const LinkState& st, const std::vector<std::string>& cmd) {
  show(st, cmd);
  const std::string& name = cmd[0];
  if (name.find('/') != std::string::npos) return run_once(cmd);
  for (const std::string& candidate : path_candidates(name)) {
    // Only a file that can be run is tried, and the first one that starts
    // is the tool: its status stands, whatever it is.
    if (!executable_file(candidate)) continue;
    std::vector<std::string> c = cmd;
    c[0] = candidate;
    const int status = run_child(c);
    if (status != -1) return status == 127 ? -1 : status;
  }
  return -1;
}

int step(const LinkContext& c, const std::vector<std::string>& cmd) {
  int status = run_tool(c.st, cmd);
  if (status == 0) return 0;
  if (status == -1)
    say_error(c.diag, "", "E0008", "cannot find " + cmd[0] + " on PATH");
  else
    say_error(c.diag, "", "E0008",
              cmd[0] + " failed (exit status " + std::to_string(status) + ")");
  return 1;
}

int link_linux(const LinkContext& c, const std::string& s, const std::string& o,
               const std::string& output, const std::string& tisa, const std::string& hisa,
               bool host_linux, bool have_object) {
  std::string triple = tisa == "x64" ? "x86_64-linux-gnu" : "aarch64-linux-gnu";
  std::string prefix = tisa == hisa ? "" : triple + "-";
  std::string as = env_or_empty("AS");
  if (as.empty()) as = prefix + "as";
  std::string ld = env_or_empty("LD");
  if (ld.empty()) ld = prefix + "ld";
  // The runtime's object goes first, so that its code lies below
  // rt_code_end, where the program's code starts.
  std::vector<std::string> inputs;
  if (!c.st.rt_object.empty()) inputs.push_back(c.st.rt_object);
  // The linker's command for the object o.
  auto ld_command = [&] {
    std::vector<std::string> cmd = {ld};
    if (c.st.sfi_on && tisa == "x64") cmd.insert(cmd.end(), {"-z", "separate-code"});
    cmd.insert(cmd.end(), inputs.begin(), inputs.end());
    cmd.insert(cmd.end(), {o, "-o", output});
    return cmd;
  };
  if (have_object) {
    const int status = run_tool(c.st, ld_command());
    if (status == 0) return 0;
    if (status > 0) {
      say_error(c.diag, "", "E0008", ld + " failed (exit status " + std::to_string(status) + ")");
      return 1;
    }
    // No linker: the tools are looked for in turn, as for a text the
    // assembler makes the object of.
  }
  if (host_linux) {
    int status = run_tool(c.st, {as, s, "-o", o});
    if (status == 0) {
      // A confined build is validated between assembling and linking. The
      // validator reads x86-64 read-only data as data: the linker is told
      // to keep it out of the code's segment whatever its own default.
      if (sfi_validate(c.diag, c.st, o, "linux-" + tisa)) return 1;
      drop_label_symbols(c.st, prefix + "objcopy", o);
      return step(c, ld_command());
    }
    if (status > 0) {
      say_error(c.diag, "", "E0008", as + " failed (exit status " + std::to_string(status) + ")");
      return 1;
    }
  }
  int status = 0;
  if (c.st.sfi_on) {
    // Assembled first, so that the object can be validated before it is linked.
    status = run_tool(c.st, {"clang", "--target=" + triple, "-c", s, "-o", o});
    if (status == 0) {
      if (sfi_validate(c.diag, c.st, o, "linux-" + tisa)) return 1;
      return step(c, {"clang", "--target=" + triple, "-nostdlib", "-static", "-fuse-ld=lld", o, "-o", output});
    }
  } else {
    std::vector<std::string> cmd = {"clang", "--target=" + triple, "-nostdlib", "-static", "-fuse-ld=lld"};
    cmd.insert(cmd.end(), inputs.begin(), inputs.end());
    cmd.insert(cmd.end(), {s, "-o", output});
    status = run_tool(c.st, cmd);
  }
  if (status == 0) return 0;
  if (status > 0) {
    say_error(c.diag, "", "E0008", "clang failed (exit status " + std::to_string(status) + ")");
    return 1;
  }
  if (host_linux)
    say_error(c.diag, "", "E0008",
              "no assembler and linker for linux-" + tisa + ": looked for " + as + " and " + ld +
                  ", then clang, on PATH");
  else
    say_error(c.diag, "", "E0008",
              "linking for linux-" + tisa + " here needs clang and ld.lld on PATH (not found)");
  return 1;
}

int link_none(const LinkContext& c, const std::string& s, const std::string& o,
              const std::string& output, const std::string& hisa) {
  std::string prefix = hisa == "arm64" ? "" : "aarch64-linux-gnu-";
  std::string as = env_or_empty("AS");
  if (as.empty()) as = prefix + "as";
  std::string ld = env_or_empty("LD");
  if (ld.empty()) ld = prefix + "ld";
  if (step(c, {as, s, "-o", o}) != 0) return 1;
  drop_label_symbols(c.st, prefix + "objcopy", o);
  return step(c, {ld, "-static", "-nostdlib", "-Ttext=0x40080000", "-e", "_start", o, "-o", output});
}

int link_program(const LinkContext& c, const std::string& text, const std::string& output,
                 const std::string& target, const std::string& stem, bool verbose) {
  c.st.verbose = verbose;
  std::string tos = os_of(target);
  std::string host = host_target();
  std::string hos = os_of(host);
  bool can = tos == hos || (tos == "none" && hos == "linux") || (tos == "linux" && hos == "macos");
  if (hos == "windows" || !can) {
    say_error(c.diag, "", "E0009",
              "kvc cannot link a " + target + " program on " + host + " yet: pass -o " + stem +
                  ".s and link it on the target (see the README)");
    return 1;
  }
  if (hos == "kvos") {
    say_error(c.diag, "", "E0009",
              "kvc cannot link on KvOS: write the assembly (-o " + stem +
                  ".s), then assemble and link it with kvasm (run kvasm -o " + stem + ".bin " +
                  stem + ".s)");
    return 1;
  }
  // Before any scratch file exists, so that nothing is left behind: a
  // mutant that is not one, or that finds nothing to change, stops here.
  std::string mutated;
  if (!c.sfi_mutant.empty()) {
    mutated = sfi_mutate(text, target, c.sfi_mutant);
    if (mutated.empty() || mutated == text) {
      say_error(c.diag, "", "E0007", "--sfi-mutant " + c.sfi_mutant + ": no such mutant, or nothing to change");
      return 1;
    }
  }
  const std::string& program = c.sfi_mutant.empty() ? text : mutated;
  // The runtime's object stands for its text only in a plain Linux build
  // on Linux: a confined build is validated as one object, as before.
  if (tos != "linux" || hos != "linux" || c.st.sfi_on || !c.sfi_mutant.empty() ||
      c.st.rt_end > program.size() || c.st.rt_begin > c.st.rt_end)
    c.st.rt_object.clear();
  // The scratch files live in a fresh private directory, so their names
  // cannot be foreseen and no existing file or link is ever written through.
  std::string base = scratch_dir();
  std::string dir = make_private_dir(base, "kvc-");
  std::string s = (dir.empty() ? base : dir) + "kvc-" + stem + ".s";
  std::string o = (dir.empty() ? base : dir) + "kvc-" + stem + ".o";
  const bool x64 = isa_of(target) == "x64";
  const std::string own = c.st.rt_object.empty() ? std::string() : own_text(c.st, program, x64);
  const std::string& assembly = c.st.rt_object.empty() ? program : own;
  if (dir.empty() || !write_new_file(s, assembly)) {
    say_error(c.diag, "", "E0006", "cannot write " + s);
    if (!dir.empty()) ::rmdir(dir.c_str());
    return 1;
  }
  // A native x86-64 build and an arm64 build (native or cross) write their
  // object themselves (a runtime object is linked only in a plain Linux
  // build on Linux), unless the text holds something the writer does not
  // know (or KIVO_AS=1 asks for the system assembler): the assembler then
  // makes it, as before, and -v names the line the writer stopped at.
  bool have_object = false;
  const bool arm64 = isa_of(target) == "arm64";
  if (!c.st.rt_object.empty() && ((x64 && isa_of(host) == "x64") || arm64) && !c.st.debug &&
      env_or_empty("KIVO_AS") != "1") {
    std::string object, refused;
    const bool made =
        x64 ? x64_write_object(assembly, object, &refused) : a64_write_object(assembly, object, &refused);
    have_object = made && write_new_file(o, object);
    if (!made && c.st.verbose) eprintln("  (the object writer left the text to the assembler at: " + refused + ")");
  }
  // The executable is linked beside the output and renamed over it only
  // when the link succeeded: a failed link leaves the old one as it was,
  // and a path is never removed before something complete replaces it.
  const OutputBeside made = output_beside(output);
  if (made.dir.empty()) {
    say_error(c.diag, "", "E0006", "cannot write output file '" + output + "'");
    remove_private_dir(dir, {"kvc-" + stem + ".s"});
    return 1;
  }
  const std::string& exe = made.path;
  int result = 0;
  if (tos == "none") {
    result = link_none(c, s, o, exe, isa_of(host));
  } else if (tos == "linux") {
    result = link_linux(c, s, o, exe, isa_of(target), isa_of(host), hos == "linux", have_object);
  } else {
    std::string arch = isa_of(target) == "x64" ? "x86_64" : "arm64";
    if (c.st.debug || c.st.sfi_on) {
      result = step(c, {"clang", "-arch", arch, "-c", s, "-o", o});
      if (result == 0 && sfi_validate(c.diag, c.st, o, target)) result = 1;
      if (result == 0) result = step(c, {"clang", "-arch", arch, o, "-o", exe});
    } else {
      result = step(c, {"clang", "-arch", arch, s, "-o", exe});
    }
  }
  if (result != 0) {
    drop_output(made);
    eprintln("  (the assembly is in " + s + ")");
    return result;
  }
  if (!put_output(made, output)) {
    say_error(c.diag, "", "E0006", "cannot write output file '" + output + "'");
    remove_private_dir(dir, {"kvc-" + stem + ".s", "kvc-" + stem + ".o"});
    return 1;
  }
  // The debugger's bundle is named after the executable: made in place.
  if (tos == "macos" && c.st.debug && step(c, {"dsymutil", output}) != 0) {
    eprintln("  (the assembly is in " + s + ")");
    return 1;
  }
  run_tool(c.st, {"rm", "-f", s, o});
  ::rmdir(dir.c_str());
  return 0;
}

}  // namespace kvc
