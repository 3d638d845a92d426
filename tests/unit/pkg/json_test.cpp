// The JSON reader and writer: documents that parse, documents that are
// refused with their error offset, string decoding, numbers, accessors,
// the writer and the nesting limit.
#include <gtest/gtest.h>

#include "pkg/json.h"

namespace kvc {
namespace {

TEST(Json, GoodDocumentsWriteBackCompact) {
  struct Case {
    const char* in;
    const char* out;
    int64_t nodes;
  };
  const Case cases[] = {
      {"{}", "{}", 1},
      {"[]", "[]", 1},
      {" \t\r\n null \n", "null", 1},
      {"true", "true", 1},
      {"false", "false", 1},
      {"\"\"", "\"\"", 1},
      {"{\"a\":1}", "{\"a\":1}", 3},
      {"{ \"a\" : [1, 2] }", "{\"a\":[1,2]}", 5},
      {"[[[]],{},\"x\",-0.5e+3,true]", "[[[]],{},\"x\",-0.5e+3,true]", 7},
      {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}", 5},
      // numbers are kept as written, unchecked
      {"[-, 01, 1.2.3e+-]", "[-,01,1.2.3e+-]", 4},
      {"-9223372036854775808", "-9223372036854775808", 1},
      {"{\"k\":{\"l\":[null]}}", "{\"k\":{\"l\":[null]}}", 6},
  };
  for (const Case& c : cases) {
    JsonDoc d = json_parse(c.in);
    EXPECT_EQ(d.error, -1) << c.in;
    EXPECT_EQ(d.size(), c.nodes) << c.in;
    EXPECT_EQ(json_text(d, 0), c.out) << c.in;
  }
}

TEST(Json, NodeLayoutOfAnObject) {
  JsonDoc d = json_parse("{\"a\":1}");
  ASSERT_EQ(d.size(), 3);
  EXPECT_EQ(json_kind(d, 0), J_OBJECT);
  EXPECT_EQ(d.child[0], 1);
  EXPECT_EQ(d.kind[1], J_NULL);  // the member node
  EXPECT_EQ(json_raw(d, 1), "a");
  EXPECT_EQ(d.child[1], 2);
  EXPECT_EQ(json_raw(d, 2), "1");
  EXPECT_EQ(json_get(d, 0, "a"), 2);
  JsonDoc e = json_parse("[]");
  EXPECT_EQ(e.child[0], -1);
  EXPECT_EQ(e.count[0], 0);
}

TEST(Json, RefusedDocumentsGiveTheirOffset) {
  struct Case {
    std::string in;
    int64_t at;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 3},
      {"1 2", 2},
      {"[1,]", 3},
      {"{\"a\":1,}", 7},
      {"[1 2]", 3},
      {"{\"a\" 1}", 5},
      {"[1", 2},
      {"{\"a\":1", 6},
      {"{", 1},
      {"{1:2}", 1},
      {"nullx", 4},
      {"nul", 0},
      {"]", 0},
      {"\"abc", 4},
      {"\"ab\\", 4},
      {"\"\\u12G4\"", 3},
      {"\"\\u12\"", 3},
      {"\"\\u1", 3},
      {"\"\\ud83d\\u12\"", 9},
      {"\"\\u0041\\u00\\u0030\"", 9},
      {"\xEF\xBB\xBF{}", 0},  // a byte-order mark is not white space
      {"{} x", 3},
  };
  for (const Case& c : cases) {
    JsonDoc d = json_parse(c.in);
    EXPECT_EQ(d.error, c.at) << c.in;
    EXPECT_EQ(d.size(), 0) << c.in;
  }
  // An erroneous document answers like one without nodes.
  JsonDoc bad = json_parse("[1,]");
  EXPECT_EQ(json_kind(bad, 0), J_NULL);
  EXPECT_EQ(json_get(bad, 0, "a"), -1);
  EXPECT_EQ(json_len(bad, 0), 0);
  EXPECT_EQ(json_text(bad, 0), "null");
}

TEST(Json, NeverReadsPastTheEndOfItsInput) {
  // Each text is a prefix of a good document held in the same buffer: the
  // bytes after the view must not complete it.
  const std::string whole = "{\"k\":[true,\"\\ud83d\\ude00\",-12]}";
  for (size_t n = 0; n < whole.size(); ++n) {
    JsonDoc d = json_parse(std::string_view(whole).substr(0, n));
    EXPECT_NE(d.error, -1) << n;
    EXPECT_LE(d.error, static_cast<int64_t>(n)) << n;
  }
  EXPECT_EQ(json_parse(whole).error, -1);
}

TEST(Json, StringEscapesDecode) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"\"\\ud83d\"", "\xED\xA0\xBD"},
      // a high surrogate before an escape that is no low surrogate stands
      // alone, and the second escape is read on its own
      {"\"\\ud83d\\u0041\"", "\xED\xA0\xBD" "A"},
      {"\"\\ud83d\\ud83d\\ude00\"", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
      {"\"\\b\\f\\n\\r\\t\\/\\\\\\\"\"", "\b\f\n\r\t/\\\""},
      {"\"a\\qb\"", "aqb"},
      {"\"a\tb\nc\"", "a\tb\nc"},
      {"\"\\u007F\\u07FF\\uFFFF\"", "\x7F\xDF\xBF\xEF\xBF\xBF"},
      {"\"\xff\xfe\"", "\xff\xfe"},
  };
  for (const Case& c : cases) {
    JsonDoc d = json_parse(c.in);
    ASSERT_EQ(d.error, -1) << c.in;
    EXPECT_EQ(json_str(d, 0), c.out) << c.in;
  }
}

