// Arrays and text buffers: growth, pops, bounds, and the text appends.
#include <cstring>
#include <vector>

#include "rt_test_util.h"

TEST(Arr, GrowthByDoubling) {
  Arr *a = rt_arr_new(0, 8);
  EXPECT_EQ(a->cap, 4);
  for (u64 i = 0; i < 4; i++) rt_arr_push8(a, i * 10);
  EXPECT_EQ(a->cap, 4);
  rt_arr_push8(a, 40);
  EXPECT_EQ(a->cap, 8);
  EXPECT_EQ(a->len, 5);
  for (i64 i = 0; i < 5; i++) EXPECT_EQ(rt_arr_get(a, i), (u64)i * 10);
  EXPECT_EQ(rt_arr_push8d(a, 99, 2), 3);  // the caller's length wins
  EXPECT_EQ(rt_arr_get(a, 2), 99u);
  EXPECT_EQ(rt_arr_push8l(a, 7, 0), 4);
  rt_arr_free(a);
  Arr *b = rt_arr_new(6, 1);
  EXPECT_EQ(b->cap, 6);
  rt_arr_push1(b, 0x1ff);
  EXPECT_EQ(b->data[6], 0xff);
  EXPECT_EQ(b->data[5], 0);
}

// An array that cannot grow in place (a block is taken after each of its
// growths): past RT_MAP_MIN its data moves into a mapping of its own and
// grows by moving the mapping's pages. The contents stay, the bytes past
// the length are zero, the statistics count every block, and the last
// free unmaps it.
TEST(Arr, GrowthPastAMappingsSizeMovesThePagesAndKeepsTheContents) {
  i64 live = rt_mem_stat(0) - rt_mem_stat(2);
  Arr *a = rt_arr_new(0, 8);
  std::vector<void *> pins;
  const u64 n = 300000;  // 2.4 MB
  for (u64 i = 0; i < n; i++) {
    i64 cap = a->cap;
    rt_arr_push8(a, i * 3);
    if (a->cap != cap) pins.push_back(rt_alloc(8192));
  }
  ASSERT_TRUE(rt_mapped(a->data, a->cap * 8));
  bool same = true;
  for (u64 i = 0; i < n; i++) same = same && rt_arr_get(a, (i64)i) == i * 3;
  EXPECT_TRUE(same);
  bool zero = true;
  for (i64 i = a->len; i < a->cap; i++) zero = zero && ((u64 *)a->data)[i] == 0;
  EXPECT_TRUE(zero);
  EXPECT_EQ(rt_mem_stat(0) - rt_mem_stat(2),
            live + (i64)rt_size_class(48) + a->cap * 8 + (i64)pins.size() * 8192);
  // Emptied and grown again: the same mapping serves while it has room.
  u8 *at = a->data;
  while (a->len) rt_arr_pop(a);
  for (u64 i = 0; i < n; i++) rt_arr_push8(a, i + 1);
  EXPECT_EQ(a->data, at);
  EXPECT_EQ(rt_arr_get(a, (i64)n - 1), n);
  u8 *data = a->data;
  i64 bytes = a->cap * 8;
  rt_arr_free(a);
  EXPECT_FALSE(rt_mapped(data, bytes));
  for (void *p : pins) rt_free(p, 8192);
  EXPECT_EQ(rt_mem_stat(0) - rt_mem_stat(2), live);
}

// An array that could go on growing in the heap (nothing taken after it)
// still moves into a mapping of its own past RT_MAP_MIN, and grows there by
// moving pages: growth never copies a large block out of the heap whole.
TEST(Arr, GrowthInPlaceStopsAtAMappingsSize) {
  Arr *a = rt_arr_new(0, 8);
  bool heap_past_map_min = false;
  for (u64 i = 0; i < 300000; i++) {
    rt_arr_push8(a, i);
    heap_past_map_min = heap_past_map_min || (a->cap * 8 >= RT_MAP_MIN && !rt_mapped(a->data, a->cap * 8));
  }
  EXPECT_FALSE(heap_past_map_min);
  EXPECT_EQ(rt_arr_get(a, 299999), 299999u);
  rt_arr_free(a);
}

