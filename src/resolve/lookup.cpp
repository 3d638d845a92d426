// Lookup: what a bare or qualified name denotes in one file, and the
// import line that would make an unimported declaration visible.
#include "resolve/builtin_names.h"
#include "resolve/resolve.h"
#include "syntax/diag.h"
#include "syntax/views.h"

namespace kvc {

// Gives the file index of the module that the name is bound to in this file, or -1. An unset
// binding reads as 0 and so becomes -1 as well.
int64_t module_of(const Resolver& r, int64_t file, NameId name) {
  if (name.raw() < 0 || name.raw() >= r.bt.name_count) return -1;
  return r.bt.module_binding.get(file, name.raw()) - 1;
}

// Tries the file's own bindings first, so they win over universal names and library builtins. None
// means the name has no global meaning here and leaves the caller to decide; a name declared only
// in an unimported file is an error, or an edit in fix mode.
NameId lookup(Resolver& r, int64_t file, NameId name, NodeId node) {
  BindingTable& bt = r.bt;
  if (name.raw() < 0 || name.raw() >= bt.name_count) return NameId::none();
  const NameId g = r.binding(file, name);
  if (!g.is_none()) return g;
  if (bt.universal[static_cast<size_t>(name.raw())]) return NameId::none();
  std::string lib = library_builtin(r.text(name));
  if (!lib.empty()) return r.intern_text(lib);
  int64_t d = bt.last_file[static_cast<size_t>(name.raw())] - 1;
  // A builtin's name is not reported as a missing import, even when another file declares it.
  if (d < 0 || d == file || is_builtin(r.text(name))) return NameId::none();
  const std::string text = r.text(name);
  // Declared at top level of file d, which this file does not import.
  SyntaxTree& t = r.tree();
  DiagState& dg = r.s.diag;
  int64_t n = bt.last_decl[static_cast<size_t>(name.raw())];
  const std::string path = import_path(dg.std_dir, dg.files[static_cast<size_t>(file)],
                                       dg.files[static_cast<size_t>(d)]);
  // Fix mode records the edits that would make the name visible, adding "export" only where it is
  // absent, and returns the declaration's global name so that resolution can go on.
  if (dg.fix_mode) {
    if (!bt.exported[n]) fix_line(dg, "export", d, t.span_starts[n], 0, "");
    fix_line(dg, "import", file, 0, 0, text + "|" + path);
    return NamedDecl{t, NodeId(n)}.name();
  }
  std::string where = res_std_name(dg.std_dir, dg.files[static_cast<size_t>(d)]);
  if (where.empty()) where = file_name(dg, d);
  std::string help = bt.exported[n]
                         ? "import it: import { " + text + " } from \"" + path + "\";"
                         : "export it there, then import it";
  fatal(t.files[node.raw()], node_line(t, node.raw()), "E0207",
        "'" + text + "' is declared in " + where + ": " + help);
}

// Splits a qualified name at its first "::", so "a::B::C" has head "a" and rest "B::C". The head
// is tried as a module of this file first, then as an ordinary name.
NameId type_ref(Resolver& r, int64_t file, NameId name, NodeId node) {
  if (r.text(name).find("::") == std::string::npos) return lookup(r, file, name, node);
  const std::string t = r.text(name);
  size_t p = t.find("::");
  const std::string head = t.substr(0, p);
  const std::string rest = t.substr(p + 2);
  const NameId h = r.intern_text(head);
  const NameId rid = r.intern_text(rest);
  int64_t m = module_of(r, file, h);
  SyntaxTree& tree = r.tree();
  const int64_t at = node.raw();
  if (m < 0) {
    const NameId x = lookup(r, file, h, node);
    // The head is a declaration: if Shape is bound to "geo::Shape", then "Shape::Circle" becomes
    // "geo::Shape::Circle".
    if (!x.is_none()) return r.intern_text(r.text(x) + "::" + rest);
    // The head may have just been interned, so its id must be checked against name_count before it
    // indexes universal.
    if (h.raw() < r.bt.name_count && r.bt.universal[static_cast<size_t>(h.raw())])
      return r.intern_text(head + "::" + rest);
    if (head == "Shared") return name;
    if (head == "std")
      fatal(tree.files[at], node_line(tree, at), "E0204",
            "std:: has only the compiler's builtins (std::copy, std::spawn, ...: "
            "docs/BUILTINS.md); a std module is imported (import str from \"std/string\";)");
    fatal(tree.files[at], node_line(tree, at), "E0204",
          "unknown module '" + head + "' (import it: import " + head + " from \"...\")");
  }
  // For "g::Shape::Circle" with module g, just Shape must be exported; "::Circle" is put back
  // after its global name.
  size_t q = rest.find("::");
  if (q != std::string::npos) {
    const NameId e = exported_as(r, m, r.intern_text(rest.substr(0, q)), node);
    if (!e.is_none()) return r.intern_text(r.text(e) + "::" + rest.substr(q + 2));
  }
  return exported_as(r, m, rid, node);
}

// With std_dir "/opt/std/", "/opt/std/string.kv" gives "std/string.kv". std_dir needs its trailing
// "/", and at least one character must stand between it and ".kv".
std::string res_std_name(const std::string& std_dir, const std::string& path) {
  size_t k = std_dir.size();
  if (k > 0 && path.size() > k + 3 && path.compare(0, k, std_dir) == 0 &&
      path.compare(path.size() - 3, 3, ".kv") == 0)
    return "std/" + path.substr(k);
  return "";
}

std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  size_t from = 0;
  // Runs one step past the end so that the last segment is flushed too. Empty segments are
  // dropped: "/a//b/" gives "a" and "b".
  for (size_t i = 0; i <= path.size(); i++) {
    if (i < path.size() && path[i] != '/') continue;
    if (i > from) out.emplace_back(path.substr(from, i - from));
    from = i + 1;
  }
  return out;
}

std::string import_path(const std::string& std_dir, const std::string& a,
                        const std::string& b) {
  std::string s = res_std_name(std_dir, b);
  // A nonempty result ends in ".kv", so cutting three characters is in range; the relative paths
  // below keep the suffix.
  if (!s.empty()) return s.substr(0, s.size() - 3);
  bool abs_a = !a.empty() && a[0] == '/';
  bool abs_b = !b.empty() && b[0] == '/';
  // An absolute and a relative path share no known base, so b is returned as it is.
  if (abs_a != abs_b) return b;
  std::vector<std::string> A = segments(a), B = segments(b);
  // Counts the shared leading directories; the i + 1 bounds keep both file names out of the count.
  // From "src/app/main.kv" to "src/lib/str.kv", i is 1, one "../" leaves app, and the result is
  // "../lib/str.kv".
  size_t i = 0;
  while (i + 1 < A.size() && i + 1 < B.size() && A[i] == B[i]) i++;
  std::string out;
  for (size_t k = i + 1; k < A.size(); k++) out += "../";
  for (size_t k = i; k < B.size(); k++) {
    if (k > i) out += "/";
    out += B[k];
  }
  return out;
}

}  // namespace kvc
