// Result anchors: where the references of a function's result come from.
// A function whose result is or holds references names the parameter (or
// a field path of one) they come from, or its result is static. The
// anchor is checked once against the parameters before the body, and at
// every return against the loans the returned value carries.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// The result type with one optional layer removed, resolved.
TypeId result_core(Checker& ck, TypeId r) {
  TypeId t = resolve(ck, r);
  // Exactly one layer goes: an optional reference gives the reference, while an optional of an
  // optional still gives an optional. The payload is resolved in its turn, so callers can test the
  // kind of what comes back.
  if (tk(ck.types, t) == G_TK_OPT) t = resolve(ck, type_as<OptTy>(ck.types, t).payload);
  return t;
}

// The none test comes first, so result_core is not asked about a function without a result type.
bool is_view_result(Checker& ck, TypeId r) { return !r.is_none() && tk(ck.types, result_core(ck, r)) == G_TK_VIEW; }

bool is_ref_result(Checker& ck, TypeId r) { return !r.is_none() && tk(ck.types, result_core(ck, r)) == G_TK_REF; }

// The anchor name slot b of a reference or view type holds (-1 none).
NameId anchor_of(const Checker& ck, TypeId t) { return type_as<AnchorTy>(ck.types, t).anchor; }

bool ref_or_view_param(Checker& ck, NodeId p) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, p) != G_D_PARAM) return false;
  const TypeId ty = ty_of(ck, ParamDecl{t, p}.type());
  return is_ref(ck, ty) || kind_of(ck, ty) == G_TK_VIEW;
}

std::string shown(const Checker& ck, NameId name) { return name.is_none() ? "" : shown_name(ck, name); }

// Looks the uid up among the body's current locals; a uid that none of them has counts as not
// moved.
bool moved_uid(const Checker& ck, int64_t u) {
  for (size_t i = 0; i < ck.body().local_uids.size(); i++)
    if (ck.body().local_uids[i] == u) return (ck.body().local_flags[i] & G_LF_MOVED) != 0;
  return false;
}

bool path_starts(const Checker& ck, size_t i, const std::vector<NameId>& fields) {
  const ListId path(ck.body().loans[i].path);
  if (path.is_none()) return false;
  const SyntaxTree& t = ck.tree();
  if (syn::nlen(t, path) < static_cast<int64_t>(fields.size())) return false;
  for (size_t j = 0; j < fields.size(); j++)
    if (syn::name_at(t, path, static_cast<int64_t>(j)) != fields[j]) return false;
  return true;
}

// Whether the loans tie a value to an anchor with a field path: each must be on the anchor's root
// local and start with its fields. For the anchor p.f, a loan of p.f.g can pass, one of p.h fails,
// and one stray loan fails the whole value. An empty set fails too, through seen, since nothing
// then connects the value to the anchor.
bool through_ok(Checker& ck, const std::vector<LoanId>& ids, NameId anchor) {
  const int64_t l = find_local(ck, anchor_root(ck, anchor));
  if (l < 0) return false;
  const int64_t u = ck.body().local_uids[static_cast<size_t>(l)];
  const std::vector<NameId> fields = anchor_fields(ck, anchor);
  const bool through = anchor_through(ck, anchor);
  // Storage inside a by-value parameter ends with the function, so such an anchor is refused
  // before any loan is read. return_anchor_checks repeats these two tests to choose its message.
  if (!through && byval_param(ck, l)) return false;
  bool seen = false;
  for (size_t i : loan_rows(ck, ids)) {
    seen = true;
    if (ck.body().loans[i].key != u || !path_starts(ck, i, fields)) return false;
    if (through && !is_via(ck, ck.body().loans[i].path)) return false;
  }
  return seen;
}

// For a by-value parameter with uid u: whether the loans reach only what its references and views
// refer to, not its own storage. Loans unrelated to u are passed over and an empty set is
// accepted, so a true answer does not show that the value comes from u; derives_from is asked for
// that.
bool via_only(Checker& ck, const std::vector<LoanId>& ids, int64_t u) {
  for (size_t i : loan_rows(ck, ids)) {
    const int64_t key = ck.body().loans[i].key;
    const bool via = is_via(ck, ck.body().loans[i].path);
    if (key == u) {
      // A loan on the parameter itself needs a via path. The one exception is a loan of the whole
      // parameter, without a path, once the parameter has been moved.
      if (!(via || (ck.body().loans[i].path.is_none() && moved_uid(ck, u)))) return false;
    } else if (key > 0 && lent_by(ck, key, u, 0)) {
      // The loan is on another local that u lent to. It passes when its path is via, or when that
      // local is itself a reference, an optional reference or a view.
      bool refs = false;
      for (size_t j = 0; j < ck.body().local_uids.size(); j++)
        if (ck.body().local_uids[j] == key) {
          const TypeId ty(ck.body().local_types[j]);
          refs = refs || is_ref(ck, ty) || is_opt_ref(ck, ty) || kind_of(ck, ty) == G_TK_VIEW;
        }
      if (!via && !refs) return false;
    }
  }
  return true;
}

