// The language server's loop and its requests: one framed message at a
// time is read, parsed and answered (children included) before the next;
// the loop ends at "exit" or at the end of the input, with status 0 only
// after "shutdown".
#include <csignal>

#include "link/link.h"
#include "support/files.h"
#include "support/process.h"
#include "syntax/diag.h"
#include "tools/lsp/lsp.h"

namespace kvc::lsp {

namespace {

// Positions from the client above this name nothing: one more would no
// longer be a line or column the compiler counts.
constexpr int64_t kMaxPosition = int64_t{1} << 31;

constexpr const char* kCapabilities =
    "{\"capabilities\":{\"textDocumentSync\":{\"openClose\":true,\"change\":1,\"save\":{\"includeText\":false}},"
    "\"definitionProvider\":true,\"referencesProvider\":true,\"renameProvider\":true,\"hoverProvider\":true,"
    "\"codeActionProvider\":true},\"serverInfo\":{\"name\":\"kvc\"}}";

// The server's private directory, removed with its files when it ends.
struct ScratchGuard {
  const ServerState& st;
  ~ScratchGuard() {
    std::vector<std::string> names = {"kvc-lsp-report.txt"};
    for (size_t n = 0; n < st.overlays; ++n) names.push_back("kvc-lsp-" + std::to_string(n) + ".kv");
    remove_private_dir(st.scratch, names);
  }
};

void initialize(ServerState& st, const JsonDoc& doc, int64_t params) {
  const std::string root = ls_uri_path(json_str(doc, json_path(doc, params, "rootUri")));
  if (!json_str(doc, json_path(doc, params, "rootUri")).empty() && ls_usable_path(root)) st.root = root;
  const int64_t options = json_get(doc, params, "initializationOptions");
  const std::string option(json_str(doc, json_get(doc, options, "entry")));
  st.verify = json_bool(doc, json_get(doc, options, "verify"));
  st.doc_changes = json_bool(doc, json_path(doc, params, "capabilities.workspace.workspaceEdit.documentChanges"));
  std::string entry;
  if (!option.empty())
    entry = option[0] == '/' ? option : normalize_path(st.root + "/" + option);
  else if (!st.root.empty() && file_has_bytes(st.root + "/main.kv"))
    entry = st.root + "/main.kv";
  else if (!st.root.empty() && file_has_bytes(st.root + "/src/main.kv"))
    entry = st.root + "/src/main.kv";
  if (!entry.empty() && ls_usable_path(entry)) st.entry = entry;
}

void did_change(ServerState& st, const std::string& uri, const JsonDoc& doc, int64_t params) {
  const std::string version = rpc_value_text(doc, json_path(doc, params, "textDocument.version"));
  const int64_t changes = json_get(doc, params, "contentChanges");
  const int64_t n = json_len(doc, changes);
  if (n >= 1) {
    ls_set_doc(st, uri, std::string(json_str(doc, json_get(doc, json_at(doc, changes, n - 1), "text"))), version);
  } else if (OpenDocument* d = ls_doc_of_uri(st, uri)) {
    d->version = version;
  }
  ls_diagnose(st, uri);
}

void references(ServerState& st, const std::string& id, const std::string& uri,
                const std::vector<std::string>& r, const JsonDoc& doc, int64_t params) {
  if (r.empty()) return rpc_send(st.out, rpc_result(id, "[]"));
  const bool include = json_bool(doc, json_path(doc, params, "context.includeDeclaration"));
  const ChildRun run = ls_child(st, uri, {"query", "refs", ls_program(st, uri), r[0]});
  std::string out;
  for (const std::string& l : run.lines) {
    if (!ls_starts(l, "ref\t") && !(include && ls_starts(l, "def\t"))) continue;
    if (!out.empty()) out += ",";
    out += ls_location(st, l);
  }
  rpc_send(st.out, rpc_result(id, "[" + out + "]"));
}

void rename(ServerState& st, const std::string& id, const std::string& uri, const std::vector<std::string>& r,
            const JsonDoc& doc, int64_t params) {
  if (r.empty()) return rpc_send(st.out, rpc_error(id, -32602, "no declaration here to rename"));
  const std::string new_name(json_str(doc, json_get(doc, params, "newName")));
  const ChildRun run = ls_child(st, uri, {"refactor", "rename", ls_program(st, uri), r[0], new_name});
  rpc_send(st.out, ls_rename_edit(st, uri, id, run.lines));
}

// The requests about a position: definition, references, rename, hover.
bool position_request(ServerState& st, const std::string& method, const std::string& id,
                      const std::string& uri, bool usable, const JsonDoc& doc, int64_t params) {
  const bool known = method == "textDocument/definition" || method == "textDocument/references" ||
                     method == "textDocument/rename" || method == "textDocument/hover";
  if (!known) return false;
  const int64_t line = json_int(doc, json_path(doc, params, "position.line"));
  const int64_t character = json_int(doc, json_path(doc, params, "position.character"));
  // A document that no path can name, or a position beyond any text,
  // names nothing; no child is asked.
  std::vector<std::string> r;
  if (usable && line <= kMaxPosition && character <= kMaxPosition) r = ls_at(st, uri, line, character);
  if (method == "textDocument/definition")
    rpc_send(st.out, rpc_result(id, r.size() == 2 ? ls_location(st, r[1]) : "null"));
  else if (method == "textDocument/references")
    references(st, id, uri, r, doc, params);
  else if (method == "textDocument/rename")
    rename(st, id, uri, r, doc, params);
  else
    rpc_send(st.out, rpc_result(id, r.size() == 2 ? ls_hover(st, r[1]) : "null"));
  return true;
}

}  // namespace

void ls_handle(ServerState& st, const std::string& method, const std::string& id, bool has_id,
               const JsonDoc& doc, int64_t params) {
  if (method == "initialize") {
    initialize(st, doc, params);
    return rpc_send(st.out, rpc_result(id, kCapabilities));
  }
  if (method == "shutdown") {
    st.shut_down = true;
    return rpc_send(st.out, rpc_result(id, "null"));
  }
  const std::string uri(json_str(doc, json_path(doc, params, "textDocument.uri")));
  const bool usable = ls_usable_path(ls_uri_path(uri));
  if (method == "textDocument/didOpen") {
    if (!usable) return;
    ls_set_doc(st, uri, std::string(json_str(doc, json_path(doc, params, "textDocument.text"))),
               rpc_value_text(doc, json_path(doc, params, "textDocument.version")));
    return ls_diagnose(st, uri);
  }
  if (method == "textDocument/didChange") {
    if (usable) did_change(st, uri, doc, params);
    return;
  }
  if (method == "textDocument/didSave") {
    if (!usable) return;
    ls_doc_saved(st, uri);
    return ls_diagnose(st, uri);
  }
  if (method == "textDocument/didClose") {
    return ls_close_doc(st, uri);
  }
  if (position_request(st, method, id, uri, usable, doc, params)) return;
  if (method == "textDocument/codeAction") {
    const int64_t range = json_get(doc, params, "range");
    const int64_t from = json_int(doc, json_path(doc, range, "start.line"));
    const int64_t to = json_int(doc, json_path(doc, range, "end.line"));
    return rpc_send(st.out, rpc_result(id, usable ? ls_code_actions(st, uri, from, to) : "[]"));
  }
  if (has_id) rpc_send(st.out, rpc_error(id, -32601, "method not supported: " + method));
}

namespace {

// Whether the text is a number as JSON writes one: an optional minus,
// 0 or digits without a leading 0, then an optional fraction and
// exponent. The reader keeps numbers as written, so "01" or "-" reach
// here and must not be echoed into a reply.
bool well_formed_number(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') i++;
  if (i < s.size() && s[i] == '0') i++;
  else if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    i++;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    if (!digits()) return false;
  }
  return i == s.size();
}

// A request id is a string, a well-formed number or null.
bool valid_id(const JsonDoc& doc, int64_t id) {
  const int64_t k = json_kind(doc, id);
  return k == J_STRING || k == J_NULL || (k == J_NUMBER && well_formed_number(json_raw(doc, id)));
}

}  // namespace

