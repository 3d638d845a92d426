// Field write masks: for every run-time parameter of every function with a
// body, the fields of the parameter's struct that the function may write
// through it, directly or through the functions it hands the parameter on
// to. Built once per program before any function is verified; a call then
// forgets only those fields of the struct local it passes, and keeps what
// it knew of the others. Whatever the scan does not understand makes a
// mask -1 (any field, or the whole value), which forgets everything.
#include <utility>

#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"

namespace kvc {

namespace {

// Bits 0 to 62 name members; a struct of more members gets no mask.
constexpr int64_t kMaskBits = 63;

// The struct declaration a parameter's mask is about: a `mut` parameter of
// a function that is not async, whose declared type (resolved, through one
// reference) is a struct of at most 62 members. None when it gets no mask.
DeclId mask_struct_of(Verifier& v, DeclId fn, NodeId param) {
  const auto p = view<ParamDecl>(v, param);
  if (p.is_mut() == 0 || view<FnDecl>(v, fn).is_async() != 0 || p.type().is_none()) return DeclId::none();
  const TypeId T = through_ref(v, v.cp.ty_of(p.type()));
  if (T.raw() <= 0 || tk(v.cp.types(), T) != G_TK_STRUCT) return DeclId::none();
  const DeclId decl(type_as<DeclTy>(v.cp.types(), T).decl);
  return syn::nlen(v.tree(), view<StructDecl>(v, decl).members()) < kMaskBits ? decl : DeclId::none();
}

bool runtime_param(const SyntaxTree& t, NodeId p) {
  return syn::kind(t, p) == G_D_PARAM && ParamDecl{t, p}.compile_time() == 0;
}

// The slot of the callee parameter that receives a call's argument at
// position q, -1 when the call does not name a function with slots
// directly or the position lies past its parameters.
int64_t mask_slot(const Verifier& v, DeclId fn, int64_t q) {
  const VerifierState& s = v.st;
  const int64_t callee = fn.raw();
  if (callee <= 0 || q < 0 || callee >= static_cast<int64_t>(s.mask_base.size())) return -1;
  const int64_t base = s.mask_base[static_cast<size_t>(callee)];
  if (base == 0) return -1;
  const int64_t slot = base - 1 + q;
  if (slot >= static_cast<int64_t>(s.mask_owner.size()) || s.mask_owner[static_cast<size_t>(slot)] != callee) return -1;
  return slot;
}

// The scan of one function body for one parameter: the write mask grows
// with every field written through the parameter, becomes -1 at any use
// of the parameter as a whole, and every hand-over of the parameter to a
// callee's parameter is kept as an edge for the propagation.
struct MaskScan {
  MaskScan(Verifier& verifier, std::vector<int64_t>& edge_from, std::vector<int64_t>& edge_to)
      : v(verifier), from(edge_from), to(edge_to) {}
  Verifier& v;
  std::vector<int64_t>& from;
  std::vector<int64_t>& to;
  int64_t slot = 0;
  NameId param;
  DeclId decl;
  std::vector<std::pair<NodeId, uint8_t>> work;  // (node, flag 1: not a use of the whole value)
  std::vector<int64_t> kids;

  int64_t& mask() { return v.st.param_masks[static_cast<size_t>(slot)]; }
  const SyntaxTree& tree() const { return v.tree(); }

  // The bit of a field (a name id; -1 any field).
  void bit(int64_t field) {
    const int64_t i = field < 0 ? -1 : v.cp.field_index(decl, NameId(field));
    if (i < 0 || i >= kMaskBits) mask() = -1;
    else if (mask() != -1) mask() |= int64_t{1} << i;
  }

