// The emission step of a compilation: after lowering, the program's text
// through one Emitter, the isolation check's label lists of a confined
// build, then the back end with the prelude the program needs.
#include "codegen/emitter.h"
#include "driver/backend.h"
#include "lower/lower.h"

namespace kvc {

int emit_step(Session& s, const CompileValues& cv, const std::string& home, const CheckedProgram& ck,
              Lowerer& lw, PreludeFlags f) {
  Emitter e;
  e.release = cv.release;
  e.debug = cv.debug;
  const Lowered low = lowered_of(lw);
  EmitSource src{lw.kir, ck, lw.inst, low, s.diag.files, s.paths, lw.optimise, &s.regs};
  emit_program(src, e);
  f.flt = f.flt || e.uses_float;
  f.fs = f.fs || lw.uses_fs;
  f.proc = f.proc || lw.uses_proc;
  f.term = f.term || lw.uses_term;
  f.crypto_hw = f.crypto_hw || lw.uses_crypto_hw;
  if (f.confined) {
    const Kir& k = lw.kir;
    std::vector<int64_t> marks(k.fn_monitor.begin(), k.fn_monitor.end());
    std::vector<int64_t> live(e.live.begin(), e.live.end());
    sfi_labels(s, k.fn_name.items(), marks, live);
  }
  return back_end(s, cv, home, e.text, f);
}

}  // namespace kvc
