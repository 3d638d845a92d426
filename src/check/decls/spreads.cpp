// Enum variants and struct spreads: which payload struct belongs to which
// variant, and the expansion of "...S" among a struct's fields into copies
// of S's fields, so that every later pass sees plain fields only.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

void index_variant(Checker& ck, NodeId st) {
  const size_t i = ck.variants.size() - 1;
  const int64_t node = st.raw();
  if (node < 0 || ck.variants[i].st != st || ck.variant_indexed != i) return;
  ck.variant_indexed = i + 1;
  if (ck.variant_index.get(node) == 0) ck.variant_index.put(node, static_cast<int32_t>(i + 1));
}

namespace {

// The first row of the payload struct in variants, -1 when none:
// through the index, then by a search of the entries it does not hold.
int64_t variant_at(const Checker& ck, NodeId st) {
  if (const int32_t at = ck.variant_index.get(st.raw()); at != 0) return at - 1;
  for (size_t i = ck.variant_indexed; i < ck.variants.size(); i++)
    if (ck.variants[i].st == st) return static_cast<int64_t>(i);
  return -1;
}

// Whether s declares a field of the name among its members after member
// i: that field replaces every spread one, so spreads that give the name
// do not leave a guess.
bool declared_after(const SyntaxTree& t, ListId members, int64_t i, NameId name) {
  for (int64_t j = i + 1, n = syn::count_of(t, members); j < n; j++) {
    const NodeId m = syn::node_at(t, members, j);
    if (syn::kind(t, m) == G_D_PARAM && FieldDecl{t, m}.name() == name) return true;
  }
  return false;
}

// A field s declares takes the place of the last spread field of its
// name, and the earlier spread fields of that name go.
void replace_spread_field(const SyntaxTree& t, NodeId m, std::vector<NodeId>& out, std::vector<NodeId>& from) {
  const NameId name = FieldDecl{t, m}.name();
  int64_t last = -1;
  for (size_t o = 0; o < out.size(); o++)
    if (FieldDecl{t, out[o]}.name() == name) last = static_cast<int64_t>(o);
  if (last < 0 || from[static_cast<size_t>(last)].is_none()) {
    out.push_back(m);
    from.push_back(NodeId::none());
    return;
  }
  out[static_cast<size_t>(last)] = m;
  from[static_cast<size_t>(last)] = NodeId::none();
  for (int64_t o = last - 1; o >= 0; o--) {
    const size_t u = static_cast<size_t>(o);
    if (from[u].is_none() || FieldDecl{t, out[u]}.name() != name) continue;
    out.erase(out.begin() + o);
    from.erase(from.begin() + o);
  }
}

}  // namespace

int64_t variant_tag(const Checker& ck, NodeId st) {
  const int64_t i = variant_at(ck, st);
  return i < 0 ? 0 : ck.variants[static_cast<size_t>(i)].tag;
}

NodeId variant_enum(const Checker& ck, NodeId st) {
  const int64_t i = variant_at(ck, st);
  return i < 0 ? NodeId::none() : ck.variants[static_cast<size_t>(i)].en;
}

TypeId variant_ty(Checker& ck, TypeId t, NodeId st) {
  int64_t term = ck.types.term[static_cast<size_t>(t.raw())];
  if (term == 0) return decl_ty(ck, st);
  const TypeId id = types_add(ck.types, G_TK_STRUCT, st.raw(), 0);
  ck.types.term[static_cast<size_t>(id.raw())] = term;
  return id;
}

void expand_spreads(Checker& ck) {
  ck.spread_state.assign(static_cast<size_t>(syn::count(ck.tree())), 0);
  const std::vector<int64_t> structs = ck.structs;
  for (int64_t s : structs) expand_one(ck, NodeId(s));
}

void expand_one(Checker& ck, NodeId arg) {
  const NodeId s = arg;
  if (!ck.spread_state.has(s)) return;
  uint8_t& state = ck.spread_state[s];
  if (state == 2) return;
  if (state == 1) {
    // Softened, the expansion under way goes on with what s holds now.
    err_name(ck, s, "E0450", "a struct spreads itself (through its spreads):", StructDecl{ck.tree(), s}.name());
    return;
  }
  const ListId members = StructDecl{ck.tree(), s}.members();
  const int64_t count = members.is_none() ? 0 : syn::nlen(ck.tree(), members);
  bool any = false;
  for (int64_t i = 0; i < count; i++)
    any = any || syn::kind(ck.tree(), syn::node_at(ck.tree(), members, i)) == G_D_SPREAD;
  if (!any) {
    ck.spread_state[s] = 2;
    return;
  }
  ck.spread_state[s] = 1;
  // The new members, and for each the spread it came from (none for a
  // field s declares).
  std::vector<NodeId> out, from;
  for (int64_t i = 0; i < count; i++) {
    const NodeId m = syn::node_at(ck.tree(), members, i);
    if (syn::kind(ck.tree(), m) == G_D_SPREAD) {
      const NameId name = SpreadDecl{ck.tree(), m}.type_name();
      if (sym(ck, name) != G_SY_STRUCT) {
        // Softened, a spread of something that is no struct adds nothing.
        err_name(ck, m, "E0450", "...S in a struct's fields spreads a struct: not one,", name);
        continue;
      }
      const NodeId t = sym_decl(ck, name);
      if (!StructDecl{ck.tree(), t}.params().is_none())
        err_name(ck, m, "E0450", "a struct with parameters cannot be spread (not yet):", name);
      expand_one(ck, t);
      ck.spread_from.push_back(s);
      ck.spread_to.push_back(t);
      const ListId fields = StructDecl{ck.tree(), t}.members();
      for (int64_t j = 0; !fields.is_none() && j < syn::nlen(ck.tree(), fields); j++) {
        const NodeId f = syn::node_at(ck.tree(), fields, j);
        if (syn::kind(ck.tree(), f) != G_D_PARAM) continue;  // t's own expansion is under way
        const auto field = FieldDecl{ck.tree(), f};
        const NameId fname = field.name();
        for (size_t o = 0; o < out.size(); o++) {
          if (FieldDecl{ck.tree(), out[o]}.name() != fname) continue;
          if (!from[o].is_none() && !declared_after(ck.tree(), members, i, fname))
            err_name(ck, m, "E0450",
                     "two spreads give the same field (which wins would be a guess): declare it "
                     "after them, or spread one",
                     fname);
          else if (from[o].is_none())
            err_name(ck, out[o], "E0450",
                     "a field declared before a spread that gives it would never take effect (later "
                     "wins): declare it after the spread",
                     fname);
        }
        const NodeId copy = new_node(ck, G_D_PARAM, m);
        const auto made = FieldDecl{ck.tree(), copy};
        made.set_name(fname);
        made.set_type(field.type());
        made.set_default_value(field.default_value());
        made.set_flags(field.flags());
        out.push_back(copy);
        from.push_back(m);
      }
    } else {
      replace_spread_field(ck.tree(), m, out, from);
    }
  }
  std::vector<int64_t> items;
  for (NodeId m : out) items.push_back(m.raw());
  StructDecl{ck.tree(), s}.set_members(node_list(ck, items));
  ck.spread_state[s] = 2;
}

bool spreads(const Checker& ck, NodeId a, NodeId b) {
  for (size_t i = 0; i < ck.spread_from.size(); i++)
    if (ck.spread_from[i] == a && ck.spread_to[i] == b) return true;
  return false;
}

}  // namespace kvc
