// Quick fixes: each fix of the last check on the requested lines, offered
// as a code action whose edit replaces its file's whole text with the text
// that the fix gives, computed on request with the same edits as kvc fix.
#include "tools/lsp/lsp.h"

namespace kvc::lsp {

namespace {

// Whether the fix still fits its file: the file's text is the one the
// check saw, so the fix's offsets still point where they pointed.
bool still_fits(const ServerState& st, const fix::FixRecord& f) {
  for (const auto& [path, text] : st.fix_texts)
    if (path == f.file) return text == ls_text_of(st, f.file);
  return false;
}

std::string quick_fix(const ServerState& st, const fix::FixRecord& f) {
  const std::string text = ls_text_of(st, f.file);
  int64_t counter = 0;
  const std::string fresh = fix::fixed_text(f.file, text, {f}, counter);
  const auto end = ls_line_col(text, static_cast<int64_t>(text.size()));
  const std::string edit = "{\"range\":" + ls_range_json(text, 0, 0, end.first, end.second) +
                           ",\"newText\":" + rpc_quote(fresh) + "}";
  return "{\"title\":" + rpc_quote(ls_fix_title(f)) + ",\"kind\":\"quickfix\",\"edit\":" +
         ls_workspace_edit(st, {{f.file, edit}}) + "}";
}

}  // namespace

std::string ls_code_actions(const ServerState& st, const std::string& uri, int64_t from, int64_t to) {
  const std::string path = ls_uri_path(uri);
  std::string out;
  for (const LspDiagnostic& d : st.diagnostics) {
    if (d.fix_index < 0 || d.path != path || d.line_no < from || d.line_no > to) continue;
    const fix::FixRecord& f = st.fixes[static_cast<size_t>(d.fix_index)];
    if (!still_fits(st, f) || !ls_editable(st, st.checked, f.file)) continue;
    if (!out.empty()) out += ",";
    out += quick_fix(st, f);
  }
  return "[" + out + "]";
}

std::string ls_fix_title(const fix::FixRecord& f) {
  if (f.kind == "wrap") return "Mark it (...)?";
  if (f.kind == "try") return "Add ?";
  if (f.kind == "declare") return "Declare | " + f.payload;
  if (f.kind == "unpure") return "Remove pure";
  if (f.kind == "export") return "Export it";
  if (f.kind == "import") return "Import " + ls_before_bar(f.payload);
  if (f.kind == "replace") return "Write " + f.payload;
  if (f.kind == "drop") return "Delete it";
  if (f.kind == "hoist") return "Move the struct above the function";
  if (f.kind == "names") return "Rewrite the call";
  if (f.kind == "callfn") return "Write ." + f.payload;
  if (f.kind == "cover") return "Add " + f.payload + " => {}";
  return f.kind;
}

}  // namespace kvc::lsp
