// The lexer: operators, keywords and identifiers, number literals, string
// and character literals with their parts, lines, and every lexical error.
#include <gtest/gtest.h>

#include "syntax/diag.h"
#include "syntax/intern.h"
#include "syntax/lexer.h"

namespace kvc {
namespace {

// The stream's tokens before the first end token, as "KIND:TEXT" words,
// after interning.
std::string summary(const std::string& src) {
  // A lexical error leaves lex as a thrown Diagnostic, so this helper suits only sources that lex
  // cleanly.
  TokenStream ts = lex(src, 0);
  Interner in = interner_new();
  // Keywords go into the empty interner first so that their ids equal their places in G_KEYWORDS.
  // intern_tokens turns such an id into a keyword kind, and without this step "next" would come
  // out as a plain identifier.
  intern_keywords(in);
  intern_tokens(ts, in, 0);
  std::string out;
  // The stream closes with several end tokens, so the loop stops at the first one rather than at
  // the size.
  for (int64_t i = 0; i < ts.size() && ts.kinds[i] != G_T_EOF; i++) {
    if (!out.empty()) out += ' ';
    out += std::to_string(ts.kinds[i]) + ":" + std::string(ts.text(i));
  }
  return out;
}

TEST(Lexer, OperatorsWordsAndComments) {
  struct {
    const char* src;
    // Kinds are spelled as plain numbers, so renumbering the token kinds or moving keywords in
    // their table means updating these strings.
    const char* want;
  } cases[] = {
      {"?..", "143:? 117:.."},
      {"?.a", "115:?. 1:a"},
      {"a?.b??c", "1:a 115:?. 1:b 116:?? 1:c"},
      {"<<= >>= <<< >>", "152:<<= 153:>>= 112:<< 127:< 113:>>"},
      {"-> -% -= - => == === !=", "118:-> 146:-% 103:-= 122:- 119:=> 106:== 106:== 120:= 107:!="},
      {"... ..= .. .5", "100:... 101:..= 117:.. 141:. 2:5"},
      {"&&= &= || |= ::", "110:&& 120:= 149:&= 111:|| 150:|= 114:::"},
      {"++ +% *% %= ^= ~", "121:+ 121:+ 145:+% 147:*% 148:%= 151:^= 132:~"},
      {"(){}[],;#:", "133:( 134:) 135:{ 136:} 137:[ 138:] 139:, 140:; 144:# 142::"},
      {"a/b // c\nd", "1:a 124:/ 1:b 1:d"},
      {"x /* a /* b */ */", "1:x 123:* 124:/"},
      {"/= /", "105:/= 124:/"},
      {"#requires #test", "144:# 64:requires 144:# 1:test"},
      {"next release exists action", "72:next 74:release 76:exists 68:action"},
      {"new map from ffi", "1:new 1:map 1:from 1:ffi"},
      {"let_ let1 _let Let", "1:let_ 1:let1 1:_let 1:Let"},
      {"extern kpl spawn select of", "1:extern 1:kpl 1:spawn 1:select 1:of"},
      {"\t\r a \r\n b", "1:a 1:b"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(c.src), c.want) << c.src;
}

TEST(Lexer, KeywordsBecomeKindsAndIdentifiersNameIds) {
  std::string src;
  // The source holds each keyword once, in table order, so token i is keyword i and must get id i.
  // The closing "main" is the first name that is not a keyword and takes the next id, G_NUM_KW.
  for (auto kw : G_KEYWORDS) src += std::string(kw) + " ";
  src += "main";
  TokenStream ts = lex(src, 0);
  Interner in = interner_new();
  intern_keywords(in);
  intern_tokens(ts, in, 0);
  for (int64_t i = 0; i < G_NUM_KW; i++) {
    // The keywords at these four places keep the identifier kind and can still serve as names.
    // Their value is still the keyword id, so they can be recognised by it where they matter.
    // Adding a keyword ahead of them shifts these numbers.
    bool stays = i == 42 || i == 43 || i == 44 || i == 48;
    EXPECT_EQ(ts.kinds[i], stays ? G_T_IDENT : G_T_KW + i) << G_KEYWORDS[i];
    EXPECT_EQ(ts.vals[i], i);
    EXPECT_EQ(reserved(i), !stays);
  }
  EXPECT_EQ(ts.kinds[G_NUM_KW], G_T_IDENT);
  EXPECT_EQ(ts.vals[G_NUM_KW], G_NUM_KW);
  EXPECT_FALSE(reserved(G_NUM_KW));
  // Interning again, or from a later index, changes nothing.
  TokenStream again = ts;
  // Keyword kinds and name ids that were already set must survive a second pass, since tokens can
  // be appended to a stream after its first ones were interned.
  intern_tokens(again, in, 0);
  intern_tokens(again, in, 5);
  EXPECT_EQ(again.kinds, ts.kinds);
  EXPECT_EQ(again.vals, ts.vals);
  // From an index: the tokens before it stay as lexed.
  TokenStream part = lex("a b c", 0);
  intern_tokens(part, in, 1);
  // An identifier that has not been interned carries -1, which cannot be mistaken for an id
  // because ids start at 0.
  EXPECT_EQ(part.vals[0], -1);
  EXPECT_EQ(part.vals[1], intern(in, "b"));
}

// Many tokens, as a large file has them: across blocks of rows, with
// names longer than a row keeps, lines far apart and numbers between. With
// and without interning while scanning, every token reads back its text,
// line, kind and value.
TEST(Lexer, ManyTokensReadBack) {
  std::string src;
  std::vector<std::string> texts;
  std::vector<int64_t> lines;
  int64_t line = 1;
  for (int64_t k = 0; k < 3000; k++) {
    // The run of x has 0 to 299 letters, so names reach about 300 bytes: k = 8 gives 296 of them.
    // The ending repeats every 50 steps, which also mixes similar names of differing length.
    std::string name = "n" + std::string(static_cast<size_t>((k * 37) % 300), 'x') + std::to_string(k % 50);
    // Every ninth word is a number instead, such as 4000012 for k = 4. The later ones pass the
    // 32-bit signed range, so a value cut to that width would show.
    texts.push_back(k % 9 == 4 ? std::to_string(k * 1000003) : name);
    lines.push_back(line);
    src += texts.back() + (k % 5 == 0 ? " + " : " ");
    if (k % 5 == 0) {
      texts.push_back("+");
      // The plus sign is recorded before the line breaks below are added, because it stands on the
      // same line as the word before it.
      lines.push_back(line);
    }
    if (k % 7 == 0) {
      src += "\n";
      line++;
    }
    if (k % 611 == 0) {
      src += std::string(300, '\n');  // a step between lines that a row does not keep
      line += 300;
    }
  }
  for (bool interning : {false, true}) {
    Interner in = interner_new();
    intern_keywords(in);
    TokenStream ts = lex_begin(SourceText(src), 0);
    // With an interner, names get their ids during this call; with a null pointer they keep -1.
    // Kinds, texts, lines and number values must agree in both rounds.
    lex_end(ts, interning ? &in : nullptr);
    // The four extra entries are the end tokens that close the stream.
    ASSERT_EQ(ts.size(), static_cast<int64_t>(texts.size()) + 4);
    for (size_t i = 0; i < texts.size(); i++) {
      const auto n = static_cast<int64_t>(i);
      ASSERT_EQ(ts.text(n), texts[i]) << i;
      ASSERT_EQ(ts.lines[i], lines[i]) << i;
      if (texts[i] == "+") {
        ASSERT_EQ(ts.kinds[i], G_O_PLUS) << i;
      } else if (texts[i][0] == 'n') {
        ASSERT_EQ(ts.kinds[i], G_T_IDENT) << i;
        // Interning a name the table already holds just returns its id, so this acts as a lookup.
        // A name the lexer had missed would get a fresh id here and fail the comparison.
        ASSERT_EQ(ts.vals[i], interning ? intern(in, texts[i]) : -1) << i;
      } else {
        ASSERT_EQ(ts.kinds[i], G_T_INT) << i;
        ASSERT_EQ(ts.vals[i], std::stoll(texts[i])) << i;
      }
    }
    ASSERT_EQ(ts.kinds[texts.size()], G_T_EOF);
  }
}

TEST(Lexer, EndTokensAndLines) {
  TokenStream empty = lex("", 3);
  EXPECT_EQ(empty.file, 3);
  EXPECT_EQ(empty.kinds, std::vector<int64_t>(4, G_T_EOF));
  EXPECT_EQ(empty.starts, std::vector<int64_t>(4, 0));
  EXPECT_EQ(empty.lines, std::vector<int64_t>(4, 1));
  EXPECT_EQ(empty.vals, std::vector<int64_t>(4, 0));

  TokenStream blank = lex("  // c\n/* x\n y */\n\n// last", 0);
  EXPECT_EQ(blank.size(), 4);
  EXPECT_EQ(blank.lines[0], 5);
  EXPECT_EQ(blank.starts[0], 26);

  // A string spanning lines 2 to 4 gets line 4, as does what follows it.
  TokenStream s = lex("a\n\"x\ny\nz\" b\nc", 0);
  EXPECT_EQ(s.lines, (std::vector<int64_t>{1, 4, 4, 5, 5, 5, 5, 5}));

  // Lexing a range again appends the same tokens with new indices.
  TokenStream t = lex("f(x, 1)", 0);
  int64_t n = t.size();
  // Bytes 2 up to but not including 6 are "x, 1", and the 7 is the line number given to the first
  // of them. The range adds three tokens and its own four end tokens after those already present,
  // so earlier indices stay valid.
  lex_into(t, 2, 6, 7);
  ASSERT_EQ(t.size(), n + 3 + 4);
  EXPECT_EQ(t.text(n), "x");
  EXPECT_EQ(t.text(n + 2), "1");
  EXPECT_EQ(t.lines[n], 7);
  // The appended end token starts where the range ends, at byte 6, and not at the end of the whole
  // source.
  EXPECT_EQ(t.starts[n + 3], 6);
  EXPECT_EQ(lex("f(x, 1)", 0).kinds, lex("f(x, 1)", 0).kinds);
}

TEST(Lexer, Numbers) {
  // This is 64 one bits read as a signed number, the form in which the largest unsigned 64-bit
  // half is stored.
  constexpr int64_t kOnes = -1;
  struct {
    const char* src;
    // val and high are the low and high 64 bits of an integer, so 18446744073709551616 is 0 with
    // high 1. wide marks an unsuffixed decimal past INT64_MAX or a value needing more than 64
    // bits; 0x8000000000000000 has the same bits as 9223372036854775808 but is not wide. For a
    // float, val is the length of the text before its suffix: 11 of the 14 bytes in
    // 1_0.2_5e1_0f64. Durations are held in nanoseconds and sizes in bytes.
    int64_t kind, val, suffix, wide, high, end;  // end: the token's length
  } cases[] = {
      {"0x ", G_T_INT, 0, 0, 0, 0, 2},
      {"7", G_T_INT, 7, 0, 0, 0, 1},
      {"12;", G_T_INT, 12, 0, 0, 0, 2},
      {"1..5", G_T_INT, 1, 0, 0, 0, 1},
      {"99999999999999999", G_T_INT, 99999999999999999, 0, 0, 0, 17},
      {"999999999999999999", G_T_INT, 999999999999999999, 0, 0, 0, 18},
      {"9999999999999999999", G_T_INT, -8446744073709551617, 0, 1, 0, 19},
      {"0755", G_T_INT, 755, 0, 0, 0, 4},
      {"0o755", G_T_INT, 493, 0, 0, 0, 5},
      {"0b101", G_T_INT, 5, 0, 0, 0, 5},
      {"0xFF", G_T_INT, 255, 0, 0, 0, 4},
      {"0Xff", G_T_INT, 255, 0, 0, 0, 4},
      {"1_000_000", G_T_INT, 1000000, 0, 0, 0, 9},
      {"1_", G_T_INT, 1, 0, 0, 0, 2},
      {"0x_ff_u8", G_T_INT, 255, 35, 0, 0, 8},
      {"9223372036854775807", G_T_INT, INT64_MAX, 0, 0, 0, 19},
      {"9223372036854775808", G_T_INT, INT64_MIN, 0, 1, 0, 19},
      {"18446744073709551615", G_T_INT, kOnes, 0, 1, 0, 20},
      {"18446744073709551615u64", G_T_INT, kOnes, 41, 0, 0, 23},
      {"0x8000000000000000", G_T_INT, INT64_MIN, 0, 0, 0, 18},
      {"0x10000000000000000", G_T_INT, 0, 0, 1, 1, 19},
      {"0xffffffffffffffffffffffffffffffff", G_T_INT, kOnes, 0, 1, kOnes, 34},
      {"340282366920938463463374607431768211455", G_T_INT, kOnes, 0, 1, kOnes, 39},
      {"18446744073709551616", G_T_INT, 0, 0, 1, 1, 20},
      {"3u8", G_T_INT, 3, 35, 0, 0, 3},
      {"0x1f32", G_T_INT, 7986, 0, 0, 0, 6},
      {"340282366920938463463374607431768211456.0", G_T_FLOAT, 41, 0, 0, 0, 41},
      {"1e3", G_T_FLOAT, 3, 0, 0, 0, 3},
      {"1E+3", G_T_FLOAT, 4, 0, 0, 0, 4},
      {"2.5e-3", G_T_FLOAT, 6, 0, 0, 0, 6},
      {"1_0.2_5e1_0f64", G_T_FLOAT, 11, 44, 0, 0, 14},
      {"3f32", G_T_FLOAT, 1, 43, 0, 0, 4},
      {"10ms", G_T_DUR, 10000000, 0, 0, 0, 4},
      {"1.5s", G_T_DUR, 1500000000, 0, 0, 0, 4},
      {"2min", G_T_DUR, 120000000000, 0, 0, 0, 4},
      {"1h", G_T_DUR, 3600000000000, 0, 0, 0, 2},
      {"1d", G_T_DUR, 86400000000000, 0, 0, 0, 2},
      {"7us", G_T_DUR, 7000, 0, 0, 0, 3},
      {"9223372036854775807ns", G_T_DUR, INT64_MAX, 0, 0, 0, 21},
      {"1.5kib", G_T_INT, 1536, 0, 0, 0, 6},
      {"2gib", G_T_INT, 2147483648, 0, 0, 0, 4},
      {"3mib", G_T_INT, 3145728, 0, 0, 0, 4},
      {"8b", G_T_INT, 8, 0, 0, 0, 2},
  };
  for (const auto& c : cases) {
    TokenStream ts = lex(c.src, 0);
    // One token plus the four end tokens is the least a literal can give, so index 0 below is in
    // range.
    ASSERT_GE(ts.size(), 5) << c.src;
    EXPECT_EQ(ts.kinds[0], c.kind) << c.src;
    EXPECT_EQ(ts.vals[0], c.val) << c.src;
    EXPECT_EQ(ts.suffixes[0], c.suffix) << c.src;
    EXPECT_EQ(ts.wides[0], c.wide) << c.src;
    EXPECT_EQ(ts.highs[0], c.high) << c.src;
    EXPECT_EQ(ts.end(0), c.end) << c.src;
  }
  // A dot belongs to the number only when a digit follows it. That keeps ranges such as 1..5 and
  // field access such as 1.len apart from floats.
  EXPECT_EQ(summary("1..5 1.len 1.5.x"), "2:1 117:.. 2:5 2:1 141:. 1:len 5:1.5 141:. 1:x");
}

// The form kept in vals decides how token_string reads the text: 0 is a plain string with all
// escapes, 1 is triple-quoted and keeps backslashes as written, and 2 is backquoted, where only an
// escaped backquote or backslash is undone.
TEST(Lexer, StringContents) {
  struct {
    const char* src;
    int64_t form;
    // A std::string is needed because one row contains a zero byte, at which a C string would end.
    std::string contents;
  } cases[] = {
      {"\"\"", 0, ""},
      {"\"\"\"\"\"\"", 1, ""},
      {"\"\"\"a\\n\"b\"\"\"", 1, "a\\n\"b"},
      {"\"a\\xffb\"", 0, "a\xff" "b"},
      {"\"\\u{e9}\\u{1F600}\\u{41}\"", 0, "\xc3\xa9\xf0\x9f\x98\x80" "A"},
      {"\"\\n\\r\\t\\0\\e\\\\\\\"\\'\"", 0, std::string("\n\r\t\0\x1b\\\"'", 8)},
      {"\"line\nbreak\"", 0, "line\nbreak"},
      {"`a\\`b\\\\c\\n`", 2, "a`b\\c\\n"},
      {"`a\\b`", 2, "a\\b"},  // a lone backslash stays
  };
  for (const auto& c : cases) {
    TokenStream ts = lex(c.src, 0);
    ASSERT_EQ(ts.kinds[0], G_T_STR) << c.src;
    EXPECT_EQ(ts.vals[0], c.form) << c.src;
    EXPECT_EQ(token_string(ts, 0), c.contents) << c.src;
  }
  // Two double quotes followed by another byte are an empty plain string.
  EXPECT_EQ(summary("\"\"x"), "3:\"\" 1:x");
}

TEST(Lexer, InterpolationParts) {
  // The second expression holds closing parentheses inside a string, a character literal and a
  // nested interpolation. None of them may end the part; only the one that balances its opening
  // does.
  std::string src = "s(\"a\\tb\\(x)c\\(f(\")\", ')', \"\\(y)\")\nz)\") q";
  TokenStream ts = lex(src, 0);
  ASSERT_EQ(ts.kinds[2], G_T_ISTR);
  EXPECT_EQ(ts.lines[2], 2);
  EXPECT_EQ(ts.vals[2], 0);
  // Kind 0 is literal text, 1 an expression and -1 the end of one string's list. Text and
  // expressions alternate, with text at both ends even when it is empty.
  EXPECT_EQ(ts.part_kinds, (std::vector<int64_t>{0, 1, 0, 1, 0, -1}));
  EXPECT_EQ(ts.part_texts, (std::vector<std::string>{"a\tb", "c", ""}));
  // For a text part the start is an index into part_texts, whereas for an expression it is a byte
  // offset in the source. Code must check the part's kind before using it.
  EXPECT_EQ(ts.part_starts[0], 0);
  EXPECT_EQ(ts.part_starts[2], 1);
  EXPECT_EQ(ts.part_starts[4], 2);
  EXPECT_EQ(src.substr(ts.part_starts[1], ts.part_ends[1] - ts.part_starts[1]), "x");
  EXPECT_EQ(src.substr(ts.part_starts[3], ts.part_ends[3] - ts.part_starts[3]),
            "f(\")\", ')', \"\\(y)\")\nz");
  EXPECT_EQ(ts.part_lines, (std::vector<int64_t>{1, 1, 1, 1, 2, 2}));
  // A second interpolated string's parts follow; its value indexes them.
  TokenStream two = lex("\"\\(a)\\(b)\" \"\\(c)\"", 0);
  EXPECT_EQ(two.vals[0], 0);
  // The first string fills six entries: three texts, two expressions and the end mark. The second
  // string's list therefore begins at 6.
  EXPECT_EQ(two.vals[1], 6);
  EXPECT_EQ(two.part_texts, (std::vector<std::string>{"", "", "", "", ""}));
  // The parser lexes an expression part into the same stream.
  int64_t n = two.size();
  // Passing the part's own line keeps the lines of the appended tokens right when the expression
  // does not stand on the first line of the source.
  lex_into(two, two.part_starts[1], two.part_ends[1], two.part_lines[1]);
  EXPECT_EQ(two.text(n), "a");
  EXPECT_EQ(two.kinds[n + 1], G_T_EOF);

  // Interpolations nested very deeply are passed over as the outer part's
  // text, however deep they go; left open, they are unterminated where the
  // outer part opens.
  const int depth = 200000;
  std::string deep;
  // Each level opens with three bytes, and the second loop closes it with two. A scanner that
  // called itself for each level could exhaust the stack at this depth.
  for (int i = 0; i < depth; i++) deep += "\"\\(";
  deep += "\n";
  for (int i = 0; i < depth; i++) deep += ")\"";
  TokenStream d = lex(deep, 0);
  ASSERT_EQ(d.kinds[0], G_T_ISTR);
  EXPECT_EQ(d.lines[0], 2);
  EXPECT_EQ(d.part_kinds, (std::vector<int64_t>{0, 1, 0, -1}));
  EXPECT_EQ(d.part_starts[1], 3);
  // The outer expression runs from byte 3, after its opening, to just before the final parenthesis
  // and quote. Everything between is left unlexed as one part.
  EXPECT_EQ(d.part_ends[1], static_cast<int64_t>(deep.size()) - 2);
  try {
    lex(deep.substr(0, deep.size() - 2), 0);
    ADD_FAILURE() << "no error for an open interpolation";
  } catch (const Diagnostic& g) {
    EXPECT_EQ(g.code, "E0104");
    EXPECT_EQ(g.line, 1);
  }
}

// The value is the code point, whether it is written as UTF-8 or as an escape. Three quotes in a
// row are the quote character itself, 39.
TEST(Lexer, Characters) {
  struct {
    const char* src;
    int64_t val;
  } cases[] = {
      {"'a'", 97},         {"'\xc3\xa9'", 233},     {"'\\u{1F600}'", 128512},
      {"'\\xff'", 255},    {"'''", 39},             {"'\\''", 39},
      {"'\\n'", 10},       {"'\xf0\x9f\x98\x80'", 128512}, {"'\\e'", 27},
  };
  for (const auto& c : cases) {
    TokenStream ts = lex(c.src, 0);
    EXPECT_EQ(ts.kinds[0], G_T_CHAR) << c.src;
    EXPECT_EQ(ts.vals[0], c.val) << c.src;
    // The end is counted in bytes and includes both quotes, so a two-byte character gives a token
    // of length 4.
    EXPECT_EQ(ts.end(0), static_cast<int64_t>(std::string(c.src).size())) << c.src;
  }
}

// A raw line feed inside a character literal counts as a line, in the main
// loop and when an interpolation is scanned, so later tokens keep their lines.
TEST(Lexer, LineFeedsInCharacterLiterals) {
  struct {
    const char* src;
    std::vector<int64_t> lines;  // of every token before the end tokens
  } cases[] = {
      {"let c = '\n';\nx", {1, 1, 1, 2, 2, 3}},
      {"'\xc3\n' y", {2, 2}},
      {"\"\\(f('\n'))\" z", {2, 2}},
      {"\"\\(f('\\\n'))\"\nz", {2, 3}},
  };
  for (const auto& c : cases) {
    TokenStream ts = lex(c.src, 0);
    std::vector<int64_t> got;
    for (int64_t i = 0; i < ts.size() && ts.kinds[i] != G_T_EOF; i++) got.push_back(ts.lines[i]);
    EXPECT_EQ(got, c.lines) << c.src;
  }
}

TEST(Lexer, Errors) {
  // Messages quote the offending escape first, and this shared ending begins with the closing
  // quote mark. The raw string keeps the listed backslashes as they are shown to the user.
  const std::string unknown_tail =
      R"(': the escapes are \n \r \t \0 \\ \" \' \e, \xHH (two hex digits) and \u{H} (1 to 6 hex digits: a code point), and \( interpolates)";
  const std::string scalar_tail =
      "' is not a Unicode scalar value: past 10FFFF, or a surrogate (D800-DFFF)";
  // Several rows sit one step past a limit. 340282366920938463463374607431768211456 is 2 to the
  // power 128, one more than the largest integer accepted, and 9223372036854775808ns is one
  // nanosecond past INT64_MAX. In the row with a comment inside an interpolation, the parenthesis
  // in the comment is counted, so the string stays open.
  struct {
    std::string src;
    const char* code;
    int64_t line;
    std::string message;
  } cases[] = {
      {"a\n@", "E0103", 2, "unexpected character"},
      {"$", "E0103", 1, "unexpected character"},
      {"a \\ b", "E0103", 1, "unexpected character"},
      {"ab\xc3\xa9", "E0103", 1, "unexpected character"},
      {"\x0c", "E0103", 1, "unexpected character"},
      {"\x0b", "E0103", 1, "unexpected character"},
      {"\x7f", "E0103", 1, "unexpected character"},
      {"x\n\n/* a\n\n\n\n\n\n\n", "E0106", 10, "unterminated block comment"},
      // An unterminated literal is reported on the line where it (or its
      // interpolation part) opens, not at the end of the file.
      {"\"abc\n\n", "E0104", 1, "unterminated string literal"},
      {"a\nb = \"abc\n\nc\n", "E0104", 2, "unterminated string literal"},
      {"\"\"\"abc\"\"\n", "E0104", 1, "unterminated string literal"},
      {"\n\n\"\"\"a\n\nb\n", "E0104", 3, "unterminated string literal"},
      {"`abc\\`", "E0104", 1, "unterminated string literal"},
      {"x\n`a\nb\n", "E0104", 2, "unterminated string literal"},
      {"\"\\(f(\n\"x\n)\"", "E0104", 1, "unterminated string literal"},
      {"\"a\nb \\(f(\n\"x\n)\"", "E0104", 2, "unterminated string literal"},
      {"\"\\(a /* ( */ )\"\n", "E0104", 1, "unterminated string literal"},
      {"\"\\(')\"", "E0104", 1, "unterminated string literal"},
      {"'", "E0105", 1, "unterminated character literal"},
      {"'\\", "E0105", 1, "unterminated character literal"},
      {"''x", "E0105", 1, "unterminated character literal"},
      {"\n'ab'", "E0105", 2, "unterminated character literal"},
      {"'a", "E0105", 1, "unterminated character literal"},
      {"\"\\u00e9\"", "E0127", 1, R"('\u' takes its code point in braces: \u{e9}, \u{1F600})"},
      {"\"\\u{D800}\"", "E0127", 1, "'\\u{D800}" + scalar_tail},
      {"\"\\u{110000}\"", "E0127", 1, "'\\u{110000}" + scalar_tail},
      {"\"\\u{}\"", "E0127", 1, "unknown escape '\\u{}" + unknown_tail},
      {"\"\\u{1234567}\"", "E0127", 1, "unknown escape '\\u{1234567}" + unknown_tail},
      {"\"\\u{12\"", "E0127", 1, "unknown escape '\\u{12" + unknown_tail},
      {"\"\\x4\"", "E0127", 1, "unknown escape '\\x4" + unknown_tail},
      {"\"\\q\"", "E0127", 1, "unknown escape '\\q" + unknown_tail},
      {"\"\\\xc3\xa9\"", "E0127", 1, "unknown escape '\\\xc3\xa9" + unknown_tail},
      {"\n\"\\\t\"", "E0127", 2, "unknown escape '\\ followed by byte 9" + unknown_tail},
      {"'\\('", "E0127", 1, "unknown escape '\\(" + unknown_tail},
      {"0x1" + std::string(32, '0'), "E0107", 1, "integer literal has more than 128 bits"},
      {"340282366920938463463374607431768211456", "E0107", 1, "integer literal too large"},
      {"9223372036854775808ns", "E0107", 1, "literal too large"},
      {"10000000000s", "E0107", 1, "literal too large"},
      {"0x1.5", "E0108", 1, "a float literal is written in decimal"},
      {"0b1f32", "E0108", 1, "a float literal is written in decimal"},
      {"1.5u8", "E0109", 1, "a float literal cannot have an integer suffix"},
      {"1e3i64", "E0109", 1, "a float literal cannot have an integer suffix"},
      {"0xg", "E0110", 1, "unknown literal suffix 'g'"},
      {"1e", "E0110", 1, "unknown literal suffix 'e'"},
      {"1e+", "E0110", 1, "unknown literal suffix 'e'"},
      {"1sec", "E0110", 1, "unknown literal suffix 'sec'"},
      {"\n\n12abc", "E0110", 3, "unknown literal suffix 'abc'"},
      {"1KiB", "E0110", 1, "unknown literal suffix 'KiB'"},
      {"1e3ms", "E0111", 1,
       "a duration or size is written in decimal without an exponent (like 1.5s or 4kib)"},
      {"0x10ms", "E0111", 1,
       "a duration or size is written in decimal without an exponent (like 1.5s or 4kib)"},
      {"1.5ns", "E0112", 1, "a duration must be a whole number of nanoseconds"},
      {"0.5b", "E0112", 1, "a size must be a whole number of bytes"},
  };
  for (const auto& c : cases) {
    try {
      // An arbitrary nonzero file id is passed in so that the check on g.file proves it was
      // carried into the error and not left at a default.
      lex(c.src, 7);
      // This records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "no error for " << c.src;
    } catch (const Diagnostic& g) {
      EXPECT_EQ(g.code, c.code) << c.src;
      EXPECT_EQ(g.line, c.line) << c.src;
      EXPECT_EQ(g.message, c.message) << c.src;
      EXPECT_EQ(g.file, 7);
      // Lexical errors carry a line but no byte span, and -1 marks its absence.
      EXPECT_EQ(g.start, -1);
    }
  }
  // 10FFFF in braces is valid.
  EXPECT_EQ(lex("\"\\u{10FFFF}\"", 0).kinds[0], G_T_STR);
}

}  // namespace
}  // namespace kvc
