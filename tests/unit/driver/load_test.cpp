// Source loading: the prelude text, file indexes and import records in
// depth-first order, the flags noted from tokens, and the path tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "driver/load.h"
#include "driver/session.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

// Loads small sources through load_prelude, load_file and load_runtime and inspects what they
// leave behind: file names in the session's diag, declarations and import records in the
// LoadContext, token flags in the session's load state. A file's position in diag.files is the
// index that tree nodes, import records and diagnostics use for it. Each test makes the Session
// first, since the parser is given a pointer to its diag. Failures arrive as a thrown Diagnostic.
std::string scratch_dir() {
  char tmpl[] = "/tmp/kvc_load_XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array. A failure
  // becomes an empty string, which callers check before building paths from it.
  const char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string();
}

void write(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is written out before a
  // loader reads the file.
  std::ofstream(path) << text;
}

// The keywords are interned before the interner is moved into the parser. The session must outlive
// the parser.
ParserState new_parser(Session& s) {
  Interner in = interner_new();
  intern_keywords(in);
  return parser_new(std::move(in), &s.diag);
}

// The prelude is the first file loaded, one declaration a line, and holds
// what later phases look up by name: the tuple structs 2 to 8, each with
// as many type parameters and fields as its name says, the six failure
// types (OutOfBounds with its index and len), and Result with Ok and Err.
TEST(Load, PreludeText) {
  Session s;
  ParserState ps = new_parser(s);
  LoadContext lc;
  load_prelude(s, ps, lc);
  EXPECT_EQ(ps.in_prelude, 0);
  // Taken before m.kv is loaded: the declarations below this count are the prelude's, and the one
  // at it is main.
  const size_t count = lc.decls.size();
  load_file(s, ps, lc, "m.kv", "fn main() -> i32 { return 0; }\n");
  EXPECT_EQ(s.diag.files, (std::vector<std::string>{"<prelude>", "m.kv"}));
  EXPECT_EQ(count, static_cast<size_t>(std::count(G_PRELUDE.begin(), G_PRELUDE.end(), '\n')));
  ASSERT_EQ(lc.decls.size(), count + 1);
  // Nodes are indexes into parallel arrays. For these declarations a is the name's id and b the
  // list of fields or variants; type parameters are in c for a struct but in d for the enum.
  const SyntaxTree& t = ps.tree;
  auto name = [&](int64_t id) { return ps.interner.names[static_cast<size_t>(id)]; };
  // Takes a list of nodes and reads each node's name from a. The enum's variant list holds name
  // ids directly, so it is read without this helper further down.
  auto names_of = [&](int64_t list) {
    std::vector<std::string> out;
    for (int64_t n : list_items(t, list)) out.push_back(name(t.a[static_cast<size_t>(n)]));
    return out;
  };
  std::vector<std::string> decls;
  for (size_t i = 0; i < count; i++) {
    const auto d = static_cast<size_t>(lc.decls[i]);
    EXPECT_EQ(t.files[d], 0) << i;
    decls.push_back(name(t.a[d]));
    const std::string& n = decls.back();
    // A tuple struct is named by its arity and its fields by position: "3" has the fields "0", "1"
    // and "2".
    if (n.size() == 1 && n[0] >= '2' && n[0] <= '8') {
      const int arity = n[0] - '0';
      std::vector<std::string> fields;
      for (int f = 0; f < arity; f++) fields.push_back(std::to_string(f));
      EXPECT_EQ(t.kinds[d], G_D_STRUCT) << n;
      EXPECT_EQ(names_of(t.b[d]), fields) << n;
      EXPECT_EQ(list_len(t, t.c[d]), arity) << n;
    } else if (n != "Result") {
      EXPECT_EQ(t.kinds[d], G_D_STRUCT) << n;
      EXPECT_EQ(t.e[d], 1) << n << " is no failure type";
      const std::vector<std::string> fields =
          n == "OutOfBounds" ? std::vector<std::string>{"index", "len"} : std::vector<std::string>{};
      EXPECT_EQ(names_of(t.b[d]), fields) << n;
    } else {
      EXPECT_EQ(t.kinds[d], G_D_ENUM);
      std::vector<std::string> variants;
      for (int64_t v : list_items(t, t.b[d])) variants.push_back(name(v));
      EXPECT_EQ(variants, (std::vector<std::string>{"Ok", "Err"}));
      EXPECT_EQ(names_of(t.d[d]), (std::vector<std::string>{"T", "E"}));
    }
  }
  EXPECT_EQ(decls, (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "Overflow", "OutOfBounds",
                                             "DivByZero", "Empty", "OutOfMemory", "Cancelled", "Result"}));
  EXPECT_EQ(t.files[static_cast<size_t>(lc.decls.back())], 1);
}

