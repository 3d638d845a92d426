// The back end of one compilation: the runtime prelude in front of the
// program's assembly, and the .s file or the linked executable.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "driver/prelude.h"
#include "driver/session.h"

namespace kvc {

// The input's last path component, without a final ".kv" when the
// component is longer than 3 characters.
std::string stem_of(const std::string& path);

// The whole assembly text: the prelude (rewritten for Mach-O on macOS
// targets), then the program's text (its macro lines expanded on arm64
// targets unless KIVO_MACROS is "1").
std::string backend_text(Session& s, const std::string& home, const std::string& target,
                         const std::string& program_text, const PreludeFlags& f);

// The documentation block of the pages that --embed-docs gathered (name,
// text), in their order.
std::string embedded_docs_block(const std::vector<std::pair<std::string, std::string>>& pages);

// Ends the compilation with E0006 when the directory of the output path
// (the executable's or the assembly file's) does not exist, so that no
// kind of output finds it out only when it is written.
void check_output_dir(Session& s, const std::string& output);

// Whether the path names a file the compilation read as source: a file of
// its file table or an overlay's text (links and other spellings count).
bool compilation_source(const Session& s, const std::string& path);

// Refuses (E0006) an output that the compilation must not replace: a
// device, FIFO, socket or directory, which is left as it is; the compiler
// (the running executable, the installation's bin/kvc); a file the
// compilation read (an imported module, the installation's runtime and
// library, an editor's overlay text, a package manifest, a profile); any
// file of the installation (`home`).
void refuse_output(Session& s, const std::string& home, const std::string& out);

// Writes the text to the "-o" path when it ends in ".s" (returning 0), or
// links the executable (the "-o" path, else the stem in the working
// directory) and returns the link's status. Either is made beside the old
// file and renamed over it when complete. Refuses an output that is the
// program file, and what refuse_output refuses.
int backend_output(Session& s, const CompileValues& cv, const std::string& home,
                   const std::string& text);

// Confined builds: the isolation check's inputs from the emitted functions
// (parallel by function index: name, monitor mark 1/0, written out or not),
// the entry label "K_" + the entry name, and the monitor's routine tables.
void sfi_labels(Session& s, const std::vector<std::string>& fn_names,
                const std::vector<int64_t>& mon_marks, const std::vector<int64_t>& live);

// The stretch after emission: the "emit" memory line, the text, the output.
int back_end(Session& s, const CompileValues& cv, const std::string& home,
             const std::string& program_text, const PreludeFlags& f);

class CheckedProgram;
struct Lowerer;

// The emission step after lowering: the program's text (emit_program), the
// isolation check's labels of a confined build, then back_end with the
// prelude flags and what emission and lowering found the program uses.
// Emission reads the checked program `ck` that `lw` was lowered from.
int emit_step(Session& s, const CompileValues& cv, const std::string& home, const CheckedProgram& ck,
              Lowerer& lw, PreludeFlags f);

}  // namespace kvc
