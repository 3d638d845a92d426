// The runtime builtins' table and the lists that go with it, compared
// exactly, byte for byte.
#include "check/calls/builtin_tables.h"

#include <array>

namespace kvc {

namespace {

// Answers questions about a builtin from its name alone, by linear search through fixed tables
// that nothing changes at run time. The runtime table gives arity and result, while argument kinds
// are spelled out as tests in builtin_param. Effects and the float intrinsics have lists of their
// own, so a name may stand in one table and be missing from another. A name that is not found
// gives a neutral value (-1, 0, false or an empty string) and no error; callers have to test for
// it.
struct RuntimeBuiltin {
  std::string_view name;
  int8_t argc;
  int8_t result;  // a type id, or -2 for u8[]
};

// V, I, B and S are type ids that check_runtime_builtin turns straight into a TypeId. U8S is no
// type id: it is negative so that it cannot be mistaken for one, and the caller builds the u8
// array type itself.
constexpr int8_t V = 0, I = 8, B = 11, S = 13, U8S = -2;

// The array's length is written out, so it has to change together with the rows. Too many rows do
// not compile, but too few leave a zeroed row with an empty name at the end. A new row may also
// need an entry in G_IMPURE_BUILTINS, and a test in builtin_param if it takes a string or a byte
// array.
constexpr std::array<RuntimeBuiltin, 83> G_RUNTIME = {{
    {"abort", 0, V},
    {"__argc", 0, I}, {"__clock_ns", 0, I}, {"__clock_real_ns", 0, I}, {"__proc_id", 0, I},
    {"__proc_quiet_pipe", 0, I}, {"__crypto_hw", 0, I},
    {"host_target", 0, S}, {"exe_path", 0, S}, {"__read_stdin_all", 0, S},
    {"__cov_counters", 0, U8S},
    {"print", 1, V}, {"println", 1, V}, {"eprint", 1, V}, {"eprintln", 1, V}, {"exit", 1, V},
    {"trap", 1, V}, {"__secret_del", 1, V},
    {"run", 1, I}, {"mem_stat", 1, I}, {"parse_int", 1, I}, {"__dit_set", 1, I},
    {"__secret_add", 1, I}, {"__fs_fclose", 1, I}, {"__net_accept", 1, I}, {"__net_error", 1, I},
    {"__net_close", 1, I}, {"__net_port", 1, I}, {"__signal_watch", 1, I},
    {"__arg", 1, S}, {"env", 1, S}, {"read_file", 1, S}, {"read_stdin", 1, S}, {"itos", 1, S},
    {"int_to_string", 1, S}, {"char_to_string", 1, S}, {"string_from_bytes", 1, S},
    {"string_from_cstr", 1, S}, {"__proc_env_at", 1, S},
    {"string_to_bytes", 1, U8S},
    {"mul_wide", 2, V},
    {"str_cmp", 2, I}, {"__aes_hw_expand", 2, I}, {"__polyval_hw_key", 2, I}, {"__fs_info", 2, I},
    {"__fs_open", 2, I}, {"__fs_fwrite", 2, I}, {"__fs_fseek", 2, I}, {"__fs_fsync", 2, I},
    {"__proc_wait", 2, I}, {"__proc_kill", 2, I}, {"__net_connect", 2, I},
    {"__net_connect_name", 2, I}, {"__net_resolve_name", 2, I}, {"__net_udp_bind", 2, I},
    {"__net_peer", 2, I}, {"__fd_nonblock", 2, I},
    {"write_file", 2, B}, {"str_eq", 2, B},
    {"string_from_cstr_n", 2, S}, {"__random", 2, S}, {"__fs_read", 2, S}, {"__fs_list", 2, S},
    {"__aes_hw_ecb", 3, I}, {"__fs_write", 3, I}, {"__fs_op", 3, I}, {"__proc_write", 3, I},
    {"__term_ioctl", 3, I}, {"__net_listen", 3, I}, {"__net_write", 3, I}, {"__str_holds_at", 3, B},
    {"__net_udp_connect", 3, I},
    {"__fs_fread", 3, S}, {"__net_read", 3, S}, {"__net_udp_recv", 3, S}, {"substr", 3, S},
    {"__sha256_hw", 4, I}, {"__fs_times", 4, I}, {"__net_udp_send", 4, I},
    {"__fs_read_at", 4, S},
    {"__aes_hw_ctr32", 5, I}, {"__proc_spawn", 5, I},
    {"__polyval_hw", 6, I},
}};

// A name that is missing here counts as effect-free, as trap and itos do. The list also holds
// names with no row in G_RUNTIME, such as drop, cancel_point and the __addr_ operations, because
// impure_builtin is asked by name and not by table row.
constexpr std::array<std::string_view, 84> G_IMPURE_BUILTINS = {
    "__io_wait", "__net_listen", "__net_accept", "__net_connect", "__net_connect_name",
    "__net_resolve_name", "__net_error", "__net_close", "__net_read", "__net_write", "__net_port",
    "__net_udp_bind", "__net_udp_connect", "__net_udp_send", "__net_udp_recv", "__net_peer",
    "__signal_watch", "__fd_nonblock", "cancel_point", "__wait_change", "__wake", "cancel",
    "detach", "print", "println", "eprint", "eprintln", "exit", "read_file", "write_file",
    "abort", "drop", "__fs_read", "__fs_read_at", "__fs_write", "__fs_info", "__fs_list",
    "__fs_op", "__fs_open", "__fs_fread", "__fs_fwrite", "__fs_fseek", "__fs_fsync",
    "__fs_fclose", "__fs_times", "run", "read_stdin", "__read_stdin_all", "__clock_ns", "__clock_real_ns",
    "__random", "__crypto_hw", "__aes_hw_expand", "__aes_hw_ctr32", "__aes_hw_ecb",
    "__polyval_hw_key", "__polyval_hw", "__sha256_hw", "__dit_set", "__secret_add",
    "__secret_del", "__proc_spawn", "__proc_wait", "__proc_kill", "__proc_write",
    "__proc_env_at", "__proc_id", "__proc_quiet_pipe", "__term_ioctl", "string_from_cstr",
    "string_from_cstr_n", "__addr_load", "__addr_store", "__syscall", "__addr_atomic_load",
    "__addr_atomic_store", "__addr_exchange", "__addr_cas", "__addr_fetch_add",
    "__addr_fetch_sub", "__addr_fetch_and", "__addr_fetch_or", "__addr_fetch_xor",
    "__cov_counters",
};

struct LibraryName {
  std::string_view name, replacement;
};

// Two old names may lead to one function: itos and int_to_string both give from_int. new_form cuts
// each text at its first and last bar, so both bars are needed.
constexpr std::array<LibraryName, 17> G_LIBRARY_STD = {{
    {"substr", "str|std/string|substr"},
    {"str_eq", "str|std/string|eq"},
    {"str_cmp", "str|std/string|cmp"},
    {"itos", "str|std/string|from_int"},
    {"int_to_string", "str|std/string|from_int"},
    {"char_to_string", "str|std/string|from_char"},
    {"string_from_bytes", "str|std/string|from_bytes"},
    {"string_to_bytes", "str|std/string|to_bytes"},
    {"parse_int", "str|std/string|parse_int_prefix"},
    {"read_file", "fs|std/fs|read_file"},
    {"write_file", "fs|std/fs|write_file"},
    {"read_stdin", "io|std/io|read_stdin"},
    {"env", "process|std/process|env"},
    {"run", "process|std/process|run"},
    {"exe_path", "process|std/process|exe_path"},
    {"host_target", "process|std/process|host_target"},
    {"mem_stat", "process|std/process|mem_stat"},
}};

// The two numbers are type ids, as in RuntimeBuiltin. The position of a row in G_FLOAT_OPS is the
// index that float_op hands out, so moving a row changes the number of its intrinsic.
struct FloatOp {
  std::string_view name;
  int8_t param, result;
};

// f64 10, u64 7, f32 9, u32 5, i64 8.
constexpr std::array<FloatOp, 8> G_FLOAT_OPS = {{
    {"__f64_bits", 10, 7}, {"__f64_from_bits", 7, 10}, {"__f32_bits", 9, 5},
    {"__f32_from_bits", 5, 9}, {"__f64_sqrt", 10, 10}, {"__f32_sqrt", 9, 9},
    {"__u64_ctz", 7, 8}, {"__u64_clz", 7, 8},
}};

// The pointer leads into the constant table and stays valid for the whole run. Null means that the
// name is no runtime builtin.
const RuntimeBuiltin* runtime_entry(std::string_view name) {
  for (const RuntimeBuiltin& r : G_RUNTIME)
    if (r.name == name) return &r;
  return nullptr;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

int64_t builtin_argc(std::string_view name) {
  const RuntimeBuiltin* r = runtime_entry(name);
  return r == nullptr ? -1 : r->argc;
}

// The 0 for an unknown name is also the id of void, so only builtin_argc can tell an unknown name
// from a builtin without a result.
int64_t builtin_result(std::string_view name) {
  const RuntimeBuiltin* r = runtime_entry(name);
  return r == nullptr ? 0 : r->result;
}

std::string library_std_name(std::string_view name) {
  for (const LibraryName& l : G_LIBRARY_STD)
    if (l.name == name) return std::string(l.replacement);
  return "";
}

int64_t builtin_param(std::string_view name, int64_t pos) {
  if (name == "string_from_bytes") return -2;
  // Position 0 is the pointer; the later position, the length of the _n form, is an i64.
  if (name == "string_from_cstr" || name == "string_from_cstr_n") return pos == 0 ? -3 : 8;
  if (name == "__term_ioctl" && pos == 2) return -2;
  if (name == "__fs_op" && (pos == 1 || pos == 2)) return 13;
  if (pos == 0 && one_of(name, {"str_eq", "str_cmp", "substr", "parse_int", "string_to_bytes", "print",
                                "println", "eprint", "eprintln", "trap", "read_file", "write_file", "env"}))
    return 13;
  if (pos == 1 && one_of(name, {"str_eq", "str_cmp", "write_file"})) return 13;
  // Positions 0 and 2 are strings. Position 1 falls through to 0, no fixed kind.
  if (name == "__str_holds_at" && pos != 1) return 13;
  return 0;
}

int64_t float_op(std::string_view name) {
  for (size_t i = 0; i < G_FLOAT_OPS.size(); i++)
    if (G_FLOAT_OPS[i].name == name) return static_cast<int64_t>(i);
  return -1;
}

// The index must come from a successful float_op. A -1 becomes the largest size_t, for which at()
// throws instead of reading outside the table. For __f32_bits the index is 2, with parameter 9 and
// result 5.
int64_t float_op_param(int64_t i) { return G_FLOAT_OPS.at(static_cast<size_t>(i)).param; }
int64_t float_op_result(int64_t i) { return G_FLOAT_OPS.at(static_cast<size_t>(i)).result; }

bool impure_builtin(std::string_view name) {
  for (std::string_view n : G_IMPURE_BUILTINS)
    if (n == name) return true;
  return false;
}

bool internal_runtime_builtin(std::string_view name) {
  // The "__" forms take raw numbers for the buffers, handles and error
  // slots that the runtime writes through.
  // The clocks, the program's arguments and the like only read.
  if (one_of(name, {"__argc", "__arg", "__clock_ns", "__clock_real_ns", "__proc_id", "__proc_quiet_pipe",
                    "__crypto_hw", "__cov_counters", "__proc_env_at"}))
    return false;
  // A "__" name without a row in the table gives false: __fs_open is internal, while __wait_any,
  // which check_builtin handles by itself, is not.
  return name.size() > 2 && name.substr(0, 2) == "__" && runtime_entry(name) != nullptr;
}

}  // namespace kvc
