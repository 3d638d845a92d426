// The interner: dense ids in order of first appearance, keywords first,
// collisions told apart, growth and reservation keeping every id.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "syntax/intern.h"
#include "syntax/tokens.h"

namespace kvc {
namespace {

TEST(Interner, DenseIdsAndRepeats) {
  Interner in = interner_new();
  EXPECT_EQ(in.slots.size(), 1024u);
  EXPECT_EQ(in.mask, 1023);
  EXPECT_EQ(intern(in, "alpha"), 0);
  EXPECT_EQ(intern(in, "beta"), 1);
  EXPECT_EQ(intern(in, ""), 2);  // the empty text is a name like any other
  EXPECT_EQ(intern(in, "alpha"), 0);
  EXPECT_EQ(intern(in, ""), 2);
  // A slice of a longer text finds the same name as the whole string.
  std::string src = "let beta = gamma";
  EXPECT_EQ(intern_slice(in, src, 4, 8), 1);
  EXPECT_EQ(intern_slice(in, src, 11, 16), 3);
  EXPECT_EQ(intern(in, "gamma"), 3);
  EXPECT_EQ(in.names, (std::vector<std::string>{"alpha", "beta", "", "gamma"}));
}

TEST(Interner, Hash) {
  EXPECT_EQ(hash_slice("", 0, 0), 0xcbf29ce484222325ULL);
  EXPECT_EQ(hash_slice("a", 0, 1), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(hash_slice("xay", 1, 2), hash_slice("a", 0, 1));
  EXPECT_TRUE(slice_eq("xay", 1, 2, "a"));
  EXPECT_FALSE(slice_eq("xay", 1, 3, "a"));
  EXPECT_FALSE(slice_eq("xay", 0, 1, "a"));
}

TEST(Interner, SharedSlotsAreToldApart) {
  // Find a text whose first slot is that of "k0".
  uint64_t want = hash_slice("k0", 0, 2) & 1023;
  std::string other;
  for (int i = 1; other.empty(); i++) {
    std::string t = "k" + std::to_string(i);
    if ((hash_slice(t, 0, static_cast<int64_t>(t.size())) & 1023) == want) other = t;
  }
  Interner in = interner_new();
  EXPECT_EQ(intern(in, "k0"), 0);
  EXPECT_EQ(intern(in, other), 1);
  EXPECT_EQ(intern(in, "k0"), 0);
  EXPECT_EQ(intern(in, other), 1);
}

TEST(Interner, GrowthKeepsIds) {
  Interner in = interner_new();
  for (int i = 0; i < 511; i++) intern(in, "n" + std::to_string(i));
  EXPECT_EQ(in.slots.size(), 1024u);
  intern(in, "n511");  // the 512th name
  EXPECT_EQ(in.slots.size(), 2048u);
  EXPECT_EQ(in.mask, 2047);
  for (int i = 512; i < 1024; i++) intern(in, "n" + std::to_string(i));
  EXPECT_EQ(in.slots.size(), 4096u);
  for (int i = 0; i < 1024; i++) ASSERT_EQ(intern(in, "n" + std::to_string(i)), i);
  EXPECT_EQ(in.names.size(), 1024u);
  int64_t used = 0;
  for (int64_t v : in.slots) used += v != 0;
  EXPECT_EQ(used, 1024);
}

TEST(Interner, EqualSlotBitsAreToldApart) {
  // Pairs of names of one length whose hashes agree in the low 32 bits a
  // slot keeps: they probe from the same slot in every table size, and only
  // their text tells them apart, before and after growing.
  const std::pair<std::string, std::string> pairs[] = {{"evwpg", "rqaah"},
                                                       {"nnnxsspc", "nnnafaah"},
                                                       {"nnnnnnnhsspc", "nnnnnnnqfaah"},
                                                       {"nnnnnnnnnnnnnnnaxspc", "nnnnnnnnnnnnnnnvcaah"}};
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a);
    auto n = static_cast<int64_t>(a.size());
    ASSERT_EQ(hash_slice(a, 0, n) & 0xffffffffu, hash_slice(b, 0, n) & 0xffffffffu);
    Interner in = interner_new();
    EXPECT_EQ(intern(in, a), 0);
    EXPECT_EQ(intern(in, b), 1);
    EXPECT_EQ(intern(in, a), 0);
    for (int i = 0; i < 600; i++) intern(in, "g" + std::to_string(i));
    EXPECT_EQ(in.slots.size(), 2048u);
    EXPECT_EQ(intern(in, b), 1);
    EXPECT_EQ(intern(in, a), 0);
    EXPECT_EQ(in.names.size(), 602u);
  }
}

TEST(Interner, EveryLengthFoundFromASlice) {
  // Names of 1 to 40 bytes, each found again from a slice of a longer text
  // (at its end, too), and told apart from the same name less its last byte.
  Interner in = interner_new();
  std::string name;
  for (int len = 1; len <= 40; len++) {
    name += static_cast<char>('a' + len % 26);
    int64_t id = intern(in, name);
    std::string text = "(" + name;
    EXPECT_EQ(intern_slice(in, text, 1, len + 1), id) << len;
    EXPECT_EQ(intern_slice(in, text + ")", 1, len + 1), id) << len;
    if (len > 1) {
      EXPECT_EQ(intern_slice(in, text, 1, len), id - 1) << len;
    }
  }
  EXPECT_EQ(in.names.size(), 40u);
}

TEST(Interner, NamesMetLatelyKeepTheirIds) {
  // intern_word gives the ids intern_slice gives, the second time from the
  // names met lately: names of 1 to 20 bytes, ones equal in their first 8
  // or 16 bytes, and ones too near the text's end to be read 16 bytes at a
  // time; 5,000 names over and over, so that entries are replaced.
  std::string text;
  std::vector<std::pair<int64_t, int64_t>> words;
  auto add = [&](const std::string& w) {
    words.push_back({static_cast<int64_t>(text.size()), static_cast<int64_t>(text.size() + w.size())});
    text += w + " ";
  };
  std::string name;
  for (int len = 1; len <= 20; len++) add(name += static_cast<char>('a' + len));
  for (const char* w : {"abcdefgh", "abcdefghX", "abcdefghY", "abcdefghijklmnop", "abcdefghijklmnopq",
                        "abcdefghijklmnoZ", "abcdefgh_ijklmnop"})
    add(w);
  for (int i = 0; i < 5000; i++) add("n" + std::to_string(i * 7919 % 5000));
  for (int len = 1; len <= 17; len++) add(std::string(static_cast<size_t>(len), 'z'));  // the last near the end
  Interner plain = interner_new();
  Interner lately = interner_new();
  for (int round = 0; round < 3; round++)
    for (auto [from, to] : words)
      ASSERT_EQ(intern_word(lately, text, from, to), intern_slice(plain, text, from, to))
          << text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)) << " round " << round;
  // An empty slice is a name too, never one met lately.
  EXPECT_EQ(intern_word(lately, text, 3, 3), intern_slice(plain, text, 3, 3));
  EXPECT_EQ(lately.names, plain.names);
}

