// Reading the --ir text back: a line at a time, each instruction by the
// operand layout of its opcode, the way the dump printed it.
#include "kir_text.h"

#include <algorithm>
#include <charconv>

#include "codegen/irdump.h"
#include "ir/rtcalls.h"

namespace kvc::testing {

namespace {

// A cursor over one line.
struct Cursor {
  std::string_view s;
  // Stays at or below s.size(), so substr(i) cannot throw even at the end of the line.
  size_t i = 0;

  void skip() {
    while (i < s.size() && s[i] == ' ') i++;
  }
  bool done() {
    skip();
    return i >= s.size();
  }
  // Skips spaces even when t then does not match, but moves past t only on a match, so callers can
  // try one text after another. A space at the end of t has to be in the line too: "jmp " does not
  // match a line that ends in jmp.
  bool eat(std::string_view t) {
    skip();
    if (s.substr(i, t.size()) != t) return false;
    i += t.size();
    return true;
  }
  // The characters up to the next space.
  std::string_view word() {
    skip();
    size_t j = i;
    while (j < s.size() && s[j] != ' ') j++;
    std::string_view w = s.substr(i, j - i);
    i = j;
    return w;
  }
  bool number(int64_t& out) {
    skip();
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data() + i, end, out);
    // from_chars takes a leading minus and fails on a number that does not fit 64 bits. The minus
    // is what lets a phi input written v-1 read back as -1.
    if (ec != std::errc() || p == s.data() + i) return false;
    i = static_cast<size_t>(p - s.data());
    return true;
  }
  // "v" and a number: a value; "b" and a number: a block.
  bool value(int64_t& out) { return eat("v") && number(out); }
  bool block(int64_t& out) { return eat("b") && number(out); }
  // Takes nothing but spaces. read_inst uses it to tell a missing b from the value that is c.
  bool at_value() {
    skip();
    return i < s.size() && s[i] == 'v';
  }
};

// The code whose text the dump prints as `w` ("op" and the number for a
// code without a text); -1 when none. `text` is ir_op_name or ir_bin_op.
template <class Text>
int64_t code_of(std::string_view w, Text text) {
  // The texts are tried before the "opN" form, and the lowest code wins if two share a text.
  // "op250" matches no text and gives 250, while "op25x" gives -1 because the number has to use up
  // the word.
  for (int64_t c = 0; c < 256; c++)
    if (text(c) == w) return c;
  int64_t n = -1;
  if (w.substr(0, 2) == "op") {
    auto [p, ec] = std::from_chars(w.data() + 2, w.data() + w.size(), n);
    if (ec != std::errc() || p != w.data() + w.size()) n = -1;
  }
  return n;
}

bool names_a(int op) {
  return op == G_K_GLOBAL || op == G_K_SETGLOBAL || op == G_K_GLOBALADDR || op == G_K_CALL ||
         op == G_K_CCALL || op == G_K_FNADDR;
}

// The bin operator and "i32"-like shape of an ovf or chkovf, as its a.
bool ovf_word(Cursor& c, int64_t& a) {
  const int64_t code = code_of(c.word(), [](int64_t x) { return ir_bin_op(x); });
  const std::string_view shape = c.word();
  int64_t bits = 0;
  if (code < 0 || shape.size() < 2 || (shape[0] != 'i' && shape[0] != 'u')) return false;
  auto [p, ec] = std::from_chars(shape.data() + 1, shape.data() + shape.size(), bits);
  if (ec != std::errc() || p != shape.data() + shape.size()) return false;
  // The low five bits hold twice the width in bytes, plus one when signed, and the operator sits
  // above them. For "+ i64" that is G_O_PLUS * 32 + 16 + 1; a u8 shape adds 2.
  a = code * 32 + bits / 8 * 2 + (shape[0] == 'i' ? 1 : 0);
  return true;
}

// The a of an instruction that is not a value, a list or an operator.
bool plain_a(Cursor& c, int op, Interner& names, int64_t& a) {
  if (names_a(op)) {
    const std::string_view w = c.word();
    // substr throws when it starts past the end, so an empty word is cut at 0 instead of 1.
    Cursor id{w.substr(w.empty() ? 0 : 1)};
    // Only a whole "#5" is an id. A word such as "#5x" is interned as a name, which replaces the
    // number already put in a.
    if (!w.empty() && w[0] == '#' && id.number(a) && id.done()) return true;
    a = intern(names, w);
    return !w.empty();
  }
  if (op == G_K_RTSYM || op == G_K_RTCALL) {
    const std::string_view w = c.word();
    a = rt_id(w);
    Cursor id{w.substr(w.size() < 2 ? 0 : 2)};
    // A routine that rt_id gives no number for can be written by number, so "rt400" reads as 400.
    return a >= 0 || (w.substr(0, 2) == "rt" && id.number(a) && id.done());
  }
  return op == G_K_NOP || c.number(a);
}

// "[b1: v2, b3: v4]" or "(v1, v2)" as a pool list.
bool pool_list(Cursor& c, Kir& k, bool pairs, int64_t& list) {
  std::vector<int32_t> items;
  if (!c.eat(pairs ? "[" : "(")) return false;
  const std::string_view close = pairs ? "]" : ")";
  // A closing mark straight away gives an empty list. Otherwise another item has to follow each
  // comma, so "(v1,)" fails.
  if (!c.eat(close)) {
    do {
      int64_t b = 0, v = 0;
      if (pairs && !(c.block(b) && c.eat(":"))) return false;
      if (!c.value(v)) return false;
      // Pairs are stored flat with the block first: "[b1: v2, b3: v4]" becomes 1, 2, 3, 4.
      if (pairs) items.push_back(static_cast<int32_t>(b));
      items.push_back(static_cast<int32_t>(v));
    } while (c.eat(","));
    if (!c.eat(close)) return false;
  }
  list = kir_list(k, std::span<const int32_t>(items));
  return true;
}

// One instruction after its "vN = ", as ir_inst prints it.
bool read_inst(Cursor& c, Kir& k, Interner& names, int& op, int64_t& a, int64_t& b,
               int64_t& cc) {
  const int64_t code = code_of(c.word(), [](int64_t x) { return ir_op_name(x); });
  if (code < 0 || code > 255) return false;
  op = static_cast<int>(code);
  // The mask says which operands are values or lists: 1 for a value in a, 2 in b, 4 in c, 8 for a
  // value list in b, and 16 for the block and value pairs of a phi in a.
  const int m = operand_mask(op);
  a = b = cc = 0;
  if (op == G_K_BIN) {
    a = code_of(c.word(), [](int64_t x) { return ir_bin_op(x); });
    if (a < 0) return false;
  } else if (op == G_K_OVF || op == G_K_CHKOVF) {
    if (!ovf_word(c, a)) return false;
  } else if (m & 1) {
    if (!c.value(a)) return false;
  } else if (!(m & 16) && !plain_a(c, op, names, a)) {
    return false;
  }
  if (m & 16) {
    if (!pool_list(c, k, true, a)) return false;
    b = -1;  // a phi's slot is not printed
  }
  if (op == G_K_CONST || op == G_K_NOP) return c.done();
  // Where b is a plain number it may be missing and stays 0. A single number after a is therefore
  // read as b, and a plain c can only follow a written b; a value there is left for c.
  if (m & 8) {
    if (!pool_list(c, k, false, b)) return false;
  } else if (m & 2) {
    if (!c.value(b)) return false;
  } else if (!(m & 16) && !c.done() && !c.at_value() && !c.number(b)) {
    return false;
  }
  if (m & 4) {
    if (!c.value(cc)) return false;
  } else if (!c.done() && !c.number(cc)) {
    return false;
  }
  return c.done();
}

// The stamp of "name:line", the file looked up (or added) by its last
// path component.
bool stamp_of(std::string_view place, std::vector<std::string>& files, int32_t& stamp) {
  const size_t colon = place.rfind(':');
  if (colon == std::string_view::npos) return false;
  Cursor line{place.substr(colon + 1)};
  int64_t n = 0;
  // The line has to fit below 2^20, since the stamp keeps the file's index above it.
  if (!line.number(n) || !line.done() || n < 0 || n >= 1048576) return false;
  const std::string_view name = place.substr(0, colon);
  size_t f = 0;
  // The first file with a matching last component wins, so two paths ending in the same name both
  // read as the earlier one.
  for (; f < files.size(); f++) {
    const size_t slash = files[f].rfind('/');
    if (std::string_view(files[f]).substr(slash == std::string::npos ? 0 : slash + 1) == name) break;
  }
  if (f == files.size()) files.emplace_back(name);
  stamp = static_cast<int32_t>(static_cast<int64_t>(f) * 1048576 + n);
  return true;
}

// The function being read.
struct Fn {
  std::string name;
  // A function without instructions has last one below first, as in v5..v4, which makes its count
  // last - first + 1 come out as 0.
  int64_t first = 0, last = -1;
  bool unopt = false;
  std::vector<int32_t> blocks;
  int32_t block = -1;  // the block being read, -1 before the first
  int32_t stamp = 0;
  int64_t slots = 0;
};

bool read_header(std::string_view ln, Fn& fn) {
  // Searching from the right lets the name itself hold spaces or parentheses. The test of open
  // against 3 below keeps the length open - 3 from wrapping around.
  const size_t open = ln.rfind("  (");
  if (ln.substr(0, 3) != "fn " || open == std::string_view::npos || open < 3) return false;
  fn = Fn{};
  fn.name = std::string(ln.substr(3, open - 3));
  Cursor c{ln.substr(open + 3)};
  if (!c.value(fn.first) || !c.eat("..") || !c.value(fn.last) || !c.eat(",")) return false;
  fn.unopt = c.eat("not SSA");
  if (!fn.unopt && !c.eat("SSA")) return false;
  return c.eat(")") && c.done() && fn.first >= 0 && fn.last >= fn.first - 1;
}

// The reader's state across lines.
struct Reader {
  Kir& k;
  Interner& names;
  std::vector<std::string>& files;
  Fn fn;
  bool in_fn = false;
  // Both tables are kept from one function to the next, so no block is labelled and no value
  // defined in two functions.
  std::vector<uint8_t> labelled;  // by block id
  std::vector<uint8_t> defined;   // by value number

