/*
 * Holds the code table, compiled in from an include file, and answers lookups and the explain
 * subcommand from it. explain_main normalizes the word it is given, checks it against the table,
 * and then looks for a page in the executable, in an installation, and last in the table's own
 * short meaning.
 */
#include "driver/codes.h"

#include <iostream>

#include "driver/home.h"
#include "support/files.h"
#include "support/process.h"
#include "support/text.h"
#include "syntax/diag.h"
#include "tools/docs/docs.h"

namespace kvc {

namespace {

constexpr CodeRow kCodes[] = {
#include "driver/codes_table.inc"
};

}  // namespace

const CodeRow* codes_begin() { return std::begin(kCodes); }
const CodeRow* codes_end() { return std::end(kCodes); }
size_t codes_count() { return std::size(kCodes); }

std::string code_title(const std::string& code) {
  for (const auto& r : kCodes)
    if (r.code == code) return std::string(r.meaning);
  return "";
}

// Only a bare number is padded: "7" becomes "E0007" and "382" becomes "E0382", while "e7" becomes
// just "E7", which keeps its length.
std::string normalize_code(const std::string& code) {
  std::string c = code;
  if (!c.empty() && c[0] == 'e') c[0] = 'E';
  if (!c.empty() && c[0] == 'w') c[0] = 'W';
  if (c.empty() || (c[0] != 'E' && c[0] != 'W')) {
    while (c.size() < 4) c.insert(c.begin(), '0');
    c.insert(c.begin(), 'E');
  }
  return c;
}

int explain_main(const std::string& code, const std::string& home, const std::string& exe_arg) {
  if (code.empty()) {
    std::string out;
    for (const auto& r : kCodes) {
      out += r.code;
      out += "  ";
      out += r.meaning;
      out += '\n';
    }
    std::cout << out;
    std::cout.flush();
    return 0;
  }
  std::string c = normalize_code(code);
  std::string meaning = code_title(c);
  // From here on c is a code the table holds, so the page names below are built from table codes
  // and not from arbitrary input.
  if (meaning.empty()) fatal(-1, 0, "E0007", code + " is not an error code (kvc explain lists them)");
  // Without --home the page embedded in this executable comes first, then
  // the installation's.
  std::string text;
  // A given home skips the embedded page, so that the installation asked for is the one that
  // answers.
  if (home.empty()) text = docs_page_text(docs_embedded(exe_path()), "errors/" + c + ".md");
  if (text.empty()) {
    LoadContext lc;
    std::string dir = find_home(home, exe_arg, lc);
    if (!dir.empty()) text = read_file_or_empty(dir + "/docs/errors/" + c + ".md");
  }
  if (text.empty()) text = c + ": " + meaning + "\n\n(no explanation written yet)\n";
  // An installation's page is text from outside: its control bytes are
  // escaped rather than sent to the terminal.
  std::cout << escape_controls(text);
  std::cout.flush();
  return 0;
}

}  // namespace kvc
