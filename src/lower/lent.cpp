// Lent string parameters: a function that only reads a string it takes by
// value (compares it, measures it, prints it into a text, hands it to a
// routine or a function that only reads it as well) has it lent by its
// caller: the caller keeps its reference and drops it after the call, and
// the function drops nothing. Once both sides hold the same reference,
// optimisation can remove the retain before the call and the release after
// it (the retain-pair pass).
//
// The decision is made before any function is lowered, from the checked
// bodies: a parameter stays lent while every use of its name is one of the
// reading forms below. Anything else (a store, a return, a move, a capture,
// an assignment, a reference, a form the walk does not know) makes it
// owned, as do the function's own traits: a method, an async, task,
// generic, nested or exported function, one with specifications or
// failures, one used as a value or started by a spawn. Calls among
// candidates are settled to a fixed point: each round can only turn lent
// parameters into owned ones, from the optimistic start, so mutually
// recursive readers stay lent and the rounds end.
#include <algorithm>

#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// Builtins that only read their string arguments.
bool reading_builtin(const std::string& name) {
  return name == "str_eq" || name == "str_cmp" || name == "__str_holds_at" || name == "len" || name == "print" ||
         name == "println" || name == "eprint" || name == "eprintln";
}

struct LentWalk {
  Lowerer& L;
  const std::vector<NameId>& names;
  uint64_t mask;      // the parameters still lent
  bool known = true;  // false once a form the walk does not know is met

  // The candidate parameter the node names, -1 none.
  int candidate(NodeId e) const {
    if (e.is_none() || lo::kind(L, e) != G_E_IDENT || lo::move_out(L, e) == 1) return -1;
    const NameId n = lo::view<Ident>(L, e).name();
    for (size_t i = 0; i < names.size(); i++)
      if (names[i] == n && (mask >> i & 1) != 0) return static_cast<int>(i);
    return -1;
  }

  // A use that keeps nothing: the name is only read.
  void read(NodeId e) {
    if (candidate(e) < 0) expr(e);
  }

  void list(ListId l) {
    for (int64_t i = 0, n = lo::nlen(L, l); i < n; i++) expr(lo::nat(L, l, i));
  }

  void call(NodeId e) {
    const auto c = lo::view<CallNode>(L, e);
    const ListId args = c.args();
    const NodeId callee = c.callee();
    uint64_t reads = 0;
    if (c.call_mark() == CallMark::kDirect) {
      const NameId name = lo::view<Ident>(L, callee).bound();
      const int64_t sym = L.ck->sym(name);
      if (sym == G_SY_FN)
        reads = lent_mask(L, L.ck->sym_decl(name));
      else if (sym == 0 && reading_builtin(lo::name_text(L, name)))
        reads = ~uint64_t{0};
    } else {
      expr(callee);
    }
    for (int64_t i = 0, n = lo::nlen(L, args); i < n; i++) {
      const NodeId a = lo::nat(L, args, i);
      if (lo::kind(L, a) == G_E_SPREAD) {
        known = false;
        return;
      }
      if (i < 64 && (reads >> i & 1) != 0)
        read(a);
      else
        expr(a);
    }
  }

