// The KIR dump of --ir: every function of the Kir as a header line, its
// blocks with one line per instruction and the block's terminator line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ir/kir.h"
#include "syntax/intern.h"

namespace kvc {

// The whole program's text; `files` is the file table (paths by index).
void dump_kir(const Kir& k, const Interner& names, const std::vector<std::string>& files,
              std::string& out);

// One function's text, as the whole program's text shows it.
void dump_kir_fn(const Kir& k, const Interner& names, const std::vector<std::string>& files,
                 FuncId f, std::string& out);

// One instruction without its leading value name.
std::string ir_inst(const Kir& k, const Interner& names, ValueId v);

// Texts of an opcode, an operator code, a name id, a value and a line stamp.
std::string ir_op_name(int64_t op);
std::string ir_bin_op(int64_t code);
std::string ir_name(const Interner& names, int64_t id);
std::string ir_val(int64_t v);
std::string ir_place(const std::vector<std::string>& files, int64_t stamp);

}  // namespace kvc
