// The docs set (markdown pages read from an installation, rendered from
// its standard library or embedded in an executable), its embedded block,
// the search over it and the printed output of kvc docs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/diag.h"

namespace kvc {

struct DocsPage {
  std::string name;
  std::string text;
};

using DocsSet = std::vector<DocsPage>;

// One section of a page: the unit of search results.
struct DocsSection {
  std::string page;
  int64_t line = 1;     // the page line it starts at, from 1
  std::string heading;  // the heading path, " > " between levels
  std::string body;     // its lines, each ending in "\n"
};

// ---- the set and its block ----
std::vector<std::string> docs_list(const std::string& dir, std::string_view suffix);
DocsSet docs_read(const std::string& dir);
void docs_add_std(DocsSet& set, const std::string& home);
std::string docs_magic();
// The payload's size in bytes; the block records it in 32 bits.
uint64_t docs_payload_size(const DocsSet& set);
std::string docs_block(const DocsSet& set);
// The set embedded in the file at the path (the running executable), or
// the empty set.
DocsSet docs_embedded(const std::string& exe);
// The same scan over bytes already read.
DocsSet docs_scan(std::string_view bytes);
DocsSet docs_unpack(std::string_view bytes, size_t first, size_t end);
// The text of the last page of that name; "" when there is none.
std::string docs_page_text(const DocsSet& set, std::string_view name);

// ---- search ----
std::string docs_lower(std::string_view s);
std::vector<std::string> docs_lines(std::string_view text);
bool docs_starts(std::string_view s, std::string_view prefix);
int64_t heading_level(std::string_view line);
bool docs_alnum(char c);
int64_t docs_count(std::string_view text, std::string_view term);
std::vector<std::string> docs_terms(std::string_view query);
void file_parts(const std::string& page, std::string_view text, std::vector<DocsSection>& sections);
int64_t part_score(std::string_view title, std::string_view body,
                   const std::vector<std::string>& terms, const std::vector<int64_t>& weights);
std::vector<DocsSection> docs_rank(const std::vector<std::string>& terms, const DocsSet& set,
                                   int64_t limit);

// ---- the command's printed output ----
// Prints the best sections for the words; 2 after E0007 (no terms), 1 when
// nothing matches, else 0. The words "--toc" alone print the contents.
int docs_main(const std::string& words, const DocsSet& set, int64_t limit, const DiagState& diag);
int docs_toc(const DocsSet& set);

}  // namespace kvc
