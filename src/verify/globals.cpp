// The initial values of the program's globals: each is verified as an
// expression (its own obligations) and stored into its declared type, so a
// refined global cannot start outside its range. A global without an
// initial value starts as zero.
#include "verify/verifier.h"

namespace kvc {

void verify_globals(Verifier& v) {
  v.cur_fn = DeclId::none();
  state_reset_atoms(v.st);
  for (int64_t g : v.cp.globals()) {
    const auto d = view<VarDecl>(v, NodeId(g));
    const TypeId T = !d.type().is_none() ? v.cp.ty_of(d.type()) : TypeId(0);
    const BoundedValue val = !d.init().is_none() ? vexpr(v, d.init()) : val_const(0);
    store_check(v, NodeId(g), val, T);
  }
}

}  // namespace kvc
