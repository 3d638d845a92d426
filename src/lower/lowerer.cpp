// The Lowerer record as the driver creates it.
#include "lower/lowerer.h"

#include <utility>

namespace kvc {

Lowerer lowerer_new(CheckedProgram& ck, int optimise, int mask_mode, std::string target_name) {
  Lowerer lw;
  lw.ck = &ck;
  lw.inst = Instantiator(ck);
  lw.kir = kir_new();
  lw.optimise = optimise;
  lw.mask_mode = mask_mode;
  lw.target_name = std::move(target_name);
  return lw;
}

}  // namespace kvc
