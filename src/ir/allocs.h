// Heap allocations in the finished KIR: the --allocs report of every
// allocating instruction, and the proof that each #noalloc function
// allocates nothing, neither itself nor through the functions it calls
// directly or through the drop methods its drops run (E0718).
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "ir/kir.h"
#include "syntax/diag.h"
#include "syntax/intern.h"
#include "syntax/parser.h"

namespace kvc {

// What the analyses read after lowering: the parser's record (names, the
// #noalloc list, the tree), the file table, the finished Kir, lowering's
// queue of generic instances (for each, its generic declaration and its
// name id), and three questions only the checked program answers: the
// symbol of the function of a name id, the drop methods that dropping a
// value of a type runs (declarations, each once), and the report of a
// finding at a declaration (an E0718, which ends the compilation unless
// that code is softened).
struct AllocInputs {
  const ParserState& ps;
  const DiagState& diag;
  const Kir& kir;
  std::vector<int64_t> inst_decl;
  std::vector<int64_t> inst_name;
  std::function<std::string(int64_t name)> fn_label;
  std::function<std::vector<int64_t>(int64_t type)> drop_methods;
  std::function<void(int64_t decl, const std::string& message)> report;
};

// The Kir's function names, interned, and the function index of each name
// id (none where no function has that name; the later of two equal names wins).
struct FuncIndex {
  Interner names;
  std::vector<FuncId> fn;
};

// The text naming what the instruction allocates, "" when it does not.
std::string alloc_what(const AllocInputs& in, ValueId v);
// "file:line" of the instruction's line stamp, "(no line)" without one.
std::string where_of(const AllocInputs& in, ValueId v);
// The function's instructions, block by block in block-list order.
std::vector<ValueId> insts_of(const AllocInputs& in, FuncId fn);
FuncIndex funcs_new(const AllocInputs& in);
// The function with that name, none when no function has it.
FuncId func_of(FuncIndex& index, const std::string& name);
// The name under which the Kir records the function of a name id.
std::string label_of(const AllocInputs& in, NameId name);
// The name without its leading "K_".
std::string shown(const std::string& name);

// One line per allocating instruction of every function; 0.
int print_allocs(const AllocInputs& in, std::ostream& out);
// Proves every #noalloc function (each generic one per lowered instance);
// the first finding is an E0718 unless that code is softened; 0.
int check_noalloc(AllocInputs& in);
// The walk over direct calls (and the drop methods of dropped values)
// from one root, on behalf of declaration d.
int check_from(AllocInputs& in, FuncIndex& index, int64_t d, FuncId root);
// Reports the finding in function f at declaration d, with the call path
// from the root through the reached-from marks.
void noalloc_error(AllocInputs& in, int64_t d, FuncId root, const IdVec<FuncId, FuncId>& reached,
                   FuncId f, const std::string& message);

}  // namespace kvc
