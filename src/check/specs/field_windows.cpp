// Write windows of invariant-named fields. A window is a run of
// consecutive plain statements of one block (expression statements and
// declarations) that write fields the invariant rows name through one
// access path and do not otherwise look at the struct; the rows may be
// broken inside it and are proved (or checked at run time) where it ends.
// Writes where no window can be kept — in a condition, a loop's head, a
// return or a fail, or in a statement that also hands the struct to a call
// — are refused with E0818. Runs once, after every body is checked.
#include "check/checker.h"
#include "check/specs/field_access.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

using T = const SyntaxTree;

// The names a function declares (parameters and every local binding) and
// the variables its closures share with it (captured without a copy).
struct NameLists {
  std::vector<NameId> declared, captured;
};

template <class X>
bool listed(const std::vector<X>& xs, X x) {
  for (X y : xs)
    if (y == x) return true;
  return false;
}

void shared_captures(Checker& ck, NameLists& n, DeclId decl) {
  const SyntaxTree& t = ck.tree();
  const int64_t row = cl_index(ck, decl);
  if (row < 0) return;
  const ListId names(ck.cls[static_cast<size_t>(row)].capture_names);
  const ListId copies(ck.cls[static_cast<size_t>(row)].capture_by_copy);
  for (int64_t i = 0; !names.is_none() && i < syn::nlen(t, names); i++) {
    const bool copied = !copies.is_none() && i < syn::nlen(t, copies) && syn::nat(t, copies, i) != 0;
    if (!copied) n.captured.push_back(syn::name_at(t, names, i));
  }
}

void pattern_names(Checker& ck, NameLists& n, ListId pats) {
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; !pats.is_none() && i < syn::nlen(t, pats); i++) {
    const NodeId p = syn::node_at(t, pats, i);
    if (syn::kind(t, p) == G_P_BIND) n.declared.push_back(BindPat<T>{t, p}.name());
    if (syn::kind(t, p) != G_P_ENUM) continue;
    const ListId subs = EnumPat<T>{t, p}.subs();
    for (int64_t j = 0; !subs.is_none() && j < syn::nlen(t, subs); j++) {
      const NodeId q = syn::node_at(t, subs, j);
      if (!q.is_none() && syn::kind(t, q) == G_P_BIND) n.declared.push_back(BindPat<T>{t, q}.name());
    }
  }
}

void fw_names(Checker& ck, NameLists& n, NodeId node) {
  const SyntaxTree& t = ck.tree();
  if (node.is_none()) return;
  const int64_t k = syn::kind(t, node);
  if (k == G_E_FN) {
    shared_captures(ck, n, FnExpr<T>{t, node}.decl());
    return;
  }
  // A nested function shares the variables it captures just as a closure
  // expression does: a window on one of them covers one statement.
  if (k == G_S_FNDECL) {
    shared_captures(ck, n, FnDeclStmt<T>{t, node}.decl());
    return;
  }
  if (k == G_S_VAR) n.declared.push_back(VarDecl<T>{t, node}.name());
  if (k == G_S_IFLET) n.declared.push_back(IfLetNode<T>{t, node}.name());
  if (k == G_S_FOR) {
    const ListId names = ForNode<T>{t, node}.names();
    for (int64_t i = 0; !names.is_none() && i < syn::nlen(t, names); i++)
      n.declared.push_back(syn::name_at(t, names, i));
  }
  if (k == G_E_MATCH || k == G_S_MATCH) {
    const ListId arms = MatchNode<T>{t, node}.arms();
    for (int64_t i = 0; !arms.is_none() && i < syn::nlen(t, arms); i++)
      pattern_names(ck, n, MatchArm<T>{t, syn::node_at(t, arms, i)}.patterns());
  }
  if (k == G_S_SELECT) {
    const ListId arms = SelectNode<T>{t, node}.arms();
    for (int64_t i = 0; !arms.is_none() && i < syn::nlen(t, arms); i++) {
      const NameId name = SelectArm<T>{t, syn::node_at(t, arms, i)}.name();
      if (name.raw() != 0) n.declared.push_back(name);  // name 0: no let NAME =
    }
  }
  std::vector<int64_t> kids;
  fw_kids(ck, node, kids);
  for (int64_t x : kids) fw_names(ck, n, NodeId(x));
}

// ---- paths of a statement's record against a window's --------------------------------------

