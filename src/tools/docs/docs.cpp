/*
 * Gathers documentation pages into an ordered list, packs that list into an assembler block,
 * recovers it from an executable's bytes, and answers word queries over it. Pages come from disk
 * through docs_read and docs_add_std, or from a binary through docs_embedded, docs_scan and
 * docs_unpack. For a query, docs_main gets terms from docs_terms and passes them to docs_rank,
 * which cuts pages with file_parts and orders the pieces by part_score. The block's layout is
 * shared by docs_payload_size, docs_block, docs_scan and docs_unpack, so they must change
 * together.
 */
#include "tools/docs/docs.h"

#include <algorithm>
#include <array>

#include "support/files.h"
#include "support/progmap.h"
#include "support/text.h"
#include "tools/doc/doc.h"

namespace kvc {

namespace {

// Pages and executables are read whole; anything larger reads as unreadable.
constexpr size_t kMaxFile = size_t{1} << 30;

// A blank line outside code ends a section once it has this many lines.
constexpr int64_t kDocsPart = 40;
// The most body lines printed for one result.
constexpr int64_t kDocsShown = 60;

constexpr std::array<std::string_view, 44> kStopWords = {
    "a",    "an",   "the",   "how",   "do",    "does",  "can",   "could", "i",    "in",    "with",
    "kivo", "what", "is",    "are",   "to",    "of",    "and",   "or",    "for",  "it",    "my",
    "me",   "we",   "you",   "on",    "at",    "be",    "by",    "this",  "that", "which", "where",
    "when", "why",  "use",   "using", "way",   "there", "into",  "from",  "as",   "about", "should"};

struct Alias {
  std::string_view word;
  std::string_view term;
};

// Each row whose word matches adds its term beside the query's own word: "callback" brings in both
// "closure" and "function value". A term with a space is searched as one literal string.
constexpr std::array<Alias, 21> kAliases = {{
    {"callback", "closure"},    {"callback", "function value"}, {"lambda", "closure"},
    {"anonymous", "closure"},   {"hashmap", "hash"},            {"dict", "hash"},
    {"dictionary", "hash"},     {"vector", "array"},            {"list", "array"},
    {"exception", "failure"},   {"throw", "fail"},              {"class", "struct"},
    {"trait", "interface"},     {"goroutine", "task"},          {"thread", "task"},
    {"promise", "async"},       {"future", "async"},            {"null", "optional"},
    {"nil", "optional"},        {"subprocess", "process"},      {"exec", "process"},
}};

// The magic's bytes, each XORed with a key that is read at run time, so that
// no constant in this program holds the magic itself.
constexpr std::array<unsigned char, 8> kMagicMasked = {'K' ^ 0x5a, 'I' ^ 0x5a, 'V' ^ 0x5a, 'O' ^ 0x5a,
                                                       'D' ^ 0x5a, 'O' ^ 0x5a, 'C' ^ 0x5a, 'S' ^ 0x5a};

std::string read_text(const std::string& path) {
  std::string text;
  read_regular_file(path, text, kMaxFile);
  return text;
}

// Pages are text from the installation or the executable: their control
// bytes are escaped.
void println(const std::string& line) { print_escaped(line + "\n"); }

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

// ---- the set and its block ----------------------------------------------------

std::vector<std::string> docs_list(const std::string& dir, std::string_view suffix) {
  std::vector<DirEntry> entries;
  std::vector<std::string> names;
  if (!list_dir(dir, entries)) return names;
  for (DirEntry& e : entries) {
    const std::string& n = e.name;
    // Dropping names no longer than the suffix also keeps the subtraction on the next line from
    // wrapping below zero.
    if (n.size() <= suffix.size() || e.kind == 'd' || n[0] == '.') continue;
    if (n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    names.push_back(std::move(e.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

DocsSet docs_read(const std::string& dir) {
  DocsSet set;
  for (const std::string& n : docs_list(dir, ".md")) set.push_back({n, read_text(dir + "/" + n)});
  // With no page in dir itself the set counts as absent, and the errors and guides directories are
  // not looked at.
  if (set.empty()) return set;
  for (const std::string& n : docs_list(dir + "/errors", ".md"))
    set.push_back({"errors/" + n, read_text(dir + "/errors/" + n)});
  for (const std::string& n : docs_list(dir + "/../guides", ".md"))
    set.push_back({"guides/" + n, read_text(dir + "/../guides/" + n)});
  return set;
}

void docs_add_std(DocsSet& set, const std::string& home) {
  // One page under "std/" is taken to mean the library pages are already present, so such a set
  // gains no duplicates.
  for (const DocsPage& p : set)
    if (docs_starts(p.name, "std/")) return;
  DocReads reads;
  for (const std::string& m : doc_modules(home)) {
    std::string page = doc_render(m, home + "/" + m + ".kv", reads);
    if (!page.empty()) set.push_back({m + ".md", std::move(page)});
  }
}

std::string docs_magic() {
  // The volatile read keeps the compiler from folding the XOR into a ready-made copy of the magic,
  // which docs_scan would meet as one more candidate when it searches an executable.
  volatile unsigned char key = 0x5a;
  std::string magic(kMagicMasked.size(), '\0');
  for (size_t i = 0; i < kMagicMasked.size(); ++i)
    magic[i] = static_cast<char>(kMagicMasked[i] ^ key);
  return magic;
}

uint64_t docs_payload_size(const DocsSet& set) {
  uint64_t n = 0;
  // Each page costs its name, its size in decimal, two NUL separators and its text: "a.md" with 12
  // bytes of text takes 4 + 2 + 2 + 12 = 20 bytes.
  for (const DocsPage& p : set) n += p.name.size() + 2 + std::to_string(p.text.size()).size() + p.text.size();
  return n;
}

std::string docs_block(const DocsSet& set) {
  std::string payload;
  payload.reserve(static_cast<size_t>(docs_payload_size(set)));
  for (const DocsPage& p : set) {
    payload += p.name;
    payload += '\0';
    payload += std::to_string(p.text.size());
    payload += '\0';
    payload += p.text;
  }
  std::string out = "\n\t_MAPSECTION\nkivo_docs:\n";
  out.reserve(out.size() + payload.size() * 2 + 64);
  int64_t counter = 0;
  // counter is the width written inside the open .ascii string, 0 when none is open. A string
  // closes at 100 or more, so it reaches at most 103.
  for (unsigned char b : payload) {
    if (counter == 0) out += "\t.ascii \"";
    if (b >= 32 && b <= 126 && b != '"' && b != '\\') {
      out += static_cast<char>(b);
      counter += 1;
    } else {
      // Writing all three octal digits keeps a digit that follows in the page from being read as
      // part of the escape: a newline, byte 10, becomes \012. Quotes and backslashes come here
      // too, since either would break the string.
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
      counter += 4;
    }
    if (counter >= 100) {
      out += "\"\n";
      counter = 0;
    }
  }
  if (counter > 0) out += "\"\n";
  // The magic must directly follow the payload, and the length the magic: docs_scan finds the
  // magic first and steps back by that length.
  out += "\t.ascii \"" + docs_magic() + "\"\n";
  out += "\t.long " + std::to_string(payload.size()) + "\n";
  return out;
}

// Decodes name, NUL, decimal size, NUL and text, page after page. One malformed page empties the
// whole result, which docs_scan takes as a false match.
DocsSet docs_unpack(std::string_view bytes, size_t first, size_t end) {
  DocsSet set;
  end = std::min(end, bytes.size());
  size_t p = first;
  while (p < end) {
    size_t nul = p;
    while (nul < end && bytes[nul] != '\0') ++nul;
    if (nul >= end) return {};
    std::string name(bytes.substr(p, nul - p));
    size_t q = nul + 1;
    uint64_t n = 0;
    while (q < end && bytes[q] >= '0' && bytes[q] <= '9') {
      // The check after each digit keeps n at or below end before the next multiplication, so a
      // long run of digits cannot overflow.
      n = n * 10 + static_cast<uint64_t>(bytes[q] - '0');
      if (n > end) return {};  // longer than anything that remains
      ++q;
    }
    if (q >= end || bytes[q] != '\0') return {};
    ++q;
    if (n > end - q) return {};
    set.push_back({std::move(name), std::string(bytes.substr(q, static_cast<size_t>(n)))});
    p = q + static_cast<size_t>(n);
  }
  return set;
}

DocsSet docs_scan(std::string_view bytes) {
  if (bytes.size() < 12) return {};
  const std::string magic = docs_magic();
  // Magic and length take 12 bytes, so the last possible start is size - 12. Walking backwards
  // makes the match nearest the end win, and one that fails to unpack only moves the search
  // further back.
  for (size_t i = bytes.size() - 12 + 1; i-- > 0;) {
    if (bytes[i] != magic[0] || bytes[i + 4] != magic[4] || bytes.compare(i, 8, magic) != 0) continue;
    // The length is read lowest byte first and must fit in front of the magic: with the magic at
    // 1000 and a length of 300, bytes 700 up to 1000 are unpacked.
    uint64_t len = 0;
    for (size_t k = 0; k < 4; ++k)
      len |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i + 8 + k])) << (8 * k);
    if (len > 0 && len <= i) {
      DocsSet set = docs_unpack(bytes, i - static_cast<size_t>(len), i);
      if (!set.empty()) return set;
    }
  }
  return {};
}

DocsSet docs_embedded(const std::string& exe) {
  if (exe.empty()) return {};
  return docs_scan(program_map_bytes(exe));
}

std::string docs_page_text(const DocsSet& set, std::string_view name) {
  std::string text;
  for (const DocsPage& p : set)
    if (p.name == name) text = p.text;
  return text;
}

// ---- search --------------------------------------------------------------------

std::string docs_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> docs_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // A final newline adds no empty last line, while blank lines in between are kept as empty
  // strings.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool docs_starts(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

int64_t heading_level(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  // The space is required, so "#tag" gives 0, as do seven marks. Callers rely on it when they cut
  // the title out at level + 1.
  if (n >= 1 && n <= 6 && n < line.size() && line[n] == ' ') return static_cast<int64_t>(n);
  return 0;
}

bool docs_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int64_t docs_count(std::string_view text, std::string_view term) {
  if (term.empty()) return 0;
  int64_t count = 0;
  const size_t n = term.size();
  size_t i = 0;
  while (i + n <= text.size()) {
    // A match must start where no letter or digit precedes it, but may end anywhere: "task" counts
    // twice in "task tasks subtask". An underscore before it does not block a match.
    if (i > 0 && docs_alnum(text[i - 1])) {
      ++i;
    } else if (text.compare(i, n, term) == 0) {
      ++count;
      i += n;
    } else {
      ++i;
    }
  }
  return count;
}

std::vector<std::string> docs_terms(std::string_view query) {
  const std::string q = docs_lower(query) + " ";
  std::vector<std::string> terms;
  std::string word;
  for (char c : q) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      word += c;
      continue;
    }
    if (word.size() >= 2) {
      const size_t n = word.size();
      char before = n >= 2 ? word[n - 2] : '\0';
      // At most one ending is removed, so "strings" becomes "string" and not "str"; "passed"
      // becomes "pass". The letter before a final s is checked so that "class" and "status" stay
      // whole. docs_count matches prefixes, so the shortened term still finds longer forms. The
      // alias lookup below also uses the shortened word: "threads" adds "task".
      if (n >= 4 && word.back() == 's' && before != 's' && before != 'u' && before != 'i')
        word.pop_back();
      else if (n >= 6 && word.compare(n - 2, 2, "ed") == 0)
        word.resize(n - 2);
      else if (n >= 7 && word.compare(n - 3, 3, "ing") == 0)
        word.resize(n - 3);
      const bool stop = std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
      if (!stop && !contains(terms, word)) terms.push_back(word);
      for (const Alias& a : kAliases)
        if (a.word == word && !contains(terms, a.term)) terms.emplace_back(a.term);
    }
    word.clear();
  }
  return terms;
}

void file_parts(const std::string& page, std::string_view text, std::vector<DocsSection>& sections) {
  std::array<std::string, 7> slots;
  std::string path, body;
  int64_t count = 0, start = 1, k = 0;
  bool code = false;
  for (const std::string& line : docs_lines(text)) {
    ++k;
    // The fence flips the state before the tests below, so a "#" line or a blank line within a
    // code block neither opens nor splits a section.
    if (docs_starts(line, "```")) code = !code;
    const int64_t level = code ? 0 : heading_level(line);
    const bool split = !code && count >= kDocsPart && line.empty();
    if (level > 0 || split) {
      // The finished section is stored before path changes, so it keeps the heading it was under.
      // The count test avoids an empty section when a heading comes first or right after a split.
      if (count > 0) sections.push_back({page, start, path, body});
      body.clear();
      count = 0;
      start = k;
    }
    if (level > 0) {
      slots[static_cast<size_t>(level)] = line.substr(static_cast<size_t>(level) + 1);
      // A new heading makes the deeper ones stale: after "Types > Arrays > Growth", a level 2
      // heading "Maps" gives "Types > Maps".
      for (size_t l = static_cast<size_t>(level) + 1; l <= 6; ++l) slots[l].clear();
      path.clear();
      for (size_t l = 1; l <= 6; ++l) {
        if (slots[l].empty()) continue;
        if (!path.empty()) path += " > ";
        path += slots[l];
      }
    }
    if (!split) {
      body += line;
      body += '\n';
      ++count;
    }
  }
  if (count > 0) sections.push_back({page, start, path, body});
}

int64_t part_score(std::string_view title, std::string_view body,
                   const std::vector<std::string>& terms, const std::vector<int64_t>& weights) {
  int64_t score = 0;
  for (size_t i = 0; i < terms.size(); ++i) {
    const int64_t t = docs_count(title, terms[i]);
    const int64_t b = docs_count(body, terms[i]);
    if (t + b == 0) continue;
    // A term that occurs is worth 31 to 54 times its weight. One title hit and three body hits at
    // weight 10 give (30 + 8 + 3) * 10 = 410. The caps favour coverage over repetition: at equal
    // weights, two different terms score at least 62.
    score += weights[i] * (30 + 8 * std::min<int64_t>(t, 2) + std::min<int64_t>(b, 8));
  }
  return score;
}

std::vector<DocsSection> docs_rank(const std::vector<std::string>& terms, const DocsSet& set,
                                   int64_t limit) {
  std::vector<DocsSection> result;
  if (limit <= 0) return result;
  std::vector<DocsSection> sections;
  // Ordinary pages are cut first, then errors, then the library. Equal scores keep this order,
  // since the selection below replaces its best only on a greater score.
  for (int pass = 0; pass < 3; ++pass) {
    for (const DocsPage& p : set) {
      const int group = docs_starts(p.name, "errors/") ? 1 : docs_starts(p.name, "std/") ? 2 : 0;
      if (group == pass) file_parts(p.name, p.text, sections);
    }
  }
  const size_t n = sections.size();
  std::vector<std::string> titles(n), bodies(n);
  for (size_t s = 0; s < n; ++s) {
    titles[s] = docs_lower(sections[s].page) + " " + sections[s].heading;
    bodies[s] = docs_lower(sections[s].body);
  }
  std::vector<int64_t> weights;
  weights.reserve(terms.size());
  bool about_errors = false;
  for (const std::string& term : terms) {
    int64_t df = 0;
    for (size_t s = 0; s < n; ++s)
      if (docs_count(titles[s], term) + docs_count(bodies[s], term) >= 1) ++df;
    // Rarer terms weigh more, from 1 to 11. With 200 sections, a term in 3 of them gets 1 +
    // min(200 / 4, 10) = 11, and one in all 200 gets 1. The df + 1 avoids dividing by zero for a
    // term found nowhere.
    weights.push_back(1 + std::min<int64_t>(static_cast<int64_t>(n) / (df + 1), 10));
    // A term such as "error" or "e0007" shows that error pages are wanted; without one their
    // scores are cut to a third below.
    if (docs_starts(term, "error") || (term.size() == 5 && term[0] == 'e' && term[1] >= '0' && term[1] <= '9'))
      about_errors = true;
  }
  std::vector<int64_t> scores(n);
  for (size_t s = 0; s < n; ++s) {
    scores[s] = part_score(titles[s], bodies[s], terms, weights);
    if (!about_errors && docs_starts(sections[s].page, "errors/")) scores[s] /= 3;
  }
  while (static_cast<int64_t>(result.size()) < limit) {
    size_t best = n;
    for (size_t s = 0; s < n; ++s)
      if (scores[s] > 0 && (best == n || scores[s] > scores[best])) best = s;
    if (best == n) break;
    result.push_back(sections[best]);
    // Zero marks the section as taken, because the search above passes over scores of 0.
    scores[best] = 0;
  }
  return result;
}

// ---- printed output --------------------------------------------------------------

int docs_toc(const DocsSet& set) {
  for (const DocsPage& p : set) {
    if (docs_starts(p.name, "errors/")) continue;
    std::string title, subs;
    bool code = false;
    for (const std::string& line : docs_lines(p.text)) {
      if (docs_starts(line, "```")) code = !code;
      if (code) continue;
      const int64_t level = heading_level(line);
      if (level == 1 && title.empty()) title = line.substr(2);
      if (level == 2) {
        if (!subs.empty()) subs += "; ";
        subs += line.substr(3);
      }
    }
    if (!subs.empty()) println(p.name + ": " + title + ": " + subs);
    else if (!title.empty()) println(p.name + ": " + title);
    else println(p.name);
  }
  return 0;
}

int docs_main(const std::string& words, const DocsSet& set, int64_t limit, const DiagState& diag) {
  if (words == "--toc") return docs_toc(set);
  const std::vector<std::string> terms = docs_terms(words);
  if (terms.empty()) {
    say_error(diag, "", "E0007", "kvc docs: no words to look for in \"" + words + "\"");
    return 2;
  }
  const std::vector<DocsSection> ranked = docs_rank(terms, set, limit);
  if (ranked.empty()) {
    println("no section of the docs mentions: " + join_words(terms));
    return 1;
  }
  for (size_t r = 0; r < ranked.size(); ++r) {
    const DocsSection& sec = ranked[r];
    std::string out;
    if (r > 0) out += "\n";
    out += "== " + sec.page + ":" + std::to_string(sec.line) + "  " + sec.heading + "\n";
    const std::vector<std::string> lines = docs_lines(sec.body);
    // The heading line is already shown after "==", so it is skipped here. A part made by a split
    // has none.
    size_t s = !lines.empty() && heading_level(lines[0]) >= 1 ? 1 : 0;
    size_t e = lines.size();
    while (e > s && lines[e - 1].empty()) --e;
    while (s < e && lines[s].empty()) ++s;
    const size_t shown = static_cast<size_t>(kDocsShown);
    const size_t last = e - s > shown ? s + shown : e;
    for (size_t i = s; i < last; ++i) out += lines[i] + "\n";
    if (e - s > shown)
      out += "... (" + std::to_string(e - s - shown) + " more lines: kvc docs --page " + sec.page + ")\n";
    out.pop_back();
    println(out);
  }
  return 0;
}

}  // namespace kvc
