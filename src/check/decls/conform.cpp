// Interface conformance and Drop: every impl S as I is checked against the
// interface's signatures and given its tag; impl S as Drop is checked
// against the one drop method and entered in the drop table.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Checks the implementing method of one signature F of interface I.
void check_signature(Checker& ck, NodeId c, DeclId st, DeclId f, int64_t ns) {
  const auto conform = ConformDecl{ck.tree(), c};
  const NameId s_name = NamedType{ck.tree(), conform.type()}.name();
  const NameId i_name = NamedType{ck.tree(), conform.iface()}.name();
  // The signature node carries its name in a parallel table: row k of iface_methods and row k of
  // iface_method_names describe the same method, so the two must grow together.
  NameId m(0);
  for (size_t k = 0; k < ck.ps.iface_methods.size(); k++)
    if (ck.ps.iface_methods[k] == f.raw()) m = NameId(ck.ps.iface_method_names[k]);
  const int64_t found = method_of(ck, s_name, m);
  const std::string sn = nm(ck, s_name), in = nm(ck, i_name), mn = nm(ck, m);
  if (found == -1) {
    err(ck, c, "E0365", sn + " does not implement " + in + ": no method " + mn);
    return;
  }
  const DeclId impl(found);
  // A precondition is reported at the node that states it, and the remaining checks still look at
  // the method's shape.
  if (const NodeId pre = requires_of(ck, impl); !pre.is_none())
    err(ck, pre, "E0816",
        sn + "." + mn + " implements " + in +
            "'s method, which has no precondition: a call through the interface would not prove "
            "this one (a #requires, or a bound naming another parameter). Check the condition in "
            "the method instead (fail, or handle the case)");
  // Recorded before the comparison below, so a method whose signature turns out not to match is in
  // the list as well.
  ck.impl_methods.push_back(impl);
  // The binding: Self is S applied to the method's own copies of S's type
  // parameters, and the interface's parameters are those copies.
  const ListId pf = ct_params(ck, f), pm = ct_params(ck, impl);
  // The type list of the method's copies of S's type parameters.
  std::vector<int64_t> a;
  // Type parameters are paired by position: the method's first ns compile-time parameters stand
  // for those of the struct. The second bound covers a method that has fewer than ns of them.
  for (int64_t k = 0; k < ns && k < syn::count_of(ck.tree(), pm); k++)
    a.push_back(decl_ty(ck, syn::node_at(ck.tree(), pm, k)).raw());
  TypeId self = decl_ty(ck, st);
  // For a generic struct a fresh struct type is made, with the method's own parameters as its
  // arguments. With impl S(A) as I(A), ns is 1, a holds the type of the method's A, and self
  // becomes S(A). With ns 0, or too few parameters found, self stays the declared type of the
  // struct.
  if (ns > 0 && static_cast<int64_t>(a.size()) == ns) {
    self = types_add(ck.types, G_TK_STRUCT, st.raw(), 0);
    ck.types.term[static_cast<size_t>(self.raw())] = tl_new(ck.types, a).raw();
  }
  // Self goes first and the type parameters follow, giving [S(A), A] for one parameter and [S] for
  // none. The order matters, because subst receives this list together with pf, the compile-time
  // parameters of the interface's method.
  std::vector<int64_t> args_v{self.raw()};
  args_v.insert(args_v.end(), a.begin(), a.end());
  const TypeListId args = tl_new(ck.types, args_v);
  std::vector<NodeId> fp, mp;
  const SyntaxTree& t = ck.tree();
  for (int64_t k = 0; k < syn::count_of(t, FnDecl{t, f}.params()); k++) {
    const NodeId p = syn::node_at(t, FnDecl{t, f}.params(), k);
    if (syn::kind(t, p) == G_D_PARAM) fp.push_back(p);
  }
  // This side keeps everything except type parameters, while the interface side keeps plain
  // parameters alone. Any other kind of parameter in the method therefore counts towards the size
  // and then fails the kind test below, instead of being dropped unseen.
  for (int64_t k = 0; k < syn::count_of(t, FnDecl{t, impl}.params()); k++) {
    const NodeId p = syn::node_at(t, FnDecl{t, impl}.params(), k);
    if (syn::kind(t, p) != G_D_TPARAM) mp.push_back(p);
  }
  // The sizes are compared first because the loop indexes both lists with the same k. The receiver
  // is compared like any other parameter, its Self replaced through args.
  bool match = fp.size() == mp.size();
  for (size_t k = 0; match && k < fp.size(); k++) {
    const SyntaxTree& tr = ck.tree();
    const auto fparam = ParamDecl{tr, fp[k]}, mparam = ParamDecl{tr, mp[k]};
    match = syn::kind(tr, mp[k]) == G_D_PARAM && fparam.is_mut() == mparam.is_mut() &&
            iface_ty_match(ck, ty_of(ck, fparam.type()), ty_of(ck, mparam.type()), pf, args);
  }
  if (match)
    match = iface_ty_match(ck, ty_of(ck, FnDecl{ck.tree(), f}.result_type()),
                           ty_of(ck, FnDecl{ck.tree(), impl}.result_type()), pf, args);
  // Failures and async are compared once parameters and result agree, so a method of the wrong
  // shape gets one error and not several. A method may fail with less than the interface declares,
  // but not more: against a declared X and Y, a method failing with X passes, and one failing with
  // X and Z is reported for Z.
  if (match) {
    const ListId mf = FnDecl{ck.tree(), impl}.fails(), ffl = FnDecl{ck.tree(), f}.fails();
    for (int64_t k = 0; k < syn::count_of(ck.tree(), mf); k++) {
      const NameId x = syn::name_at(ck.tree(), mf, k);
      if (!syn::list_has(ck.tree(), ffl, x.raw()))
        err(ck, impl, "E0366",
            sn + "." + mn + " can fail with " + shown_name(ck, x) + ", which " + in +
                "'s method does not declare");
    }
    // An async difference has no message of its own: it clears match and is reported by the
    // general error below.
    match = (FnDecl{ck.tree(), f}.is_async() == 1) == (FnDecl{ck.tree(), impl}.is_async() == 1);
  }
  if (!match)
    err(ck, impl, "E0366",
        sn + "." + mn + " does not match " + in + "'s method (its parameters and result, Self as " +
            sn + ")");
}

}  // namespace

