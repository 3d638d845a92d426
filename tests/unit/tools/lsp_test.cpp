// The language server's parts: message framing, positions and URIs, the
// reading of error lines, fix messages and titles, the choice of files to
// publish, the child's command line and a child that never ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "tools/lsp/lsp.h"

namespace kvc::lsp {
namespace {

// A reader over fixed chunks, each given by one read; counts the reads.
struct Chunks {
  std::vector<std::string> chunks;
  size_t next = 0;
  int reads = 0;
  RpcReader reader() {
    RpcReader r;
    r.read_some = [this](size_t) {
      ++reads;
      return next < chunks.size() ? chunks[next++] : std::string();
    };
    return r;
  }
};

TEST(LspRpc, ReadEdgeCases) {
  const std::string big_line(300000, 'x');
  struct Row {
    std::vector<std::string> chunks;
    std::vector<std::string> bodies;  // the results of successive reads
    std::string left;                 // what stays unread in the buffer
  } rows[] = {
      {{"Content-Length: 5\r\n\r\nhello"}, {"hello"}, ""},
      {{"Content-Length: 5\n\nhello"}, {"hello"}, ""},
      {{"Content-Length: 5\r\nContent-Type: x\r\n\r\nhello"}, {"hello"}, ""},
      // Two messages in one read; a header cut between two reads.
      {{"Content-Length: 2\r\n\r\nabContent-Length: 1\n\nc"}, {"ab", "c"}, ""},
      {{"Content-Le", "ngth: 3\r", "\n\r\nxy", "z"}, {"xyz"}, ""},
      // Header names have no letter case: a lower-case one is the length.
      {{"content-length: 5\r\n\r\nhello"}, {"hello"}, ""},
      {{"CONTENT-LENGTH: 2\r\n\r\nab"}, {"ab"}, ""},
      {{"Content-Length:\r\n\r\nhello"}, {""}, "hello"},
      {{"Content-Length:\t 7 \t\r\n\r\nseven!!"}, {"seven!!"}, ""},
      {{"Content-Length: 0\r\n\r\n"}, {""}, ""},
      {{"Content-Length: 9\r\nContent-Length: 2\r\n\r\nab"}, {"ab"}, ""},
      // The end of input closes the header block.
      {{"Content-Length: 2\nab"}, {"ab"}, ""},
      {{"Content-Length: 9\r\n\r\nshort"}, {""}, "short"},
      // Lengths no body has: the body is never read.
      {{"Content-Length: 18446744073709551621\r\n\r\nhello"}, {""}, "hello"},
      {{"Content-Length: 0000000000000000000005\r\n\r\nhello"}, {""}, "hello"},
      {{"Content-Length: 67108865\r\n\r\nhello"}, {""}, "hello"},
      {{"Content-Length: -5\r\n\r\nhello"}, {""}, "hello"},
  };
  for (const Row& row : rows) {
    Chunks c{row.chunks};
    RpcReader r = c.reader();
    for (const std::string& want : row.bodies) EXPECT_EQ(rpc_read(r), want) << row.chunks[0];
    EXPECT_EQ(r.in.substr(r.at), row.left) << row.chunks[0];
  }
  // The second message of a read comes without another read.
  Chunks two{{"Content-Length: 1\r\n\r\naContent-Length: 1\r\n\r\nb"}};
  RpcReader r = two.reader();
  EXPECT_EQ(rpc_read(r), "a");
  EXPECT_EQ(rpc_read(r), "b");
  EXPECT_EQ(two.reads, 1);
  // A header line that never ends stops the input, even after a length.
  Chunks endless{{"Content-Length: 1\r\n", big_line, "\n\r\n\r\nz"}};
  RpcReader e = endless.reader();
  EXPECT_EQ(rpc_read(e), "");
  EXPECT_TRUE(e.broken);
  EXPECT_EQ(rpc_read(e), "");
}

TEST(LspRpc, RepliesAndQuoting) {
  EXPECT_EQ(rpc_quote("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(rpc_quote("\\\n\r\t"), "\"\\\\\\n\\r\\t\"");
  // What the client reads is valid UTF-8: a stray byte is U+FFFD.
  EXPECT_EQ(rpc_quote(std::string("\x01\x1f\x7f\xe9", 4)), "\"\\u0001\\u001f\x7f\\ufffd\"");
  EXPECT_EQ(rpc_quote("\xc3\xa9"), "\"\xc3\xa9\"");
  EXPECT_EQ(rpc_error("null", -32601, "no"), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"no"}})");
  EXPECT_EQ(rpc_notification("m", "{}"), R"({"jsonrpc":"2.0","method":"m","params":{}})");
  std::string sent;
  RpcWriter w;
  w.write = [&](std::string_view t) {
    sent += t;
    return true;
  };
  rpc_send(w, "");
  rpc_send(w, "é");
  EXPECT_EQ(sent, "Content-Length: 0\r\n\r\nContent-Length: 2\r\n\r\né");
}

TEST(LspPositions, LinesAndColumns) {
  EXPECT_EQ(ls_line_text("ab\ncd\n", 1), "cd");
  EXPECT_EQ(ls_line_text("ab\ncd\n", 2), "");
  EXPECT_EQ(ls_line_text("ab\ncd\n", 3), "");
  EXPECT_EQ(ls_line_text("ab\ncd\n", -1), "ab");
  EXPECT_EQ(ls_line_text("ab\r\ncd", 0), "ab\r");
  const std::string three = "abc\ndef\nghi\n";
  using LineCol = std::pair<int64_t, int64_t>;
  EXPECT_EQ(ls_line_col(three, 9), LineCol(2, 1));
  EXPECT_EQ(ls_line_col(three, 4), LineCol(1, 0));
  EXPECT_EQ(ls_line_col(three, 20), LineCol(3, 8));
  // a, a character of four bytes, b.
  const std::string four = "a\xf0\x9f\x98\x80" "b";
  const std::pair<int64_t, int64_t> utf16[] = {{1, 1}, {2, 3}, {5, 3}, {6, 4}, {100, 4}};
  for (auto [byte, unit] : utf16) EXPECT_EQ(ls_utf16_col(four, byte), unit) << byte;
  const std::pair<int64_t, int64_t> bytes[] = {{1, 1}, {2, 5}, {3, 5}, {4, 6}, {100, 6}};
  for (auto [unit, byte] : bytes) EXPECT_EQ(ls_byte_col(four, unit), byte) << unit;
  // Two- and three-byte characters count one unit; a stray continuation
  // byte counts one unit going to bytes and none coming from them.
  EXPECT_EQ(ls_utf16_col("\xc3\xa9\xe2\x82\xac" "x", 5), 2);
  EXPECT_EQ(ls_byte_col("\x80" "ab", 1), 1);
  EXPECT_EQ(ls_utf16_col("\x80" "ab", 2), 1);
  EXPECT_EQ(ls_char_byte_col("a\xc3\xa9" "b", 2), 3);
  EXPECT_EQ(ls_range_json("0123456789", 0, 4, 0, 9),
            R"({"start":{"line":0,"character":4},"end":{"line":0,"character":9}})");
}

TEST(LspPositions, Uris) {
  const std::pair<std::string, std::string> to_path[] = {
      {"file:///home/u/My%20Dir/a.kv", "/home/u/My Dir/a.kv"},
      {"file:///a/./b/../c.kv", "/a/c.kv"},
      {"file:///a%2fb", "/a/b"},
      {"file:///x%4", "/x%4"},
      {"file:///x%zz", std::string("/x\0", 3)},
      {"file://host/p.kv", "host/p.kv"},
      {"file:///a+b", "/a+b"},
  };
  for (const auto& [uri, path] : to_path) EXPECT_EQ(ls_uri_path(uri), path) << uri;
  EXPECT_EQ(ls_path_uri("/home/u/My Dir/a+b.kv"), "file:///home/u/My%20Dir/a%2Bb.kv");
  EXPECT_EQ(ls_path_uri("/\xc3\xa9.kv"), "file:///%C3%A9.kv");
  EXPECT_EQ(ls_path_uri("rel/a_b~c-d.kv"), "file://rel/a_b~c-d.kv");
  for (const char* bad : {"/a\tb", "/a\nb", "/a\rb"}) EXPECT_FALSE(ls_usable_path(bad)) << bad;
  EXPECT_FALSE(ls_usable_path(std::string("/a\0b", 4)));
  EXPECT_TRUE(ls_usable_path("/a b/é.kv"));
}

TEST(LspDiagnostics, ErrorLines) {
  struct Row {
    const char* line;
    const char* file;
    int64_t line_no, col;
    const char* code;
    const char* message;
  } rows[] = {
      {"a:1.kv:3:4: error[E0101]: expected ';'", "a:1.kv", 3, 4, "E0101", "expected ';'"},
      {"f.kv:3: error[E0205]: not: exported", "f.kv", 3, 0, "E0205", "not: exported"},
      {"f.kv:3:7: error: no code", "f.kv", 3, 7, "", "no code"},
      {"f.kv:3:7: warning[W0101]: unused", "", -1, 0, "", ""},
      {"f.kv:3:7: error[E0101 no bracket end", "", -1, 0, "", ""},
      // Without a place: line 0 of no file, which is the program's first.
      {"error[E0002]: cannot open input file 'x.kv'", "", 0, 0, "E0002", "cannot open input file 'x.kv'"},
      {"error: stopped", "", 0, 0, "", "stopped"},
      {"12: error: head of digits", "", 12, 0, "", "head of digits"},
  };
  for (const Row& r : rows) {
    const ErrorLine e = ls_parse_error(r.line);
    EXPECT_EQ(e.file, r.file) << r.line;
    EXPECT_EQ(e.line, r.line_no) << r.line;
    EXPECT_EQ(e.col, r.col) << r.line;
    EXPECT_EQ(e.code, r.code) << r.line;
    EXPECT_EQ(e.message, r.message) << r.line;
  }
}

TEST(LspDiagnostics, FixMessagesAndTitles) {
  struct Row {
    const char* kind;
    const char* payload;
    const char* message;
    const char* title;
  } rows[] = {
      {"wrap", "", "this operation can fail: mark it (...)? to hand the failure on", "Mark it (...)?"},
      {"try", "", "this can fail: handle it with ?, match or return", "Add ?"},
      {"declare", "Overflow", "this function lets the failure 'Overflow' through: declare it (| Overflow)",
       "Declare | Overflow"},
      {"unpure", "", "a function that can fail cannot be pure", "Remove pure"},
      {"export", "", "another file uses this: export it", "Export it"},
      {"import", "total|./util.kv", "'total' is declared in another file: import it", "Import total"},
      // Every kind says what it writes, never only its name.
      {"replace", "var", "Kivo writes this as var", "Write var"},
      {"drop", "", "Kivo has no such token here: delete it", "Delete it"},
      {"hoist", "12", "a struct is declared at the top level: move it above the function",
       "Move the struct above the function"},
      {"names", "method|len|4|9", "'len' is a builtin's old name: write the call in its current form", "Rewrite the call"},
      {"names", "lib|str|std/string|substr|substr|4|9", "'substr' is a builtin's old name: write the call in its current form",
       "Rewrite the call"},
      {"callfn", "len", "the length is a field: write .len without ()", "Write .len"},
      {"cover", "E::C", "match does not cover every value: add E::C => {}", "Add E::C => {}"},
  };
  for (const Row& r : rows) {
    const fix::FixRecord f{r.kind, "/w/a.kv", 0, 0, r.payload};
    EXPECT_EQ(ls_fix_message(f), r.message);
    EXPECT_EQ(ls_fix_title(f), r.title);
  }
}

// A state whose output is collected, one notification's uri a line.
struct Published {
  ServerState st;
  std::string sent;
  Published() {
    st.out.write = [this](std::string_view t) {
      const size_t u = t.find("\"uri\":");
      const size_t d = t.find("\"diagnostics\":[");
      sent += std::string(t.substr(u + 6, t.find(',', u) - u - 6)) + " " +
              std::string(t.substr(d + 15, 1) == "]" ? "empty" : "some") + "\n";
      return true;
    };
  }
};

TEST(LspDiagnostics, PublishChoosesFiles) {
  Published p;
  ls_set_doc(p.st, "file:///w/open.kv", "x", "1");
  ls_set_doc(p.st, "file:///w/b.kv", "y", "1");
  p.st.checked_doc = "/w/open.kv";
  p.st.diagnostics = {{"/w/b.kv", 0, 0, 1, "m", -1, "E1"}, {"/w/lib.kv", 0, 0, 1, "m", -1, "E1"}};
  p.st.published = {"file:///w/gone.kv", "file:///w/lib.kv", "file:///w/old.kv"};
  ls_publish(p.st);
  // Files with diagnostics first, then the document checked, then the
  // files that lost their last diagnostics.
  EXPECT_EQ(p.sent,
            "\"file:///w/b.kv\" some\n\"file:///w/lib.kv\" some\n\"file:///w/open.kv\" empty\n"
            "\"file:///w/gone.kv\" empty\n\"file:///w/old.kv\" empty\n");
  EXPECT_EQ(p.st.published, (std::vector<std::string>{"file:///w/b.kv", "file:///w/lib.kv"}));
  // Cleared once; a closed file without diagnostics is not mentioned again.
  p.sent.clear();
  p.st.diagnostics.clear();
  ls_close_doc(p.st, "file:///w/b.kv");
  ls_publish(p.st);
  EXPECT_EQ(p.sent, "\"file:///w/open.kv\" empty\n\"file:///w/b.kv\" empty\n\"file:///w/lib.kv\" empty\n");
  p.sent.clear();
  ls_publish(p.st);
  EXPECT_EQ(p.sent, "\"file:///w/open.kv\" empty\n");
}

// An open document is answered when the check was about it, when it is
// the program's file, or when it loses its diagnostics (in the order of
// the documents); another one without diagnostics, told so already, is
// not answered again.
TEST(LspDiagnostics, PublishAnswersOpenDocuments) {
  Published p;
  for (const char* name : {"a", "b", "c", "d"}) ls_set_doc(p.st, std::string("file:///w/") + name + ".kv", "x", "1");
  // Each check: the document it was about, its program, the files with
  // diagnostics, and the notifications sent (name and state).
  struct Row {
    const char* checked_doc;
    const char* program;
    std::vector<const char*> with_diagnostics;
    std::vector<const char*> sent;
  } rows[] = {
      {"c", "c", {}, {"c empty"}},
      {"c", "a", {}, {"a empty", "c empty"}},
      {"b", "b", {"d", "a"}, {"d some", "a some", "b empty"}},
      // a and d lose theirs: answered in the order of the documents.
      {"c", "c", {}, {"a empty", "c empty", "d empty"}},
      {"c", "c", {}, {"c empty"}},
      // A check about a closed file answers only files with diagnostics.
      {"gone", "gone", {"b"}, {"b some"}},
      {"gone", "gone", {}, {"b empty"}},
      {"gone", "gone", {}, {}},
  };
  auto path = [](std::string_view name) { return "/w/" + std::string(name) + ".kv"; };
  for (const Row& r : rows) {
    p.sent.clear();
    p.st.checked_doc = path(r.checked_doc);
    p.st.checked = path(r.program);
    p.st.diagnostics.clear();
    for (const char* f : r.with_diagnostics) p.st.diagnostics.push_back({path(f), 0, 0, 1, "m", -1, "E1"});
    ls_publish(p.st);
    std::string want;
    for (std::string_view line : r.sent) {
      const size_t blank = line.find(' ');
      want += "\"file://" + path(line.substr(0, blank)) + "\"" + std::string(line.substr(blank)) + "\n";
    }
    EXPECT_EQ(p.sent, want) << r.checked_doc << " of " << r.program;
  }
}

TEST(LspChild, CommandLine) {
  ServerState st;
  st.exe = "/k/kvc";
  st.scratch = "/s/";
  ls_set_doc(st, "file:///w/a.kv", "// fn main() {", "1");
  ls_set_doc(st, "file:///w/b.kv", "fn main () {}", "1");
  ls_set_doc(st, "file:///w/c.kv", "fn main() {}", "1");
  // The program a reads b as well, not c: c is not named.
  st.program_reads["/w/a.kv"] = {"/w/a.kv", "/w/lib.kv", "/w/b.kv"};
  EXPECT_EQ(ls_child_args(st, "file:///w/a.kv", {"query", "x"}),
            (std::vector<std::string>{"/k/kvc", "query", "x", "--report", "/s/kvc-lsp-report.txt", "--report-reads",
                                      "--overlay", "/w/a.kv=/s/kvc-lsp-0.kv", "--overlay", "/w/b.kv=/s/kvc-lsp-1.kv"}));
  st.home = "/h";
  ls_close_doc(st, "file:///w/a.kv");
  EXPECT_EQ(ls_child_args(st, "file:///w/b.kv", {"c"}),
            (std::vector<std::string>{"/k/kvc", "c", "--report", "/s/kvc-lsp-report.txt", "--report-reads", "--home",
                                      "/h", "--lib", "--overlay", "/w/b.kv=/s/kvc-lsp-1.kv"}));
  // With an entry every document builds it: the request's document and
  // the entry are named, though the entry's reads are not known yet.
  st.entry = "/w/c.kv";
  EXPECT_EQ(ls_child_args(st, "file:///w/b.kv", {"c"}),
            (std::vector<std::string>{"/k/kvc", "c", "--report", "/s/kvc-lsp-report.txt", "--report-reads", "--home",
                                      "/h", "--overlay", "/w/c.kv=/s/kvc-lsp-0.kv", "--overlay",
                                      "/w/b.kv=/s/kvc-lsp-1.kv"}));
  EXPECT_EQ(ls_lines_of("a\n\nb\r\nc"), (std::vector<std::string>{"a", "b\r", "c"}));
  EXPECT_EQ(ls_find("abcabc", "ca"), 2);
  EXPECT_EQ(ls_find("ab", "abc"), -1);
  EXPECT_EQ(ls_find("ab", ""), 0);
}

// A document whose file holds its text is read from the file: a run names
// no overlay for it. One whose text differs, whose file changed since they
// were compared, or whose file was written too recently for its stamp to
// tell a later change, is named when the program reads it; its overlay
// file is written only when its text (or its place among the documents)
// changed. A run that read such a document without its overlay is run
// again with it.
TEST(LspChild, OverlaysOnlyWhereNeeded) {
  const std::string dir = make_private_dir(std::filesystem::temp_directory_path().string() + "/", "kvc-lsp-o-");
  ASSERT_FALSE(dir.empty());
  ServerState st;
  st.scratch = dir;
  const std::string a = dir + "a.kv", b = dir + "b.kv", c = dir + "c.kv", d = dir + "d.kv";
  // The compiler: its program reads a, b and c (d only once asked to);
  // each run's overlays are logged, one run a line.
  st.exe = dir + "kvc";
  const std::string script =
      "#!/bin/sh\n"
      "while [ $# -gt 0 ]; do\n"
      "  case \"$1\" in\n"
      "    --report) report=$2; shift ;;\n"
      "    --overlay) printf '%s ' \"${2%%=*}\" >> " + dir + "log ;;\n"
      "  esac\n"
      "  shift\n"
      "done\n"
      "echo >> " + dir + "log\n"
      "printf 'read\\t%s\\n' " + a + " " + b + " " + c + " $(cat " + dir + "more) > \"$report\"\n";
  ASSERT_TRUE(write_file(st.exe, script));
  ::chmod(st.exe.c_str(), 0700);
  ASSERT_TRUE(write_file(dir + "more", ""));
  auto runs = [&]() {
    std::string log = read_file_or_empty(dir + "log");
    write_file(dir + "log", "");
    for (const std::string& p : {a, b, c, d})
      for (size_t at; (at = log.find(p)) != std::string::npos;) log.replace(at, p.size(), p.substr(dir.size()));
    return log;
  };
  const std::string main0 = "fn main() -> i32 { return 0; }\n";
  // Files written an hour ago, and one just now.
  auto write_old = [](const std::string& path, const std::string& text) {
    ASSERT_TRUE(write_file(path, text));
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  };
  write_old(a, main0);
  write_old(b, "x\n");
  ASSERT_TRUE(write_file(c, "c\n"));
  write_old(d, "d\n");
  ls_set_doc(st, ls_path_uri(a), main0, "1");
  ls_set_doc(st, ls_path_uri(b), "y\n", "1");
  ls_set_doc(st, ls_path_uri(c), "c\n", "1");
  ls_set_doc(st, ls_path_uri(d), "e\n", "1");
  auto overlays = [&]() {
    std::vector<std::string> named;
    const std::vector<std::string> cmd = ls_child_args(st, ls_path_uri(a), {"c"});
    for (size_t i = 0; i + 1 < cmd.size(); i++)
      if (cmd[i] == "--overlay") named.push_back(cmd[i + 1]);
    return named;
  };
  // What the program reads is not known yet: the first run has no
  // overlay, and the second those of b and c, which the first read.
  EXPECT_EQ(overlays(), (std::vector<std::string>{}));
  EXPECT_EQ(ls_child(st, ls_path_uri(a), {"c"}).runs, 2);
  EXPECT_EQ(runs(), "\nb.kv c.kv \n");
  EXPECT_EQ(overlays(), (std::vector<std::string>{b + "=" + dir + "kvc-lsp-1.kv", c + "=" + dir + "kvc-lsp-2.kv"}));
  EXPECT_FALSE(std::filesystem::exists(dir + "kvc-lsp-0.kv"));
  EXPECT_FALSE(std::filesystem::exists(dir + "kvc-lsp-3.kv"));
  EXPECT_EQ(read_file_or_empty(dir + "kvc-lsp-1.kv"), "y\n");
  EXPECT_EQ(read_file_or_empty(dir + "kvc-lsp-2.kv"), "c\n");
  // Unchanged, the overlay is not written again; known, the reads cost
  // one run.
  ASSERT_TRUE(write_file(dir + "kvc-lsp-1.kv", "kept"));
  EXPECT_EQ(ls_child(st, ls_path_uri(a), {"c"}).runs, 1);
  EXPECT_EQ(read_file_or_empty(dir + "kvc-lsp-1.kv"), "kept");
  ls_set_doc(st, ls_path_uri(b), "z\n", "2");
  ls_child(st, ls_path_uri(a), {"c"});
  EXPECT_EQ(read_file_or_empty(dir + "kvc-lsp-1.kv"), "z\n");
  EXPECT_EQ(runs(), "b.kv c.kv \nb.kv c.kv \n");
  // The program reads d too now: run again with its overlay.
  ASSERT_TRUE(write_file(dir + "more", d));
  EXPECT_EQ(ls_child(st, ls_path_uri(a), {"c"}).runs, 2);
  EXPECT_EQ(runs(), "b.kv c.kv \nb.kv c.kv d.kv \n");
  EXPECT_EQ(read_file_or_empty(dir + "kvc-lsp-3.kv"), "e\n");
  // Saved, b is read from its file once its stamp is old enough; a's file
  // changed behind the server's back (same size), a is handed over again.
  ASSERT_TRUE(write_file(dir + "more", ""));
  write_old(b, "z\n");
  ls_doc_saved(st, ls_path_uri(b));
  std::filesystem::last_write_time(c, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(write_file(a, "fn main() -> i32 { return 1; }\n"));
  ls_child(st, ls_path_uri(a), {"c"});
  EXPECT_EQ(overlays(), (std::vector<std::string>{a + "=" + dir + "kvc-lsp-0.kv"}));
  EXPECT_EQ(read_file_or_empty(dir + "kvc-lsp-0.kv"), main0);
  std::filesystem::remove_all(dir);
}

// Closing a document hands its place to the last one. Whatever the order
// of closing (the first opened, one in the middle, the last, one whose
// path another still holds, a path opened again), each URI finds its
// document, each path the first opened of those left with it, and each
// overlay a run names holds the text of its path's document.
TEST(LspChild, ClosingKeepsLookupsAndOverlays) {
  const std::string dir = make_private_dir(std::filesystem::temp_directory_path().string() + "/", "kvc-lsp-c-");
  ASSERT_FALSE(dir.empty());
  ServerState st;
  st.scratch = dir;
  // No file exists: every document read is handed over. The compiler
  // reads all four paths.
  const std::vector<std::string> paths = {dir + "a.kv", dir + "b.kv", dir + "c.kv", dir + "d.kv"};
  st.exe = dir + "kvc";
  std::string script = "#!/bin/sh\nwhile [ $# -gt 1 ] && [ \"$1\" != --report ]; do shift; done\n"
                       "printf 'read\\t%s\\n'";
  for (const std::string& p : paths) script += " " + p;
  ASSERT_TRUE(write_file(st.exe, script + " > \"$2\"\n"));
  ::chmod(st.exe.c_str(), 0700);
  // The open documents in the order opened: URI, path, text. "%61" spells
  // a second URI of a's path.
  struct Open {
    std::string uri, path, text;
  };
  std::vector<Open> open;
  int texts = 0;
  auto open_doc = [&](const std::string& uri) {
    open.push_back({uri, ls_uri_path(uri), "t" + std::to_string(texts++) + "\n"});
    ls_set_doc(st, uri, open.back().text, "1");
  };
  const std::string a1 = ls_path_uri(paths[0]), a2 = ls_path_uri(dir) + "%61.kv", a3 = ls_path_uri(dir) + "a%2Ekv";
  ASSERT_EQ(ls_uri_path(a2), paths[0]);
  ASSERT_EQ(ls_uri_path(a3), paths[0]);
  open_doc(a1);
  open_doc(ls_path_uri(paths[1]));
  open_doc(a2);
  open_doc(ls_path_uri(paths[2]));
  open_doc(ls_path_uri(paths[3]));
  auto close_doc = [&](const std::string& uri) {
    std::erase_if(open, [&](const Open& o) { return o.uri == uri; });
    ls_close_doc(st, uri);
  };
  auto agrees = [&](const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(st.docs.size(), open.size());
    for (const Open& o : open) {
      const OpenDocument* d = ls_doc_of_uri(st, o.uri);
      ASSERT_NE(d, nullptr) << o.uri;
      EXPECT_EQ(d->text, o.text);
    }
    for (const std::string& p : paths) {
      const auto first = std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.path == p; });
      const OpenDocument* d = ls_doc_of_path(st, p);
      if (first == open.end()) {
        EXPECT_EQ(d, nullptr) << p;
        continue;
      }
      ASSERT_NE(d, nullptr) << p;
      EXPECT_EQ(d->text, first->text) << p;
    }
    ASSERT_FALSE(ls_child(st, open.front().uri, {"c"}).stopped);
    std::set<std::string> named;
    const std::vector<std::string> cmd = ls_child_args(st, open.front().uri, {"c"});
    for (size_t i = 0; i + 1 < cmd.size(); i++) {
      if (cmd[i] != "--overlay") continue;
      const std::string& given = cmd[i + 1];
      const std::string path = given.substr(0, given.find('='));
      named.insert(path);
      EXPECT_EQ(read_file_or_empty(given.substr(given.find('=') + 1)), ls_doc_of_path(st, path)->text) << path;
    }
    std::set<std::string> held;
    for (const Open& o : open) held.insert(o.path);
    EXPECT_EQ(named, held);
  };
  agrees("opened");
  close_doc(a1);
  agrees("the first closed: a's path goes to its second URI");
  close_doc(ls_path_uri(paths[2]));
  agrees("one in the middle closed");
  open_doc(a1);
  open_doc(a3);
  agrees("a's first URI opened again, and a third");
  close_doc(a3);
  agrees("the last closed");
  close_doc(a2);
  agrees("a's first document closed: the one opened again follows");
  open_doc(ls_path_uri(paths[2]));
  close_doc(ls_path_uri(paths[1]));
  close_doc(a1);
  agrees("c opened again, b and a closed");
  close_doc(ls_path_uri(paths[3]));
  close_doc(ls_path_uri(paths[2]));
  EXPECT_TRUE(st.docs.empty());
  EXPECT_TRUE(st.doc_of_uri.empty());
  EXPECT_TRUE(st.doc_of_path.empty());
  std::filesystem::remove_all(dir);
}

