// What one statement writes and reads of the fields that field invariants
// name, for the window analysis: the writes with the access path of the
// struct written (a variable followed by field names), the paths read,
// and whether the statement is compound or awaits. Also the children of
// a node as the window analysis walks them.
#pragma once
#include <cstdint>
#include <vector>

namespace kvc {

struct Checker;

// Every path is a start and a length in `pool`, its root name first.
struct StatementAccesses {
  std::vector<int32_t> pool;
  std::vector<int32_t> w_start, w_len, w_struct, w_field, w_node;
  std::vector<uint8_t> w_stmt, w_shared;
  std::vector<int32_t> r_start, r_len;
  bool compound = false;
  size_t writes() const { return w_start.size(); }
  size_t reads() const { return r_start.size(); }
};

// Appends the children of a node in the order the walks visit them
// (0 entries stand for absent operands).
void fw_kids(Checker& ck, NodeId node, std::vector<int64_t>& out);
// Fills the record of one statement, reporting the E0818 errors that one
// expression shows by itself.
void fw_own(Checker& ck, StatementAccesses& a, NodeId stmt);

}  // namespace kvc
