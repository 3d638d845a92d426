// Loop depths, block weights and live-range tests of the register
// allocator: the loop depth and spill weight of every block, a dominance
// test, the recognition of a select arm that adds 1 (folded into a
// conditional increment), and the two questions the linear scan asks of
// live ranges with holes.
#pragma once
#include <cstdint>
#include <vector>

#include "ir/cfg.h"
#include "ir/ids.h"
#include "ir/kir.h"

namespace kvc {

// The live ranges of a function's values (by value index) as half-open
// segments [start, end), ascending and disjoint, at most one per block.
struct LiveRanges {
  std::vector<int32_t> offsets;  // value v: segments offsets[v] .. offsets[v+1]-1
  std::vector<int32_t> starts;
  std::vector<int32_t> ends;
};

// The number of natural loops that hold each block, by position.
std::vector<int32_t> loop_depths(const Cfg& g);

// How often each block runs, by position, as the spill weights count it:
// eight times as often for each loop that holds it (up to four, 4096
// times), and an eighth as often for each arm that dominates it and calls
// where the other arm of its branch neither calls nor returns (taken to be
// the rare way: a growth, a failure, a report), both arms in the branch's
// own loop, counted from that loop inwards. A push that appends in line is no call. Never
// below 1.
std::vector<int64_t> block_weights(const Kir& k, const Cfg& g);

// Whether position a dominates position b (every block dominates itself).
bool dominates_rpo(const Cfg& g, int32_t a, int32_t b);

// The arm of `select` s that adds the constant 1 to a non-constant value
// (the else arm first), or none.
ValueId inc_arm(const Kir& k, ValueId s);

// The value a check traps on when it is not 0: that of `trapnz`, or of a
// `chkcast` below 1; none for every other instruction.
ValueId checked_test(const Kir& k, ValueId v);

// Whether a segment of v covers pos. The cursor of v only moves forward,
// so the positions asked for one value must not decrease.
bool covers(const LiveRanges& lr, std::vector<int32_t>& cursor, int32_t v, int64_t pos);

// Whether some segment of u overlaps some segment of v.
bool intersects(const LiveRanges& lr, int32_t u, int32_t v);

// Whether some segment of u from its cursor on overlaps some segment of
// v. The segments before the cursor end at or before the last position
// asked of covers, so they cannot meet a v that starts there or later: the
// scan skips them, and a long range with many holes is not walked again
// from its start for every value that meets it.
bool intersects(const LiveRanges& lr, const std::vector<int32_t>& cursor, int32_t u, int32_t v);

}  // namespace kvc
