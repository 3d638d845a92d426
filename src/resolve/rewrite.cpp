// Name rewriting: one walk over every node of the program that replaces
// each name denoting a top-level declaration by that declaration's global
// name. Scopes are not tracked: a name is taken for a local throughout a
// stretch of nodes (one top-level declaration's subtree) when any local
// declaration of the stretch declares it; where that guess may be wrong
// the node keeps the top-level meaning beside its own name.
#include "resolve/builtin_names.h"
#include "resolve/resolve.h"

namespace kvc {

namespace {

void local(BindingTable& bt, int64_t name, int64_t mark) {
  if (name > 0 && name < bt.name_count) bt.local_mark[static_cast<size_t>(name)] = mark + 1;
}

void tlocal(BindingTable& bt, int64_t name, int64_t mark) {
  if (name > 0 && name < bt.name_count) bt.tparam_mark[static_cast<size_t>(name)] = mark + 1;
}

// Replaces every name of a failure list by its global name.
void rewrite_fail_list(Resolver& r, int64_t file, int64_t list, int64_t node) {
  if (list == 0) return;
  SyntaxTree& t = r.tree();
  int64_t n = list_len(t, list);
  for (int64_t i = 0; i < n; i++) {
    int64_t item = list_at(t, list, i);
    if (item < 0) continue;
    int64_t g = type_ref(r, file, item, node);
    if (g >= 0) t.list_pool[static_cast<size_t>(list + 1 + i)] = g;
  }
}

// Rewrites one node by its kind.
void rewrite_node(Resolver& r, int64_t n, int64_t mark) {
  SyntaxTree& t = r.tree();
  BindingTable& bt = r.bt;
  const int64_t k = t.kinds[n];
  const int64_t file = t.files[n];

  if (k == G_E_IDENT || k == G_E_REF) {
    int64_t name = t.a[n];
    if (is_local(bt, name, mark)) {
      if (k != G_E_IDENT || name >= bt.name_count) return;
      int64_t g = bt.decl_binding.get(file, name) - 1;
      if (g >= 0 && g != name)
        t.d[n] = g + 1;
      else if (g < 0 && !bt.universal[static_cast<size_t>(name)] &&
               bt.last_file[static_cast<size_t>(name)] != 0)
        t.d[n] = -1;
      return;
    }
    int64_t g = lookup(r, file, name, n);
    if (g >= 0) {
      t.a[n] = g;
      if (k == G_E_IDENT) t.b[n] = g;
    }
    return;
  }
  if (k == G_E_CALL) {
    int64_t callee = t.a[n];
    if (callee <= 0 || t.kinds[callee] != G_E_IDENT) return;
    int64_t name = t.a[callee];
    if (!is_local(bt, name, mark)) return;
    int64_t g = bt.decl_binding.get(file, name) - 1;
    if (g < 0) return;
    t.c[callee] = name + 1;
    t.a[callee] = g;
    t.b[callee] = g;
    return;
  }
  if (k == G_E_PATH && r.text(t.a[n]) == "std" && module_of(r, file, t.a[n]) < 0) {
    std::string b = std_builtin(r.text(t.b[n]));
    if (!b.empty()) {
      int64_t id = r.intern_text(b);
      t.kinds[n] = G_E_IDENT;
      t.a[n] = id;
      t.b[n] = id;
      return;
    }
  }
  if (k == G_E_PATH && r.text(t.a[n]) == "Sealed" && module_of(r, file, t.a[n]) < 0 &&
      lookup(r, file, t.a[n], n) < 0) {
    int64_t id = r.intern_text("__sealed_" + r.text(t.b[n]));
    t.kinds[n] = G_E_IDENT;
    t.a[n] = id;
    t.b[n] = id;
    return;
  }
  if (k == G_E_PATH || k == G_P_ENUM) {
    int64_t m = module_of(r, file, t.a[n]);
    if (m >= 0) {
      int64_t g = exported_as(r, m, t.b[n], n);
      if (g >= 0) {
        t.a[n] = g;
        t.b[n] = g;
      }
    } else {
      int64_t g = type_ref(r, file, t.a[n], n);
      if (g >= 0) t.a[n] = g;
    }
    return;
  }
  if (k == G_D_SPREAD) {
    int64_t g = type_ref(r, file, t.a[n], n);
    if (g >= 0) t.a[n] = g;
    return;
  }
  if (k == G_E_VARIANT || k == G_T_NAMED || (k == G_E_STRUCT && t.a[n] >= 0)) {
    if (is_tparam(bt, t.a[n], mark)) return;
    int64_t g = type_ref(r, file, t.a[n], n);
    if (g >= 0) t.a[n] = g;
    return;
  }
  if (k == G_P_FAIL) {
    if (t.b[n] < 0) return;
    int64_t g = type_ref(r, file, t.b[n], n);
    if (g >= 0) t.b[n] = g;
    return;
  }
  if (k == G_D_FN) rewrite_fail_list(r, file, t.f[n], n);
  if (k == G_T_RESULT) rewrite_fail_list(r, file, t.b[n], n);
  if (k == G_T_FN) rewrite_fail_list(r, file, t.c[n], n);
}

}  // namespace

bool is_local(const BindingTable& bt, int64_t name, int64_t mark) {
  return name >= 0 && name < bt.name_count &&
         bt.local_mark[static_cast<size_t>(name)] == mark + 1;
}

bool is_tparam(const BindingTable& bt, int64_t name, int64_t mark) {
  return name >= 0 && name < bt.name_count &&
         bt.tparam_mark[static_cast<size_t>(name)] == mark + 1;
}

void mark_locals(Resolver& r, int64_t from, int64_t to, int64_t mark) {
  SyntaxTree& t = r.tree();
  BindingTable& bt = r.bt;
  for (int64_t n = from; n < to; n++) {
    const int64_t k = t.kinds[n];
    if (k == G_D_PARAM) {
      local(bt, t.a[n], mark);
      if (t.e[n] == 1) tlocal(bt, t.a[n], mark);
    } else if (k == G_D_TPARAM) {
      local(bt, t.a[n], mark);
      tlocal(bt, t.a[n], mark);
    } else if (k == G_S_IFLET || k == G_P_BIND || k == G_SP_LET || k == G_S_FOROF ||
               k == G_E_BUILD) {
      local(bt, t.a[n], mark);
    } else if (k == G_S_VAR) {
      if (n != from) local(bt, t.a[n], mark);
    } else if (k == G_S_FNDECL) {
      if (t.a[n] > 0) local(bt, t.a[t.a[n]], mark);
    } else if (k == G_P_FAIL || k == G_M_SELARM) {
      if (t.a[n] != 0) local(bt, t.a[n], mark);
    } else if (k == G_S_FOR) {
      int64_t list = t.a[n];
      int64_t c = list == 0 ? 0 : list_len(t, list);
      for (int64_t i = 0; i < c; i++) local(bt, list_at(t, list, i), mark);
    }
  }
}

void mark_params(Resolver& r, int64_t fn, int64_t mark) {
  SyntaxTree& t = r.tree();
  BindingTable& bt = r.bt;
  int64_t list = t.b[fn];
  int64_t c = list == 0 ? 0 : list_len(t, list);
  for (int64_t i = 0; i < c; i++) {
    int64_t p = list_at(t, list, i);
    int64_t name = t.a[p];
    if (name >= 0 && name < bt.name_count) bt.local_mark[static_cast<size_t>(name)] = mark + 1;
    if (t.kinds[p] == G_D_TPARAM || (t.kinds[p] == G_D_PARAM && t.e[p] == 1))
      tlocal(bt, name, mark);
  }
}

std::vector<uint8_t> root_marks(const Resolver& r) {
  std::vector<uint8_t> roots(static_cast<size_t>(r.ps.tree.size()), 0);
  for (int64_t d : r.lc.decls) roots[static_cast<size_t>(d)] = 1;
  return roots;
}

int64_t next_root(const std::vector<uint8_t>& roots, int64_t j) {
  int64_t n = static_cast<int64_t>(roots.size());
  int64_t i = j + 1;
  while (i < n && !roots[static_cast<size_t>(i)]) i++;
  return i;
}

void rewrite(Resolver& r) {
  for_each_program_node(r, [&](int64_t k, int64_t mark, const std::vector<uint8_t>&) {
    rewrite_node(r, k, mark);
  });
}

}  // namespace kvc
