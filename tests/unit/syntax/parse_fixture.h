// Parsing one source text in a test: the declarations it gives, its first
// error, and the dump of a node.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/dump.h"
#include "syntax/diag.h"
#include "syntax/parser.h"

namespace kvc::test {

struct Parsed {
  ParserState p;
  std::vector<int64_t> decls;
};

inline Parsed parse(const std::string& src) {
  Interner in = interner_new();
  intern_keywords(in);
  Parsed r{parser_new(std::move(in), nullptr), {}};
  parser_set_text(r.p, src, 0);
  r.decls = list_items(r.p.tree, parse_file(r.p));
  return r;
}

inline Diagnostic parse_error(const std::string& src) {
  try {
    parse(src);
  } catch (const Diagnostic& d) {
    return d;
  }
  ADD_FAILURE() << "no error for: " << src;
  return {};
}

inline std::string dump(const ParserState& p, int64_t n) {
  std::string out;
  dump_node(p, NodeId(n), out);
  return out;
}

inline std::string name(const ParserState& p, int64_t id) { return p.interner.names[id]; }
inline std::string name(const ParserState& p, NameId id) { return name(p, id.raw()); }

}  // namespace kvc::test
