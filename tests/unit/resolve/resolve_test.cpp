// Resolution on loaded programs: global names, the markers rewriting
// leaves for the checker, builtin paths, imported globals, and the
// file-system backend's option.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "driver/frontend.h"
#include "driver/load.h"
#include "driver/session.h"
#include "resolve/resolve.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Loads and resolves a small program in its constructor, so a test only inspects the result. ps
// keeps a pointer to s.diag, so a Program must stay where it was built: a copy's parser would
// still point into the first object.
struct Program {
  Session s;
  ParserState ps = parser_new(interner_with_keywords(), nullptr);
  LoadContext lc;

  static Interner interner_with_keywords() {
    Interner in = interner_new();
    intern_keywords(in);
    return in;
  }

  // Writes the files (the first is the program) into a scratch directory,
  // loads them and resolves.
  explicit Program(const std::vector<std::pair<std::string, std::string>>& files) {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/kvc_resolve_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // load_file reads it.
    for (const auto& [name, text] : files) std::ofstream(dir + "/" + name) << text;
    // The parser was built with a null diag; it is set before anything is loaded.
    ps.diag = &s.diag;
    // The prelude goes first and takes file index 0. The program is then file 1 and its imports
    // follow from 2 in the order they are met, which are the indices the tests pass to globals()
    // and nodes().
    load_prelude(s, ps, lc);
    std::string main = dir + "/" + files.front().first;
    load_file(s, ps, lc, main, read_source(s.diag, main));
    resolve_modules(s, ps, lc);
  }

  std::string name(int64_t id) const { return ps.interner.names[static_cast<size_t>(id)]; }
  // Interns the text, so asking for a name that the program does not contain adds it and does not
  // fail.
  int64_t id(const std::string& text) { return intern(ps.interner, text); }

  // The global names of the top-level declarations of one file, in order.
  std::vector<std::string> globals(int64_t file) const {
    // Reads the names after resolution, so a declaration that was renamed shows its qualified
    // form. Declarations without a name are left out.
    std::vector<std::string> out;
    for (int64_t d : lc.decls)
      if (ps.tree.files[d] == file && !decl_name(ps.tree, DeclId(d)).is_none())
        out.push_back(name(decl_name(ps.tree, DeclId(d)).raw()));
    return out;
  }

  // The nodes of a kind in a file, in id order.
  std::vector<int64_t> nodes(int64_t kind, int64_t file) const {
    std::vector<int64_t> out;
    for (int64_t n = 1; n < ps.tree.size(); n++)
      if (ps.tree.kinds[n] == kind && ps.tree.files[n] == file) out.push_back(n);
    return out;
  }
};

TEST(Resolve, GlobalNamesQualifyWhatWouldClash) {
  Program q({{"main.kv",
              "import { f } from \"m.kv\";\nimport { g } from \"n.kv\";\n"
              "fn join() -> i32 { return 0; }\nfn main() -> i32 { return 0; }\n"
              "fn on_trap() -> void { }\n"},
             {"m.kv",
              "export fn f() -> i32 { return join(); }\nfn join() -> i32 { return 1; }\n"
              "fn len() -> i32 { return 2; }\n"},
             {"n.kv", "export fn g() -> i32 { return 0; }\nlet once: i64 = 1;\n"}});
  // join is declared in both main.kv and m.kv, so both get their module's prefix. m's len has no
  // rival among the files but would clash with the builtin len, so it is qualified too. The names
  // declared once stay bare.
  EXPECT_EQ(q.globals(1), (std::vector<std::string>{"main::join", "main", "on_trap"}));
  EXPECT_EQ(q.globals(2), (std::vector<std::string>{"f", "m::join", "m::len"}));
  EXPECT_EQ(q.globals(3), (std::vector<std::string>{"g", "once"}));
  // Inside m the bare name still denotes m's own join.
  std::vector<int64_t> ids = q.nodes(G_E_IDENT, 2);
  ASSERT_FALSE(ids.empty());
  // The first identifier in m.kv is the callee in f's body. It has to follow the renamed
  // declaration, or the call would name something that no longer exists.
  EXPECT_EQ(q.name(q.ps.tree.a[ids[0]]), "m::join");
}

