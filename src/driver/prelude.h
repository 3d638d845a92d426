// The runtime prelude: the installation's macro files, operating-system
// layer, module assembly and core that go in front of a program's code,
// and the monitor tables and checks of confined builds.
#pragma once
#include <string>
#include <string_view>

#include "driver/session.h"

namespace kvc {

// What the program uses, which decides the prelude's files.
struct PreludeFlags {
  bool fs = false;
  bool flt = false;
  bool proc = false;
  bool term = false;
  bool crypto_hw = false;
  bool net = false;
  bool confined = false;
};

// The names of the prelude's files for the target, in reading order
// (relative to the installation). The target must be known.
std::vector<std::string> prelude_files(const std::string& target, const PreludeFlags& f);

// Checks the target and the flags, reads the listed files from the
// installation (recording each in the driver's prelude lists) and returns
// their text; in a confined build with the monitor surgery and section.
// Throws E0004, E0236, E0011, E0003 or E1014.
std::string prelude(Session& s, const std::string& home, const std::string& target,
                    const PreludeFlags& f);

// The object of the runtime that the installation assembled for this
// target and these flags, when it is there and not older than the prelude
// files just read (s.drv.prelude_paths); "" when the build must assemble
// the runtime's text (a confined build, another system, hardware crypto).
std::string runtime_object(const Session& s, const std::string& home, const std::string& target,
                           const PreludeFlags& f);

// The operating-system-layer routines a confined program reaches only
// through the monitor (32), and those that stay plain (51).
extern const std::string_view kMonEntries[32];
extern const std::string_view kMonFloorRoutines[55];

// The first "sys_" label at a line start that neither table lists; "".
std::string mon_unlisted(std::string_view text);

// Whether the text holds the line "label:" after a newline.
bool mon_has_label(std::string_view text, std::string_view label);

// Whether the installation file belongs to the operating-system layer.
bool mon_os_layer(std::string_view name);

// The directive line of the monitor's section: Mach-O form on macOS, the
// equivalent ELF section elsewhere, so the text assembles on every target.
std::string_view mon_section(const std::string& os);

// The file's text with its code moved into the monitor section and each
// entry routine it defines relabelled, its old name a jump to the monitor.
std::string mon_surgery(std::string_view name, const std::string& text, std::string_view section);

}  // namespace kvc
