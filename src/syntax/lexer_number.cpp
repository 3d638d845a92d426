// Number, duration and size literals.
#include <array>
#include <limits>
#include <utility>

#include "syntax/diag.h"
#include "syntax/lexer.h"

namespace kvc {

namespace {

using u128 = unsigned __int128;

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// Each factor must stay above zero, because a lookup returns 0 for no match and lex_number tests
// for exactly that.
constexpr std::array<std::pair<std::string_view, int64_t>, 7> kDurationUnits = {{
    {"ns", 1},
    {"us", 1000},
    {"ms", 1000000},
    {"s", 1000000000},
    {"min", 60000000000},
    {"h", 3600000000000},
    {"d", 86400000000000},
}};

constexpr std::array<std::pair<std::string_view, int64_t>, 4> kSizeUnits = {{
    {"b", 1},
    {"kib", 1024},
    {"mib", 1048576},
    {"gib", 1073741824},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int64_t duration_unit(std::string_view text) {
  for (const auto& [unit, ns] : kDurationUnits)
    if (unit == text) return ns;
  return 0;
}

int64_t size_unit(std::string_view text) {
  for (const auto& [unit, bytes] : kSizeUnits)
    if (unit == text) return bytes;
  return 0;
}

int64_t suffix_kind(std::string_view text) {
  // Relies on the type keywords having consecutive kinds: a kind inserted between these two would
  // be accepted as a number suffix.
  for (int64_t k = G_K_U8; k <= G_K_F64; k++)
    if (kind_text(k) == text) return k;
  return 0;
}

// One cursor, k, moves over prefix, digits, fraction, exponent and suffix; the suffix then decides
// between a duration or size, a float and an integer. p must be below `to`, since src[p] is read
// unchecked.
int64_t lex_number(TokenStream& ts, int64_t p, int64_t to, int64_t line) {
  std::string_view src = ts.src;
  const int64_t file = ts.file;

  // Base and digits.
  int64_t base = 10;
  int64_t k = p;
  if (src[p] == '0' && p + 1 < to) {
    char c = src[p + 1];
    if (c == 'x' || c == 'X') base = 16;
    if (c == 'b' || c == 'B') base = 2;
    if (c == 'o' || c == 'O') base = 8;
    if (base != 10) k = p + 2;
  }
  const int bits = base == 16 ? 4 : base == 8 ? 3 : 1;
  const u128 all_ones = ~static_cast<u128>(0);
  u128 value = 0;
  // Only noted here, since the digits may turn out to be the whole part of a float, which has no
  // such limit; integers report it at the end.
  bool overflow = false;
  for (; k < to; k++) {
    char c = src[k];
    if (c == '_') continue;
    int64_t d = digit_value(static_cast<unsigned char>(c));
    if (d >= base) break;
    if (base == 10) {
      // Tests value * 10 + d against the 128-bit maximum without computing it, as the product
      // itself could wrap.
      if (value > (all_ones - static_cast<u128>(d)) / 10)
        overflow = true;
      else
        value = value * 10 + static_cast<u128>(d);
    } else {
      // The top bits would be shifted out. Leading zeros cost nothing: a hex literal fails at its
      // 33rd significant digit.
      if ((value >> (128 - bits)) != 0)
        fatal(file, line, "E0107", "integer literal has more than 128 bits");
      value = (value << bits) | static_cast<u128>(d);
    }
  }

  // Fraction and exponent (decimal only).
  bool is_float = false;
  bool has_exp = false;
  // A dot counts only with a digit after it, so in 1..5 the literal ends at 1.
  bool dot_digit = k + 1 < to && src[k] == '.' && is_digit(src[k + 1]);
  if (base != 10 && dot_digit) fatal(file, line, "E0108", "a float literal is written in decimal");
  if (base == 10 && dot_digit) {
    is_float = true;
    for (k++; k < to && (is_digit(src[k]) || src[k] == '_');) k++;
  }
  if (base == 10 && k < to && (src[k] == 'e' || src[k] == 'E')) {
    int64_t j = k + 1;
    if (j < to && (src[j] == '+' || src[j] == '-')) j++;
    // Without a digit here k stays on the e, which is then read as a suffix: 1e ends in E0110.
    if (j < to && is_digit(src[j])) {
      for (k = j; k < to && (is_digit(src[k]) || src[k] == '_');) k++;
      is_float = true;
      has_exp = true;
    }
  }

  // Suffix.
  const int64_t num_end = k;
  while (k < to && is_ident_char(static_cast<unsigned char>(src[k]))) k++;
  std::string_view suffix = src.substr(num_end, k - num_end);

  bool is_size = true;
  int64_t unit = size_unit(suffix);
  if (unit == 0) {
    is_size = false;
    unit = duration_unit(suffix);
  }
  if (unit > 0) {
    if (has_exp || base != 10)
      fatal(file, line, "E0111",
            "a duration or size is written in decimal without an exponent (like 1.5s or 4kib)");
    // The digits are read again as one integer with the dot dropped, so no rounding occurs: 1.5s
    // gives m = 15 and frac = 1.
    int64_t m = 0;
    int64_t frac = 0;
    bool in_frac = false;
    for (int64_t i = p; i < num_end; i++) {
      char c = src[i];
      if (c == '.') in_frac = true;
      if (!is_digit(c)) continue;
      int64_t d = c - '0';
      if ((kMax64 - d) / 10 < m) fatal(file, line, "E0107", "literal too large");
      m = m * 10 + d;
      if (in_frac) frac++;
    }
    if (kMax64 / unit < m) fatal(file, line, "E0107", "literal too large");
    int64_t v = m * unit;
    // Takes out one factor of ten per fraction digit: 1.5kib is 15 * 1024 = 15360, then 1536. For
    // 1.5b, 15 leaves a remainder and is refused.
    for (int64_t i = 0; i < frac; i++) {
      if (v % 10 != 0)
        fatal(file, line, "E0112",
              is_size ? "a size must be a whole number of bytes"
                      : "a duration must be a whole number of nanoseconds");
      v /= 10;
    }
    add_token(ts, is_size ? G_T_INT : G_T_DUR, p, k, line, v);
    return k;
  }

  int64_t s = 0;
  if (!suffix.empty()) {
    s = suffix_kind(suffix);
    if (s == 0)
      fatal(file, line, "E0110", "unknown literal suffix '" + std::string(suffix) + "'");
  }
  const bool float_suffix = s == G_K_F32 || s == G_K_F64;
  if (is_float || float_suffix) {
    if (base != 10) fatal(file, line, "E0108", "a float literal is written in decimal");
    if (s != 0 && !float_suffix)
      fatal(file, line, "E0109", "a float literal cannot have an integer suffix");
    // A float's token carries the offset where its suffix starts, not a numeric value.
    add_token(ts, G_T_FLOAT, p, k, line, num_end);
    ts.suffixes.set(static_cast<size_t>(ts.size() - 1), s);
    return k;
  }

  if (overflow) fatal(file, line, "E0107", "integer literal too large");
  const uint64_t low = static_cast<uint64_t>(value);
  const uint64_t high = static_cast<uint64_t>(value >> 64);
  add_token(ts, G_T_INT, p, k, line, static_cast<int64_t>(low));
  // Marks values that the signed 64-bit column cannot show by itself. Unsuffixed
  // 9223372036854775808 is marked with a high half of 0; 0x8000000000000000 is not, and keeps its
  // bit pattern.
  if (high != 0 || (base == 10 && s != G_K_U64 && low > static_cast<uint64_t>(kMax64))) {
    ts.highs.set(static_cast<size_t>(ts.size() - 1), static_cast<int64_t>(high));
    ts.wides.set(static_cast<size_t>(ts.size() - 1), 1);
  }
  ts.suffixes.set(static_cast<size_t>(ts.size() - 1), s);
  return k;
}

}  // namespace kvc
