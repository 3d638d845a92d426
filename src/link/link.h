// Running the platform's tools: the assembler and linker of each target,
// the tool search on PATH, and the scratch directory.
#pragma once
#include <string>
#include <vector>

#include "syntax/diag.h"

namespace kvc {

// The switches of linking and the inputs of the isolation check of a
// confined program (set by the back end after emission).
struct LinkState {
  bool verbose = false;  // print every command before it runs
  bool debug = false;    // -g: separate object and dsymutil on macOS
  bool sfi_on = false;
  std::vector<std::string> sfi_mon_labels;
  std::vector<std::string> sfi_prog_labels;
  std::string sfi_main;
  std::vector<std::string> sfi_entries;
  // The entries that the prelude writes as a jump to the monitor's routine
  // of the same name (sys_write to __kivo_mon_write, and so on).
  std::vector<std::string> sfi_stubs;
  std::vector<std::string> sfi_c_names;
  std::vector<std::string> sfi_mon_globals;
  // The installation's object of the runtime, linked in place of the text
  // [rt_begin, rt_end) of the program's assembly; "" when the text is
  // assembled whole.
  std::string rt_object;
  size_t rt_begin = 0;
  size_t rt_end = 0;
};

// What linking reads of the process: the diagnostics' state (for the
// message format), its own switches, and the --sfi-mutant name.
struct LinkContext {
  const DiagState& diag;
  LinkState& st;
  const std::string& sfi_mutant;
};

// The instruction-set part of a target name: the text after its first "-".
std::string isa_of(const std::string& target);

// TMPDIR, else "/tmp", always ending in "/".
std::string scratch_dir();

// Prints "  " and the command on standard error when verbose.
void show(const LinkState& st, const std::vector<std::string>& cmd);

// Runs a tool: a name with "/" directly, otherwise the first executable
// file of that name on PATH ("/usr/bin:/bin" when PATH is empty; an empty
// piece is "."). Returns the exit status, or -1 when no such tool could be
// started; a status of 127 counts as not found. A tool runs at most once.
int run_tool(const LinkState& st, const std::vector<std::string>& cmd);

// run_tool, reporting E0008 when the tool is missing or fails: 0 or 1.
int step(const LinkContext& c, const std::vector<std::string>& cmd);

// Assembles and links the text into the executable `output` for the target;
// `stem` names the scratch files and appears in messages. Returns 0, or 1
// after it has reported the error.
int link_program(const LinkContext& c, const std::string& text, const std::string& output,
                 const std::string& target, const std::string& stem, bool verbose);

int link_linux(const LinkContext& c, const std::string& s, const std::string& o,
               const std::string& output, const std::string& tisa, const std::string& hisa,
               bool host_linux, bool have_object);
int link_none(const LinkContext& c, const std::string& s, const std::string& o,
              const std::string& output, const std::string& hisa);

}  // namespace kvc
