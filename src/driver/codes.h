// The table of error and warning codes, and the explain subcommand.
#pragma once
#include <string>
#include <string_view>

namespace kvc {

struct CodeRow {
  std::string_view code;
  std::string_view meaning;
};

// Every code in listing order.
const CodeRow* codes_begin();
const CodeRow* codes_end();
size_t codes_count();

// The code's meaning, or the empty string when the table does not hold it.
std::string code_title(const std::string& code);

// The code as explain reads it: a leading e/w is upper-cased, and a bare
// number is padded to four digits with E in front.
std::string normalize_code(const std::string& code);

// Lists every code (empty code) or shows one code's page; throws E0007
// for a code the table does not hold. exe_arg is the name kvc was started
// under, for the installation search.
int explain_main(const std::string& code, const std::string& home, const std::string& exe_arg);

}  // namespace kvc
