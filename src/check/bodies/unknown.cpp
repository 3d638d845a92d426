// The messages for names that do not exist where a program uses them: a
// field a struct does not have, a field of a value without fields, a write
// or mutable borrow through a shared reference, and a call written with the
// old bare name of a builtin that now has another form.
#include "check/checker.h"
#include "check/bodies/suggest.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"
#include "resolve/builtin_names.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

// Turns a failed name lookup into one message and reports it through err, or through fatal_node
// when the name behind a shared-reference error is a local. The two struct messages collect the
// methods or fields that the using code may see, hand their names to mean_text and print them as a
// list cut at kListed entries. Members hidden from another package are left out of both. A method
// is tied to its struct by the type of its first parameter, read straight from the syntax tree.
constexpr size_t kListed = 12;

// The first parameter decides and the loop returns there, so later ones do not matter. One
// reference layer is taken off: a first parameter written Point or &Point gives Point. No
// parameter, no written type, or a type that is not a plain name gives none.
NameId method_struct_of(const Checker& ck, DeclId fn) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM) continue;
    NodeId ty = ParamDecl{t, p}.type();
    if (!ty.is_none() && syn::kind(t, ty) == G_T_REF) ty = RefType{t, ty}.target();
    return !ty.is_none() && syn::kind(t, ty) == G_T_NAMED ? NamedType{t, ty}.name() : NameId::none();
  }
  return NameId::none();
}

}  // namespace

NameId method_struct(const Checker& ck, DeclId fn) { return method_struct_of(ck, fn); }

void no_such_method(Checker& ck, NodeId call, DeclId decl, TypeId type, NameId name) {
  const SyntaxTree& t = ck.tree();
  const std::string n = shown_name(ck, name);
  const NameId sname = StructDecl{t, decl}.name();
  const bool same = file_package(ck, syn::file(t, decl)) == file_package(ck, syn::file(t, call));
  std::vector<std::string> candidates, signatures;
  for (size_t i = 0; i < ck.ps.impl_methods.size(); i++) {
    const DeclId m(ck.ps.impl_methods[i]);
    // From another package an unexported method is dropped before it reaches either list, so the
    // message does not name it.
    if (method_struct_of(ck, m) != sname || (!same && decl_exported(ck, m) == 0)) continue;
    // impl_methods and impl_method_names run in step: entry i of both describes the same method.
    const std::string mn = shown_name(ck, NameId(ck.ps.impl_method_names[i]));
    candidates.push_back(mn);
    std::string params;
    bool receiver = true;
    const ListId list = FnDecl{t, m}.params();
    for (int64_t j = 0; !list.is_none() && j < syn::nlen(t, list); j++) {
      const NodeId p = syn::node_at(t, list, j);
      if (syn::kind(t, p) != G_D_PARAM) continue;
      // The first parameter is the receiver, which a caller writes before the dot, so it is left
      // out: (p: &Point, n: int) is shown as (n: int).
      if (receiver) {
        receiver = false;
        continue;
      }
      if (!params.empty()) params += ", ";
      params += shown_name(ck, ParamDecl{t, p}.name()) + ": " + type_name(ck, ty_of(ck, ParamDecl{t, p}.type()));
    }
    signatures.push_back(mn + "(" + params + ")");
  }
  std::string message = "no such method '" + n + "' on " + type_name(ck, type) + " (" +
                        shown_file(ck.diag, syn::file(t, decl)) + ")" + mean_text(n, candidates);
  // A field of that name means the user added () to a field access, so the message shows the form
  // without them.
  if (field_index(ck, decl, name) != -1) message += "; '" + n + "' is a field: x." + n + ", without ()";
  if (signatures.empty()) {
    message += "; it has no methods (impl " + shown_name(ck, sname) + " { ... })";
  } else {
    message += "; its methods: ";
    for (size_t i = 0; i < signatures.size() && i < kListed; i++) message += (i == 0 ? "" : ", ") + signatures[i];
    // With 15 signatures the loop prints 12 and this adds ", and 3 more".
    if (signatures.size() > kListed)
      message += ", and " + std::to_string(signatures.size() - kListed) + " more";
  }
  err(ck, call, "E0371", message);
}

