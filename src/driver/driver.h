// The compiler driver: the process entry, one compilation, the compile
// options and the subcommands.
#pragma once
#include <string>
#include <vector>

#include "driver/session.h"
#include "support/text.h"

namespace kvc {

// The process's main: settles the message format, drops --hints, runs
// compile_main and prints a diagnostic that ends it. Returns the status.
int kvc_main(Session& s, const std::vector<std::string>& argv);

// One whole command. Returns the exit status; throws a Diagnostic.
int compile_main(Session& s, const std::vector<std::string>& args);

// What a subcommand hands to the compile options: the program file, the
// stop stage and the first word the options read.
struct HandOver {
  std::string program;
  StopStage stop = StopStage::None;
  size_t first = 1;
};

// The subcommand dispatch. Returns true with the status in *status when a
// subcommand ran; false when the words go to the compile options, with
// the hand-over filled in.
bool dispatch(Session& s, const std::vector<std::string>& args, int* status, HandOver& hand);

// Reads the compile options. Returns false when no program file was named.
bool read_options(Session& s, const std::vector<std::string>& args, const HandOver& hand,
                  CompileValues& cv);

// Runs the phases of one compilation; returns the exit status.
int run_phases(Session& s, CompileValues& cv);

// With --mem, prints what the phase allocated since the last line.
void mem_phase(Session& s, const std::string& phase);


}  // namespace kvc
