// Imports and re-exports: binding each file's import statements into the
// binding table, after the files they import have bound theirs.
#include "resolve/resolve.h"
#include "support/closest.h"
#include "syntax/diag.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Always throws E0202: a list entry gives file f's local name l, already
// bound to e, to another declaration.
[[noreturn]] void import_clash(Resolver& r, int64_t f, NameId l, NameId e, NodeId at) {
  SyntaxTree& t = r.tree();
  const std::string& name = r.text(l);
  const int64_t node = at.raw();
  // decl_file holds a file index plus one, so this asks whether the name's present binding is file
  // f's own declaration. The loop then finds that declaration so the error can point at it. If e
  // came from another import, or no declaration matches, the message about two imports is used.
  if (r.bt.decl_file[static_cast<size_t>(e.raw())] == f + 1) {
    for (int64_t d : r.lc.decls) {
      if (t.files[d] != f || decl_name(t, DeclId(d)) != e) continue;
      fatal_help(f, node_line(t, d), t.span_starts[d], t.span_ends[d], "E0202",
                 "duplicate definition of '" + name + "': this file also imports it (line " +
                     std::to_string(node_line(t, node)) + ")",
                 "rename one: the declaration, or the import (import { " + name +
                     ": other_name } from ...)");
    }
  }
  fatal_help(f, node_line(t, node), -1, -1, "E0202",
             "duplicate definition of '" + name +
                 "': two imports of this file give the name to different declarations",
             "rename one of them (import { " + name + ": other_name } from ...)");
}

}  // namespace

// Walks the import graph depth first. file_state is 0 for an untouched file, 1 while it is being
// bound and 2 once it is done. Any nonzero state returns at once, so a file is bound once and an
// import cycle ends; inside a cycle the importer sees just the bindings the unfinished file has so
// far.
void resolve_file(Resolver& r, int64_t f) {
  BindingTable& bt = r.bt;
  if (bt.file_state[static_cast<size_t>(f)] != 0) return;
  bt.file_state[static_cast<size_t>(f)] = 1;
  SyntaxTree& t = r.tree();
  // The file's entries are [from, to) in file_imports, whose values index lc.imports: with starts
  // 0, 2, 5, file 1 owns entries 2 to 4.
  int64_t from = bt.file_imports_start[static_cast<size_t>(f)];
  int64_t to = bt.file_imports_start[static_cast<size_t>(f + 1)];
  for (int64_t i = from; i < to; i++) {
    const ImportRecord& rec = r.lc.imports[static_cast<size_t>(bt.file_imports[i])];
    const NodeId node(rec.w0);
    int64_t m = rec.w2;
    // Must come before exported_as below, which reads m's bindings, including names m itself took
    // from other files.
    resolve_file(r, m);
    const auto import = ImportDecl{t, node};
    const NameId alias = import.alias();
    if (alias.raw() != 0) {
      if (r.text(alias) == "std")
        fatal_help(f, node_line(t, node.raw()), -1, -1, "E0233",
                   "a module cannot be imported as 'std': std:: names the compiler's builtins",
                   "import it under another name (import name from \"...\";)");
      // Stored plus one so that 0 can mean no module; module_of subtracts it again.
      bt.module_binding.set(f, alias.raw(), m + 1);
      continue;
    }
    const ListId names = import.names();
    const ListId locals = import.locals();
    int64_t count = names.is_none() ? 0 : list_len(t, names.raw());
    for (int64_t j = 0; j < count; j++) {
      // The two lists run in parallel: entry j is looked up in the module as n and bound in this
      // file as l.
      const NameId n(list_at(t, names.raw(), j));
      const NameId l(list_at(t, locals.raw(), j));
      const NameId g = exported_as(r, m, n, node);
      const NameId e = r.binding(f, l);
      // Giving a local name the same declaration twice is accepted, because e then equals g.
      if (!e.is_none() && e != g) import_clash(r, f, l, e, node);
      r.bind(f, l, g);
    }
  }
  bt.file_state[static_cast<size_t>(f)] = 2;
}

NameId exported_as(Resolver& r, int64_t m, NameId name, NodeId at) {
  BindingTable& bt = r.bt;
  SyntaxTree& t = r.tree();
  const NameId b = r.binding(m, name);
  const int64_t n = name.raw(), node = at.raw();
  if (!b.is_none() && bt.decl_file[static_cast<size_t>(b.raw())] == m + 1) {
    // The module's own declaration must be exported. The last declaration
    // of the bare name is the module's unless a later file declares the
    // name too; then the module's roots are searched for it.
    int64_t c = -1;
    // For example, if files 2 and 5 both declare the name, last_file holds 6, so a request to file
    // 2 has to search.
    if (bt.last_file[static_cast<size_t>(n)] == m + 1) {
      c = bt.last_decl[static_cast<size_t>(n)];
    } else {
      for (int64_t d : r.lc.decls)
        if (t.files[d] == m && decl_name(t, DeclId(d)) == b) c = d;
    }
    // When no root was found, c is still -1 and the name is returned without an export check.
    if (c < 0 || bt.exported[c]) return b;
    if (r.s.diag.fix_mode) {
      fix_line(r.s.diag, "export", m, t.span_starts[c], 0, "");
      return b;
    }
    fatal(t.files[node], node_line(t, node), "E0205",
          "'" + r.text(name) + "' is not exported by " + shown_file(r.s.diag, m) +
              " (write export before its declaration there)");
  }
  // A name m merely imported is visible to others only if m re-exports it. The bound check keeps
  // ids interned after the tables were sized out of reexport.
  if (!b.is_none() && n < bt.name_count && bt.reexport.get(m, n) != 0) return b;
  std::vector<std::string> members;
  // Suggestions come from the module's own exported declarations; names it re-exports are not
  // offered.
  for (int64_t d : r.lc.decls) {
    const NameId dn = decl_name(t, DeclId(d));
    if (t.files[d] == m && bt.exported[d] && !dn.is_none()) members.push_back(r.text(dn));
  }
  const std::string near = closest(r.text(name), members);
  fatal_help(t.files[node], node_line(t, node), t.span_starts[node], t.span_ends[node], "E0206",
             shown_file(r.s.diag, m) + " exports no '" + r.text(name) + "'",
             near.empty() ? "" : "did you mean '" + near + "'?");
}

}  // namespace kvc
