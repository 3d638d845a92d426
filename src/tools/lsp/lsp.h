// The language server (`kvc lsp`): JSON-RPC framing on standard input and
// output, the editor's open documents, child compiler runs with the unsaved
// texts put in place through overlays, and the replies built from the
// children's report lines: diagnostics, definitions, references, renames,
// hovers and quick fixes. The server itself knows nothing of the language.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pkg/json.h"
#include "support/files.h"
#include "tools/fix/fix.h"

namespace kvc {
struct DiagState;
}

namespace kvc::lsp {

// --- rpc.cpp: framing ---

// Where message bodies come from: the bytes not yet consumed and the
// source of more (one read of at most the asked number of bytes; "" at
// the end of input).
struct RpcReader {
  std::function<std::string(size_t)> read_some;
  // The bytes read: those from `at` on are not consumed yet (the consumed
  // ones go when more are read).
  std::string in;
  size_t at = 0;
  bool eof = false;
  // A header line or a length that no client sends: the input is over.
  bool broken = false;
  // The last message read had an empty body (Content-Length: 0): no JSON,
  // where an empty result of rpc_read otherwise means the input is over.
  bool empty_body = false;
};

// Where framed messages go; `write` gives false once the client has gone.
// What `write` keeps back leaves at `flush` (none: nothing is kept).
struct RpcWriter {
  std::function<bool(std::string_view)> write;
  std::function<bool()> flush;
  bool gone = false;
};

// The largest body the server accepts, and the longest header line.
inline constexpr int64_t kRpcMaxBody = 64 * 1024 * 1024;
inline constexpr size_t kRpcMaxLine = 65536;

std::string rpc_take_line(RpcReader& r);
std::string rpc_read(RpcReader& r);
bool rpc_at_end(const RpcReader& r);
std::string rpc_trim_space(std::string_view s);
void rpc_send(RpcWriter& w, std::string_view body);
// A body with its header, and such a message sent as it is.
std::string rpc_frame(std::string_view body);
void rpc_send_frame(RpcWriter& w, std::string_view frame);
// Hands on what the writer kept back (before the server waits for input).
void rpc_flush(RpcWriter& w);
std::string rpc_result(std::string_view id, std::string_view result);
std::string rpc_error(std::string_view id, int64_t code, std::string_view message);
std::string rpc_notification(std::string_view method, std::string_view params);
// A JSON string, always valid UTF-8 (json_quote_utf8).
std::string rpc_quote(std::string_view s);
// A value as the server echoes it (a request's id, a document's version):
// a string quoted as rpc_quote does, anything else as written.
std::string rpc_value_text(const JsonDoc& doc, int64_t node);
// Standard input and output, reads retried after a signal.
RpcReader stdin_reader();
RpcWriter stdout_writer();

// --- positions.cpp: lines, UTF-16 columns, ranges, URIs ---

std::string ls_line_text(std::string_view text, int64_t n);
std::pair<int64_t, int64_t> ls_line_col(std::string_view text, int64_t offset);
int64_t ls_utf16_col(std::string_view line, int64_t byte_col);
int64_t ls_byte_col(std::string_view line, int64_t utf16_col);
// The byte column of a column counted in characters from 0.
int64_t ls_char_byte_col(std::string_view line, int64_t char_col);
std::string ls_range_json(std::string_view text, int64_t l1, int64_t c1, int64_t l2, int64_t c2);
std::string ls_uri_path(std::string_view uri);
std::string ls_path_uri(std::string_view path);
// Whether a path can name a document: a NUL would cut it (and a child's
// arguments) short, a tab or line break would forge report lines.
bool ls_usable_path(std::string_view path);

// --- state.cpp: the server's state and its documents ---

inline constexpr size_t kNoDoc = SIZE_MAX;

struct OpenDocument {
  std::string uri;
  std::string path;
  std::string text;
  // The client's version of the text, as JSON text.
  std::string version = "null";
  // The place in `docs` whose overlay file holds this text (-1: none), so
  // that a run writes an overlay only when its text or its place changed.
  int64_t written = -1;
  // The order of opening among the open documents, and the place of the
  // next one opened with the same path (kNoDoc: none).
  uint64_t opened = 0;
  size_t later_of_path = kNoDoc;
  // Whether the document's file held the text when they were last
  // compared, and the file's stamp then: a run hands the compiler an
  // overlay only for a document whose file differs (or may have changed).
  bool on_disk = false;
  FileStamp disk{};
  // The file held the text, but its stamp was too young to tell a later
  // change by: compared again once it is old enough.
  bool recheck = false;
  // The notification that clears the diagnostics of the path, framed
  // (made at its first use): a check sends it to the document it was
  // about, and to the program's file, when they have none.
  std::string cleared;
};

struct LspDiagnostic {
  std::string path;
  int64_t line_no = 0;
  int64_t start_col = 0;
  int64_t end_col = 0;
  std::string message;
  int64_t fix_index = -1;
  std::string code;
};

struct ServerState {
  // Changed only through ls_set_doc and ls_close_doc, which keep the two
  // maps below.
  std::vector<OpenDocument> docs;
  // The place in `docs` of each URI, and of each path (its first opened
  // document, whose `later_of_path` leads to the others in order). A
  // closed document's place is taken by the last one.
  std::unordered_map<std::string, size_t> doc_of_uri;
  std::unordered_map<std::string, size_t> doc_of_path;
  uint64_t opened = 0;
  // The URIs of the documents whose files are to be compared again
  // (`recheck`); one may be listed twice, or be closed since.
  std::vector<std::string> rechecks;
  // For each program, the paths whose sources its last run asked for: a
  // run hands over the overlays of these alone (with the request's
  // document and the program's file), and runs again when it asked for a
  // document that needs one and had none.
  std::unordered_map<std::string, std::vector<std::string>> program_reads;
  std::string root;
  std::string entry;
  std::string home;
  std::string exe;
  // The server's own private directory, ending in "/".
  std::string scratch;
  bool verify = false;
  std::vector<fix::FixRecord> fixes;
  std::vector<LspDiagnostic> diagnostics;
  std::vector<std::string> published;
  bool shut_down = false;
  // The client applies edits per document version.
  bool doc_changes = false;
  // The texts of the files that the last check's fixes name, as they were
  // at the check: a fix is offered only while its file still reads so.
  std::vector<std::pair<std::string, std::string>> fix_texts;
  // The program of the last check, and the path of the document it was
  // about.
  std::string checked;
  std::string checked_doc;
  // The installation, whose files no edit may change.
  std::string install;
  // Seconds a child compiler may run.
  int child_limit_s = 60;
  // The most overlay files a run has written, removed at the end.
  size_t overlays = 0;
  RpcWriter out;
};

void ls_set_doc(ServerState& st, const std::string& uri, const std::string& text,
                const std::string& version = "null");
// The open document of the URI, or of the path (the first stored); null
// when none is open.
OpenDocument* ls_doc_of_uri(ServerState& st, const std::string& uri);
const OpenDocument* ls_doc_of_path(const ServerState& st, const std::string& path);
void ls_close_doc(ServerState& st, const std::string& uri);
// Compares the open document with its file again (after a save).
void ls_doc_saved(ServerState& st, const std::string& uri);
// Whether a run hands the document to the compiler through an overlay:
// its text is not what its file held when they were compared, or the file
// changed since.
bool ls_needs_overlay(const OpenDocument& d);
// Compares again the documents whose files were too freshly written to be
// trusted when they were compared (before a run names its overlays).
void ls_recheck_docs(ServerState& st);
std::string ls_program(const ServerState& st, const std::string& uri);
std::string ls_text_of(const ServerState& st, const std::string& path);
// The version of the open document of the path, "null" when none is open.
std::string ls_version_of(const ServerState& st, const std::string& path);
// Whether an edit may change the file: inside the workspace (the root, or
// the program's directory) and outside the installation, links resolved.
bool ls_editable(const ServerState& st, const std::string& program, const std::string& file);
// The "changes" or "documentChanges" object of a workspace edit: one
// entry per file, each with its edits joined already.
std::string ls_workspace_edit(const ServerState& st,
                              const std::vector<std::pair<std::string, std::string>>& files);

// --- child.cpp: child compiler runs ---

struct ChildRun {
  // The report's lines, but for its "read" lines.
  std::vector<std::string> lines;
  // The paths whose sources the run asked for (its "read" lines).
  std::vector<std::string> reads;
  // How many times the child was run: once more for each round of
  // overlays it asked for and was not given.
  int runs = 0;
  // The child was killed at its time limit.
  bool stopped = false;
};

ChildRun ls_child(ServerState& st, const std::string& uri, const std::vector<std::string>& args);
// The command line of a run, overlays included (written by ls_child):
// those of the documents among what the program's last run read, the
// request's document and the program's file, that need one.
std::vector<std::string> ls_child_args(const ServerState& st, const std::string& uri,
                                       const std::vector<std::string>& args);
std::vector<std::string> ls_lines_of(std::string_view text);
int64_t ls_find(std::string_view text, std::string_view needle);
bool ls_has(std::string_view text, std::string_view needle);
std::string ls_report_path(const ServerState& st);
std::string ls_overlay_path(const ServerState& st, size_t n);

// --- diagnostics.cpp ---

struct ErrorLine {
  std::string file;
  int64_t line = -1;
  int64_t col = 0;
  std::string code;
  std::string message;
};

void ls_diagnose(ServerState& st, const std::string& uri);
// Turns a check's report lines into the state's diagnostics.
void ls_take_report(ServerState& st, const std::string& uri, const ChildRun& run);
void ls_publish(ServerState& st);
// The files ls_publish sends a notification for, and the URIs it clears:
// the files with diagnostics, then the open documents that the check was
// about, that are its program's file, or that lose their diagnostics.
std::vector<std::string> ls_publish_files(const ServerState& st);
ErrorLine ls_parse_error(std::string_view line);
std::string ls_fix_message(const fix::FixRecord& f);
std::string ls_join_lines(const std::vector<std::string>& lines);
std::string ls_before_bar(std::string_view s);

// --- navigate.cpp: definitions, references, rename, hover ---

std::vector<std::string> ls_at(ServerState& st, const std::string& uri, int64_t line, int64_t character);
std::string ls_location(const ServerState& st, const std::string& place);
std::string ls_rename_edit(const ServerState& st, const std::string& uri, const std::string& id,
                           const std::vector<std::string>& lines);
std::string ls_hover(const ServerState& st, const std::string& place);
std::vector<std::string> ls_split_tab(std::string_view line);
bool ls_starts(std::string_view s, std::string_view prefix);
bool ls_ends(std::string_view s, std::string_view suffix);
std::string ls_trim(std::string_view s);

// --- quickfix.cpp ---

std::string ls_code_actions(const ServerState& st, const std::string& uri, int64_t from, int64_t to);
std::string ls_fix_title(const fix::FixRecord& f);

// --- server.cpp: the loop and the requests ---

void ls_handle(ServerState& st, const std::string& method, const std::string& id, bool has_id,
               const JsonDoc& doc, int64_t params);
// Runs the server over the reader; the exit status.
int ls_serve(ServerState& st, RpcReader& in);
// `kvc lsp [--home DIR]`; `install` is the installation the driver found.
int lsp_main(const DiagState& diag, const std::vector<std::string>& args, const std::string& install);

}  // namespace kvc::lsp