void unknown_field(Checker& ck, NodeId node, TypeId type, DeclId decl, NameId name) {
  const SyntaxTree& t = ck.tree();
  const std::string n = shown_name(ck, name);
  const bool same = file_package(ck, syn::file(t, decl)) == file_package(ck, syn::file(t, node));
  const auto st = StructDecl{t, decl};
  const NameId sname = st.name();
  // Without a usable type id the message falls back on the struct's own name, and the fields are
  // shown with their declared types.
  const bool typed = TypeId(type).raw() > 0;
  const std::string type_text = typed ? type_name(ck, type) : shown_name(ck, sname);
  std::vector<std::string> visible;
  std::string fields;
  const ListId list = st.members();
  for (int64_t i = 0; !list.is_none() && i < syn::nlen(t, list); i++) {
    const auto f = FieldDecl{t, syn::node_at(t, list, i)};
    if (!same && (f.flags() & FieldFlag::kPublic) == 0) continue;
    visible.push_back(shown_name(ck, f.name()));
    // Fields past the limit still go into visible, so mean_text can suggest them and the count of
    // the rest comes out right; only their text is skipped.
    if (visible.size() > kListed) continue;
    if (!fields.empty()) fields += ", ";
    // field_ty takes i, the position among all members, not the position in visible, which falls
    // behind once a private field is skipped.
    fields += visible.back() + ": " + type_name(ck, typed ? field_ty(ck, type, i) : ty_of(ck, f.type()));
  }
  if (visible.size() > kListed) fields += ", and " + std::to_string(visible.size() - kListed) + " more";
  std::string message = "unknown field '" + n + "' on " + type_text + " (" + shown_file(ck.diag, syn::file(t, decl)) +
                        ")" + mean_text(n, visible);
  for (size_t i = 0; i < ck.ps.impl_methods.size(); i++)
    if (ck.ps.impl_method_names[i] == NameId(name).raw() && method_struct_of(ck, DeclId(ck.ps.impl_methods[i])) == sname) {
      message += "; '" + n + "' is a method: call it, x." + n + "(...)";
      break;
    }
  // An empty list can mean a struct without fields or one whose fields are all private to another
  // package; the wording fits both.
  message += visible.empty() ? "; it has no fields this file may use" : "; its fields: " + fields;
  err(ck, node, "E0322", message);
}

void no_fields(Checker& ck, NodeId node, TypeId type, NameId name) {
  // References are stripped first, so the message and the hints below go by the value behind them.
  const TypeId r = resolve(ck, deref_all(ck, type));
  std::string message = "a " + type_name(ck, r) + " has no fields";
  if (!NameId(name).is_none()) message += ": no '" + shown_name(ck, name) + "'";
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_STRING || k == G_TK_ARRAY)
    message += " (a string's or an array's only field is len: x.len)";
  else if (k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_FLOAT)
    message += " (a number's operations are functions: std/math, std/string's str::from_int(n))";
  err(ck, node, "E0322", message);
}

void shared_ref_err(Checker& ck, NodeId node, const std::string& start, NameId name) {
  const std::string message = start + " '" + shown_name(ck, name) + "'";
  // The help text needs the type of a local. A name that is not one gets the short error, and
  // checking can go on.
  const int64_t l = find_local(ck, name);
  if (l < 0) {
    err(ck, node, "E0415", message);
    return;
  }
  const std::string L = shown_name(ck, name), T = type_name(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]));
  // Always fatal: the help shows how to make the variable writable.
  fatal_node(ck, node, "E0415", message,
             L + " is a " + T + ", which only reads: a parameter that changes it is written mut " + L + ": " + T +
                 " (a caller passes mut &x); a local, let " + L + " = mut &x");
}

}  // namespace kvc