TEST(Json, NumbersAndIntegers) {
  struct Case {
    const char* in;
    int64_t value;
  };
  const Case cases[] = {
      {"12.5e3", 12},
      {"-0042", -42},
      {"1e3", 1},
      {"-", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775807", -INT64_MAX},
      // beyond the range the magnitude is clamped
      {"9223372036854775808", INT64_MAX},
      {"123456789012345678901234567890", INT64_MAX},
      {"-99999999999999999999", -INT64_MAX},
  };
  for (const Case& c : cases) {
    JsonDoc d = json_parse(c.in);
    ASSERT_EQ(d.error, -1) << c.in;
    EXPECT_EQ(json_kind(d, 0), J_NUMBER);
    EXPECT_EQ(json_raw(d, 0), c.in);
    EXPECT_EQ(json_int(d, 0), c.value) << c.in;
    EXPECT_EQ(json_str(d, 0), "");
  }
  JsonDoc s = json_parse("\"7\"");
  EXPECT_EQ(json_int(s, 0), 0);
}

TEST(Json, Accessors) {
  JsonDoc d = json_parse("{\"a\":{\"b\":true},\"\":{\"\":{\"c\":5}},\"arr\":[5,6]}");
  ASSERT_EQ(d.error, -1);
  EXPECT_EQ(json_kind(d, json_path(d, 0, "a.b")), J_TRUE);
  EXPECT_TRUE(json_bool(d, json_path(d, 0, "a.b")));
  EXPECT_EQ(json_path(d, 0, "a.c"), -1);
  EXPECT_EQ(json_path(d, 0, "x.b"), -1);
  EXPECT_EQ(json_path(d, 0, "a.b.c"), -1);
  EXPECT_EQ(json_int(d, json_path(d, 0, "..c")), 5);
  int64_t arr = json_get(d, 0, "arr");
  EXPECT_EQ(json_path(d, arr, "b"), -1);
  EXPECT_EQ(json_len(d, arr), 2);
  EXPECT_EQ(json_int(d, json_at(d, arr, 1)), 6);
  EXPECT_EQ(json_at(d, arr, 2), -1);
  EXPECT_EQ(json_at(d, arr, -1), -1);
  EXPECT_EQ(json_at(d, 0, 0), -1);
  EXPECT_EQ(json_len(d, 0), 3);
  EXPECT_EQ(json_len(d, json_at(d, arr, 0)), 0);
  for (int64_t missing : {int64_t{-1}, int64_t{999}}) {
    EXPECT_EQ(json_kind(d, missing), J_NULL);
    EXPECT_EQ(json_get(d, missing, "a"), -1);
    EXPECT_EQ(json_len(d, missing), 0);
    EXPECT_EQ(json_str(d, missing), "");
    EXPECT_EQ(json_int(d, missing), 0);
    EXPECT_FALSE(json_bool(d, missing));
    EXPECT_EQ(json_text(d, missing), "null");
  }
}

// What a JSON-RPC peer reads is valid UTF-8: a surrogate kept from a lone
// \uD800 escape goes back out as that escape, a stray byte as \uFFFD, and
// well-formed UTF-8 (up to four bytes) as it is.
TEST(Json, QuoteUtf8WritesOnlyValidUtf8) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xED\xA0\x80" "x", "\"\\ud800x\""},
      {"a\xFF" "b\xC3", "\"a\\ufffdb\\ufffd\""},
      {"\xE0\x80\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const Row& r : rows) EXPECT_EQ(json_quote_utf8(r.in), r.out) << r.in;
  // The lone surrogate that the reader decodes is echoed as it came.
  JsonDoc d = json_parse("\"\\ud800x\"");
  ASSERT_EQ(d.error, -1);
  EXPECT_EQ(json_quote_utf8(json_str(d, 0)), "\"\\ud800x\"");
}

