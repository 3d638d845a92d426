// Default values: the value of a declaration without an initialiser, of a
// struct field that a literal leaves out, and of the elements of a new
// fixed-length array. Zeroed memory already holds the default of most
// types (numbers, optionals, references); strings, arrays, structs and
// unions need code.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

namespace {

// The stack holds the declarations of structs whose defaults are being filled right now. The test
// looks at the declaration alone, so two instances of one generic struct count as the same.
bool on_default_stack(const Lowerer& L, int64_t decl) {
  for (int32_t d : L.default_stack)
    if (d == decl) return true;
  return false;
}

}  // namespace

ValueId lower_default(Lowerer& L, TypeId T) {
  const TypeId r = rs(L, T);
  const TypeTable& tt = L.ck->types();
  switch (tk(tt, r)) {
    case G_TK_STRING: return ValueId(ins(L, G_K_RTSYM, G_RT_EMPTY_STR, 0, 0));
    case G_TK_ARRAY: {
      const Term term = len_term(tt, r);
      const int64_t len_node = type_as<ArrayTy>(tt, r).len_node.raw();
      ValueId n;
      if (!term.is_none())
        n = term_value(L, term);
      else if (len_node != 0)
        n = lower_expr(L, NodeId(len_node));
      else
        n = konst(L, 0);
      const TypeId E = rs(L, type_as<ArrayTy>(tt, r).elem);
      const int64_t es = elem_size(L, TypeId(E));
      const ValueId a = rtcall2(L, G_RT_ARR_NEW, n, konst(L, es));
      // An array without a length, or with literal length 0, has no elements to fill. A length
      // that comes from an expression goes on to fill_elems, whose loop tests it at run time.
      if ((term.is_none() || term == Term::literal(0)) && len_node == 0) return ValueId(a);
      fill_elems(L, a, TypeId(E), es);
      return ValueId(a);
    }
    case G_TK_STRUCT: {
      // Ends the recursion for a struct that contains itself: while A is being filled, a field of
      // type A gets the word 0 instead of another block.
      if (on_default_stack(L, type_as<StructTy>(tt, r).decl.raw())) return ValueId(konst(L, 0));
      const ValueId b = struct_block(L, TypeId(r));
      fill_defaults(L, ValueId(b), TypeId(r));
      return ValueId(b);
    }
    case G_TK_UNION: return ValueId(konst(L, int64_t{1} << 48));
    case G_TK_SHARED: {
      const TypeId P = rs(L, TypeId(L.ck->deref_all(TypeId(r))));
      return ValueId(shared_new(L, TypeId(P), tkind(L, TypeId(P)) == G_TK_ATOMIC ? konst(L, 0) : lower_default(L, TypeId(P))));
    }
    case G_TK_SEALED: {
      const TypeId P = rs(L, type_as<SealedTy>(tt, r).payload);
      return ValueId(sealed_new(L, TypeId(P), lower_default(L, TypeId(P)), NodeId::none()));
    }
    default: return ValueId(konst(L, 0));
  }
}

// Writes the default of each field into existing storage, either a new struct block or an array
// element. The declaration stays on default_stack until the last field is done, since
// lower_default and default_nonzero consult it for nested types.
void fill_defaults(Lowerer& L, ValueId block, TypeId T) {
  const TypeId s = rs(L, T);
  L.default_stack.push_back(static_cast<int32_t>(type_as<StructTy>(L.ck->types(), s).decl.raw()));
  for (int64_t i = 0, n = nfields(L, TypeId(s)); i < n; i++) {
    const NodeId e = field_default(L, s, i);
    if (inline_field(L, TypeId(s), i)) {
      if (!e.is_none())
        inline_init(L, block, TypeId(s), i, NodeId(e), ValueId(-1));
      else
        zero_inline(L, block, TypeId(s), i);
      continue;
    }
    store_field(L, block, 0, TypeId(s), i, field_default_value(L, NodeId(e), field_type(L, TypeId(s), i)));
  }
  L.default_stack.pop_back();
}

ValueId field_default_value(Lowerer& L, NodeId e, TypeId ft) {
  if (e.is_none()) return lower_default(L, ft);
  no_conversion(L, e, ft);
  return ValueId(own(L, e, lower_expr(L, e)));
}

// Must agree with lower_default: on false, fill_elems emits no loop and the elements keep their
// zeroed memory. True may be overcautious: an explicit initialiser counts even when it is 0, and
// so does a struct field whose own fields are all zero.
bool default_nonzero(Lowerer& L, TypeId T) {
  const TypeId r = rs(L, T);
  switch (tk(L.ck->types(), r)) {
    case G_TK_STRING:
    case G_TK_ARRAY:
    case G_TK_UNION:
    case G_TK_SHARED:
    case G_TK_SEALED: return true;
    case G_TK_STRUCT: {
      // Also ends a recursion: with A holding a fixed array of A, filling A asks about element
      // type A, gets false here, and the elements stay zero.
      if (on_default_stack(L, type_as<StructTy>(L.ck->types(), r).decl.raw())) return false;
      for (int64_t i = 0, n = nfields(L, TypeId(r)); i < n; i++) {
        if (!field_default(L, r, i).is_none()) return true;
        if (inline_field(L, TypeId(r), i)) continue;
        switch (tkind(L, field_type(L, TypeId(r), i))) {
          case G_TK_STRING:
          case G_TK_ARRAY:
          case G_TK_STRUCT:
          case G_TK_UNION:
          case G_TK_SHARED:
          case G_TK_SEALED: return true;
          default: break;
        }
      }
      return false;
    }
    default: return false;
  }
}

// Every element of a new array gets a default of its own: a loop over the
// length word, a struct element filled in place, any other element stored.
void fill_elems(Lowerer& L, ValueId arr, TypeId E, int64_t size) {
  if (!default_nonzero(L, E)) return;
  // Array and index live in slots because the head and body blocks read them afresh on every
  // round.
  const int32_t as = new_slot(L);
  ins(L, G_K_SETLOCAL, as, arr, 0);
  const int32_t is = new_slot(L);
  ins(L, G_K_SETLOCAL, is, konst(L, 0), 0);
  const BlockId head = blk_new(L), body = blk_new(L), exit = blk_new(L);
  jump(L, head);
  L.cur = head;
  // The length is tested before the body, so an empty array stores nothing. With length 3 the body
  // runs for 0, 1 and 2, and the index 3 leaves.
  const ValueId n = ins(L, G_K_HLOAD, ins(L, G_K_LOCAL, as, 0, 0), 0, 8);
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_LT, ins(L, G_K_LOCAL, is, 0, 0), n), body, exit);
  L.cur = body;
  const ValueId data = ins(L, G_K_HLOAD, ins(L, G_K_LOCAL, as, 0, 0), 16, 8);
  const ValueId p = ins(L, G_K_ELEMADDR, data, ins(L, G_K_LOCAL, is, 0, 0), size);
  if (tkind(L, E) == G_TK_STRUCT) {
    // A struct element lies in the array's own storage, so its fields are written at p and no
    // separate block is made.
    fill_defaults(L, ValueId(p), E);
  } else {
    store_elem(L, ValueId(p), 0, lower_default(L, E), size);
  }
  // Emitted wherever the element's lowering left L.cur: a nested array ends in its own exit block,
  // and the step and the jump back belong there.
  ins(L, G_K_SETLOCAL, is, ins(L, G_K_BIN, G_O_PLUS, ins(L, G_K_LOCAL, is, 0, 0), konst(L, 1)), 0);
  jump(L, head);
  L.cur = exit;
}

}  // namespace kvc
