// Definitions, references, renames and hovers: the compiler's query and
// refactor subcommands run as children, and their tab-separated place and
// edit lines turned into locations, workspace edits and hover texts,
// against the texts that the editor shows.
#include "support/text.h"
#include "tools/lsp/lsp.h"

namespace kvc::lsp {

namespace {

// A place's range: the line and byte column from 1 and the length in
// bytes, against the file's text as the server sees it.
std::string place_range(std::string_view text, const std::vector<std::string>& f) {
  const int64_t line = parse_int_prefix(f[2]) - 1;
  const int64_t col = parse_int_prefix(f[3]) - 1;
  return ls_range_json(text, line, col, line, col + parse_int_prefix(f[4]));
}

}  // namespace

std::vector<std::string> ls_at(ServerState& st, const std::string& uri, int64_t line, int64_t character) {
  const std::string path = ls_uri_path(uri);
  const std::string text = ls_text_of(st, path);
  const int64_t column = ls_byte_col(ls_line_text(text, line), character);
  const ChildRun run = ls_child(st, uri, {"query", "at", ls_program(st, uri), path, std::to_string(line + 1),
                                          std::to_string(column + 1)});
  std::vector<std::string> answer;
  for (const std::string& l : run.lines)
    if (ls_starts(l, "name\t")) answer.push_back(l.substr(5));
  for (const std::string& l : run.lines)
    if (ls_starts(l, "def\t") && answer.size() == 1) answer.push_back(l);
  return answer;
}

std::string ls_location(const ServerState& st, const std::string& place) {
  const std::vector<std::string> f = ls_split_tab(place);
  if (f.size() < 5) return "null";
  return "{\"uri\":" + rpc_quote(ls_path_uri(f[1])) + ",\"range\":" + place_range(ls_text_of(st, f[1]), f) + "}";
}

std::string ls_rename_edit(const ServerState& st, const std::string& uri, const std::string& id,
                           const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    const ErrorLine e = ls_parse_error(l);
    if (e.line >= 0) return rpc_error(id, -32602, e.message);
  }
  std::vector<std::string> files;
  for (const std::string& l : lines) {
    if (!ls_starts(l, "edit\t")) continue;
    const std::vector<std::string> f = ls_split_tab(l);
    bool seen = false;
    for (const std::string& x : files) seen = seen || x == f[1];
    if (!seen) files.push_back(f[1]);
  }
  // The client applies whatever the reply holds: a rename that reaches a
  // file outside the workspace or of the installation is refused whole.
  for (const std::string& file : files)
    if (!ls_editable(st, ls_program(st, uri), file))
      return rpc_error(id, -32602, "the rename would change a file outside the workspace: " + file);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& file : files) {
    const std::string text = ls_text_of(st, file);
    std::string edits;
    for (const std::string& l : lines) {
      if (!ls_starts(l, "edit\t")) continue;
      std::vector<std::string> f = ls_split_tab(l);
      if (f[1] != file) continue;
      // A short edit line comes from no compiler; its missing fields
      // read as empty.
      f.resize(std::max<size_t>(f.size(), 6));
      if (!edits.empty()) edits += ",";
      edits += "{\"range\":" + place_range(text, f) + ",\"newText\":" + rpc_quote(f[5]) + "}";
    }
    entries.emplace_back(file, edits);
  }
  return rpc_result(id, ls_workspace_edit(st, entries));
}

std::string ls_hover(const ServerState& st, const std::string& place) {
  const std::vector<std::string> f = ls_split_tab(place);
  if (f.size() < 5) return "null";
  const std::string text = ls_text_of(st, f[1]);
  const int64_t n = parse_int_prefix(f[2]);
  std::string decl = ls_trim(ls_line_text(text, n - 1));
  if (ls_ends(decl, "{")) decl = ls_trim(std::string_view(decl).substr(0, decl.size() - 1));
  std::string comment;
  for (int64_t k = n - 2; k >= 0; --k) {
    const std::string l = ls_trim(ls_line_text(text, k));
    if (!ls_starts(l, "//")) break;
    comment = ls_trim(std::string_view(l).substr(ls_starts(l, "///") ? 3 : 2)) + "\n" + comment;
  }
  std::string value = "```kivo\n" + decl + "\n```";
  if (!comment.empty()) value += "\n" + comment;
  return "{\"contents\":{\"kind\":\"markdown\",\"value\":" + rpc_quote(value) + "}}";
}

std::vector<std::string> ls_split_tab(std::string_view line) { return split_on(line, '\t'); }

bool ls_starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ls_ends(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string ls_trim(std::string_view s) { return rpc_trim_space(s); }

}  // namespace kvc::lsp