// A compiler that never ends: the check is stopped at the time limit,
// its process group killed, and the program's first line says so.
TEST(LspChild, StoppedCheck) {
  const std::string dir = make_private_dir(std::filesystem::temp_directory_path().string() + "/", "kvc-lsp-t-");
  ASSERT_FALSE(dir.empty());
  const std::string exe = dir + "slow";
  ASSERT_TRUE(write_file(exe, "#!/bin/sh\nsleep 60 &\nwait\n"));
  ::chmod(exe.c_str(), 0700);
  Published p;
  p.st.exe = exe;
  p.st.scratch = dir;
  p.st.child_limit_s = 1;
  std::string full;
  p.st.out.write = [&](std::string_view t) {
    full += t;
    return true;
  };
  ls_set_doc(p.st, "file://" + dir + "p.kv", "  fn main() {}\n", "1");
  ls_diagnose(p.st, "file://" + dir + "p.kv");
  EXPECT_NE(full.find(R"("diagnostics":[{"range":{"start":{"line":0,"character":2},"end":{"line":0,"character":14}},)"
                      R"("severity":1,"source":"kvc","message":"the compiler did not finish within 1 s; )"
                      R"(the check was stopped"}]})"),
            std::string::npos)
      << full;
  std::filesystem::remove_all(dir);
}

