// The arm64 ELF object of a program's assembly text, written in-process:
// the object the system assembler would make of the text kvc writes for a
// Linux build (its macro lines expanded), for the linker to take in its
// place.
#pragma once
#include <string>
#include <string_view>

namespace kvc {

// Writes into `object` the relocatable ELF object of `text`. Returns false,
// with the first line it could not take in `refused` when given, when the
// text holds anything it does not know (an unexpanded macro line, a
// directive or an instruction form of its own): the caller then hands the
// text to the system assembler, so that refusing is always safe.
bool a64_write_object(std::string_view text, std::string& object, std::string* refused = nullptr);

}  // namespace kvc
