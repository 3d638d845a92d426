// A target's budgets against the program built for it: the sizes of the
// executable's sections summed into flash and RAM use, the report that
// compares them with the budgets, and the target's profile and failure
// action that a build passes on to the compilation.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/package.h"

namespace kvc {

struct DiagState;

// The n bytes (at most 8) at pos, little-endian; bytes past the end of the
// string read as 0.
uint64_t pk_le(std::string_view bytes, uint64_t pos, int n);

// Size texts of the report: "N B" below 10240, else "N KiB" (pk_kib) or
// "N B (K KiB)" (pk_bytes).
std::string pk_kib(int64_t n);
std::string pk_bytes(int64_t n);
// Thousandths as a decimal text without trailing zeros: 12500 gives 12.5.
std::string pk_pct(int64_t milli);

// One usage line on standard output, or E0221 on standard error when the
// usage is over its budget (a budget of 0 or less is none). A usage that
// could not be summed in 64 bits is `overflow`: over any budget. True when
// within its budget.
bool pk_usage(const DiagState& diag, const std::string& label, int64_t used, int64_t budget,
              bool overflow = false);

// The section sums of a 64-bit little-endian ELF image.
struct ElfUsage {
  bool elf = false;        // the image is one: the sums below count
  int64_t read_only = 0;   // allocated, not writable: code and read-only data
  int64_t data = 0;        // allocated, writable, with contents
  int64_t zero = 0;        // allocated, writable, zero-filled
  // A sum that did not fit in 63 bits, each sum on its own.
  bool read_only_over = false, data_over = false, zero_over = false;
};
ElfUsage pk_elf_usage(std::string_view image);

// Measures the executable against the target's budgets and prints the
// report; 1 when a usage is over its budget, else 0.
int pk_budgets_of(const DiagState& diag, const std::string& exe, const Target& target);

// The same for the main package's target at index (none below 0 or past
// its targets: 0, nothing printed).
int check_budgets(const PkgState& st, const DiagState& diag, const std::string& exe, int64_t index);

// The target's failure action and profile path; "" for no such target.
std::string target_on_failure(const PkgState& st, int64_t index);
std::string target_profile(const PkgState& st, int64_t index);

}  // namespace kvc
