// The constructs decided at compile time: the walk `for (let f of T)` over
// a struct's fields or a plain enum's variants, unrolled into one copy of
// its body per member; the attributes of the walk variable (f.index,
// f.name, f.doc, f.has_default, f.default); a struct made field by field
// (T { ...for (let f of T) { value } }); and the match on a type
// parameter, of which only the arm that fits the instance is lowered.
#include <string>
#include <vector>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// The substitution in force extended by one parameter bound to a type.
void extend_subst(Lowerer& L, NodeId param, TypeId type) {
  const CheckedProgram& C = *L.ck;
  std::vector<int64_t> nodes, types;
  const ListId params = L.inst.params();
  const TypeListId args(L.inst.args());
  for (int64_t i = 0, n = lo::nlen(L, params); i < n; i++) {
    nodes.push_back((lo::nat(L, params, i)).raw());
    types.push_back(tl_at(C.types(), args, i));
  }
  nodes.push_back(param.raw());
  types.push_back(type.raw());
  L.inst.bind(L.inst.node_list(nodes), L.inst.type_list(types));
}

// The member list and kind of a walked type: a struct's fields, a plain
// enum's variants; a walk over an enum with payloads is refused.
ListId walked_members(Lowerer& L, NodeId node, TypeId T, bool& is_enum) {
  const int64_t k = tk(L.ck->types(), T);
  if (k == G_TK_UNION)
    fatal(lo::file_of(L, node), lo::line_no(L, node), "E0390",
          "a walk of an enum whose variants have fields is not supported yet (" + L.ck->type_name(TypeId(T)) +
              "): a plain enum's variants are");
  if (k != G_TK_STRUCT && k != G_TK_ENUM) internal_failure("a for-of walk over a type that has no members");
  is_enum = k == G_TK_ENUM;
  const NodeId decl = type_as<DeclTy>(L.ck->types(), T).decl;
  return is_enum ? lo::view<EnumDecl>(L, decl).variants() : lo::view<StructDecl>(L, decl).members();
}

// The text of a doc reference (string-literal index + 1, 0 none).
std::string doc_text(const Lowerer& L, int64_t doc) { return doc > 0 ? lo::str_text(L, doc - 1) : std::string(); }

ValueId field_default_attr(Lowerer& L, NodeId node, NodeId field) {
  const NodeId dflt = lo::view<FieldDecl>(L, field).default_value();
  if (dflt.is_none()) {
    rtcall1(L, G_RT_TRAP_STR, str_lit(L, "f.default of a field without a default"));
    return konst(L, 0);
  }
  const ValueId v = own(L, NodeId(dflt), lower_expr(L, NodeId(dflt)));
  // The value is the attribute's own: its consumer drops it.
  if (droppable(L, ty(L, NodeId(node)))) L.fresh_reads.push_back(static_cast<int32_t>(node.raw()));
  return v;
}

}  // namespace

void fo_enter(Lowerer& L, TypeId elem_type, bool is_enum, NameId member, int64_t index, NodeId decl,
              NodeId walk) {
  if (!is_enum) {
    for (const WalkUse& u : L.ck->walk_uses()) {
      if (u.walk != walk) continue;
      const int64_t k = lo::kind(L, u.node);
      if ((k == G_E_FIELD && lo::view<FieldNode>(L, u.node).loop_var().raw() != 0) ||
          (k == G_SEG_FIELD && lo::view<SegField>(L, u.node).loop_var().raw() != 0))
        L.walk_members[static_cast<int32_t>(u.node.raw())] = static_cast<int32_t>(member.raw());
    }
  }
  const int64_t k = lo::kind(L, walk);
  const NodeId param =
      k == G_S_FOROF ? lo::view<ForOfNode>(L, walk).member_type() : lo::view<BuildNode>(L, walk).member_type();
  extend_subst(L, param, elem_type);
  L.walks.push_back({static_cast<int32_t>(walk.raw()), static_cast<int32_t>(index),
                     static_cast<int32_t>(member.raw()), static_cast<int32_t>(decl.raw()), is_enum});
}

void fo_leave(Lowerer& L, ListId saved_params, TypeListId saved_args) {
  if (L.walks.empty()) internal_failure("a for-of walk left twice");
  L.walks.pop_back();
  L.inst.bind(saved_params, saved_args);
}

