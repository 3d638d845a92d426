// The inputs of the heap-allocation analyses, taken from the checked
// program and the finished Kir: the parser's record and file table, and
// the checked program's answer to what a drop runs, and the findings a
// failed proof is reported to.
#include "check/checked_program.h"
#include "ir/allocs.h"
#include "lower/lower.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

AllocInputs alloc_inputs(const CheckedProgram& ck, CheckFindings& found, const Kir& kir) {
  AllocInputs in{ck.parser(), ck.diag(), kir, {}, {}, {}, {}, {}};
  in.fn_label = [&ck](int64_t name) { return "K_" + lab(ck.nm(NameId(name))); };
  in.drop_methods = [&ck](int64_t t) { return ck.drop_methods_of(TypeId(t)); };
  in.report = [&found](int64_t decl, const std::string& message) { found.err(NodeId(decl), "E0718", message); };
  return in;
}

}  // namespace kvc