// Finds what a caller would have to prove before calling fn: its first #requires, or else the
// parameter of the first bound recorded for it. The result is the node to report at, or none when
// there is no such condition.
NodeId requires_of(const Checker& ck, NodeId fn) {
  const SyntaxTree& t = ck.tree();
  const ListId specs = FnDecl{t, fn}.specs();
  for (int64_t i = 0; i < syn::count_of(t, specs); i++)
    if (syn::kind(t, syn::node_at(t, specs, i)) == G_SP_REQUIRES) return syn::node_at(t, specs, i);
  for (const ParamBound& b : ck.param_bounds)
    if (b.fn == fn) return b.param;
  return NodeId::none();
}

// Searches the impl methods in their recorded order and returns the raw node id of the first whose
// name and self struct both fit. The result is -1 when there is none, so callers must test it
// before making a DeclId of it.
int64_t method_of(const Checker& ck, NameId st_name, NameId method) {
  for (size_t i = 0; i < ck.ps.impl_methods.size(); i++)
    if (ck.ps.impl_method_names[i] == method.raw() && self_struct(ck, NodeId(ck.ps.impl_methods[i])) == st_name)
      return ck.ps.impl_methods[i];
  return -1;
}

// Collects the parameters marked compile-time, in declaration order, into a list of their own.
// Callers pair this list with type arguments by position, so the order has to be kept.
ListId ct_params(Checker& ck, NodeId decl) {
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> out;
  const ListId params = FnDecl{t, decl}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++)
    if (ParamDecl{t, syn::node_at(t, params, i)}.compile_time() == 1) out.push_back(syn::nat(t, params, i));
  return node_list(ck, out);
}

// The substitution is applied to x alone, so the interface's type must come first and the
// implementing method's type second. Swapped, Self would stay unreplaced in the type it is
// compared with.
bool iface_ty_match(Checker& ck, TypeId x, TypeId y, ListId params, TypeListId args) {
  return ty_same(ck, subst(ck, x, params, args), y);
}

