// The syntax tree of a compilation: every node of every file, as rows of
// parallel arrays indexed by node id, with one shared pool of lists and the
// table of string literals.
//
// A node is a kind, eight operand slots (a to h), a byte span, the token it
// was made at, its file and its line. Node 0 stands for "no node"; list 0
// is the empty list. The node kinds are numbered by the one table below,
// and every later phase switches on those numbers.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/column.h"

namespace kvc {

// ---- node kinds --------------------------------------------------------------

struct NodeKindName {
  int64_t id;
  std::string_view name;  // without the "G_" prefix: "E_INT", "S_VAR", ...
};

inline constexpr std::array<NodeKindName, 93> G_NODE_KINDS = {{
    // expressions
    {1, "E_INT"},      {2, "E_STR"},      {3, "E_CHAR"},     {4, "E_BOOL"},
    {5, "E_IDENT"},    {6, "E_PATH"},     {7, "E_BIN"},      {8, "E_UNARY"},
    {9, "E_ASSIGN"},   {10, "E_CALL"},    {11, "E_INDEX"},   {12, "E_FIELD"},
    {13, "E_CAST"},    {14, "E_ARRAY"},   {15, "E_STRUCT"},  {16, "E_MATCH"},
    {17, "E_REF"},     {18, "E_DEREF"},   {19, "E_RANGE"},   {22, "E_INTERP"},
    {23, "E_TRY"},     {24, "E_NONE"},    {25, "E_OPTFIELD"}, {26, "E_FLOAT"},
    {27, "E_DUR"},     {28, "E_NEW"},     {29, "E_NEWARENA"}, {47, "E_VARIANT"},
    {89, "E_AWAIT"},   {90, "E_SPREAD"},  {91, "E_FN"},      {94, "E_TAKE"},
    {95, "E_TMPREF"},  {99, "E_BUILD"},
    // reference path segments
    {20, "SEG_FIELD"}, {21, "SEG_INDEX"},
    // statements
    {30, "S_VAR"},     {31, "S_IF"},      {32, "S_WHILE"},   {33, "S_FOR"},
    {34, "S_RETURN"},  {35, "S_BREAK"},   {36, "S_CONTINUE"}, {37, "S_BLOCK"},
    {38, "S_EXPR"},    {39, "S_MATCH"},   {40, "S_EMPTY"},   {41, "S_FAIL"},
    {42, "S_SPECS"},   {43, "S_IFLET"},   {44, "S_RESERVE"}, {45, "S_TASK"},
    {46, "S_SELECT"},  {93, "S_FNDECL"},  {96, "S_SPAWN"},   {97, "S_FOROF"},
    // declarations
    {50, "D_FN"},      {51, "D_PARAM"},   {52, "D_STRUCT"},  {53, "D_ENUM"},
    {54, "D_ALIAS"},   {55, "D_FFI"},     {56, "D_TPARAM"},  {57, "D_IMPORT"},
    {58, "D_EXPORT"},  {59, "D_SPREAD"},  {75, "D_IFACE"},   {76, "D_CONFORM"},
    // arms
    {60, "M_ARM"},     {68, "M_SELARM"},
    // patterns
    {61, "P_WILD"},    {62, "P_BIND"},    {63, "P_INT"},     {64, "P_STR"},
    {65, "P_RANGE"},   {66, "P_ENUM"},    {67, "P_FAIL"},    {98, "P_TYPE"},
    // specification clauses
    {70, "SP_LET"},    {71, "SP_REQUIRES"}, {72, "SP_ENSURES"}, {73, "SP_INVARIANT"},
    {74, "SP_VARIANT"},
    // type syntax
    {80, "T_PRIM"},    {81, "T_VOID"},    {82, "T_NAMED"},   {83, "T_ARRAY"},
    {84, "T_REF"},     {85, "T_FN"},      {86, "T_REFINE"},  {87, "T_OPT"},
    {88, "T_RESULT"},  {92, "T_INFER"},
}};

// The number of a node kind by its name; a compile error for a name that
// is not in the table.
consteval int64_t node_kind(std::string_view name) {
  for (const auto& k : G_NODE_KINDS)
    if (k.name == name) return k.id;
  throw "not a node kind";
}

// The name of a node kind ("E_INT"), empty for a number no kind uses.
constexpr std::string_view node_kind_name(int64_t id) {
  for (const auto& k : G_NODE_KINDS)
    if (k.id == id) return k.name;
  return {};
}

inline constexpr int64_t G_E_INT = node_kind("E_INT");
inline constexpr int64_t G_E_STR = node_kind("E_STR");
inline constexpr int64_t G_E_CHAR = node_kind("E_CHAR");
inline constexpr int64_t G_E_BOOL = node_kind("E_BOOL");
inline constexpr int64_t G_E_IDENT = node_kind("E_IDENT");
inline constexpr int64_t G_E_PATH = node_kind("E_PATH");
inline constexpr int64_t G_E_BIN = node_kind("E_BIN");
inline constexpr int64_t G_E_UNARY = node_kind("E_UNARY");
inline constexpr int64_t G_E_ASSIGN = node_kind("E_ASSIGN");
inline constexpr int64_t G_E_CALL = node_kind("E_CALL");
inline constexpr int64_t G_E_INDEX = node_kind("E_INDEX");
inline constexpr int64_t G_E_FIELD = node_kind("E_FIELD");
inline constexpr int64_t G_E_CAST = node_kind("E_CAST");
inline constexpr int64_t G_E_ARRAY = node_kind("E_ARRAY");
inline constexpr int64_t G_E_STRUCT = node_kind("E_STRUCT");
inline constexpr int64_t G_E_MATCH = node_kind("E_MATCH");
inline constexpr int64_t G_E_REF = node_kind("E_REF");
inline constexpr int64_t G_E_DEREF = node_kind("E_DEREF");
inline constexpr int64_t G_E_RANGE = node_kind("E_RANGE");
inline constexpr int64_t G_E_INTERP = node_kind("E_INTERP");
inline constexpr int64_t G_E_TRY = node_kind("E_TRY");
inline constexpr int64_t G_E_NONE = node_kind("E_NONE");
inline constexpr int64_t G_E_OPTFIELD = node_kind("E_OPTFIELD");
inline constexpr int64_t G_E_FLOAT = node_kind("E_FLOAT");
inline constexpr int64_t G_E_DUR = node_kind("E_DUR");
inline constexpr int64_t G_E_NEW = node_kind("E_NEW");
inline constexpr int64_t G_E_NEWARENA = node_kind("E_NEWARENA");
inline constexpr int64_t G_E_VARIANT = node_kind("E_VARIANT");
inline constexpr int64_t G_E_AWAIT = node_kind("E_AWAIT");
inline constexpr int64_t G_E_SPREAD = node_kind("E_SPREAD");
inline constexpr int64_t G_E_FN = node_kind("E_FN");
inline constexpr int64_t G_E_TAKE = node_kind("E_TAKE");
inline constexpr int64_t G_E_TMPREF = node_kind("E_TMPREF");
inline constexpr int64_t G_E_BUILD = node_kind("E_BUILD");

inline constexpr int64_t G_SEG_FIELD = node_kind("SEG_FIELD");
inline constexpr int64_t G_SEG_INDEX = node_kind("SEG_INDEX");

inline constexpr int64_t G_S_VAR = node_kind("S_VAR");
inline constexpr int64_t G_S_IF = node_kind("S_IF");
inline constexpr int64_t G_S_WHILE = node_kind("S_WHILE");
inline constexpr int64_t G_S_FOR = node_kind("S_FOR");
inline constexpr int64_t G_S_RETURN = node_kind("S_RETURN");
inline constexpr int64_t G_S_BREAK = node_kind("S_BREAK");
inline constexpr int64_t G_S_CONTINUE = node_kind("S_CONTINUE");
inline constexpr int64_t G_S_BLOCK = node_kind("S_BLOCK");
inline constexpr int64_t G_S_EXPR = node_kind("S_EXPR");
inline constexpr int64_t G_S_MATCH = node_kind("S_MATCH");
inline constexpr int64_t G_S_EMPTY = node_kind("S_EMPTY");
inline constexpr int64_t G_S_FAIL = node_kind("S_FAIL");
inline constexpr int64_t G_S_SPECS = node_kind("S_SPECS");
inline constexpr int64_t G_S_IFLET = node_kind("S_IFLET");
inline constexpr int64_t G_S_RESERVE = node_kind("S_RESERVE");
inline constexpr int64_t G_S_TASK = node_kind("S_TASK");
inline constexpr int64_t G_S_SELECT = node_kind("S_SELECT");
inline constexpr int64_t G_S_FNDECL = node_kind("S_FNDECL");
inline constexpr int64_t G_S_SPAWN = node_kind("S_SPAWN");
inline constexpr int64_t G_S_FOROF = node_kind("S_FOROF");

inline constexpr int64_t G_D_FN = node_kind("D_FN");
inline constexpr int64_t G_D_PARAM = node_kind("D_PARAM");
inline constexpr int64_t G_D_STRUCT = node_kind("D_STRUCT");
inline constexpr int64_t G_D_ENUM = node_kind("D_ENUM");
inline constexpr int64_t G_D_ALIAS = node_kind("D_ALIAS");
inline constexpr int64_t G_D_FFI = node_kind("D_FFI");
inline constexpr int64_t G_D_TPARAM = node_kind("D_TPARAM");
inline constexpr int64_t G_D_IMPORT = node_kind("D_IMPORT");
inline constexpr int64_t G_D_EXPORT = node_kind("D_EXPORT");
inline constexpr int64_t G_D_SPREAD = node_kind("D_SPREAD");
inline constexpr int64_t G_D_IFACE = node_kind("D_IFACE");
inline constexpr int64_t G_D_CONFORM = node_kind("D_CONFORM");

inline constexpr int64_t G_M_ARM = node_kind("M_ARM");
inline constexpr int64_t G_M_SELARM = node_kind("M_SELARM");

inline constexpr int64_t G_P_WILD = node_kind("P_WILD");
inline constexpr int64_t G_P_BIND = node_kind("P_BIND");
inline constexpr int64_t G_P_INT = node_kind("P_INT");
inline constexpr int64_t G_P_STR = node_kind("P_STR");
inline constexpr int64_t G_P_RANGE = node_kind("P_RANGE");
inline constexpr int64_t G_P_ENUM = node_kind("P_ENUM");
inline constexpr int64_t G_P_FAIL = node_kind("P_FAIL");
inline constexpr int64_t G_P_TYPE = node_kind("P_TYPE");

inline constexpr int64_t G_SP_LET = node_kind("SP_LET");
inline constexpr int64_t G_SP_REQUIRES = node_kind("SP_REQUIRES");
inline constexpr int64_t G_SP_ENSURES = node_kind("SP_ENSURES");
inline constexpr int64_t G_SP_INVARIANT = node_kind("SP_INVARIANT");
inline constexpr int64_t G_SP_VARIANT = node_kind("SP_VARIANT");

inline constexpr int64_t G_T_PRIM = node_kind("T_PRIM");
inline constexpr int64_t G_T_VOID = node_kind("T_VOID");
inline constexpr int64_t G_T_NAMED = node_kind("T_NAMED");
inline constexpr int64_t G_T_ARRAY = node_kind("T_ARRAY");
inline constexpr int64_t G_T_REF = node_kind("T_REF");
inline constexpr int64_t G_T_FN = node_kind("T_FN");
inline constexpr int64_t G_T_REFINE = node_kind("T_REFINE");
inline constexpr int64_t G_T_OPT = node_kind("T_OPT");
inline constexpr int64_t G_T_RESULT = node_kind("T_RESULT");
inline constexpr int64_t G_T_INFER = node_kind("T_INFER");

// ---- the store -------------------------------------------------------------------

// The columns of a node: one place defines each and its width. Slots a to
// c hold ids, operator codes, flags and literal values in 32 bits per row
// (a value that needs 64 bits is kept aside); slots d to h are set by few
// nodes (one in 16 for d, under one in 40 for the others in real
// programs) and store only the rows that set them. The file of a node is
// kept as runs, since a file's nodes are made together, and its line in
// one byte relative to nearby nodes. Nodes are appended only through
// node_new.
struct SyntaxTree {
  Column<uint8_t> kinds;
  SlotColumn a, b, c;
  SlotColumn d{SlotColumn::kSparse};
  SlotColumn e{SlotColumn::kSparse}, f{SlotColumn::kSparse};
  SlotColumn g{SlotColumn::kSparse}, h{SlotColumn::kSparse};
  OffsetColumn span_starts;  // -1 until set
  OffsetColumn span_ends;    // -1 until set (declarations keep -1)
  OffsetColumn tokens;       // token index in the file's stream
  RunColumn files;
  LineColumn lines;