TEST(Resolve, MarkersForLocalsAndCalls) {
  // helper is declared by two modules, so each is known by a qualified
  // name; main imports m's. In shadow() a local named helper stands in the
  // same function as the uses, which keep their own name and carry the
  // top-level meaning beside it.
  Program p({{"main.kv",
              "import { helper } from \"m.kv\";\nimport { g } from \"n.kv\";\n"
              "fn main() -> i32 { return helper(); }\n"
              "fn shadow() -> i32 { let helper: i64 = 1; let x: i64 = helper; return helper(); }\n"},
             {"m.kv", "export fn helper() -> i32 { return 0; }\n"},
             {"n.kv", "export fn g() -> i32 { return 0; }\nfn helper() -> i32 { return 1; }\n"}});
  const SyntaxTree& t = p.ps.tree;
  // Taken after resolution, so these are the ids that the tree already uses.
  int64_t helper = p.id("helper");
  int64_t qualified = p.id("m::helper");
  std::vector<std::string> seen;
  // In an identifier node a is the name, d the top-level meaning and c the local spelling. d and c
  // hold an id plus one, so 0 can mean that there is no marker. The plain use keeps helper in a,
  // while the call has m::helper in a and helper in c.
  for (int64_t n : p.nodes(G_E_IDENT, 1))
    seen.push_back(p.name(t.a[n]) + " d=" + std::to_string(t.d[n]) +
                   " c=" + std::to_string(t.c[n]));
  const std::string q = std::to_string(qualified + 1);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "m::helper d=0 c=0",                            // main's call
                      "helper d=" + q + " c=0",                       // let x = helper
                      "m::helper d=" + q + " c=" + std::to_string(helper + 1)  // shadow's call
                  }));
}

TEST(Resolve, LocalsMarkOtherFilesNamesTheFileDoesNotImport) {
  Program p({{"main.kv",
              "import { g } from \"m.kv\";\n"
              "fn main() -> i32 { let hidden: i64 = 2; return hidden; }\n"},
             {"m.kv", "export fn g() -> i32 { return 0; }\nfn hidden() -> i32 { return 0; }\n"}});
  const SyntaxTree& t = p.ps.tree;
  std::vector<int64_t> ids = p.nodes(G_E_IDENT, 1);
  // The name after let is not an identifier expression, so the only node is the use in the return.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(t.a[ids[0]], p.id("hidden"));
  // m's hidden clashes with no other top-level name and keeps its bare form, so the name alone
  // cannot tell the local from it. -1 says that another file has a top-level hidden which this
  // file does not import; with an import the field would hold an id plus one.
  EXPECT_EQ(t.d[ids[0]], -1);
}

TEST(Resolve, BuiltinPathsAndLibraryNames) {
  Program p(Files{{"main.kv",
              "fn main() -> i32 {\n"
              "  let a: i64 = std::copy(1);\n"
              "  let b: i64 = std::nosuch(1);\n"
              "  let c: i64 = Sealed::new(1);\n"
              "  let d: string = __read_file(\"x\");\n"
              "  return 0;\n}\n"}});
  const SyntaxTree& t = p.ps.tree;
  std::vector<std::string> idents, paths;
  for (int64_t n = 1; n < t.size(); n++) {
    // Only main.kv counts; the prelude's nodes are in the same tree.
    if (t.files[n] != 1) continue;
    if (t.kinds[n] == G_E_IDENT) idents.push_back(p.name(t.a[n]));
    if (t.kinds[n] == G_E_PATH) paths.push_back(p.name(t.a[n]) + "::" + p.name(t.b[n]));
  }
  // A path that names a builtin turns into a plain identifier: std::copy becomes copy and
  // Sealed::new becomes __sealed_new. std::nosuch matches nothing and stays a path.
  EXPECT_EQ(idents, (std::vector<std::string>{"copy", "__sealed_new", "read_file"}));
  EXPECT_EQ(paths, (std::vector<std::string>{"std::nosuch"}));
}