void check_conformances(Checker& ck) {
  // Stage 1: a generic interface is no constraint yet.
  syn::each_of_kind(ck.tree(), G_D_TPARAM, 0, -1, [&](NodeId n) {
    const NodeId j = constraint_of(ck, n);
    if (!j.is_none() && !IfaceDecl{ck.tree(), j}.params().is_none())
      err_name(ck, n, "E0368", "a generic interface cannot be a constraint yet:", IfaceDecl{ck.tree(), j}.name());
  });
  // Stage 2: the conformances.
  const std::vector<int64_t> conformances = ck.ps.conformances;
  for (int64_t raw : conformances) {
    const NodeId c(raw);
    ck.body().cur_stmt = c.raw();
    const SyntaxTree& t = ck.tree();
    const auto conform = ConformDecl{t, c};
    const NameId s = NamedType{t, conform.type()}.name(), i = NamedType{t, conform.iface()}.name();
    // Drop is recognised by its spelling, and just when the name is not an interface in the symbol
    // table. An interface that a program declares under that name takes the ordinary path below.
    if (sym(ck, i) != G_SY_IFACE && nm(ck, i) == "Drop") {
      check_drop_impl(ck, c, s);
      continue;
    }
    // Softened, a conformance of something that is no struct, or to
    // something that is no interface, has nothing to be checked against.
    if (sym(ck, s) != G_SY_STRUCT) {
      err_name(ck, c, "E0362", "only a struct can implement an interface:", s);
      continue;
    }
    if (sym(ck, i) != G_SY_IFACE) {
      err_name(ck, c, "E0363", "not an interface:", i);
      continue;
    }
    const DeclId sd = sym_decl(ck, s), id = sym_decl(ck, i);
    // Tags start at 1, which leaves 0 free to mean that the pair has not been recorded.
    if (conform_tag(ck, sd, id) != 0) err_name(ck, c, "E0364", "implemented twice:", i);
    const int64_t ni = syn::count_of(t, IfaceDecl{t, id}.params());
    const int64_t ns = syn::count_of(t, StructDecl{t, sd}.params());
    if (ni != ns)
      err_name(ck, c, "E0368",
               "a generic struct implements a generic interface with its type parameters in order "
               "(impl S(A) as I(A)):",
               i);
    for (int64_t k = 0; k < ns; k++)
      if (!type_pos(ck, sd, k)) err_name(ck, c, "E0368", "a struct with value parameters cannot implement", i);
    const ListId sigs = IfaceDecl{ck.tree(), id}.methods();
    for (int64_t k = 0; k < syn::count_of(ck.tree(), sigs); k++)
      check_signature(ck, c, sd, syn::node_at(ck.tree(), sigs, k), ns);
    // A call through the interface may land in this struct's method, so an edge is added from the
    // signature to the implementation. call_from and call_to are parallel and grow together. An
    // async signature adds an await edge too, and a method that was not found (-1) adds neither.
    for (int64_t k = 0; k < syn::count_of(ck.tree(), sigs); k++) {
      const NodeId f = syn::node_at(ck.tree(), sigs, k);
      for (size_t e = 0; e < ck.ps.iface_methods.size(); e++) {
        if (ck.ps.iface_methods[e] != f.raw()) continue;
        const int64_t m = method_of(ck, s, NameId(ck.ps.iface_method_names[e]));
        if (m >= 0) {
          ck.call_from.push_back(f.raw());
          ck.call_to.push_back(m);
        }
        if (FnDecl{ck.tree(), f}.is_async() == 1 && m >= 0) {
          ck.await_edges.push_back({f.raw(), DeclId(m)});
        }
      }
    }
    // The tag is one more than the number of conformances already recorded for this interface, so
    // the third struct to implement it gets 3. Counting has to come before the push, and tags
    // follow the order of the conformances in the source tables.
    int64_t tag = 1;
    for (const Conformance& x : ck.conformances)
      if (x.iface == id) tag++;
    ck.conformances.push_back(Conformance{sd, id, tag});
  }
}

