// The formatter's only view of the lexer's token columns. The columns may
// change their element types; everything in src/tools/fmt reads them
// through these accessors, as 64-bit values.
#pragma once
#include <cstdint>
#include <string_view>

#include "syntax/tokens.h"

namespace kvc::fmt {

inline int64_t tok_total(const TokenStream& ts) { return static_cast<int64_t>(ts.kinds.size()); }
inline int64_t tk_kind(const TokenStream& ts, int64_t i) {
  return static_cast<int64_t>(ts.kinds[static_cast<size_t>(i)]);
}
inline int64_t tk_start(const TokenStream& ts, int64_t i) {
  return static_cast<int64_t>(ts.starts[static_cast<size_t>(i)]);
}
inline int64_t tk_end(const TokenStream& ts, int64_t i) {
  return ts.end(i);
}
inline std::string_view tk_text(const TokenStream& ts, int64_t i) { return ts.text(i); }
// Tokens before the first end-of-input token.
inline int64_t tok_before_eof(const TokenStream& ts) {
  int64_t n = tok_total(ts);
  for (int64_t i = 0; i < n; i++)
    if (tk_kind(ts, i) == G_T_EOF) return i;
  return n;
}

}  // namespace kvc::fmt
