// The lexer: source text to a TokenStream. The first lexical error ends
// the work and is thrown as a Diagnostic (no span, the line counter's
// value at that moment).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "syntax/intern.h"
#include "syntax/tokens.h"

namespace kvc {

// Lexes the whole text as file `file` (an index into the file table, -1
// for none; used only in diagnostics) into a new stream.
TokenStream lex(SourceText src, int64_t file);
// The same in two steps, for a caller with work between them: the stream
// holding the text, its columns reserved; then the lexing.
TokenStream lex_begin(SourceText src, int64_t file);
// Given an interner, identifiers are interned as they are lexed, as
// intern_tokens would intern them afterwards (the same ids, the same kinds).
void lex_end(TokenStream& ts, Interner* names = nullptr);

// Lexes src[from, to) of the stream's text, starting at line `line`, and
// appends its tokens and four end tokens. On an error the tokens appended
// so far stay in the stream. Deterministic: the same ranges lexed in the
// same order give the same tokens at the same indices.
void lex_into(TokenStream& ts, int64_t from, int64_t to, int64_t line, Interner* names = nullptr);

// ---- number literals ---------------------------------------------------

// Lexes the number literal at p and appends its token; returns the offset
// just after it (suffix included).
int64_t lex_number(TokenStream& ts, int64_t p, int64_t to, int64_t line);

// The value 0..35 of a digit or letter; 99 for any other byte.
constexpr int64_t digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Nanoseconds per duration unit, bytes per size unit, the keyword kind of
// a type suffix (35..44); 0 for a text that is none of them.
int64_t duration_unit(std::string_view text);
int64_t size_unit(std::string_view text);
int64_t suffix_kind(std::string_view text);

// ---- string and character literals ----------------------------------------

// The contents of the G_T_STR token i: raw forms as written (a backtick
// string with its "\`" and "\\" undone), plain strings with escapes decoded.
std::string token_string(const TokenStream& ts, int64_t i);

// Throws E0127 unless the escape whose letter is at e is valid ("\(" only
// when interp_ok). An escape cut off by `to` passes (the caller reports the
// unterminated literal).
void lex_escape_ok(std::string_view src, int64_t e, int64_t to, bool interp_ok, int64_t file,
                   int64_t line);

// The value of the valid escape whose letter is at e; *len gets the number
// of bytes after the backslash.
int64_t escape_value(std::string_view src, int64_t e, int64_t* len);

// Appends the bytes of the escape at e (UTF-8 for a "\u" above 127).
void push_escape(std::string& buf, std::string_view src, int64_t e, int64_t* len);

// The offset of the ")" closing the interpolation part that starts at s;
// `line` takes the line breaks passed.
int64_t scan_interp(std::string_view src, int64_t s, int64_t to, int64_t& line, int64_t file);

// scan_interp for the part of ts.src that starts at s, through the stream's
// memo: a part that an earlier scan passed over is not scanned again, so
// lexing nested parts level by level costs time linear in the text.
int64_t interp_close(TokenStream& ts, int64_t s, int64_t to, int64_t& line);

// The offset just after the closing quote of the plain string whose body
// starts at s.
int64_t skip_string(std::string_view src, int64_t s, int64_t to, int64_t& line, int64_t file);

namespace lexer {
// src[from, to) with every escape replaced by its bytes.
std::string decode(std::string_view src, int64_t from, int64_t to);
}  // namespace lexer

}  // namespace kvc
