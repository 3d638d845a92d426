// SHA-256 (FIPS 180-4) of a byte text, for the digests kvc records.
#pragma once
#include <string>
#include <string_view>

namespace kvc {

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace kvc
