/*
 * Hashes a type by walking through its wrappers to the type they end in, mixing in each kind on
 * the way and, at the end, what tells declarations, integers and floats apart.
 */
#include "instantiate/type_shape.h"

#include "check/checked_program.h"
#include "instantiate/instantiator.h"

namespace kvc {

uint64_t type_shape(Instantiator& inst, const TypeTable& types, TypeId t) {
  uint64_t h = 0xCBF29CE484222325ull;
  // A chain of wrappers is walked down to the type it ends in.
  for (;;) {
    const TypeId r = inst.resolve(t);
    const int64_t k = tk(types, r);
    h = shape_mix(h, static_cast<uint64_t>(k));
    switch (k) {
      case G_TK_ARRAY: case G_TK_REF: case G_TK_OPT: case G_TK_SEALED:
        t = type_as<InnerTy>(types, r).inner;
        continue;
      case G_TK_STRUCT: case G_TK_IFACE: case G_TK_UNION: case G_TK_ENUM:
        return shape_mix(h, static_cast<uint64_t>(type_as<DeclTy>(types, r).decl.raw()));
      case G_TK_INT: {
        const IntTy i = type_as<IntTy>(types, r);
        // Width and sign share one word without clashing: width 32 gives 65 when signed and 64
        // when unsigned.
        return shape_mix(h, static_cast<uint64_t>(i.width) * 2 + (i.is_signed ? 1 : 0));
      }
      case G_TK_FLOAT: return shape_mix(h, r == TY_F32 ? 1 : 0);
      default: return h;
    }
  }
}

}  // namespace kvc