int64_t fo_at(Lowerer& L, NodeId node) {
  if (L.walks.empty()) return -1;
  int64_t walk = -1;
  for (const WalkUse& u : L.ck->walk_uses())
    if (u.node == node) walk = u.walk.raw();
  if (walk < 0) return -1;
  for (size_t p = L.walks.size(); p > 0; p--)
    if (L.walks[p - 1].walk == walk) return static_cast<int64_t>(p - 1);
  return -1;
}

ValueId fo_attr(Lowerer& L, NodeId node) {
  if (lo::view<FieldNode>(L, node).loop_var().raw() != 0) return ValueId::none();
  const int64_t p = fo_at(L, node);
  if (p < 0) return ValueId::none();
  const size_t i = static_cast<size_t>(p);
  const int64_t index = L.walks[i].index;
  const NodeId decl = NodeId(L.walks[i].decl);
  const std::string& what = lo::name_text(L, lo::view<FieldNode>(L, node).field());
  if (what == "index") return konst(L, index);
  if (what == "name") return str_lit(L, lo::name_text(L, NameId(L.walks[i].name)));
  if (L.walks[i].over_enum) {
    if (what != "doc") internal_failure("a variant attribute other than name, index and doc");
    const ListId docs = lo::view<EnumDecl>(L, decl).docs();
    return str_lit(L, index < lo::nlen(L, docs) ? doc_text(L, lo::word_at(L, docs, index)) : std::string());
  }
  const NodeId field = lo::nat(L, lo::view<StructDecl>(L, decl).members(), index);
  if (what == "doc") return str_lit(L, doc_text(L, lo::view<FieldDecl>(L, field).doc()));
  if (what == "has_default") return konst(L, !lo::view<FieldDecl>(L, field).default_value().is_none() ? 1 : 0);
  return field_default_attr(L, node, field);
}

void lower_for_of(Lowerer& L, NodeId walk) {
  const CheckedProgram& C = *L.ck;
  const auto loop = lo::view<ForOfNode>(L, walk);
  const TypeId T = L.inst.concrete(L.inst.ty_of(loop.walked_type()));
  bool is_enum = false;
  const ListId members = walked_members(L, walk, T, is_enum);
  const NodeId decl = type_as<DeclTy>(C.types(), T).decl;
  const ListId saved_params = L.inst.params();
  const TypeListId saved_args(L.inst.args());
  const BlockId after = blk_new(L);
  for (int64_t i = 0, n = lo::nlen(L, members); i < n; i++) {
    const NameId member =
        is_enum ? lo::name_at(L, members, i) : lo::view<FieldDecl>(L, lo::nat(L, members, i)).name();
    const TypeId elem = is_enum ? TypeId(G_TY_BOOL) : L.inst.concrete(C.field_ty(TypeId(T), i));
    fo_enter(L, elem, is_enum, member, i, decl, walk);
    const BlockId next = blk_new(L);
    push_loop(L, after, next);
    lower_stmt(L, loop.body());
    pop_loop(L);
    jump(L, next);
    L.cur = next;
    fo_leave(L, saved_params, saved_args);
  }
  jump(L, after);
  L.cur = after;
}

ValueId lower_walk_variant(Lowerer& L, NodeId node) {
  const int64_t p = fo_at(L, node);
  if (p < 0 || !L.walks[static_cast<size_t>(p)].over_enum) not_lowered(L, node, "for-of loops");
  // A plain enum's value is its variant's position.
  return konst(L, L.walks[static_cast<size_t>(p)].index);
}

ValueId lower_walk_holds(Lowerer& L, NodeId node, int64_t p) {
  // x.[v] in a walk over a plain enum's variants: an optional bool,
  // present (and true) when x holds the variant of this copy of the body.
  const NodeId base = lo::view<FieldNode>(L, node).base();
  const ValueId w = autoderef(L, ValueId(lower_expr(L, NodeId(base))), ty(L, NodeId(base)));
  const ValueId same = ins(L, G_K_BIN, G_O_EQEQ, w, konst(L, L.walks[static_cast<size_t>(p)].index));
  return ins(L, G_K_SELECT, same, opt_wrap(L, konst(L, 1), TypeId(G_TY_BOOL)), konst(L, 0));
}

