// kvc events: the formatters, both line forms and the decoder of records
// held in memory (complete, cut short, damaged).
#include <gtest/gtest.h>

#include <climits>

#include "tools/events/events.h"

namespace kvc::events {
namespace {

// Builds event records as raw bytes and checks the lines that the decoder and its formatters make
// of them. Numbers go in low byte first, each record is a 16-byte head followed by 8-byte values
// and then text, and decode hands the joined bytes to ev_records and takes the finished lines out
// of the reader. The reader carries state from record to record: function names and thread numbers
// learned earlier shape later lines, so the order in which a test joins its records matters. The
// formatter tests need no reader and call the functions directly with edge values.
void le(std::string& s, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// One record: its head, the values and the text; `len` 0 takes the true
// length.
std::string record(int kind, int sub, uint32_t thread, uint64_t t, std::vector<int64_t> v,
                   const std::string& text = "", int len = 0) {
  std::string body;
  // The cast keeps the two's complement bits, so -1 is stored as eight 0xff bytes and reads back
  // as -1.
  for (int64_t x : v) le(body, static_cast<uint64_t>(x), 8);
  body += text;
  std::string r;
  le(r, kind, 1);
  le(r, sub, 1);
  // The head is 1 + 1 + 2 + 4 + 8 = 16 bytes and the stored length counts it: two values and no
  // text give 32. A nonzero `len` is stored as given, even where it disagrees with the bytes that
  // follow.
  le(r, len ? len : 16 + body.size(), 2);
  le(r, thread, 4);
  le(r, t, 8);
  return r + body;
}

// Fractions are cut, not rounded: 9999999999 ns stays 9999.999ms, and seconds take over from ten
// seconds on. The duration form differs where nothing is left over, so 2000000000 gives 2s and
// 1500000000 gives 1500ms, while zero keeps its decimals.
TEST(EventFormat, Times) {
  const struct {
    int64_t ns;
    const char* time;
    const char* dur;
  } cases[] = {
      {1250000, "1.250ms", "1.250ms"},        {0, "0.000ms", "0.000ms"},
      {9999999999, "9999.999ms", "9999.999ms"}, {12345678901, "12.345s", "12.345s"},
      {2000000000, "2000.000ms", "2s"},       {1500000000, "1500.000ms", "1500ms"},
      {100000000, "100.000ms", "100ms"},      {1500, "0.001ms", "0.001ms"},
      {-1250000, "-1.250ms", "-1.250ms"},     {INT64_MIN, "-9223372036.854s", "-9223372036.854s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ev_time(c.ns), c.time) << c.ns;
    EXPECT_EQ(ev_dur(c.ns), c.dur) << c.ns;
  }
}

// Unlike times, amounts are rounded to a tenth, and the unit is chosen before the rounding.
// 1048575 is below 1M, so it is counted in K, where 1023.999 rounds up to 1024K. A zero tenth is
// left out.
TEST(EventFormat, Bytes) {
  const struct {
    int64_t n;
    const char* text;
  } cases[] = {{0, "0"},           {1023, "1023"},       {1024, "1K"},     {1536, "1.5K"},
               {1048575, "1024K"}, {1048576, "1M"},      {-2048, "-2K"},   {1610612736, "1.5G"},
               {3145728, "3M"}};
  for (const auto& c : cases) EXPECT_EQ(ev_bytes(c.n), c.text) << c.n;
  // Amounts whose tenths leave 64 bits, and the most negative number, whose
  // magnitude no i64 holds, are shown all the same.
  EXPECT_EQ(ev_bytes(INT64_MAX), "8589934592G");
  EXPECT_EQ(ev_bytes(INT64_MIN), "-8589934592G");
  EXPECT_EQ(ev_bytes(-INT64_MAX), "-8589934592G");
  // INT64_MAX / 10 + 1 is 922337203685477581; ten times that is 9223372036854775810, three more
  // than an i64 holds.
  EXPECT_EQ(ev_tenths(INT64_MAX / 10 + 1, 1024, "K"), "900719925474099.2K");
  // 2^64 - 1 over 1024 lies just under 2^54 and rounds up to it.
  EXPECT_EQ(ev_tenths(UINT64_MAX, 1024, "K"), "18014398509481984K");
}

TEST(EventFormat, HexBudgetsValuesSites) {
  EXPECT_EQ(ev_hex(0), "0x0");
  EXPECT_EQ(ev_hex(255), "0xff");
  EXPECT_EQ(ev_hex(-1), "0xffffffffffffffff");
  EXPECT_EQ(ev_pad3(7), "007");
  EXPECT_EQ(ev_pad3(42), "042");
  EXPECT_EQ(ev_pad3(999), "999");
  EXPECT_EQ(ev_budget(0), "flash");
  EXPECT_EQ(ev_budget(12), "threads");
  EXPECT_EQ(ev_budget(13), "budget 13");
  // The budget number picks the unit: 2 is a time in nanoseconds, 11 a plain count, 6 and 20 are
  // bytes. A limit of -1 reads as unlimited instead of going through the unit.
  EXPECT_EQ(ev_value(2, 8000000000), "8s");
  EXPECT_EQ(ev_value(11, 4), "4");
  EXPECT_EQ(ev_value(6, 1048576), "1M");
  EXPECT_EQ(ev_value(20, 2048), "2K");
  EXPECT_EQ(ev_value(6, -1), "unlimited");
  EXPECT_EQ(ev_value(6, INT64_MAX), "8589934592G");

  // The starts are in ascending order and run parallel to the names. An address belongs to the
  // last start not above it, so 8200 is 8192 + 8, or f+0x8; of two functions with one start the
  // first is named. Below the first start the bare address is shown, and 0 means no site.
  const std::vector<int64_t> starts = {4096, 8192, 8192};
  const std::vector<std::string> names = {"main", "f", "g"};
  EXPECT_EQ(ev_site(starts, names, 8200), "f+0x8");
  EXPECT_EQ(ev_site(starts, names, 4096), "main");
  EXPECT_EQ(ev_site(starts, names, 8192), "f");
  EXPECT_EQ(ev_site(starts, names, 100), "0x64");
  EXPECT_EQ(ev_site(starts, names, 0), "");
  EXPECT_EQ(ev_site({-16}, {"low"}, -8), "low+0x8");
  // A start and an address 2^63 or more apart: the offset as a word.
  EXPECT_EQ(ev_site({INT64_MIN}, {"far"}, INT64_MAX), "far+0xffffffffffffffff");
}

TEST(EventFormat, JsonStringAndPlainText) {
  // JSON escapes the quote, the backslash and control bytes below 0x20 but passes 0x7f through.
  // The plain form below also escapes 0x7f, and in both the two bytes of a UTF-8 letter stay as
  // they are.
  EXPECT_EQ(ev_json_str("a\"b\\c\nd\te\x7f\xc3\xa9"), "\"a\\\"b\\\\c\\u000ad\\u0009e\x7f\xc3\xa9\"");
  EXPECT_EQ(ev_plain("open /etc/x\x1b[2J\nx\x7f\xc3\xa9"), "open /etc/x\\u001b[2J\\u000ax\\u007f\xc3\xa9");
}

// Clears the lines but not the rest of the reader, so a second call on the same reader returns its
// own lines and still knows the names and threads of the first. `used` receives how many bytes of
// `held` were consumed.
std::vector<std::string> decode(EventReader& r, const std::string& held, size_t* used = nullptr) {
  const size_t n = ev_records(r, held);
  if (used) *used = n;
  std::vector<std::string> out = r.out;
  r.out.clear();
  return out;
}

// Name records (kind 3) print nothing but let site 8200 resolve to f+0x8. The two limit records
// are gathered into one line, which comes out ahead of the sample. Lines follow the order of the
// records, not their times: 4.100ms is printed before 4.000ms. A denial with sub 0 carries no
// value, so its text follows the head directly.
TEST(EventDecode, TextLines) {
  EventReader r;
  std::string s = record(1, 0, 0, 0, {0, 42, 100000000, 1048576}, "app") +
                  record(3, 0, 7, 0, {4096}, "main") + record(3, 0, 7, 0, {8192}, "f") +
                  record(2, 6, 0, 0, {1048576}) + record(2, 12, 0, 0, {4}) +
                  record(4, 0, 7, 1250000, {500000, 1536, 2048, 0, 0, 3, 1, 2}) +
                  record(5, 1, 3, 2000000, {3145728, 8200}) + record(5, 0, 3, 2000000, {1024, 0}) +
                  record(7, 2, 0, 3000000, {80, 8000000000, 10000000000}) +
                  record(7, 6, 0, 3000000, {50, 512, -1}) + record(6, 8, 7, 3500000, {-2, 10}) +
                  record(6, 8, 7, 3600000, {0, 10}) + record(8, 11, 0, 4100000, {0}, "spawn") +
                  record(8, 0, 7, 4000000, {}, "a\nb") + record(9, 0, 0, 1, {2000}) +
                  record(10, 0, 0, 1, {5}) + record(11, 1, 0, 6000000, {1}) +
                  record(12, 0, 0, 5000000, {});
  EXPECT_EQ(decode(r, s), (std::vector<std::string>{
                              "kvev 1: app, pid 42, a sample every 100ms, heap steps of 1M",
                              "limits: heap 1M, threads 4",
                              "1.250ms t1 sample: cpu 0.500ms, heap 1.5K live of 2K allocated, disk-write 0, "
                              "net-bytes 0, open-files 3, processes 1, threads 2",
                              "2.000ms t2 heap up to 3M live (f+0x8)",
                              "2.000ms t2 heap down to 1K live",
                              "3.000ms w wall at 80%: 8s of 10s",
                              "3.000ms w heap at 50%: 512 of unlimited",
                              "3.500ms t1 disk-write -2 = 10",
                              "3.600ms t1 disk-write 0 = 10",
                              "4.100ms w denied: spawn",
                              "4.000ms t1 denied: a\\u000ab",
                              "0.000ms w throttled for 0.002ms",
                              "0.000ms w dropped 5 records (the buffer was full)",
                              "6.000ms w ended (a trap, or a lifetime), status 1",
                              "5.000ms w record 12 (unknown to this kvc: skipped)",
                          }));
  // Threads are numbered as they first appear: 7 becomes t1 and 3 becomes t2. Thread 0 is shown as
  // w and takes no number.
  EXPECT_EQ(r.threads, (std::vector<int64_t>{7, 3}));
}

TEST(EventDecode, JsonObjects) {
  EventReader r;
  r.json = true;
  // Eight records give seven objects, because the name record has none of its own. Times and sizes
  // stay raw numbers here, and the start record may come late without upsetting the others.
  std::string s = record(3, 0, 7, 0, {8192}, "f") + record(2, 6, 0, 0, {1048576}) +
                  record(5, 1, 3, 2000000, {3145728, 8200}) + record(8, 11, 0, 4100000, {0}, "spawn") +
                  record(8, 0, 0, 1, {}, "x\"y") + record(12, 0, 0, 5000000, {}) +
                  record(1, 0, 0, 0, {0, 42, 100, 1024}, "app") + record(11, 0, 0, 9, {3});
  EXPECT_EQ(decode(r, s),
            (std::vector<std::string>{
                R"({"t":0,"thread":"w","kind":"limit","budget":"heap","limit":1048576})",
                R"({"t":2000000,"thread":"t2","kind":"heap","up":true,"live":3145728,"site":8200,"function":"f+0x8"})",
                R"({"t":4100000,"thread":"w","kind":"deny","what":"spawn","budget":"processes"})",
                R"({"t":1,"thread":"w","kind":"deny","what":"x\"y"})",
                R"({"t":5000000,"thread":"w","kind":"unknown"})",
                R"({"t":0,"thread":"w","kind":"start","program":"app","epoch_ns":0,"pid":42,"every_ns":100,"step":1024})",
                R"({"t":9,"thread":"w","kind":"end","trap":false,"status":3})",
            }));
  // With JSON each limit is written as its own object at once, so none is held back for a joint
  // line.
  EXPECT_TRUE(r.limits.empty());
}

TEST(EventDecode, ShortAndDamagedRecords) {
  EventReader r;
  size_t used = 0;
  // A 24-byte heap record has no site: it reads as 0 and names nothing.
  EXPECT_EQ(decode(r, record(5, 1, 0, 0, {3145728, 99}, "", 24).substr(0, 24), &used),
            (std::vector<std::string>{"0.000ms w heap up to 3M live"}));
  EXPECT_EQ(used, 24u);
  // A record that is not all held yet is left for later.
  const std::string sample = record(4, 0, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(decode(r, sample.substr(0, 10), &used).empty());
  EXPECT_EQ(used, 0u);
  EXPECT_TRUE(decode(r, sample.substr(0, 40), &used).empty());
  EXPECT_EQ(used, 0u);
  // A length below the head's own gives up on everything held.
  const std::string bad = record(11, 0, 0, 0, {0}, "", 8) + record(11, 0, 0, 0, {0});
  EXPECT_TRUE(decode(r, bad, &used).empty());
  // Both records are consumed, 24 + 24 = 48 bytes, though the second one is intact: with a false
  // length there is no telling where the next head starts.
  EXPECT_EQ(used, bad.size());
  // The largest and the most negative numbers are shown, and the records
  // after them are read, as --json shows them.
  EventReader big;
  const std::string held = record(10, 0, 0, 0, {1}) +
                           record(4, 0, 0, 0, {0, INT64_MAX, -INT64_MAX, INT64_MIN, 0, 0, 0, 0}) +
                           record(5, 1, 0, 0, {INT64_MIN, 0}) + record(11, 0, 0, 0, {0});
  EXPECT_EQ(decode(big, held, &used),
            (std::vector<std::string>{
                "0.000ms w dropped 1 records (the buffer was full)",
                "0.000ms w sample: cpu 0.000ms, heap 8589934592G live of -8589934592G allocated, disk-write "
                "-8589934592G, net-bytes 0, open-files 0, processes 0, threads 0",
                "0.000ms w heap up to -8589934592G live",
                "0.000ms w exit, status 0",
            }));
  // The extreme values must not end the decoding early: each byte up to the final exit record is
  // consumed.
  EXPECT_EQ(used, held.size());
}

}  // namespace
}  // namespace kvc::events
