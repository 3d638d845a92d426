// Debug information under -g: the ".file" lines, the end label of every
// written function and the DWARF 4 compile unit with its subprograms.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ir/ids.h"

namespace kvc {

struct Emitter;
struct EmitSource;
struct PathState;

// The label written right after function fn's last instruction under -g.
std::string debug_fn_end(FuncId fn);

// The compile unit's name: the recorded path of the first file after the
// prelude, of the prelude when it is the only file, "" without files.
std::string debug_unit_name(const std::vector<std::string>& files, const PathState& paths);

// The compilation directory: the value of PWD, or "." when it is empty.
std::string debug_comp_dir(const std::string& pwd);

// One ".file" line per loaded file, numbered from 1 (the prelude).
void emit_debug_files(const std::vector<std::string>& files, const PathState& paths, Emitter& e);

// The abbreviation table and the compile unit, one subprogram per written
// function; nothing when no function is written.
void emit_debug_info(EmitSource& src, Emitter& e);

}  // namespace kvc
