// Strings: counting, static strings, slices and frame parts, comparison,
// hashing and text of integers.
#include "rt_test_util.h"

// Each test stands alone: it builds counted strings from C literals with S, calls the runtime, and
// compares the text through T. Ownership is checked by reading reference counts after each step,
// so the order of retains, parts and releases matters within a test. Slices and frame parts can
// hold their parent, so their tests follow the parent's count. A trap ends the process with code
// 1, so those cases run under EXPECT_EXIT, which keeps the test process alive.
TEST(Str, PlainLayoutAndRelease) {
  Str *s = S("hello");
  EXPECT_EQ(STR_COUNT(s), 1);
  EXPECT_EQ(STR_SIZE(s), 5 + 16);
  EXPECT_TRUE(STR_PLAIN(s));
  EXPECT_EQ(s->bytes[5], 0);
  EXPECT_EQ(rt_str_retain((u64)s), (u64)s);
  EXPECT_EQ(STR_COUNT(s), 2);
  rt_str_release((u64)s);
  EXPECT_EQ(STR_COUNT(s), 1);
  // Read before the last release, because s must not be touched once its count reaches zero. The
  // statistic grows by the block's size class, here that of 5 + 33 = 38 bytes, not by the 21 of
  // STR_SIZE.
  u64 freed = rt_heaps[0].stat_freed;
  rt_str_release((u64)s);
  EXPECT_EQ(rt_heaps[0].stat_freed, freed + rt_size_class(5 + 33));
}

TEST(Str, StaticZeroAndOddWordsAreNotCounted) {
  Str *e = RT_EMPTY;
  EXPECT_EQ(e->len, 0);
  EXPECT_EQ(STR_COUNT(e), -1);
  EXPECT_EQ(rt_str_retain((u64)e), (u64)e);
  rt_str_release((u64)e);
  EXPECT_EQ(STR_COUNT(e), -1);
  EXPECT_EQ(rt_str_retain(0), 0u);
  // An odd word cannot be the address of an aligned Str, so it must come back unchanged without
  // being followed.
  EXPECT_EQ(rt_str_retain(0x1235), 0x1235u);
  rt_str_release(0);
  rt_str_release(0x1235);
}

TEST(Str, Substr) {
  Str *s = S("abcde");
  // Out-of-range requests are clamped, not trapped: 3 with 10 stops at the end, and -2 with 2
  // moves the start to 0 but still takes two bytes.
  struct { i64 start, n; const char *want; } cases[] = {
      {3, 10, "de"}, {-2, 2, "ab"}, {9, 1, ""}, {0, 5, "abcde"}, {1, -1, ""},
  };
  for (auto &c : cases) EXPECT_EQ(T(rt_substr(s, c.start, c.n)), c.want) << c.start;
}

TEST(Str, PartsAreSelfCopyOrSlice) {
  Str *s = S("0123456789abcdefghij");  // 20 bytes
  EXPECT_EQ(rt_str_part(s, 0, 20), s);
  EXPECT_EQ(STR_COUNT(s), 2);
  // 16 bytes become a slice that holds s, while the 8 bytes taken below are copied and leave its
  // count alone.
  Str *sl = rt_str_part(s, 2, 18);
  EXPECT_FALSE(STR_PLAIN(sl));
  EXPECT_EQ(sl->parent, s);
  EXPECT_EQ(STR_COUNT(s), 3);
  EXPECT_EQ(T(sl), "23456789abcdefgh");
  // A slice of a slice points at the plain parent.
  Str *sl2 = rt_str_slice(sl, 0, 16);
  // The full range of a slice returns that slice with one more reference, hence the two releases
  // below; the second drops its hold on s, from 3 to 2.
  EXPECT_EQ(sl2, sl);
  Str *cp = rt_str_part(s, 2, 10);
  EXPECT_TRUE(STR_PLAIN(cp));
  EXPECT_EQ(T(cp), "23456789");
  rt_str_release((u64)sl);
  rt_str_release((u64)sl);
  EXPECT_EQ(STR_COUNT(s), 2);
}

TEST(Str, PartChecks) {
  Str *s = S("a\xc3\xa9z");  // a, e-acute (2 bytes), z
  EXPECT_EQ(T(rt_str_part(s, 1, 3)), "\xc3\xa9");
  EXPECT_EQ(T(rt_str_part(s, 3, 4)), "z");
  // The character occupies bytes 1 and 2, so an end of 2 would split it.
  EXPECT_EXIT(rt_str_part(s, 1, 2), testing::ExitedWithCode(1),
              "trap: a string part starts or ends inside a character \\(s\\[a..b\\]: at its first bytes\\)");
  EXPECT_EXIT(rt_str_part(s, 0, 5), testing::ExitedWithCode(1), "trap: index out of bounds");
  EXPECT_EXIT(rt_str_part(s, 3, 2), testing::ExitedWithCode(1), "trap: index out of bounds");
  EXPECT_EXIT(rt_str_index(s, -1), testing::ExitedWithCode(1), "trap: index out of bounds");
}