int ls_serve(ServerState& st, RpcReader& in) {
  for (;;) {
    rpc_flush(st.out);
    const std::string body = rpc_read(in);
    if (st.out.gone) break;
    // An empty body is a message that holds no JSON.
    if (body.empty() && in.empty_body) {
      rpc_send(st.out, rpc_error("null", -32700, "not JSON: the message is empty"));
      continue;
    }
    // A client that has gone ends the server quietly, as the end of its
    // input does.
    if (body.empty()) break;
    const JsonDoc doc = json_parse(body);
    if (doc.error >= 0) {
      rpc_send(st.out, rpc_error("null", -32700, "not JSON"));
      continue;
    }
    const std::string method(json_str(doc, json_get(doc, 0, "method")));
    const int64_t id = json_get(doc, 0, "id");
    if (method == "exit") break;
    if (id >= 0 && !valid_id(doc, id)) {
      rpc_send(st.out,
               rpc_error("null", -32600, "invalid request: the id is not a string, a number or null"));
      continue;
    }
    ls_handle(st, method, rpc_value_text(doc, id), id >= 0, doc, json_get(doc, 0, "params"));
  }
  rpc_flush(st.out);
  return st.shut_down ? 0 : 1;
}

int lsp_main(const DiagState& diag, const std::vector<std::string>& args, const std::string& install) {
  // A client that closes its end makes writes fail instead of killing the
  // server.
  std::signal(SIGPIPE, SIG_IGN);
  ServerState st;
  st.exe = exe_path();
  st.install = install;
  if (args.size() >= 4 && args[2] == "--home") st.home = args[3];
  // The report and overlay files lie in a directory of the server's own:
  // no other user can read the unsaved texts or plant a link there, and
  // two servers never share one.
  st.scratch = make_private_dir(scratch_dir(), "kvc-lsp-");
  if (st.scratch.empty()) {
    say_error(diag, "", "E0006", "cannot make a scratch directory in " + scratch_dir());
    return 1;
  }
  ScratchGuard guard{st};
  st.out = stdout_writer();
  RpcReader in = stdin_reader();
  return ls_serve(st, in);
}

}  // namespace kvc::lsp