// A chain of field accesses over the identifier root, spelled out.
bool spells(const Checker& ck, NodeId value, NameId root, std::vector<NameId>& fields) {
  // Works from the outermost access inward and inserts at the front, so the fields end up in
  // source order: p.a.b yields b, then a, b. The bare root is accepted with no fields, which
  // callers that need a field must test for. The vector is overwritten even when the answer is
  // false.
  const SyntaxTree& t = ck.tree();
  fields.clear();
  while (syn::kind(t, value) == G_E_FIELD) {
    fields.insert(fields.begin(), FieldNode{t, value}.field());
    value = FieldNode{t, value}.base();
  }
  return syn::kind(t, value) == G_E_IDENT && Ident{t, value}.name() == root;
}

// Whether value names a field path of the by-value parameter h that ends in a reference or an
// optional reference. byval_param refuses a negative index, so it must run before l is used to
// read local_types.
bool byval_ref_field(Checker& ck, NodeId value, NameId h) {
  const int64_t l = find_local(ck, h);
  if (!byval_param(ck, l)) return false;
  std::vector<NameId> fields;
  if (!spells(ck, value, h, fields) || fields.empty()) return false;
  const TypeId pt = path_type(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]), fields);
  return !pt.is_none() && (is_ref(ck, pt) || is_opt_ref(ck, pt));
}

// Reports at most one E0427: for a root that is a parameter, when the path has no type in it; for
// any other root, including an unknown name, that it is not a parameter.
void anchor_path_check(Checker& ck, DeclId fn, NameId anchor) {
  const NameId root = anchor_root(ck, anchor);
  const int64_t l = find_local(ck, root);
  if (l >= 0 && (ck.body().local_flags[static_cast<size_t>(l)] & G_LF_PARAM) != 0) {
    if (path_type(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]), anchor_fields(ck, anchor)).is_none())
      err(ck, fn, "E0427", "the anchor '" + shown(ck, anchor) + "' is not a field of the parameter's struct");
    return;
  }
  err(ck, fn, "E0427",
      "a returned view or reference is anchored to a parameter, or a parameter's field (View(p.field::T)): '" +
          shown(ck, root) + "' is not a parameter");
}

}  // namespace

// The anchor of a view result: the one written in its type, or else the name of the function's
// only reference or view parameter. With no such parameter, or with two, the answer is none;
// return_anchor_checks then has nothing to compare with and stays silent, the count having been
// reported by result_anchor_checks unless the result is static.
NameId view_anchor(Checker& ck, DeclId fn) {
  const SyntaxTree& t = ck.tree();
  const TypeId r = result_core(ck, ty_of(ck, FnDecl{t, fn}.result_type()));
  if (tk(ck.types, r) == G_TK_VIEW && !anchor_of(ck, r).is_none()) return anchor_of(ck, r);
  const ListId params = FnDecl{t, fn}.params();
  NameId found = NameId::none();
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (!ref_or_view_param(ck, p)) continue;
    if (!found.is_none()) return NameId::none();
    found = ParamDecl{t, p}.name();
  }
  return found;
}

// Whether local l is a parameter that holds its value itself, being neither a reference nor a
// view, with one optional layer looked through. A miss from find_local (-1) gives false, so its
// result can be passed straight in.
bool byval_param(Checker& ck, int64_t l) {
  if (l < 0) return false;
  const size_t i = static_cast<size_t>(l);
  if ((ck.body().local_flags[i] & G_LF_PARAM) == 0) return false;
  TypeId t = resolve(ck, TypeId(ck.body().local_types[i]));
  if (tk(ck.types, t) == G_TK_OPT) t = resolve(ck, type_as<OptTy>(ck.types, t).payload);
  return !is_ref(ck, t) && !is_opt_ref(ck, t) && tk(ck.types, t) != G_TK_VIEW;
}

