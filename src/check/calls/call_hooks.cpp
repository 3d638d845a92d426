// Services the call checks ask of the global-borrow notes: a call of a
// named function notes the globals borrowed at it (kind 0).
#include "check/checker.h"
#include "syntax/tree_access.h"

namespace kvc {

void gb_note(Checker& ck, NodeId call, DeclId callee) { gb_note(ck, call, 0, DeclId(callee).raw()); }

}  // namespace kvc