int32_t pool_at(const StatementAccesses& a, int32_t start, int32_t i) { return a.pool[static_cast<size_t>(start + i)]; }

// Whether the record's path (start, len) begins with the window's first
// `n` components (root and n - 1 fields).
bool window_prefix(Checker& ck, const StatementAccesses& a, int32_t start, int32_t n, int64_t w) {
  const WindowTable& W = ck.wins;
  const size_t wi = static_cast<size_t>(w);
  if (pool_at(a, start, 0) != W.root[wi]) return false;
  for (int32_t i = 1; i < n; i++)
    if (pool_at(a, start, i) != W.path_pool[static_cast<size_t>(W.tail_start[wi] + i - 1)]) return false;
  return true;
}

bool fw_same(Checker& ck, const StatementAccesses& a, size_t w, int64_t win) {
  const int32_t len = a.w_len[w];
  return len == ck.wins.tail_len[static_cast<size_t>(win)] + 1 && window_prefix(ck, a, a.w_start[w], len, win);
}

bool fw_writes(Checker& ck, const StatementAccesses& a, int64_t win) {
  for (size_t w = 0; w < a.writes(); w++)
    if (fw_same(ck, a, w, win)) return true;
  return false;
}

bool fw_sees(Checker& ck, const StatementAccesses& a, int64_t win) {
  for (size_t r = 0; r < a.reads(); r++)
    if (a.r_len[r] - 1 <= ck.wins.tail_len[static_cast<size_t>(win)] && window_prefix(ck, a, a.r_start[r], a.r_len[r], win))
      return true;
  return false;
}

// Whether some read of the record is the given write path or a prefix of it.
bool fw_seen(const StatementAccesses& a, int32_t start, int32_t len) {
  for (size_t r = 0; r < a.reads(); r++) {
    if (a.r_len[r] > len) continue;
    bool same = true;
    for (int32_t i = 0; i < a.r_len[r] && same; i++) same = pool_at(a, a.r_start[r], i) == pool_at(a, start, i);
    if (same) return true;
  }
  return false;
}

// ---- windows -------------------------------------------------------------------------------

void fw_add_field(Checker& ck, int64_t win, int32_t field) {
  WindowTable& W = ck.wins;
  if (W.wrote(win, field)) return;
  const size_t wi = static_cast<size_t>(win);
  const size_t start = static_cast<size_t>(W.fields_start[wi]), n = static_cast<size_t>(W.field_count[wi]);
  if (start + n != W.field_pool.size()) {
    W.fields_start[wi] = static_cast<int32_t>(W.field_pool.size());
    for (size_t i = 0; i < n; i++) W.field_pool.push_back(W.field_pool[start + i]);
  }
  W.field_pool.push_back(field);
  W.field_count[wi]++;
}

int64_t new_window(Checker& ck, const StatementAccesses& a, size_t w, NodeId stmt) {
  const NodeId check = new_node(ck, G_S_EMPTY, NodeId(a.w_node[w]));
  WindowTable& W = ck.wins;
  W.start.push_back(static_cast<int32_t>(stmt.raw()));
  W.end.push_back(static_cast<int32_t>(stmt.raw()));
  W.root.push_back(a.pool[static_cast<size_t>(a.w_start[w])]);
  W.tail_start.push_back(static_cast<int32_t>(W.path_pool.size()));
  W.tail_len.push_back(a.w_len[w] - 1);
  for (int32_t i = 1; i < a.w_len[w]; i++) W.path_pool.push_back(pool_at(a, a.w_start[w], i));
  W.strct.push_back(a.w_struct[w]);
  W.fields_start.push_back(static_cast<int32_t>(W.field_pool.size()));
  W.field_count.push_back(0);
  W.check.push_back(static_cast<int32_t>(check.raw()));
  return static_cast<int64_t>(W.size()) - 1;
}

constexpr const char* kNotPlain =
    "a write to a field an invariant names (a field's bound names it, or it is bounded) in a condition, a loop's head, "
    "a return or a fail: write it in a statement of its own, where the invariant is checked after it";
constexpr const char* kSeen =
    "this statement writes a field an invariant names and then gives the struct to a call (or awaits): the call would "
    "see it with the invariant not yet checked. Write the field in a statement of its own";

