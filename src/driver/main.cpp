/*
 * Turns the command line into an exit status. The words that shape messages are taken out first,
 * then the session is reset, and dispatch either answers the words itself or hands them on to
 * option reading and the phases. The Session carries the state between these steps, and a
 * Diagnostic thrown in any of them is reported in one place.
 */
#include <iostream>

#include "driver/driver.h"
#include "support/files.h"
#include "support/memstat.h"
#include "syntax/diag.h"
#include "syntax/hints.h"

namespace kvc {


namespace {

// The value of --message-format: full or short.
void set_message_format(DiagState& d, const std::string& v) {
  if (v != "full" && v != "short")
    fatal(-1, 0, "E0007", "--message-format " + escaped_name(v) + ": expected full or short");
  d.message_format = v;
}

// Takes --message-format (with its value, or as --message-format=V) and
// --hints out of the words, wherever they stand.
std::vector<std::string> settle_format(Session& s, const std::vector<std::string>& argv) {
  std::vector<std::string> rest;
  std::string fmt = env_or_empty("KIVO_MESSAGE_FORMAT");
  // Stored before the loop, so a --message-format among the words overrides the environment; of
  // several, the last one counts.
  if (!fmt.empty()) s.diag.message_format = fmt;
  if (!argv.empty()) s.drv.exe_arg = argv[0];
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0 && argv[i] == "--message-format") {
      if (i + 1 >= argv.size())
        fatal(-1, 0, "E0002", "option '--message-format' takes a value, and none follows it");
      set_message_format(s.diag, argv[++i]);
    } else if (i > 0 && argv[i].rfind("--message-format=", 0) == 0) {
      // 17 is the length of "--message-format=": "--message-format=short" leaves "short", and an
      // empty rest is refused.
      set_message_format(s.diag, argv[i].substr(17));
    } else if (argv[i] == "--hints") {
      // accepted and ignored
    } else {
      rest.push_back(argv[i]);
    }
  }
  return rest;
}

}  // namespace

int kvc_main(Session& s, const std::vector<std::string>& argv) {
  try {
    const std::vector<std::string> rest = settle_format(s, argv);
    int status = compile_main(s, rest);
    std::cout.flush();
    return status;
  } catch (const Diagnostic& g) {
    // Output already written to stdout goes out ahead of the error report.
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
  // The baseline that the first mem_phase subtracts from.
  s.drv.mem_last = mem_stat(0);
  s.drv.mem_last_n = mem_stat(1);
  // Set before read_options, where --entry may replace it.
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
