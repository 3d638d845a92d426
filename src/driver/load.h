// Source loading: the built-in prelude, the program file and every module
// it imports, depth first, each parsed into the compilation's one syntax
// tree and registered in the file table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/home.h"
#include "syntax/parser.h"

namespace kvc {

struct Session;

// What the loader notes about every file it loads; never reset by the
// loader, so the flags gather over a whole process.
struct LoadState {
  bool saw_float = false;  // a float literal, or the type f32 or f64
  bool saw_wide = false;   // the identifier i128 or u128
  bool saw_fs = false;     // an identifier "__fs_..."
  bool saw_proc = false;   // "__proc_..."
  bool saw_term = false;   // "__term_..."
  bool saw_net = false;    // "__net_..."
  bool core_loaded = false;
  // What each name's text says, by name id, for the names looked at so far.
  std::vector<uint8_t> name_flags;
};

// The prelude's text: the tuple structs "2" to "8", the built-in failure
// types in tag order, and Result.
extern const std::string_view G_PRELUDE;

// Registers the file, lexes and parses it, notes the flags, and loads each
// of its imports in order.
void load_file(Session& s, ParserState& ps, LoadContext& lc, const std::string& path,
               SourceText text);

// Loads an imported file once; returns its file index. E0208 when neither
// the path nor the path with ".kv" gives text.
int64_t import_file(Session& s, ParserState& ps, LoadContext& lc, const std::string& path,
                    const std::string& imp, int64_t from, int64_t line, const std::string& hint);

// Loads a source file of the installation (rt/core.kv first, once).
void load_runtime(Session& s, ParserState& ps, LoadContext& lc, const std::string& name);

// Loads the prelude as the file "<prelude>", with the prelude flag set.
void load_prelude(Session& s, ParserState& ps, LoadContext& lc);

// The file index of the path when it names a file already loaded (the
// same text, or the same file on disk); -1 when none.
int64_t loaded_index(const LoadContext& lc, const std::string& path);
bool is_std(std::string_view imp);
bool is_absolute(std::string_view path);

}  // namespace kvc