  // At a list id n: the length m, then the m entries. Position 0 holds 0,
  // the empty list.
  Column<int32_t> list_pool;
  // Ids pushed while a list is being parsed.
  TableVector<int64_t> list_stack;
  // The texts of the string literals of all files.
  TableVector<std::string> strings;

  int64_t size() const { return static_cast<int64_t>(kinds.size()); }
};

// Calls f with each dense node column (a pointer to its member), so that
// what is done to all of them names them once.
template <class F>
void each_dense_column(F&& f) {
  f(&SyntaxTree::kinds);
  f(&SyntaxTree::a);
  f(&SyntaxTree::b);
  f(&SyntaxTree::c);
  f(&SyntaxTree::span_starts);
  f(&SyntaxTree::span_ends);
  f(&SyntaxTree::tokens);
  f(&SyntaxTree::lines);
}

// A new tree holding node 0 and the empty list.
SyntaxTree ast_new();

// Reserves room for `more` nodes beyond those the tree holds.
void ast_reserve(SyntaxTree& t, int64_t more);

// Reserving in two steps, so that the memory can be faulted in (see
// prefault.h) before the tree's rows are copied there: ast_prepare makes
// room for `more` nodes beyond the tree's in the dense columns and the
// list pool of `room`, an empty tree, without touching the tree or the
// memory; ast_adopt moves the tree's rows there (where room holds more
// than the tree) and leaves room empty.
void ast_prepare(const SyntaxTree& t, SyntaxTree& room, int64_t more);
void ast_adopt(SyntaxTree& t, SyntaxTree& room);

// Appends a node with all slots 0 and span -1..-1; returns its id. Past
// 2^31 - 1 nodes a compilation is refused (E0116).
int64_t node_new(SyntaxTree& t, int64_t kind, int64_t file, int64_t token, int64_t line);
// The same with the span's start given.
int64_t node_new(SyntaxTree& t, int64_t kind, int64_t file, int64_t token, int64_t line,
                 int64_t span_start);

// Makes one list of the ids pushed since list_stack had length `mark`, in
// push order; 0 when nothing was pushed.
int64_t list_finish(SyntaxTree& t, int64_t mark);

// Lists parsed side by side push their ids interleaved, one group of
// `stride` ids per entry. Makes the list of the k-th id of each group since
// `mark`, in push order (0 when there is none); the stack is left as it is.
int64_t list_strided(SyntaxTree& t, int64_t mark, int64_t stride, int64_t k);

// Drops the ids pushed since `mark`.
void list_drop(SyntaxTree& t, int64_t mark);

inline int64_t list_len(const SyntaxTree& t, int64_t list) {
  return t.list_pool[static_cast<size_t>(list)];
}
inline int64_t list_at(const SyntaxTree& t, int64_t list, int64_t i) {
  return t.list_pool[static_cast<size_t>(list + 1 + i)];
}

// The line a node was made on (1-based). Phases outside the parser read
// lines through this, so the store may derive them instead of keeping them.
inline int64_t node_line(const SyntaxTree& t, int64_t n) {
  return t.lines[static_cast<size_t>(n)];
}

// The entries of a list as a vector (for tests and small readers).
std::vector<int64_t> list_items(const SyntaxTree& t, int64_t list);

}  // namespace kvc