// Whether value is written as the very field the result's anchor allows. An anchor without fields
// takes a reference field of a by-value parameter; one with fields needs the same path spelled
// out, so for p.f the value p.f matches and p.f.g does not.
bool returns_field(Checker& ck, NodeId value, TypeId r) {
  const TypeId c = result_core(ck, r);
  const int64_t k = tk(ck.types, c);
  if ((k != G_TK_REF && k != G_TK_VIEW) || anchor_of(ck, c).is_none()) return false;
  const NameId h = anchor_of(ck, c);
  const std::vector<NameId> fields = anchor_fields(ck, h);
  if (fields.empty()) return k == G_TK_REF && byval_ref_field(ck, value, h);
  if (!anchor_through(ck, h)) return false;
  std::vector<NameId> spelled;
  return spells(ck, value, anchor_root(ck, h), spelled) && spelled == fields;
}

namespace {

// E0427 for a reference result without an anchor, at the result's type,
// with the anchored forms of the function's own reference parameters.
void unanchored_result(Checker& ck, DeclId fn, TypeId r) {
  const SyntaxTree& t = ck.tree();
  const auto decl = FnDecl{t, fn};
  std::vector<std::string> forms;
  const ListId params = decl.params();
  const std::string target = type_name(ck, r);
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (ref_or_view_param(ck, p)) forms.push_back("-> &" + shown(ck, ParamDecl{t, p}.name()) + "::" + target);
  }
  std::string help;
  if (forms.size() == 1) {
    help = "say which parameter it borrows from: " + forms[0];
  } else if (forms.size() > 1) {
    help = "say which parameter it borrows from (" + forms[0];
    // Joins the forms as a sentence: two read "A or B", three read "A, B or C".
    for (size_t i = 1; i < forms.size(); i++) help += i + 1 == forms.size() ? " or " + forms[i] : ", " + forms[i];
    // The by-value suggestion names what the reference refers to; a result that is not a plain
    // reference, such as an optional one, gets the placeholder T.
    const std::string value = is_ref(ck, r) ? type_name(ck, type_as<RefTy>(ck.types, resolve(ck, r)).target) : "T";
    help += "); a result that may come from either is returned by value (-> " + value + ")";
  } else {
    help = "a reference can only come from a reference parameter: take one (p: &T) and write -> &p::" + target +
           ", or return the value itself";
  }
  // A result type that is missing or has no source position (a negative start) cannot be pointed
  // at, so the function is used instead.
  const NodeId at = !decl.result_type().is_none() && syn::span_start(t, decl.result_type()) >= 0 ? decl.result_type() : NodeId(fn);
  // A softened E0427 goes to err without the help text and checking goes on.
  if (softened(ck.diag, "E0427")) {
    err(ck, at, "E0427", "a returned reference must be anchored to a reference parameter (-> &param::&T)");
    return;
  }
  fatal_node(ck, at, "E0427", "a returned reference must be anchored to a reference parameter (-> &param::&T)", help);
}

}  // namespace

// Checks the signature alone, by the kind of result: views, then other values that carry
// references, then references. Views must come first because the carries_ref test below does not
// exclude them. A static result may go without an anchor, but a view's written anchor is checked
// even then.
void result_anchor_checks(Checker& ck, DeclId fn, TypeId r) {
  const SyntaxTree& t = ck.tree();
  const bool stat = static_result(ck, fn);
  if (is_view_result(ck, r)) {
    const NameId l = anchor_of(ck, result_core(ck, r));
    if (!l.is_none()) {
      anchor_path_check(ck, fn, l);
    } else if (!stat) {
      int64_t count = 0;
      const ListId params = FnDecl{t, fn}.params();
      for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++)
        if (ref_or_view_param(ck, syn::node_at(t, params, i))) count++;
      if (count != 1)
        err(ck, fn, "E0427",
            "a returned view is of the array the function's one reference or view parameter refers to; it has " +
                std::to_string(count));
    }
    return;
  }
  if (!is_ref(ck, r) && !is_opt_ref(ck, r) && carries_ref(ck, r)) {
    if (!ret_anchor(ck, fn).is_none())
      anchor_path_check(ck, fn, ret_anchor(ck, fn));
    else if (!stat)
      err(ck, fn, "E0428",
          "a function cannot return a value that holds references unless its type names where they come from: -> "
          "p::T (parameter p's), -> p.f::T (what p's field f refers to)");
    return;
  }
  if (!is_ref_result(ck, r)) return;
  const NameId g = anchor_of(ck, result_core(ck, r));
  // An anchor with fields is judged by its path alone; the tests below are for an anchor that
  // names a whole parameter.
  if (!g.is_none() && !anchor_fields(ck, g).empty()) {
    anchor_path_check(ck, fn, g);
    return;
  }
  bool accepted = false;
  const int64_t l = !g.is_none() ? find_local(ck, g) : -1;
  if (l >= 0) {
    const TypeId lt(ck.body().local_types[static_cast<size_t>(l)]);
    // An optional reference parameter can only anchor an optional result, as it may hold nothing
    // to refer to. A by-value parameter serves when its type carries references.
    accepted = is_ref(ck, lt) || (is_opt_ref(ck, lt) && is_opt(ck, r)) || (byval_param(ck, l) && carries_ref(ck, lt));
  }
  if (!accepted && !stat) unanchored_result(ck, fn, r);
}