void fw_block(Checker& ck, const NameLists& names, NodeId block) {
  const SyntaxTree& t = ck.tree();
  const ListId stmts = BlockNode<T>{t, block}.stmts();
  std::vector<int64_t> open;
  NodeId prev;
  for (int64_t i = 0; !stmts.is_none() && i < syn::nlen(t, stmts); i++) {
    const NodeId s = syn::node_at(t, stmts, i);
    NodeId v = s;
    while (!v.is_none() && syn::kind(t, v) == G_S_SPECS && !SpecsNode<T>{t, v}.next().is_none())
      v = SpecsNode<T>{t, v}.next();
    StatementAccesses a;
    if (!v.is_none()) fw_own(ck, a, v);
    const int64_t vk = !v.is_none() ? syn::kind(t, v) : 0;
    const bool plain = vk == G_S_EXPR || vk == G_S_VAR;
    for (size_t w = 0; w < a.writes(); w++) {
      if (!plain) err(ck, NodeId(a.w_node[w]), "E0818", kNotPlain);
      else if (a.w_stmt[w] == 0 && (a.compound || fw_seen(a, a.w_start[w], a.w_len[w])))
        err(ck, NodeId(a.w_node[w]), "E0818", kSeen);
    }
    // The open windows that this statement continues; the others end before it.
    std::vector<int64_t> kept;
    std::vector<uint8_t> stays;
    for (int64_t win : open) {
      if (plain && !a.compound && fw_writes(ck, a, win) && !fw_sees(ck, a, win)) {
        kept.push_back(win);
        stays.push_back(1);
      } else {
        ck.wins.end[static_cast<size_t>(win)] = static_cast<int32_t>(prev.raw());
      }
    }
    for (size_t w = 0; plain && w < a.writes(); w++) {
      int64_t r = -1;
      for (size_t j = kept.size(); j-- > 0 && r < 0;)
        if (fw_same(ck, a, w, kept[j])) r = kept[j];
      if (r < 0) {
        r = new_window(ck, a, w, s);
        const NameId root(ck.wins.root.back());
        const bool alone = a.w_shared[w] != 0 || !listed(names.declared, root) || listed(names.captured, root) ||
                           sym(ck, root) == G_SY_GLOBAL;
        kept.push_back(r);
        stays.push_back(alone ? 0 : 1);
      }
      fw_add_field(ck, r, a.w_field[w]);
    }
    open.clear();
    for (size_t j = 0; j < kept.size(); j++)
      if (stays[j] != 0) open.push_back(kept[j]);
    prev = s;
  }
  for (int64_t win : open) ck.wins.end[static_cast<size_t>(win)] = static_cast<int32_t>(prev.raw());
}

void fw_walk(Checker& ck, const NameLists& names, NodeId node) {
  const SyntaxTree& t = ck.tree();
  if (node.is_none() || syn::kind(t, node) == G_E_FN || syn::kind(t, node) == G_S_FNDECL) return;
  if (syn::kind(t, node) == G_S_BLOCK) fw_block(ck, names, node);
  std::vector<int64_t> kids;
  fw_kids(ck, node, kids);
  for (int64_t x : kids) fw_walk(ck, names, NodeId(x));
}

void fw_function(Checker& ck, DeclId f) {
  const SyntaxTree& t = ck.tree();
  if (f.is_none() || syn::kind(t, f) != G_D_FN || FnDecl<T>{t, f}.body().is_none()) return;
  NameLists names;
  const ListId params = FnDecl<T>{t, f}.params();
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) == G_D_PARAM) names.declared.push_back(ParamDecl<T>{t, p}.name());
  }
  fw_names(ck, names, FnDecl<T>{t, f}.body());
  fw_walk(ck, names, FnDecl<T>{t, f}.body());
}

}  // namespace

void field_windows(Checker& ck) {
  if (ck.invs.empty()) return;
  std::vector<int64_t> fns = ck.fns;
  for (const Checker::ClosureEntry& c : ck.cls)
    if (!listed(fns, c.fn_node)) fns.push_back(c.fn_node);
  for (int64_t f : fns) fw_function(ck, DeclId(f));
  WindowTable& W = ck.wins;
  W.marks.assign(static_cast<size_t>(syn::count(ck.tree())), 0);
  for (size_t i = 0; i < W.size(); i++) {
    W.marks[static_cast<size_t>(W.start[i])] = 1;
    W.marks[static_cast<size_t>(W.end[i])] = 1;
  }
}

}  // namespace kvc