  // Makes value v exist by growing the parallel arrays in step, one nop at a time. Reading v5 into
  // an empty Kir makes v0 to v5, and value_line then overwrites v5. A v that exists already, or is
  // negative, adds nothing.
  void cover_value(int64_t v) {
    while (kir_size(k) <= v) {
      k.ops.push_back(G_K_NOP);
      k.opa.push_back(0);
      k.opb.push_back(0);
      k.opc.push_back(0);
      k.next.push_back(-1);
      k.flags.push_back(0);
      k.line.push_back(0);
      k.inlined.push_back(0);
    }
    defined.resize(k.ops.size());
  }
  // Makes block b exist. Labels and branches both call this, since a branch can name a block whose
  // label comes later.
  void cover_block(int64_t b) {
    while (kir_blocks(k) <= b) new_block(k);
    labelled.resize(k.blk_first.size());
  }

  // Runs at the next header and at the end of the text. Clearing in_fn makes a second call do
  // nothing, so a function is added once.
  void finish_fn() {
    if (!in_fn) return;
    // The text may leave out the last values of the range, which still have to exist for the count
    // to hold.
    cover_value(fn.last);
    kir_add_fn(k, fn.name, PoolList(kir_list(k, std::span<const int32_t>(fn.blocks))),
               ValueId(static_cast<int32_t>(fn.first)),
               static_cast<int32_t>(fn.last - fn.first + 1),
               static_cast<int32_t>(fn.slots), fn.unopt, false);
    in_fn = false;
  }

