// Secure profiles: the reader, the values of rules, matching and the
// policy text.
#include "fixture.h"

namespace kvc {
namespace {

using namespace profile_test;

// ---- the reader ------------------------------------------------------------

std::string read_error(const std::string& text, int64_t* pos = nullptr) {
  // A fresh node store and reader for each call, so no error or node is left over from an earlier
  // input. The nodes are dropped; callers get the message, which is empty when the text reads
  // well, and optionally the byte offset the reader blames.
  ProfileNodes n;
  ProfileReader r;
  r.text = text;
  pf_read(n, r);
  if (pos) *pos = r.error_pos;
  return r.error;
}

TEST(ProfileReader, NodesAndErrors) {
  ProfileNodes n;
  // Four top-level items: the list, then abc, the string and x, which need no space between them
  // because a quote ends a bare word. Both comments vanish, the one that ends at the line feed and
  // the one that ends with the text.
  std::string text = "(a (b c)) ; note\nabc\"d\\qe\"x;y";
  ProfileReader r;
  r.text = text;
  std::vector<int64_t> top = pf_read(n, r);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(pf_items(n, top[0]).size(), 2u);
  EXPECT_EQ(pf_head(n, top[0]), "a");
  EXPECT_EQ(pf_head(n, pf_items(n, top[0])[1]), "b");
  EXPECT_EQ(pf_text(n, top[1]), "abc");
  // A backslash before a letter with no special meaning yields that letter, so \q reads as q.
  EXPECT_EQ(pf_text(n, top[2]), "dqe");
  EXPECT_EQ(n.kind[static_cast<size_t>(top[2])], PF_STR);
  EXPECT_EQ(pf_text(n, top[3]), "x");
  // The end offset is exclusive: "(a (b c))" fills bytes 0 to 8.
  EXPECT_EQ(n.end[static_cast<size_t>(top[0])], 9u);

  int64_t pos = -1;
  // With several lists open, the blame falls on the one left unclosed, here the outer one at 0;
  // the inner (a) was closed.
  EXPECT_EQ(read_error("((a) b", &pos), "a ( that is not closed");
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(read_error("x )", &pos), "a ) with no ( before it");
  EXPECT_EQ(pos, 2);
  // The final backslash has nothing to escape. The string's error at its opening quote, offset 3,
  // wins over the list that is also open at 0.
  EXPECT_EQ(read_error("(a \"b\\", &pos), "a string that is not closed");
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(read_error(" ; only a comment"), "");
  // A bare word has no head, so asking for one gives an empty string and callers need not test the
  // kind first.
  EXPECT_EQ(pf_head(n, top[1]), "");
}

// Both sides of the limit: 512 open lists pass, and the 513th parenthesis, at offset 512, is the
// one reported.
TEST(ProfileReader, NestingIsBoundedAt512) {
  std::string ok = std::string(512, '(') + std::string(512, ')');
  EXPECT_EQ(read_error(ok), "");
  std::string deep = std::string(513, '(') + std::string(513, ')');
  int64_t pos = -1;
  EXPECT_EQ(read_error(deep, &pos), "nested deeper than 512");
  EXPECT_EQ(pos, 512);
  // Far deeper input fails the same way, without recursing further.
  EXPECT_EQ(read_error(std::string(200000, '(')), "nested deeper than 512");
}

TEST(ProfileReader, Positions) {
  EXPECT_EQ(pf_line_of("ab\ncd", 0), 1);
  EXPECT_EQ(pf_line_of("ab\ncd", 4), 2);
  EXPECT_EQ(pf_col_of("ab\ncd", 4), 2);
  // Columns count characters from 1, not bytes: offset 2 lies after one two-byte character, hence
  // column 2.
  EXPECT_EQ(pf_col_of("\xc3\xa9x", 2), 2);  // after a two-byte character
  EXPECT_EQ(pf_dir_of("m.kvs"), "");
  EXPECT_EQ(pf_dir_of("/a/b/m.kvs"), "/a/b/");
}

// ---- values -----------------------------------------------------------------

TEST(ProfileValues, AddressesPortsNumbers) {
  auto cidr = [](const char* t) { return pf_cidr(t); };
  // The form is 16 address bytes and a prefix length. IPv4 is stored as an IPv4-mapped IPv6
  // address, ten zeros and 255 255 before its four bytes, so its prefix grows by 96: 8 becomes
  // 104.
  EXPECT_EQ(cidr("10.0.0.0/8"),
            (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 10, 0, 0, 0, 104}));
  EXPECT_EQ(cidr("fd00::/8"),
            (std::vector<int64_t>{253, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8}));
  EXPECT_EQ(cidr("::").size(), 17u);
  EXPECT_EQ(cidr("::ffff:192.0.2.1")[15], 1);
  // Seven groups are written, so "::" stands for a single zero group. With eight written, as in a
  // refused case below, it would have nothing to stand for.
  EXPECT_EQ(cidr("1:2:3:4:5:6::7").size(), 17u);
  for (const char* bad : {"1::2::3", "1:2:3:4:5:6:7::8", "12345::", ":1::", "1:", "192.0.2",
                          "192.0.2.01", "1.2.3.4/33", "::1/129", "1.2.3.4/", "::1.2.3.4:5"})
    EXPECT_TRUE(cidr(bad).empty()) << bad;
  // Ports come back as an inclusive range, a single port being both ends. Leading zeros are
  // accepted here, unlike in the parts of a dotted address.
  EXPECT_EQ(pf_ports("00443"), (std::vector<int64_t>{443, 443}));
  EXPECT_EQ(pf_ports("8000-8099"), (std::vector<int64_t>{8000, 8099}));
  for (const char* bad : {"65536", "9000-8000", "-5", "5-", "1-2-3", "", "123456"})
    EXPECT_TRUE(pf_ports(bad).empty()) << bad;
  // Fifteen digits pass and 10^15 is refused. -1 is the failure value of the number, size and
  // duration readers alike.
  EXPECT_EQ(pf_int("999999999999999"), 999999999999999);
  EXPECT_EQ(pf_int("1000000000000000"), -1);
  // 4194304 is 2^22 and G is 2^30, giving exactly 2^52, the largest size accepted; one G more
  // fails.
  EXPECT_EQ(pf_size("4194304G"), int64_t{1} << 52);
  EXPECT_EQ(pf_size("4194305G"), -1);
  EXPECT_EQ(pf_size("64m"), -1);
  // Durations are in nanoseconds with a ceiling of 4 * 10^18, below the int64_t maximum of about
  // 9.2 * 10^18. This count must be refused before it is multiplied by 10^6, or the product would
  // overflow.
  EXPECT_EQ(pf_duration("4000000000000000000ms"), -1);
  EXPECT_EQ(pf_duration("4000000000000ms"), 4000000000000000000);
  EXPECT_EQ(pf_duration("4000000000s"), 4000000000000000000);
  EXPECT_EQ(pf_duration("4000000001s"), -1);
  // 66666666 * 60 * 10^9 is just under the ceiling; one more minute gives 4000000020000000000 and
  // fails. The hour cases straddle it in the same way.
  EXPECT_EQ(pf_duration("66666666m"), 3999999960000000000);
  EXPECT_EQ(pf_duration("66666667m"), -1);
  EXPECT_EQ(pf_duration("1111111h"), 3999999600000000000);
  EXPECT_EQ(pf_duration("1111112h"), -1);
  EXPECT_EQ(pf_duration("10us"), -1);
  EXPECT_EQ(pf_duration("10"), -1);
}

// ---- matching -----------------------------------------------------------------

TEST(ProfileMatch, Globs) {
  // The rows pin down that "?" takes one whole UTF-8 character, that folding covers ASCII letters
  // but not É and é, and that an unclosed brace is literal text.
  struct Row {
    const char* glob;
    const char* path;
    bool fold;
    bool match;
  } rows[] = {
      {"/data/**", "/data", false, true},
      {"/data/**", "/data/a/b", false, true},
      {"/data/*/x", "/data/a/x", false, true},
      {"/data/*/x", "/data/a/b/x", false, false},
      {"/data/*/x", "/data/x", false, false},
      {"/a?c", "/abc", false, true},
      {"/a?c", "/a\xc3\xa9" "c", false, true},
      {"/a?c", "/ac", false, false},
      {"/Etc/Hosts", "/etc/hosts", true, true},
      {"/Etc/Hosts", "/etc/hosts", false, false},
      {"/\xc3\x89", "/\xc3\xa9", true, false},
      {"/a/{b,}/d", "/a/d", false, true},
      {"/a/{b,c}/d", "/a/c/d", false, true},
      {"/a/{b", "/a/{b", false, true},
      // Within a component "**" is two stars: it never crosses a "/".
      {"/x/**.d", "/x/y.d", false, true},
      {"/x/**.d", "/x/y/z.d", false, false},
      {"/x/*.d", "/x/y.d", false, true},
      {"/x/*.d", "/x/y/z.d", false, false},
      {"**", "/", false, true},
      {"/*", "/", false, false},
      {"/a*b*c", "/aXbYbZc", false, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(pf_glob_match(r.glob, r.path, r.fold), r.match) << r.glob << " " << r.path;
  // The leftmost group varies slowest.
  EXPECT_EQ(pf_expand("{a,b}{c,d}"), (std::vector<std::string>{"ac", "ad", "bc", "bd"}));
  EXPECT_EQ(pf_split("//var//log/"), (std::vector<std::string>{"var", "log"}));
}

TEST(ProfileMatch, NoBlowUp) {
  // Forty "**" against forty components, with no match: every split would
  // be tried one by one without the table.
  std::string glob, path;
  for (int i = 0; i < 40; ++i) {
    glob += "/**";
    path += "/a";
  }
  // No component of the path is z, so a plain backtracking matcher would have to exhaust the ways
  // of sharing the components among the stars before it could say no.
  EXPECT_FALSE(pf_glob_match(glob + "/z", path, false));
  EXPECT_TRUE(pf_glob_match(glob + "/a", path, false));
  // 100000 one-alternative groups expand to one glob, read once.
  std::string groups = "/";
  for (int i = 0; i < 100000; ++i) groups += "{a}";
  std::vector<std::string> e = pf_expand(groups);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].size(), 100001u);
}

TEST(ProfileMatch, Hosts) {
  // "**" stands for zero or more whole labels, so the bare domain matches but xd.com, which merely
  // ends in the same letters, does not. A single "*" takes exactly one label.
  EXPECT_TRUE(pf_host_match("**.d.com", "d.com"));
  EXPECT_TRUE(pf_host_match("**.d.com", "a.b.d.com"));
  EXPECT_FALSE(pf_host_match("**.d.com", "xd.com"));
  EXPECT_TRUE(pf_host_match("*.d.com", "a.d.com"));
  EXPECT_FALSE(pf_host_match("*.d.com", "d.com"));
  EXPECT_FALSE(pf_host_match("*.d.com", "a.b.d.com"));
  EXPECT_TRUE(pf_host_match("d.com", "d.com"));
}

TEST(ProfileMatch, Variables) {
  Env env;
  Profile p;
  // An empty value means that the variable has none: a relative HOME, or one that is only slashes,
  // gives nothing to build on.
  struct Row {
    const char* home;
    const char* tmpdir;
    const char* xdg;
    bool mac;
    const char* var;
    const char* value;
  } rows[] = {
      {"/Users/u/", nullptr, nullptr, true, "HOME", "/Users/u"},
      {"rel", nullptr, nullptr, false, "HOME", ""},
      {"/", nullptr, nullptr, false, "HOME", ""},
      {"//", nullptr, nullptr, false, "HOME", ""},
      {"/h", "", nullptr, false, "TMP", "/tmp"},
      {"/h", "/t/", nullptr, false, "TMP", "/t"},
      {"/Users/u", nullptr, nullptr, true, "CONFIG", "/Users/u/Library/Application Support"},
      {"/home/u", nullptr, nullptr, false, "CONFIG", "/home/u/.config"},
      {"/home/u", nullptr, "/x/conf", true, "CONFIG", "/x/conf"},
      {"/Users/u", nullptr, nullptr, true, "CACHE", "/Users/u/Library/Caches"},
      {"/home/u", nullptr, nullptr, false, "CACHE", "/home/u/.cache"},
      {nullptr, nullptr, nullptr, false, "CONFIG", ""},
      {"/h", nullptr, nullptr, false, "EXE_DIR", ""},
  };
  // No row sets this one, and an inherited value could displace the fallback under HOME that the
  // CACHE rows expect.
  env.set("XDG_CACHE_HOME", nullptr);
  for (const Row& r : rows) {
    env.set("HOME", r.home);
    env.set("TMPDIR", r.tmpdir);
    env.set("XDG_CONFIG_HOME", r.xdg);
    // The platform is an argument, so both sets of default directories are checked on one host.
    EXPECT_EQ(pf_var_value_on(p, r.var, r.mac), r.value) << r.var << " " << (r.home ? r.home : "");
  }
  // EXE_DIR comes from the profile's own variables, held as two lists paired by index.
  p.var_names = {"EXE_DIR"};
  p.var_values = {"/opt/app"};
  EXPECT_EQ(pf_var_value_on(p, "EXE_DIR", false), "/opt/app");

  env.set("PWD", "/w");
  EXPECT_EQ(pf_abs_path("x/../y"), "/w/y");
  // Without an absolute PWD, relative paths are resolved from the root.
  env.set("PWD", nullptr);
  EXPECT_EQ(pf_abs_path("x/../y"), "/y");
  env.set("PWD", "rel");
  EXPECT_EQ(pf_abs_path("y"), "/y");
}

TEST(ProfileMatch, VariableValuesArePathsNotPatterns) {
  Env env;
  Profile p;
  std::vector<std::string> passwd = pf_split("/etc/passwd");
  env.set("HOME", "/*");
  EXPECT_FALSE(pf_abs_match(pf_glob_abs(p, "$HOME/**"), passwd, false));
  env.set("HOME", "/{etc,a}");
  EXPECT_FALSE(pf_abs_match(pf_glob_abs(p, "$HOME/**"), passwd, false));
  // If this were accepted as "/", the rule would cover the whole file system, so the glob is
  // marked invalid instead.
  env.set("HOME", "/home/u/../..");  // normalises to the root: no value
  EXPECT_FALSE(pf_glob_abs(p, "$HOME/**").valid);
  env.set("HOME", "/home/u");
  EXPECT_TRUE(pf_abs_match(pf_glob_abs(p, "$HOME/**"), pf_split("/home/u/.profile"), false));
  EXPECT_FALSE(pf_abs_match(pf_glob_abs(p, "$HOME/**"), pf_split("/home/v"), false));
  // The working directory is held to the same rule: its star matches only a directory really named
  // "*".
  env.set("PWD", "/w/*");
  EXPECT_FALSE(pf_abs_match(pf_glob_abs(p, "./**"), pf_split("/w/a"), false));
  EXPECT_TRUE(pf_abs_match(pf_glob_abs(p, "./**"), pf_split("/w/*/a"), false));
}

// ---- the policy text ------------------------------------------------------------

TEST(ProfileText, Lines) {
  Dir d;
  const std::vector<std::string> full = {
      "v\t1", "mode\taudit", "on-deny\tfail", "ffi\tdeny", "resolver\tip", "signal\tnone",
      "log\t$DATA/app.log", "links", "var\tDATA\t/srv/data", "fs\twrite\t$DATA/**",
      "net\tudp\t1", "ip\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t1\t128", "rip\t1.1.1.1",
      "exec\t/usr/bin/a\t1\t1\t", "arg\t-v", "exec\t/usr/bin/b\t1\t1\t", "arg\t-v", "fd\t4",
      "budget\t0\t-1", "budget\t1\t-1", "budget\t2\t3600000000000", "budget\t3\t-2",
      "budget\t4\t-1", "budget\t5\t-1", "budget\t6\t-2", "budget\t7\t8388608",
      "budget\t8\t1048576", "budget\t9\t1024", "budget\t10\t8", "budget\t11\t2",
      "budget\t12\t-1", "cpu\t-1\t0\tthrottle", "events\t\t5\t100000000\t1048576"};
  std::string text = profile_text(load(d, kFull));
  EXPECT_EQ(lines_of(text), full);
  // The monitor's test expects a policy whose last line lacks its line feed to be refused, so this
  // final byte matters.
  EXPECT_EQ(text.back(), '\n');

  const std::vector<std::string> least = {
      "v\t1", "mode\tenforce", "on-deny\tfail", "ffi\tdeny", "resolver\tsystem",
      "signal\tnone", "budget\t0\t-1", "budget\t1\t-1", "budget\t2\t30000000000",
      "budget\t3\t10000000000", "budget\t4\t-1", "budget\t5\t-1", "budget\t6\t67108864",
      "budget\t7\t8388608", "budget\t8\t-1", "budget\t9\t-1", "budget\t10\t-1",
      "budget\t11\t-1", "budget\t12\t-1", "cpu\t-1\t0\tthrottle"};
  EXPECT_EQ(lines_of(profile_text(load(d, "(profile \"l\" (version 1) " + budgets() + ")"))),
            least);

  Profile net = load(d, "(profile \"n\" (version 1) (net (connect (ip \"10.0.0.0/8\") (port 443))) " +
                            budgets(" (net-bytes 1K) (open-files 1)") + ")");
  std::vector<std::string> nl = lines_of(profile_text(net));
  // Skips the six settings lines, v to signal, that precede the rules. The port line comes before
  // the ip line although the profile names them the other way round.
  std::vector<std::string> rules(nl.begin() + 6, nl.begin() + 9);
  EXPECT_EQ(rules, (std::vector<std::string>{
                       "net\tconnect\t0", "port\t443\t443",
                       "ip\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t255\t255\t10\t0\t0\t0\t104"}));
}

TEST(ProfileText, Literal) {
  EXPECT_EQ(pf_escape_literal("a\\b\"c\td\ne"), "a\\\\b\\\"c\\td\\ne");
  Dir d;
  std::string lit = profile_literal(load(d, kFull));
  // The literal is pasted between quotes in generated source by the monitor's test, so line feeds
  // and tabs must appear as escapes, not as raw bytes.
  EXPECT_EQ(lit.find('\n'), std::string::npos);
  EXPECT_EQ(lit.find('\t'), std::string::npos);
}

}  // namespace
}  // namespace kvc