// Quick fixes never fail: a fix whose offsets lie outside its text makes
// no edit, and one whose file changed since the check is not offered.
TEST(LspQuickFix, OffsetsOutsideAndChangedFiles) {
  const std::string dir = make_private_dir(std::filesystem::temp_directory_path().string() + "/", "kvc-lsp-q-");
  ASSERT_FALSE(dir.empty());
  ServerState st;
  st.root = dir;
  const std::string uri = ls_path_uri(dir + "a.kv");
  ls_set_doc(st, uri, "ab\n", "1");
  st.fixes = {{"replace", dir + "a.kv", 50, 60, "x"}};
  st.diagnostics = {{dir + "a.kv", 0, 0, 1, "replace", 0, ""}};
  st.fix_texts = {{dir + "a.kv", "ab\n"}};
  EXPECT_EQ(ls_code_actions(st, uri, 0, 0),
            "[{\"title\":\"Write x\",\"kind\":\"quickfix\",\"edit\":{\"changes\":{" + json_quote(uri) +
                ":[{\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":1,\"character\":0}},"
                "\"newText\":\"ab\\n\"}]}}}]");
  ls_set_doc(st, uri, "ab\nc", "2");
  EXPECT_EQ(ls_code_actions(st, uri, 0, 0), "[]");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvc::lsp
