// Diagnostics: a check of the program as a child compiler in fix mode,
// its fix lines and error lines turned into diagnostics with byte ranges,
// and one publication per file that has diagnostics or must lose its old
// ones, and for the document checked, with the ranges in UTF-16 columns.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "support/files.h"
#include "support/text.h"
#include "tools/lsp/lsp.h"

namespace kvc::lsp {

namespace {

bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}


// Reads at most two numbers off the end of an error line's head; the
// file is what stands before the leftmost colon consumed.
void read_place(std::string_view head, ErrorLine& e) {
  int64_t nums[2] = {0, 0};
  int count = 0;
  size_t end = head.size();
  size_t file_end = 0;
  while (count < 2) {
    const size_t colon = head.rfind(':', end == 0 ? 0 : end - 1);
    if (colon == std::string_view::npos || end == 0) break;
    const std::string_view digits = head.substr(colon + 1, end - colon - 1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      break;
    nums[count++] = parse_int_prefix(digits);
    file_end = colon;
    end = colon;
  }
  if (count == 0) {
    e.line = parse_int_prefix(head);
    e.file = "";
    return;
  }
  e.line = count == 2 ? nums[1] : nums[0];
  e.col = count == 2 ? nums[0] : 0;
  e.file = std::string(head.substr(0, file_end));
}

// The byte range of an error on its line: from the column over the word
// that starts there (one byte when none does), or the whole line without
// its indentation when the column is missing or beyond the line. The
// compiler counts the column in characters.
std::pair<int64_t, int64_t> error_span(const std::string& line, int64_t col) {
  const auto len = static_cast<int64_t>(line.size());
  int64_t chars = 0;
  for (char c : line) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (col >= 1 && col - 1 <= chars) {
    const int64_t start = ls_char_byte_col(line, col - 1);
    int64_t end = start;
    while (end < len && word_byte(line[static_cast<size_t>(end)])) ++end;
    if (end == start) end = std::min(start + 1, len);
    return {start, end};
  }
  int64_t start = 0;
  while (start < len && (line[static_cast<size_t>(start)] == ' ' || line[static_cast<size_t>(start)] == '\t'))
    ++start;
  return {start, len};
}

// The texts of the files one check's diagnostics name, each read once:
// an open document's own, else its file's.
class CheckTexts {
 public:
  explicit CheckTexts(const ServerState& st) : st_(st) {}
  const std::string& of(const std::string& path) {
    if (const OpenDocument* d = ls_doc_of_path(st_, path)) return d->text;
    auto [at, fresh] = read_.try_emplace(path);
    if (fresh) at->second = read_file_or_empty(path);
    return at->second;
  }

 private:
  const ServerState& st_;
  std::unordered_map<std::string, std::string> read_;
};

void add_fix_diagnostics(ServerState& st, CheckTexts& texts) {
  for (size_t j = 0; j < st.fixes.size(); ++j) {
    const fix::FixRecord& f = st.fixes[j];
    const std::string& text = texts.of(f.file);
    const auto a = ls_line_col(text, f.start);
    const auto b = ls_line_col(text, f.end);
    const bool span = f.start < f.end && b.first == a.first;
    st.diagnostics.push_back({f.file, a.first, a.second, span ? b.second : a.second + 1,
                              ls_fix_message(f), static_cast<int64_t>(j), ""});
  }
}

void add_error_diagnostics(ServerState& st, CheckTexts& texts, const std::string& uri,
                           const std::vector<std::string>& errors) {
  for (const std::string& raw : errors) {
    const ErrorLine e = ls_parse_error(raw);
    if (e.line < 0) continue;
    const std::string file = e.file.empty() ? ls_program(st, uri) : e.file;
    const std::string line = ls_line_text(texts.of(file), e.line - 1);
    const auto [start, end] = error_span(line, e.col);
    st.diagnostics.push_back({file, std::max<int64_t>(e.line - 1, 0), start, end, e.message, -1, e.code});
  }
}

std::string diagnostic_json(const LspDiagnostic& d, std::string_view text) {
  std::string out = "{\"range\":" + ls_range_json(text, d.line_no, d.start_col, d.line_no, d.end_col) +
                    ",\"severity\":1,\"source\":\"kvc\"";
  if (!d.code.empty()) out += ",\"code\":" + rpc_quote(d.code);
  return out + ",\"message\":" + rpc_quote(d.message) + "}";
}

std::string diagnostics_note(const std::string& uri, const std::string& list) {
  return rpc_notification("textDocument/publishDiagnostics",
                          "{\"uri\":" + rpc_quote(uri) + ",\"diagnostics\":[" + list + "]}");
}

void send_diagnostics(ServerState& st, const std::string& uri, const std::string& list) {
  rpc_send(st.out, diagnostics_note(uri, list));
}

}  // namespace

void ls_diagnose(ServerState& st, const std::string& uri) {
  const std::string mode = st.verify ? "--fix-report" : "--fixes";
  ls_take_report(st, uri, ls_child(st, uri, {ls_program(st, uri), "--check-only", mode}));
  ls_publish(st);
}

void ls_take_report(ServerState& st, const std::string& uri, const ChildRun& run) {
  std::vector<fix::FixRecord> fixes;
  std::vector<std::string> errors;
  fix::parse_report(ls_join_lines(run.lines), fixes, errors);
  if (run.stopped)
    errors.push_back("error: the compiler did not finish within " + std::to_string(st.child_limit_s) +
                     " s; the check was stopped");
  st.fixes = std::move(fixes);
  st.checked = ls_program(st, uri);
  st.checked_doc = ls_uri_path(uri);
  st.diagnostics.clear();
  st.fix_texts.clear();
  CheckTexts texts(st);
  std::unordered_set<std::string_view> kept;
  for (const fix::FixRecord& f : st.fixes)
    if (kept.insert(f.file).second) st.fix_texts.emplace_back(f.file, texts.of(f.file));
  add_fix_diagnostics(st, texts);
  add_error_diagnostics(st, texts, uri, errors);
}

std::vector<std::string> ls_publish_files(const ServerState& st) {
  std::vector<std::string> files;
  std::unordered_set<std::string_view> listed;
  auto add = [&](const std::string& path) {
    if (listed.insert(path).second) files.push_back(path);
  };
  for (const LspDiagnostic& d : st.diagnostics) add(d.path);
  // The open documents answered, in the order they were opened: the one checked,
  // the program's file, and those that had diagnostics. Any other open
  // document was told last that it has none, and still has none: it is
  // not answered again (nor looked at).
  std::vector<size_t> answered;
  auto answer = [&](const std::string& path) {
    if (const auto at = st.doc_of_path.find(path); at != st.doc_of_path.end()) answered.push_back(at->second);
  };
  answer(st.checked_doc);
  answer(st.checked);
  for (const std::string& uri : st.published) answer(ls_uri_path(uri));
  std::sort(answered.begin(), answered.end(),
            [&](size_t x, size_t y) { return st.docs[x].opened < st.docs[y].opened; });
  for (size_t n : answered) add(st.docs[n].path);
  return files;
}

void ls_publish(ServerState& st) {
  const std::vector<std::string> files = ls_publish_files(st);
  // Each file's diagnostics in order, and the files published, looked up
  // as they are met.
  std::unordered_map<std::string_view, std::vector<size_t>> of_file;
  for (size_t i = 0; i < st.diagnostics.size(); i++) of_file[st.diagnostics[i].path].push_back(i);
  std::unordered_set<std::string_view> listed(files.begin(), files.end());
  const std::unordered_set<std::string> published(st.published.begin(), st.published.end());
  CheckTexts texts(st);
  std::vector<std::string> fresh;
  std::unordered_set<std::string> fresh_set;
  for (const std::string& f : files) {
    std::string list;
    if (const auto at = of_file.find(f); at != of_file.end()) {
      const std::string& text = texts.of(f);
      for (size_t i : at->second) {
        if (!list.empty()) list += ",";
        list += diagnostic_json(st.diagnostics[i], text);
      }
    }
    // An open document answered without diagnostics gets the same
    // notification each time.
    const auto doc = list.empty() ? st.doc_of_path.find(f) : st.doc_of_path.end();
    if (doc != st.doc_of_path.end()) {
      OpenDocument& d = st.docs[doc->second];
      if (d.cleared.empty()) d.cleared = rpc_frame(diagnostics_note(ls_path_uri(f), ""));
      rpc_send_frame(st.out, d.cleared);
      continue;
    }
    const std::string uri = ls_path_uri(f);
    if (!list.empty()) {
      fresh.push_back(uri);
      fresh_set.insert(uri);
    }
    if (!list.empty() || published.count(uri) != 0) send_diagnostics(st, uri, list);
  }
  for (const std::string& uri : st.published)
    if (fresh_set.count(uri) == 0 && listed.count(ls_uri_path(uri)) == 0) send_diagnostics(st, uri, "");
  st.published = std::move(fresh);
}

ErrorLine ls_parse_error(std::string_view line) {
  ErrorLine e;
  size_t head_end = 0;
  size_t t = line.find(": error[");
  if (t != std::string_view::npos) {
    const size_t r = line.find("]: ", t);
    if (r == std::string_view::npos) return e;
    e.code = std::string(line.substr(t + 8, r - t - 8));
    e.message = std::string(line.substr(r + 3));
    head_end = t;
  } else if ((t = line.find(": error: ")) != std::string_view::npos) {
    e.message = std::string(line.substr(t + 9));
    head_end = t;
  } else if (line.substr(0, 6) == "error[") {
    // An error without a place: read with an empty place, which puts it
    // on the program's first line.
    const size_t r = line.find("]: ");
    if (r == std::string_view::npos) return e;
    e.code = std::string(line.substr(6, r - 6));
    e.message = std::string(line.substr(r + 3));
  } else if (line.substr(0, 7) == "error: ") {
    e.message = std::string(line.substr(7));
  } else {
    return e;
  }
  read_place(line.substr(0, head_end), e);
  return e;
}

std::string ls_fix_message(const fix::FixRecord& f) {
  const std::string& p = f.payload;
  if (f.kind == "wrap") return "this operation can fail: mark it (...)? to hand the failure on";
  if (f.kind == "try") return "this can fail: handle it with ?, match or return";
  if (f.kind == "declare") return "this function lets the failure '" + p + "' through: declare it (| " + p + ")";
  if (f.kind == "unpure") return "a function that can fail cannot be pure";
  if (f.kind == "export") return "another file uses this: export it";
  if (f.kind == "import") return "'" + ls_before_bar(p) + "' is declared in another file: import it";
  if (f.kind == "replace") return "Kivo writes this as " + p;
  if (f.kind == "drop") return "Kivo has no such token here: delete it";
  if (f.kind == "hoist") return "a struct is declared at the top level: move it above the function";
  if (f.kind == "names") {
    // The payload ends with the old name and the call's two offsets.
    std::string_view rest = p;
    for (int i = 0; i < 2 && rest.rfind('|') != std::string_view::npos; i++) rest = rest.substr(0, rest.rfind('|'));
    const size_t bar = rest.rfind('|');
    const std::string old(bar == std::string_view::npos ? rest : rest.substr(bar + 1));
    return "'" + old + "' is a builtin's old name: write the call in its current form";
  }
  if (f.kind == "callfn") return "the length is a field: write ." + p + " without ()";
  if (f.kind == "cover") return "match does not cover every value: add " + p + " => {}";
  return f.kind;
}

std::string ls_join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string ls_before_bar(std::string_view s) { return std::string(s.substr(0, s.find('|'))); }

}  // namespace kvc::lsp