  std::string label(std::string_view ln) {
    Cursor c{ln.substr(0, ln.size() - 1)};
    int64_t b = 0;
    if (!c.block(b) || !c.done() || b < 0) return "a block label is \"bN:\"";
    cover_block(b);
    if (labelled[static_cast<size_t>(b)]) return "a block labelled twice";
    labelled[static_cast<size_t>(b)] = 1;
    // The function lists its blocks in the order of their labels, not of their ids.
    fn.blocks.push_back(static_cast<int32_t>(b));
    fn.block = static_cast<int32_t>(b);
    return "";
  }

  // A terminator line of the current block; false when the line is none.
  bool term(std::string_view ln, std::string& why) {
    Cursor c{ln};
    int64_t x = 0, t = 0, e = 0;
    int kind = G_TM_NONE;
    if (c.eat("jmp ")) {
      kind = G_TM_JMP;
      if (!c.block(x)) why = "a jmp needs a block";
    } else if (c.eat("br ")) {
      kind = G_TM_BR;
      if (!(c.value(x) && c.eat("?") && c.block(t) && c.eat(":") && c.block(e)))
        why = "a br is \"br vC ? bT : bE\"";
    } else if (c.eat("ret ")) {
      kind = G_TM_RET;
      if (!c.value(x)) why = "a ret needs a value";
    } else {
      return false;
    }
    if (why.empty() && !c.done()) why = "text after the terminator";
    if (why.empty() && fn.block < 0) why = "a terminator outside a block";
    if (why.empty() && k.term_kind[BlockId(fn.block)] != G_TM_NONE) why = "a second terminator";
    // A malformed terminator still counts as one, so the caller reports why and does not go on to
    // read the line as an instruction.
    if (!why.empty()) return true;
    // The targets have to exist before they are stored. x is a block only in a jmp: "br v9 ? b1 :
    // b2" makes blocks up to b2, not up to b9.
    cover_block(std::max({t, e, kind == G_TM_JMP ? x : 0}));
    terminate(k, BlockId(fn.block), kind, x, t, e);
    return true;
  }

