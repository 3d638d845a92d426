// The layout of one markdown page for a content width: wrapped paragraphs,
// list items and quotes, coloured code, tables and the list of headings.
#include <array>

#include "tools/browser/text.h"
#include "tools/docs/docs.h"

namespace kvc::browse {

namespace {

constexpr std::array<std::string_view, 41> G_CODE_WORDS = {
    "fn",     "let",    "var",       "if",      "else",    "while", "for",      "in",     "return",
    "struct", "enum",   "impl",      "as",      "import",  "export", "from",    "match",  "fail",
    "async",  "await",  "type",      "interface", "failure", "pure", "mut",     "break",  "continue",
    "spawn",  "region", "defer",     "extern",  "true",    "false", "none",     "self",   "copy",
    "move",   "abort",  "test",      "const",   "static"};

constexpr std::array<std::string_view, 16> G_TYPES = {"i8",  "i16", "i32",  "i64",    "u8",   "u16",
                                                      "u32", "u64", "f32",  "f64",    "bool", "string",
                                                      "void", "char", "usize", "isize"};

template <size_t N>
bool listed(std::string_view w, const std::array<std::string_view, N>& list) {
  for (std::string_view s : list)
    if (s == w) return true;
  return false;
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

int64_t item_marker(std::string_view t) {
  if (t.size() >= 2 && (t[0] == '*' || t[0] == '+' || t[0] == '-') && t[1] == ' ') return 2;
  size_t d = 0;
  while (d < t.size() && d < 5 && t[d] >= '0' && t[d] <= '9') ++d;
  if (d >= 1 && d <= 4 && d + 1 < t.size() && (t[d] == '.' || t[d] == ')') && t[d + 1] == ' ')
    return static_cast<int64_t>(d) + 2;
  return 0;
}

bool block_start(std::string_view t) {
  return t.empty() || starts(t, "```") || heading_level(t) > 0 || starts(t, "|") || starts(t, ">") ||
         item_marker(t) > 0;
}

void fill(LaidOutPage& page, const StyledLine& content, int64_t wrap, const StyledLine& first,
          const StyledLine& cont, int64_t src) {
  StyledLine cur = first;
  int64_t width = cells_of(first.text, 0, first.text.size());
  const int64_t cont_width = cells_of(cont.text, 0, cont.text.size());
  bool has = false;
  const std::string_view t = content.text;
  const size_t n = t.size();
  size_t p = 0;
  auto next_line = [&] {
    pg_emit(page, cur, src);
    cur = cont;
    width = cont_width;
    has = false;
  };
  while (p < n) {
    while (p < n && t[p] == ' ') ++p;
    if (p >= n) break;
    const size_t start = p;
    while (p < n && t[p] != ' ') ++p;
    const size_t end = p;
    int64_t ww = 0;
    for (size_t q = start; q < end; q += cp_step(t, q, end)) ww += cp_width(cp_at(t, q, end));
    if (has && width + 1 + ww > wrap) next_line();
    if (has) {
      const char ws = content.style[start];
      ln_byte(cur, ' ', start > 0 && content.style[start - 1] == ws ? static_cast<uint8_t>(ws) : G_S_TEXT);
      width += 1;
    }
    for (size_t q = start; q < end;) {
      const size_t len = cp_step(t, q, end);
      const int64_t w = cp_width(cp_at(t, q, end));
      const bool always = q == start && !has;
      if (!always && width + w > wrap) next_line();
      cur.text.append(t.substr(q, len));
      cur.style.append(content.style, q, len);
      width += w;
      q += len;
    }
    has = true;
  }
  if (has) pg_emit(page, cur, src);
}

void code(StyledLine& line, std::string_view t, std::string_view tag) {
  const bool shell = tag == "sh" || tag == "shell" || tag == "bash" || tag == "console";
  if (tag.empty() || tag == "text" || tag == "txt" || tag == "ebnf" || tag == "json" || tag == "asm") {
    ln_add(line, t, G_S_TEXT);
    return;
  }
  const size_t n = t.size();
  size_t i = 0;
  while (i < n) {
    const char c = t[i];
    if ((!shell && c == '/' && i + 1 < n && t[i + 1] == '/') || (shell && c == '#')) {
      ln_add(line, t.substr(i), G_S_COM);
      return;
    }
    if (c == '"' || (!shell && c == '\'')) {
      size_t j = i + 1;
      while (j < n && t[j] != c) j += t[j] == '\\' ? 2 : 1;
      if (j < n) ++j;
      if (j > n) j = n;
      ln_add(line, t.substr(i, j - i), G_S_STR);
      i = j;
      continue;
    }
    if (!alnum(static_cast<uint8_t>(c))) {
      ln_byte(line, c, G_S_TEXT);
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && alnum(static_cast<uint8_t>(t[j]))) ++j;
    const std::string_view w = t.substr(i, j - i);
    uint8_t style = G_S_TEXT;
    if (c >= '0' && c <= '9') style = G_S_NUM;
    else if (shell) style = G_S_TEXT;
    else if (listed(w, G_CODE_WORDS)) style = G_S_KW;
    else if (listed(w, G_TYPES) || (c >= 'A' && c <= 'Z')) style = G_S_TYPE;
    ln_add(line, w, style);
    i = j;
  }
}

void table_row(StyledLine& line, std::string_view row, bool header) {
  bool separator = true;
  for (char c : row)
    if (c != ' ' && c != '-' && c != ':' && c != '|') separator = false;
  if (separator) {
    for (size_t k = 0; k < row.size(); ++k) {
      std::string_view box = "─";
      if (row[k] == '|') box = k == 0 ? "├" : k + 1 == row.size() ? "┤" : "┼";
      ln_add(line, box, G_S_DIM);
    }
    return;
  }
  std::vector<size_t> bars;
  bool in_code = false;
  for (size_t k = 0; k < row.size(); ++k) {
    if (row[k] == '`') in_code = !in_code;
    else if (row[k] == '|' && !in_code && (k == 0 || row[k - 1] != '\\')) bars.push_back(k);
  }
  for (size_t b = 0; b < bars.size(); ++b) {
    ln_add(line, "│", G_S_DIM);
    if (b + 1 == bars.size()) break;
    const std::string_view cell = row.substr(bars[b] + 1, bars[b + 1] - bars[b] - 1);
    const size_t before = line.text.size();
    inline_markup(line, cell, header ? G_S_BOLD : G_S_TEXT);
    const int64_t shown = cells_of(line.text, before, line.text.size());
    ln_add(line, spaces(str_width(cell) - shown), G_S_TEXT);
  }
  if (!bars.empty()) ln_add(line, row.substr(bars.back() + 1), G_S_TEXT);
  else ln_add(line, row, G_S_TEXT);
}

LaidOutPage layout(std::string_view text, int64_t page_index, int64_t width) {
  LaidOutPage page;
  page.page_index = page_index;
  page.width = width;
  const int64_t wrap = width < 20 ? 20 : width;
  const std::vector<std::string> src = docs_lines(text);
  const size_t count = src.size();
  std::array<std::string, 7> titles;
  const StyledLine none;
  size_t i = 0;
  while (i < count) {
    const std::string& line = src[i];
    const int64_t num = static_cast<int64_t>(i) + 1;
    const std::string t = br_trim(line);
    const int64_t d = indent_of(line);
    if (t.empty()) {
      blank(page, num);
      ++i;
      continue;
    }
    if (starts(t, "```")) {
      const std::string info = br_trim(std::string_view(t).substr(3));
      const std::string tag = info.substr(0, info.find(','));
      const uint8_t bar = info.find("error") != std::string::npos ? G_S_ERRBAR : G_S_BAR;
      size_t j = i + 1;
      for (; j < count && !starts(br_trim(src[j]), "```"); ++j) {
        std::string_view cl = src[j];
        int64_t cut = 0;
        while (cut < d && static_cast<size_t>(cut) < cl.size() && cl[static_cast<size_t>(cut)] == ' ') ++cut;
        cl.remove_prefix(static_cast<size_t>(cut));
        StyledLine sl = ln_from(spaces(d), G_S_TEXT);
        ln_add(sl, "│ ", bar);
        code(sl, cl, tag);
        pg_emit(page, sl, static_cast<int64_t>(j) + 1);
      }
      i = j < count ? j + 1 : j;
      continue;
    }
    const int64_t level = heading_level(t);
    if (level >= 1 && level <= 6 && d < 4) {
      const std::string_view title = std::string_view(t).substr(static_cast<size_t>(level) + 1);
      titles[static_cast<size_t>(level)] = plain_text(title);
      for (int64_t k = level + 1; k <= 6; ++k) titles[static_cast<size_t>(k)].clear();
      std::string path;
      for (size_t k = 2; k <= 6; ++k) {
        if (titles[k].empty()) continue;
        if (!path.empty()) path += " › ";
        path += titles[k];
      }
      if (page.lines.size() >= 2) blank(page, num);
      page.head_titles.push_back(titles[static_cast<size_t>(level)]);
      page.head_paths.push_back(path);
      page.head_lines.push_back(static_cast<int64_t>(page.lines.size()));
      page.head_levels.push_back(level);
      StyledLine hl;
      inline_markup(hl, title, level == 1 ? G_S_H1 : level == 2 ? G_S_H2 : G_S_H3);
      fill(page, hl, wrap, none, none, num);
      if (level == 1) pg_emit(page, ln_from(repeat("─", wrap), G_S_DIM), num);
      ++i;
      continue;
    }
    if (starts(t, "|")) {
      const bool header = i + 1 < count && starts(br_trim(src[i + 1]), "|-");
      size_t j = i;
      for (; j < count; ++j) {
        const std::string row = br_trim(src[j]);
        if (!starts(row, "|")) break;
        StyledLine sl = ln_from(spaces(d), G_S_TEXT);
        table_row(sl, row, j == i && header);
        pg_emit(page, sl, static_cast<int64_t>(j) + 1);
      }
      i = j;
      continue;
    }
    if (starts(t, ">")) {
      std::string acc;
      size_t j = i;
      for (; j < count; ++j) {
        const std::string q = br_trim(src[j]);
        if (!starts(q, ">")) break;
        acc += " ";
        acc += q.substr(1);
      }
      StyledLine ql;
      inline_markup(ql, acc, G_S_ITALIC);
      const StyledLine prefix = ln_from("┃ ", G_S_MARK);
      fill(page, ql, wrap, prefix, prefix, num);
      i = j;
      continue;
    }
    const int64_t m = item_marker(t);
    std::string body = t.substr(static_cast<size_t>(m));
    size_t j = i + 1;
    for (; j < count; ++j) {
      const std::string next = br_trim(src[j]);
      if (block_start(next)) break;
      body += " ";
      body += next;
    }
    StyledLine content;
    inline_markup(content, body, G_S_TEXT);
    if (m > 0) {
      std::string bullet;
      if (t[0] == '*' || t[0] == '-' || t[0] == '+') bullet = d / 2 == 0 ? "•" : d / 2 == 1 ? "◦" : "▪";
      else bullet = t.substr(0, static_cast<size_t>(m) - 1);
      StyledLine first = ln_from(spaces(d), G_S_TEXT);
      ln_add(first, bullet, G_S_MARK);
      ln_add(first, " ", G_S_TEXT);
      fill(page, content, wrap, first, ln_from(spaces(d + str_width(bullet) + 1), G_S_TEXT), num);
    } else {
      const StyledLine prefix = ln_from(spaces(d), G_S_TEXT);
      fill(page, content, wrap, prefix, prefix, num);
    }
    i = j;
  }
  blank(page, static_cast<int64_t>(count) + 1);
  return page;
}

}  // namespace kvc::browse