// A freed mapping serves the next array that moves into one: it takes the
// longest kept (this one, longer than any an earlier test left) and grows
// in it without moving, and reads zero wherever the array before it wrote.
namespace {
Arr *mapped_array(u64 n, u64 mark, std::vector<void *> &pins) {
  Arr *a = rt_arr_new(0, 8);
  for (u64 i = 0; i < n; i++) {
    i64 cap = a->cap;
    rt_arr_push8(a, i + mark);
    if (a->cap != cap) pins.push_back(rt_alloc(8192));
  }
  return a;
}
}  // namespace

TEST(Arr, AFreedMappingServesTheNextArrayZeroed) {
  i64 live = rt_mem_stat(0) - rt_mem_stat(2);
  std::vector<void *> pins;
  Arr *a = mapped_array(1 << 20, 7, pins);  // 8 MiB, every byte written
  ASSERT_EQ(a->len, a->cap);
  ASSERT_TRUE(rt_mapped(a->data, a->cap * 8));
  u8 *at = a->data;
  rt_arr_free(a);
  EXPECT_FALSE(rt_mapped(at, 1 << 23));
  Arr *b = mapped_array(300000, 1, pins);
  EXPECT_EQ(b->data, at);
  bool same = true, zero = true;
  for (i64 i = 0; i < b->len; i++) same = same && rt_arr_get(b, i) == (u64)i + 1;
  for (i64 i = b->len; i < b->cap; i++) zero = zero && ((u64 *)b->data)[i] == 0;
  EXPECT_TRUE(same);
  EXPECT_TRUE(zero);
  rt_arr_free(b);
  for (void *p : pins) rt_free(p, 8192);
  EXPECT_EQ(rt_mem_stat(0) - rt_mem_stat(2), live);
}

TEST(Arr, PopsAndBounds) {
  Arr *a = rt_arr_new(0, 8);
  rt_arr_push8(a, 5);
  EXPECT_EQ(rt_arr_pop(a), 5u);
  EXPECT_EQ(a->len, 0);
  EXPECT_EXIT(rt_arr_pop(a), testing::ExitedWithCode(1), "trap: pop from empty array");
  rt_arr_push8(a, 1);
  EXPECT_EXIT(rt_arr_get(a, -1), testing::ExitedWithCode(1), "trap: index out of bounds");
  EXPECT_EXIT(rt_arr_set(a, 1, 0), testing::ExitedWithCode(1), "trap: index out of bounds");
  EXPECT_EXIT(rt_arr_new(-1, 8), testing::ExitedWithCode(1),
              "trap: invalid array length \\(negative, or too large\\)");
  EXPECT_EXIT(rt_arr_new((i64)1 << 40, 1), testing::ExitedWithCode(1), "trap: invalid array length");
  // A length that fits, of elements whose bytes together pass a block's
  // most (or wrap 64 bits), traps before anything is allocated.
  EXPECT_EXIT(rt_arr_new((i64)1 << 30, (i64)1 << 20), testing::ExitedWithCode(1), "trap: invalid array length");
  EXPECT_EXIT(rt_arr_new((i64)1 << 39, (i64)1 << 48), testing::ExitedWithCode(1), "trap: invalid array length");
  EXPECT_EXIT(rt_div_zero(), testing::ExitedWithCode(1), "trap: division by zero");
  EXPECT_EXIT(rt_abort(), testing::ExitedWithCode(134), "");
  u64 *oob = rt_oob_payload(7, 3);
  EXPECT_EQ(oob[0], 7u);
  EXPECT_EQ(oob[1], 3u);
  EXPECT_EQ(oob[2], 0u);
}