  // An instruction line "vN = ...", with its stamp after "    ; ".
  std::string value_line(std::string_view ln) {
    const size_t semi = ln.find("    ; ");
    if (semi != std::string_view::npos && !stamp_of(ln.substr(semi + 6), files, fn.stamp))
      return "a stamp is \"; file:line\"";
    Cursor c{ln.substr(0, semi)};
    int64_t v = 0, a = 0, b = 0, cc = 0;
    int op = 0;
    if (!c.value(v) || !c.eat("=")) return "an instruction is \"vN = ...\"";
    if (fn.block < 0) return "an instruction outside a block";
    // Checked before cover_value, so that a stray large number does not grow the arrays.
    if (v < fn.first || v > fn.last) return "a value outside the function's range";
    cover_value(v);
    const auto i = static_cast<size_t>(v);
    if (defined[i]) return "a value defined twice";
    if (!read_inst(c, k, names, op, a, b, cc)) return "not an instruction in the dump's form";
    defined[i] = 1;
    if (op == G_K_LOCAL || op == G_K_SETLOCAL || op == G_K_SLOTADDR)
      fn.slots = std::max(fn.slots, a + 1);
    k.ops[ValueId(i)] = static_cast<uint8_t>(op);
    k.opa[ValueId(i)] = a;
    k.opb[ValueId(i)] = b;
    k.opc[ValueId(i)] = cc;
    set_pos(k, ValueId(i), fn.stamp);
    // Appends to the block's chain, so the instructions run in the order of the lines whatever
    // their value numbers are.
    const int32_t last = k.blk_last[BlockId(fn.block)];
    if (last < 0)
      k.blk_first[BlockId(fn.block)] = static_cast<int32_t>(v);
    else
      k.next[ValueId(last)] = static_cast<int32_t>(v);
    k.blk_last[BlockId(fn.block)] = static_cast<int32_t>(v);
    return "";
  }

  // One line; what is wrong with it, "" when nothing.
  std::string line(std::string_view ln) {
    if (ln.empty()) return "";
    if (ln.substr(0, 3) == "fn ") {
      finish_fn();
      in_fn = read_header(ln, fn);
      return in_fn ? "" : "a header is \"fn NAME  (vF..vL, SSA)\" or \"not SSA\"";
    }
    if (!in_fn) return "text before the first function";
    if (ln.substr(0, 3) == "  b" && ln.back() == ':') return label(ln.substr(2));
    if (ln.substr(0, 4) != "    ") return "not a header, a block label or an indented line";
    std::string why;
    // Terminators go first, because value_line would reject them for having no "vN =".
    if (term(ln.substr(4), why)) return why;
    return value_line(ln.substr(4));
  }
};

}  // namespace

std::string read_kir(std::string_view text, Kir& k, Interner& names,
                     std::vector<std::string>& files) {
  Reader rd{k, names, files, {}, false, {}, {}};
  int line_no = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view ln = text.substr(0, nl);
    // The last line may lack a newline; npos + 1 would wrap to 0 and read the same text again
    // without end.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line_no++;
    const std::string why = rd.line(ln);
    // Reading stops here. What earlier lines put into k stays, and the function being read is not
    // added.
    if (!why.empty()) return "line " + std::to_string(line_no) + " \"" + std::string(ln) + "\": " + why;
  }
  rd.finish_fn();
  return "";
}

}  // namespace kvc::testing
