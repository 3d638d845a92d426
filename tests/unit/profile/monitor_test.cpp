// The secure-profile monitor's matching, run on this host: the
// installation's monitor module, with a test entry and the policy text of
// a profile, built for linux-x64 as runtime code; its calls of the
// operating-system layer under the "__kivo_os_" names go to the Linux
// layer's routines of the same names (through a small routine each that
// keeps the compiled code's convention), and its memory reads are those of
// the installation's rt/profile_macos.s. The program answers a list of
// requests (paths to read, write, create or list, hosts and ports to
// connect to, programs to start) in a scratch tree that holds real files
// and symbolic links. Where the profile's text alone decides, the answer
// must be the one `kvc profile explain` gives; where a link or the
// program's working directory decides, the table states it.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "driver/prelude.h"
#include "support/text.h"

namespace kvc {
namespace {

using profile_test::Dir;
using profile_test::lines_of;

// One request: the kind ("read", "write", "create", "list" for paths;
// "connect" for HOST:PORT; "exec" for a program; "open" for the monitor's
// entry that opens a file for reading, which answers whether it got a
// descriptor; "ioctl" for a terminal request on the answers' file, which
// answers whether the monitor let it through; "link" for a hard link
// NEW:FILE made through the monitor's entry; "env" for a variable, which
// answers whether the program reads it as set), its object ($ROOT stands
// for the scratch tree), and the answer: 'E' as explain says, 'A' allowed,
// 'D' denied, 'a' and 'd' the same and explain must agree.
struct Request {
  const char* op;
  const char* object;
  char want;
};

const Request kRequests[] = {
    {"read", "$ROOT/data/in.txt", 'E'},
    {"read", "$ROOT/data/../secret/key", 'E'},           // ".." leaves the granted tree
    {"read", "$ROOT/data/PRIVATE/x", 'E'},               // a denial folds case, a grant does not
    {"read", "$ROOT/data/private/x", 'E'},
    {"write", "$ROOT/data/in.txt", 'E'},
    {"write", "$ROOT/data/out/new.txt", 'E'},
    {"create", "$ROOT/data/out/new.txt", 'E'},           // a write rule grants create
    {"list", "$ROOT/data", 'E'},                         // a read rule ending in /** grants list
    {"list", "$ROOT/a", 'E'},
    {"read", "$ROOT/a/x.txt", 'E'},                      // brace alternatives
    {"read", "$ROOT/b/y.txt", 'E'},
    {"read", "$ROOT/c/z.txt", 'E'},
    {"read", "/dev/null", 'E'},                          // the floor
    {"read", "/proc/1/mem", 'E'},                        // the fixed deny list
    {"read", "$ROOT/data/link", 'D'},                    // a link out of the tree: its target decides
    {"read", "$ROOT/alias/in.txt", 'A'},                 // a link to the tree's directory
    // A ".." after a link leaves the link's target, not the link.
    {"read", "$ROOT/data/dl/../key", 'd'},               // dl -> ../secret/sub
    {"open", "$ROOT/data/dl/../key", 'D'},
    {"read", "$ROOT/data/etcl/../passwd", 'd'},          // etcl -> /etc/ssl
    {"write", "$ROOT/data/out/ol/../x", 'd'},            // ol -> ../../secret/sub
    {"create", "$ROOT/data/out/ol/../x", 'd'},
    {"read", "$ROOT/data/sub2/../in.txt", 'a'},          // sub2 -> out: back in data
    {"read", "$ROOT/alias/../data/in.txt", 'a'},
    {"read", "data/in.txt", 'A'},                        // relative to the working directory
    {"read", "secret/key", 'D'},
    {"connect", "10.1.2.3:443", 'E'},
    {"connect", "10.1.2.3:22", 'E'},
    {"connect", "11.0.0.1:443", 'E'},
    {"connect", "api.example.com:443", 'E'},
    {"connect", "Example.COM:443", 'E'},
    {"connect", "example.org:443", 'E'},
    {"connect", "[::ffff:10.0.0.1]:443", 'E'},
    {"exec", "/bin/true", 'E'},
    {"exec", "/usr/bin/tr", 'E'},
    {"exec", "/bin/sh", 'E'},
    // Terminal requests: only reading a terminal's settings (TCGETS here);
    // TIOCSTI, which pushes input into the terminal, is denied.
    {"ioctl", "21505", 'A'},
    {"ioctl", "21522", 'D'},
    {"open", "$ROOT/data/in.txt", 'A'},
    {"open", "$ROOT/secret/key", 'D'},
    // A descriptor's path is on the fixed deny list, whatever the rules
    // grant (the profile reads /dev/fd/** and /dev/std*).
    {"read", "/dev/fd/0", 'd'},
    {"read", "/dev/stdfoo", 'd'},
    {"open", "/dev/stdin", 'D'},
    // A hard link needs write on the file it links: a second name, in a
    // tree the program writes, would let it write a file it may only read.
    {"link", "$ROOT/data/out/ln1:$ROOT/data/in.txt", 'D'},
    {"link", "$ROOT/data/out/ln2:$ROOT/data/out/w.txt", 'A'},
    // The variables the program reads are those an (env ...) rule names.
    {"env", "KV_KEEP", 'a'},
    {"env", "SECRET_TOKEN", 'd'},
    {"env", "kv_keep", 'd'},
};

std::string profile_of(const std::string& root) {
  return "(profile \"monitor-test\"\n"
         "  (version 1)\n"
         "  (var ROOT \"" + root + "\")\n"
         "  (log \"$ROOT/data/out/monitor.log\")\n"
         "  (fs (read \"$ROOT/data/**\" \"$ROOT/{a,b}/*.txt\") (write \"$ROOT/data/out/**\")\n"
         "      (deny \"$ROOT/data/private/**\") (read \"/dev/fd/**\" \"/dev/std*\"))\n"
         "  (net (connect (host \"**.example.com\") (ip \"10.0.0.0/8\") (port 443)))\n"
         "  (process (exec \"/bin/true\" \"/usr/bin/tr*\" \"/bin/sh\") (env \"KV_*\" \"PATH\"))\n"
         "  (budgets (open-files 16) (disk-write 1M) (net-bytes 1M) (processes 4) (heap 64M) (stack 8M)\n"
         "           (lifetime (wall 10s) (cpu 5s))))\n";
}

std::string with_root(std::string s, const std::string& root) { return str_replace_all(s, "$ROOT", root); }

// A Kivo string literal's body.
std::string quoted(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The test entry: one answer line per request, then the answers for
// policies that cannot be read, and a request after the policy was lost.
std::string test_entry(const std::string& root, const std::string& policy) {
  std::string t = "\nfn __kivo_mon_text() -> string { return \"" + policy + "\"; }\n";
  t += "kpl fn rt_buf_new(cap: i64) -> u64;\n";
  t += "fn t_path(op: i64, p: string) -> void { println(\"\\(mon_path_ok(op, p, true))\"); }\n"
       "fn t_net(h: string, port: i64) -> void { println(\"\\(mon_net_answer(mon_net_connect(), h, port))\"); }\n"
       "fn t_exec(p: string) -> void { println(\"\\(mon_exec_answer(p, 0))\"); }\n"
       "fn t_open(p: string) -> void { println(\"\\(__kivo_mon_open_read(__kivo_mon_str_c(p)) >= 0)\"); }\n"
       "fn t_ioctl(req: i64) -> void { println(\"\\(__kivo_mon_term_ioctl(1, req, 0) != -1)\"); }\n"
       "fn t_link(a: string, b: string) -> void {\n"
       "  println(\"\\(__kivo_mon_fs_op_c(9, __kivo_mon_str_c(a), __kivo_mon_str_c(b)) == 0)\");\n}\n"
       "fn t_env(name: string) -> void { println(\"\\(!str_eq(env(name), \"\"))\"); }\n"
       // A started program's environment: what the script writes.
       "fn t_child(script: string) -> void {\n"
       "  let xs: string[] = [\"sh\", \"-c\", script];\n"
       "  println(\"\\(__kivo_mon_run(__kivo_mon_str_c(\"/bin/sh\"), mon_cstr_list(&xs) as u64))\");\n}\n"
       // The same through a start that hands over an environment of its
       // own: only the variables the profile names go on.
       "fn t_spawn(script: string, dir: string) -> void {\n"
       "  let xs: string[] = [\"sh\", \"-c\", script];\n"
       "  let ps: string[] = [\"/bin/sh\"];\n"
       "  let es: string[] = [\"SECRET_TOKEN=given\", \"KV_GIVEN=yes\"];\n"
       "  let modes: Address(i64) = rt_alloc(32) as Address(i64);\n"
       "  var k: i64 = 0;\n  while (k < 4) { modes.at(k).store(0); k += 1; }\n"
       "  let pid: i64 = __kivo_mon_proc_spawn(mon_cstr_list(&ps) as u64, mon_cstr_list(&xs) as u64,\n"
       "                                       mon_cstr_list(&es) as u64, __kivo_mon_str_c(dir), modes as u64);\n"
       "  println(\"\\(pid > 0 && __kivo_mon_proc_wait(pid, 0) == 0)\");\n}\n"
       // Starts through a link that another process keeps turning between
       // /bin/true (granted) and /bin/false (not): how many starts ran
       // false (status 1), and whether any was granted.
       "fn t_run_race(p: string, n: i64) -> void {\n"
       "  var bad: i64 = 0;\n  var ok: i64 = 0;\n  var i: i64 = 0;\n"
       "  let xs: string[] = [\"run\"];\n  let argv: u64 = mon_cstr_list(&xs) as u64;\n"
       "  let c: Pointer(u8) = __kivo_mon_str_c(p);\n"
       "  while (i < n) {\n    let st: i64 = __kivo_mon_run(c, argv);\n"
       "    if (st == 0) { ok += 1; }\n    if (st == 1) { bad += 1; }\n    i += 1;\n  }\n"
       "  println(\"\\(bad) \\(ok > 0)\");\n}\n"
       "fn t_race(p: string, n: i64) -> void {\n"
       "  var bad: i64 = 0;\n  var ok: i64 = 0;\n  var i: i64 = 0;\n"
       "  let buf: Pointer(u8) = rt_alloc(16);\n  let c: Pointer(u8) = __kivo_mon_str_c(p);\n"
       "  while (i < n) {\n    let fd: i64 = __kivo_mon_open_read(c);\n"
       "    if (fd >= 0) {\n      ok += 1;\n"
       "      if (__kivo_os_read(fd, buf as u64, 16) > 0 && __kivo_mon_peek_byte(buf as u64, 0) == 116) { bad += 1; }\n"
       "      __kivo_os_close(fd);\n    }\n    i += 1;\n  }\n"
       "  println(\"\\(bad) \\(ok > 0)\");\n}\n"
       // Listings of sw/sub: only the forbidden one holds a directory "sub".
       "fn t_list_race(p: string, n: i64) -> void {\n"
       "  var bad: i64 = 0;\n  var ok: i64 = 0;\n  var i: i64 = 0;\n"
       "  let cell: Address(u64) = rt_alloc(8) as Address(u64);\n  let c: Pointer(u8) = __kivo_mon_str_c(p);\n"
       "  while (i < n) {\n    cell.store(rt_buf_new(256));\n"
       "    if (__kivo_mon_fs_list_c(c, cell as u64) == 0) {\n      ok += 1;\n"
       "      let a: u64 = cell.load();\n      let len: u64 = __kivo_mon_peek_ptr(a, 0) as u64;\n"
       "      let d: u64 = __kivo_mon_peek_ptr(a, 2) as u64;\n      var j: u64 = 0;\n"
       "      while (j + 5 <= len) {\n"
       "        if ((j == 0 || __kivo_mon_peek_byte(d, (j - 1) as i64) == 0) && __kivo_mon_peek_byte(d, j as i64) == 100 &&\n"
       "            __kivo_mon_peek_byte(d, (j + 1) as i64) == 115 && __kivo_mon_peek_byte(d, (j + 2) as i64) == 117 &&\n"
       "            __kivo_mon_peek_byte(d, (j + 3) as i64) == 98 && __kivo_mon_peek_byte(d, (j + 4) as i64) == 0) { bad += 1; }\n"
       "        j += 1;\n      }\n    }\n    i += 1;\n  }\n"
       "  println(\"\\(bad) \\(ok > 0)\");\n}\n"
       // Information following the last link: the forbidden key is 5 bytes.
       "fn t_info_race(p: string, n: i64) -> void {\n"
       "  var bad: i64 = 0;\n  var ok: i64 = 0;\n  var i: i64 = 0;\n"
       "  let w: Address(i64) = rt_alloc(72) as Address(i64);\n  let c: Pointer(u8) = __kivo_mon_str_c(p);\n"
       "  while (i < n) {\n    w.store(0);\n"
       "    if (__kivo_mon_fs_info_c(c, w as u64) == 0) {\n      ok += 1;\n"
       "      if ((__kivo_mon_peek_ptr(w as u64, 1) as u64) == 5) { bad += 1; }\n    }\n    i += 1;\n  }\n"
       "  println(\"\\(bad) \\(ok > 0)\");\n}\n"
       // Directories made through the link; the test counts those that
       // landed in the forbidden directory.
       "fn t_mkdir_race(p: string, n: i64) -> void {\n"
       "  var ok: i64 = 0;\n  var i: i64 = 0;\n"
       "  while (i < n) {\n"
       "    let s: string = \"\\(p)/m\\(i)\";\n    let c: Pointer(u8) = __kivo_mon_str_c(s);\n"
       "    if (__kivo_mon_fs_op_c(1, c, c) == 0) { ok += 1; }\n"
       "    i += 1;\n  }\n"
       "  println(\"\\(ok > 0)\");\n}\n"
       // Files made in data/out and renamed into the link; the test counts
       // those that landed in the forbidden directory.
       "fn t_rename_race(from: string, to: string, n: i64) -> void {\n"
       "  var ok: i64 = 0;\n  var i: i64 = 0;\n"
       "  while (i < n) {\n"
       "    let a: string = \"\\(from)/r\\(i)\";\n    let b: string = \"\\(to)/r\\(i)\";\n"
       "    let ca: Pointer(u8) = __kivo_mon_str_c(a);\n"
       "    let fd: i64 = __kivo_mon_fs_open_c(ca, 1);\n    if (fd >= 0) { __kivo_os_close(fd); }\n"
       "    if (__kivo_mon_fs_op_c(4, ca, __kivo_mon_str_c(b)) == 0) { ok += 1; }\n"
       "    i += 1;\n  }\n"
       "  println(\"\\(ok > 0)\");\n}\n"
       "fn main() -> i32 {\n  __kivo_mon_init();\n";
  for (const Request& r : kRequests) {
    const std::string op = r.op, obj = quoted(with_root(r.object, root));
    if (op == "connect") {
      const std::string a = with_root(r.object, root);
      const size_t c = a.rfind(':');
      std::string host = a.substr(0, c);
      if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
      t += "  t_net(\"" + host + "\", " + a.substr(c + 1) + ");\n";
    } else if (op == "exec") {
      t += "  t_exec(\"" + obj + "\");\n";
    } else if (op == "ioctl") {
      t += "  t_ioctl(" + std::string(r.object) + ");\n";
    } else if (op == "open") {
      t += "  t_open(\"" + obj + "\");\n";
    } else if (op == "link") {
      const std::string a = with_root(r.object, root);
      const size_t c = a.find(':');
      t += "  t_link(\"" + quoted(a.substr(0, c)) + "\", \"" + quoted(a.substr(c + 1)) + "\");\n";
    } else if (op == "env") {
      t += "  t_env(\"" + obj + "\");\n";
    } else {
      const int code = op == "read" ? 1 : op == "write" ? 2 : op == "create" ? 3 : 5;
      t += "  t_path(" + std::to_string(code) + ", \"" + obj + "\");\n";
    }
  }
  // Opens through a link that another process keeps turning between a
  // granted directory and a forbidden one: how many read the forbidden
  // file, and whether any open was granted.
  t += "  t_race(\"" + quoted(root) + "/data/sw/key\", 4000);\n";
  // The same for listings, information and a tree change.
  t += "  t_list_race(\"" + quoted(root) + "/data/sw/sub\", 4000);\n";
  t += "  t_info_race(\"" + quoted(root) + "/data/sw/key\", 4000);\n";
  t += "  t_mkdir_race(\"" + quoted(root) + "/data/sw\", 2000);\n";
  t += "  t_rename_race(\"" + quoted(root) + "/data/out\", \"" + quoted(root) + "/data/sw\", 2000);\n";
  t += "  t_child(\"echo \\\"[$SECRET_TOKEN][$KV_KEEP]\\\" > " + quoted(root) + "/data/out/child.txt\");\n";
  t += "  t_spawn(\"echo \\\"[$SECRET_TOKEN][$KV_GIVEN]\\\" > " + quoted(root) + "/data/out/spawned.txt\", \"" + quoted(root) + "/data\");\n";
  t += "  t_run_race(\"" + quoted(root) + "/data/run\", 1000);\n";
  // Policies the monitor cannot read: another version, a missing field, a
  // field too many, a last line without its line feed, a line of no kind,
  // a port range backwards.
  for (const char* bad : {"v\\t2\\n", "v\\t1\\nfs\\tread\\n", "v\\t1\\nfs\\tread\\t/x\\textra\\n", "v\\t1\\nmode\\tenforce",
                          "v\\t1\\nwhat\\tever\\n", "v\\t1\\nnet\\tconnect\\t0\\nport\\t9\\t8\\n", "mode\\tenforce\\n"})
    t += "  println(\"\\(mon_read_policy(\"" + std::string(bad) + "\"))\");\n";
  t += "  MON_READY = -1;\n  t_path(1, \"" + quoted(root) + "/data/in.txt\");\n  return 0;\n}\n";
  return t;
}

// Each routine of the monitor's table under its "__kivo_os_" name: the
// Linux layer's routine, called with an aligned stack, its result moved to
// the compiled code's result register.
std::string os_routines() {
  std::string s = "\t.text\n";
  for (auto e : kMonEntries) {
    const std::string name(e);
    s += "__kivo_os_" + name.substr(4) + ":\n\tpushq %rbp\n\tmovq %rsp, %rbp\n\tandq $-16, %rsp\n\tcallq " + name +
         "\n\tmovq %rax, %rdi\n\tmovq %rbp, %rsp\n\tpopq %rbp\n\tretq\n";
  }
  return s;
}

bool is(const std::string& cmd) {
  std::string out;
  return run_child_capture({"sh", "-c", cmd}, out) == 0;
}

TEST(Monitor, AnswersRequestsAsTheProfileSays) {
  Dir d;
  const std::string root = d.path;
  for (const char* dir : {"/data/out/sub", "/data/private", "/secret/sub/sub", "/a", "/b", "/c"})
    ASSERT_EQ(run_child({"mkdir", "-p", root + dir}), 0);
  for (const char* f : {"/data/in.txt", "/data/private/x", "/secret/key", "/a/x.txt", "/b/y.txt", "/c/z.txt",
                        "/data/out/w.txt"})
    d.put(f + 1, "text\n");
  ASSERT_EQ(::symlink("../secret/key", (root + "/data/link").c_str()), 0);
  ASSERT_EQ(::symlink("data", (root + "/alias").c_str()), 0);
  ASSERT_EQ(::symlink("../secret/sub", (root + "/data/dl").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/ssl", (root + "/data/etcl").c_str()), 0);
  ASSERT_EQ(::symlink("../../secret/sub", (root + "/data/out/ol").c_str()), 0);
  ASSERT_EQ(::symlink("out", (root + "/data/sub2").c_str()), 0);

  const std::string kvs = d.put("p.kvs", profile_of(root));
  Profile p = profile_test::load(d, profile_of(root));
  const std::string share = KVC_TEST_SHARE_DIR;
  const std::string monitor = read_file_or_empty(share + "/rt/profile.kv");
  const std::string peeks = read_file_or_empty(share + "/rt/profile_macos.s");
  ASSERT_FALSE(monitor.empty());
  ASSERT_NE(peeks.find("    .section __TEXT,__kivo_mon,regular,pure_instructions\n"), std::string::npos);
  d.put("t.kv", monitor + test_entry(root, profile_literal(p)));

  std::string out;
  ASSERT_EQ(run_child_capture({KVC_TEST_BINARY, "--runtime", "--home", share, "--target", "linux-x64", d.path + "/t.kv",
                               "-o", d.path + "/t.s"},
                              out),
            0);
  std::string text = read_file_or_empty(d.path + "/t.s") + os_routines() +
                     str_replace_all(peeks, "    .section __TEXT,__kivo_mon,regular,pure_instructions\n", "\t.text\n");
  ASSERT_TRUE(write_file(d.path + "/t.s", text));
  ASSERT_EQ(run_child({"as", d.path + "/t.s", "-o", d.path + "/t.o"}), 0);
  ASSERT_EQ(run_child({"ld", d.path + "/t.o", "-o", d.path + "/t"}), 0);
  // data/sw turns between data/out (granted; its key starts with "o") and
  // secret (its key starts with "t"), and data/run between /bin/true
  // (granted) and /bin/false, each turn one atomic rename.
  d.put("data/out/key", "opened\n");
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    const std::string sw = root + "/data/sw", tmp = root + "/data/sw.new";
    const std::string run = root + "/data/run", rtmp = root + "/data/run.new";
    for (;;) {
      for (int k = 0; k < 2; k++) {
        if (::symlink(k ? "../secret" : "out", tmp.c_str()) != 0 || ::rename(tmp.c_str(), sw.c_str()) != 0 ||
            ::symlink(k ? "/bin/false" : "/bin/true", rtmp.c_str()) != 0 || ::rename(rtmp.c_str(), run.c_str()) != 0)
          ::_exit(1);
      }
    }
  }
  const bool ran = is("cd " + root + " && SECRET_TOKEN=s3cret KV_KEEP=yes ./t > answers.txt && ls secret > secret.txt");
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  ASSERT_TRUE(ran);
  const std::vector<std::string> got = lines_of(read_file_or_empty(root + "/answers.txt"));
  const size_t n = std::size(kRequests);
  ASSERT_EQ(got.size(), n + 16);

  for (size_t i = 0; i < n; i++) {
    const Request& r = kRequests[i];
    const std::string obj = with_root(r.object, root);
    bool want = r.want == 'A' || r.want == 'a';
    if (r.want == 'E' || r.want == 'a' || r.want == 'd') {
      std::string op = r.op, ignored;
      const int st = run_child_capture({"sh", "-c", "cd " + root + " && " + KVC_TEST_BINARY + " profile explain " + kvs +
                                                       " " + op + " '" + obj + "' >/dev/null"},
                                       ignored);
      ASSERT_TRUE(st == 0 || st == 1) << r.op << " " << obj;
      if (r.want == 'E') want = st == 0;
      else EXPECT_EQ(st == 0, want) << "explain: " << r.op << " " << obj;
    }
    EXPECT_EQ(got[i], want ? "true" : "false") << r.op << " " << obj;
  }
  EXPECT_EQ(got[n], "0 true") << "opens through a link turning between a granted and a forbidden directory";
  EXPECT_EQ(got[n + 1], "0 true") << "listings through the turning link";
  EXPECT_EQ(got[n + 2], "0 true") << "information through the turning link";
  EXPECT_EQ(got[n + 3], "true") << "directories made through the turning link";
  EXPECT_EQ(got[n + 4], "true") << "renames into the turning link";
  int made = 0, renamed = 0;
  for (const std::string& e : lines_of(read_file_or_empty(root + "/secret.txt"))) {
    if (!e.empty() && e[0] == 'm') made++;
    if (!e.empty() && e[0] == 'r') renamed++;
  }
  EXPECT_EQ(made, 0) << "directories made in the forbidden directory";
  EXPECT_EQ(renamed, 0) << "files renamed into the forbidden directory";
  // A started program receives only the variables the profile names.
  EXPECT_EQ(got[n + 5], "0") << "the started program's status";
  EXPECT_EQ(read_file_or_empty(root + "/data/out/child.txt"), "[][yes]\n");
  EXPECT_EQ(got[n + 6], "true") << "the spawned program's start and status";
  EXPECT_EQ(read_file_or_empty(root + "/data/out/spawned.txt"), "[][yes]\n");
  EXPECT_EQ(got[n + 7], "0 true") << "starts through a link turning between a granted and a forbidden program";
  for (size_t i = n + 8; i < n + 15; i++) EXPECT_EQ(got[i], "false") << "unreadable policy " << i - n - 8;
  EXPECT_EQ(got[n + 15], "false") << "a request after the policy was lost";
  // The refused open is in the monitor's log.
  EXPECT_NE(read_file_or_empty(root + "/data/out/monitor.log").find("denied: open for reading"), std::string::npos);
}

}  // namespace
}  // namespace kvc
