// Function types: the entry of a function type points at its signature's
// syntax node, bound to a parameter list and an argument list when it
// belongs to a generic instance; the accessors read the signature through
// that binding. Also the anchor of a result and the text of a function type.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Field a of a function type is its signature's node, field b the
// parameter list its arguments (the term) are bound to, 0 none.
NodeId sig(const Checker& ck, TypeId t) { return type_as<FnTy>(ck.types, t).sig; }

FnType<const SyntaxTree> sig_view(const Checker& ck, TypeId t) { return {ck.tree(), sig(ck, t)}; }

ListId bound_params(const Checker& ck, TypeId t) { return type_as<FnTy>(ck.types, t).bound; }
TypeListId bound_args(const Checker& ck, TypeId t) { return term_list(ck.types, t); }

// A type read from the signature may still name the generic's parameters. For fn(T) -> T bound to
// T with the argument i64, this turns each T into i64; without a bound list the type is returned
// as written.
TypeId bound(Checker& ck, TypeId t, TypeId ty) {
  if (bound_params(ck, t).is_none()) return ty;
  return subst(ck, ty, bound_params(ck, t), bound_args(ck, t));
}

}  // namespace

// The node must be a function type's node, as the accessors read it as one. The arguments go into
// the entry's term, where bound_args finds them; without a parameter list they have no effect.
TypeId fn_with(Checker& ck, NodeId node, ListId params, TypeListId args) {
  const TypeId id = types_add(ck.types, G_TK_FN, node.raw(), params.raw());
  ck.types.term[static_cast<size_t>(id.raw())] = args.raw();
  return id;
}

int64_t fn_np(const Checker& ck, TypeId t) { return syn::count_of(ck.tree(), sig_view(ck, t).params()); }

// The index must be below fn_np, as it is not checked here.
TypeId fn_pty(Checker& ck, TypeId t, int64_t i) {
  const SyntaxTree& tr = ck.tree();
  return bound(ck, t, ty_of(ck, syn::node_at(tr, sig_view(ck, t).params(), i)));
}

TypeId fn_rty(Checker& ck, TypeId t) { return bound(ck, t, ty_of(ck, sig_view(ck, t).result())); }

// These are the failures as written, with type parameters left in. fn_fails_of gives those of the
// instance, so Bad(T) here is Bad(i64) there.
ListId fn_fails(const Checker& ck, TypeId t) { return sig_view(ck, t).fails(); }

ListId fn_fails_of(Checker& ck, TypeId t) {
  if (bound_params(ck, t).is_none()) return fn_fails(ck, t);
  return subst_fails(ck, fn_fails(ck, t), bound_params(ck, t), bound_args(ck, t));
}

int64_t fn_muts(const Checker& ck, TypeId t) { return sig_view(ck, t).mut_bits(); }
bool fn_is_async(const Checker& ck, TypeId t) { return sig_view(ck, t).is_async() == 1; }
ListId fn_names(const Checker& ck, TypeId t) { return sig_view(ck, t).param_names(); }
bool fn_static(const Checker& ck, TypeId t) { return sig_view(ck, t).is_static() == 1; }

NameId anchor_root(Checker& ck, NameId name) {
  if (name.is_none()) return name;
  const std::string& s = nm(ck, name);
  size_t dot = s.find('.');
  return dot == std::string::npos ? name : intern_name(ck, s.substr(0, dot));
}

// The path after the root, in order: p.a.b gives a and b, and a bare p gives an empty list.
std::vector<NameId> anchor_fields(Checker& ck, NameId name) {
  std::vector<NameId> out;
  if (name.is_none()) return out;
  // The loop reads this text between calls that intern new names, so it works on its own copy.
  std::string s = nm(ck, name);
  size_t dot = s.find('.');
  while (dot != std::string::npos) {
    size_t next = s.find('.', dot + 1);
    out.push_back(intern_name(ck, s.substr(dot + 1, next == std::string::npos ? std::string::npos
                                                                                : next - dot - 1)));
    dot = next;
  }
  return out;
}

// A reference or view keeps its anchor on the type entry, under at most one optional. For other
// results the anchor is read from the syntax node, once all optionals around it are peeled off.
NameId fn_anchor_written(Checker& ck, TypeId t) {
  const SyntaxTree& tr = ck.tree();
  NodeId node = sig_view(ck, t).result();
  TypeId r = resolve(ck, ty_of(ck, node));
  if (tk(ck.types, r) == G_TK_OPT) r = resolve(ck, type_as<OptTy>(ck.types, r).payload);
  if (tk(ck.types, r) == G_TK_REF || tk(ck.types, r) == G_TK_VIEW) return type_as<AnchorTy>(ck.types, r).anchor;
  while (!node.is_none() && syn::kind(tr, node) == G_T_OPT) node = OptType{tr, node}.inner();
  if (node.is_none()) return NameId::none();
  // The anchor written on a named type, or kept on the type inferred for one.
  int64_t anchor = 0;
  if (syn::kind(tr, node) == G_T_NAMED) anchor = NamedType{tr, node}.anchor();
  if (syn::kind(tr, node) == G_T_INFER) anchor = InferType{tr, node}.anchor();
  // The node stores the name id plus one, so that 0 can mean no anchor: a stored 8 is name 7.
  return anchor > 0 ? NameId(anchor - 1) : NameId::none();
}