  // A place written: the field directly below the parameter, or the whole
  // parameter when the place reaches it through a dereference or is the
  // parameter itself. x.[f] of a loop over fields may be any field.
  void place(NodeId n) {
    int64_t e = -1;
    while (!n.is_none()) {
      const int64_t k = syn::kind(tree(), n);
      if (k == G_E_IDENT) {
        if (view<Ident>(v, n).name() == param) bit(e);
        return;
      }
      if (k == G_E_FIELD) {
        const auto f = view<FieldNode>(v, n);
        e = f.loop_var().raw() != 0 ? -1 : f.field().raw();
        n = f.base();
      } else if (k == G_E_INDEX) {
        e = -1;
        n = view<IndexNode>(v, n).base();
      } else if (k == G_E_DEREF) {
        e = -1;
        n = view<OperandNode>(v, n).operand();
      } else {
        return;
      }
    }
  }

  // A mutable reference rooted at the parameter: the field of its first
  // segment, or the whole parameter.
  void ref(NodeId n) {
    const ListId segs = view<RefNode>(v, n).path();
    if (segs.is_none() || syn::nlen(tree(), segs) == 0) {
      mask() = -1;
      return;
    }
    const NodeId first(syn::nat(tree(), segs, 0));
    if (syn::kind(tree(), first) != G_SEG_FIELD || view<SegField>(v, first).loop_var().raw() != 0) mask() = -1;
    else bit(view<SegField>(v, first).field().raw());
  }

  // A closure or nested function that captures the parameter may write it
  // wherever it runs; one the checker did not record is taken to.
  void captures(DeclId fn_decl) {
    const ClosureId row = v.cp.closure_of(fn_decl);
    if (row.is_none()) {
      mask() = -1;
      return;
    }
    const ListId names = v.cp.closure_row(row).captures;
    for (int64_t i = 0; !names.is_none() && i < syn::nlen(tree(), names); i++)
      if (syn::nat(tree(), names, i) == param.raw()) mask() = -1;
  }

  void edge(int64_t c) {
    if (c >= 0 && c < static_cast<int64_t>(v.st.param_masks.size())) {
      from.push_back(slot);
      to.push_back(c);
    } else {
      mask() = -1;
    }
  }

  void call(NodeId n) {
    const SyntaxTree& t = tree();
    const auto c = view<CallNode>(v, n);
    const NodeId g = c.callee();
    const DeclId callee = named_callee(v.cp, n);
    // A builtin: called directly by a name that declares nothing (a local
    // function value or a nested function is never one).
    const bool builtin = syn::kind(t, g) == G_E_IDENT && c.call_mark() == CallMark::kDirect &&
                         v.cp.sym(view<Ident>(v, g).bound()) == 0;
    const bool reads = builtin && reads_only(v.cp.nm(view<Ident>(v, g).bound()));
    const bool callee_fn = !callee.is_none() && syn::kind(t, callee) == G_D_FN;
    const bool callee_async = callee_fn && view<FnDecl>(v, callee).is_async() != 0;
    const ListId params = callee_fn ? view<FnDecl>(v, callee).params() : ListId{};
    const int64_t np = !params.is_none() ? syn::nlen(t, params) : 0;
    int64_t pi = 0;
    const ListId args = c.args();
    for (int64_t q = 0; q < syn::nlen(t, args); q++) {
      const NodeId J(syn::nat(t, args, q));
      NodeId P;
      int64_t slot_c = -1;
      if (!callee.is_none()) {
        while (pi < np && !runtime_param(t, NodeId(syn::nat(t, params, pi)))) pi++;
        if (pi < np) P = NodeId(syn::nat(t, params, pi++));
        if (!callee_async) slot_c = mask_slot(v, callee, q);
      }
      const bool p_mut = !P.is_none() && view<ParamDecl>(v, P).is_mut() != 0;
      const int64_t k = syn::kind(t, J);
      if (k == G_E_REF && view<RefNode>(v, J).is_mut() != 0 && view<RefNode>(v, J).root() == param &&
          syn::nlen(t, view<RefNode>(v, J).path()) <= 0) {
        edge(slot_c);
        continue;
      }
      if (k == G_E_IDENT && view<Ident>(v, J).name() == param) {
        if (reads || (!P.is_none() && !p_mut)) continue;
        edge(!P.is_none() ? slot_c : -1);
        continue;
      }
      if (k == G_E_FIELD && place_root_local(v, J) == param) {
        if ((builtin && !reads) || p_mut || (callee.is_none() && !builtin)) place(J);
      }
      work.emplace_back(J, 0);
    }
    if (syn::kind(t, g) != G_E_IDENT && syn::kind(t, g) != G_E_PATH) work.emplace_back(g, 0);
  }