  void expr(NodeId e) {
    if (e.is_none() || !known) return;
    const int64_t k = lo::kind(L, e);
    switch (k) {
      case G_E_INT: case G_E_STR: case G_E_CHAR: case G_E_BOOL: case G_E_FLOAT: case G_E_DUR:
      case G_E_NONE: case G_E_PATH:
        return;
      case G_E_IDENT: {
        // Any other use of a lent parameter's name ends its lending (a
        // local of the same name included: that only costs the saving).
        const NameId n = lo::view<Ident>(L, e).name();
        for (size_t i = 0; i < names.size(); i++)
          if (names[i] == n) mask &= ~(uint64_t{1} << i);
        return;
      }
      case G_E_BIN: {
        const auto b = lo::view<BinNode>(L, e);
        const int64_t op = b.op();
        if (op == G_O_EQEQ || op == G_O_NE || op == G_O_LT || op == G_O_LE || op == G_O_GT || op == G_O_GE ||
            op == G_O_PLUS) {
          read(b.left());
          read(b.right());
        } else {
          expr(b.left());
          expr(b.right());
        }
        return;
      }
      case G_E_UNARY: expr(lo::view<UnaryNode>(L, e).operand()); return;
      case G_E_ASSIGN:
        expr(lo::view<AssignNode>(L, e).target());
        expr(lo::view<AssignNode>(L, e).value());
        return;
      case G_E_CALL: call(e); return;
      case G_E_INDEX:
        expr(lo::view<IndexNode>(L, e).base());
        expr(lo::view<IndexNode>(L, e).index());
        return;
      case G_E_FIELD: {
        // A string's only field is its length.
        const NodeId base = lo::view<FieldNode>(L, e).base();
        if (tkind(L, ty(L, base)) == G_TK_STRING)
          read(base);
        else
          expr(base);
        return;
      }
      case G_E_CAST: case G_E_DEREF: case G_E_TRY: expr(lo::view<InnerExpr>(L, e).inner()); return;
      case G_E_INTERP: {
        const ListId parts = lo::view<InterpNode>(L, e).parts();
        for (int64_t i = 0, n = lo::nlen(L, parts); i < n; i++) read(lo::nat(L, parts, i));
        return;
      }
      case G_E_ARRAY: {
        const ListId items = lo::view<ArrayLit>(L, e).items();
        for (int64_t i = 0, n = lo::nlen(L, items); i < n; i++) {
          if (lo::kind(L, lo::nat(L, items, i)) == G_E_SPREAD) {
            known = false;
            return;
          }
          expr(lo::nat(L, items, i));
        }
        return;
      }
      case G_E_STRUCT:
        if (!lo::view<StructLit>(L, e).spread().is_none()) {
          known = false;
          return;
        }
        list(lo::view<StructLit>(L, e).values());
        return;
      case G_E_RANGE:
        expr(lo::view<RangeNode>(L, e).start());
        expr(lo::view<RangeNode>(L, e).end());
        return;
      default: known = false; return;
    }
  }

  void stmt(NodeId s) {
    if (s.is_none() || !known) return;
    switch (lo::kind(L, s)) {
      case G_S_BREAK: case G_S_CONTINUE: case G_S_EMPTY: return;
      case G_S_VAR: expr(lo::view<VarDecl>(L, s).init()); return;
      case G_S_RETURN: case G_S_EXPR: case G_S_FAIL: expr(lo::view<ExprStmt>(L, s).expr()); return;
      case G_S_BLOCK: {
        const ListId stmts = lo::view<BlockNode>(L, s).stmts();
        for (int64_t i = 0, n = lo::nlen(L, stmts); i < n; i++) stmt(lo::nat(L, stmts, i));
        return;
      }
      case G_S_IF: {
        const auto n = lo::view<IfNode>(L, s);
        expr(n.cond());
        stmt(n.then_stmt());
        stmt(n.else_stmt());
        return;
      }
      case G_S_IFLET: {
        const auto n = lo::view<IfLetNode>(L, s);
        expr(n.value());
        stmt(n.then_stmt());
        stmt(n.else_stmt());
        return;
      }
      case G_S_WHILE:
        expr(lo::view<WhileNode>(L, s).cond());
        stmt(lo::view<WhileNode>(L, s).body());
        return;
      case G_S_FOR:
        expr(lo::view<ForNode>(L, s).iter());
        stmt(lo::view<ForNode>(L, s).body());
        return;
      default: known = false; return;
    }
  }
};

// Whether the function's own traits allow lending at all.
bool may_lend(Lowerer& L, NodeId d) {
  const CheckedProgram& C = *L.ck;
  const auto f = lo::view<FnDecl>(L, d);
  if (f.body().is_none() || f.is_async() == 1 || C.is_task_fn(d) || is_generic(L, d)) return false;
  if (lo::nlen(L, f.fails()) != 0 || !f.specs().is_none() || has_spec_checks(L, d)) return false;
  if (C.is_kpl_fn(d) || !C.iface_method_name(d).is_none() || !C.intrinsic_of(d).empty()) return false;
  if (C.holds_closure(d) || region_fn(L, d) || C.soft_falloff(d) || mon_node(L, d)) return false;
  if (lo::name_text(L, f.name()).find('.') != std::string::npos) return false;
  if (syn::contains(C.parser().export_fns, d.raw()) || syn::contains(C.parser().task_fns, d.raw()) ||
      C.is_nested_fn(d))
    return false;
  // The entry, and the trap handler, are called by the runtime.
  for (const std::string& n : {C.diag().entry, std::string("on_trap")}) {
    const NameId name = L.inst.name(n);
    if (C.sym(name) == G_SY_FN && C.sym_decl(name) == d) return false;
  }
  return true;
}

