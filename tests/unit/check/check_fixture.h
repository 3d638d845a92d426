// A checker over one parsed source text, collected, for the checker's unit
// tests; its first error comes back as a Diagnostic.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "check/checked_program.h"
#include "check/checker.h"
#include "instantiate/instantiator.h"
#include "syntax/tree_access.h"
#include "syntax/diag.h"
#include "syntax/parser.h"
#include "syntax/tokens.h"

namespace kvc::test {

// One field of every row of a loan table, in table order.
inline std::vector<LoanId> loan_ids(const LoanTable& l) {
  std::vector<LoanId> out;
  for (const Loan& x : l) out.push_back(x.id);
  return out;
}
inline std::vector<int64_t> loan_holders(const LoanTable& l) {
  std::vector<int64_t> out;
  for (const Loan& x : l) out.push_back(x.holder);
  return out;
}

struct Checked {
  ParserState ps;
  DiagState diag;
  std::vector<int64_t> decls;
  std::unique_ptr<Checker> ck;
  std::unique_ptr<CheckedProgram> cp;  // made on first use, after collecting
  std::unique_ptr<Instantiator> in;

  // With as_prelude the text is read as the prelude is (tuple structs).
  explicit Checked(const std::string& src, std::vector<std::string> soft = {},
                   bool as_prelude = false)
      : ps(parser_new(make_interner(), nullptr)) {
    ps.in_prelude = as_prelude ? 1 : 0;
    parser_set_text(ps, src, 1);
    decls = list_items(ps.tree, parse_file(ps));
    diag.files = {"<prelude>", "p.kv"};
    diag.soft_codes = std::move(soft);
    ck = std::make_unique<Checker>(ps, diag);
    collect(*ck, decls);
  }

  static Interner make_interner() {
    Interner in = interner_new();
    intern_keywords(in);
    return in;
  }

  Checker& c() { return *ck; }
  // The checked program as the phases after checking read it.
  CheckedProgram& program() {
    if (!cp) cp = std::make_unique<CheckedProgram>(*ck);
    return *cp;
  }
  // The instantiator over it, as lowering hands it to emission.
  Instantiator& inst() {
    if (!in) in = std::make_unique<Instantiator>(program());
    return *in;
  }
  const SyntaxTree& tree() const { return ps.tree; }
  int64_t name(const std::string& text) { return intern(ps.interner, text); }
  // The declaration of a top-level name.
  int64_t decl(const std::string& text) { return decl_id(text).raw(); }
  // The type written in an alias, converted.
  int64_t alias_type(const std::string& alias) { return alias_type_id(alias).raw(); }
  // The same as the ids they are.
  NameId name_id(const std::string& text) { return NameId(name(text)); }
  NodeId decl_id(const std::string& text) { return sym_decl(*ck, name_id(text)); }
  TypeId alias_type_id(const std::string& alias) { return ty_of(*ck, NodeId(syn::fb(tree(), decl_id(alias)))); }
};

// The code and message of the error that the call throws ("" for none).
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const Diagnostic& d) {
    return d.code + " " + d.message;
  }
  return "";
}

// Runs the call; an error it throws fails the test, naming what was tried.
template <class F>
void no_error(F&& f, const std::string& what) {
  std::string e = error_of(f);
  if (!e.empty()) ADD_FAILURE() << what << ": " << e;
}

// The names of a node's drop list (none when it owes no drop).
inline std::vector<std::string> drops_at(Checked& c, NodeId node) {
  std::vector<std::string> names;
  // The column holds the drop list + 1, 0 for none.
  const ListId list(c.c().node[NC_DROPS][syn::at(c.tree(), node)] - 1);
  for (int64_t i = 0; list.raw() >= 0 && i < syn::nlen(c.tree(), list); i++)
    names.push_back(nm(c.c(), syn::name_at(c.tree(), list, i)));
  return names;
}
inline std::vector<std::string> drops_at(Checked& c, int64_t node) { return drops_at(c, NodeId(node)); }

// The nodes of one kind, in the order the parser made them.
inline std::vector<NodeId> node_ids_of(const SyntaxTree& t, int64_t kind) {
  std::vector<NodeId> out;
  for (int64_t n = 0; n < syn::count(t); n++)
    if (syn::kind(t, NodeId(n)) == kind) out.push_back(NodeId(n));
  return out;
}
inline std::vector<int64_t> nodes_of(const SyntaxTree& t, int64_t kind) {
  std::vector<int64_t> out;
  for (NodeId n : node_ids_of(t, kind)) out.push_back(n.raw());
  return out;
}

}  // namespace kvc::test
