// The verifier's report operations, which decide by mode whether an
// unproven obligation stops the compilation, becomes a counted report line
// or only sets a flag; the fix lines it suggests; the proof marks lowering
// reads; and the value ranges of types.
#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"

namespace kvc {

void verify_reset(VerifyModes& m) { m = VerifyModes{}; }

// ---- reports ---------------------------------------------------------------------------------

namespace {

void report_line(Verifier& v, NodeId node, const std::string& msg) {
  v.modes.count++;
  const SyntaxTree& t = v.tree();
  report(v.diag, file_name(v.diag, syn::file(t, node)) + ":" + std::to_string(syn::line(t, node)) + ": " + msg);
}

}  // namespace

void verr(Verifier& v, NodeId node, const std::string& code, const std::string& msg) {
  if (v.modes.quiet) {
    v.modes.assumed_fail = true;
    return;
  }
  if (!v.modes.report) v.found.err(node, code, msg);  // returns only when softened
  report_line(v, node, msg);
}

void verr_checked(Verifier& v, NodeId node, const std::string& code, const std::string& msg) {
  if (v.modes.quiet) return;
  verr(v, node, code, msg);
}

void verr_spec(Verifier& v, NodeId node, const std::string& code, const std::string& msg) {
  if (v.modes.quiet) {
    v.modes.assumed_fail = true;
    return;
  }
  v.found.err(node, code, msg);
}

void vfix(Verifier& v, NodeId node, const std::string& kind) {
  if (!v.diag.fix_mode) return;
  const SyntaxTree& t = v.tree();
  const int64_t start = syn::span_start(t, node), end = syn::span_end(t, node);
  if (start < 0 || end <= 0) return;
  fix_line(v.diag, kind, syn::file(t, node), start, end, "");
}

void mark_proven(Verifier& v, NodeId node, bool ok) { v.found.mark_proven(node, ok); }
void mark_nonneg(Verifier& v, NodeId node, bool ok) { v.found.mark_nonneg(node, ok); }

void vunbuilt(Verifier& v, NodeId node, const std::string& what) {
  const SyntaxTree& t = v.tree();
  fatal_help(syn::file(t, node), syn::line(t, node), syn::span_start(t, node), syn::span_end(t, node), "E0099",
             what + " is not built yet", "");
}

// ---- type ranges -----------------------------------------------------------------------------

int64_t tkind(Verifier& v, TypeId t) {
  if (t.raw() < 0 || t.raw() >= v.cp.types().size()) return -1;
  const TypeId r = v.cp.resolve(t);
  if (r.raw() < 0 || r.raw() >= v.cp.types().size()) return -1;
  return tk(v.cp.types(), r);
}

namespace {

// The resolved type, or none when there is none.
TypeId resolved(Verifier& v, TypeId t) {
  if (t.raw() < 0 || t.raw() >= v.cp.types().size()) return TypeId::none();
  const TypeId r = v.cp.resolve(t);
  return r.raw() >= 0 && r.raw() < v.cp.types().size() ? r : TypeId::none();
}

int64_t refine_lo(Verifier& v, TypeId r) { return v.cp.types().lo[static_cast<size_t>(r.raw())]; }
int64_t refine_hi(Verifier& v, TypeId r) { return v.cp.types().hi[static_cast<size_t>(r.raw())]; }

}  // namespace

int64_t base_lo(Verifier& v, TypeId t) {
  const TypeId r = resolved(v, t);
  if (r.is_none()) return G_V_MIN;
  const TypeTable& T = v.cp.types();
  const int64_t k = tk(T, r);
  if (k == G_TK_BOOL || k == G_TK_CHAR) return 0;
  if (k != G_TK_INT) return G_V_MIN;
  if (!type_as<IntTy>(T, r).is_signed) return 0;
  const int64_t n = type_as<IntTy>(T, r).width;
  return n >= 8 ? G_V_MIN : -(int64_t{1} << (8 * n - 1));
}

int64_t base_hi(Verifier& v, TypeId t) {
  const TypeId r = resolved(v, t);
  if (r.is_none()) return G_V_MAX;
  const TypeTable& T = v.cp.types();
  const int64_t k = tk(T, r);
  if (k == G_TK_BOOL) return 1;
  if (k == G_TK_CHAR) return 0x10FFFF;
  if (k != G_TK_INT) return G_V_MAX;
  const int64_t n = type_as<IntTy>(T, r).width;
  if (n >= 8) return G_V_MAX;
  return type_as<IntTy>(T, r).is_signed ? (int64_t{1} << (8 * n - 1)) - 1 : (int64_t{1} << (8 * n)) - 1;
}

int64_t range_lo(Verifier& v, TypeId t) {
  const TypeId r = resolved(v, t);
  return r.is_none() ? G_V_MIN : vmax(base_lo(v, r), refine_lo(v, r));
}

int64_t range_hi(Verifier& v, TypeId t) {
  const TypeId r = resolved(v, t);
  return r.is_none() ? G_V_MAX : vmin(base_hi(v, r), refine_hi(v, r));
}

bool is_refined(Verifier& v, TypeId t) {
  if (t.raw() < 0 || t.raw() >= v.cp.types().size()) return false;
  return int_refined(v.cp.types(), t);
}

// Values of these types can lie beyond the i64 range the verifier counts
// in: a u64 above 2^63 - 1, a 128-bit integer. Their top G_V_MAX (and a
// 128-bit integer's bottom) is no bound, only the end of what is counted.
bool is_wide_u64(Verifier& v, TypeId t) {
  const TypeId r = resolved(v, t);
  if (r.is_none() || tk(v.cp.types(), r) != G_TK_INT) return false;
  const IntTy n = type_as<IntTy>(v.cp.types(), r);
  if (n.width < 8 || (n.width == 8 && n.is_signed)) return false;
  return n.width > 8 || open_top(v.cp.types(), r);
}

TypeId node_type(Verifier& v, NodeId node) {
  if (node.is_none()) return TypeId(0);
  const TypeId t = v.cp.expr_type(node);
  if (t.raw() <= 0) return TypeId(0);
  const TypeId r = resolved(v, t);
  return r.is_none() ? TypeId(0) : r;
}

bool big_u64(Verifier& v, NodeId node) {
  if (syn::kind(v.tree(), node) != G_E_INT) return false;
  if (view<IntLit>(v, node).value() >= 0) return false;
  const TypeId t = node_type(v, node);
  if (t.raw() <= 0) return false;
  const TypeTable& T = v.cp.types();
  return tk(T, t) == G_TK_INT && type_as<IntTy>(T, t).width == 8 && !type_as<IntTy>(T, t).is_signed;
}

}  // namespace kvc
