// The static verifier's entry: what the driver hands it (the checked
// program, the diagnostic state and the verification modes) and the one
// call that verifies every function of the program.
#pragma once
#include <cstdint>

namespace kvc {

class CheckedProgram;
class CheckFindings;
struct DiagState;

// The verification modes of one compilation, reset at its start: report
// (unproven obligations become counted report lines), the count of those
// lines, quiet (nothing is reported; only the proof marks and
// assumed_fail are left), and assumed_fail (a quiet run assumed a fact it
// did not prove, so its proofs are not to be used).
struct VerifyModes {
  bool report = false;
  int64_t count = 0;
  bool quiet = false;
  bool assumed_fail = false;
};

// Sets the four modes back to their start.
void verify_reset(VerifyModes& m);

// Verifies every function and closure outside the runtime's files,
// leaving a proof mark on each obligation's node in the findings. A
// report that ends the compilation is thrown as the Diagnostic.
void verify_program(CheckedProgram& cp, CheckFindings& found, DiagState& diag, VerifyModes& modes);

}  // namespace kvc
