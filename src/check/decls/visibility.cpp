// Member visibility: a struct's fields and methods are its package's own
// unless exported. Also the small lookups over a struct's fields.
#include "check/checker.h"
#include "pkg/package.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

// Packages are worked out once per file, in file order: a call for file 5 with two entries cached
// fills 2 to 5, then reads 5. An index out of range, or a run without packages, gives -1. Entries
// are not computed again, so ck.pkgs and std_dir must be set before the first call.
int64_t file_package(Checker& ck, int64_t file) {
  const auto& files = ck.diag.files;
  const std::string& std_dir = ck.diag.std_dir;
  while (ck.file_packages.size() < files.size() &&
         static_cast<int64_t>(ck.file_packages.size()) <= file) {
    const std::string& path = files[ck.file_packages.size()];
    int64_t n = ck.pkgs == nullptr || ck.pkgs->pkgs.empty() ? -1 : pk_owner_of(*ck.pkgs, path);
    // This replaces whatever owner was found, so files under std_dir form one package of their
    // own.
    if (!std_dir.empty() && path.size() > std_dir.size() && path.compare(0, std_dir.size(), std_dir) == 0)
      n = -2;
    ck.file_packages.push_back(n);
  }
  if (file < 0 || file >= static_cast<int64_t>(ck.file_packages.size())) return -1;
  return ck.file_packages[static_cast<size_t>(file)];
}

// The first call turns ck.ps.exported into one mark per node. The table keeps the size and marks
// of that moment: a node made afterwards answers 0.
int64_t decl_exported(Checker& ck, NodeId node) {
  if (ck.export_marks.empty()) {
    ck.export_marks.assign(static_cast<size_t>(syn::count(ck.tree())), 0);
    for (int64_t d : ck.ps.exported)
      if (d >= 0 && d < static_cast<int64_t>(ck.export_marks.size()))
        ck.export_marks[static_cast<size_t>(d)] = 1;
  }
  const int64_t n = node.raw();
  if (n < 0 || n >= static_cast<int64_t>(ck.export_marks.size())) return 0;
  return ck.export_marks[static_cast<size_t>(n)];
}

void member_check(Checker& ck, NameId name, const std::string& what, NodeId use, int64_t exported,
                  NodeId fix, NodeId owner) {
  if (exported != 0) return;
  const SyntaxTree& t = ck.tree();
  // Two files at -1 compare equal, so without packages the files outside std_dir may use each
  // other's members freely.
  if (file_package(ck, syn::file(t, owner)) == file_package(ck, syn::file(t, use))) return;
  // In fix mode the member's own line is given the export, and the use is not reported.
  if (ck.diag.fix_mode) {
    fix_line(ck.diag, "export", syn::file(t, fix), syn::span_start(t, fix), 0, "");
    return;
  }
  err_name(ck, use, "E0230", what + " of " + nm(ck, NamedDecl{t, owner}.name()) + " is not exported by its package:",
           name);
}

NodeId field_check(Checker& ck, NodeId decl, int64_t i, NodeId use) {
  const SyntaxTree& t = ck.tree();
  const NodeId f = syn::node_at(t, StructDecl{t, decl}.members(), i);
  member_check(ck, FieldDecl{t, f}.name(), "a field", use, FieldDecl{t, f}.flags() & FieldFlag::kPublic, f, decl);
  return f;
}

int64_t field_is_let(const Checker& ck, NodeId decl, int64_t i) {
  const SyntaxTree& t = ck.tree();
  return (FieldDecl{t, syn::node_at(t, StructDecl{t, decl}.members(), i)}.flags() & FieldFlag::kLet) != 0 ? 1 : 0;
}

// Judges the written form alone: 0, false, an empty string, [] and none give 1, while [0, 0] or a
// missing default gives 0.
int64_t default_is_zero(const Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  if (e.is_none()) return 0;
  const int64_t k = syn::kind(t, e);
  if (k == G_E_INT) return IntLit{t, e}.value() == 0 ? 1 : 0;
  if (k == G_E_BOOL) return BoolLit{t, e}.value() == 0 ? 1 : 0;
  if (k == G_E_STR) {
    const std::string* s = syn::string_at(t, StrLit{t, e}.text());
    return s != nullptr && s->empty() ? 1 : 0;
  }
  if (k == G_E_ARRAY) return ArrayLit{t, e}.items().is_none() || syn::nlen(t, ArrayLit{t, e}.items()) == 0 ? 1 : 0;
  if (k == G_E_NONE) return 1;
  return 0;
}

int64_t field_index(const Checker& ck, NodeId decl, NameId name) {
  const SyntaxTree& t = ck.tree();
  const ListId members = StructDecl{t, decl}.members();
  return members.is_none() ? -1 : ck.positions.member_pos(t, members, name);
}

}  // namespace kvc