TEST(Load, DepthFirstOnceWithImportRecords) {
  std::string dir = scratch_dir();
  ASSERT_FALSE(dir.empty());
  // The imports name files in different ways: relative without an extension, absolute, bare, and
  // relative with ".kv". They must all resolve to the same two paths, or a file would be loaded
  // twice.
  write(dir + "/main.kv",
        "import a from \"./a\";\nimport b from \"" + dir + "/b.kv\";\nfn main() -> i32 { }\n");
  // a and b import each other, so loading ends only because a file already in the list is not
  // entered again.
  write(dir + "/a.kv", "import b from \"b\";\nfn fa() -> i64 { }\n");
  write(dir + "/b.kv", "import a from \"./a.kv\";\nfn fb() -> i64 { }\n");
  Session s;
  ParserState ps = new_parser(s);
  LoadContext lc;
  std::string main = dir + "/main.kv";
  load_file(s, ps, lc, main, read_source(s.diag, main));
  // A file is listed before its imports are followed, which gives main, a, b here.
  EXPECT_EQ(s.diag.files,
            (std::vector<std::string>{main, dir + "/a.kv", dir + "/b.kv"}));
  // A record is appended once its import has been loaded: b's import of a,
  // already loaded (2 -> 1), then a's import of b (1 -> 2), then main's two
  // (0 -> 1, 0 -> 2).
  ASSERT_EQ(lc.imports.size(), 4u);
  std::vector<std::pair<int64_t, int64_t>> edges;
  for (const ImportRecord& r : lc.imports) {
    EXPECT_EQ(ps.tree.kinds[r.w0], G_D_IMPORT);
    // w1 is the importing file and w2 the imported one.
    edges.emplace_back(r.w1, r.w2);
  }
  EXPECT_EQ(edges, (std::vector<std::pair<int64_t, int64_t>>{{2, 1}, {1, 2}, {0, 1}, {0, 2}}));
  std::vector<std::string> names;
  for (int64_t d : lc.decls) names.push_back(ps.interner.names[ps.tree.a[d]]);
  // Declarations are added after those of the file's imports, so the order is the reverse of the
  // file list.
  EXPECT_EQ(names, (std::vector<std::string>{"fb", "fa", "main"}));
}

