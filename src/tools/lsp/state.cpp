// The language server's documents: storing the editor's texts, the program
// a request builds, the text of any file as the server sees it, and which
// files an edit that the server sends may change.
#include <time.h>

#include "support/files.h"
#include "tools/lsp/lsp.h"

namespace kvc::lsp {

namespace {

// The real path of a file, or for one not on disk (an unsaved document)
// the real path of its directory and its name.
std::string real_or_parent(const std::string& file) {
  std::string real = real_path(file);
  if (!real.empty()) return real;
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return "";
  const std::string dir = real_path(slash == 0 ? "/" : file.substr(0, slash));
  return dir.empty() ? "" : (dir == "/" ? "" : dir) + file.substr(slash);
}

}  // namespace

namespace {

// A file's times are only as fine as the clock that sets them: one
// written again soon after it was compared, with the same size, may keep
// its stamp. A stamp whose last write is younger than this is not trusted
// (a write after an older one always moves the write time).
constexpr int64_t kSettledNs = int64_t{2} * 1000000000;

int64_t now_ns() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool settled(const FileStamp& s) { return s.mtime_ns + kSettledNs <= now_ns(); }

// Whether the document's file holds its text, with the file's stamp: a
// file changed while it was read counts as differing, and one changed too
// recently to be told from a later change is compared again later.
void compare_with_disk(OpenDocument& d) {
  const FileStamp before = file_stamp(d.path);
  std::string held;
  const bool read = before.size == static_cast<int64_t>(d.text.size()) && read_file(d.path, held);
  d.disk = file_stamp(d.path);
  const bool same = read && held == d.text && d.disk == before;
  d.recheck = same && !settled(d.disk);
  d.on_disk = same && !d.recheck;
}

}  // namespace

namespace {

// Compares the document with its file, and lists it to be compared again
// when its file was too fresh to tell.
void compare_doc(ServerState& st, OpenDocument& d) {
  const bool listed = d.recheck;
  compare_with_disk(d);
  if (d.recheck && !listed) st.rechecks.push_back(d.uri);
}

// What holds the place of the document in `docs` among those of its path:
// the path's entry when it is the first opened, else the earlier one's
// `later_of_path`.
size_t& link_to(ServerState& st, size_t n) {
  size_t* at = &st.doc_of_path.find(st.docs[n].path)->second;
  while (*at != n) at = &st.docs[*at].later_of_path;
  return *at;
}

}  // namespace

OpenDocument* ls_doc_of_uri(ServerState& st, const std::string& uri) {
  const auto at = st.doc_of_uri.find(uri);
  return at == st.doc_of_uri.end() ? nullptr : &st.docs[at->second];
}

const OpenDocument* ls_doc_of_path(const ServerState& st, const std::string& path) {
  const auto at = st.doc_of_path.find(path);
  return at == st.doc_of_path.end() ? nullptr : &st.docs[at->second];
}

void ls_set_doc(ServerState& st, const std::string& uri, const std::string& text,
                const std::string& version) {
  if (OpenDocument* d = ls_doc_of_uri(st, uri)) {
    if (d->text != text) {
      d->text = text;
      d->written = -1;
      compare_doc(st, *d);
    }
    d->version = version;
    return;
  }
  const size_t n = st.docs.size();
  OpenDocument& d = st.docs.emplace_back();
  d.uri = uri;
  d.path = ls_uri_path(uri);
  d.text = text;
  d.version = version;
  d.opened = st.opened++;
  st.doc_of_uri.try_emplace(uri, n);
  const auto [first, added] = st.doc_of_path.try_emplace(d.path, n);
  if (!added) {
    size_t* last = &first->second;
    while (*last != kNoDoc) last = &st.docs[*last].later_of_path;
    *last = n;
  }
  compare_doc(st, d);
}

void ls_close_doc(ServerState& st, const std::string& uri) {
  const auto at = st.doc_of_uri.find(uri);
  if (at == st.doc_of_uri.end()) return;
  const size_t n = at->second;
  st.doc_of_uri.erase(at);
  const OpenDocument& gone = st.docs[n];
  if (const auto first = st.doc_of_path.find(gone.path); first->second == n && gone.later_of_path == kNoDoc)
    st.doc_of_path.erase(first);
  else
    link_to(st, n) = gone.later_of_path;
  // The last document takes the place. Its overlay file, if any, stays
  // at its old place, which is later: a run writes it anew.
  const size_t last = st.docs.size() - 1;
  if (n != last) {
    link_to(st, last) = n;
    st.doc_of_uri.find(st.docs[last].uri)->second = n;
    st.docs[n] = std::move(st.docs[last]);
    st.docs[n].written = -1;
  }
  st.docs.pop_back();
}

void ls_doc_saved(ServerState& st, const std::string& uri) {
  if (OpenDocument* d = ls_doc_of_uri(st, uri)) compare_doc(st, *d);
}

void ls_recheck_docs(ServerState& st) {
  std::vector<std::string> pending;
  for (const std::string& uri : st.rechecks) {
    OpenDocument* d = ls_doc_of_uri(st, uri);
    if (d == nullptr || !d->recheck) continue;
    if (settled(file_stamp(d->path))) compare_with_disk(*d);
    if (d->recheck) pending.push_back(uri);
  }
  st.rechecks = std::move(pending);
}

bool ls_needs_overlay(const OpenDocument& d) { return !d.on_disk || file_stamp(d.path) != d.disk; }

std::string ls_program(const ServerState& st, const std::string& uri) {
  return st.entry.empty() ? ls_uri_path(uri) : st.entry;
}

std::string ls_text_of(const ServerState& st, const std::string& path) {
  if (const OpenDocument* d = ls_doc_of_path(st, path)) return d->text;
  return read_file_or_empty(path);
}

std::string ls_version_of(const ServerState& st, const std::string& path) {
  const OpenDocument* d = ls_doc_of_path(st, path);
  return d ? d->version : "null";
}

bool ls_editable(const ServerState& st, const std::string& program, const std::string& file) {
  std::string workspace = st.root;
  if (workspace.empty()) {
    const size_t slash = program.rfind('/');
    workspace = slash == std::string::npos ? "." : (slash == 0 ? "/" : program.substr(0, slash));
  }
  const std::string real = real_or_parent(file);
  return inside_real_dir(real, workspace) && !inside_real_dir(real, st.install);
}

std::string ls_workspace_edit(const ServerState& st,
                              const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  for (const auto& [path, edits] : files) {
    if (!out.empty()) out += ",";
    const std::string uri = rpc_quote(ls_path_uri(path));
    if (st.doc_changes)
      out += "{\"textDocument\":{\"uri\":" + uri + ",\"version\":" + ls_version_of(st, path) +
             "},\"edits\":[" + edits + "]}";
    else
      out += uri + ":[" + edits + "]";
  }
  return st.doc_changes ? "{\"documentChanges\":[" + out + "]}" : "{\"changes\":{" + out + "}}";
}

}  // namespace kvc::lsp
