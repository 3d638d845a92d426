// The front end's runtime sources: the table of known targets, the
// runtime modules a program needs, and the file-system backend that
// --fs-backend puts behind the program's file primitives.
#pragma once
#include <string>
#include <vector>

#include "support/target.h"

namespace kvc {

struct Session;
struct CompileValues;
struct ParserState;
struct LoadContext;

// What the front end decided about the runtime sources of one build.
struct FrontState {
  bool fs_rename = false;   // the program's file primitives go to the backend
  std::string fs_file;      // the path the backend module was loaded under
  bool fs_runtime = false;  // the file-system modules were loaded
  bool proc_runtime = false;
  bool term_runtime = false;
  bool net_runtime = false;
};

// The standard library's directory as diagnostics show it, ending in "/":
// "" without an installation, "std/" for a home that normalizes to nothing
// (such as "."), "/std/" for the root.
std::string std_dir_of(const std::string& home);

// Rewrites the file primitives named by the tokens of the file being
// loaded ("__fs_X" to "__fsb_X", "__write_file" to "__fsb_write_file").
void fs_rename(Session& s, ParserState& ps);

// Fails with E0005 for an --fs-backend value that is not FILE:TYPE; the
// offset of the ":" between them.
size_t check_fs_backend(const std::string& v);

// Loads the interface module and the backend that --fs-backend names;
// returns the backend's type name.
std::string fs_backend_load(Session& s, ParserState& ps, LoadContext& lc);

// Loads the binding module with its import of the backend's type.
void fs_bound_load(Session& s, ParserState& ps, LoadContext& lc, const std::string& type);

// Loads the runtime's source modules that the program's files call for.
void load_runtime_modules(Session& s, ParserState& ps, LoadContext& lc, const CompileValues& cv);
// The system halves of the std/fs, std/process and std/term modules the
// program imports; "type" is the --fs-backend type, "" for none.
void load_os_modules(Session& s, ParserState& ps, LoadContext& lc, const CompileValues& cv, const std::string& type);

}  // namespace kvc
