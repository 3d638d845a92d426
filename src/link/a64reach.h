// Branch reach on arm64: a conditional branch (b.cond, cbz, cbnz: ±1 MiB;
// tbz, tbnz: ±32 KiB) whose label may lie beyond its reach becomes the
// inverted branch around an unconditional "b" (±128 MiB). Distances are
// bounded from above, line by line, with the size of every macro taken
// from the macro files themselves; a text in which every branch is sure to
// reach is returned unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvc {

// The macros of a macro file, indexed by their order of definition. Names,
// parameters and bodies are views into the text they were read from, which
// must outlive the table.
struct A64Macros {
  std::vector<std::string_view> name;
  std::vector<std::string_view> body;  // the lines between .macro and .endm
  std::vector<int32_t> param_first;    // into `params`
  std::vector<int32_t> param_count;
  std::vector<std::string_view> params;
  // The most bytes of code one use can give (every arm of a conditional
  // counted), or kA64Unbounded.
  std::vector<int64_t> bytes;
  // The parameter that only the macro's closing conditional branch uses as
  // its label, so that the body can be written out with that branch
  // inverted; -1 for any other macro.
  std::vector<int32_t> label_param;
  std::vector<int64_t> reach;  // that branch's reach in bytes
  std::unordered_map<std::string_view, int32_t> index;
};

// A size the pass cannot bound: any branch across it is taken to be far.
constexpr int64_t kA64Unbounded = int64_t{1} << 40;

// Every .macro ... .endm definition in the text.
A64Macros a64_macros(std::string_view text);

// The program's text with every conditional branch that may not reach its
// label rewritten; the text itself when none may miss.
std::string a64_reach(std::string text, const A64Macros& macros);

// The same without a copy of a text that stays as it is: false when every
// branch reaches (out is left alone), else true with the rewritten text in
// out.
bool a64_reach_far(std::string_view text, const A64Macros& macros, std::string& out);

}  // namespace kvc
