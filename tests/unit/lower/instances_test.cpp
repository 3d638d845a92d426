// The queue of generic instances: labels numbered over all generic
// functions in request order, keys compared structurally (types by
// structure, value parameters by their constant), and the refusal of a
// function that keeps instantiating itself with new arguments.
#include <gtest/gtest.h>

#include "../check/check_fixture.h"
#include "check/checked_program.h"
#include "lower/lower.h"

namespace kvc::test {
namespace {

struct Queue {
  Checked c;
  CheckedProgram checked;
  Lowerer lw;

  Queue()
      : c("fn f(T; x: T) -> i64;\nfn g(T; x: T) -> i64;\nfn h(N: i64; xs: &i64[N]) -> i64;\n"
          "fn plain(x: i64) -> i64;\nfn k(T; xs: T[]) -> i64;\n"),
        checked(c.c()),
        lw(lowerer_new(checked, 0, 0, "linux-x64")) {}

  int64_t list(std::vector<int64_t> items) { return tl_new(c.c().types, items).raw(); }
  // A new type entry for T[], equal in structure to every other one.
  int64_t array_of(int64_t t) { return types_add(c.c().types, G_TK_ARRAY, t, 0).raw(); }
  std::string ask(const std::string& fn, int64_t targs) { return nm(c.c(), instance(lw, NodeId(c.decl(fn)), TypeListId(targs))); }
};

TEST(GenericInstances, LabelsInRequestOrderAndStructuralKeys) {
  Queue q;
  struct Row {
    std::string fn;
    int64_t targs;
    std::string label;
  };
  const int64_t ints = q.array_of(G_TY_I64);
  const int64_t ints_again = q.array_of(G_TY_I64);  // another id, the same structure
  const Row rows[] = {
      {"f", q.list({G_TY_I64}), "f.0"},
      {"g", q.list({G_TY_STRING}), "g.1"},
      {"f", q.list({G_TY_I64}), "f.0"},        // the same key: the same instance
      {"f", q.list({ints}), "f.2"},
      {"f", q.list({ints_again}), "f.2"},      // structurally equal: shared
      {"g", q.list({G_TY_I64}), "g.3"},        // keys are per function
      {"h", q.list({3 + 1}), "h.4"},           // a constant value parameter, 3
      {"h", q.list({4 + 1}), "h.5"},           // 4 is another instance
      {"h", q.list({3 + 1}), "h.4"},
  };
  for (const Row& r : rows) EXPECT_EQ(q.ask(r.fn, r.targs), r.label) << r.fn;
  EXPECT_EQ(q.lw.instances.size(), 6u);
  EXPECT_TRUE(q.lw.instances[InstanceId(0)].parent.is_none());
}

TEST(GenericInstances, WhatIsGeneric) {
  Queue q;
  EXPECT_TRUE(is_generic(q.lw, NodeId(q.c.decl("f"))));
  EXPECT_TRUE(is_generic(q.lw, NodeId(q.c.decl("h"))));  // a compile-time value parameter alone
  EXPECT_FALSE(is_generic(q.lw, NodeId(q.c.decl("plain"))));
}

// Each instance asks, while it is lowered, for one of a larger type: the
// 33rd request along the chain is refused, one that matches an existing
// instance is not.
TEST(GenericInstances, PolymorphicRecursionStopsThirtyTwoDeep) {
  Queue q;
  int64_t t = G_TY_I64;
  for (int i = 0; i < 32; i++) {
    q.ask("f", q.list({t}));
    q.lw.cur_instance = InstanceId(static_cast<int64_t>(q.lw.instances.size()) - 1);
    t = q.array_of(t);
  }
  EXPECT_EQ(q.ask("f", q.list({G_TY_I64})), "f.0");
  EXPECT_EQ(q.ask("g", q.list({G_TY_I64})), "g.32");
  const std::string e = error_of([&] { q.ask("f", q.list({t})); });
  EXPECT_EQ(e, "E0454 generic function 'f' calls itself with ever larger type arguments (polymorphic recursion: 32 "
               "instances deep): each instance needs another; call it with the same type arguments, or take the "
               "value behind an interface");
}

// The substitution an instance binds is lowering's own, and the checked
// program's answers put its arguments in: T[] under T = i64 is i64[],
// and once the instance is done T stays a parameter.
TEST(GenericInstances, TheBoundSubstitutionIsWhatTypesSee) {
  Queue q;
  const NodeId k = q.c.decl_id("k");
  const NodeId xs = syn::node_at(q.c.tree(), FnDecl{q.c.tree(), k}.params(), 1);
  const TypeId written = q.checked.ty_of(ParamDecl{q.c.tree(), xs}.type());
  const int64_t args = q.list({G_TY_I64});
  set_sub(q.lw, k, TypeListId(args));
  EXPECT_EQ(q.lw.inst.args(), args);
  EXPECT_EQ(syn::nlen(q.c.tree(), q.lw.inst.params()), 1);
  const TypeId inst = q.lw.inst.concrete(written);
  EXPECT_EQ(tk(q.checked.types(), inst), G_TK_ARRAY);
  EXPECT_EQ(type_as<ArrayTy>(q.checked.types(), inst).elem, TY_I64);
  q.lw.inst.unbind();
  EXPECT_TRUE(q.lw.inst.params().is_none());
  const TypeId open = q.lw.inst.concrete(written);
  EXPECT_EQ(tk(q.checked.types(), q.checked.resolve(type_as<ArrayTy>(q.checked.types(), open).elem)), G_TK_TPARAM);
}

}  // namespace
}  // namespace kvc::test
