// What a call may write: after a call the verifier forgets what the callee
// may have changed through its arguments (fresh atoms for a local, dropped
// path rows for its fields, only the masked fields of a struct local
// handed whole to a parameter with a write mask), never deleting a fact.
// Also the classifiers the call and loop rules share (read-only builtins,
// value types, the arguments a named callee may write, an argument's
// length atom), and the tracked fields an argument carries into a
// callee's specification.
#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"

namespace kvc {

namespace {

// Every local a closure shares with its function (captured by reference):
// a call that may run the closure may write it.
// The closures' captures are gathered once: a call costs the captures
// shared, not the closures of the program.
void kill_shared_captures(Verifier& v) {
  if (!v.shared_captures_known) {
    const SyntaxTree& t = v.tree();
    for (int64_t c = 0; c < v.cp.closure_count(); c++) {
      const CheckedProgram::ClosureRow row = v.cp.closure_row(ClosureId(c));
      for (int64_t j = 0; j < syn::nlen(t, row.captures); j++) {
        const bool copied = j < syn::nlen(t, row.capture_copies) && syn::nat(t, row.capture_copies, j) == 1;
        if (!copied) v.shared_captures.push_back(NameId(syn::nat(t, row.captures, j)));
      }
    }
    v.shared_captures_known = true;
  }
  for (const NameId name : v.shared_captures) {
    if (name_entry(v.st, 2, name) == 0) continue;
    const TypeId ty(name_entry(v.st, 2, name));
    set_name(v.st, 0, name, new_atom(v.st, range_lo(v, ty), range_hi(v, ty), is_wide_u64(v, ty)));
    set_name(v.st, 1, name, new_atom(v.st, 0, G_LEN_MAX));
    kill_paths(v.st, name);
  }
}

}  // namespace

DeclId call_target(Verifier& v, NodeId call) {
  const DeclId d = named_callee(v.cp, call);
  return !d.is_none() && syn::kind(v.tree(), d) == G_D_FN ? d : DeclId::none();
}

bool reads_only(const std::string& s) {
  return s == "len" || s == "copy" || s == "hash" || s == "equal" || s == "same" || s == "low_bits" ||
         s == "__str_load64" || s == "__str_word";
}

bool is_value(Verifier& v, TypeId t) {
  if (t.raw() <= 0) return false;
  const int64_t k = tkind(v, t);
  return k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_STRING || k == G_TK_ENUM ||
         k == G_TK_FLOAT || k == G_TK_DUR;
}

std::vector<uint8_t> arg_writes(Verifier& v, NodeId call) {
  const SyntaxTree& t = v.tree();
  const int64_t n = syn::nlen(t, view<CallNode>(v, call).args());
  std::vector<uint8_t> flags(static_cast<size_t>(n), 1);
  const DeclId d = call_target(v, call);
  if (d.is_none()) return flags;
  const ListId params = view<FnDecl>(v, d).params();
  int64_t k = 0;
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) != G_D_PARAM || view<ParamDecl>(v, p).compile_time() != 0) continue;
    if (k < n && view<ParamDecl>(v, p).is_mut() == 0) flags[static_cast<size_t>(k)] = 0;
    k++;
  }
  return flags;
}

int64_t arg_len(Verifier& v, NodeId arg) {
  const SyntaxTree& t = v.tree();
  if (!has_len(v, arg)) return 0;
  const TypeId T = v.cp.expr_type(arg);
  if (T.raw() > 0) {
    const TypeId d = v.cp.resolve(v.cp.deref_all(T));
    if (d.raw() > 0 && tk(v.cp.types(), d) == G_TK_ARRAY && len_term(v.cp.types(), d).is_literal())
      return 0;
  }
  const int64_t k = syn::kind(t, arg);
  if (k == G_E_REF) {
    const auto r = view<RefNode>(v, arg);
    const NameId x = r.root();
    if (name_entry(v.st, 2, x) == 0) return 0;
    const int64_t n = syn::nlen(t, r.path());
    if (n == 0) return name_entry(v.st, 1, x);
    const NodeId seg(syn::nat(t, r.path(), 0));
    if (n == 1 && syn::kind(t, seg) == G_SEG_FIELD && path_root(v, x))
      return path_len(v.st, x, view<SegField>(v, seg).field());
    return 0;
  }
  if (k == G_E_IDENT || k == G_E_FIELD) return len_of(v, arg);
  return 0;
}

void call_kills(Verifier& v, NodeId call) {
  const SyntaxTree& t = v.tree();
  const ListId args = view<CallNode>(v, call).args();
  const std::vector<uint8_t> flags = arg_writes(v, call);
  if (call_writes_shared(v, call)) kill_shared_refs(v);
  for (int64_t i = 0; i < syn::nlen(t, args); i++) {
    const NodeId a(syn::nat(t, args, i));
    const int64_t k = syn::kind(t, a);
    // A struct local handed whole to a parameter with a write mask loses
    // only the masked fields' paths.
    if (k == G_E_REF) {
      if (view<RefNode>(v, a).is_mut() == 0) continue;
      const int64_t m = arg_fields(v, call, i, a);
      if (m >= 0) kill_mask(v, view<RefNode>(v, a).root(), m);
      else ref_kills(v, a);
      continue;
    }
    if (k == G_E_TMPREF || flags[static_cast<size_t>(i)] == 0) continue;
    if (is_value(v, v.cp.expr_type(a))) continue;
    const NameId root = place_root_local(v, a);
    if (root.raw() == 0) continue;
    const int64_t ff = k == G_E_FIELD ? first_field(v, a) : -1;
    if (k == G_E_FIELD && ff >= 0 && path_root(v, root)) {
      kill_field(v.st, root, NameId(ff));
      continue;
    }
    if (k == G_E_IDENT) {
      const int64_t m = arg_fields(v, call, i, a);
      if (m >= 0) {
        kill_mask(v, root, m);
        continue;
      }
    }
    if (k == G_E_IDENT && name_entry(v.st, 2, root) != 0) {
      const TypeId ty(name_entry(v.st, 2, root));
      set_name(v.st, 0, root, new_atom(v.st, range_lo(v, ty), range_hi(v, ty), is_wide_u64(v, ty)));
      set_name(v.st, 1, root, new_atom(v.st, 0, G_LEN_MAX));
    }
    kill_paths(v.st, root);
  }
  // A closure that shares a local with its function may run in any call
  // that is not of a read-only builtin and write that local.
  kill_shared_captures(v);
}

}  // namespace kvc