  void step(NodeId n, uint8_t flag) {
    const SyntaxTree& t = tree();
    const int64_t k = syn::kind(t, n);
    if (k == G_E_IDENT) {
      if (flag != 1 && view<Ident>(v, n).name() == param) mask() = -1;
    } else if (k == G_E_ASSIGN) {
      const auto a = view<AssignNode>(v, n);
      place(a.target());
      work.emplace_back(a.value(), 0);
      work.emplace_back(a.target(), 1);
    } else if (k == G_E_FIELD) {
      work.emplace_back(view<FieldNode>(v, n).base(), 1);
    } else if (k == G_E_REF) {
      const auto r = view<RefNode>(v, n);
      if (r.root() == param && r.is_mut() != 0) ref(n);
      push_kids(n);
    } else if (k == G_E_FN) {
      captures(view<FnExpr>(v, n).decl());
    } else if (k == G_S_FNDECL) {
      captures(view<FnDeclStmt>(v, n).decl());
    } else if (k == G_E_CALL) {
      call(n);
    } else {
      push_kids(n);
    }
  }

  void push_kids(NodeId n) {
    kids.clear();
    v.cp.fw_kids(n, kids);
    for (int64_t x : kids) work.emplace_back(NodeId(x), 0);
  }

  void run(NodeId body) {
    work.clear();
    work.emplace_back(body, 0);
    while (!work.empty() && mask() != -1) {
      const auto [n, flag] = work.back();
      work.pop_back();
      if (!n.is_none()) step(n, flag);
    }
  }
};

// Every slot with its owner and struct; the functions' mask_base entries.
void make_slots(Verifier& v) {
  const SyntaxTree& t = v.tree();
  VerifierState& s = v.st;
  const std::vector<int64_t> fns = v.cp.fns();
  for (int64_t raw : fns) {
    const DeclId f(raw);
    if (syn::kind(t, f) != G_D_FN || view<FnDecl>(v, f).body().is_none()) continue;
    s.mask_base[static_cast<size_t>(raw)] = static_cast<int32_t>(s.param_masks.size() + 1);
    const ListId params = view<FnDecl>(v, f).params();
    for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
      const NodeId p(syn::nat(t, params, i));
      if (!runtime_param(t, p)) continue;
      const DeclId decl = mask_struct_of(v, f, p);
      s.mask_struct.push_back(static_cast<int32_t>(decl.raw()));
      s.mask_owner.push_back(static_cast<int32_t>(raw));
      s.param_masks.push_back(!decl.is_none() ? 0 : -1);
    }
  }
}

// A caller's mask takes in the mask of every parameter it hands its own
// on to: a work list over the edges by their target, until no mask grows.
// Masks only grow (bits are added, -1 absorbs them), so the result is the
// least one that satisfies every edge, whatever the order of the work.
void propagate(std::vector<int64_t>& masks, const std::vector<int64_t>& from, const std::vector<int64_t>& to) {
  const size_t n = masks.size();
  std::vector<int64_t> start(n + 1, 0), callers(from.size(), 0);
  for (int64_t c : to) start[static_cast<size_t>(c) + 1]++;
  for (size_t i = 0; i < n; i++) start[i + 1] += start[i];
  std::vector<int64_t> fill(start.begin(), start.end() - 1);
  for (size_t i = 0; i < from.size(); i++) callers[static_cast<size_t>(fill[static_cast<size_t>(to[i])]++)] = from[i];
  std::vector<int64_t> work;
  for (size_t c = 0; c < n; c++)
    if (start[c + 1] > start[c]) work.push_back(static_cast<int64_t>(c));
  while (!work.empty()) {
    const size_t c = static_cast<size_t>(work.back());
    work.pop_back();
    const int64_t b = masks[c];
    for (int64_t e = start[c]; e < start[c + 1]; e++) {
      const size_t f = static_cast<size_t>(callers[static_cast<size_t>(e)]);
      const int64_t a = masks[f];
      if (a == -1) continue;
      const int64_t grown = b == -1 ? -1 : (a | b);
      if (grown == a) continue;
      masks[f] = grown;
      work.push_back(static_cast<int64_t>(f));
    }
  }
}

}  // namespace

