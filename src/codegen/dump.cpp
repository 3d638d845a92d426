// The syntax-tree dump. Every node prints by its kind and slots; a kind
// without a printed form prints "?" and its number. An id outside its table
// is an internal failure: the parser never writes one.
//
// The printer keeps its own stack of pieces still to print instead of
// recursing: a chain such as a + b + ... + z or x.a.b...z nests as deep as
// it is long, and the parser puts no bound on that.
#include "codegen/dump.h"

#include <vector>

#include "support/fail.h"

namespace kvc {

namespace {

// Prints a syntax tree as nested parenthesised text, appended to the caller's string. The entry
// points at the end hand one starting piece to a loop over an explicit stack; a node popped there
// is expanded by one level, and its pieces go back on the stack, to be printed or expanded in
// turn. The parser's state is only read. Since the tree holds raw integers, ids are checked
// against their tables before the lookup.
void check_index(int64_t i, size_t n) {
  if (i < 0 || static_cast<size_t>(i) >= n)
    internal_failure("OutOfBounds (index " + std::to_string(i) + ", length " +
                     std::to_string(n) + ")");
}

void check_list(const ParserState& p, int64_t list) {
  // The first check must pass before list_len may read the pool at this position. The second wants
  // list + length to be an index too: a list at 10 with length 3 needs a pool of at least 14
  // entries.
  check_index(list, p.tree.list_pool.size());
  check_index(list + list_len(p.tree, list), p.tree.list_pool.size());
}

// One piece of output still to be printed.
struct Piece {
  // The kind tells which table v points into; only kText carries its own characters and leaves v
  // at 0.
  enum Kind { kText, kNode, kName, kList, kStr, kOp, kKw } kind;
  int64_t v = 0;
  std::string text;
};

// The pieces of one node, in printing order.
class Pieces {
 public:
  void text(std::string s) { seq_.push_back({Piece::kText, 0, std::move(s)}); }
  void node(int64_t n) { seq_.push_back({Piece::kNode, n, {}}); }
  void name(int64_t n) { seq_.push_back({Piece::kName, n, {}}); }
  void list(int64_t l) { seq_.push_back({Piece::kList, l, {}}); }
  void str(int64_t s) { seq_.push_back({Piece::kStr, s, {}}); }
  void op(int64_t code) { seq_.push_back({Piece::kOp, code, {}}); }
  void kw(int64_t code) { seq_.push_back({Piece::kKw, code, {}}); }
  std::vector<Piece>& seq() { return seq_; }

