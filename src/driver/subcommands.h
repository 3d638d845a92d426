// The arguments of the subcommands, as the dispatch reads them from the
// words after the subcommand's name (word 2 on).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/test/test.h"

namespace kvc {

struct DocArgs {
  std::string name;
  std::string home;
  bool man = false;
  bool brief = false;
};

struct DocsArgs {
  std::string query;
  std::string home;
  std::string page;
  int64_t count = 3;
};

struct OutlineArgs {
  std::vector<std::string> files;
  std::string home;
  bool deps = false;
};

struct ExplainArgs {
  std::string code;
  std::string home;
};

struct FixArgs {
  std::string program;
  std::string home;
  std::string kinds;
  std::string target;
  std::string root;
  bool verify = false;
};

DocArgs read_doc_args(const std::vector<std::string>& args);
DocsArgs read_docs_args(const std::vector<std::string>& args);
OutlineArgs read_outline_args(const std::vector<std::string>& args);
ExplainArgs read_explain_args(const std::vector<std::string>& args);
FixArgs read_fix_args(const std::vector<std::string>& args);
test::TestOptions read_test_args(const std::vector<std::string>& args);
// The program whose record provenance shows; empty for kvc itself.
std::string read_provenance_file(const std::vector<std::string>& args);
// The program and the report file (empty or "-": standard input) of trace.
std::pair<std::string, std::string> read_trace_args(const std::vector<std::string>& args);

}  // namespace kvc
