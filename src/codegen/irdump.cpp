// The KIR dump. Out-of-range codes are printed, never refused: an opcode
// without a name as "op" and its number, a name id outside the interner as
// "#" and the id, a runtime id outside the table as "rt" and the id.
#include "codegen/irdump.h"

#include <string_view>

#include "ir/rtcalls.h"

namespace kvc {

namespace {

// One row of the operator table: the code as the IR stores it, and the text the dump prints for
// it.
struct BinText {
  int64_t code;
  std::string_view text;
};
// Searched from the front by ir_bin_op, so the order of rows carries no meaning. The float rows
// rely on consecutive codes: the four arithmetic ones count up from G_K_FADD and the six
// comparisons from G_K_FEQ, so renumbering either group changes what is printed here.
constexpr BinText kBinOps[] = {
    {G_O_PLUS, "+"},    {G_O_MINUS, "-"},  {G_O_STAR, "*"},     {G_O_SLASH, "/"},
    {G_O_PERCENT, "%"}, {G_O_AMP, "&"},    {G_O_PIPE, "|"},     {G_O_CARET, "^"},
    {G_O_SHL, "<<"},    {G_O_SHR, ">>"},   {G_O_LT, "<"},       {G_O_GT, ">"},
    {G_O_LE, "<="},     {G_O_GE, ">="},    {G_O_EQEQ, "=="},    {G_O_NE, "!="},
    {G_O_PLUSW, "+%"},  {G_O_MINUSW, "-%"}, {G_O_STARW, "*%"},
    {G_K_SHRU, ">>u"},  {G_K_ULT, "<u"},   {G_K_ULE, "<=u"},    {G_K_UGT, ">u"},
    {G_K_UGE, ">=u"},   {G_K_UDIV, "/u"},  {G_K_UREM, "%u"},    {G_K_MULHS, "mulhs"},
    {G_K_RORW, "rorw"}, {G_K_MULHU, "mulhu"}, {G_K_FADD, "f+"},  {G_K_FADD + 1, "f-"},
    {G_K_FADD + 2, "f*"}, {G_K_FADD + 3, "f/"}, {G_K_FEQ, "f=="}, {G_K_FEQ + 1, "f!="},
    {G_K_FEQ + 2, "f<"}, {G_K_FEQ + 3, "f<="}, {G_K_FEQ + 4, "f>"}, {G_K_FEQ + 5, "f>="},
    {G_K_ANDN, "andn"},
};

// The pool list at `list` as "v1, v2" (list 0: nothing).
void list_text(const Kir& k, int64_t list, std::string& s) {
  if (list == 0) return;
  int32_t n = list_len(k, list);
  for (int32_t i = 0; i < n; i++) {
    if (i > 0) s += ", ";
    s += ir_val(list_at(k, list, i));
  }
}

}  // namespace

std::string ir_op_name(int64_t op) {
  if (op >= 0 && op <= G_K_OPCODES) return std::string(kOpcodes[op].text);
  return "op" + std::to_string(op);
}

std::string ir_bin_op(int64_t code) {
  for (const BinText& b : kBinOps)
    if (b.code == code) return std::string(b.text);
  return "op" + std::to_string(code);
}

std::string ir_name(const Interner& names, int64_t id) {
  if (id >= 0 && id < static_cast<int64_t>(names.names.size())) return names.names[id];
  return "#" + std::to_string(id);
}

std::string ir_val(int64_t v) { return "v" + std::to_string(v); }

std::string ir_place(const std::vector<std::string>& files, int64_t stamp) {
  int64_t file = pos_file_of(stamp), line = pos_line_of(stamp);
  std::string path = file >= 0 && file < static_cast<int64_t>(files.size()) ? files[file] : "?";
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) path = path.substr(slash + 1);
  return path + ":" + std::to_string(line);
}