TEST(Json, QuoteEscapesAndRoundTrips) {
  EXPECT_EQ(json_quote(std::string("\"\\\n\x01\xC3\xA9", 6)),
            "\"\\\"\\\\\\n\\u0001\xC3\xA9\"");
  EXPECT_EQ(json_quote("\b\f\x1b\r\t/\x7f"), "\"\\u0008\\u000c\\u001b\\r\\t/\x7f\"");
  // Every byte value goes through the writer and back unchanged.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  all += '\0';
  JsonDoc d = json_parse(json_quote(all));
  ASSERT_EQ(d.error, -1);
  EXPECT_EQ(json_str(d, 0), all);
  // A document written out reads back to the same text.
  const char* doc = "{\"k\\n\":[1,{\"x\":\"\\u0007q\\\"\"},[],null,false],\"z\":-1.5E2}";
  JsonDoc a = json_parse(doc);
  ASSERT_EQ(a.error, -1);
  std::string once = json_text(a, 0);
  JsonDoc b = json_parse(once);
  ASSERT_EQ(b.error, -1);
  EXPECT_EQ(json_text(b, 0), once);
  EXPECT_EQ(json_str(b, json_path(b, 0, "k\n")), "");
  EXPECT_EQ(json_kind(b, json_get(b, 0, "k\n")), J_ARRAY);
}

TEST(Json, NestingIsLimited) {
  auto nested = [](int64_t depth, char open, char close) {
    return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
  };
  JsonDoc ok = json_parse(nested(kJsonMaxDepth, '[', ']'));
  EXPECT_EQ(ok.error, -1);
  EXPECT_EQ(ok.size(), kJsonMaxDepth);
  EXPECT_EQ(json_text(ok, 0), nested(kJsonMaxDepth, '[', ']'));
  JsonDoc deep = json_parse(nested(kJsonMaxDepth + 1, '[', ']'));
  EXPECT_EQ(deep.error, kJsonMaxDepth);
  EXPECT_TRUE(deep.too_deep);
  std::string objs;
  for (int64_t i = 0; i <= kJsonMaxDepth; ++i) objs += "{\"a\":";
  JsonDoc o = json_parse(objs + "1" + std::string(static_cast<size_t>(kJsonMaxDepth + 1), '}'));
  EXPECT_EQ(o.error, 5 * kJsonMaxDepth);
  EXPECT_TRUE(o.too_deep);
  // Far deeper input is refused the same way, without exhausting the stack.
  JsonDoc huge = json_parse(std::string(1000000, '['));
  EXPECT_EQ(huge.error, kJsonMaxDepth);
}

}  // namespace
}  // namespace kvc