// Drop goes through its own checks because no interface declaration stands behind it. The result
// is a row in drop_impls, not a conformance with a tag.
void check_drop_impl(Checker& ck, NodeId c, NameId s) {
  if (sym(ck, s) != G_SY_STRUCT) {
    err_name(ck, c, "E0362", "only a struct can implement an interface:", s);
    return;
  }
  const DeclId sd = sym_decl(ck, s);
  const NameId drop_name = intern_name(ck, "Drop");
  for (const Checker::DropImpl& d : ck.drop_impls)
    if (d.st == sd) err_name(ck, c, "E0364", "implemented twice:", drop_name);
  const int64_t found = method_of(ck, s, intern_name(ck, "drop"));
  const std::string sn = nm(ck, s);
  if (found == -1) {
    err(ck, c, "E0443", sn + " does not implement Drop: no method drop (fn drop(mut self: &" + sn + ") -> void)");
    return;
  }
  const DeclId m(found);
  if (const NodeId pre = requires_of(ck, m); !pre.is_none())
    err(ck, pre, "E0816",
        "a drop method cannot have a precondition (#requires): drops are calls the compiler "
        "inserts, which do not prove it. Check the condition in the method instead");
  ck.impl_methods.push_back(m);
  std::vector<NodeId> ps;
  const auto drop = FnDecl{ck.tree(), m};
  const ListId params = drop.params();
  for (int64_t k = 0; k < syn::count_of(ck.tree(), params); k++)
    if (syn::kind(ck.tree(), syn::node_at(ck.tree(), params, k)) != G_D_TPARAM)
      ps.push_back(syn::node_at(ck.tree(), params, k));
  // The size test must come first, since ps[0] does not exist for a method without parameters.
  bool right = ps.size() == 1 && syn::kind(ck.tree(), ps[0]) == G_D_PARAM && ParamDecl{ck.tree(), ps[0]}.is_mut() == 1;
  if (right) {
    const TypeId r = resolve(ck, ty_of(ck, ParamDecl{ck.tree(), ps[0]}.type()));
    right = tk(ck.types, r) == G_TK_REF;
    if (right) {
      const TypeId target = resolve(ck, type_as<InnerTy>(ck.types, r).inner);
      // A receiver may have a type row other than the declared one, as S(A) does in a generic
      // struct, so a struct type with the same declaration is accepted too.
      right = target == decl_ty(ck, sd) ||
              (tk(ck.types, target) == G_TK_STRUCT && type_as<StructTy>(ck.types, target).decl.raw() == sd.raw());
    }
  }
  // A result type left out is accepted just like void.
  if (right && !drop.result_type().is_none()) right = resolve(ck, ty_of(ck, drop.result_type())) == TY_VOID;
  if (!right) err(ck, m, "E0443", "Drop's method is fn drop(mut self: &" + sn + ") -> void");
  if (syn::count_of(ck.tree(), drop.fails()) > 0)
    err(ck, m, "E0443", "drop cannot fail: it runs where a value is let go, with nobody to handle a failure");
  if (drop.is_async() == 1)
    err(ck, m, "E0443", "drop cannot be async: it runs where a value is let go, which does not wait");
  // Added after the duplicate test above, which would otherwise find this very entry.
  ck.drop_impls.push_back(Checker::DropImpl{sd, m});
}

// Looks up by declaration, not by type, so all instances of a generic struct share one drop
// method; -1 means the struct has none of its own.
int64_t drop_method(const Checker& ck, NodeId st) {
  for (const Checker::DropImpl& d : ck.drop_impls)
    if (d.st == st) return d.method.raw();
  return -1;
}

// Tells whether letting go of a value of type t can run a drop method, by walking into struct
// members, array elements and options. A reference is not followed and gives 0. The answer rests
// on drop_impls and conformances as filled so far, so it is complete only once check_conformances
// has gone through the whole list.
int64_t holds_drop(Checker& ck, TypeId t) {
  if (ck.drop_impls.empty() || t.raw() <= 0) return 0;
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_STRUCT) {
    const DeclId d = type_as<StructTy>(ck.types, r).decl;
    if (drop_method(ck, d) != -1) return 1;
    if (has_id(ck.visited_structs, d)) return 0;
    // The structs being walked form a stack, which ends the recursion when a struct reaches
    // itself, say through an option. The loop stops at the first hit by its condition and not by a
    // return, so the pop below is always reached.
    ck.visited_structs.push_back(d);
    int64_t found = 0;
    for (int64_t i = 0; found == 0 && i < syn::count_of(ck.tree(), StructDecl{ck.tree(), d}.members()); i++)
      found = holds_drop(ck, field_ty(ck, r, i));
    ck.visited_structs.pop_back();
    return found;
  }
  if (k == G_TK_ARRAY || k == G_TK_OPT) return holds_drop(ck, type_as<InnerTy>(ck.types, r).inner);
  // The struct behind an interface value is not known here, so one implementing struct with a drop
  // method is enough for 1.
  if (k == G_TK_IFACE) {
    for (const Conformance& c : ck.conformances)
      if (c.iface == type_as<IfaceTy>(ck.types, r).decl && drop_method(ck, c.st) != -1) return 1;
  }
  return 0;
}

}  // namespace kvc
