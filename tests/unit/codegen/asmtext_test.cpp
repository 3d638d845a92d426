// Names and strings in assembly text: nothing can inject a statement.
#include <gtest/gtest.h>

#include "codegen/asmtext.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

TEST(AsmText, Symbols) {
  for (const char* ok : {"puts", "_main", "rt.x$1", "K_main", ".Lk1"}) EXPECT_TRUE(asm_symbol_ok(ok)) << ok;
  for (const char* bad : {"", "1abc", "a b", "a;b", "a\nb", "a#b", "a\"b", "a,b", "a:b", "a/*"})
    EXPECT_FALSE(asm_symbol_ok(bad)) << bad;
}

TEST(AsmText, QuotedStringsAssembleToTheirBytes) {
  const std::string nasty = std::string("a\"b\\c\n.byte 9; x\t\x01\xff") + "\"";
  EXPECT_EQ(asm_quoted("plain/x.kv"), "\"plain/x.kv\"");
  EXPECT_EQ(asm_quoted("a\"\\\n\xff"), "\"a\\\"\\\\\\012\\377\"");
  // The assembler reads the quoted text back as exactly those bytes.
  char tmpl[] = "/tmp/kvc-asmtext-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  write_file(dir + "/t.s", "\t.data\n\t.ascii " + asm_quoted(nasty) + "\n");
  ASSERT_EQ(run_child({"as", dir + "/t.s", "-o", dir + "/t.o"}), 0);
  ASSERT_EQ(run_child({"objcopy", "-O", "binary", "-j", ".data", dir + "/t.o", dir + "/t.bin"}), 0);
  EXPECT_EQ(read_file_or_empty(dir + "/t.bin"), nasty);
  run_child({"rm", "-rf", dir});
}

}  // namespace
}  // namespace kvc
