// The builtins of raw addresses, system calls and targets, which the
// runtime's own modules use: address_of, the loads, stores, atomics and
// element addresses of an Address(T) ("__addr_" builtins), __syscall,
// __code_address and __target; and std::pointer_to, which every program
// may use. The checker has admitted each call's form; nothing is tested
// again here.
#include <string>
#include <vector>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

NodeId arg_at(const Lowerer& L, NodeId n, int64_t i) { return lo::nat(L, lo::view<CallNode>(L, n).args(), i); }

// The argument lowered and loaded through its references.
ValueId loaded(Lowerer& L, NodeId a) { return autoderef(L, ValueId(lower_expr(L, NodeId(a))), ty(L, NodeId(a))); }

// T of an argument of type Address(T) (or a reference to one).
TypeId pointee(Lowerer& L, NodeId a) {
  const TypeId p = rs(L, TypeId(L.ck->deref_all(ty(L, NodeId(a)))));
  return rs(L, type_as<PtrTy>(L.ck->types(), p).pointee);
}

// An Address of a 128-bit integer has no load, store or atomic width.
TypeId narrow_pointee(Lowerer& L, NodeId n, NodeId a) {
  const TypeId T = pointee(L, a);
  if (L.ck->is_wide(TypeId(T))) wide_address_error(L, NodeId(n));
  return T;
}

bool is_array(Lowerer& L, TypeId t) { return tk(L.ck->types(), rs(L, TypeId(L.ck->deref_all(TypeId(t))))) == G_TK_ARRAY; }

// The data pointer of an array record (its word at byte 16).
ValueId array_data(Lowerer& L, ValueId arr) { return ins(L, G_K_HLOAD, arr, 16, 8); }

// address_of: an array's data pointer, a string's bytes followed by a
// NUL; of a reference to a number, the reference itself (the number's
// address), never the number read as a string.
ValueId lower_address_of(Lowerer& L, NodeId n) {
  const NodeId x = arg_at(L, n, 0);
  const TypeId t = ty(L, NodeId(x));
  if (is_array(L, t)) return array_data(L, loaded(L, x));
  if (tk(L.ck->types(), rs(L, TypeId(L.ck->deref_all(TypeId(t))))) == G_TK_STRING) return rtcall1(L, G_RT_STR_C, loaded(L, x));
  return lower_expr(L, NodeId(x));
}

ValueId lower_addr_load(Lowerer& L, NodeId n) {
  const NodeId a = arg_at(L, n, 0);
  const TypeId T = narrow_pointee(L, n, a);
  return ins(L, G_K_LOAD, loaded(L, a), 0, prim_wd(L, TypeId(T)));
}

ValueId lower_addr_store(Lowerer& L, NodeId n) {
  const NodeId a = arg_at(L, n, 0);
  const TypeId T = narrow_pointee(L, n, a);
  const ValueId p = loaded(L, a);
  const ValueId v = lower_expr(L, NodeId(arg_at(L, n, 1)));
  store_wd(L, ValueId(p), 0, ValueId(v), prim_wd(L, TypeId(T)), 0);
  return konst(L, 0);
}

// The operation number of an atomic on an address.
int64_t atomic_op(const std::string& op) {
  static constexpr const char* kOps[] = {"atomic_load", "atomic_store", "exchange", "cas",
                                         "fetch_add",   "fetch_sub",    "fetch_and", "fetch_or"};
  for (int64_t i = 0; i < 8; i++)
    if (op == kOps[i]) return i + 1;
  return 9;  // fetch_xor
}

// __addr_ + an operation (address, values..., ordering): one `atomic`
// whose code is operation * 100 + width * 10 + ordering.
ValueId lower_addr_atomic(Lowerer& L, NodeId n, const std::string& op, int64_t nv) {
  const TypeTable& TT = L.ck->types();
  const NodeId a = arg_at(L, n, 0);
  const ValueId p = loaded(L, a);
  const TypeId T = TypeId(narrow_pointee(L, n, a));
  const int64_t width = type_as<IntTy>(TT, T).width;
  const bool is_signed = type_as<IntTy>(TT, T).is_signed;
  const int64_t order = lo::view<IntLit>(L, arg_at(L, n, nv + 1)).value();
  std::vector<ValueId> ops{p};
  for (int64_t i = 1; i <= nv; i++) ops.push_back(lower_expr(L, NodeId(arg_at(L, n, i))));
  const int64_t code = atomic_op(op) * 100 + width * 10 + order;
  const ValueId v = ins(L, G_K_ATOMIC, code, val_list(L, ops), 0);
  if (op != "atomic_store" && is_signed && width < 8) return ins(L, G_K_EXT, v, width, 1);
  return v;
}

