// The runtime-call table: routine ids of the intermediate form's rtcall and
// rtsym instructions. The names come from the runtime's own list
// (rt/c/rtcalls.def), the same list that makes the runtime's shims.
#pragma once
#include <string_view>

namespace kvc {

// G_RT_NAMES: the routine id of a name is its index.
inline constexpr std::string_view kRtNames[] = {
#define RT(n) #n,
#define RTD(n) #n,
#define RTX(n)
#include "../../rt/c/rtcalls.def"
#undef RT
#undef RTD
#undef RTX
};
// RT and RTD lines of the list each yield one string and RTX lines expand to nothing, so an RTX
// line takes no id and does not count here. The quotient is a compile-time constant, which the
// assertions and the loop bound in rt_id rely on.
inline constexpr int kRtCount = static_cast<int>(sizeof kRtNames / sizeof kRtNames[0]);
// Adding or removing an RT or RTD line has to come with a new number here, and so does changing a
// line between RT and RTX, since that makes an entry appear or vanish. A changed list therefore
// cannot slip into the build unnoticed.
static_assert(kRtCount == 170, "the runtime-call table has 170 entries");

// The id of a name (the first equal entry), -1 when none.
constexpr int rt_id(std::string_view name) {
  // The scan compares whole names by their text, so a shared prefix does no harm: "rt_arr_pop"
  // stops at index 3 and "rt_arr_pop_slot" goes on to index 26. Being constexpr, it runs during
  // compilation for the uses in this header.
  for (int i = 0; i < kRtCount; i++)
    if (kRtNames[i] == name) return i;
  // No valid id is negative, so a misspelled name in one of the assertions below compares -1 with
  // a literal and stops the build.
  return -1;
}

// The name of an id.
constexpr std::string_view rt_name(int id) { return kRtNames[id]; }

// Whether a runtime call may allocate from the heap (false for the
// routines of the no-allocation list).
bool rt_allocates(int id);

// Named ids of the routines that lowering calls by fixed id.
inline constexpr int G_RT_ALLOC = 0;
// The literals repeat positions in the list, and each has an assertion below that ties it to its
// name. A new RT line placed before position 22 would move rt_arr_to_str to 23, and the build
// would stop at that assertion until the literal followed. An entry appended at the end leaves the
// existing ids as they are.
inline constexpr int G_RT_ARR_NEW = 1;
inline constexpr int G_RT_ARR_PUSH = 2;
inline constexpr int G_RT_ARR_POP = 3;
inline constexpr int G_RT_STR_CONCAT = 4;
inline constexpr int G_RT_STR_EQ = 5;
inline constexpr int G_RT_STR_CMP = 6;
inline constexpr int G_RT_EMPTY_STR = 7;
inline constexpr int G_RT_TRAP_STR = 8;
// Not every routine has a constant, which is why the numbers jump here from 8 to 12. Ids 9 to 11
// are still valid table entries and can be had through rt_id.
inline constexpr int G_RT_EPRINTLN = 12;
inline constexpr int G_RT_EXIT = 13;
inline constexpr int G_RT_ARR_TO_STR = 22;
inline constexpr int G_RT_BUF_ADD_STR = 24;
inline constexpr int G_RT_ARR_PUSH_SLOT = 25;
inline constexpr int G_RT_ARR_POP_SLOT = 26;
inline constexpr int G_RT_OOB_PAYLOAD = 27;
inline constexpr int G_RT_OVERFLOW = 28;
inline constexpr int G_RT_ARENA_NEW = 29;
inline constexpr int G_RT_ARENA_ALLOC = 30;
inline constexpr int G_RT_ARENA_FREE = 31;
// This routine is on the no-allocation list and rt_arr_new is not, so rt_allocates answers false
// for 32 and true for 1. Replacing one call by the other changes that answer.
inline constexpr int G_RT_ARR_NEW_IN = 32;
inline constexpr int G_RT_POLL = 33;
inline constexpr int G_RT_SPAWN = 34;
inline constexpr int G_RT_BLOCK_ON = 35;
inline constexpr int G_RT_SLEEP_NEW = 36;
// The table name is sys_sleep_ns, not rt_sleep_ns. G_RT_THROTTLE and G_RT_FAIL_STOP likewise
// belong to sys_ names, so a name cannot be derived from its constant by rule; the assertions give
// the exact pairs.
inline constexpr int G_RT_SLEEP_NS = 38;
inline constexpr int G_RT_ARR_CLEAR = 47;
// The scalar_boxes pass recognizes the end of a heap block by this id: a call with two arguments
// whose first is the block. It erases such a call together with the allocation, so the id must
// match the routine exactly.
inline constexpr int G_RT_FREE = 48;
inline constexpr int G_RT_ARR_FREE = 49;
inline constexpr int G_RT_STR_RETAIN = 50;
inline constexpr int G_RT_STR_RELEASE = 51;
inline constexpr int G_RT_TASK_SUBMIT = 52;
inline constexpr int G_RT_TASK_JOIN = 53;
inline constexpr int G_RT_AWAIT = 54;
inline constexpr int G_RT_PTASK_DONE = 55;
inline constexpr int G_RT_BLOCKING_SUBMIT = 56;
inline constexpr int G_RT_TASK_DETACH = 57;
inline constexpr int G_RT_HANDLE_FREE = 58;
inline constexpr int G_RT_TASK_PROXY = 59;
inline constexpr int G_RT_SELECT_WAIT = 60;
inline constexpr int G_RT_SELECT_PICK = 61;
inline constexpr int G_RT_TASK_CANCEL = 62;
inline constexpr int G_RT_TASK_CURRENT = 63;
inline constexpr int G_RT_CANCEL_POINT = 64;
inline constexpr int G_RT_IO_NEW = 65;
inline constexpr int G_RT_IO_POLL = 66;
inline constexpr int G_RT_ARR_PUSH8 = 75;
inline constexpr int G_RT_FAIL_ORIGIN = 76;
inline constexpr int G_RT_FAIL_TRACE = 77;
inline constexpr int G_RT_FUTURE_DETACH = 88;
inline constexpr int G_RT_ZERO = 89;
inline constexpr int G_RT_EMPTY_OBJ = 90;
inline constexpr int G_RT_ON_TRAP = 91;
inline constexpr int G_RT_MEMCPY = 92;
inline constexpr int G_RT_BZERO = 93;
// The constants are not sorted by value: 162 to 165 stand between 93 and 111. The place of a line
// here means nothing; look through the whole group before concluding that an id has no constant.
inline constexpr int G_RT_FILL = 162;
inline constexpr int G_RT_SELF_ID = 163;
inline constexpr int G_RT_SH_WAITING = 164;
// On the no-allocation list, unlike rt_sh_unlock (125), so rt_allocates tells the two unlock
// routines apart: false for 165, true for 125.
inline constexpr int G_RT_SH_UNLOCK_WAKE = 165;
inline constexpr int G_RT_ARGS = 111;
inline constexpr int G_RT_STR_PART = 112;
inline constexpr int G_RT_STR_DETACH = 113;
inline constexpr int G_RT_STR_C = 114;
inline constexpr int G_RT_STR_PART_IN = 115;
inline constexpr int G_RT_PART_END = 116;
inline constexpr int G_RT_WEAK_NEW = 117;
inline constexpr int G_RT_WEAK_UPGRADE = 118;
inline constexpr int G_RT_SHARED_UNWEAK = 119;
inline constexpr int G_RT_SH_BORROW = 120;
inline constexpr int G_RT_SH_UNBORROW = 121;
inline constexpr int G_RT_SH_WCHECK = 122;
inline constexpr int G_RT_ARR_PUSH1 = 123;
inline constexpr int G_RT_SH_LOCK = 124;
inline constexpr int G_RT_SH_UNLOCK = 125;
inline constexpr int G_RT_SH_LOCK2 = 126;
inline constexpr int G_RT_SH_UNLOCK2 = 127;
inline constexpr int G_RT_WAIT_WORD = 128;
inline constexpr int G_RT_WAKE_WORD = 129;
inline constexpr int G_RT_SLEEP_CANCEL = 131;
inline constexpr int G_RT_WAIT_ANY = 132;
inline constexpr int G_RT_SH_BUSY = 133;
inline constexpr int G_RT_ARR_PUSH8L = 134;
inline constexpr int G_RT_ARR_PUSH1L = 135;
inline constexpr int G_RT_ARR_PUSH8D = 136;
inline constexpr int G_RT_ARR_PUSH1D = 137;
inline constexpr int G_RT_BUF_NEW = 138;
inline constexpr int G_RT_THROTTLE = 139;
inline constexpr int G_RT_WORKERS = 140;
inline constexpr int G_RT_WORKER_ID = 141;
inline constexpr int G_RT_CPUS = 142;
inline constexpr int G_RT_LOCAL = 143;
inline constexpr int G_RT_COV_ARR = 144;
inline constexpr int G_RT_COV = 145;
inline constexpr int G_RT_SH_TAKE = 151;
inline constexpr int G_RT_SEALED_BYTES = 152;
inline constexpr int G_RT_SEALED_SOLE = 153;
inline constexpr int G_RT_SECRET_WIPE = 156;
inline constexpr int G_RT_ON_TRAP_ST = 157;
inline constexpr int G_RT_FAIL_STOP = 158;
// This id and G_RT_ARENA_DROPS are absent from the no-allocation list, while the arena routines 29
// to 31 are on it. For 159 and 160 rt_allocates therefore answers true.
inline constexpr int G_RT_ARENA_KEEP = 159;
inline constexpr int G_RT_ARENA_DROPS = 160;
inline constexpr int G_RT_CANCEL = 161;
// This id and the next are looked up by name during compilation, so they follow the list when
// entries move and no literal has to be kept in step. The names must be in the list, because rt_id
// would otherwise make the constant -1.
inline constexpr int G_RT_STR_CONCAT3 = rt_id("rt_str_concat3");
inline constexpr int G_RT_STR_CONCAT4 = rt_id("rt_str_concat4");

// These checks join two sources that could drift apart, the literals above and the order of the
// included list. Give each new literal id its own line here, since the count of 170 alone would
// not notice two entries that changed places.
static_assert(rt_id("rt_alloc") == G_RT_ALLOC);
static_assert(rt_id("rt_arr_new") == G_RT_ARR_NEW);
static_assert(rt_id("rt_arr_push") == G_RT_ARR_PUSH);
static_assert(rt_id("rt_arr_pop") == G_RT_ARR_POP);
static_assert(rt_id("rt_str_concat") == G_RT_STR_CONCAT);
static_assert(rt_id("rt_str_eq") == G_RT_STR_EQ);
static_assert(rt_id("rt_str_cmp") == G_RT_STR_CMP);
static_assert(rt_id("rt_empty_str") == G_RT_EMPTY_STR);
static_assert(rt_id("rt_trap_str") == G_RT_TRAP_STR);
static_assert(rt_id("rt_eprintln") == G_RT_EPRINTLN);
static_assert(rt_id("rt_exit") == G_RT_EXIT);
static_assert(rt_id("rt_arr_to_str") == G_RT_ARR_TO_STR);
static_assert(rt_id("rt_buf_add_str") == G_RT_BUF_ADD_STR);
static_assert(rt_id("rt_arr_push_slot") == G_RT_ARR_PUSH_SLOT);
static_assert(rt_id("rt_arr_pop_slot") == G_RT_ARR_POP_SLOT);
static_assert(rt_id("rt_oob_payload") == G_RT_OOB_PAYLOAD);
static_assert(rt_id("rt_overflow") == G_RT_OVERFLOW);
static_assert(rt_id("rt_arena_new") == G_RT_ARENA_NEW);
static_assert(rt_id("rt_arena_alloc") == G_RT_ARENA_ALLOC);
static_assert(rt_id("rt_arena_free") == G_RT_ARENA_FREE);
static_assert(rt_id("rt_arena_keep") == G_RT_ARENA_KEEP);
static_assert(rt_id("rt_arena_drops") == G_RT_ARENA_DROPS);
static_assert(rt_id("rt_cancel") == G_RT_CANCEL);
static_assert(rt_id("rt_arr_new_in") == G_RT_ARR_NEW_IN);
static_assert(rt_id("rt_poll") == G_RT_POLL);
static_assert(rt_id("rt_spawn") == G_RT_SPAWN);
static_assert(rt_id("rt_block_on") == G_RT_BLOCK_ON);
static_assert(rt_id("rt_sleep_new") == G_RT_SLEEP_NEW);
static_assert(rt_id("sys_sleep_ns") == G_RT_SLEEP_NS);
static_assert(rt_id("rt_arr_clear") == G_RT_ARR_CLEAR);
static_assert(rt_id("rt_free") == G_RT_FREE);
static_assert(rt_id("rt_arr_free") == G_RT_ARR_FREE);
static_assert(rt_id("rt_str_retain") == G_RT_STR_RETAIN);
static_assert(rt_id("rt_str_release") == G_RT_STR_RELEASE);
static_assert(rt_id("rt_task_submit") == G_RT_TASK_SUBMIT);
static_assert(rt_id("rt_task_join") == G_RT_TASK_JOIN);
static_assert(rt_id("rt_await") == G_RT_AWAIT);
static_assert(rt_id("rt_ptask_done") == G_RT_PTASK_DONE);
static_assert(rt_id("rt_blocking_submit") == G_RT_BLOCKING_SUBMIT);
static_assert(rt_id("rt_task_detach") == G_RT_TASK_DETACH);
static_assert(rt_id("rt_handle_free") == G_RT_HANDLE_FREE);
static_assert(rt_id("rt_task_proxy") == G_RT_TASK_PROXY);
static_assert(rt_id("rt_select_wait") == G_RT_SELECT_WAIT);
static_assert(rt_id("rt_select_pick") == G_RT_SELECT_PICK);
static_assert(rt_id("rt_task_cancel") == G_RT_TASK_CANCEL);
static_assert(rt_id("rt_task_current") == G_RT_TASK_CURRENT);
static_assert(rt_id("rt_cancel_point") == G_RT_CANCEL_POINT);
static_assert(rt_id("rt_io_new") == G_RT_IO_NEW);
static_assert(rt_id("rt_io_poll") == G_RT_IO_POLL);
static_assert(rt_id("rt_arr_push8") == G_RT_ARR_PUSH8);
static_assert(rt_id("rt_fail_origin") == G_RT_FAIL_ORIGIN);
static_assert(rt_id("rt_fail_trace") == G_RT_FAIL_TRACE);
static_assert(rt_id("rt_future_detach") == G_RT_FUTURE_DETACH);
static_assert(rt_id("rt_zero") == G_RT_ZERO);
static_assert(rt_id("rt_empty_obj") == G_RT_EMPTY_OBJ);
static_assert(rt_id("rt_on_trap") == G_RT_ON_TRAP);
static_assert(rt_id("rt_memcpy") == G_RT_MEMCPY);
static_assert(rt_id("rt_bzero") == G_RT_BZERO);
static_assert(rt_id("rt_fill") == G_RT_FILL);
static_assert(rt_id("rt_self_id") == G_RT_SELF_ID);
static_assert(rt_id("rt_sh_waiting") == G_RT_SH_WAITING);
static_assert(rt_id("rt_sh_unlock_wake") == G_RT_SH_UNLOCK_WAKE);
static_assert(rt_id("rt_args") == G_RT_ARGS);
static_assert(rt_id("rt_str_part") == G_RT_STR_PART);
static_assert(rt_id("rt_str_detach") == G_RT_STR_DETACH);
static_assert(rt_id("rt_str_c") == G_RT_STR_C);
static_assert(rt_id("rt_str_part_in") == G_RT_STR_PART_IN);
static_assert(rt_id("rt_part_end") == G_RT_PART_END);
static_assert(rt_id("rt_weak_new") == G_RT_WEAK_NEW);
static_assert(rt_id("rt_weak_upgrade") == G_RT_WEAK_UPGRADE);
static_assert(rt_id("rt_shared_unweak") == G_RT_SHARED_UNWEAK);
static_assert(rt_id("rt_sh_borrow") == G_RT_SH_BORROW);
static_assert(rt_id("rt_sh_unborrow") == G_RT_SH_UNBORROW);
static_assert(rt_id("rt_sh_wcheck") == G_RT_SH_WCHECK);
static_assert(rt_id("rt_arr_push1") == G_RT_ARR_PUSH1);
static_assert(rt_id("rt_sh_lock") == G_RT_SH_LOCK);
static_assert(rt_id("rt_sh_unlock") == G_RT_SH_UNLOCK);
static_assert(rt_id("rt_sh_lock2") == G_RT_SH_LOCK2);
static_assert(rt_id("rt_sh_unlock2") == G_RT_SH_UNLOCK2);
static_assert(rt_id("rt_wait_word") == G_RT_WAIT_WORD);
static_assert(rt_id("rt_wake_word") == G_RT_WAKE_WORD);
static_assert(rt_id("rt_sleep_cancel") == G_RT_SLEEP_CANCEL);
static_assert(rt_id("rt_wait_any") == G_RT_WAIT_ANY);
static_assert(rt_id("rt_sh_busy") == G_RT_SH_BUSY);
static_assert(rt_id("rt_arr_push8l") == G_RT_ARR_PUSH8L);
static_assert(rt_id("rt_arr_push1l") == G_RT_ARR_PUSH1L);
static_assert(rt_id("rt_arr_push8d") == G_RT_ARR_PUSH8D);
static_assert(rt_id("rt_arr_push1d") == G_RT_ARR_PUSH1D);
static_assert(rt_id("rt_buf_new") == G_RT_BUF_NEW);
static_assert(rt_id("sys_throttle") == G_RT_THROTTLE);
static_assert(rt_id("rt_workers") == G_RT_WORKERS);
static_assert(rt_id("rt_worker_id") == G_RT_WORKER_ID);
static_assert(rt_id("rt_cpus") == G_RT_CPUS);
static_assert(rt_id("rt_local") == G_RT_LOCAL);
static_assert(rt_id("rt_cov_arr") == G_RT_COV_ARR);
static_assert(rt_id("rt_cov") == G_RT_COV);
static_assert(rt_id("rt_sh_take") == G_RT_SH_TAKE);
static_assert(rt_id("rt_sealed_bytes") == G_RT_SEALED_BYTES);
static_assert(rt_id("rt_sealed_sole") == G_RT_SEALED_SOLE);
static_assert(rt_id("rt_secret_wipe") == G_RT_SECRET_WIPE);
static_assert(rt_id("rt_on_trap_st") == G_RT_ON_TRAP_ST);
// The ids of rt_str_concat3 and rt_str_concat4 have no line in this group: they are themselves
// results of rt_id, and such a check would compare a lookup with itself.
static_assert(rt_id("sys_fail_stop") == G_RT_FAIL_STOP);

}  // namespace kvc
