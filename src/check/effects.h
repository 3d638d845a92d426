// The effect summary: what running a function, a method, an interface
// method or a closure may do, through everything it may call.
//
// It is built once, after every body (global initialisers included) has
// been checked, by effect_summary (check/program/effects.cpp), over the
// program's whole call graph:
//   - the calls recorded while bodies were checked: direct calls, method
//     calls, nested functions and the named functions a function value may
//     hold;
//   - interface dispatch: an interface method (also reached through a type
//     parameter's bound) calls every implementation of it;
//   - calls through function values: every closure of the value's type;
//   - the drop functions that the drops of a function may run (scope ends,
//     reassignments, clears, temporaries, the last owner of a Shared), a
//     generic function's drops of a type parameter passing to the callers
//     that bind it.
// The thread-safety pass and the global-borrow pass read it; neither keeps
// a flow of its own.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "check/node_map.h"
#include "support/ids.h"

namespace kvc {

struct EffectSummary {
  // One effect: a GlobalKey (a var global's name id, -1 C code without a
  // contract, -(2s + 3) reaching and -(2s + 2) writing through values of the
  // Shared payload type with Shared key s) or, when `local` is set, a local
  // variable a closure captures by reference (its declaration and type;
  // the key is then its name id).
  // The strongest mode (1 use, 2 write); whether the thread-safety pass
  // counts it (the runtime's globals and Local(T) globals it never sees);
  // the global-write records (1 + index: the writes of bodies first, then
  // those of C functions) that first write it and first assign it whole,
  // 0 for none.
  struct Effect {
    int64_t key = 0;
    NodeId local;
    TypeId local_type;
    int32_t mode = 0, write = 0, whole = 0;
    bool threads = false;
  };
  struct Range {
    int32_t first = 0, end = 0;
  };
  // A type a function lets go: the pairs of one function are chained from
  // the newest (prev is 1 + the older pair's index, 0 at the end); `any`
  // stands for every type (a function with too many distinct types).
  struct DropPair {
    DeclId fn;
    TypeId type;
    bool any = false;
    int32_t prev = 0;
  };
  // Rows (and drop pairs) are made only for nodes below `nodes`, the
  // tree's size when the summary was built: a lookup by any node needs no
  // bound of its own.
  int64_t nodes = 0;
  NodeMap row_of;                    // by function node: 1 + its row
  std::vector<DeclId> fns;           // per row: the function
  std::vector<int32_t> comp;         // per row: its component (functions that reach each other)
  std::vector<NodeId> sched;         // per row: the scheduler use it makes or reaches
  std::vector<Range> comp_effects;   // per component: its slice of `effects`
  std::vector<Effect> effects;
  std::vector<DropPair> pairs;
  NodeMap pair_head;                 // by function node: 1 + its newest pair
  // The calls through function values that reach closures: (caller, closure).
  std::vector<DeclId> value_from, value_to;
  bool built = false;
};

}  // namespace kvc