 private:
  std::vector<Piece> seq_;
};

// The pieces that make up node id's printed form.
void expand(const ParserState& p, int64_t id, Pieces& o) {
  const SyntaxTree& t = p.tree;
  // Id 0 stands for an absent node. Cases that call node() on an empty slot therefore print "_",
  // while those that test the slot first leave the part out.
  if (id == 0) {
    o.text("_");
    return;
  }
  // Only run's check of id against kinds guards these reads. What a slot holds (node, name, list,
  // plain number or flag) depends on the kind, so each case below has its own reading of a to e.
  const int64_t a = t.a[id], b = t.b[id], c = t.c[id], d = t.d[id], e = t.e[id];
  auto item_of = [&](int64_t l, int64_t i) {
    check_list(p, l);
    return list_at(t, l, i);
  };
  switch (t.kinds[id]) {
    case G_E_INT: o.text(std::to_string(a)); break;
    case G_E_STR: o.text("\""); o.str(a); o.text("\""); break;
    case G_E_CHAR: o.text("'" + std::to_string(a)); break;
    case G_E_BOOL: o.text(a != 0 ? "true" : "false"); break;
    case G_E_IDENT: o.name(a); break;
    case G_E_PATH: o.name(a); o.text("::"); o.name(b); break;
    case G_E_NONE: o.text("none"); break;
    // The operator comes first, so a + b prints as (+ a b), and the parentheses show the grouping
    // without any precedence rules.
    case G_E_BIN:
    case G_E_ASSIGN:
      o.text("(");
      o.op(a);
      o.text(" ");
      o.node(b);
      o.text(" ");
      o.node(c);
      o.text(")");
      break;
    case G_E_UNARY: o.text("("); o.op(a); o.text(" "); o.node(b); o.text(")"); break;
    case G_E_CALL: o.text("(call "); o.node(a); o.list(b); o.text(")"); break;
    case G_E_INDEX: o.text("(index "); o.node(a); o.text(" "); o.node(b); o.text(")"); break;
    case G_E_FIELD: o.text("(. "); o.node(a); o.text(" "); o.name(b); o.text(")"); break;
    case G_E_CAST: o.text("(as "); o.node(a); o.text(" "); o.node(b); o.text(")"); break;
    case G_E_DEREF: o.text("(* "); o.node(a); o.text(")"); break;
    case G_E_RANGE:
      o.text("(range ");
      o.node(a);
      o.text(" ");
      o.node(b);
      if (c != 0) o.text(" incl");
      o.text(")");
      break;
    case G_E_OPTFIELD: o.text("(?. "); o.node(a); o.text(" "); o.name(b); o.text(")"); break;
    // The list holds the path's segments, each printed after a space: x with a field segment f and
    // an index segment i gives (& x .f [i]).
    case G_E_REF:
      o.text(c != 0 ? "(mut& " : "(& ");
      o.name(a);
      o.list(b);
      o.text(")");
      break;
    case G_SEG_FIELD: o.text("."); o.name(a); break;
    case G_SEG_INDEX: o.text("["); o.node(a); o.text("]"); break;
    case G_E_ARRAY: o.text("(array"); o.list(a); o.text(")"); break;
    case G_E_STRUCT: {
      o.text("(struct ");
      // An anonymous literal has no name: it prints as "_".
      if (a == -1)
        o.text("_");
      else
        o.name(a);
      check_list(p, b);
      int64_t n = list_len(t, b);
      // Names in b and values in c are paired by position. The count is b's alone, so c has to be
      // as long as b.
      for (int64_t i = 0; i < n; i++) {
        o.text(" ");
        o.name(item_of(b, i));
        o.text("=");
        o.node(item_of(c, i));
      }
      o.text(")");
      break;
    }
    case G_E_MATCH:
    case G_S_MATCH: o.text("(match "); o.node(a); o.list(b); o.text(")"); break;
    case G_E_NEW: o.text("(new "); o.node(a); o.text(")"); break;
    case G_E_NEWARENA:
      o.text("(new-arena ");
      if (b != 0) o.text("static ");
      o.node(a);
      o.text(")");
      break;
    case G_S_VAR:
      o.text(d != 0 ? "(let " : "(var ");
      o.name(a);
      o.text(" ");
      o.node(b);
      o.text(" ");
      o.node(c);
      o.text(")");
      break;
    case G_S_IF:
      o.text("(if ");
      o.node(a);
      o.text(" ");
      o.node(b);
      o.text(" ");
      // An if whose third slot is 0 still shows it, as in (if x y _).
      o.node(c);
      o.text(")");
      break;
    case G_S_WHILE: o.text("(while "); o.node(a); o.text(" "); o.node(b); o.text(")"); break;
    case G_S_FOR: {
      o.text("(for");
      check_list(p, a);
      int64_t n = list_len(t, a);
      // The lists a, b and e run in parallel, with the length taken from a. A variable i with 0 in
      // b and 1 in e prints as " let i:_".
      for (int64_t i = 0; i < n; i++) {
        o.text(item_of(e, i) != 0 ? " let " : " var ");
        o.name(item_of(a, i));
        o.text(":");
        o.node(item_of(b, i));
      }
      o.text(" in ");
      o.node(c);
      o.text(" ");
      o.node(d);
      o.text(")");
      break;
    }
    case G_S_RETURN: o.text("(return "); o.node(a); o.text(")"); break;
    case G_S_BREAK: o.text("(break)"); break;
    case G_S_CONTINUE: o.text("(continue)"); break;
    case G_S_BLOCK: o.text("(block"); o.list(a); o.text(")"); break;
    case G_S_EXPR: o.node(a); break;
    case G_S_EMPTY: o.text("(empty)"); break;
    case G_S_IFLET:
      o.text("(if-let ");
      o.name(a);
      o.text(" ");
      o.node(b);
      o.text(" ");
      o.node(c);
      // Unlike in G_S_IF, a 0 here prints nothing, and the space before it goes too.
      if (d != 0) o.text(" "), o.node(d);
      o.text(")");
      break;
    case G_S_RESERVE:
      o.text("(reserve ");
      o.node(a);
      o.text(" ");
      o.node(b);
      o.text(" ");
      o.node(c);
      if (d != 0) o.text(" "), o.node(d);
      o.text(")");
      break;
    case G_S_TASK:
      o.text("(task ");
      // In this slot 0 means no name.
      if (b != 0) o.name(b), o.text(" ");
      o.node(a);
      o.text(")");
      break;
    case G_S_SPAWN:
      o.text("(spawn ");
      o.node(a);
      if (b != 0) o.text(" in "), o.node(b);
      o.text(")");
      break;
    case G_D_FN:
      o.text(e != 0 ? "(pure-fn " : "(fn ");
      o.name(a);
      // With no parameters, 0 in c and an empty block as body, a function f prints as (fn f
      // (params) _ (block)).
      o.text(" (params");
      o.list(b);
      o.text(") ");
      o.node(c);
      o.text(" ");
      o.node(d);
      o.text(")");
      break;
    case G_D_PARAM:
      o.text(d != 0 ? "(mut " : "(");
      o.name(a);
      o.text(" ");
      o.node(b);
      if (c != 0) o.text(" "), o.node(c);
      o.text(")");
      break;
    case G_D_STRUCT: o.text("(struct-decl "); o.name(a); o.list(b); o.text(")"); break;
    case G_D_ENUM: {
      o.text("(enum ");
      o.name(a);
      check_list(p, b);
      int64_t n = list_len(t, b);
      // The entries are name ids, not nodes, so list() would look them up in the wrong table.
      for (int64_t i = 0; i < n; i++) {
        o.text(" ");
        o.name(item_of(b, i));
      }
      o.text(")");
      break;
    }
    case G_D_ALIAS: o.text("(type "); o.name(a); o.text(" "); o.node(b); o.text(")"); break;
    case G_D_FFI: o.text("(extern "); o.name(a); o.text(" "); o.node(b); o.text(")"); break;
    case G_D_IMPORT: o.text("(import \""); o.str(a); o.text("\")"); break;
    case G_M_ARM:
      o.text("(arm");
      o.list(a);
      if (b != 0) o.text(" if "), o.node(b);
      o.text(" => ");
      o.node(c);
      o.text(")");
      break;
    case G_P_WILD: o.text("_"); break;
    case G_P_BIND: o.text("$"); o.name(a); break;
    case G_P_INT: o.text("#" + std::to_string(a)); break;
    case G_P_STR: o.text("\""); o.str(a); o.text("\""); break;
    case G_P_RANGE:
      // Both bounds are plain numbers in the slots, not nodes: 1 and 5 with c set print as #1..=5.
      o.text("#" + std::to_string(a) + ".." + (c != 0 ? "=" : "") + std::to_string(b));
      break;
    case G_P_ENUM: o.name(a); o.text("::"); o.name(b); break;
    case G_T_PRIM: o.kw(a); break;
    case G_T_VOID: o.text("void"); break;
    case G_T_NAMED: o.name(a); break;
    case G_T_ARRAY:
      o.node(a);
      o.text("[");
      if (b != 0) o.node(b);
      o.text("]");
      break;
    case G_T_REF:
      o.text("&");
      // Here a negative b marks the missing name, so name 0 is printed, unlike in G_S_TASK.
      if (b >= 0) o.name(b), o.text("::&");
      o.node(a);
      break;
    case G_T_FN: o.text("(fn-type"); o.list(a); o.text(" -> "); o.node(b); o.text(")"); break;
    case G_T_OPT: o.node(a); o.text("?"); break;
    default: o.text("?" + std::to_string(t.kinds[id])); break;
  }
}

// Prints `first` and everything it holds, taking pieces off a stack of
// what is still to come (the next piece on top).
// The text of name id `name`, checked against the interner as the raw
// word the tree holds.
void name_text(const ParserState& p, int64_t name, std::string& out) {
  check_index(name, p.interner.names.size());
  out += p.interner.names[static_cast<size_t>(name)];
}

// Pieces are pushed back to front, so they pop in reading order, and whatever a node expands to is
// printed before the piece that follows that node. Nesting depth thus costs heap memory rather
// than call stack.
void run(const ParserState& p, Piece first, std::string& out) {
  std::vector<Piece> stack;
  stack.push_back(std::move(first));
  Pieces pieces;
  while (!stack.empty()) {
    // Moved out before the cases below push anything, since a push may reallocate the stack and
    // would leave a reference to its top dangling.
    Piece x = std::move(stack.back());
    stack.pop_back();
    switch (x.kind) {
      case Piece::kText: emit(out, x.text); break;
      case Piece::kName: name_text(p, x.v, out); break;
      case Piece::kStr:
        check_index(x.v, p.tree.strings.size());
        emit(out, p.tree.strings[static_cast<size_t>(x.v)]);
        break;
      case Piece::kOp:
        // Operator codes start at G_T_OP, so G_T_OP + 2 picks entry 2. A code below the base gives
        // a negative index, which the check rejects.
        check_index(x.v - G_T_OP, G_OPERATORS.size());
        emit(out, G_OPERATORS[static_cast<size_t>(x.v - G_T_OP)]);
        break;
      case Piece::kKw:
        check_index(x.v - G_T_KW, G_KEYWORDS.size());
        emit(out, G_KEYWORDS[static_cast<size_t>(x.v - G_T_KW)]);
        break;
      case Piece::kNode: {
        check_index(x.v, p.tree.kinds.size());
        // The buffer is reused for each node. Without the clear, the previous node's moved-from
        // pieces would be pushed again.
        pieces.seq().clear();
        expand(p, x.v, pieces);
        // The test comes before the decrement, so the unsigned index stops after 0 without
        // wrapping.
        for (size_t i = pieces.seq().size(); i-- > 0;)
          stack.push_back(std::move(pieces.seq()[i]));
        break;
      }
      case Piece::kList: {
        check_list(p, x.v);
        int64_t n = list_len(p.tree, x.v);
        for (int64_t i = n; i-- > 0;) {
          // The node goes under its space, so the space pops first: elements x and y print as " x
          // y", and an empty list prints nothing.
          stack.push_back({Piece::kNode, list_at(p.tree, x.v, i), {}});
          stack.push_back({Piece::kText, 0, " "});
        }
        break;
      }
    }
  }
}

}  // namespace

void emit(std::string& out, std::string_view text) { out.append(text); }

// A name holds no further pieces, so it needs no stack.
void dump_name(const ParserState& p, NameId name, std::string& out) {
  name_text(p, name.raw(), out);
}

// The text of a list that isn't empty starts with a space.
void dump_list(const ParserState& p, ListId list, std::string& out) {
  run(p, {Piece::kList, list.raw(), {}}, out);
}

// Id 0 prints "_", but it is checked like any other id, so the kinds table needs at least one
// entry even then.
void dump_node(const ParserState& p, NodeId id, std::string& out) {
  run(p, {Piece::kNode, id.raw(), {}}, out);
}

}  // namespace kvc
