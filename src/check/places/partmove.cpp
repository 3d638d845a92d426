// Field parts and partial moves: a struct local brings along one hidden
// local per tracked field path (p.items, p.inner.xs), whose MOVED bit says
// that the field was moved out on its own. Reads and writes of the struct,
// of the field and of the paths above and below it are judged against
// those bits; assigning the field makes the struct whole again.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// x.[v] inside a walk over an enum's variants: it tells whether x holds
// the walk's current variant and copies nothing out of x.
bool variant_walk_read(const Checker& ck, NodeId node) {
  const NameId name = FieldNode{ck.tree(), node}.loop_var();
  if (name.raw() == 0) return false;  // an empty name slot of the tree holds name 0
  const int64_t p = fo_of_name(ck, name);
  return p >= 0 && ck.field_walks[static_cast<size_t>(p)].variants != 0;
}

constexpr int64_t kPartMoved = G_LF_MOVED | G_LF_PART;

int64_t flags_at(const Checker& ck, int64_t i) { return ck.body().local_flags[static_cast<size_t>(i)]; }

// The path text of a chain of field accesses down to an identifier, and
// that identifier (none when the chain ends elsewhere or has no field).
std::string field_chain(Checker& ck, NodeId node, NodeId& ident) {
  const SyntaxTree& t = ck.tree();
  std::string path;
  NodeId n = node;
  while (syn::kind(t, n) == G_E_FIELD) {
    path = "." + nm(ck, FieldNode{t, n}.field()) + path;
    n = FieldNode{t, n}.base();
  }
  ident = syn::kind(t, n) == G_E_IDENT && !path.empty() ? n : NodeId::none();
  return path;
}

int64_t owner_of(const Checker& ck, int64_t part) {
  int64_t o = part;
  while (o > 0 && (flags_at(ck, o) & G_LF_FIELD) != 0) o--;
  return o;
}

int64_t local_named(Checker& ck, const std::string& text) {
  const NameId id = intern_name(ck, text);
  return find_local(ck, id);
}

}  // namespace

// ---- field parts --------------------------------------------------------------------------

// ---- partial moves -------------------------------------------------------------------------

bool path_under(const std::string& a, const std::string& b) {
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '.');
}

int64_t tracked_field(Checker& ck, NodeId node) {
  NodeId ident;
  const std::string path = field_chain(ck, node, ident);
  if (ident.is_none()) return -1;
  const int64_t l = find_local(ck, Ident{ck.tree(), ident}.name());
  if (l < 0 || fields_end(ck, l) == l + 1) return -1;
  const int64_t j = local_named(ck, nm(ck, NameId(ck.body().local_names[static_cast<size_t>(l)])) + path);
  return j >= 0 && (flags_at(ck, j) & G_LF_FIELD) != 0 ? j : -1;
}

bool part_move(Checker& ck, NodeId node, int64_t part) {
  const int64_t o = owner_of(ck, part);
  const int64_t f = flags_at(ck, o);
  const int64_t ou = ck.body().local_uids[static_cast<size_t>(o)];
  if ((f & G_LF_OWNED) == 0 || (f & (G_LF_VIEW | G_LF_FIELDVIEW | G_LF_CAPT)) != 0) return false;
  if (ck.body().spawn_depth > 0 && ou < ck.child_uid_bound) return false;
  const ListId q = loan_path(ck, TypeId(ck.body().local_types[static_cast<size_t>(o)]), place_path(ck, node));
  if (loan_mode_at(ck, ou, q) != 0 || mv_held(ck, ou))
    err_name(ck, node, "E0409", "cannot move a value while it is borrowed:",
             NameId(ck.body().local_names[static_cast<size_t>(part)]));
  const std::string& pn = nm(ck, NameId(ck.body().local_names[static_cast<size_t>(part)]));
  for (int64_t j = part; j < fields_end(ck, o); j++)
    if (path_under(nm(ck, NameId(ck.body().local_names[static_cast<size_t>(j)])), pn))
      set_flags(ck, j, flags_at(ck, j) | G_LF_MOVED);
  ck.node[NC_MOVE_MARKS][syn::at(ck.tree(), node)] = 1;
  if (ck.nested_fns) {
    ck.closure_moves.push_back({node, DeclId(ck.body().local_decls[static_cast<size_t>(o)])});
  }
  ck.body().carried.clear();
  return true;
}

void part_whole(Checker& ck, NodeId node, int64_t l) {
  if (l + 1 >= static_cast<int64_t>(ck.body().local_flags.size()) || (flags_at(ck, l + 1) & G_LF_FIELD) == 0) return;
  const int64_t r = part_moved(ck, l);
  if (r >= 0)
    err_name(ck, node, "E0401",
             "use of a partly moved value (a field was moved out of it: give the field a value again first):",
             NameId(ck.body().local_names[static_cast<size_t>(r)]));
}

void part_use(Checker& ck, NodeId place, int64_t l, const std::vector<NameId>& names, int64_t exact) {
  if (l + 1 >= static_cast<int64_t>(ck.body().local_flags.size()) || (flags_at(ck, l + 1) & G_LF_FIELD) == 0) return;
  if ((flags_at(ck, l) & G_LF_MOVED) != 0) return;
  if (names.empty() && exact == 0) {
    part_whole(ck, place, l);
    return;
  }
  const int64_t end = fields_end(ck, l);
  bool any = false;
  for (int64_t j = l + 1; j < end; j++) any = any || (flags_at(ck, j) & G_LF_MOVED) != 0;
  if (!any) return;
  std::string p = nm(ck, NameId(ck.body().local_names[static_cast<size_t>(l)]));
  for (const NameId n : names) p += "." + nm(ck, n);
  for (int64_t j = l + 1; j < end; j++) {
    if ((flags_at(ck, j) & G_LF_MOVED) == 0) continue;
    const NameId nid(ck.body().local_names[static_cast<size_t>(j)]);
    const std::string& n = nm(ck, nid);
    if (path_under(p, n)) {
      if (exact == 1 && p == n) continue;
      moved_use(ck, place, nid);
      return;
    }
    if (exact == 0 && path_under(n, p)) {
      err_name(ck, place, "E0401",
               "use of a partly moved value (a field was moved out of it: give the field a value again first):", nid);
      return;
    }
  }
}