// The bits of operand_mask steer the text: 1, 2 and 4 mark words a, b and c as values, 8 makes b a
// pool list of values, and 16 makes a a pool list of block and value pairs. Words without a bit
// are printed as names or plain numbers, depending on the opcode.
std::string ir_inst(const Kir& k, const Interner& names, ValueId v) {
  check_value(k, v);
  int op = k.ops[v];
  int m = operand_mask(op);
  const auto [a, b, c] = as<OpWords>(k, v);
  std::string s = ir_op_name(op);
  // For these opcodes word a holds an operator code, which is printed with the opcode name and
  // must not appear again as an operand.
  bool a_in_name = op == G_K_BIN || op == G_K_OVF || op == G_K_CHKOVF;
  if (op == G_K_BIN) {
    s += " " + ir_bin_op(a);
  } else if (op == G_K_OVF || op == G_K_CHKOVF) {
    // Word a packs the operator code times 32 plus a shape. The shape's low bit is signedness and
    // the rest is the width in bytes: shape 17 gives "i64", shape 8 gives "u32".
    int64_t shape = a % 32;
    s += " " + ir_bin_op(a / 32) + " " + ((shape % 2) != 0 ? "i" : "u") +
         std::to_string((shape / 2) * 8);
  }
  if (!a_in_name && !(m & 16)) {
    if (m & 1) {
      s += " " + ir_val(a);
    } else if (op == G_K_GLOBAL || op == G_K_SETGLOBAL || op == G_K_GLOBALADDR ||
               op == G_K_CALL || op == G_K_CCALL || op == G_K_FNADDR) {
      s += " " + ir_name(names, a);
    } else if (op == G_K_RTSYM || op == G_K_RTCALL) {
      if (a >= 0 && a < kRtCount)
        s += " " + std::string(rt_name(static_cast<int>(a)));
      else
        s += " rt" + std::to_string(a);
    } else if (op != G_K_NOP) {
      s += " " + std::to_string(a);
    }
  }
  if (m & 16) {
    s += " [";
    int32_t n = list_len(k, a);
    // The list alternates block and value, so 3, 17, 5, 20 prints as "[b3: v17, b5: v20]". Testing
    // i + 1 keeps an odd last entry from being read as half a pair.
    for (int32_t i = 0; i + 1 < n; i += 2) {
      if (i > 0) s += ", ";
      s += "b" + std::to_string(list_at(k, a, i)) + ": " + ir_val(list_at(k, a, i + 1));
    }
    s += "]";
  }
  if (op == G_K_CONST || op == G_K_NOP) return s;
  if (m & 8) {
    s += " (";
    list_text(k, b, s);
    s += ")";
  } else if (m & 2) {
    s += " " + ir_val(b);
  } else if (!(m & 16)) {
    // A zero b is still written when a plain nonzero c follows, so that c is not mistaken for b: b
    // 0 and c 8 give "0 8", while b 8 and c 0 give "8".
    if (b != 0 || (!(m & 4) && c != 0)) s += " " + std::to_string(b);
  }
  if (m & 4)
    s += " " + ir_val(c);
  else if (c != 0)
    s += " " + std::to_string(c);
  return s;
}

void dump_kir(const Kir& k, const Interner& names, const std::vector<std::string>& files,
              std::string& out) {
  for (int32_t fi = 0; fi < kir_fns(k); fi++) dump_kir_fn(k, names, files, FuncId(fi), out);
}

void dump_kir_fn(const Kir& k, const Interner& names, const std::vector<std::string>& files,
                 FuncId f, std::string& out) {
  int64_t first = k.fn_first[f];
  // A function's values form one contiguous id range, so first 10 with count 4 reads "v10..v13".
  out += "fn " + k.fn_name[f] + "  (v" + std::to_string(first) + "..v" +
         std::to_string(first + k.fn_count[f] - 1) + ", " +
         (k.fn_unopt[f] == 1 ? "not SSA" : "SSA") + ")\n";
  // Outlives the block loop, so a place is repeated only when the stamp changes, even across
  // blocks; -1 is the starting value for each function.
  int64_t last_stamp = -1;
  PoolList list = fn_block_list(k, f);
  int32_t nb = list_len(k, list);
  for (int32_t i = 0; i < nb; i++) {
    BlockId blk = BlockId(list_at(k, list, i));
    check_block(k, blk);
    out += "  b" + std::to_string(blk.raw()) + ":\n";
    for (ValueId v = first_of(k, blk); !v.is_none(); v = next_of(k, v)) {
      check_value(k, v);
      // Skipped values leave gaps in the printed numbering, though the header's range still covers
      // them.
      if (k.ops[v] == G_K_NOP) continue;
      out += "    " + ir_val(v.raw()) + " = " + ir_inst(k, names, v);
      int64_t stamp = pos_word(k, v);
      if (stamp != 0 && stamp != last_stamp) {
        out += "    ; " + ir_place(files, stamp);
        last_stamp = stamp;
      }
      out += "\n";
    }
    switch (k.term_kind[blk]) {
      case G_TM_JMP:
        out += "    jmp b" + std::to_string(as<Jmp>(k, blk).target.raw()) + "\n";
        break;
      case G_TM_BR: {
        const Br br = as<Br>(k, blk);
        out += "    br " + ir_val(br.cond.raw()) + " ? b" + std::to_string(br.if_true.raw()) +
               " : b" + std::to_string(br.if_false.raw()) + "\n";
        break;
      }
      case G_TM_RET:
        out += "    ret " + ir_val(as<Ret>(k, blk).value.raw()) + "\n";
        break;
      default:
        // Any other terminator kind adds no line, so the block's text ends with its last
        // instruction.
        break;
    }
  }
  out += "\n";
}

}  // namespace kvc
