// Names and texts written into assembly: a symbol is written bare only when
// it is made of symbol bytes, so no name can end a statement and start a
// directive; any other text (a file name) is written as a quoted string.
#pragma once
#include <string>
#include <string_view>

namespace kvc {

// Whether the name can stand bare in an instruction or label: a letter,
// "_", "." or "$", then letters, digits, "_", "." or "$".
bool asm_symbol_ok(std::string_view name);

// The text as an assembler string literal: in double quotes, with '"' and
// '\' escaped and every byte outside printable ASCII written in octal.
std::string asm_quoted(std::string_view text);

}  // namespace kvc