// A static result has no anchor even if one is written beside it. Code that must notice such a
// written anchor calls fn_anchor_written instead.
NameId fn_anchor_name(Checker& ck, TypeId t) {
  return fn_static(ck, t) ? NameId::none() : fn_anchor_written(ck, t);
}

int64_t fn_anchor(Checker& ck, TypeId t) {
  const SyntaxTree& tr = ck.tree();
  if (fn_static(ck, t)) return -1;
  const NameId n = fn_anchor_name(ck, t);
  if (!n.is_none()) {
    const ListId names = fn_names(ck, t);
    if (names.is_none()) return -1;
    const NameId root = anchor_root(ck, n);
    for (int64_t i = 0; i < syn::nlen(tr, names); i++)
      if (syn::name_at(tr, names, i) == root) return i;
    return -1;
  }
  // Without a written anchor only a view, or an optional one, can take its parameter by default,
  // and only if exactly one parameter is a reference or view. fn(i64, &T) returning a view gives
  // 1; with two references it gives -1.
  TypeId r = resolve(ck, ty_of(ck, sig_view(ck, t).result()));
  if (tk(ck.types, r) == G_TK_OPT) r = resolve(ck, type_as<OptTy>(ck.types, r).payload);
  if (tk(ck.types, r) != G_TK_VIEW) return -1;
  int64_t found = -1;
  for (int64_t i = 0; i < fn_np(ck, t); i++) {
    const TypeId p = fn_pty(ck, t, i);
    if (is_ref(ck, p) || kind_of(ck, p) == G_TK_VIEW) {
      if (found >= 0) return -1;
      found = i;
    }
  }
  return found;
}

// Compares positions and field paths, not parameter names: a result anchored to p in one type and
// to q in the other is the same if both are the first parameter, while p.a and p.b differ.
bool fn_anchor_same(Checker& ck, TypeId t, TypeId u) {
  if (fn_anchor(ck, t) != fn_anchor(ck, u)) return false;
  return anchor_fields(ck, fn_anchor_name(ck, t)) == anchor_fields(ck, fn_anchor_name(ck, u));
}

// Text for messages, counted from 1: parameter 1 (p).a for an anchor p.a on the first parameter.
// An anchor taken by default has no name to show.
std::string fn_anchor_word(Checker& ck, TypeId t) {
  int64_t a = fn_anchor(ck, t);
  if (a < 0) return "";
  std::string s = "parameter " + std::to_string(a + 1);
  const NameId n = fn_anchor_name(ck, t);
  if (!n.is_none()) {
    s += " (" + nm(ck, anchor_root(ck, n)) + ")";
    for (NameId f : anchor_fields(ck, n)) s += "." + nm(ck, f);
  }
  return s;
}

std::string fn_type_name(Checker& ck, TypeId t) {
  const SyntaxTree& tr = ck.tree();
  std::string s = fn_is_async(ck, t) ? "async fn(" : "fn(";
  const int64_t anchor = fn_anchor(ck, t);
  const ListId names = fn_names(ck, t);
  const int64_t muts = fn_muts(ck, t);
  for (int64_t i = 0; i < fn_np(ck, t); i++) {
    if (i > 0) s += ", ";
    // Shifting a 64-bit value by 64 or more is undefined, so later parameters are printed without
    // a mark.
    if (i < 64 && ((static_cast<uint64_t>(muts) >> i) & 1)) s += "mut ";
    // Names are printed only when the result is anchored, since only then does the text refer to a
    // parameter.
    if (anchor >= 0 && !names.is_none() && i < syn::nlen(tr, names) && !syn::name_at(tr, names, i).is_none())
      s += nm(ck, syn::name_at(tr, names, i)) + ": ";
    s += type_name(ck, fn_pty(ck, t, i));
  }
  s += ") -> ";
  if (fn_static(ck, t)) s += "static ";
  const NameId n = fn_anchor_name(ck, t);
  const TypeId r = resolve(ck, fn_rty(ck, t));
  if (anchor >= 0 && !n.is_none()) {
    bool opt = tk(ck.types, r) == G_TK_OPT;
    const TypeId u = opt ? resolve(ck, type_as<InnerTy>(ck.types, r).inner) : r;
    std::string x;
    if (tk(ck.types, u) == G_TK_VIEW)
      x = "View(" + nm(ck, n) + "::" + type_name(ck, type_as<InnerTy>(ck.types, u).inner) + ")";
    else
      x = std::string(tk(ck.types, u) == G_TK_REF ? "&" : "") + nm(ck, n) + "::" + type_name(ck, u);
    // The parentheses make the question mark cover the whole anchored type, not just its last
    // part.
    s += opt ? "(" + x + ")?" : x;
  } else {
    s += type_name(ck, r);
  }
  const ListId fails = fn_fails_of(ck, t);
  for (int64_t i = 0; i < syn::count_of(tr, fails); i++) s += " | " + shown_name(ck, syn::name_at(tr, fails, i));
  return s;
}

}  // namespace kvc
