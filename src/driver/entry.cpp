// The process entry of kvc.
#include <string>
#include <vector>

#include "driver/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  static kvc::Session session;
  return kvc::kvc_main(session, args);
}