TEST(Interner, ReserveGivesTheSameIds) {
  // Reserving room keeps the ids of the names already there, gives later
  // names the ids a growing table gives them, and is never outgrown by the
  // names it was made for.
  Interner grown = interner_new();
  Interner reserved = interner_new();
  for (int i = 0; i < 100; i++) {
    intern(grown, "r" + std::to_string(i));
    intern(reserved, "r" + std::to_string(i));
  }
  intern_reserve(reserved, 3000);
  EXPECT_EQ(reserved.slots.size(), 8192u);  // 3000 names at most half full
  for (int i = 0; i < 100; i++) ASSERT_EQ(intern(reserved, "r" + std::to_string(i)), i);
  for (int i = 3000; i > 100; i--) {
    std::string s = "r" + std::to_string(i * 7919 % 100000);
    ASSERT_EQ(intern(reserved, s), intern(grown, s));
  }
  EXPECT_EQ(reserved.slots.size(), 8192u);
  EXPECT_EQ(reserved.names, grown.names);
  intern_reserve(reserved, 10);  // fewer than held: nothing changes
  EXPECT_EQ(reserved.slots.size(), 8192u);
  for (size_t id = 0; id < grown.names.size(); id++)
    ASSERT_EQ(intern(reserved, grown.names[id]), static_cast<int64_t>(id));

  // The bound is the one interning keeps: 511 names fit 1024 slots, 512 do not.
  Interner edge = interner_new();
  intern_reserve(edge, 511);
  EXPECT_EQ(edge.slots.size(), 1024u);
  intern_reserve(edge, 512);
  EXPECT_EQ(edge.slots.size(), 2048u);
  for (int i = 0; i < 512; i++) intern(edge, "e" + std::to_string(i));
  EXPECT_EQ(edge.slots.size(), 2048u);
}

TEST(Interner, KeywordsFirst) {
  Interner in = interner_new();
  intern_keywords(in);
  ASSERT_EQ(in.names.size(), static_cast<size_t>(G_NUM_KW));
  for (int64_t i = 0; i < G_NUM_KW; i++) {
    EXPECT_EQ(in.names[i], G_KEYWORDS[i]);
    EXPECT_EQ(intern(in, G_KEYWORDS[i]), i);
    EXPECT_EQ(kind_text(G_T_KW + i), G_KEYWORDS[i]);
  }
  EXPECT_EQ(intern(in, "main"), G_NUM_KW);
}

}  // namespace
}  // namespace kvc