TEST(Resolve, ImportedGlobalsArePaired) {
  Program p({{"main.kv",
              "import { counter } from \"a.kv\";\nfn main() -> i32 { return 0; }\n"},
             {"a.kv", "export var counter: i64 = 0;\nexport let other: i64 = 1;\n"}});
  // The two lists run in parallel: entry i of one belongs to entry i of the other. The file is the
  // importer (1), not the declaring file (2), and other is absent because nobody imports it.
  EXPECT_EQ(p.ps.imported_global_files, (std::vector<int64_t>{1}));
  ASSERT_EQ(p.ps.imported_global_names.size(), 1u);
  EXPECT_EQ(p.name(p.ps.imported_global_names[0]), "counter");
}

TEST(FsBackend, ValueMustBeFileColonType) {
  // In turn: no colon, an empty file part and an empty type part.
  for (const char* v : {"Mem", ":Mem", "std/vfs.kv:"}) {
    Session s;
    s.drv.fs_backend = v;
    Interner in = interner_new();
    // The keywords must go in before the interner is moved into the parser, since in is not usable
    // afterwards.
    intern_keywords(in);
    ParserState ps = parser_new(std::move(in), &s.diag);
    LoadContext lc;
    try {
      fs_backend_load(s, ps, lc);
      // Reached only if the bad value was accepted.
      ADD_FAILURE() << v;
    } catch (const Diagnostic& d) {
      EXPECT_EQ(d.code, "E0005");
      EXPECT_EQ(d.message, std::string("--fs-backend ") + v + ": not FILE:TYPE");
      EXPECT_EQ(d.help,
                "name the file and the type in it that implements std/vfs's Fs: --fs-backend "
                "std/vfs.kv:Mem");
      // The mistake is on the command line, so no source file is attached to it.
      EXPECT_EQ(d.file, -1);
    }
  }
}

TEST(FsBackend, ImportOfTheBackendNameTakesTheLoadedBackend) {
  char tmpl[] = "/tmp/kvc_fsb_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/store.kv") << "export struct Store { n: i64; }\n";
  std::ofstream(dir + "/main.kv") << "fn main() -> i32 { return 0; }\n";
  Session s;
  ParserState ps = parser_new(Program::interner_with_keywords(), &s.diag);
  LoadContext lc;
  load_prelude(s, ps, lc);
  load_file(s, ps, lc, dir + "/main.kv", read_source(s.diag, dir + "/main.kv"));
  int64_t backend = import_file(s, ps, lc, dir + "/store", "store", 1, 0, "");
  // The path is copied from the file table so that it matches the loaded entry exactly. It must be
  // set before bound.kv is loaded, because the import is bound during loading.
  s.front.fs_file = s.diag.files[static_cast<size_t>(backend)];
  // The binding module lives elsewhere; its import of the backend's name
  // still reaches the file loaded above, not a file beside it.
  load_file(s, ps, lc, dir + "/sub/bound.kv",
            "import { Store: Backend } from \"<fs-backend>\";\n");
  ASSERT_EQ(lc.imports.size(), 1u);
  // w2 is the index of the file that the import reached.
  EXPECT_EQ(lc.imports[0].w2, backend);
  // The prelude, main.kv, store.kv and bound.kv. A fifth entry would mean that the backend had
  // been loaded a second time.
  EXPECT_EQ(s.diag.files.size(), 4u);
  resolve_modules(s, ps, lc);
}

TEST(FsBackend, RenamesFilePrimitives) {
  Session s;
  Interner in = interner_new();
  intern_keywords(in);
  ParserState ps = parser_new(std::move(in), &s.diag);
  parser_set_text(ps, "__fs_read(p); __write_file(p); __fsx; __fs_; __proc_id();", 1);
  // Works on the token list before any parsing, so the text need not be a valid program.
  fs_rename(s, ps);
  std::vector<std::string> names;
  for (int64_t i = 0; i < ps.tokens.size(); i++)
    if (ps.tokens.kinds[i] == G_T_IDENT) names.push_back(ps.interner.names[ps.tokens.vals[i]]);
  // __fs_read swaps its prefix and __write_file gains one. __fs_ with nothing after it, __fsx and
  // __proc_id are left alone.
  EXPECT_EQ(names, (std::vector<std::string>{"__fsb_read", "p", "__fsb_write_file", "p", "__fsx",
                                              "__fs_", "__proc_id"}));
  EXPECT_TRUE(s.load.saw_fs);
}

}  // namespace
}  // namespace kvc
