// Mach-O atom directives of the runtime prelude.
#include <gtest/gtest.h>

#include "link/macho.h"

namespace kvc {
namespace {

// The directives macho_atoms adds (the text after them is the input).
std::string dirs(const std::string& in) {
  std::string out = macho_atoms(in);
  // The input must come through unchanged as the tail of the output; what precedes it is returned.
  EXPECT_EQ(out.substr(out.size() - in.size()), in);
  return out.substr(0, out.size() - in.size());
}

// Expected in each row, even for empty input, so the table lists just the .alt_entry lines.
const std::string kHead = "\t.subsections_via_symbols\n";

TEST(MachoAtoms, Table) {
  // The linker may treat each symbol as a separate piece; .alt_entry ties a label to the one
  // before it. The first label of a section has none, so it stays unmarked, and sections are
  // tracked by name: after .data and back to .text, rt_b is marked because rt_a came earlier
  // there. _main is neither marked nor counted as first.
  const std::pair<const char*, const char*> rows[] = {
      {"", ""},
      {"rt_a:\n ret\nrt_b:\n ret\n", "\t.alt_entry rt_b\n"},
      {"rt_a:\n\t.data\nrt_d:\n", ""},
      {"rt_a:\n\t.data\nrt_d:\n\t.text\nrt_b:\n", "\t.alt_entry rt_b\n"},
      {"rt_a:\n\t.section __TEXT,__text,regular,pure_instructions\nrt_b:\n", "\t.alt_entry rt_b\n"},
      {"\t.section __DATA,__data\nx:\n\t.data\ny:\n", "\t.alt_entry y\n"},
      {"rt_a:\nLloop:\n  rt_b:\n", ""},
      {"rt_a:\n.macro M\nrt_b:\n.endm\nrt_c:\n", "\t.alt_entry rt_c\n"},
      {"rt_a:\n/* start\nrt_b:\n end */\nrt_c:\n", "\t.alt_entry rt_c\n"},
      {"rt_a:\n\t.ascii \"/*\"\nrt_b:\n", "\t.alt_entry rt_b\n"},
      {"rt_a: /* c */\nrt_b:\n", "\t.alt_entry rt_b\n"},
      {"_main:\nrt_a:\nrt_b:\n", "\t.alt_entry rt_b\n"},
      {"rt_a:\n_main:\n", ""},
      {"_MAPSECTION\nm1:\nm2:\n_DEBUGSECTION info\nd1:\nd2:\n",
       "\t.alt_entry m2\n\t.alt_entry d2\n"},
      {"rt_a:\nrt_b :\n", ""},
      {"rt.x$1:\nrt.y$2:\n", "\t.alt_entry rt.y$2\n"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(dirs(in), kHead + want) << in;
}

TEST(MachoSection, Words) {
  // The arguments after the line are the range to read, here the whole line.
  auto sec = [](const std::string& line) { return macho_section(line, 0, line.size()); };
  EXPECT_EQ(sec(".text"), "__TEXT,__text");
  EXPECT_EQ(sec(".bss"), "__DATA,__bss");
  EXPECT_EQ(sec(".const"), "__TEXT,__const");
  EXPECT_EQ(sec(".cstring"), "__TEXT,__cstring");
  // Attributes after the section's name are dropped.
  EXPECT_EQ(sec(".section __TEXT,__kivo_mon,regular,pure_instructions"), "__TEXT,__kivo_mon");
  EXPECT_EQ(sec(".section\t __DATA,__x y"), "__DATA,__x");
  EXPECT_EQ(sec("_DEBUGSECTION abbrev"), "__DWARF,__debug_abbrev");
  EXPECT_EQ(sec("_MAPSECTION"), "__DATA,__kivo_map");
  // The directive must match as a whole word, and a line that selects no section gives "".
  EXPECT_EQ(sec(".textual"), "");
  EXPECT_EQ(sec(".p2align 2"), "");
}

}  // namespace
}  // namespace kvc
