// The drop and clone routines, one per distinct type: a reference-counted
// value is released or retained by the runtime; an interface or union by
// its case's routine; a struct field by field; an array element by
// element. Each routine takes the value in rdi (and a clone returns the
// copy there); a zero value comes back at once.
#include <utility>

#include "check/checked_program.h"
#include "codegen/emit_syntax.h"
#include "codegen/emit_types.h"
#include "codegen/emitter.h"

namespace kvc {
namespace {

std::string num(int64_t n) { return std::to_string(n); }
void label_k(Emitter& e, int64_t x) { put(e, "Lk" + num(x) + ":\n"); }

// The kinds a single runtime call releases or retains.
bool rc_kind(const EmitSource& src, TypeId r) {
  const CheckedProgram& ck = src.ck;
  const int64_t k = tk(ck.types(), r);
  // emit_drop_fn and emit_clone_fn both test this first, so a kind that is retained on clone is
  // also released on drop. A kind listed for one side only would unbalance the counts.
  return k == G_TK_STRING || k == G_TK_FN || ck.is_wide(r) || k == G_TK_VIEW ||
         k == G_TK_SHARED || k == G_TK_WEAK || k == G_TK_SEALED;
}

// The symbol of the struct's own drop method, "" when it has none. A
// generic drop method needs the instance lowering made for the type.
std::string drop_method_symbol(EmitSource& src, TypeId st) {
  const CheckedProgram& ck = src.ck;
  const int64_t m = ck.drop_method(arg_decl(ck, st));
  if (m < 0) return "";
  // A zero term entry takes the method's own declared name; otherwise the name comes from the
  // parallel lists drop_instance_types and drop_instances, matched by type at the same index.
  if (ck.types().term[static_cast<size_t>(st.raw())] == 0)
    return call_label(ck, FnDecl{std::as_const(ck).tree(), NodeId(m)}.name());
  // A generic drop method runs as the instance lowering made for the type.
  for (size_t i = 0; i < src.low.drop_instance_types.size(); i++)
    if (same_type(src, TypeId(src.low.drop_instance_types[i]), st))
      return call_label(ck, NameId(src.low.drop_instances[i]));
  // A missing instance is reported rather than returned as "", because callers read "" as "no drop
  // method" and would leave the call out without a word.
  not_built("the drop method instance of '" + ck.type_name(st) + "'");
}

// Releases the droppable fields of the struct whose address is in `slot`
// (fields stored in place hold nothing to release).
void release_fields(EmitSource& src, Emitter& e, TypeId st, int slot) {
  const CheckedProgram& ck = src.ck;
  const Layouts& lay = src.low.layouts;
  const TypeId key = layout_key(src, st);
  const std::string method = drop_method_symbol(src, st);
  if (!method.empty()) {
    // With slot 0 the caller has just stored rdi there, so rdi still holds the struct's address
    // and no reload is written. The method runs before the field releases below, so it still sees
    // its fields intact.
    if (slot != 0) line(e, "_LDL rdi, " + num(slot));
    line(e, "_CALL " + method);
  }
  const int64_t n = nfields(lay, key);
  for (int64_t i = 0; i < n; i++) {
    const TypeId t = src.inst.resolve(ck.field_ty(st, i));
    if (!src.inst.droppable(t) || inline_field(lay, key, i)) continue;
    const int64_t d = drop_label(src, e, t);
    // The struct's address is reloaded from its slot for each field, since the call before it may
    // have overwritten the registers.
    line(e, "_LDL rsi, " + num(slot));
    line(e, "_LD rdi, rsi, " + num(field_off(lay, key, i)));
    line(e, "_CALL Ld" + num(d));
  }
}

// Whether release_fields has anything to do for a struct: its own drop
// method, or a droppable field that is not stored in place.
bool releases_fields(EmitSource& src, TypeId st) {
  const CheckedProgram& ck = src.ck;
  const Layouts& lay = src.low.layouts;
  const TypeId key = layout_key(src, st);
  // This must answer as release_fields acts: if it said false for a struct with work to do, the
  // array drop would skip its element walk and leak what the elements hold.
  if (!drop_method_symbol(src, st).empty()) return true;
  for (int64_t i = 0, n = nfields(lay, key); i < n; i++)
    if (src.inst.droppable(src.inst.resolve(ck.field_ty(st, i))) && !inline_field(lay, key, i)) return true;
  return false;
}

// One case of an interface's or union's clone: the copy of its payload.
void clone_case(EmitSource& src, Emitter& e, TypeId t, int64_t) {
  // The payload is in rdi on entry and its clone is left in rdi, where emit_clone_fn puts the tag
  // back on.
  line(e, "_CALL Lc" + num(clone_label(src, e, t)));
}

}  // namespace

// Tells whether cloning a value of this type takes a call to its clone routine. On false, the
// callers here carry the value's bits over unchanged.
bool copied(const EmitSource& src, TypeId t) {
  const CheckedProgram& ck = src.ck;
  if (src.inst.is_agg(t)) return true;
  TypeId r = src.inst.resolve(t);
  // An optional is judged by its payload, so an optional string is copied like a string while an
  // optional of a plain number falls through to false.
  if (tk(ck.types(), r) == G_TK_OPT) r = rc_payload(src, r);
  if (ck.is_wide(r)) return true;
  switch (tk(ck.types(), r)) {
    case G_TK_VIEW:
    case G_TK_SHARED:
    case G_TK_WEAK:
    case G_TK_SEALED:
    case G_TK_STRING:
      return true;
    case G_TK_FN:
      // Function values need a clone call only when the program has nested functions; otherwise
      // the word itself serves as the copy.
      return ck.nested_fns();
    default:
      return false;
  }
}

// Writes one drop routine under two labels, the readable kivo_drop_ name and the Ld name that
// other routines call. The frame cases keep the value in slot 0, because the calls they make may
// overwrite rdi.
void emit_drop_fn(EmitSource& src, Emitter& e, TypeId type, int64_t label) {
  const CheckedProgram& ck = src.ck;
  const TypeId r = src.inst.resolve(type);
  const int64_t k = tk(ck.types(), r);
  const int64_t x = new_label(e);
  put(e, "kivo_drop_" + num(label) + ":\nLd" + num(label) + ":\n");
  if (rc_kind(src, r)) {
    // A jump rather than a call: no frame has been entered, so the runtime routine returns
    // straight to this routine's caller.
    line(e, "_JMP rt_str_release");
    return;
  }
  if (k == G_TK_IFACE || k == G_TK_UNION) {
    line(e, "_BZ rdi, Lk" + num(x));
    iface_split(e);
    const std::vector<IfaceCase> cases = iface_cases(src, r);
    for (const IfaceCase& c : cases) {
      const int64_t d = drop_label(src, e, c.type);
      // Each case branches directly into its own drop routine with the payload in rdi, and that
      // routine's return serves as this one's. It works only because no frame is open here. A tag
      // that matches no case falls through to the return.
      line(e, "_BEQI rsi, " + num(c.tag) + ", Ld" + num(d));
    }
    label_k(e, x);
    line(e, "_RET");
    return;
  }
  if (k == G_TK_TASK) {
    line(e, "_ENTER 2");
    line(e, "_BZ rdi, Lk" + num(x));
    line(e, "_STL rdi, 0");
    line(e, "_CALL rt_task_drop");
    // The task's result sits in the handle at offset 24, so it is released before rt_handle_free
    // gives the handle back.
    const TypeId res = src.inst.resolve(arg_type(ck, r));
    if (src.inst.droppable(res)) {
      const int64_t d = drop_label(src, e, res);
      line(e, "_LDL rsi, 0");
      line(e, "_LD rdi, rsi, 24");
      line(e, "_CALL Ld" + num(d));
    }
    line(e, "_LDL rdi, 0");
    line(e, "_CALL rt_handle_free");
    label_k(e, x);
    line(e, "_LEAVE");
    return;
  }
  line(e, "_ENTER 4");
  line(e, "_BZ rdi, Lk" + num(x));
  line(e, "_STL rdi, 0");
  if (k == G_TK_STRUCT) {
    release_fields(src, e, r, 0);
    const TypeId key = layout_key(src, r);
    // A struct without fields is never allocated: its clone is the static rt_empty_obj, which must
    // not reach rt_free.
    if (nfields(src.low.layouts, key) > 0) {
      line(e, "_LDL rdi, 0");
      // The size must match the one emit_clone_fn allocates: a struct of 16 bytes is allocated as
      // 24 and freed as 24.
      line(e, "_LI rsi, " + num(struct_bytes(src.low.layouts, key) + 8));
      line(e, "_CALL rt_free");
    }
  } else if (k == G_TK_ARRAY) {
    line(e, "_LD rsi, rdi, 32");
    // A nonzero word at offset 32 skips the whole release: elements, element storage and header
    // all stay.
    line(e, "_BNZ rsi, Lk" + num(x));
    const TypeId el_t = src.inst.resolve(ck.elem_of(r));
    // Elements stored in the array's own bytes whose fields hold nothing to
    // release need no walk.
    const bool walk = tk(ck.types(), el_t) == G_TK_STRUCT ? releases_fields(src, el_t) : src.inst.droppable(el_t);
    if (walk) {
      // The loop index lives in slot 1 and the header's address in slot 0, both reloaded on each
      // pass because the element's release makes calls. The length is the header's word 0 and the
      // element storage its word 16.
      const int64_t h = new_label(e), z = new_label(e);
      line(e, "_LI rdi, 0");
      line(e, "_STL rdi, 1");
      label_k(e, h);
      line(e, "_LDL rsi, 1");
      line(e, "_LDL rdi, 0");
      line(e, "_LD rdx, rdi, 0");
      line(e, "_BGE rsi, rdx, Lk" + num(z));
      line(e, "_LD rdi, rdi, 16");
      if (tk(ck.types(), el_t) == G_TK_STRUCT) {
        // Struct elements lie in the storage itself, so the element's address is computed, not
        // loaded: index 2 with 24-byte elements gives storage + 48. Slot 2 keeps it for
        // release_fields.
        line(e, "_MULI rsi, " + num(elem_size(src.low.layouts, layout_key(src, el_t))));
        line(e, "_ADD rdi, rsi");
        line(e, "_STL rdi, 2");
        release_fields(src, e, el_t, 2);
      } else {
        const int64_t d = drop_label(src, e, el_t);
        line(e, "_LDX rdi, rdi, rsi");
        line(e, "_CALL Ld" + num(d));
      }
      line(e, "_LDL rsi, 1");
      line(e, "_ADDI rsi, 1");
      line(e, "_STL rsi, 1");
      line(e, "_JMP Lk" + num(h));
      label_k(e, z);
    }
    // The storage is freed by the header's word 8 times the element size in word 24, not by the
    // length in word 0: 4 and 8 give 32 bytes. The 48-byte header goes last, since the storage's
    // address and size are read from it.
    line(e, "_LDL rdi, 0");
    line(e, "_LD rsi, rdi, 8");
    line(e, "_LD rdx, rdi, 24");
    line(e, "_MUL rsi, rdx");
    line(e, "_LD rdi, rdi, 16");
    line(e, "_CALL rt_free");
    line(e, "_LDL rdi, 0");
    line(e, "_LI rsi, 48");
    line(e, "_CALL rt_free");
  }
  label_k(e, x);
  line(e, "_LEAVE");
}

// Writes one clone routine under its kivo_clone_ and Lc labels. In the struct and array cases slot
// 0 holds the source and slot 1 the copy; array loops also use slot 2 for the index and slot 3 for
// an element's address.
void emit_clone_fn(EmitSource& src, Emitter& e, TypeId type, int64_t label) {
  const CheckedProgram& ck = src.ck;
  const TypeId r = src.inst.resolve(type);
  const int64_t k = tk(ck.types(), r);
  const int64_t m = new_label(e);
  put(e, "kivo_clone_" + num(label) + ":\nLc" + num(label) + ":\n");
  if (rc_kind(src, r)) {
    line(e, "_JMP rt_str_retain");
    return;
  }
  if (k == G_TK_IFACE || k == G_TK_UNION) {
    const int64_t j = new_label(e);
    line(e, "_ENTER 2");
    line(e, "_BZ rdi, Lk" + num(m));
    iface_split(e);
    // The tag is saved across the payload's clone, which may overwrite rsi. Afterwards it is
    // shifted back above bit 48 and joined to the new payload, so tag 3 becomes 3 << 48.
    line(e, "_STL rsi, 0");
    iface_dispatch(src, e, r, "rsi", j, nullptr, clone_case);
    label_k(e, j);
    line(e, "_LDL rsi, 0");
    line(e, "_SHLI rsi, 48");
    line(e, "_OR rdi, rsi");
    label_k(e, m);
    line(e, "_LEAVE");
    return;
  }
  line(e, "_ENTER 4");
  line(e, "_BZ rdi, Lk" + num(m));
  line(e, "_STL rdi, 0");
  if (k == G_TK_STRUCT) {
    const Layouts& lay = src.low.layouts;
    const TypeId key = layout_key(src, r);
    const int64_t n = nfields(lay, key);
    if (n != 0) {
      line(e, "_LI rdi, " + num(struct_bytes(lay, key) + 8));
      line(e, "_CALL rt_alloc");
    } else {
      line(e, "_LA rdi, rt_empty_obj");
    }
    line(e, "_STL rdi, 1");
    // An extern or packed struct holds only numbers and such structs and
    // arrays in place: its bytes are its copy.
    const bool bytes = layout_struct(ck, r);
    if (bytes) {
      line(e, "_LDL rsi, 0");
      line(e, "_LI rdx, " + num(struct_bytes(lay, key)));
      line(e, "_CALL rt_memcpy");
      line(e, "_LDL rdi, 1");
    }
    // Every field is loaded and stored at its own offset and width; those that need it pass
    // through their clone routine in between, which takes and returns the value in rdi.
    for (int64_t i = 0; i < n && !bytes; i++) {
      const int64_t off = field_off(lay, key, i), wd = field_wd(lay, key, i);
      line(e, "_LDL rsi, 0");
      load_w(e, "rdi", "rsi", off, wd);
      const TypeId t = src.inst.resolve(ck.field_ty(r, i));
      if (copied(src, t)) line(e, "_CALL Lc" + num(clone_label(src, e, t)));
      line(e, "_LDL rsi, 1");
      store_w(e, "rdi", "rsi", off, wd);
    }
  } else {
    // The new array gets the source's length (word 0) and element size (word 24).
    line(e, "_LD rsi, rdi, 24");
    line(e, "_LD rdi, rdi, 0");
    line(e, "_CALL rt_arr_new");
    line(e, "_STL rdi, 1");
    const TypeId el_t = ck.elem_of(r);
    const bool el_struct = tk(ck.types(), src.inst.resolve(el_t)) == G_TK_STRUCT;
    // Elements that are single words needing a clone are cloned one at a time. Other arrays are
    // copied as one block, and struct elements are then repaired in place.
    if (copied(src, el_t) && !el_struct) {
      const int64_t h = new_label(e), z = new_label(e);
      const int64_t c = clone_label(src, e, el_t);
      line(e, "_LI rdi, 0");
      line(e, "_STL rdi, 2");
      label_k(e, h);
      line(e, "_LDL rsi, 2");
      line(e, "_LDL rdi, 0");
      line(e, "_LD rdx, rdi, 0");
      line(e, "_BGE rsi, rdx, Lk" + num(z));
      line(e, "_LD rdi, rdi, 16");
      line(e, "_LDX rdi, rdi, rsi");
      line(e, "_CALL Lc" + num(c));
      // rdi holds the cloned element here, so the destination is worked out in rsi and rdx only.
      line(e, "_LDL rsi, 1");
      line(e, "_LD rsi, rsi, 16");
      line(e, "_LDL rdx, 2");
      line(e, "_STX rdi, rsi, rdx");
      line(e, "_LDL rsi, 2");
      line(e, "_ADDI rsi, 1");
      line(e, "_STL rsi, 2");
      line(e, "_JMP Lk" + num(h));
      label_k(e, z);
    } else {
      line(e, "_LDL rsi, 0");
      line(e, "_LD rdx, rsi, 0");
      line(e, "_LD rcx, rsi, 24");
      // The block copy covers length times element size, so 3 elements of 8 bytes copy 24 bytes.
      line(e, "_MUL rdx, rcx");
      line(e, "_LD rsi, rsi, 16");
      line(e, "_LDL rdi, 1");
      line(e, "_LD rdi, rdi, 16");
      line(e, "_CALL rt_memcpy");
      // After the block copy, fields in the new elements still refer to the source's values; this
      // walk replaces them with clones.
      if (el_struct) emit_clone_inline(src, e, src.inst.resolve(el_t));
    }
  }
  line(e, "_LDL rdi, 1");
  // The label stands after the load of slot 1, so a zero input returns with rdi still zero instead
  // of reading a slot that was never set.
  label_k(e, m);
  line(e, "_LEAVE");
}

// Emits a loop over the copied array, not the source. It relies on the frame of emit_clone_fn: the
// copy's header in slot 1, with slots 2 and 3 free for the index and the element's address.
void emit_clone_inline(EmitSource& src, Emitter& e, TypeId st) {
  const CheckedProgram& ck = src.ck;
  std::vector<int64_t> fields;
  const Layouts& lay = src.low.layouts;
  const TypeId key = layout_key(src, st);
  const int64_t n = nfields(lay, key);
  for (int64_t i = 0; i < n; i++)
    if (copied(src, src.inst.resolve(ck.field_ty(st, i)))) fields.push_back(i);
  // With no field to clone, the block copy already made is complete and no loop is written.
  if (fields.empty()) return;
  const int64_t s = elem_size(lay, key);
  const int64_t h = new_label(e), z = new_label(e);
  line(e, "_LI rdi, 0");
  line(e, "_STL rdi, 2");
  label_k(e, h);
  line(e, "_LDL rsi, 2");
  line(e, "_LDL rdi, 1");
  line(e, "_LD rdx, rdi, 0");
  line(e, "_BGE rsi, rdx, Lk" + num(z));
  for (int64_t i : fields) {
    const int64_t c = clone_label(src, e, src.inst.resolve(ck.field_ty(st, i)));
    line(e, "_LDL rdi, 1");
    line(e, "_LD rdi, rdi, 16");
    line(e, "_LDL rsi, 2");
    line(e, "_MULI rsi, " + num(s));
    line(e, "_ADD rdi, rsi");
    // The element's address is saved before the clone call so that the result can be stored back
    // into the same field afterwards.
    line(e, "_STL rdi, 3");
    line(e, "_LD rdi, rdi, " + num(8 * i));
    line(e, "_CALL Lc" + num(c));
    line(e, "_LDL rsi, 3");
    line(e, "_ST rdi, rsi, " + num(8 * i));
  }
  line(e, "_LDL rsi, 2");
  line(e, "_ADDI rsi, 1");
  line(e, "_STL rsi, 2");
  line(e, "_JMP Lk" + num(h));
  label_k(e, z);
}

}  // namespace kvc