void field_masks(Verifier& v) {
  VerifierState& s = v.st;
  s.mask_base.assign(static_cast<size_t>(syn::count(v.tree())), 0);
  s.param_masks.clear();
  s.mask_owner.clear();
  s.mask_struct.clear();
  make_slots(v);
  std::vector<int64_t> from, to;
  MaskScan scan(v, from, to);
  for (size_t i = 0; i < s.param_masks.size(); i++) {
    if (s.mask_struct[i] == 0) continue;
    const DeclId f(s.mask_owner[i]);
    scan.slot = static_cast<int64_t>(i);
    scan.decl = DeclId(s.mask_struct[i]);
    const int64_t nth = static_cast<int64_t>(i) - (s.mask_base[static_cast<size_t>(f.raw())] - 1);
    const ListId params = view<FnDecl>(v, f).params();
    for (int64_t j = 0, k = 0; j < syn::nlen(v.tree(), params); j++) {
      const NodeId p(syn::nat(v.tree(), params, j));
      if (!runtime_param(v.tree(), p)) continue;
      if (k++ == nth) scan.param = view<ParamDecl>(v, p).name();
    }
    scan.run(view<FnDecl>(v, f).body());
  }
  propagate(s.param_masks, from, to);
}

int64_t arg_mask(Verifier& v, NodeId call, int64_t pos) {
  const int64_t slot = mask_slot(v, named_callee(v.cp, call), pos);
  return slot < 0 ? -1 : v.st.param_masks[static_cast<size_t>(slot)];
}

// The mask of the parameter an argument goes to, when the argument is a
// struct local (or a reference to one) named whole: the identifier, or
// mut & of it. The mask's bits count the members of the parameter's
// struct, so a local of another struct gets none.
int64_t arg_fields(Verifier& v, NodeId call, int64_t pos, NodeId arg) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, arg);
  NameId root(0);
  if (k == G_E_IDENT) root = view<Ident>(v, arg).name();
  else if (k == G_E_REF && view<RefNode>(v, arg).is_mut() != 0 && syn::nlen(t, view<RefNode>(v, arg).path()) <= 0)
    root = view<RefNode>(v, arg).root();
  if (!path_root(v, root)) return -1;
  const int64_t slot = mask_slot(v, named_callee(v.cp, call), pos);
  if (slot < 0) return -1;
  const TypeId T = through_ref(v, TypeId(name_entry(v.st, 2, root)));
  if (type_as<DeclTy>(v.cp.types(), T).decl.raw() != v.st.mask_struct[static_cast<size_t>(slot)]) return -1;
  return v.st.param_masks[static_cast<size_t>(slot)];
}

void kill_mask(Verifier& v, NameId root, int64_t mask) {
  const SyntaxTree& t = v.tree();
  const TypeId T = through_ref(v, TypeId(name_entry(v.st, 2, root)));
  if (mask < 0 || T.raw() <= 0 || tk(v.cp.types(), T) != G_TK_STRUCT) {
    kill_paths(v.st, root);
    return;
  }
  v.st.change_counter++;
  const ListId members = view<StructDecl>(v, type_as<DeclTy>(v.cp.types(), T).decl).members();
  for (int64_t i = 0; i < syn::nlen(t, members) && i < kMaskBits; i++)
    if (((mask >> i) & 1) != 0) kill_field(v.st, root, view<FieldDecl>(v, NodeId(syn::nat(t, members, i))).name());
}

}  // namespace kvc
