// Mach-O atom directives for the runtime prelude of macOS targets.
#pragma once
#include <string>
#include <string_view>

namespace kvc {

// "\t.subsections_via_symbols\n", then "\t.alt_entry NAME\n" for every label
// of the prelude that does not begin its section's atom, then the prelude
// text unchanged.
std::string macho_atoms(std::string_view text);

// The Mach-O section a section directive selects, from the line's first
// non-blank byte to its end; "" when the line is no section directive.
std::string macho_section(std::string_view text, size_t first, size_t end);

}  // namespace kvc
