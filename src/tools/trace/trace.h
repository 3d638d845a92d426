// kvc trace: names the frames of a trap report (or of a memory profile by
// call site) that a program built without a registered map printed as code
// offsets, from the trap map "KIVOMAP1" inside the program file. The file
// may be damaged or not kvc's: every read stays inside its bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "syntax/diag.h"

namespace kvc {

// Per report line: whether the function found for an offset is the bottom
// frame of a spawned task (its name began with the byte 1).
struct TraceMark {
  bool child = false;
};

// The little-endian u32 at the offset; 0 when its four bytes do not all
// lie inside the bytes.
uint32_t tr_u32(std::string_view bytes, uint64_t at);

// The bytes from the offset up to the next NUL or the end; "?" when the
// offset lies outside the bytes.
std::string tr_cstr(std::string_view bytes, uint64_t at);

// The value of 1 to 15 lowercase hexadecimal digits and nothing else; -1
// for any other text.
int64_t tr_hex(std::string_view text);

bool tr_starts(std::string_view text, std::string_view prefix);
// The index of the first occurrence of the needle, or -1.
int64_t tr_find(std::string_view text, std::string_view needle);
// Lowercase hexadecimal without leading zeros; "0" for 0.
std::string itos_hex(uint64_t v);

// The offset of the last map in the bytes whose header, function table
// and line table end within them; -1 when there is none.
int64_t tr_find_map(std::string_view bytes);

// The name of the function at code offset x, with " (file:line)" and the
// inlined function when `with_pos` asks for them; "?" before the first
// function. Sets mark.child for a spawned task's bottom function. With
// `callers`, a place inside inlined calls appends to it one frame line
// per call ("\n  at " and the caller at the line of the call).
std::string tr_where(std::string_view bytes, uint64_t m, uint64_t x, bool with_pos, TraceMark& mark,
                     std::string* callers = nullptr);

// One report line as printed: frame offsets named, a matching build line
// empty, the line of another build turned into a warning, "(hidden)" for
// the frame of a hidden function; any other line unchanged.
std::string tr_line(std::string_view bytes, uint64_t m, std::string_view line, TraceMark& mark);

// The lines of the report, named and filtered as trace prints them, each
// followed by a newline.
std::string tr_report(std::string_view bytes, uint64_t m, std::string_view report);

// The subcommand: reads the program file and the report (the file, or
// standard input when `report` is empty) and prints it named. 0, or 1
// after E0002 (no program file) or E0010 (no map in it).
int trace_main(const std::string& program, const std::string& report, const DiagState& diag);

}  // namespace kvc
