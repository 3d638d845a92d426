// Tables of builtin names, compared exactly.
#include "resolve/builtin_names.h"

#include <algorithm>
#include <array>

namespace kvc {

namespace {

// The size is written by hand. One name too many fails to compile, but a size larger than the list
// leaves empty views at the end, and those would match an empty text, so change the number
// together with the list. Order is free here, since lookups either scan the table or use the
// sorted copy.
constexpr std::array<std::string_view, 83> G_RUNTIME_BUILTINS = {
    "print", "println", "eprint", "eprintln", "exit", "__arg", "env", "read_file", "run",
    "read_stdin", "mem_stat", "itos", "int_to_string", "parse_int", "char_to_string",
    "string_from_bytes", "string_to_bytes", "trap", "string_from_cstr", "string_from_cstr_n",
    "mul_wide", "__argc", "abort", "host_target", "exe_path", "__clock_ns", "__clock_real_ns",
    "__proc_id", "__proc_quiet_pipe", "__cov_counters", "write_file", "str_cmp", "str_eq",
    "__random", "__crypto_hw", "__dit_set", "__secret_add", "__secret_del", "__aes_hw_expand",
    "__polyval_hw_key", "__aes_hw_ecb", "__sha256_hw", "__aes_hw_ctr32", "__polyval_hw",
    "__fs_read", "__fs_info", "__fs_list", "__fs_write", "__fs_op", "__fs_read_at", "__fs_times",
    "__fs_open", "__fs_fwrite", "__fs_fseek", "__fs_fsync", "__fs_fread", "__fs_fclose",
    "__proc_spawn", "__proc_wait", "__proc_kill", "__proc_write", "__proc_env_at",
    "__term_ioctl", "__net_accept", "__net_error", "__net_close", "__net_port",
    "__signal_watch", "__net_connect", "__net_connect_name", "__net_resolve_name",
    "__net_listen", "__net_read", "__net_write", "__net_udp_bind", "__net_peer",
    "__fd_nonblock", "__net_udp_connect", "__net_udp_recv", "__net_udp_send", "substr",
    "__read_stdin_all",
    "__str_holds_at",
};

// Entries with "::" are whole names matched as one string: "std::type_name" is found, plain
// "type_name" is not. "mul_wide" also stands in the runtime table, so the two tables overlap.
constexpr std::array<std::string_view, 72> G_COMPILER_BUILTINS = {
    "len", "push", "pop", "clear", "copy", "drop", "hash", "equal", "spawn", "sleep",
    "pointer_to", "mul_wide", "add_carry", "sub_borrow", "address_of", "__addr_load",
    "__addr_store", "__addr_at", "__addr_byte_at", "__syscall", "__target",
    "__addr_atomic_load", "__addr_atomic_store", "__addr_exchange", "__addr_cas",
    "__addr_fetch_add", "__addr_fetch_sub", "__addr_fetch_and", "__addr_fetch_or",
    "__addr_fetch_xor", "__code_address", "block_on", "await_all", "run_blocking", "detach",
    "cancel", "cancel_point", "__io_wait", "workers", "worker_id", "cpus", "__str_add",
    "__str_word", "__str_load64", "low_bits", "__view", "__vidx", "Shared", "Weak",
    "std::type_name", "std::compile_error", "std::to_static", "Mutex", "RwLock",
    "Shared::same", "__weak_upgrade", "__tasks_cancel", "__wait_change", "__wake",
    "__wait_any", "Sealed", "__sealed_same", "__sealed_unseal", "__sealed_into_inner",
    "__sealed_unique", "__sealed_make_mut", "__sealed_get_mut", "__sealed_from_shared",
    "__sealed_of_bytes", "take", "replace", "same",
};

// std:: names that keep their "std::" prefix as their internal name.
constexpr std::array<std::string_view, 3> G_STD_PREFIXED = {"type_name", "compile_error",
                                                            "to_static"};

// Each name here is also an entry of the runtime or compiler table, so what std_builtin returns
// for it passes is_builtin. Keep that true when adding one.
constexpr std::array<std::string_view, 32> G_STD_PLAIN = {
    "len", "push", "pop", "clear", "copy", "take", "replace", "same", "hash", "equal", "drop",
    "trap", "exit", "abort", "pointer_to", "string_from_cstr", "string_from_cstr_n",
    "mul_wide", "add_carry", "sub_borrow", "low_bits", "spawn", "sleep", "block_on",
    "await_all", "run_blocking", "detach", "cancel", "cancel_point", "workers", "worker_id",
    "cpus",
};

// Without its leading "__", each entry is a name in the runtime table: "__itos" gives "itos". The
// "__" forms themselves are in neither builtin table, so is_builtin refuses them.
constexpr std::array<std::string_view, 17> G_LIBRARY_BUILTINS = {
    "__substr", "__str_eq", "__str_cmp", "__itos", "__int_to_string", "__parse_int",
    "__char_to_string", "__string_from_bytes", "__string_to_bytes", "__read_file",
    "__write_file", "__read_stdin", "__env", "__run", "__exe_path", "__host_target",
    "__mem_stat",
};

template <size_t N>
bool member(const std::array<std::string_view, N>& table, std::string_view text) {
  for (std::string_view t : table)
    if (t == text) return true;
  return false;
}

// Both tables in one, sorted, searched by halving: resolution asks for
// every top-level declaration's name.
constexpr size_t kBuiltinCount = G_RUNTIME_BUILTINS.size() + G_COMPILER_BUILTINS.size();

// Runs at compile time, so the sorted table costs nothing at startup. The views point at string
// literals, which live as long as the program. "mul_wide" ends up in two neighbouring slots, which
// a yes-or-no search does not mind.
constexpr std::array<std::string_view, kBuiltinCount> sorted_builtins() {
  std::array<std::string_view, kBuiltinCount> all{};
  size_t i = 0;
  for (std::string_view t : G_RUNTIME_BUILTINS) all[i++] = t;
  for (std::string_view t : G_COMPILER_BUILTINS) all[i++] = t;
  std::sort(all.begin(), all.end());
  return all;
}

constexpr std::array<std::string_view, kBuiltinCount> G_BUILTINS_SORTED = sorted_builtins();

}  // namespace

bool is_runtime_builtin(std::string_view text) { return member(G_RUNTIME_BUILTINS, text); }

// The search compares with the same operator< that sorted the table, as it must. With 83 + 72 =
// 155 entries, about eight comparisons settle a name.
bool is_builtin(std::string_view text) {
  return std::binary_search(G_BUILTINS_SORTED.begin(), G_BUILTINS_SORTED.end(), text);
}

// Takes the name without its "std::" and returns the internal one: "to_static" gives
// "std::to_static", "len" gives "len". An empty result means no such builtin.
std::string std_builtin(std::string_view text) {
  if (member(G_STD_PREFIXED, text)) return "std::" + std::string(text);
  if (member(G_STD_PLAIN, text)) return std::string(text);
  return "";
}

// The length test comes first so that both index reads stay in range; it also turns away a bare
// "__".
std::string library_builtin(std::string_view text) {
  // Every library builtin's name starts with "__".
  if (text.size() < 3 || text[0] != '_' || text[1] != '_') return "";
  // Only a full match is stripped: "__read_stdin" gives "read_stdin", while "__read_stdin_all" is
  // not in this table and gives the empty result.
  if (member(G_LIBRARY_BUILTINS, text)) return std::string(text.substr(2));
  return "";
}

}  // namespace kvc
