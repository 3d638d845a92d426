// Test support: the text that --ir prints (dump_kir) read back into a Kir,
// so that a test of a pass can be a file holding the functions before the
// pass and the text expected after it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "ir/kir.h"
#include "syntax/intern.h"

namespace kvc::testing {

// Reads the functions of `text`, in the form dump_kir prints, into `k`
// (a record from kir_new with nothing in it): each instruction at the value
// number, and each block at the block id, that the text gives it, the
// numbers the text skips left as nops in no block. Names are interned into
// `names` ("#5" is name id 5); the file of a line stamp ("; m.kv:3") is
// looked up in `files` by its last path component and appended when
// missing, and an instruction without a stamp of its own has the one
// before it in its function, as the dump prints them.
//
// What the text does not show is left at its default: memory flags 0, no
// inlined callee, slot -1 on a phi, no monitor. A function's slot count is
// one more than the highest slot its local, setlocal and slotaddr name.
//
// Returns "" when the whole text is read, else the number and text of the
// first line that is not in the dump's form, and what is wrong with it.
std::string read_kir(std::string_view text, Kir& k, Interner& names,
                     std::vector<std::string>& files);

}  // namespace kvc::testing
