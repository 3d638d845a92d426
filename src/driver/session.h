// The state of the compiler process: what one compilation resets at its
// start, and what persists across the compilations of one process (a
// package build enters compile_main again).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "codegen/paths.h"
#include "driver/frontend.h"
#include "driver/load.h"
#include "codegen/regs.h"
#include "link/link.h"
#include "pkg/listing.h"
#include "pkg/package.h"
#include "resolve/resolve.h"
#include "support/target.h"
#include "syntax/diag.h"
#include "verify/verify.h"

namespace kvc {

// The verifier's switches: its modes of one compilation.
using VerifyFlags = VerifyModes;

// Switches of the driver module itself and of the phases that the driver
// sets and never resets.
struct DriverState {
  std::string exe_arg;  // the name kvc was started under
  std::string home;     // the installation the last compilation found
  bool mem_report = false;
  bool allocs_report = false;
  bool cover = false;
  bool bce_report = false;
  std::string sfi_mutant;
  std::string fs_backend;
  bool doc_brief = false;
  int64_t mem_last = 0;
  int64_t mem_last_n = 0;
  std::vector<std::string> prelude_paths;
  std::vector<std::string> prelude_names;
  size_t prelude_macros_len = 0;  // the length of the macro files' text in front
};

struct Session {
  DiagState diag;
  PathState paths;
  QuerySettings rf;
  VerifyFlags verify;
  DriverState drv;
  PkgState pkg;
  LoadState load;
  LinkState link;
  FrontState front;
  RegTables regs;  // the register sets of the target's processor
};

// Where a compilation stops: after listing the program file's tokens
// (--tokens), after resolution with the syntax tree (--ast) or the count of
// what was parsed (--parse-only), after checking (--check-only), or after
// lowering with the IR (--ir). None goes on to make code.
enum class StopStage : uint8_t { None, Tokens, Ast, ParseOnly, CheckOnly, Ir };

// The values of one compilation, set by the compile options.
struct CompileValues {
  std::string program;
  StopStage stop = StopStage::None;
  std::string output;
  std::string target;
  std::string home_given;
  std::string provenance_text;
  std::string provenance_package;
  std::vector<std::string> provenance_files;
  std::vector<std::pair<std::string, std::string>> doc_pages;
  std::string profile;
  std::string monitor_text;
  bool profile_ffi = false;  // the profile allows C code: (ffi allow)
  bool mon_polls = false;    // the profile gives a cpu share: the monitor polls
  bool runtime = false;
  bool native_parts = false;
  int mask_index = -1;
  bool debug = false;
  bool release = false;
  bool verbose = false;
  bool verify = false;
  int optimise = 1;
};

// The phases' entry points take the records they read and write; these
// forms hand them over from the session.
inline void resolve_modules(Session& s, ParserState& ps, const LoadContext& lc) {
  resolve_modules(s.diag, s.rf, ps, lc);
}
inline int manifest_main(Session& s, const std::vector<std::string>& args) {
  return manifest_main(s.pkg, s.diag, args);
}

}  // namespace kvc
