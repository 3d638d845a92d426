// The codes of `atomic` instructions, read from the -O0 KIR the compiler
// prints: operation * 100 + width * 10 + ordering (a fence 1000 +
// ordering, with no operands), for the intrinsics of std/sync and for the
// "__addr_" atomics of the runtime's own files; a signed payload narrower
// than 8 bytes is sign-extended after every operation but a store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>

#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

// One expected result. The test finds the function in the dump by its name, compares the code and
// the extension width with what it reads there, and uses the last field only as failure text.
struct Row {
  const char* fn;    // a function of the program below
  // For example 524 is operation 5, width 2 and ordering 4.
  int64_t code;      // its one atomic code
  int64_t ext;       // the width of the sign extension after it, 0 none
  const char* what;
};

// Each function but main holds a single atomic operation, which the test relies on, and is checked
// only through its row in the table below.
constexpr const char* kProgram =
    "import { Ordering, load, store, exchange, compare_exchange, fetch_add, fence } from \"std/sync\";\n"
    "enum Mode { Off, On }\n"
    "fn load_i32(a: &Atomic(i32)) -> i32 { return load(a, Ordering::Acquire); }\n"
    "fn add_u8(a: &Atomic(u8)) -> u8 { return fetch_add(a, 1, Ordering::Relaxed); }\n"
    "fn add_i16(a: &Atomic(i16)) -> i16 { return fetch_add(a, 1, Ordering::SeqCst); }\n"
    "fn fence_sc() -> void { fence(Ordering::SeqCst); }\n"
    "fn cas_sc(a: &Atomic(i64)) -> i64 { return compare_exchange(a, 1, 2, Ordering::SeqCst, Ordering::Relaxed); }\n"
    "fn cas_ar(a: &Atomic(i64)) -> i64 { return compare_exchange(a, 1, 2, Ordering::AcqRel, Ordering::Acquire); }\n"
    "fn cas_rel(a: &Atomic(i64)) -> i64 { return compare_exchange(a, 1, 2, Ordering::Release, Ordering::Relaxed); }\n"
    "fn cas_acq(a: &Atomic(i64)) -> i64 { return compare_exchange(a, 1, 2, Ordering::Acquire, Ordering::Acquire); }\n"
    "fn cas_rlx(a: &Atomic(i64)) -> i64 { return compare_exchange(a, 1, 2, Ordering::Relaxed, Ordering::Relaxed); }\n"
    "fn store_bool(a: &Atomic(bool)) -> void { store(a, true, Ordering::Release); }\n"
    "fn store_i32(a: &Atomic(i32)) -> void { store(a, -1, Ordering::SeqCst); }\n"
    "fn swap_enum(a: &Atomic(Mode)) -> Mode { return exchange(a, Mode::On, Ordering::SeqCst); }\n"
    "fn swap_char(a: &Atomic(char)) -> char { return exchange(a, 'x', Ordering::Relaxed); }\n"
    "fn addr_add_i32(p: Address(i32)) -> i32 { return __addr_fetch_add(p, 1, 4); }\n"
    "fn addr_cas_i64(p: Address(i64)) -> i64 { return __addr_cas(p, 1, 2, 3); }\n"
    "fn addr_xor_u64(p: Address(u64)) -> u64 { return __addr_fetch_xor(p, 1, 4); }\n"
    "fn addr_load_u8(p: Address(u8)) -> u8 { return __addr_atomic_load(p, 0); }\n"
    "fn addr_load_i8(p: Address(i8)) -> i8 { return __addr_atomic_load(p, 1); }\n"
    "fn addr_store_i16(p: Address(i16)) -> void { __addr_atomic_store(p, 5, 2); }\n"
    "fn main() -> i32 { return 0; }\n";