TEST(Arr, SlotsAndStructElements) {
  Arr *a = rt_arr_new(0, 24);
  u64 *s = (u64 *)rt_arr_push_slot(a);
  s[0] = 1; s[2] = 3;
  EXPECT_EQ(a->len, 1);
  EXPECT_EQ((u64 *)rt_arr_pop_slot(a), s);
  EXPECT_EQ(a->len, 0);
}

TEST(Arr, ArenaArrays) {
  Arena *ar = rt_arena_new(4096);
  ASSERT_NE(ar, nullptr);
  ar->limit = ar->cur + 1024;  // a reserve block's limit
  u64 start = ar->cur;
  void *p = rt_arena_alloc(ar, 1);
  EXPECT_EQ((u64)p, start);
  EXPECT_EQ(ar->cur, start + 16);
  Arr *a = rt_arr_new_in(ar, 2, 8);
  EXPECT_EQ(a->arena, (u64)ar);
  for (int i = 0; i < 10; i++) rt_arr_push8(a, (u64)i);
  EXPECT_EQ(rt_arr_get(a, 11), 9u);
  rt_arr_free(a);  // arena arrays are not freed separately
  EXPECT_EQ(rt_arena_alloc(ar, (i64)(ar->limit - ar->cur)), (void *)(ar->limit - (ar->limit - ar->cur)));
  EXPECT_EXIT(rt_arena_alloc(ar, 1), testing::ExitedWithCode(1), "trap: reservation exceeded");
  EXPECT_EXIT(rt_arena_alloc(ar, -1), testing::ExitedWithCode(1), "trap: reservation exceeded");
  EXPECT_EXIT(rt_arena_alloc(ar, -32), testing::ExitedWithCode(1), "trap: reservation exceeded");
  EXPECT_EQ(rt_arena_free(ar), 0);
}

TEST(Arr, FixedArraysNeverGrow) {
  u64 store[4] = {0};
  Arr a = {4, 4, (u8 *)store, 8, 1, 0};
  EXPECT_EXIT(rt_arr_push8(&a, 1), testing::ExitedWithCode(1), "trap: ");
}

TEST(Arr, Conversions) {
  Arr *a = rt_str_to_arr(S("hey"));
  EXPECT_EQ(a->esize, 1);
  EXPECT_EQ(T(a), "hey");
  EXPECT_EQ(T(rt_arr_to_str(a)), "hey");
  Arr *b = rt_buf_new(0);
  EXPECT_EQ(b->cap, 0);
  rt_buf_add_byte(b, 'x');
  EXPECT_EQ(b->cap, 4);
}

static std::string dur(i64 ns) {
  Arr *b = rt_buf_new(8);
  rt_buf_add_dur(b, ns);
  return T(b);
}

TEST(Buf, Durations) {
  struct { i64 ns; const char *want; } cases[] = {
      {0, "0s"}, {3600000000000, "1h"}, {3600000000001, "3600.000000001s"}, {-1, "-1ns"},
      {172800000000000, "2d"}, {5400000000000, "90min"}, {61000000000, "61s"},
      {1500, "1.5us"}, {999, "999ns"}, {1500000000, "1.5s"}, {1050000000, "1.05s"},
      {2500000, "2.5ms"}, {INT64_MIN, "-9223372036.854775808s"},
  };
  for (auto &c : cases) EXPECT_EQ(dur(c.ns), c.want) << c.ns;
}

// Integers written by digit pairs into room made once: every length from
// 1 to 20 digits, on both sides of each power of ten, signed and unsigned,
// appended after text already in a buffer that must grow.
TEST(Buf, DecimalDigitsAroundEveryPowerOfTen) {
  u64 p = 1;
  for (int k = 0; k < 20; k++, p *= 10) {
    for (u64 v : {p - 1, p, p + 1, 2 * p - 1}) {
      Arr *b = rt_buf_new(1);
      rt_buf_add_cstr(b, "x");
      rt_buf_add_uint(b, v);
      EXPECT_EQ(T(b), "x" + std::to_string(v)) << v;
      if (v <= (u64)INT64_MAX) {
        Arr *c = rt_buf_new(0);
        rt_buf_add_int(c, -(i64)v);
        rt_buf_add_int(c, (i64)v);
        EXPECT_EQ(T(c), std::to_string(-(i64)v) + std::to_string((i64)v)) << v;
      }
    }
  }
}

