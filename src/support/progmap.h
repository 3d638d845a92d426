// The part of a program file where kvc's builds keep their records (the
// provenance record, the embedded documentation): the map section.
#pragma once
#include <string>

namespace kvc {

// The bytes of the map section (".kivo_map") of a 64-bit little-endian
// ELF file, followed by whatever was appended to the file past its sections
// and section table (a block added to a built executable); "" when it has
// neither. A file of any other form (a Mach-O program, a foreign or damaged
// file) reads whole, and one that cannot be opened as "". Reading only
// these parts keeps a large executable, the compiler's own among them, out
// of memory.
std::string program_map_bytes(const std::string& path);

}  // namespace kvc
