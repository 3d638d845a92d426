// The module documentation reader, its line tools and text functions, the
// three renderers and the following of re-exports.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "tools/doc/doc.h"

namespace kvc {
namespace {

TEST(DocReader, ModuleComment) {
  // A plain comment ahead of the first //! line already ends the search for module text.
  EXPECT_TRUE(read_doc("m.kv", "// plain\n//! not module\n").module_lines.empty());
  // Blank lines before and between the //! lines are skipped, and one space after the marker is
  // removed, so two spaces leave one. The first code line ends the module comment, which drops
  // "late".
  EXPECT_EQ(read_doc("m.kv", "\n//!x\n\n//! x\n//!  x\nfn f() {}\n//! late\n").module_lines,
            (std::vector<std::string>{"x", "x", " x"}));
}

TEST(DocReader, DocCommentsAttachDirectlyAbove) {
  const std::pair<const char*, const char*> rows[] = {
      {"/// d\n\nexport fn f() {}\n", ""},
      {"/// d\n// plain\nexport fn f() {}\n", ""},
      {"/// d\n#inline\nexport fn f() {}\n", ""},
      {"/// d\n/// e\n#inline export fn f() {}\n", "d\ne"},
  };
  for (const auto& [text, doc] : rows) {
    // A blank line, a plain comment or an attribute on a line of its own cuts the doc comment off
    // from the declaration. An attribute on the declaration's own line does not. The signature is
    // the same in all rows, without attribute, export and body.
    ModuleDoc m = read_doc("m.kv", text);
    ASSERT_EQ(m.signatures, (std::vector<std::string>{"fn f()"})) << text;
    EXPECT_EQ(m.doc_texts[0], doc) << text;
  }
}

TEST(DocReader, Declarations) {
  ModuleDoc m = read_doc("m.kv",
                         "export let LIMIT: i64 = 3;\n"
                         "export { a }\n"
                         "export a;\n"
                         "fn hidden() {}\n"
                         "export struct One { x: i64 }\n"
                         "export struct Open {\n"
                         "  x: i64;\n");
  // A one-line struct is kept whole, and one that never closes runs to the end of the text. The
  // function without export is left out.
  EXPECT_EQ(m.signatures,
            (std::vector<std::string>{"let LIMIT: i64 = 3;", "struct One { x: i64 }", "struct Open {\n  x: i64;\n"}));
  // Only the form without braces counts as a re-export; `export { a }` adds neither a signature
  // nor a name.
  EXPECT_EQ(m.reexports, (std::vector<std::string>{"a"}));
}

TEST(DocReader, Imports) {
  ModuleDoc in_std = read_doc("/h/std/a.kv", "import { x, y: z, } from \"std/util\";\n");
  // Names, locals and paths are parallel lists with one entry per imported name. For `y: z` the
  // name in the other module is y and the local one is z, and the trailing comma adds no entry.
  EXPECT_EQ(in_std.import_names, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(in_std.import_locals, (std::vector<std::string>{"x", "z"}));
  // The std directory is found from the importing file's own path, so "/h/std/a.kv" leads to
  // "/h/std/util.kv". The importer under /h/lib below gets no path.
  EXPECT_EQ(in_std.import_paths, (std::vector<std::string>{"/h/std/util.kv", "/h/std/util.kv"}));
  EXPECT_TRUE(read_doc("/h/lib/a.kv", "import { x } from \"std/util\";\n").import_paths.empty());
  // The import spans four lines, and the reader must resume right after it for the doc comment
  // below to reach f.
  ModuleDoc multi = read_doc("a.kv", "import {\n  p,\n  q\n} from \"b.kv\";\n/// d\nexport fn f() {}\n");
  EXPECT_EQ(multi.import_locals, (std::vector<std::string>{"p", "q"}));
  // An importer named without a directory yields a path that starts with "./".
  EXPECT_EQ(multi.import_paths[0], "./b.kv");
  EXPECT_EQ(multi.doc_texts, (std::vector<std::string>{"d"}));
  // An import is recognised only at the start of a line, so the indented one is ignored.
  EXPECT_TRUE(read_doc("a.kv", "  import { x } from \"b.kv\";\n").import_locals.empty());
}

TEST(DocReader, ImplBlocks) {
  ModuleDoc m = read_doc("m.kv",
                         "impl Box<T> as Show {\n"
                         "    export async fn show(self: &Box<T>) -> i64 { return 0; }\n"
                         "    fn hidden() {}\n"
                         "}\n"
                         "impl Open {\n"
                         "    }\n"
                         "export fn later() {}\n"
                         "export struct Lost { }\n");
  // Methods are listed as Type.name, without the type's parameters or the interface, and any async
  // stays in front. Only a brace in the first column closes an impl block. The indented one leaves
  // Open open, so `later` becomes its method and the struct after it is not listed.
  EXPECT_EQ(m.signatures, (std::vector<std::string>{"async fn Box.show(self: &Box<T>) -> i64",
                                                    "fn Open.later()"}));
}

TEST(DocReader, LineTools) {
  EXPECT_EQ(decl_title("pure async fn f()"), "async");
  EXPECT_EQ(decl_title("extern(\"c\") fn puts(s: string);"), "puts");
  EXPECT_EQ(decl_title("fn Point.norm2(self: &Point)"), "Point.norm2");
  EXPECT_EQ(no_attrs("#inline #pure export fn f()"), "export fn f()");
  // An attribute with nothing after it stays as it is, and so does the bracketed form on the next
  // line.
  EXPECT_EQ(no_attrs("#inline"), "#inline");
  EXPECT_EQ(no_attrs("#[x] fn f()"), "#[x] fn f()");
  // The braces inside the parameter's brackets do not start the body; the cut comes at the brace
  // after the return type. Without a body the semicolon stays, and an interface keeps its opening
  // brace.
  EXPECT_EQ(signature("fn f(a: [i64; {2}]) -> i64 { return 0; }"), "fn f(a: [i64; {2}]) -> i64");
  EXPECT_EQ(signature("fn f();"), "fn f();");
  EXPECT_EQ(signature("interface I {"), "interface I {");
  EXPECT_EQ(doc_lines(""), (std::vector<std::string>{""}));
  // A final newline gives one more, empty line, and empty text still gives one line.
  EXPECT_EQ(doc_lines("a\n"), (std::vector<std::string>{"a", ""}));
  // Trimming is uneven: a carriage return is removed at the end but kept at the start.
  EXPECT_EQ(doc_trim("\r x \t\r"), "\r x");
}

TEST(DocRender, EmptyModule) {
  ModuleDoc m;
  EXPECT_EQ(doc_markdown("m", m), "# m\n\n");
  EXPECT_EQ(doc_roff("m", m), ".TH \"m\" 3 \"\" \"Kivo\" \"Kivo standard library\"\n.SH NAME\nm\n");
  // The API heading is written even when there is nothing to list below it.
  EXPECT_EQ(doc_brief("m", m), "# m\n\n\n## API\n\n");
}

TEST(DocRender, RoffEscapeAndText) {
  // roff takes a line that starts with a dot or an apostrophe as a request, so a zero-width \&
  // goes in front.
  EXPECT_EQ(roff_escape(".x"), "\\&.x");
  EXPECT_EQ(roff_escape("'x"), "\\&'x");
  EXPECT_EQ(roff_escape("a\\b"), "a\\eb");
  // The escape is needed at the start of each line, not just of the text. The second dot is inside
  // its line and stays bare.
  EXPECT_EQ(roff_escape("a\n.b.c"), "a\n\\&.b.c");
  EXPECT_EQ(roff_escape("- \xc3\xa9"), "- \xc3\xa9");
  // The fence is never closed in the input, yet .RE and .fi still come out; without them the
  // no-fill mode would spill into the text that follows. The empty line inside the code is kept.
  EXPECT_EQ(roff_text({"p", "```", "code", ""}), ".PP\np\n.nf\n.RS\ncode\n\n.RE\n.fi\n");
}

TEST(DocRender, BriefExamplesAndFirstSentence) {
  ModuleDoc m;
  m.module_lines = {"", "later", "```kv", "a", "```", "```kivo,error", "b", "```", "```sh", "c", "```",
                    "```", "d", "```"};
  // The summary ends at the first empty line, which here comes first, so "later" is not shown. The
  // fences tagged kv and kivo,error both come out as kv, and the sh and untagged ones are dropped.
  EXPECT_EQ(doc_brief("m", m), "# m\n\n\n```kv\na\n```\n\n```kv\nb\n```\n\n## API\n\n");
  // A dot ends the sentence only with a space after it, so v1.2 does not cut it. A single newline
  // becomes a space, and an empty line ends the sentence.
  EXPECT_EQ(first_sentence("Uses v1.2 of it. Next"), "Uses v1.2 of it.");
  EXPECT_EQ(first_sentence("two\nlines"), "two lines");
  EXPECT_EQ(first_sentence("a\n\nb"), "a");
}

class DocFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the directory name, so tests of this fixture in one run don't
    // share files.
    dir_ = std::filesystem::temp_directory_path() /
           ("kvc-doc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the full path. The files sit side by side, so they can import each other by bare name.
  std::string put(const std::string& name, const std::string& text) {
    std::string p = (dir_ / name).string();
    write_file(p, text);
    return p;
  }
  std::filesystem::path dir_;
};

TEST_F(DocFiles, ReexportChainStopsAfterFiveFiles) {
  // m0 re-exports x through m1 .. m6; only m6 declares it.
  for (int i = 1; i <= 6; ++i) {
    std::string next = "m" + std::to_string(i + 1) + ".kv";
    put("m" + std::to_string(i) + ".kv",
        i < 6 ? "import { x } from \"" + next + "\";\n" : "export fn x() {}\n");
  }
  DocReads reads;
  std::string m0 = put("m0.kv", "import { x } from \"m1.kv\";\nexport x;\n");
  // From m0 the declaration in m6 is the sixth file along the chain, one past the limit, so x is
  // dropped without an error.
  EXPECT_TRUE(full_doc(m0, "import { x } from \"m1.kv\";\nexport x;\n", reads).signatures.empty());
  std::string m2 = (dir_ / "m2.kv").string();
  // From m2 only four files follow, m3 to m6, so x is found. The same `reads` is used again, so
  // the search that gave up must not spoil this one.
  ModuleDoc near = full_doc(m2, "import { x } from \"m3.kv\";\nexport x;\n", reads);
  EXPECT_EQ(near.signatures, (std::vector<std::string>{"fn x()"}));
}

TEST_F(DocFiles, SelfImportsAreBounded) {
  std::string text;
  // Twenty imports of one name give twenty ways on at each step. Following all of them for five
  // steps would take 20^5 = 3,200,000 lookups, hence the bound on `reads.count`.
  for (int i = 0; i < 20; ++i) text += "import { x } from \"self.kv\";\n";
  text += "export x;\n";
  std::string p = put("self.kv", text);
  DocReads reads;
  EXPECT_TRUE(full_doc(p, text, reads).signatures.empty());
  EXPECT_LE(reads.count, 1000);
}

TEST_F(DocFiles, EachModuleIsReadOncePerCommand) {
  // m re-exports six names from itself, and two from b: two modules read,
  // whatever the number of re-exports that lead to them.
  put("b.kv", "export fn y() {}\nexport fn z() {}\n");
  std::string text;
  for (int i = 0; i < 6; ++i) text += "import { x" + std::to_string(i) + " } from \"m.kv\";\n";
  text += "import { y, z } from \"b.kv\";\n";
  for (int i = 0; i < 6; ++i) text += "export x" + std::to_string(i) + ";\n";
  text += "export y;\nexport z;\n/// Six.\nexport fn x5() {}\n";
  std::string m = put("m.kv", text);
  DocReads reads;
  ModuleDoc doc = full_doc(m, text, reads);
  // x5 appears twice, first as the module's own declaration and then through the re-export that
  // leads back to it. Duplicates are not merged. x0 to x4 have no declaration anywhere and vanish.
  EXPECT_EQ(doc.signatures, (std::vector<std::string>{"fn x5()", "fn x5()", "fn y()", "fn z()"}));
  EXPECT_EQ(reads.docs.size(), 2u);
  // A later page of the same command reads neither again.
  EXPECT_NE(doc_render("m", m, reads).find("## y"), std::string::npos);
  EXPECT_EQ(reads.docs.size(), 2u);
}

TEST_F(DocFiles, ReexportedStructBringsItsMethods) {
  put("b.kv",
      "/// S.\nexport struct S { }\nimpl S {\n    /// M.\n    export fn m(self: &S) {}\n}\nexport fn Sx() {}\n");
  std::string a = put("a.kv", "import { S } from \"b.kv\";\nexport S;\n");
  DocReads reads;
  ModuleDoc m = full_doc(a, "import { S } from \"b.kv\";\nexport S;\n", reads);
  // Methods come along by the prefix "S.", dot included, so the function Sx stays out although its
  // name begins with S.
  EXPECT_EQ(m.signatures, (std::vector<std::string>{"struct S { }", "fn S.m(self: &S)"}));
  EXPECT_EQ(m.doc_texts, (std::vector<std::string>{"S.", "M."}));
}

}  // namespace
}  // namespace kvc