// The parameters that may be lent: strings taken by value.
uint64_t string_params(Lowerer& L, NodeId d, std::vector<NameId>& names) {
  const ListId params = lo::view<FnDecl>(L, d).params();
  const int64_t n = lo::nlen(L, params);
  names.clear();
  uint64_t m = 0;
  for (int64_t i = 0; i < n && i < 64; i++) {
    const NodeId p = lo::nat(L, params, i);
    names.push_back(NameId::none());
    if (lo::kind(L, p) == G_D_TPARAM) return 0;
    const auto pd = lo::view<ParamDecl>(L, p);
    // A compile-time parameter takes no argument, so arguments and
    // parameters would no longer line up.
    if (pd.variadic() == 1 || pd.compile_time() == 1) return 0;
    if (pd.is_mut() == 1 || pd.type().is_none()) continue;
    // Only a primitive type is looked at here: denoting one makes no type.
    if (lo::kind(L, pd.type()) != G_T_PRIM || tkind(L, rs(L, TypeId(L.inst.ty_of(pd.type())))) != G_TK_STRING) continue;
    names.back() = pd.name();
    m |= uint64_t{1} << i;
  }
  return n > 64 ? 0 : m;
}

// Whether the name is a struct's whose fields all have a primitive type
// that is a number, a bool or a char: read from the declaration, since
// asking for the types of other fields could make types.
bool scalar_fields(Lowerer& L, NameId name) {
  const CheckedProgram& C = *L.ck;
  if (C.sym(name) != G_SY_STRUCT) return false;
  const auto s = lo::view<StructDecl>(L, C.sym_decl(name));
  if (lo::nlen(L, s.params()) != 0 || lo::nlen(L, s.members()) == 0) return false;
  for (int64_t i = 0, n = lo::nlen(L, s.members()); i < n; i++) {
    const NodeId f = lo::nat(L, s.members(), i);
    if (lo::kind(L, f) != G_D_PARAM) return false;
    const NodeId t = lo::view<ParamDecl>(L, f).type();
    if (t.is_none() || lo::kind(L, t) != G_T_PRIM) return false;
    const TypeId r = rs(L, TypeId(L.inst.ty_of(t)));
    const int64_t k = tkind(L, r);
    if (k != G_TK_INT && k != G_TK_FLOAT && k != G_TK_BOOL && k != G_TK_CHAR) return false;
  }
  return true;
}

// The parameters that may be passed in an area of the caller: those whose
// type is a bare name. Whether it names a struct of plain words is asked
// where both sides have the parameter's type at hand (area_param), so
// that no type is made here.
uint64_t area_params(Lowerer& L, NodeId d) {
  const ListId params = lo::view<FnDecl>(L, d).params();
  const int64_t n = lo::nlen(L, params);
  uint64_t m = 0;
  for (int64_t i = 0; i < n && i < 64; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_TPARAM) return 0;
    const auto pd = lo::view<ParamDecl>(L, p);
    if (pd.variadic() == 1 || pd.compile_time() == 1) return 0;
    if (pd.type().is_none() || lo::kind(L, pd.type()) != G_T_NAMED) continue;
    if (lo::view<NamedType>(L, pd.type()).args().is_none() && scalar_fields(L, lo::view<NamedType>(L, pd.type()).name()))
      m |= uint64_t{1} << i;
  }
  return n > 64 ? 0 : m;
}

using MaskRows = std::vector<std::pair<int64_t, uint64_t>>;

uint64_t mask_of(const MaskRows& rows, int64_t d) {
  auto it = std::lower_bound(rows.begin(), rows.end(), std::pair<int64_t, uint64_t>{d, 0},
                             [](const auto& a, const auto& b) { return a.first < b.first; });
  return it != rows.end() && it->first == d ? it->second : 0;
}

void set_mask(Lowerer& L, int64_t d, uint64_t m) {
  for (MaskRows* rows : {&L.lent, &L.areas}) {
    auto it = std::lower_bound(rows->begin(), rows->end(), std::pair<int64_t, uint64_t>{d, 0},
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    if (it != rows->end() && it->first == d) it->second = m;
  }
}

}  // namespace

uint64_t lent_mask(const Lowerer& L, NodeId d) { return mask_of(L.lent, d.raw()); }

