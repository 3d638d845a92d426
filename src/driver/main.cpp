#include <iostream>

#include "driver/driver.h"
#include "support/files.h"
#include "support/memstat.h"
#include "syntax/diag.h"
#include "syntax/hints.h"

namespace kvc {


int kvc_main(Session& s, const std::vector<std::string>& argv) {
  std::vector<std::string> rest;
  std::string fmt = env_or_empty("KIVO_MESSAGE_FORMAT");
  if (!fmt.empty()) s.diag.message_format = fmt;
  if (!argv.empty()) s.drv.exe_arg = argv[0];
  for (size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] == "--message-format" && i + 1 < argv.size()) {
      s.diag.message_format = argv[i + 1];
      ++i;
    } else if (argv[i] == "--hints") {
      // accepted and ignored
    } else {
      rest.push_back(argv[i]);
    }
  }
  try {
    int status = compile_main(s, rest);
    std::cout.flush();
    return status;
  } catch (const Diagnostic& g) {
    std::cout.flush();
    std::string help = g.help;
    if (help.empty()) help = hint_for(file_name(s.diag, g.file), g.line, g.message);
    report(s.diag, error_report(s.diag, g, help));
    fix_flush(s.diag);
    return 1;
  }
}

int compile_main(Session& s, const std::vector<std::string>& args) {
  diag_reset(s.diag);
  verify_reset(s.verify);
  s.paths.map_roots.clear();
  s.paths.map_as.clear();
  s.rf = QuerySettings{};
  s.drv.mem_last = mem_stat(0);
  s.drv.mem_last_n = mem_stat(1);
  s.diag.entry = "main";
  s.drv.prelude_paths.clear();
  s.drv.prelude_names.clear();
  s.regs = RegTables{};

  CompileValues cv;
  cv.target = host_target();
  HandOver hand;
  int status = 0;
  if (dispatch(s, args, &status, hand)) return status;
  if (!read_options(s, args, hand, cv)) return 2;
  return run_phases(s, cv);
}

}  // namespace kvc
