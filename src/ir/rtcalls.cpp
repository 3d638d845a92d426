// The no-allocation list and the allocation query of the runtime-call table.
#include "ir/rtcalls.h"

#include "ir/kir.h"

namespace kvc {

namespace {

// G_RT_NOALLOC: routines that never allocate from the heap (arena
// allocation does not count), searched in this order.
constexpr std::string_view kRtNoAlloc[] = {
    "rt_arr_pop", "rt_arr_pop_slot", "rt_str_eq", "rt_str_cmp",
    "rt_print", "rt_println", "rt_eprint", "rt_eprintln",
    "rt_exit", "rt_get_argc", "rt_trap_str", "rt_overflow",
    "rt_parse_int", "rt_mem_stat", "rt_free", "rt_arr_free",
    "rt_str_retain", "rt_str_release", "rt_arr_clear", "rt_fail_origin",
    "sys_clock_ns", "sys_clock_real_ns", "sys_sleep_ns", "sys_proc_id",
    "rt_sleep_cancel", "rt_sh_busy", "sys_throttle", "rt_handle_free",
    "rt_arena_new", "rt_arena_alloc", "rt_arena_free", "rt_arr_new_in",
    "rt_zero", "rt_memcpy", "rt_bzero", "rt_crypto_hw",
    "rt_aes_hw_expand", "rt_aes_hw_ctr32", "rt_aes_hw_ecb", "rt_polyval_hw_key",
    "rt_polyval_hw", "rt_sha256_hw", "rt_dit_set", "rt_sh_take",
    "rt_sealed_sole", "rt_secret_del", "rt_secret_wipe", "rt_fill",
    "rt_sh_borrow", "rt_sh_unborrow", "rt_sh_wcheck", "rt_self_id",
    "rt_sh_unlock_wake", "rt_str_holds_at",
};
static_assert(sizeof kRtNoAlloc / sizeof kRtNoAlloc[0] == 54);

}  // namespace

bool rt_allocates(int id) {
  if (id < 0 || id >= kRtCount) kir_out_of_bounds("runtime id", id, kRtCount);
  std::string_view name = rt_name(id);
  for (std::string_view n : kRtNoAlloc)
    if (n == name) return false;
  return true;
}

}  // namespace kvc
