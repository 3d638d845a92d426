// Child compiler runs: every check and query runs the server's own
// executable with the unsaved texts of the documents it reads written to
// overlay files in the server's private directory, and reads the lines of
// its report, which end with the paths whose sources the run asked for. The child
// never sees the protocol's streams: its input is the null device and its
// output goes to the server's standard error.
#include <algorithm>

#include "support/files.h"
#include "support/process.h"
#include "tools/lsp/lsp.h"

namespace kvc::lsp {

std::string ls_report_path(const ServerState& st) { return st.scratch + "kvc-lsp-report.txt"; }

std::string ls_overlay_path(const ServerState& st, size_t n) {
  return st.scratch + "kvc-lsp-" + std::to_string(n) + ".kv";
}

namespace {

// The place of the open document of a path that a run hands over through
// an overlay, -1 when none does.
int64_t overlay_doc(const ServerState& st, const std::string& path) {
  const auto at = st.doc_of_path.find(path);
  if (at == st.doc_of_path.end() || !ls_needs_overlay(st.docs[at->second])) return -1;
  return static_cast<int64_t>(at->second);
}

// The documents a run hands over (places in `docs`, in order): of the
// request's document, the program's file and what the program's last run
// read, those whose file does not hold their text. The others cannot
// change what the run reads, unless it now reads more: ls_child then runs
// it again.
std::vector<size_t> overlays_given(const ServerState& st, const std::string& uri) {
  const std::string program = ls_program(st, uri);
  std::vector<size_t> given;
  auto consider = [&](const std::string& path) {
    if (const int64_t n = overlay_doc(st, path); n >= 0) given.push_back(static_cast<size_t>(n));
  };
  consider(ls_uri_path(uri));
  consider(program);
  if (const auto known = st.program_reads.find(program); known != st.program_reads.end())
    for (const std::string& path : known->second) consider(path);
  std::sort(given.begin(), given.end());
  given.erase(std::unique(given.begin(), given.end()), given.end());
  return given;
}

std::vector<std::string> child_args(const ServerState& st, const std::string& uri, const std::vector<std::string>& args,
                                    const std::vector<size_t>& given) {
  std::vector<std::string> cmd = {st.exe};
  cmd.insert(cmd.end(), args.begin(), args.end());
  cmd.insert(cmd.end(), {"--report", ls_report_path(st), "--report-reads"});
  if (!st.home.empty()) cmd.insert(cmd.end(), {"--home", st.home});
  if (!ls_has(ls_text_of(st, ls_program(st, uri)), "fn main(")) cmd.push_back("--lib");
  for (size_t n : given) cmd.insert(cmd.end(), {"--overlay", st.docs[n].path + "=" + ls_overlay_path(st, n)});
  return cmd;
}

// One run of the child with the given overlays, each written first when
// its place holds another text than the one written there last.
ChildRun run_once(ServerState& st, const std::string& uri, const std::vector<std::string>& args,
                  const std::vector<size_t>& given) {
  for (size_t n : given) {
    OpenDocument& d = st.docs[n];
    if (d.written == static_cast<int64_t>(n)) continue;
    d.written = write_file(ls_overlay_path(st, n), d.text) ? static_cast<int64_t>(n) : -1;
    st.overlays = std::max(st.overlays, n + 1);
  }
  const std::string report = ls_report_path(st);
  write_file(report, "");
  ChildIO io;
  io.stdin_path = "/dev/null";
  io.stdout_to_stderr = true;
  io.time_limit_s = st.child_limit_s;
  ChildRun run;
  run.stopped = run_child(child_args(st, uri, args, given), io) == kChildStopped;
  if (run.stopped) return run;
  for (std::string& l : ls_lines_of(read_file_or_empty(report))) {
    if (ls_starts(l, "read\t")) run.reads.push_back(l.substr(5));
    else run.lines.push_back(std::move(l));
  }
  return run;
}

}  // namespace

std::vector<std::string> ls_child_args(const ServerState& st, const std::string& uri,
                                       const std::vector<std::string>& args) {
  return child_args(st, uri, args, overlays_given(st, uri));
}

ChildRun ls_child(ServerState& st, const std::string& uri, const std::vector<std::string>& args) {
  ls_recheck_docs(st);
  std::vector<size_t> given = overlays_given(st, uri);
  ChildRun run;
  for (int runs = 1;; ++runs) {
    run = run_once(st, uri, args, given);
    run.runs = runs;
    if (run.stopped) return run;
    // A document the run read from its file while the editor holds
    // another text: run again with its overlay (it may lead to more).
    const size_t had = given.size();
    for (const std::string& path : run.reads)
      if (const int64_t n = overlay_doc(st, path);
          n >= 0 && !std::binary_search(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(had),
                                        static_cast<size_t>(n)))
        given.push_back(static_cast<size_t>(n));
    if (given.size() == had) break;
    std::sort(given.begin(), given.end());
    given.erase(std::unique(given.begin(), given.end()), given.end());
  }
  st.program_reads[ls_program(st, uri)] = run.reads;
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