bool area_param(Lowerer& L, NodeId d, int64_t i, TypeId t) {
  return i < 64 && (mask_of(L.areas, d.raw()) >> i & 1) != 0 && fixed_struct(L, t);
}

void lend_slot(Lowerer& L, NodeId decl, int64_t i, int32_t slot) {
  if (i < 64 && (lent_mask(L, decl) >> i & 1) != 0) L.lent_slots.push_back(slot);
}

void find_lent_params(Lowerer& L) {
  const CheckedProgram& C = *L.ck;
  L.lent.clear();
  L.lent_labels.clear();
  L.areas.clear();
  std::vector<NameId> names;
  for (int64_t d : C.fns()) {
    if (lo::kind(L, NodeId(d)) != G_D_FN || !may_lend(L, NodeId(d))) continue;
    const uint64_t m = string_params(L, NodeId(d), names);
    if (m != 0) L.lent.emplace_back(d, m);
    if (L.optimise < 1) continue;
    const uint64_t a = area_params(L, NodeId(d));
    if (a != 0) L.areas.emplace_back(d, a);
  }
  if (L.lent.empty() && L.areas.empty()) return;
  std::sort(L.lent.begin(), L.lent.end());
  std::sort(L.areas.begin(), L.areas.end());
  // A function named anywhere but as the callee of a direct call (a value,
  // a spawn's call, a call handed to a builtin that runs it elsewhere, a
  // nested declaration) keeps its parameters.
  const SyntaxTree& t = lo::tree(L);
  for (int64_t n = 1, count = syn::count(t); n < count; n++) {
    const int64_t k = lo::kind(L, NodeId(n));
    if (k == G_E_IDENT && lo::view<Ident>(L, NodeId(n)).fn_value() != 0) {
      const NameId b = lo::view<Ident>(L, NodeId(n)).bound();
      if (C.sym(b) == G_SY_FN) set_mask(L, C.sym_decl(b).raw(), 0);
    } else if (k == G_S_SPAWN) {
      const NodeId body = lo::view<SpawnNode>(L, NodeId(n)).body();
      if (body.is_none() || lo::kind(L, body) != G_S_EXPR) continue;
      const NodeId call = lo::view<ExprStmt>(L, body).expr();
      if (call.is_none() || lo::kind(L, call) != G_E_CALL) continue;
      const NodeId callee = lo::view<CallNode>(L, call).callee();
      if (lo::kind(L, callee) != G_E_IDENT) continue;
      const NameId b = lo::view<Ident>(L, callee).bound();
      if (C.sym(b) == G_SY_FN) set_mask(L, C.sym_decl(b).raw(), 0);
    } else if (k == G_E_CALL) {
      const NodeId callee = lo::view<CallNode>(L, NodeId(n)).callee();
      if (lo::kind(L, callee) != G_E_IDENT || C.sym(lo::view<Ident>(L, callee).bound()) != 0) continue;
      const ListId args = lo::view<CallNode>(L, NodeId(n)).args();
      for (int64_t i = 0, na = lo::nlen(L, args); i < na; i++) {
        NodeId c = lo::nat(L, args, i);
        if (lo::kind(L, c) == G_E_CALL) c = lo::view<CallNode>(L, c).callee();
        if (lo::kind(L, c) != G_E_IDENT) continue;
        const NameId b = lo::view<Ident>(L, c).bound();
        if (C.sym(b) == G_SY_FN) set_mask(L, C.sym_decl(b).raw(), 0);
      }
    } else if (k == G_S_FNDECL) {
      set_mask(L, lo::view<FnDeclStmt>(L, NodeId(n)).decl().raw(), 0);
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& row : L.lent) {
      if (row.second == 0) continue;
      string_params(L, NodeId(row.first), names);
      LentWalk w{L, names, row.second};
      w.stmt(lo::view<FnDecl>(L, NodeId(row.first)).body());
      const uint64_t m = w.known ? w.mask : 0;
      if (m != row.second) {
        row.second = m;
        changed = true;
      }
    }
  }
  L.lent_labels.clear();
  for (const auto& row : L.lent)
    if (row.second != 0) L.lent_labels.emplace_back(lo::view<FnDecl>(L, NodeId(row.first)).name().raw(), row.second);
  std::sort(L.lent_labels.begin(), L.lent_labels.end());
}

}  // namespace kvc
