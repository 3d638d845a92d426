// A checked program and a verifier over it in report mode, for the
// verifier's unit tests: the parameters of one function can be declared as
// tracked names and bounded by facts.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../check/check_fixture.h"
#include "verify/verifier.h"

namespace kvc::test {

struct Verified {
  Checked c;
  std::unique_ptr<CheckedProgram> cp;
  std::unique_ptr<CheckFindings> found;
  VerifyModes modes;
  std::unique_ptr<Verifier> v;

  explicit Verified(const std::string& src) : c(src) {
    EXPECT_EQ(error_of([&] { check_program(c.c()); }), "") << src;
    cp = std::make_unique<CheckedProgram>(c.c());
    found = std::make_unique<CheckFindings>(c.c());
    modes.report = true;
    v = std::make_unique<Verifier>(Verifier{*cp, *found, c.diag, modes, VerifierState{}, DeclId::none()});
    state_reset_atoms(v->st);
  }
  VerifierState& st() { return v->st; }
  const SyntaxTree& tree() const { return c.tree(); }
  // Declares the parameters of fn as tracked names and makes it current.
  void params(const std::string& fn) {
    const DeclId f = decl(fn);
    const ListId ps = FnDecl<const SyntaxTree>{c.tree(), f}.params();
    for (int64_t i = 0; i < syn::nlen(c.tree(), ps); i++) {
      const ParamDecl<const SyntaxTree> p{c.tree(), NodeId(syn::nat(c.tree(), ps, i))};
      declare(*v, p.name(), cp->resolve(cp->ty_of(p.type())));
    }
    v->cur_fn = f;
  }
  DeclId decl(const std::string& fn) { return DeclId(c.decl(fn)); }
  NameId name(const std::string& n) { return NameId(c.name(n)); }
  int64_t atom(const std::string& n) { return name_entry(st(), 0, name(n)); }
  // Bounds a name's current value by facts.
  void bound(const std::string& n, int64_t lo, int64_t hi) {
    add_fact(st(), atom(n), 0, hi);
    add_fact(st(), 0, atom(n), -lo);
  }
};

}  // namespace kvc::test