void part_read(Checker& ck, NodeId base, NodeId place, int64_t w) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, base) != G_E_IDENT) return;
  const int64_t l = find_local(ck, Ident{t, base}.name());
  if (l < 0 || l + 1 >= static_cast<int64_t>(ck.body().local_flags.size()) || (flags_at(ck, l + 1) & G_LF_FIELD) == 0)
    return;
  std::vector<NameId> names;
  const ListId path = place_path(ck, place);
  for (int64_t i = 0; !path.is_none() && i < syn::nlen(t, path); i++) names.push_back(NameId(syn::nat(t, path, i)));
  NodeId n = place;
  while (syn::kind(t, n) == G_E_FIELD) n = FieldNode{t, n}.base();
  part_use(ck, place, l, names, w == 1 && n == base ? 1 : 0);
}

void part_whole_again(Checker& ck, NodeId place) {
  NodeId ident;
  const std::string path = field_chain(ck, place, ident);
  if (ident.is_none()) return;
  const int64_t l = find_local(ck, Ident{ck.tree(), ident}.name());
  if (l < 0 || fields_end(ck, l) == l + 1) return;
  const std::string p = nm(ck, NameId(ck.body().local_names[static_cast<size_t>(l)])) + path;
  for (int64_t j = l + 1; j < fields_end(ck, l); j++)
    if ((flags_at(ck, j) & kPartMoved) == kPartMoved &&
        path_under(nm(ck, NameId(ck.body().local_names[static_cast<size_t>(j)])), p))
      set_flags(ck, j, flags_at(ck, j) & ~G_LF_MOVED);
}

NodeId drop_on_path(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  NodeId found, n = node;
  while (syn::kind(t, n) == G_E_FIELD) {
    const TypeId r = resolve(ck, expr_ty(ck, FieldNode{t, n}.base()));
    if (tk(ck.types, r) != G_TK_STRUCT) return NodeId::none();
    if (drop_method(ck, type_as<StructTy>(ck.types, r).decl) >= 0) found = type_as<StructTy>(ck.types, r).decl;
    n = FieldNode{t, n}.base();
  }
  if (syn::kind(t, n) != G_E_IDENT) return NodeId::none();
  const int64_t l = find_local(ck, Ident{t, n}.name());
  if (l < 0) return NodeId::none();
  const int64_t f = flags_at(ck, l);
  if ((f & G_LF_OWNED) == 0 || (f & (G_LF_VIEW | G_LF_FIELDVIEW | G_LF_CAPT)) != 0) return NodeId::none();
  return found;
}

// ---- moves of values into places ------------------------------------------------------------

// What reading a value out of a place (a field, an element, a dereference)
// does: a tracked field moves on its own; a stored reference, a copied
// aggregate or a view is judged by the places' rules. Variables are
// use_value's.
void value_moves(Checker& ck, NodeId node, TypeId t) {
  const SyntaxTree& tr = ck.tree();
  const int64_t k = syn::kind(tr, node);
  // A for-of member's fact (f.default) is a value of its own, read out of
  // no place.
  if (k == G_E_FIELD && fo_fact(ck, node)) return;
  if (k == G_E_FIELD) {
    const int64_t j = tracked_field(ck, node);
    if (j >= 0 && (flags_at(ck, j) & G_LF_PART) == 0) {
      set_flags(ck, j, flags_at(ck, j) | G_LF_MOVED);
      // A loop body is checked twice: the node is listed once.
      if (!has_id(ck.field_moves, node)) ck.field_moves.push_back(node);
      return;
    }
    if (j >= 0 && part_move(ck, node, j)) return;
  }
  if (k == G_E_FIELD || k == G_E_INDEX || k == G_E_DEREF || k == G_E_OPTFIELD) {
    if (is_ref(ck, t) || (is_opt(ck, t) && is_ref(ck, type_as<InnerTy>(ck.types, resolve(ck, t)).inner))) {
      if (static_read(ck, node) == 1) {
        ck.body().carried.clear();
        return;
      }
      err(ck, node, "E0423", "a reference stored in a field or element can only be used in place or passed as a shared call argument");
    }
    if (k == G_E_FIELD && is_agg(ck, t)) {
      if (const NodeId d = drop_on_path(ck, node); !d.is_none())
        err_name(ck, node, "E0457",
                 "cannot move a field out of a struct that implements Drop (its drop needs the whole value): "
                 "std::replace(mut &x.f, v) takes it out, leaving v; std::copy(...) copies it; or move the whole "
                 "struct. The struct:",
                 StructDecl{tr, d}.name());
    }
    if (is_agg(ck, t) && !(k == G_E_FIELD && variant_walk_read(ck, node)))
      err(ck, node, "E0405", "reading a struct/array out of a field, element or reference copies it: write std::copy(...) or borrow it with &");
    if (kind_of(ck, t) == G_TK_VIEW) field_view_carry(ck, node);
  }
}

}  // namespace kvc