ValueId lower_build(Lowerer& L, NodeId node) {
  const CheckedProgram& C = *L.ck;
  const TypeId S = rs(L, ty(L, node));
  const NodeId c = lo::view<StructLit>(L, node).spread();
  const auto build = lo::view<BuildNode>(L, c);
  const size_t mark = L.pending.size();
  const ValueId block = struct_block(L, TypeId(S));
  pend(L, block, TypeId(S));
  const NodeId decl = type_as<DeclTy>(C.types(), S).decl;
  const ListId members = lo::view<StructDecl>(L, decl).members();
  const ListId saved_params = L.inst.params();
  const TypeListId saved_args(L.inst.args());
  for (int64_t i = 0, n = nfields(L, TypeId(S)); i < n; i++) {
    if (inline_field(L, TypeId(S), i))
      fatal(lo::file_of(L, node), lo::line_no(L, node), "E0390",
            "an extern or packed struct is not made field by field yet: " + C.type_name(TypeId(S)));
    // Each field's value is the construction's body with the loop
    // variable standing for that field.
    const NameId member = lo::view<FieldDecl>(L, lo::nat(L, members, i)).name();
    fo_enter(L, L.inst.concrete(C.field_ty(TypeId(S), i)), false, member, i, decl, c);
    const NodeId value = build.value();
    const ValueId v = own(L, NodeId(value), lower_expr(L, NodeId(value)));
    store_field(L, ValueId(block), 0, TypeId(S), i, ValueId(v));
    fo_leave(L, saved_params, saved_args);
  }
  unpend(L, mark);
  return block;
}

namespace {

// Whether a type pattern fits the subject type; `bound` receives the type
// a pattern's type variable is bound to (0 none).
bool type_arm_fits(Lowerer& L, NodeId pat, TypeId subject, int64_t& bound) {
  const CheckedProgram& C = *L.ck;
  const TypeTable& T = C.types();
  bound = 0;
  const int64_t k = lo::kind(L, pat);
  if (k == G_P_WILD) return true;
  if (k != G_P_TYPE) return false;
  const auto tp = lo::view<TypePat>(L, pat);
  const int64_t sk = tk(T, subject);
  if (tp.category() == TypePattern::kStruct) return sk == G_TK_STRUCT;
  if (tp.category() == TypePattern::kEnum) return sk == G_TK_ENUM || sk == G_TK_UNION;
  if (tp.type_id() <= 0) return false;
  if (tp.new_param().is_none()) return C.ty_same(L.inst.concrete(TypeId(tp.type_id())), subject);
  const TypeId want = rs(L, TypeId(tp.type_id()));
  if (tk(T, want) != sk) return false;
  // A fixed-length array fits only a fixed-length arm, a growable one a growable arm.
  if (sk == G_TK_ARRAY && (T.term[static_cast<size_t>(want.raw())] != 0) != (T.term[static_cast<size_t>(subject.raw())] != 0))
    return false;
  bound = (L.inst.concrete(type_as<InnerTy>(T, subject).inner)).raw();
  return true;
}

}  // namespace

ValueId lower_type_match(Lowerer& L, NodeId match, bool value_wanted) {
  const CheckedProgram& C = *L.ck;
  const int64_t param = lo::view<MatchNode>(L, match).type_param() - 1;
  const TypeId subject = L.inst.concrete(C.decl_type(NodeId(param)));
  const ListId arms = lo::view<MatchNode>(L, match).arms();
  for (int64_t i = 0, n = lo::nlen(L, arms); i < n; i++) {
    const NodeId arm = lo::nat(L, arms, i);
    const ListId pats = lo::view<MatchArm>(L, arm).patterns();
    for (int64_t j = 0, np = lo::nlen(L, pats); j < np; j++) {
      const NodeId pat = lo::nat(L, pats, j);
      int64_t bound = 0;
      if (!type_arm_fits(L, pat, subject, bound)) continue;
      const ListId saved_params = L.inst.params();
      const TypeListId saved_args(L.inst.args());
      if (bound != 0) extend_subst(L, lo::view<TypePat>(L, pat).new_param(), TypeId(bound));
      const NodeId body = lo::view<MatchArm>(L, arm).body();
      ValueId v = ValueId(0);
      if (value_wanted && lo::kind(L, body) != G_S_BLOCK) {
        v = own(L, NodeId(body), lower_expr(L, NodeId(body)));
      } else {
        lower_stmt(L, NodeId(body));
        if (value_wanted) v = konst(L, 0);
      }
      L.inst.bind(saved_params, saved_args);
      return v;
    }
  }
  // The checker requires a `_` arm, so some arm always fits.
  if (value_wanted) internal_failure("a type match without an arm that fits");
  return ValueId(0);
}

}  // namespace kvc
