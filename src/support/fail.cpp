/*
 * Flushes both streams by hand, since _Exit skips destructors and exit handlers.
 */
#include "support/fail.h"

#include <cstdlib>
#include <iostream>

namespace kvc {

void internal_failure(const std::string& what) {
  std::cout.flush();
  std::cerr << "failure: " << what << "\n";
  std::cerr.flush();
  std::_Exit(70);
}

}  // namespace kvc