TEST(Load, FlagsFromTokens) {
  struct Case {
    const char* text;
    bool flt, wide, fs, proc, term, net;
  };
  // A bare prefix such as "__fs_" sets nothing; at least one character must follow it. The last
  // row shows that names inside a string's interpolation count too.
  const Case cases[] = {
      {"let x = 1.5;", true, false, false, false, false, false},
      {"let x: f32 = y;", true, false, false, false, false, false},
      {"let x: i128 = y;", false, true, false, false, false, false},
      {"let x = __fs_;", false, false, false, false, false, false},
      {"let x = __fs_o;", false, false, true, false, false, false},
      {"let x = __proc_a + __term_b;", false, false, false, true, true, false},
      {"let x = __net_;", false, false, false, false, false, false},
      {"let x = __net_a;", false, false, false, false, false, true},
      {"let x = \"\\(__fs_read)\";", false, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    // The flags are kept in the session, so each case needs a new one to start with all of them
    // clear.
    Session s;
    ParserState ps = new_parser(s);
    LoadContext lc;
    load_file(s, ps, lc, "x.kv", c.text);
    EXPECT_EQ(s.load.saw_float, c.flt) << c.text;
    EXPECT_EQ(s.load.saw_wide, c.wide) << c.text;
    EXPECT_EQ(s.load.saw_fs, c.fs) << c.text;
    EXPECT_EQ(s.load.saw_proc, c.proc) << c.text;
    EXPECT_EQ(s.load.saw_term, c.term) << c.text;
    EXPECT_EQ(s.load.saw_net, c.net) << c.text;
  }
}

TEST(Load, MissingModule) {
  Session s;
  ParserState ps = new_parser(s);
  LoadContext lc;
  try {
    // The text is passed in, so m.kv itself need not exist; its path only supplies the directory
    // in which 'y/z' is looked for.
    load_file(s, ps, lc, "/nonexistent/dir/m.kv", "fn f() { }\nimport x from \"y/z\";\n");
    FAIL() << "no error";
  } catch (const Diagnostic& d) {
    EXPECT_EQ(d.code, "E0208");
    // No prelude is loaded here, so the importing file has index 0; the line is that of the
    // import.
    EXPECT_EQ(d.file, 0);
    EXPECT_EQ(d.line, 2);
    EXPECT_EQ(d.message,
              "cannot open imported file 'y/z' (looked for /nonexistent/dir/y/z or "
              "/nonexistent/dir/y/z.kv)");
  }
}

TEST(Load, RuntimeFilesCoreFirst) {
  std::string home = scratch_dir();
  ASSERT_FALSE(home.empty());
  ASSERT_EQ(mkdir((home + "/rt").c_str(), 0700), 0);
  write(home + "/rt/core.kv", "fn core_fn() -> i64 { }\n");
  write(home + "/rt/io.kv", "fn io_fn() -> i64 { }\n");
  Session s;
  ParserState ps = new_parser(s);
  LoadContext lc;
  lc.home = home;
  load_file(s, ps, lc, "m.kv", "fn main() -> i32 { }\n");
  load_runtime(s, ps, lc, "rt/io.kv");
  // The core comes first and is the first runtime file; asking for a file
  // again loads it again.
  load_runtime(s, ps, lc, "rt/io.kv");
  EXPECT_EQ(s.diag.files, (std::vector<std::string>{"m.kv", home + "/rt/core.kv",
                                                    home + "/rt/io.kv", home + "/rt/io.kv"}));
  // This is an index, not a count: m.kv is 0 and core.kv is 1, while three runtime files are
  // listed.
  EXPECT_EQ(s.diag.runtime_files, 1);
  EXPECT_TRUE(s.load.core_loaded);
  // main, core_fn, and io_fn twice.
  EXPECT_EQ(lc.decls.size(), 4u);
  try {
    load_runtime(s, ps, lc, "rt/none.kv");
    FAIL() << "no error";
  } catch (const Diagnostic& d) {
    EXPECT_EQ(d.code, "E0003");
    // -1 means that the error belongs to no source file.
    EXPECT_EQ(d.file, -1);
    EXPECT_EQ(d.message.rfind("cannot read runtime file '", 0), 0u) << d.message;
  }
  // The session has the core loaded by now, yet a context without a home is still refused.
  LoadContext none;
  try {
    load_runtime(s, ps, none, "rt/io.kv");
    FAIL() << "no error";
  } catch (const Diagnostic& d) {
    EXPECT_EQ(d.code, "E0001");
  }
}

TEST(Load, PathTests) {
  EXPECT_TRUE(is_std("std/io"));
  // Something must follow the prefix.
  EXPECT_FALSE(is_std("std/"));
  EXPECT_FALSE(is_std("./std/io"));
  EXPECT_TRUE(is_absolute("/a"));
  EXPECT_TRUE(is_absolute("\\a"));
  // A drive letter and colon are enough, even without a slash.
  EXPECT_TRUE(is_absolute("C:x"));
  EXPECT_FALSE(is_absolute(""));
  EXPECT_FALSE(is_absolute("a/b"));
}

}  // namespace
}  // namespace kvc
