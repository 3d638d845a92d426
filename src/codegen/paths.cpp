#include "codegen/paths.h"

#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {

std::string abs_path(const PathState& p, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  if (path.size() > 1 && path[1] == ':') return path;
  std::string pwd = env_or_empty("PWD");
  if (p.pwd_ok && !pwd.empty() && pwd[0] == '/') return normalize_path(pwd + "/" + path);
  return path;
}

}  // namespace kvc