// Judges a returned value by the loans in the body's carried list, which must therefore still be
// those of this value. Static results are settled first, then anchors with a field path, then
// anchors naming a whole parameter; each return gets at most one error here.
void return_anchor_checks(Checker& ck, NodeId s, NodeId value, TypeId expected, bool field) {
  const SyntaxTree& t = ck.tree();
  const DeclId fn(ck.body().cur_fn);
  const bool view = is_view_result(ck, expected);
  const bool refish = is_ref(ck, expected) || is_opt_ref(ck, expected);
  // A holding value without an anchor leaves this false and is not checked further here unless the
  // result is static: result_anchor_checks reports it at the signature.
  const bool holding = !view && !refish && carries_ref(ck, expected) && !ret_anchor(ck, fn).is_none();
  if ((refish || view || carries_ref(ck, expected)) && static_result(ck, fn)) {
    // Every loan of the value roots in static data or in parameters, which
    // every call must then give static references.
    const std::vector<LoanId> loans = ck.body().carried;
    if (syn::kind(t, value) == G_E_NONE || need_static(ck, loans, value) != 0) return;
    if (view)
      err(ck, s, "E0426",
          "the returned view is not static (of a let global; a var global can change): a view of a parameter's "
          "array names it, View(p::T), or takes its one reference parameter");
    else if (refish)
      err(ck, s, "E0426",
          "the returned reference is not static (of a let global; a var global can change): one of a parameter "
          "needs an anchor, -> &p::&T");
    else
      err(ck, fn, "E0428",
          "a function cannot return a value that holds references unless its type names where they come from: -> "
          "p::T (parameter p's), -> p.f::T (what p's field f refers to)");
    return;
  }
  if (!refish && !view && !holding) return;
  // A reference result's anchor is in its type; a view's and a holding
  // value's in the function's signature.
  const NameId v = view ? view_anchor(ck, fn) : holding ? ret_anchor(ck, fn) : anchor_of(ck, result_core(ck, expected));
  // Returning the anchor itself, as in return p for a result anchored to p, needs no look at the
  // loans; nor does a return without a value, or one the caller has marked as a field.
  if ((syn::kind(t, value) == G_E_IDENT && Ident{t, value}.name() == v) || syn::kind(t, value) == G_E_NONE || field)
    return;
  const std::vector<LoanId>& temps = ck.body().carried;
  if (!v.is_none() && !anchor_fields(ck, v).empty()) {
    if (!through_ok(ck, temps, v)) {
      const int64_t root = find_local(ck, anchor_root(ck, v));
      // Tells apart the two ways through_ok fails: the anchor lies in the by-value parameter's own
      // storage, which no returned value could satisfy, or the anchor is usable and this value is
      // not from it. An unknown root (-1) gets the second message.
      if (byval_param(ck, root) && !anchor_through(ck, v))
        err(ck, s, "E0426",
            "'" + shown(ck, v) +
                "' is a part of a parameter taken by value, which ends with the function: anchor to a field that is a "
                "reference or a view, or take the parameter by reference");
      else
        err(ck, s, "E0426",
            "the returned value is not of what '" + shown(ck, v) + "' refers to (a view of it, a part of that view, or a copy)");
    }
    return;
  }
  const int64_t l = !v.is_none() ? find_local(ck, v) : -1;
  if (l < 0) return;
  const int64_t u = ck.body().local_uids[static_cast<size_t>(l)];
  // Only by-value parameters need this step, and passing it is not enough: a value without loans
  // passes via_only and must still derive from the parameter below.
  if (byval_param(ck, l) && !via_only(ck, temps, u)) {
    err(ck, s, "E0426",
        "the returned value holds a part of '" + shown(ck, v) +
            "', which is taken by value and ends with the function: only what its references and views refer to can "
            "be returned (or take it by reference)");
    return;
  }
  if (!derives_from(ck, temps, u)) {
    if (kind_of(ck, expected) == G_TK_VIEW)
      err(ck, s, "E0426",
          "returned view is not of the array its parameter '" + shown(ck, v) + "' refers to (or views)");
    else
      err(ck, s, "E0426", "returned reference is not derived from the parameter named in the return type");
  }
}

}  // namespace kvc
