#include "syntax/hints.h"

namespace kvc {

std::string hint_for(const DiagState&, const std::string&, int64_t, const std::string&) {
  // No habit rules are known yet: no error gets a hint.
  return "";
}

}  // namespace kvc
