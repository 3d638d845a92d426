// Child compiler runs: every check and query runs the server's own
// executable with the open documents written to overlay files in the
// server's private directory, and reads the lines of its report. The child
// never sees the protocol's streams: its input is the null device and its
// output goes to the server's standard error.
#include "support/files.h"
#include "support/process.h"
#include "tools/lsp/lsp.h"

namespace kvc::lsp {

std::string ls_report_path(const ServerState& st) { return st.scratch + "kvc-lsp-report.txt"; }

std::string ls_overlay_path(const ServerState& st, size_t n) {
  return st.scratch + "kvc-lsp-" + std::to_string(n) + ".kv";
}

namespace {

// Which documents a run hands over through overlays (one look at each
// file that held its document's text).
std::vector<char> overlays_needed(const ServerState& st) {
  std::vector<char> need(st.docs.size());
  for (size_t n = 0; n < st.docs.size(); ++n) need[n] = ls_needs_overlay(st.docs[n]) ? 1 : 0;
  return need;
}

std::vector<std::string> child_args(const ServerState& st, const std::string& uri, const std::vector<std::string>& args,
                                    const std::vector<char>& need) {
  std::vector<std::string> cmd = {st.exe};
  cmd.insert(cmd.end(), args.begin(), args.end());
  cmd.insert(cmd.end(), {"--report", ls_report_path(st)});
  if (!st.home.empty()) cmd.insert(cmd.end(), {"--home", st.home});
  if (!ls_has(ls_text_of(st, ls_program(st, uri)), "fn main(")) cmd.push_back("--lib");
  // A document whose file holds its text is read from the file: only the
  // others are named, each with the overlay file of its place.
  for (size_t n = 0; n < st.docs.size(); ++n)
    if (need[n] != 0) cmd.insert(cmd.end(), {"--overlay", st.docs[n].path + "=" + ls_overlay_path(st, n)});
  return cmd;
}

}  // namespace

std::vector<std::string> ls_child_args(const ServerState& st, const std::string& uri,
                                       const std::vector<std::string>& args) {
  return child_args(st, uri, args, overlays_needed(st));
}

ChildRun ls_child(ServerState& st, const std::string& uri, const std::vector<std::string>& args) {
  ls_recheck_docs(st);
  const std::vector<char> need = overlays_needed(st);
  const std::vector<std::string> cmd = child_args(st, uri, args, need);
  // An overlay file is written when its place holds another text than
  // the one written there last.
  for (size_t n = 0; n < st.docs.size(); ++n) {
    OpenDocument& d = st.docs[n];
    if (d.written == static_cast<int64_t>(n) || need[n] == 0) continue;
    d.written = write_file(ls_overlay_path(st, n), d.text) ? static_cast<int64_t>(n) : -1;
  }
  if (st.docs.size() > st.overlays) st.overlays = st.docs.size();
  const std::string report = ls_report_path(st);
  write_file(report, "");
  ChildIO io;
  io.stdin_path = "/dev/null";
  io.stdout_to_stderr = true;
  io.time_limit_s = st.child_limit_s;
  ChildRun run;
  run.stopped = run_child(cmd, io) == kChildStopped;
  if (!run.stopped) run.lines = ls_lines_of(read_file_or_empty(report));
  return run;
}

std::vector<std::string> ls_lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    if (nl > at) lines.emplace_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

int64_t ls_find(std::string_view text, std::string_view needle) {
  const size_t at = text.find(needle);
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

bool ls_has(std::string_view text, std::string_view needle) { return ls_find(text, needle) >= 0; }

}  // namespace kvc::lsp
