// The -O0 emitter's plan of one function: counts every value's uses in the
// order the emitter writes them and marks what can skip its frame slot.
// A value marked here is still correct when the emitter ends up storing it
// after all: the marks only allow, never require, a value to stay out of
// memory; the one promise is that a kSlotOnce value is loaded exactly once.
#include "codegen/slot_plan.h"

#include "ir/cfg.h"
#include "ir/kir.h"
#include "syntax/tokens.h"

namespace kvc {
namespace {

// How far after a local read its uses may lie for the read to be repeated
// at each use instead (a bound on the scan, not on correctness).
constexpr int32_t kLocalSpan = 64;

struct Use {
  int32_t count = 0;
  int32_t block = -1;  // block position of the uses; -2 when in several
  int32_t last = -1;   // position of the last use within that block
};

void add_use(std::vector<Use>& uses, int64_t first, int64_t v, int32_t blk, int32_t at) {
  const int64_t i = v - first;
  if (i < 0 || i >= static_cast<int64_t>(uses.size())) return;
  Use& u = uses[static_cast<size_t>(i)];
  u.count++;
  u.block = u.block == -1 || u.block == blk ? blk : -2;
  if (at > u.last) u.last = at;
}

// Whether the `bin` v repeats the checked operation c just before it (the
// check leaves its result in rdi): a signed 64-bit +, - or * of the same
// operands, in either order where the operator commutes.
bool repeats_check(const Kir& k, ValueId c, ValueId v) {
  if (c.is_none() || k.ops[c] != G_K_CHKOVF || k.ops[v] != G_K_BIN) return false;
  const ChkOvf check = as<ChkOvf>(k, c);
  const Bin bin = as<Bin>(k, v);
  const int64_t code = check.code, op = bin.code;
  if (code % 32 != 17 || code / 32 != op) return false;
  if (op != G_O_PLUS && op != G_O_MINUS && op != G_O_STAR) return false;
  if (check.lhs == bin.lhs && check.rhs == bin.rhs) return true;
  return op != G_O_MINUS && check.lhs == bin.rhs && check.rhs == bin.lhs;
}

// Whether instruction w leaves every local slot as it was (slot `n` is
// written only by a `setlocal n`; stores and calls may write any).
bool keeps_local(const Kir& k, ValueId w, int64_t n) {
  switch (k.ops[w]) {
    case G_K_SETLOCAL: return as<SetLocal>(k, w).slot != n;
    case G_K_CONST: case G_K_LOCAL: case G_K_BIN: case G_K_NEG: case G_K_NOT:
    case G_K_SETNZ: case G_K_EXT: case G_K_CVT: case G_K_OVF: case G_K_CHKOVF:
    case G_K_CHKIDX: case G_K_CHKDIV: case G_K_TRAPNZ: case G_K_CHKCAST:
    case G_K_ELEMADDR: case G_K_LOAD: case G_K_HLOAD: case G_K_MASKIDX:
    case G_K_SELECT: case G_K_SLOTADDR: case G_K_GLOBAL: case G_K_GLOBALADDR:
    case G_K_STR: case G_K_RTSYM: case G_K_FLIT: case G_K_ARENAADDR:
    case G_K_FNADDR: case G_K_PAIR: case G_K_NOP:
      return true;
    default:
      return false;
  }
}

// Whether the local read v can be repeated at each of its uses: they all
// lie in its block within kLocalSpan instructions, and nothing between
// writes the local.
bool local_stays(const Kir& k, ValueId v, const Use& u, int32_t at) {
  if (u.block < 0 || u.last - at > kLocalSpan) return false;
  int32_t pos = at + 1;
  for (ValueId w = next_of(k, v); !w.is_none() && pos < u.last; w = next_of(k, w), pos++)
    if (!keeps_local(k, w, as<Local>(k, v).slot)) return false;
  return true;
}

// At most this many instructions of a block are remembered for repeats
// (a bound on the search, not on correctness).
constexpr size_t kRepeatWindow = 32;

// Whether instruction v may be replaced by an earlier equal one.
bool repeatable(int op) {
  return op == G_K_LOCAL || op == G_K_LOAD || op == G_K_HLOAD || op == G_K_CHKIDX ||
         op == G_K_ELEMADDR;
}

// Whether instructions u and v compute the same: one opcode, the same
// operand values (through `canon`) and the same other fields.
bool same_inst(const Kir& k, const std::vector<int32_t>& canon, int64_t first, ValueId u,
               ValueId v) {
  if (k.ops[u] != k.ops[v]) return false;
  const int m = operand_mask(k.ops[v]);
  auto val = [&](int64_t x) {
    const int64_t i = x - first;
    return i >= 0 && i < static_cast<int64_t>(canon.size()) ? canon[static_cast<size_t>(i)] : x;
  };
  auto eq = [&](int bit, int64_t x, int64_t y) { return (m & bit) ? val(x) == val(y) : x == y; };
  const OpWords x = as<OpWords>(k, u), y = as<OpWords>(k, v);
  return eq(1, x.a, y.a) && eq(2, x.b, y.b) && eq(4, x.c, y.c);
}

// Marks the repeats of one block: an instruction equal to an earlier one
// with nothing between that writes memory or a local.
void find_repeats(const Kir& k, BlockId blk, int64_t first, std::vector<int32_t>& canon,
                  std::vector<uint8_t>& flags) {
  std::vector<ValueId> seen;
  for (ValueId v = first_of(k, blk); !v.is_none(); v = next_of(k, v)) {
    const int64_t i = v.raw() - first;
    if (i < 0 || i >= static_cast<int64_t>(canon.size())) continue;
    if (k.ops[v] == G_K_SETLOCAL || !keeps_local(k, v, -1)) {
      seen.clear();
      continue;
    }
    if (!repeatable(k.ops[v])) continue;
    bool found = false;
    for (ValueId u : seen) {
      if (!same_inst(k, canon, first, u, v)) continue;
      canon[static_cast<size_t>(i)] = canon[static_cast<size_t>(u.raw() - first)];
      flags[static_cast<size_t>(i)] |= kSlotAlias;
      found = true;
      break;
    }
    if (!found && seen.size() < kRepeatWindow) seen.push_back(v);
  }
}

}  // namespace

bool int_compare(int64_t op) { return branch_cond(op)[0] != '\0'; }

const char* branch_cond(int64_t op) {
  switch (op) {
    case 106: return "EQ";
    case 107: return "NE";
    case 127: return "LT";
    case 108: return "LE";
    case 128: return "GT";
    case 109: return "GE";
    case 201: return "LTU";
    case 202: return "LEU";
    case 203: return "GTU";
    case 204: return "GEU";
    default: return "";
  }
}

const char* branch_cond_inverse(int64_t op) {
  switch (op) {
    case 106: return "NE";
    case 107: return "EQ";
    case 127: return "GE";
    case 108: return "GT";
    case 128: return "LE";
    case 109: return "LT";
    case 201: return "GEU";
    case 202: return "GTU";
    case 203: return "LEU";
    case 204: return "LTU";
    default: return "";
  }
}

const char* imm_macro(int64_t op, int64_t k) {
  const bool shift = op == G_O_SHL || op == G_O_SHR || op == G_K_SHRU;
  if (shift) {
    if (k < 0 || k > 63) return "";
    return op == G_O_SHL ? "_SHLI" : op == G_O_SHR ? "_SARI" : "_SHRI";
  }
  if (k < INT32_MIN || k > INT32_MAX) return "";
  switch (op) {
    case 121: return "_ADDI";
    case 122: return "_SUBI";
    case 123: return "_MULI";
    case 126: return "_ANDI";
    case 130: return "_ORI";
    case 131: return "_XORI";
    case 106: return "_SETEQI";
    case 107: return "_SETNEI";
    case 127: return "_SETLTI";
    case 108: return "_SETLEI";
    case 128: return "_SETGTI";
    case 109: return "_SETGEI";
    case 201: return "_SETLTUI";
    case 202: return "_SETLEUI";
    case 203: return "_SETGTUI";
    case 204: return "_SETGEUI";
    default: return "";
  }
}

SlotPlan plan_slots(const Kir& k, FuncId fn) {
  const int64_t F = k.fn_first[fn], C = k.fn_count[fn];
  SlotPlan p;
  p.first = F;
  p.flags.assign(static_cast<size_t>(C), 0);
  p.taken.assign(static_cast<size_t>(C), 0);
  p.arg.assign(static_cast<size_t>(C), 0);
  std::vector<Use> uses(static_cast<size_t>(C));
  std::vector<int32_t> at(static_cast<size_t>(C), -1);
  const Cfg g = build_cfg(k, fn);
  auto flag = [&](ValueId v) -> uint8_t& { return p.flags[static_cast<size_t>(v.raw() - F)]; };
  std::vector<int32_t> canon(static_cast<size_t>(C));
  for (int64_t i = 0; i < C; i++) canon[static_cast<size_t>(i)] = static_cast<int32_t>(F + i);
  for (int32_t b = 0; b < cfg_size(g); b++) find_repeats(k, g.blocks[b], F, canon, p.flags);
  auto use = [&](int64_t o, int32_t b, int32_t pos) {
    const int64_t i = o - F;
    add_use(uses, F, i >= 0 && i < C ? canon[static_cast<size_t>(i)] : o, b, pos);
  };
  for (int32_t b = 0; b < cfg_size(g); b++) {
    const BlockId blk = g.blocks[b];
    int32_t pos = 0;
    ValueId prev = ValueId::none();
    for (ValueId v = first_of(k, blk); !v.is_none(); prev = v, v = next_of(k, v), pos++) {
      if (v.raw() < F || v.raw() >= F + C) continue;
      at[static_cast<size_t>(v.raw() - F)] = pos;
      if (flag(v) & kSlotAlias) continue;  // writes nothing, loads nothing
      if (repeats_check(k, prev, v)) {
        flag(v) |= kSlotFused;
        continue;  // its operands are not loaded again
      }
      for_operands(k, v, [&](ValueId o) { use(o.raw(), b, pos); });
    }
    const int kind = k.term_kind[blk];
    if (kind == G_TM_BR || kind == G_TM_RET) use(term_value(k, blk).raw(), b, pos);
    // A comparison that is the block's last instruction and only feeds
    // its branch is written as a compare-and-branch.
    const ValueId c = as<Br>(k, blk).cond;
    if (kind == G_TM_BR && prev == c && prev.raw() >= F && k.ops[c] == G_K_BIN &&
        int_compare(as<Bin>(k, c).code) && (flag(c) & kSlotFused) == 0)
      flag(c) |= kSlotCmpBr;
  }
  for (int64_t i = 0; i < C; i++) {
    const ValueId v = ValueId(F + i);
    const Use& u = uses[static_cast<size_t>(i)];
    uint8_t& f = p.flags[static_cast<size_t>(i)];
    if (f & kSlotAlias) {
      p.arg[static_cast<size_t>(i)] = canon[static_cast<size_t>(i)];
      continue;
    }
    if ((f & kSlotCmpBr) && u.count != 1) f &= static_cast<uint8_t>(~kSlotCmpBr);
    // A constant's value, a local's slot.
    if (k.ops[v] == G_K_CONST) p.arg[static_cast<size_t>(i)] = as<Const>(k, v).value;
    if (k.ops[v] == G_K_LOCAL) p.arg[static_cast<size_t>(i)] = as<Local>(k, v).slot;
    if (k.ops[v] == G_K_CONST) f |= kSlotConst;
    else if (k.ops[v] == G_K_LOCAL && at[static_cast<size_t>(i)] >= 0 &&
             local_stays(k, v, u, at[static_cast<size_t>(i)]))
      f |= kSlotLocal;
    else if (u.count == 0) f |= kSlotUnused;
    else if (u.count == 1 && u.block >= 0) f |= kSlotOnce;
  }
  return p;
}

}  // namespace kvc
