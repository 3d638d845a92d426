#pragma once

namespace kvc {

// The compiler's version: shown by the help page and the version report.
inline constexpr const char* G_KVC_VERSION = "3.0.0";

}  // namespace kvc