// The last digit runs from 0 for relaxed through acquire, release and acq-rel to 4 for seq-cst. In
// the compare_exchange rows it follows the first ordering given, the one for success: SeqCst,
// Relaxed gives 484.
constexpr Row kRows[] = {
    {"load_i32", 141, 4, "an acquire load of an i32, sign-extended from 4 bytes"},
    {"add_u8", 510, 0, "a relaxed fetch_add on a u8"},
    {"add_i16", 524, 2, "a seq-cst fetch_add on an i16"},
    {"fence_sc", 1004, 0, "a seq-cst fence"},
    {"cas_sc", 484, 0, "compare_exchange SeqCst, Relaxed"},
    {"cas_ar", 483, 0, "compare_exchange AcqRel, Acquire"},
    {"cas_rel", 482, 0, "compare_exchange Release, Relaxed"},
    {"cas_acq", 481, 0, "compare_exchange Acquire, Acquire"},
    {"cas_rlx", 480, 0, "compare_exchange Relaxed, Relaxed"},
    {"store_bool", 212, 0, "a release store of a bool"},
    {"store_i32", 244, 0, "a store of an i32: never extended"},
    {"swap_enum", 384, 0, "an exchange of an enum: 8 bytes"},
    {"swap_char", 340, 0, "an exchange of a char: 4 bytes, unsigned"},
    {"addr_add_i32", 544, 4, "a 4-byte seq-cst fetch_add on an address"},
    {"addr_cas_i64", 483, 0, "an 8-byte acq-rel cas on an address"},
    {"addr_xor_u64", 984, 0, "a seq-cst fetch_xor of a u64 on an address"},
    {"addr_load_u8", 110, 0, "a relaxed load of an unsigned byte on an address"},
    {"addr_load_i8", 111, 1, "an acquire load of a signed byte on an address"},
    {"addr_store_i16", 222, 0, "a release store of an i16 on an address"},
};

// The text of one function of the dump, up to the next function.
std::string fn_text(const std::string& ir, const std::string& label) {
  // The space after the label stops a lookup from matching a longer name that starts the same way.
  const size_t at = ir.find("fn " + label + " ");
  // Without this return, substr would throw on npos; the empty text lets the caller fail with the
  // function's name.
  if (at == std::string::npos) return "";
  // The newline ties the match to the start of a line. After the last function nothing is found,
  // and the text runs to the end of the dump.
  const size_t end = ir.find("\nfn ", at + 1);
  return ir.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(AtomicCodes, OperationWidthAndOrdering) {
  // mkdtemp overwrites the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/kvc-atomics-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  write_file(dir + "/p.kv", kProgram);
  std::string ir;
  const int status =
      run_child_capture({KVC_TEST_BINARY, dir + "/p.kv", "--runtime", "--ir", "-O0", "--home", KVC_TEST_SHARE_DIR}, ir);
  // Removed before the status is checked, because a failing ASSERT leaves the test at once and
  // would leave the directory behind.
  run_child({"rm", "-rf", dir});
  ASSERT_EQ(status, 0) << ir;
  // Group 1 is the code, group 2 the operands, which may be empty so that a fence matches too.
  const std::regex atomic(R"(= atomic (\d+) \(([^)]*)\))");
  // Captures the width, and only where the figure after it starts with 1.
  const std::regex ext(R"(= ext v\d+ (\d+) 1)");
  for (const Row& r : kRows) {
    const std::string text = fn_text(ir, std::string("K_") + r.fn);
    ASSERT_FALSE(text.empty()) << r.fn;
    // The match keeps iterators into the text, so the text has to be a named string that outlives
    // it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, atomic)) << r.what << "\n" << text;
    EXPECT_EQ(std::stoll(m[1].str()), r.code) << r.what;
    // Exactly one atomic instruction per operation.
    const std::string rest = m.suffix().str();
    EXPECT_FALSE(std::regex_search(rest, atomic)) << r.what;
    // Only fences reach 1000; the largest other code in the table is 984.
    if (r.code >= 1000) {
      EXPECT_EQ(m[2].str(), "") << "a fence has no operands";
    }
    std::smatch e;
    const bool extended = std::regex_search(rest, e, ext);
    // No match counts as 0, so an unexpected extension fails as well as a missing one.
    EXPECT_EQ(extended ? std::stoll(e[1].str()) : 0, r.ext) << r.what;
  }
}

}  // namespace
}  // namespace kvc
