// Heap allocations in the finished KIR: the --allocs report of every
// allocating instruction, and the proof that each #noalloc function
// allocates nothing, neither itself nor through the functions it calls
// directly or through the drop methods its drops run (E0718).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "check/checker.h"
#include "ir/kir.h"
#include "syntax/intern.h"

namespace kvc {

// What the analyses read after lowering: the checker (the #noalloc list,
// names, the file table, error reporting), the finished Kir, and lowering's
// queue of generic instances (for each, its generic declaration and its
// name id).
struct AllocInputs {
  Checker& ck;
  const Kir& kir;
  std::vector<int64_t> inst_decl;
  std::vector<int64_t> inst_name;
};

// The Kir's function names, interned, and the function index of each name
// id (-1 where no function has that name; the later of two equal names wins).
struct FuncIndex {
  Interner names;
  std::vector<int32_t> fn;
};

// The drop methods that dropping a value of type t runs, each once, in the
// order first met: a struct's own, then those of what it holds (fields,
// elements, the cases of an interface or union, the payloads of optionals
// and Shared values). Each type is walked once.
std::vector<int64_t> drop_methods_of(Checker& ck, int64_t t);

// The text naming what the instruction allocates, "" when it does not.
std::string alloc_what(const AllocInputs& in, int32_t v);
// "file:line" of the instruction's line stamp, "(no line)" without one.
std::string where_of(const AllocInputs& in, int32_t v);
// The function's instructions, block by block in block-list order.
std::vector<int32_t> insts_of(const AllocInputs& in, int32_t fn);
FuncIndex funcs_new(const AllocInputs& in);
// The function with that name, -1 when none.
int32_t func_of(FuncIndex& index, const std::string& name);
// The name under which the Kir records the function of a name id.
std::string label_of(const AllocInputs& in, int64_t name);
// The name without its leading "K_".
std::string shown(const std::string& name);

// One line per allocating instruction of every function; 0.
int print_allocs(const AllocInputs& in, std::ostream& out);
// Proves every #noalloc function (each generic one per lowered instance);
// the first finding is an E0718 unless that code is softened; 0.
int check_noalloc(AllocInputs& in);
// The walk over direct calls (and the drop methods of dropped values)
// from one root, on behalf of declaration d.
int check_from(AllocInputs& in, FuncIndex& index, int64_t d, int32_t root);
// Reports the finding in function f at declaration d, with the call path
// from the root through the reached-from marks.
void noalloc_error(AllocInputs& in, int64_t d, int32_t root, const std::vector<int32_t>& reached,
                   int32_t f, const std::string& message);

}  // namespace kvc
