// Arguments taken late: a reference to a field path of a named variable is
// taken after the later arguments that have effects, so that it sees the
// place those effects leave (f(&s.a, g()) runs g() first). The callers
// leave a placeholder at the argument's position and fill it afterwards.
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

bool late_ref(Lowerer& L, ListId args, int64_t k) {
  const NodeId a = lo::nat(L, args, k);
  // A reference into a Shared borrows the cell where it stands: it is
  // taken there too.
  if (lo::kind(L, a) != G_E_REF || L.ck->sh_ref_at(a) >= 0) return false;
  const ListId path = lo::view<RefNode>(L, a).path();
  const int64_t n = lo::nlen(L, path);
  if (n == 0) return false;
  for (int64_t i = 0; i < n; i++)
    if (lo::kind(L, lo::nat(L, path, i)) != G_SEG_FIELD) return false;
  for (int64_t j = k + 1, na = lo::nlen(L, args); j < na; j++)
    if (!is_pure_expr(L, NodeId(lo::nat(L, args, j)))) return true;
  return false;
}

}  // namespace kvc
