// Debug information under -g: the ".file" lines at the top of the text, the
// end label of every written function, and the DWARF 4 compile unit with
// one subprogram per written function (its abbreviations and entries). The
// line table itself is the assembler's, built from the ".file" lines and
// the ".loc" line of every line mark.
#include "codegen/debug_info.h"

#include "codegen/asmtext.h"
#include "codegen/emitter.h"
#include "codegen/paths.h"
#include "ir/kir.h"
#include "support/files.h"

namespace kvc {
namespace {

std::string num(int64_t n) { return std::to_string(n); }

// A spawned task's bottom function shows in trap reports with the byte 1
// in front, the mark that stops the report's walk; a debugger shows the
// name without it.
std::string subprogram_name(const std::string& sym) {
  std::string n = display_name(sym);
  if (n.empty()) return sym;
  if (n.size() > 1 && n[0] == '\001') n.erase(0, 1);
  return n;
}

}  // namespace

std::string debug_fn_end(FuncId fn) { return "Lfe" + num(fn.raw()); }

std::string debug_unit_name(const std::vector<std::string>& files, const PathState& paths) {
  if (files.empty()) return "";
  return asm_path(map_file(paths, files[files.size() > 1 ? 1 : 0]));
}

std::string debug_comp_dir(const std::string& pwd) { return asm_path(pwd.empty() ? "." : pwd); }

void emit_debug_files(const std::vector<std::string>& files, const PathState& paths, Emitter& e) {
  for (size_t i = 0; i < files.size(); i++)
    put(e, "\t.file " + num(static_cast<int64_t>(i) + 1) + " " +
               asm_quoted(map_file(paths, files[i])) + "\n");
}

void emit_debug_info(EmitSource& src, Emitter& e) {
  const Kir& k = src.kir;
  std::vector<FuncId> fns;
  for (int32_t j = 0; j < kir_fns(k); j++)
    if (e.live[static_cast<size_t>(j)] != 0) fns.push_back(FuncId(j));
  if (fns.empty()) return;
  put(e, "\n\t_DEBUGSECTION abbrev\n");
  put(e, "\t.byte 1, 0x11, 1, 0x25, 0x08, 0x13, 0x05, 0x03, 0x08, 0x10, 0x17, 0x1b, 0x08, 0x11, "
         "0x01, 0x12, 0x01, 0, 0\n");
  put(e, "\t.byte 2, 0x2e, 0, 0x03, 0x08, 0x11, 0x01, 0x12, 0x01, 0, 0\n\t.byte 0\n");
  put(e, "\t_DEBUGSECTION info\n");
  put(e, "\t.long Ldi_end - Ldi_start\nLdi_start:\n\t.short 4\n\t.long 0\n\t.byte 8\n");
  // The unit covers the program's own section, from its first function to
  // the generated routines; functions of the monitor's section have their
  // own entries but lie outside that range.
  std::string low = "Lfn_helpers";
  for (FuncId j : fns)
    if (k.fn_monitor[j] == 0) {
      low = k.fn_name[j];
      break;
    }
  put(e, "\t.byte 1\n\t.asciz \"kvc\"\n\t.short 0x8001\n\t.asciz " +
             asm_quoted(debug_unit_name(src.files, src.paths)) + "\n\t.long 0\n\t.asciz " +
             asm_quoted(debug_comp_dir(env_or_empty("PWD"))) + "\n\t.quad " + low +
             "\n\t.quad Lfn_helpers\n");
  // Each subprogram ends at its own end label, right after its last
  // instruction, so no range covers another function's code.
  for (FuncId j : fns)
    put(e, "\t.byte 2\n\t.asciz " + asm_quoted(subprogram_name(k.fn_name[j])) + "\n\t.quad " +
               k.fn_name[j] + "\n\t.quad " + debug_fn_end(j) + "\n");
  put(e, "\t.byte 0\nLdi_end:\n");
}

}  // namespace kvc