// __addr_at scales the index by the element's size (checked for
// overflow); __addr_byte_at adds it as it is.
ValueId lower_addr_at(Lowerer& L, NodeId n, bool bytes) {
  const NodeId a = arg_at(L, n, 0);
  const ValueId p = loaded(L, a);
  const ValueId i = lower_expr(L, NodeId(arg_at(L, n, 1)));
  ValueId off = i;
  if (!bytes) {
    const int64_t s = prim_bytes(L, TypeId(narrow_pointee(L, n, a)));
    if (s != 1) {
      const ValueId size = konst(L, s);
      ins(L, G_K_CHKOVF, G_O_STAR * 32 + int_shape(L, TypeId(G_TY_I64)), i, size);
      off = ins(L, G_K_BIN, G_O_STAR, i, size);
    }
  }
  return ins(L, G_K_BIN, G_O_PLUS, p, off);
}

const std::string& literal_text(Lowerer& L, NodeId a) { return lo::str_text(L, lo::view<StrLit>(L, a).text()); }

// __syscall("name", arguments...): a `ccall` of "SYS_" and the name in
// upper case, marked as a system call by -1; the installation's macro
// files give the name its number.
ValueId lower_syscall(Lowerer& L, NodeId n) {
  const ListId args = lo::view<CallNode>(L, n).args();
  std::vector<ValueId> ops;
  for (int64_t i = 1, na = lo::nlen(L, args); i < na; i++) ops.push_back(loaded(L, lo::nat(L, args, i)));
  const NameId name = L.inst.name(syscall_symbol(literal_text(L, arg_at(L, n, 0))));
  return ins(L, G_K_CCALL, name, val_list(L, ops), -1);
}

ValueId lower_code_address(Lowerer& L, NodeId n) {
  const auto f = lo::view<Ident>(L, arg_at(L, n, 0));
  const int64_t name = f.bound().raw() > 0 ? f.bound().raw() : f.name().raw();
  return ins(L, G_K_FNADDR, name, 0, 0);
}

ValueId lower_target(Lowerer& L, NodeId n) {
  return konst(L, target_matches(L.target_name, literal_text(L, arg_at(L, n, 0))) ? 1 : 0);
}

// pointer_to(&x): the address of a struct or a number is the reference
// itself; an array's is its data pointer.
ValueId lower_pointer_to(Lowerer& L, NodeId n) {
  const NodeId r = arg_at(L, n, 0);
  const ValueId v = lower_expr(L, NodeId(r));
  if (!is_array(L, ty(L, NodeId(r)))) return v;
  return array_data(L, autoderef(L, ValueId(v), ty(L, NodeId(r))));
}

bool starts(const std::string& s, std::string_view p) { return s.size() > p.size() && s.compare(0, p.size(), p) == 0; }

}  // namespace

std::string syscall_symbol(const std::string& name) {
  std::string s = "SYS_";
  for (char c : name) s += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return s;
}

bool target_matches(const std::string& target, const std::string& name) {
  if (name == target) return true;
  for (const std::string& part : target_parts_of(target))
    if (name == part) return true;
  return false;
}

bool lower_addr_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v) {
  const int64_t nv = starts(name, "__addr_") ? CheckedProgram::addr_atomic_nv(name.substr(7)) : -1;
  const bool ours = name == "address_of" || name == "__addr_load" || name == "__addr_store" || nv >= 0 ||
                    name == "__addr_at" || name == "__addr_byte_at" || name == "__syscall" ||
                    name == "__code_address" || name == "__target" || name == "pointer_to";
  if (!ours) return false;
  // A call the checker went on past a softened error has no sound meaning;
  // the statement that holds it traps instead, so this is a safety net.
  if (L.ck->refused_call(n)) not_lowered(L, n, "the builtin " + name);
  if (name == "address_of") v = lower_address_of(L, n);
  else if (name == "__addr_load") v = lower_addr_load(L, n);
  else if (name == "__addr_store") v = lower_addr_store(L, n);
  else if (nv >= 0) v = lower_addr_atomic(L, n, name.substr(7), nv);
  else if (name == "__addr_at" || name == "__addr_byte_at") v = lower_addr_at(L, n, name == "__addr_byte_at");
  else if (name == "__syscall") v = lower_syscall(L, n);
  else if (name == "__code_address") v = lower_code_address(L, n);
  else if (name == "__target") v = lower_target(L, n);
  else v = lower_pointer_to(L, n);
  return true;
}

}  // namespace kvc