TEST(Buf, ValueText) {
  Arr *b = rt_buf_new(2);
  rt_buf_add_int(b, INT64_MIN);
  rt_buf_add_cstr(b, " ");
  rt_buf_add_uint(b, UINT64_MAX);
  rt_buf_add_cstr(b, " ");
  rt_buf_add_bool(b, 2);
  rt_buf_add_bool(b, 0);
  rt_buf_add_char(b, 0x20AC);
  rt_buf_add_qchar(b, 'q');
  rt_buf_add_qstr(b, S("a\"b\\c\nd\te\rf"));
  EXPECT_EQ(T(b), "-9223372036854775808 18446744073709551615 truefalse\xe2\x82\xac'q'"
                  "\"a\\\"b\\\\c\\nd\\te\rf\"");
  u64 names[3] = {2, (u64)S("Red"), (u64)S("Green")};
  Arr *e = rt_buf_new(0);
  rt_buf_add_enum(e, 1, names);
  rt_buf_add_enum(e, 2, names);
  rt_buf_add_enum(e, (u64)-1, names);
  EXPECT_EQ(T(e), "Green2-1");
}

// A freed text buffer serves the next one whole (record, data and room, no
// allocation), its bytes counted as freed meanwhile; a buffer asking for
// more room gets it; one asked for without room is a new one; an array
// that no rt_buf_new made is never kept.
TEST(Buf, AFreedBufferServesTheNextOne) {
  if (rt_threaded || rt_prof_on) GTEST_SKIP() << "kept only on one thread, the profiler off";
  Arr *warm = rt_buf_new(16);  // takes whatever an earlier case kept
  rt_arr_free(warm);
  Arr *first = rt_buf_new(16);
  EXPECT_EQ(first, warm);
  rt_buf_add_cstr(first, "a text longer than sixteen bytes");
  const i64 room = first->cap;
  const i64 live = rt_mem_stat(0) - rt_mem_stat(2);
  const i64 allocs = rt_mem_stat(1);
  rt_arr_free(first);
  EXPECT_LT(rt_mem_stat(0) - rt_mem_stat(2), live);
  Arr *next = rt_buf_new(16);
  EXPECT_EQ(next, first);
  EXPECT_EQ(next->len, 0);
  EXPECT_EQ(next->cap, room);
  EXPECT_EQ(rt_mem_stat(1), allocs);
  EXPECT_EQ(rt_mem_stat(0) - rt_mem_stat(2), live);
  rt_buf_add_cstr(next, "x");
  EXPECT_EQ(T(next), "x");
  rt_arr_free(next);
  Arr *wide = rt_buf_new(room + 100);
  EXPECT_EQ(wide, next);
  EXPECT_GE(wide->cap, room + 100);
  EXPECT_EQ(rt_buf_parked, 0u);
  rt_arr_free(wide);
  Arr *bare = rt_buf_new(0);
  EXPECT_NE(bare, wide);
  EXPECT_EQ(bare->cap, 0);
  rt_arr_free(bare);
  wide = rt_buf_new(1);
  EXPECT_EQ(rt_buf_parked, 0u);
  // A byte array of the program's own is freed, not kept.
  rt_arr_free(rt_arr_new(8, 1));
  EXPECT_EQ(rt_buf_parked, 0u);
  // Nor is a second buffer while one is kept.
  Arr *other = rt_buf_new(8);
  rt_arr_free(wide);
  const u64 parked = rt_buf_parked;
  EXPECT_GT(parked, 0u);
  rt_arr_free(other);
  EXPECT_EQ(rt_buf_parked, parked);
  // Emptied again, as the other cases expect of a fresh buffer.
  Arr *drain = rt_buf_new(1);
  drain->unused = 0;
  rt_arr_free(drain);
}