TEST(Str, FrameParts) {
  Str *s = S("0123456789abcdefghij");
  i64 w[6];
  Str *p = rt_str_part_in(w, s, 1, 16, 1);  // 15 bytes, holds its parent
  EXPECT_EQ(p, (Str *)&w[2]);
  EXPECT_EQ(w[0], -2);
  EXPECT_EQ(STR_COUNT(s), 2);
  // A part lives in w, so retaining it must give something that outlives the frame: a plain copy
  // for these 15 bytes, a slice holding s for the 16 below.
  Str *kept = (Str *)rt_str_retain((u64)p);
  EXPECT_TRUE(STR_PLAIN(kept));
  EXPECT_EQ(T(kept), "123456789abcdef");
  // C string of a part not followed by NUL makes a cached copy.
  EXPECT_STREQ(rt_str_c(p), "123456789abcdef");
  EXPECT_NE(w[5], 0);
  rt_str_release((u64)p);  // ends the part
  EXPECT_EQ(STR_COUNT(s), 1);
  EXPECT_EQ(w[4], 0);
  EXPECT_EQ(w[5], 0);
  rt_part_end(p);  // a second end does nothing

  Str *q = rt_str_part_in(w, s, 2, 18, 0);  // 16 bytes, borrows
  EXPECT_EQ(w[0], -3);
  Str *sl = (Str *)rt_str_retain((u64)q);
  EXPECT_FALSE(STR_PLAIN(sl));
  EXPECT_EQ(STR_COUNT(s), 2);
  // q never counted on s, so ending it leaves the reference held by sl.
  rt_part_end(q);
  EXPECT_EQ(STR_COUNT(s), 2);
  rt_str_release((u64)sl);
  EXPECT_EQ(STR_COUNT(s), 1);
}

TEST(Str, Compare) {
  // Bytes compare as unsigned and the result is their difference, not just a sign: 255 - 97 = 158.
  struct { const char *a, *b; i64 want; } cases[] = {
      {"ab", "abc", -1}, {"abc", "ab", 1}, {"b", "a", 1}, {"a", "b", -1}, {"same", "same", 0},
      {"\xff", "a", 0xff - 'a'},
  };
  for (auto &c : cases) EXPECT_EQ(rt_str_cmp(S(c.a), S(c.b)), c.want) << c.a << " " << c.b;
  EXPECT_EQ(rt_str_eq(S("xy"), S("xy")), 1);
  EXPECT_EQ(rt_str_eq(S("xy"), S("xz")), 0);
  EXPECT_EQ(rt_str_eq0(nullptr, nullptr), 1);
  EXPECT_EQ(rt_str_eq0(S("x"), nullptr), 0);
}

TEST(Str, Hashes) {
  EXPECT_EQ(rt_str_hash(nullptr), 7u);
  // With no bytes to fold in, the FNV-1a start value stays as it is, and mixing in a length of 0
  // changes nothing.
  EXPECT_EQ(rt_str_hash(RT_EMPTY), rt_hash_int(0xCBF29CE484222325ull));
  EXPECT_EQ(rt_hash_int(2), 2 * 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(rt_hash_mix(1, 3), ((1ull << 5) ^ 3) * 0x9E3779B97F4A7C15ull);
  // FNV-1a of "a" is 0xaf63dc4c8601ec8c.
  EXPECT_EQ(rt_mem_hash("a", 1), rt_hash_int(0xaf63dc4c8601ec8cull ^ 1));
}

TEST(Str, ParseInt) {
  // Parsing stops at the first non-digit and wraps on overflow: 2^64 + 1 gives 1.
  struct { const char *t; i64 want; } cases[] = {
      {"-12x", -12}, {"-", 0}, {"x12", 0}, {"", 0}, {"0042", 42}, {"18446744073709551617", 1},
  };
  for (auto &c : cases) EXPECT_EQ(rt_parse_int(S(c.t)), c.want) << c.t;
}

TEST(Str, IntegerText) {
  EXPECT_EQ(T(rt_itos(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(T(rt_itos(0)), "0");
  EXPECT_EQ(T(rt_itos(-7)), "-7");
  EXPECT_EQ(T(rt_utos(UINT64_MAX)), "18446744073709551615");
}

TEST(Str, MakingStrings) {
  EXPECT_EQ(T(rt_char_utf8(0xD800)), "\xef\xbf\xbd");
  EXPECT_EQ(T(rt_char_utf8(0x10FFFF)), "\xf4\x8f\xbf\xbf");
  EXPECT_EQ(T(rt_char_utf8(0x110000)), "\xef\xbf\xbd");
  EXPECT_EQ(T(rt_char_utf8(0xE9)), "\xc3\xa9");
  // Only the low byte counts: 0x141 becomes 0x41.
  EXPECT_EQ(T(rt_char_str(0x141)), "A");
  EXPECT_EQ(T(rt_cstrn_to_str("abc\0def", 7)), "abc");
  EXPECT_EQ(T(rt_cstrn_to_str("abcdef", 2)), "ab");
  EXPECT_EQ(T(rt_str_concat(S("ab"), S("cd"))), "abcd");
  Str *sl = rt_str_part(S("0123456789abcdefghij"), 1, 19);
  Str *d = rt_str_detach(sl);
  EXPECT_TRUE(STR_PLAIN(d));
  EXPECT_EQ(T(d), T(sl));
}

TEST(Str, BadLengthsTrapBeforeAllocating) {
  // The length itself must be checked, not the block size: -1 + 33 is 32, which looks valid.
  struct { i64 n; bool box; const char *msg; } cases[] = {
      {-1, false, "^trap: invalid string length \\(negative, or too large\\)\n"},
      {-20, false, "^trap: invalid string length"},
      {INT64_MIN, false, "^trap: invalid string length"},
      {(i64)1 << 40, false, "^trap: invalid string length"},
      {-1, true, "^trap: invalid box size \\(negative, or too large\\)\n"},
      {-17, true, "^trap: invalid box size"},
      {INT64_MAX, true, "^trap: invalid box size"},
  };
  for (auto &c : cases)
    EXPECT_EXIT(c.box ? (void)rt_box_new(c.n) : (void)rt_str_new(c.n), testing::ExitedWithCode(1), c.msg) << c.n;
  EXPECT_EQ(rt_str_new(0)->len, 0);
}
