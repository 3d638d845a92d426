// The driver's checks of a confined build (one with a secure profile): no
// C code unless the profile allows it, no program name that spells one of
// the monitor's declarations, and the lists the isolation check reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/session.h"
#include "syntax/ast.h"
#include "syntax/intern.h"

namespace kvc {

// Refuses C declarations of the program's files (E1010) unless ffi_allowed;
// with it, lists "_" + each C name in the isolation check's C names.
// extern_bodies: the extern functions with a body, in parse order.
void mon_ffi_check(Session& s, const SyntaxTree& t, const Interner& in,
                   const std::vector<int64_t>& extern_bodies, bool ffi_allowed);

// Refuses an identifier of the program's files that spells a top-level
// fn, struct, var or let of the monitor's modules (E1013); lists "G_" +
// each monitor var and let for the isolation check.
void mon_names_check(Session& s, const std::string& monitor_text);

}  // namespace kvc
