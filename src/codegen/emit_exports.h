// The C export stubs: the entry points through which C code calls the
// program's `extern pure fn` functions, one per export in the order of the
// export list, written after the start-up routine and before
// "kivo_code_end". Labels "Lxz", "Lxo", "Lxr" and "Lxs" are numbered by
// the export's index in the list, not by the Emitter's label counter.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/ids.h"

namespace kvc {

class CheckedProgram;
struct Emitter;
struct EmitSource;

// Conversion kinds of an export's parameters and result, as the checker's
// export_kind gives them: 0 u64, i64 and Duration; 1 i32, 2 u32, 3 i16,
// 4 u16, 5 i8, 6 u8, 7 bool, 8 char (widened from C's low bits); then:
inline constexpr int64_t G_XK_F64 = 9;
inline constexpr int64_t G_XK_F32 = 10;
inline constexpr int64_t G_XK_STRING = 11;  // parameters only: C's const char *
inline constexpr int64_t G_XK_VOID = 12;    // results only: nothing

// What one stub needs: its C name, the label of the compiled function,
// the conversion kind of each parameter and of the result.
struct ExportStub {
  std::string c_name;
  std::string call_label;
  std::vector<int64_t> params;
  int64_t result = G_XK_VOID;
};

// The stub of export j = `decl`, under the C name id `c_name`.
ExportStub export_stub_of(const EmitSource& src, NodeId decl, NameId c_name);

// Writes the stub of the export with list index `index`. A stub with more
// than six parameters or a kind without a conversion is an internal fault.
void emit_export_stub(Emitter& e, int64_t index, const ExportStub& x);

// The result hand-over of a stub for result kind `kind`, then "_LEAVE".
void export_result(Emitter& e, int64_t kind);

// All stubs of the program, in the order of the export list; nothing for a
// program without exports.
void emit_exports(EmitSource& src, Emitter& e);

}  // namespace kvc
