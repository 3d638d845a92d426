// Named views of syntax tree nodes: for every node kind, what each of its
// operand slots a..h holds, as the parser writes it and as checking later
// rewrites or marks it. A view is a tree and a node id and costs nothing:
//
//   const IfNode s{tree, n};        // over a const tree: reads only
//   lower_cond(L, s.cond(), BlockId(...));   // instead of reading slot a
//
// A view over a non-const tree also has the setters that checking uses;
// over a const tree they do not exist. A view does not check the node's
// kind: the caller switches on kind() first, as with the raw slots.
//
// What later phases write into slots is told at the accessor, naming
// resolution or checking as the writer; the rewrites that change a node's
// kind (AnyNode::set_kind) are told at the view of the kind it becomes.
//
// The view of each kind (kinds without slots have none):
//   E_INT IntLit, E_FLOAT FloatLit, E_STR StrLit, E_CHAR CharLit, E_BOOL
//   BoolLit, E_DUR DurLit (the four word literals also WordLit), E_IDENT
//   Ident, E_PATH PathExpr, E_VARIANT VariantExpr, E_BIN BinNode, E_UNARY
//   UnaryNode, E_ASSIGN AssignNode, E_CALL CallNode, E_INDEX IndexNode,
//   E_FIELD and E_OPTFIELD FieldNode, E_CAST CastNode, E_ARRAY ArrayLit,
//   E_STRUCT StructLit, E_MATCH MatchNode, E_REF RefNode, E_TMPREF TmpRef,
//   E_DEREF, E_TRY and E_AWAIT OperandNode, E_RANGE RangeNode, E_INTERP
//   InterpNode, E_NEW NewNode, E_NEWARENA NewArena, E_SPREAD SpreadExpr,
//   E_FN FnExpr, E_TAKE TakeNode, E_BUILD BuildNode;
//   SEG_FIELD SegField, SEG_INDEX SegIndex;
//   S_VAR VarDecl, S_IF IfNode, S_WHILE WhileNode, S_FOR ForNode, S_FOROF
//   ForOfNode, S_RETURN, S_EXPR and S_FAIL ExprStmt, S_BLOCK BlockNode,
//   S_MATCH MatchNode, S_SPECS SpecsNode, S_IFLET IfLetNode, S_RESERVE
//   ReserveNode, S_TASK TaskNode, S_SELECT SelectNode, S_FNDECL FnDeclStmt,
//   S_SPAWN SpawnNode;
//   D_FN FnDecl, D_PARAM ParamDecl (in a parameter list) or FieldDecl (among
//   members), D_STRUCT StructDecl, D_ENUM EnumDecl, D_ALIAS AliasDecl, D_FFI
//   FfiDecl, D_TPARAM TypeParamDecl, D_IMPORT ImportDecl, D_EXPORT
//   ExportDecl, D_SPREAD SpreadDecl, D_IFACE IfaceDecl, D_CONFORM
//   ConformDecl (any named declaration also NamedDecl);
//   M_ARM MatchArm, M_SELARM SelectArm; P_BIND BindPat, P_ENUM EnumPat,
//   P_INT IntPat, P_STR StrPat, P_RANGE RangePat, P_FAIL FailPat, P_TYPE
//   TypePat; SP_LET SpecLet, the other SP_ SpecClause;
//   T_PRIM PrimType, T_NAMED NamedType, T_INFER InferType, T_ARRAY
//   ArrayType, T_REF RefType, T_FN FnType, T_REFINE RefineType, T_OPT
//   OptType, T_RESULT ResultType.
// Families across kinds: InnerExpr (what a place or a wrapper is built
// on), InnerType (what a wrapping type is built on), QualifiedName (the two
// names of a path or an enum pattern), TryMarked (the ? mark of an
// operation), AnyNode (a change of kind).
//
// Each accessor names its slot's content by a category (as_node, as_list,
// as_name, ...): node, list and name slots read as the id types NodeId,
// ListId and NameId, the others as the raw values named below. A slot a
// layout does not name holds 0.
#pragma once
#include <cstdint>
#include <type_traits>

#include "syntax/ast.h"
#include "syntax/tokens.h"
#include "syntax/tree_access.h"

namespace kvc {

// ---- slot contents ------------------------------------------------------------------------------

// Node, list and name slots read as the id types of support/ids.h (NodeId:
// 0 for no node; ListId: 0 the empty list, of node ids unless said
// otherwise; NameId: an interned name, where a slot may be unnamed 0, a
// keyword's id that no name has). The others are raw values:
using StringId = int64_t;    // an index into the tree's string table
using SlotFlag = int64_t;    // a flag (0 or 1) or a set of flag bits
using SlotNumber = int64_t;  // a value, a count, a mark, a type id or an encoded id ("1 + name")
using SlotKind = int64_t;    // a token kind: a G_K_ keyword or a G_O_ operator

// ---- values that slots are compared with ----------------------------------------------------------
// Literal suffixes and primitive type keywords are the G_K_ keyword kinds
// (G_K_U8 .. G_K_F64, G_K_BOOL, G_K_CHAR, G_K_STRING); operators are G_O_.

// The mark on a named or refinement type node (slot d): which declaration
// owns it. The parser sets param, field and result; checking sets
// alias_body on the body of a refinement alias it expands.
struct TypeMark {
  static constexpr SlotNumber kNone = 0;
  static constexpr SlotNumber kParam = 1;  // a parameter's type
  static constexpr SlotNumber kField = 2;  // a struct field's type
  static constexpr SlotNumber kAliasBody = 3;
  static constexpr SlotNumber kResult = 4;  // a function's declared result
};

// The flag bits of a struct field (slot g of its D_PARAM).
struct FieldFlag {
  static constexpr SlotFlag kPublic = 1;
  static constexpr SlotFlag kLet = 2;  // read-only once made
  static constexpr SlotFlag kMut = 4;
};

// The contract of a C function declaration (slot c of D_FFI).
struct FfiContract {
  static constexpr SlotNumber kNone = 0;
  static constexpr SlotNumber kThreadsafe = 1;
  static constexpr SlotNumber kUses = 2;  // uses(...) names globals, in slot d
  static constexpr SlotNumber kKpl = 3;   // a kpl fn of the runtime
};

// The category of a type pattern (slot b of P_TYPE).
struct TypePattern {
  static constexpr SlotNumber kWritten = 0;  // a written type, in slot a
  static constexpr SlotNumber kStruct = 1;
  static constexpr SlotNumber kEnum = 2;
};

// How a call reaches its callee (slot h of E_CALL), set by checking.
struct CallMark {
  static constexpr SlotNumber kDirect = 0;
  static constexpr SlotNumber kThroughValue = 1;  // through a function value
  static constexpr SlotNumber kNested = 2;        // a nested function or closure called by its name
};

// What a function type node stands for (slot e of T_FN).
struct FnTypeForm {
  static constexpr SlotNumber kKivo = 0;   // written fn(...) -> R
  static constexpr SlotNumber kC = 1;      // the signature of a C function
  static constexpr SlotNumber kValue = 2;  // made by checking for a function used as a value
};

// The flag argument of a view call __view(ref, lo, hi, flag) and of its
// index call __vidx: an integer literal of these bits.
struct ViewFlag {
  static constexpr SlotNumber kOpenEnd = 1;    // no upper bound written
  static constexpr SlotNumber kInclusive = 2;  // ..=
};

// Slot d of an identifier, when resolution took it for a local although a
// module-level declaration has that name somewhere: the binding's name id
// + 1 when the file sees one, else kDeclaredElsewhere.
inline constexpr SlotNumber kDeclaredElsewhere = -1;
// Slot a of an anonymous struct literal, and slot b of its head identifier.
inline constexpr NameId kAnonymousStruct{-1};
// Slot b of a reference type written without an anchor root.
inline constexpr NameId kNoAnchorRoot{-1};

// ---- the common part ----------------------------------------------------------------------------

// What every view holds and reads. The slot reads are bounds-checked like
// the raw accessors they use.
class NodeView {
 public:
  NodeId id() const { return n_; }
  int64_t kind() const { return syn::kind(*t_, n_); }

 protected:
  enum Slot { A, B, C, D, E, F, G, H };

  NodeView(const SyntaxTree& t, NodeId n) : t_(&t), n_(n) {}

  NodeId as_node(Slot s) const { return NodeId(raw(s)); }
  ListId as_list(Slot s) const { return ListId(raw(s)); }
  NameId as_name(Slot s) const { return NameId(raw(s)); }
  StringId as_string(Slot s) const { return raw(s); }
  SlotFlag as_flag(Slot s) const { return raw(s); }
  SlotNumber as_number(Slot s) const { return raw(s); }
  SlotKind as_kind(Slot s) const { return raw(s); }

  // Only the setters of views over a non-const tree call these, so the
  // tree behind t_ is not const.
  void put(Slot s, int64_t v) const {
    SyntaxTree& t = const_cast<SyntaxTree&>(*t_);
    switch (s) {
      case A: syn::set_a(t, n_, v); return;
      case B: syn::set_b(t, n_, v); return;
      case C: syn::set_c(t, n_, v); return;
      case D: syn::set_d(t, n_, v); return;
      case E: syn::set_e(t, n_, v); return;
      case F: syn::set_f(t, n_, v); return;
      case G: syn::set_g(t, n_, v); return;
      case H: syn::set_h(t, n_, v); return;
    }
  }
  template <class I>
  void put(Slot s, I v) const {
    put(s, v.raw());
  }
  void put_kind(int64_t k) const { syn::set_kind(const_cast<SyntaxTree&>(*t_), n_, k); }

 private:
  int64_t raw(Slot s) const {
    switch (s) {
      case A: return syn::fa(*t_, n_);
      case B: return syn::fb(*t_, n_);
      case C: return syn::fc(*t_, n_);
      case D: return syn::fd(*t_, n_);
      case E: return syn::fe(*t_, n_);
      case F: return syn::ff(*t_, n_);
      case G: return syn::fg(*t_, n_);
      case H: return syn::fh(*t_, n_);
    }
    return 0;
  }

  const SyntaxTree* t_;
  NodeId n_;
};

// The setters exist only on a view over a non-const tree.
template <class Tree>
concept WritableTree = std::is_same_v<Tree, SyntaxTree>;

// A node of any kind: its kind, and the change of kind that checking makes
// when it rewrites a node in place (a struct literal into a call, a bare
// name pattern into a type pattern, ...).
template <class Tree>
struct AnyNode : NodeView {
  AnyNode(Tree& t, NodeId n) : NodeView(t, n) {}
  void set_kind(int64_t k) const requires WritableTree<Tree> { put_kind(k); }
  // The words of the three dense slots, read whatever the kind: every kind
  // that names a local keeps the name in one of them (but a field access's
  // loop variable), so a scan for the names a text may use reads these.
  NameId word(int i) const { return as_name(i == 0 ? A : i == 1 ? B : C); }
};

// ---- families that share a slot ------------------------------------------------------------------

// A declaration named in slot a: S_VAR, D_FN, D_PARAM, D_STRUCT, D_ENUM,
// D_ALIAS, D_FFI, D_TPARAM, D_IFACE. After resolution a top-level
// declaration's name is its program-wide name.
template <class Tree>
struct NamedDecl : NodeView {
  NamedDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  void set_name(NameId v) const requires WritableTree<Tree> { put(A, v); }
};

// The expression a place or a wrapper is built on (slot a): field access,
// optional field access, index, dereference, cast, try and await.
template <class Tree>
struct InnerExpr : NodeView {
  InnerExpr(Tree& t, NodeId n) : NodeView(t, n) {}
  auto inner() const { return as_node(A); }
};

// The type a type node is built on (slot a): the element of T_ARRAY, the
// target of T_REF, the inner type of T_OPT, the value of T_RESULT.
template <class Tree>
struct InnerType : NodeView {
  InnerType(Tree& t, NodeId n) : NodeView(t, n) {}
  auto inner() const { return as_node(A); }
};

// A qualified name in slots a and b: E_PATH (A::b) and P_ENUM (E::V). Slot
// a is the module or type part, slot b the last name; resolution rewrites
// both to the declaration's name when the first part names a module.
template <class Tree>
struct QualifiedName : NodeView {
  QualifiedName(Tree& t, NodeId n) : NodeView(t, n) {}
  auto qualifier() const { return as_name(A); }
  auto last() const { return as_name(B); }
  void set_qualifier(NameId v) const requires WritableTree<Tree> { put(A, v); }
  void set_last(NameId v) const requires WritableTree<Tree> { put(B, v); }
};

// The ? mark (slot e) that checking sets on an operation a postfix ? guards
// (unary, binary, index, cast, assignment, call): the operation fails with
// the failure instead of stopping the program.
template <class Tree>
struct TryMarked : NodeView {
  TryMarked(Tree& t, NodeId n) : NodeView(t, n) {}
  auto try_mark() const { return as_flag(E); }
  void set_try_mark(SlotFlag v) const requires WritableTree<Tree> { put(E, v); }
};

// ---- expressions ----------------------------------------------------------------------------------

// E_INT, E_CHAR, E_BOOL and E_DUR: the literal's value as one word (an
// integer's low 64 bits, a code point, 1 or 0, nanoseconds).
template <class Tree>
struct WordLit : NodeView {
  WordLit(Tree& t, NodeId n) : NodeView(t, n) {}
  auto value() const { return as_number(A); }
};

template <class Tree>
struct IntLit : NodeView {  // E_INT
  IntLit(Tree& t, NodeId n) : NodeView(t, n) {}
  auto value() const { return as_number(A); }  // low 64 bits
  auto suffix() const { return as_kind(B); }   // G_K_U8 .. G_K_F64, 0 none
  auto negated() const { return as_flag(C); }  // a prefix - folded in
  auto high_word() const { return as_number(D); }
  auto wide() const { return as_flag(G); }  // does not fit a signed 64-bit integer
  void set_value(SlotNumber v) const requires WritableTree<Tree> { put(A, v); }
};

template <class Tree>
struct FloatLit : NodeView {  // E_FLOAT; also an integer literal converted by checking
  FloatLit(Tree& t, NodeId n) : NodeView(t, n) {}
  auto digits() const { return as_string(A); }  // without "_"
  auto suffix() const { return as_kind(B); }    // G_K_F32, G_K_F64, 0 none
  void set_digits(StringId v) const requires WritableTree<Tree> { put(A, v); }
  void set_suffix(SlotKind v) const requires WritableTree<Tree> { put(B, v); }
};

template <class Tree>
struct StrLit : NodeView {  // E_STR
  StrLit(Tree& t, NodeId n) : NodeView(t, n) {}
  auto text() const { return as_string(A); }
};

template <class Tree>
struct CharLit : NodeView {  // E_CHAR
  CharLit(Tree& t, NodeId n) : NodeView(t, n) {}
  auto code_point() const { return as_number(A); }
};

template <class Tree>
struct BoolLit : NodeView {  // E_BOOL
  BoolLit(Tree& t, NodeId n) : NodeView(t, n) {}
  auto value() const { return as_flag(A); }
};

template <class Tree>
struct DurLit : NodeView {  // E_DUR
  DurLit(Tree& t, NodeId n) : NodeView(t, n) {}
  auto nanos() const { return as_number(A); }
};

// E_IDENT. Resolution rewrites a name bound to a module-level declaration
// into that declaration's name in both slots; checking makes one of a
// path (A::b) once it has checked the module part, and new ones as callees
// of the calls it makes.
template <class Tree>
struct Ident : NodeView {
  Ident(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }  // the name locals are found by
  auto bound() const { return as_name(B); }  // the declaration's name; kAnonymousStruct in a literal's head
  // Resolution: a called name taken for a local that a module-level
  // function or builtin also has: the written name + 1 (a and b hold the binding).
  auto written_callee() const { return as_number(C); }
  // Resolution: the module-level binding + 1 of a name taken for a local,
  // kDeclaredElsewhere, or 0; checking falls back to it when no local is visible.
  auto module_binding() const { return as_number(D); }
  auto fail_type() const { return as_node(F); }  // the head of fail T(args) { ... }: its type node
  auto fn_value() const { return as_flag(H); }   // checking: names a function used as a value
  void set_name(NameId v) const requires WritableTree<Tree> { put(A, v); }
  void set_bound(NameId v) const requires WritableTree<Tree> { put(B, v); }
  void set_module_binding(SlotNumber v) const requires WritableTree<Tree> { put(D, v); }
  void set_written_callee(SlotNumber v) const requires WritableTree<Tree> { put(C, v); }
  void set_fn_value(SlotFlag v) const requires WritableTree<Tree> { put(H, v); }
};

template <class Tree>
struct PathExpr : NodeView {  // E_PATH: A::B::c
  PathExpr(Tree& t, NodeId n) : NodeView(t, n) {}
  auto qualifier() const { return as_name(A); }  // all names but the last, joined with ::
  auto last() const { return as_name(B); }
};

template <class Tree>
struct VariantExpr : NodeView {  // E_VARIANT: T::[v]
  VariantExpr(Tree& t, NodeId n) : NodeView(t, n) {}
  auto type_name() const { return as_name(A); }
  auto variant() const { return as_name(B); }
  void set_type_name(NameId v) const requires WritableTree<Tree> { put(A, v); }
};

template <class Tree>
struct BinNode : NodeView {  // E_BIN
  BinNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto try_mark() const { return as_flag(E); }  // see TryMarked
  void set_try_mark(SlotFlag v) const requires WritableTree<Tree> { put(E, v); }
  auto op() const { return as_kind(A); }
  auto left() const { return as_node(B); }
  auto right() const { return as_node(C); }
  // Checking: 1 when +%, -% or *% was rewritten into the plain operator.
  auto wrapping() const { return as_flag(D); }
  void set_op(SlotKind v) const requires WritableTree<Tree> { put(A, v); }
  void set_left(NodeId v) const requires WritableTree<Tree> { put(B, v); }
  void set_right(NodeId v) const requires WritableTree<Tree> { put(C, v); }
  void set_wrapping(SlotFlag v) const requires WritableTree<Tree> { put(D, v); }
};

template <class Tree>
struct UnaryNode : NodeView {  // E_UNARY
  UnaryNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto try_mark() const { return as_flag(E); }  // see TryMarked
  void set_try_mark(SlotFlag v) const requires WritableTree<Tree> { put(E, v); }
  auto op() const { return as_kind(A); }  // G_O_MINUS, G_O_BANG or G_O_TILDE
  auto operand() const { return as_node(B); }
  void set_op(SlotKind v) const requires WritableTree<Tree> { put(A, v); }
  void set_operand(NodeId v) const requires WritableTree<Tree> { put(B, v); }
};

template <class Tree>
struct AssignNode : NodeView {  // E_ASSIGN
  AssignNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto try_mark() const { return as_flag(E); }  // see TryMarked
  void set_try_mark(SlotFlag v) const requires WritableTree<Tree> { put(E, v); }
  auto op() const { return as_kind(A); }  // G_O_ASSIGN or a compound operator
  auto target() const { return as_node(B); }
  auto value() const { return as_node(C); }
  // Checking: 1 once t op= v was rewritten t = t op v (op is then G_O_ASSIGN).
  auto compound() const { return as_flag(D); }
  void set_op(SlotKind v) const requires WritableTree<Tree> { put(A, v); }
  void set_value(NodeId v) const requires WritableTree<Tree> { put(C, v); }
  void set_compound(SlotFlag v) const requires WritableTree<Tree> { put(D, v); }
};

// E_CALL. Checking rewrites a method call x.f(a) in place into f(x, a)
// and marks how the callee is reached.
template <class Tree>
struct CallNode : NodeView {
  CallNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto try_mark() const { return as_flag(E); }  // see TryMarked
  void set_try_mark(SlotFlag v) const requires WritableTree<Tree> { put(E, v); }
  auto callee() const { return as_node(A); }
  auto args() const { return as_list(B); }  // expressions and E_SPREAD
  // Checking, slot g: 1 once the variadic arguments are packed into one ...
  auto args_packed() const { return as_flag(G); }
  // ... and for a call of std::type_name, the type id of its argument.
  auto named_type() const { return as_number(G); }
  auto call_mark() const { return as_number(H); }  // a CallMark
  void set_callee(NodeId v) const requires WritableTree<Tree> { put(A, v); }
  void set_args(ListId v) const requires WritableTree<Tree> { put(B, v); }
  void set_args_packed(SlotFlag v) const requires WritableTree<Tree> { put(G, v); }
  void set_named_type(SlotNumber v) const requires WritableTree<Tree> { put(G, v); }
  void set_call_mark(SlotNumber v) const requires WritableTree<Tree> { put(H, v); }
};

template <class Tree>
struct IndexNode : NodeView {  // E_INDEX
  IndexNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto try_mark() const { return as_flag(E); }  // see TryMarked
  void set_try_mark(SlotFlag v) const requires WritableTree<Tree> { put(E, v); }
  auto base() const { return as_node(A); }
  auto index() const { return as_node(B); }
  void set_base(NodeId v) const requires WritableTree<Tree> { put(A, v); }
  void set_index(NodeId v) const requires WritableTree<Tree> { put(B, v); }
};

// E_FIELD and E_OPTFIELD (x?.f has no slot g). Checking turns x.len of a
// string or an array into the call len(x).
template <class Tree>
struct FieldNode : NodeView {
  FieldNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto base() const { return as_node(A); }
  auto field() const { return as_name(B); }  // for x.0 the name "0"
  auto loop_var() const { return as_name(G); }  // x.[f]: f, the variable of a for-of loop; else 0
  void set_base(NodeId v) const requires WritableTree<Tree> { put(A, v); }
  void set_field(NameId v) const requires WritableTree<Tree> { put(B, v); }
  void set_loop_var(NameId v) const requires WritableTree<Tree> { put(G, v); }
};

template <class Tree>
struct CastNode : NodeView {  // E_CAST
  CastNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto try_mark() const { return as_flag(E); }  // see TryMarked
  void set_try_mark(SlotFlag v) const requires WritableTree<Tree> { put(E, v); }
  auto operand() const { return as_node(A); }
  auto type() const { return as_node(B); }
  // Checking: 1 once std::low_bits(x) as T became x as T (keep the low bits).
  auto low_bits() const { return as_flag(C); }
  void set_operand(NodeId v) const requires WritableTree<Tree> { put(A, v); }
  void set_low_bits(SlotFlag v) const requires WritableTree<Tree> { put(C, v); }
};

template <class Tree>
struct ArrayLit : NodeView {  // E_ARRAY
  ArrayLit(Tree& t, NodeId n) : NodeView(t, n) {}
  auto items() const { return as_list(A); }  // expressions and E_SPREAD
  void set_items(ListId v) const requires WritableTree<Tree> { put(A, v); }
};

// E_STRUCT, named or a tuple (named "2" .. "8", fields "0" ..).
template <class Tree>
struct StructLit : NodeView {
  StructLit(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }  // kAnonymousStruct until checking names it
  auto field_names() const { return as_list(B); }  // of name ids
  auto values() const { return as_list(C); }  // parallel to field_names
  auto spread() const { return as_node(D); }  // after ...: an expression or an E_BUILD; 0 none
  auto variant_tag() const { return as_number(E); }  // checking: the tag of a union's variant, 0 none
  auto fail_type() const { return as_node(F); }  // fail T(args) { ... }: the type node
  auto named_before_spread() const { return as_number(H); }  // 1 + fields written before ..., 0 no spread
  void set_name(NameId v) const requires WritableTree<Tree> { put(A, v); }
  void set_field_names(ListId v) const requires WritableTree<Tree> { put(B, v); }
  void set_values(ListId v) const requires WritableTree<Tree> { put(C, v); }
  void set_spread(NodeId v) const requires WritableTree<Tree> { put(D, v); }
  void set_variant_tag(SlotNumber v) const requires WritableTree<Tree> { put(E, v); }
  void set_named_before_spread(SlotNumber v) const requires WritableTree<Tree> { put(H, v); }
};

// E_MATCH and S_MATCH (also an if with a pattern).
template <class Tree>
struct MatchNode : NodeView {
  MatchNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto scrutinee() const { return as_node(A); }
  auto arms() const { return as_list(B); }  // M_ARM
  // Checking: 1 + the type parameter's declaration that a type match matches.
  auto type_param() const { return as_number(E); }
  void set_scrutinee(NodeId v) const requires WritableTree<Tree> { put(A, v); }
  void set_type_param(SlotNumber v) const requires WritableTree<Tree> { put(E, v); }
};

template <class Tree>
struct RefNode : NodeView {  // E_REF: &root.path
  RefNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto root() const { return as_name(A); }
  auto path() const { return as_list(B); }  // SEG_FIELD and SEG_INDEX
  auto is_mut() const { return as_flag(C); }
  void set_root(NameId v) const requires WritableTree<Tree> { put(A, v); }
  void set_path(ListId v) const requires WritableTree<Tree> { put(B, v); }
  void set_is_mut(SlotFlag v) const requires WritableTree<Tree> { put(C, v); }
};

template <class Tree>
struct TmpRef : NodeView {  // E_TMPREF: & of a temporary
  TmpRef(Tree& t, NodeId n) : NodeView(t, n) {}
  auto value() const { return as_node(A); }
  auto is_mut() const { return as_flag(C); }
  void set_value(NodeId v) const requires WritableTree<Tree> { put(A, v); }
  void set_is_mut(SlotFlag v) const requires WritableTree<Tree> { put(C, v); }
};

template <class Tree>
struct SegField : NodeView {  // SEG_FIELD of a reference path
  SegField(Tree& t, NodeId n) : NodeView(t, n) {}
  auto field() const { return as_name(A); }
  auto loop_var() const { return as_name(G); }  // .[f]: f; else 0
  void set_field(NameId v) const requires WritableTree<Tree> { put(A, v); }
};

template <class Tree>
struct SegIndex : NodeView {  // SEG_INDEX of a reference path
  SegIndex(Tree& t, NodeId n) : NodeView(t, n) {}
  auto index() const { return as_node(A); }
  void set_index(NodeId v) const requires WritableTree<Tree> { put(A, v); }
};

// E_DEREF, E_TRY and E_AWAIT: one operand.
template <class Tree>
struct OperandNode : NodeView {
  OperandNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto operand() const { return as_node(A); }
  void set_operand(NodeId v) const requires WritableTree<Tree> { put(A, v); }
};

template <class Tree>
struct RangeNode : NodeView {  // E_RANGE of a for loop
  RangeNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto start() const { return as_node(A); }
  auto end() const { return as_node(B); }
  auto inclusive() const { return as_flag(C); }  // ..=
};

template <class Tree>
struct InterpNode : NodeView {  // E_INTERP
  InterpNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto parts() const { return as_list(A); }  // E_STR pieces alternating with expressions
};

template <class Tree>
struct NewNode : NodeView {  // E_NEW
  NewNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto literal() const { return as_node(A); }  // the E_STRUCT
};

template <class Tree>
struct NewArena : NodeView {  // E_NEWARENA
  NewArena(Tree& t, NodeId n) : NodeView(t, n) {}
  auto size() const { return as_node(A); }
  auto is_static() const { return as_flag(B); }  // new static { size: N }
};

template <class Tree>
struct SpreadExpr : NodeView {  // E_SPREAD: ...value
  SpreadExpr(Tree& t, NodeId n) : NodeView(t, n) {}
  auto value() const { return as_node(A); }
};

template <class Tree>
struct FnExpr : NodeView {  // E_FN
  FnExpr(Tree& t, NodeId n) : NodeView(t, n) {}
  auto decl() const { return as_node(A); }  // its D_FN
};

template <class Tree>
struct TakeNode : NodeView {  // E_TAKE: an element of a destructured tuple
  TakeNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto tuple() const { return as_node(A); }  // E_IDENT of the hidden tuple variable
  auto position() const { return as_name(B); }  // "0", "1", ...
};

template <class Tree>
struct BuildNode : NodeView {  // E_BUILD: ...for (let f of T) { value }
  BuildNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto var() const { return as_name(A); }
  auto walked_type() const { return as_node(B); }
  auto value() const { return as_node(C); }
  auto member_type() const { return as_node(D); }  // checking: the D_TPARAM of f's type
  void set_member_type(NodeId v) const requires WritableTree<Tree> { put(D, v); }
};

// ---- statements -----------------------------------------------------------------------------------

// S_VAR: a local, or a global at the top of a file.
template <class Tree>
struct VarDecl : NodeView {
  VarDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto type() const { return as_node(B); }  // 0 when not written
  auto init() const { return as_node(C); }  // 0 none
  auto is_let() const { return as_flag(D); }
  void set_name(NameId v) const requires WritableTree<Tree> { put(A, v); }
  void set_init(NodeId v) const requires WritableTree<Tree> { put(C, v); }
  void set_is_let(SlotFlag v) const requires WritableTree<Tree> { put(D, v); }
};

template <class Tree>
struct IfNode : NodeView {  // S_IF
  IfNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto cond() const { return as_node(A); }
  auto then_stmt() const { return as_node(B); }
  auto else_stmt() const { return as_node(C); }  // 0 none
};

// The spawn mark of a loop (slot f): 1 when a spawn statement was parsed
// inside it.
template <class Tree>
struct WhileNode : NodeView {  // S_WHILE
  WhileNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto cond() const { return as_node(A); }
  auto body() const { return as_node(B); }
  auto spawns() const { return as_flag(F); }
};

template <class Tree>
struct ForNode : NodeView {  // S_FOR
  ForNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto names() const { return as_list(A); }  // of name ids
  auto types() const { return as_list(B); }  // parallel to names
  auto iter() const { return as_node(C); }   // an expression or an E_RANGE
  auto body() const { return as_node(D); }
  auto let_flags() const { return as_list(E); }  // of flags, 1 for let
  auto spawns() const { return as_flag(F); }
};

template <class Tree>
struct ForOfNode : NodeView {  // S_FOROF: for (let f of T)
  ForOfNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto var() const { return as_name(A); }
  auto walked_type() const { return as_node(B); }
  auto body() const { return as_node(C); }
  auto member_type() const { return as_node(D); }  // checking: the D_TPARAM of f's type
  auto spawns() const { return as_flag(F); }
  void set_member_type(NodeId v) const requires WritableTree<Tree> { put(D, v); }
};

// S_RETURN (value 0 for return;), S_EXPR and S_FAIL: one expression.
template <class Tree>
struct ExprStmt : NodeView {
  ExprStmt(Tree& t, NodeId n) : NodeView(t, n) {}
  auto expr() const { return as_node(A); }
  void set_expr(NodeId v) const requires WritableTree<Tree> { put(A, v); }
};

template <class Tree>
struct BlockNode : NodeView {  // S_BLOCK
  BlockNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto stmts() const { return as_list(A); }
  void set_stmts(ListId v) const requires WritableTree<Tree> { put(A, v); }
};

template <class Tree>
struct SpecsNode : NodeView {  // S_SPECS
  SpecsNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto clauses() const { return as_list(A); }  // SP_
  auto next() const { return as_node(B); }  // the statement they precede, 0 at "}"
};

template <class Tree>
struct IfLetNode : NodeView {  // S_IFLET: if (let x = value)
  IfLetNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto value() const { return as_node(B); }
  auto then_stmt() const { return as_node(C); }
  auto else_stmt() const { return as_node(D); }  // 0 none
};

template <class Tree>
struct ReserveNode : NodeView {  // S_RESERVE
  ReserveNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto amount() const { return as_node(A); }
  auto source() const { return as_node(B); }
  auto body() const { return as_node(C); }
  auto else_block() const { return as_node(D); }  // 0 none
};

template <class Tree>
struct TaskNode : NodeView {  // S_TASK
  TaskNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto body() const { return as_node(A); }
  auto name() const { return as_name(B); }  // 0 unnamed
};

template <class Tree>
struct SelectNode : NodeView {  // S_SELECT
  SelectNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto arms() const { return as_list(B); }  // M_SELARM
};

template <class Tree>
struct FnDeclStmt : NodeView {  // S_FNDECL
  FnDeclStmt(Tree& t, NodeId n) : NodeView(t, n) {}
  auto decl() const { return as_node(A); }  // the nested D_FN
};

// S_SPAWN. Checking rewrites the call form into a block of lets and a
// spawn of the block form.
template <class Tree>
struct SpawnNode : NodeView {
  SpawnNode(Tree& t, NodeId n) : NodeView(t, n) {}
  auto body() const { return as_node(A); }  // a block, or an S_EXPR of the call
  auto target() const { return as_node(B); }  // E_IDENT after "in", 0 none
  void set_body(NodeId v) const requires WritableTree<Tree> { put(A, v); }
  void set_target(NodeId v) const requires WritableTree<Tree> { put(B, v); }
};

// ---- declarations ---------------------------------------------------------------------------------

template <class Tree>
struct FnDecl : NodeView {  // D_FN
  FnDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }  // a method's: "Type.method"
  auto params() const { return as_list(B); }  // D_PARAM and D_TPARAM
  auto result_type() const { return as_node(C); }  // T_VOID when not written; checking may infer one
  auto body() const { return as_node(D); }  // 0 for a declaration ending with ;
  auto is_pure() const { return as_flag(E); }
  auto fails() const { return as_list(F); }  // of failure items
  auto specs() const { return as_list(G); }  // SP_ clauses
  auto is_async() const { return as_flag(H); }
  void set_result_type(NodeId v) const requires WritableTree<Tree> { put(C, v); }
  void set_fails(ListId v) const requires WritableTree<Tree> { put(F, v); }
};

// D_PARAM of a function's parameter list.
template <class Tree>
struct ParamDecl : NodeView {
  ParamDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto type() const { return as_node(B); }  // 0 in a function expression until checking infers it
  auto default_value() const { return as_node(C); }
  auto is_mut() const { return as_flag(D); }
  auto compile_time() const { return as_flag(E); }  // written before the ; of the list
  auto variadic() const { return as_flag(F); }  // ...name
  void set_type(NodeId v) const requires WritableTree<Tree> { put(B, v); }
  void set_is_mut(SlotFlag v) const requires WritableTree<Tree> { put(D, v); }
};

// D_PARAM of a struct's or a variant payload's members.
template <class Tree>
struct FieldDecl : NodeView {
  FieldDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto type() const { return as_node(B); }
  auto default_value() const { return as_node(C); }
  auto flags() const { return as_flag(G); }  // FieldFlag bits
  auto doc() const { return as_number(H); }  // 1 + the string of its doc comment, 0 none
  void set_name(NameId v) const requires WritableTree<Tree> { put(A, v); }
  void set_type(NodeId v) const requires WritableTree<Tree> { put(B, v); }
  void set_default_value(NodeId v) const requires WritableTree<Tree> { put(C, v); }
  void set_flags(SlotFlag v) const requires WritableTree<Tree> { put(G, v); }
};

// D_STRUCT: a struct, a failure, or an enum variant's payload.
template <class Tree>
struct StructDecl : NodeView {
  StructDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }  // checking gives a payload its program-wide name
  auto members() const { return as_list(B); }  // D_PARAM fields and D_SPREAD
  auto params() const { return as_list(C); }  // compile-time parameters; a payload's: its enum's
  auto is_failure() const { return as_flag(E); }
  void set_name(NameId v) const requires WritableTree<Tree> { put(A, v); }
  void set_members(ListId v) const requires WritableTree<Tree> { put(B, v); }
};

template <class Tree>
struct EnumDecl : NodeView {  // D_ENUM
  EnumDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto variants() const { return as_list(B); }  // of name ids
  auto payloads() const { return as_list(C); }  // parallel: D_STRUCT or 0
  auto params() const { return as_list(D); }  // D_TPARAM
  auto docs() const { return as_list(H); }  // parallel: doc ids
};

template <class Tree>
struct AliasDecl : NodeView {  // D_ALIAS
  AliasDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto aliased() const { return as_node(B); }
  auto params() const { return as_list(C); }
};

template <class Tree>
struct FfiDecl : NodeView {  // D_FFI: extern or kpl fn
  FfiDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto signature() const { return as_node(B); }  // a T_FN of form kC
  auto contract() const { return as_number(C); }  // an FfiContract
  auto uses() const { return as_list(D); }  // of global name ids
  auto param_names() const { return as_list(E); }  // of name ids
  auto symbol() const { return as_name(F); }  // the C symbol
};

// D_TPARAM. Checking also makes one of a compile-time D_PARAM whose type
// names an interface, which keeps that type in slot b, and makes new ones
// for the members walked by for-of loops and for generic clones.
template <class Tree>
struct TypeParamDecl : NodeView {
  TypeParamDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto constraint() const { return as_node(B); }  // the interface's T_NAMED, 0 for a plain T
  auto compile_time() const { return as_flag(E); }
  auto variadic() const { return as_flag(F); }
  void set_name(NameId v) const requires WritableTree<Tree> { put(A, v); }
};

template <class Tree>
struct ImportDecl : NodeView {  // D_IMPORT
  ImportDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto path() const { return as_string(A); }
  auto names() const { return as_list(B); }  // of name ids, brace form
  auto locals() const { return as_list(C); }  // parallel: the names they take here
  auto alias() const { return as_name(D); }  // the module's local name, 0 otherwise
};

template <class Tree>
struct ExportDecl : NodeView {  // D_EXPORT
  ExportDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
};

template <class Tree>
struct SpreadDecl : NodeView {  // D_SPREAD: ...T among a struct's members
  SpreadDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto type_name() const { return as_name(A); }
  void set_type_name(NameId v) const requires WritableTree<Tree> { put(A, v); }
};

template <class Tree>
struct IfaceDecl : NodeView {  // D_IFACE
  IfaceDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto methods() const { return as_list(B); }  // D_FN
  auto params() const { return as_list(C); }  // D_TPARAM
};

template <class Tree>
struct ConformDecl : NodeView {  // D_CONFORM: impl T as I
  ConformDecl(Tree& t, NodeId n) : NodeView(t, n) {}
  auto type() const { return as_node(A); }  // T_NAMED
  auto iface() const { return as_node(B); }  // T_NAMED
};

// ---- arms and patterns ----------------------------------------------------------------------------

template <class Tree>
struct MatchArm : NodeView {  // M_ARM
  MatchArm(Tree& t, NodeId n) : NodeView(t, n) {}
  auto patterns() const { return as_list(A); }
  auto guard() const { return as_node(B); }  // 0 none
  auto body() const { return as_node(C); }
  auto body_is_expr() const { return as_flag(D); }
};

template <class Tree>
struct SelectArm : NodeView {  // M_SELARM
  SelectArm(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }  // let NAME =, 0 none
  auto event() const { return as_node(B); }
  auto body() const { return as_node(C); }
};

// The variant a pattern covers (slot g), set by checking: 1 + its index
// among the enum's variants, 0 none.
template <class Tree>
struct BindPat : NodeView {  // P_BIND
  BindPat(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  // Checking: 1 when the name is a variant of the matched enum (binds nothing).
  auto bare_variant() const { return as_flag(E); }
  auto is_mut() const { return as_flag(F); }
  auto variant() const { return as_number(G); }
  void set_bare_variant(SlotFlag v) const requires WritableTree<Tree> { put(E, v); }
  void set_variant(SlotNumber v) const requires WritableTree<Tree> { put(G, v); }
};

template <class Tree>
struct EnumPat : NodeView {  // P_ENUM: E::V { f: x, .. }
  EnumPat(Tree& t, NodeId n) : NodeView(t, n) {}
  auto enum_name() const { return as_name(A); }
  auto variant_name() const { return as_name(B); }
  auto fields() const { return as_list(C); }  // of name ids, 0 without braces
  auto subs() const { return as_list(D); }  // parallel: P_BIND or P_WILD
  auto has_rest() const { return as_flag(F); }  // ..
  auto variant() const { return as_number(G); }
  void set_variant(SlotNumber v) const requires WritableTree<Tree> { put(G, v); }
};

template <class Tree>
struct IntPat : NodeView {  // P_INT: an integer, a character or a bool
  IntPat(Tree& t, NodeId n) : NodeView(t, n) {}
  auto value() const { return as_number(A); }
};

template <class Tree>
struct StrPat : NodeView {  // P_STR
  StrPat(Tree& t, NodeId n) : NodeView(t, n) {}
  auto text() const { return as_string(A); }
};

template <class Tree>
struct RangePat : NodeView {  // P_RANGE
  RangePat(Tree& t, NodeId n) : NodeView(t, n) {}
  auto low() const { return as_number(A); }
  auto high() const { return as_number(B); }
  auto inclusive() const { return as_flag(C); }
};

template <class Tree>
struct FailPat : NodeView {  // P_FAIL
  FailPat(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }  // 0 for _
  // A failure item: a name, or minus the type node of Bad(i64); checking
  // puts the instance's name there.
  auto failure() const { return as_number(B); }
  void set_failure(SlotNumber v) const requires WritableTree<Tree> { put(B, v); }
};

// P_TYPE, an arm of a type match; checking also makes one of a P_BIND that
// names a struct or an enum there.
template <class Tree>
struct TypePat : NodeView {
  TypePat(Tree& t, NodeId n) : NodeView(t, n) {}
  auto type() const { return as_node(A); }  // 0 for the categories
  auto category() const { return as_number(B); }  // a TypePattern
  auto new_param() const { return as_node(C); }  // the D_TPARAM it introduces, 0 none
  auto type_id() const { return as_number(D); }  // checking: the type it matches
  void set_type_id(SlotNumber v) const requires WritableTree<Tree> { put(D, v); }
};

// ---- specification clauses ------------------------------------------------------------------------

template <class Tree>
struct SpecLet : NodeView {  // SP_LET
  SpecLet(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto value() const { return as_node(B); }
};

// SP_REQUIRES, SP_ENSURES, SP_INVARIANT: the condition; SP_VARIANT: the measure.
template <class Tree>
struct SpecClause : NodeView {
  SpecClause(Tree& t, NodeId n) : NodeView(t, n) {}
  auto cond() const { return as_node(A); }
  void set_cond(NodeId v) const requires WritableTree<Tree> { put(A, v); }
};

// ---- type syntax ----------------------------------------------------------------------------------

template <class Tree>
struct PrimType : NodeView {  // T_PRIM
  PrimType(Tree& t, NodeId n) : NodeView(t, n) {}
  auto keyword() const { return as_kind(A); }  // G_K_U8 .. G_K_STRING
};

// T_NAMED, also a tuple type (named "2" .. "8").
template <class Tree>
struct NamedType : NodeView {
  NamedType(Tree& t, NodeId n) : NodeView(t, n) {}
  auto name() const { return as_name(A); }
  auto args() const { return as_list(B); }  // type nodes, T_RESULT or expressions; 0 without (...)
  auto mark() const { return as_number(D); }  // a TypeMark
  auto anchor() const { return as_number(E); }  // 1 + the anchor's name, 0 none
  void set_name(NameId v) const requires WritableTree<Tree> { put(A, v); }
  void set_mark(SlotNumber v) const requires WritableTree<Tree> { put(D, v); }
};

// T_INFER: a type that checking inferred (never parsed).
template <class Tree>
struct InferType : NodeView {
  InferType(Tree& t, NodeId n) : NodeView(t, n) {}
  auto type_id() const { return as_number(A); }
  auto anchor() const { return as_number(E); }  // 1 + the anchor's name, 0 none
  void set_type_id(SlotNumber v) const requires WritableTree<Tree> { put(A, v); }
  void set_anchor(SlotNumber v) const requires WritableTree<Tree> { put(E, v); }
};

template <class Tree>
struct ArrayType : NodeView {  // T_ARRAY
  ArrayType(Tree& t, NodeId n) : NodeView(t, n) {}
  auto elem() const { return as_node(A); }
  auto size() const { return as_node(B); }  // 0 for a growable array
};

template <class Tree>
struct RefType : NodeView {  // T_REF
  RefType(Tree& t, NodeId n) : NodeView(t, n) {}
  auto target() const { return as_node(A); }
  auto anchor_root() const { return as_name(B); }  // &root::&T, kNoAnchorRoot none
};

template <class Tree>
struct FnType : NodeView {  // T_FN
  FnType(Tree& t, NodeId n) : NodeView(t, n) {}
  auto params() const { return as_list(A); }  // type nodes
  auto result() const { return as_node(B); }
  auto fails() const { return as_list(C); }  // of failure items
  auto mut_bits() const { return as_number(D); }  // bit i: parameter i is mut (i < 62)
  auto form() const { return as_number(E); }  // an FnTypeForm
  auto param_names() const { return as_list(F); }  // of name ids, -1 unnamed; 0 none named
  auto is_static() const { return as_flag(G); }  // -> static
  auto is_async() const { return as_flag(H); }
  void set_params(ListId v) const requires WritableTree<Tree> { put(A, v); }
  void set_result(NodeId v) const requires WritableTree<Tree> { put(B, v); }
  void set_fails(ListId v) const requires WritableTree<Tree> { put(C, v); }
  void set_mut_bits(SlotNumber v) const requires WritableTree<Tree> { put(D, v); }
  void set_form(SlotNumber v) const requires WritableTree<Tree> { put(E, v); }
  void set_param_names(ListId v) const requires WritableTree<Tree> { put(F, v); }
  void set_is_static(SlotFlag v) const requires WritableTree<Tree> { put(G, v); }
  void set_is_async(SlotFlag v) const requires WritableTree<Tree> { put(H, v); }
};

// T_REFINE: {x: T where pred}; checking also expands a refinement alias's
// use into one.
template <class Tree>
struct RefineType : NodeView {
  RefineType(Tree& t, NodeId n) : NodeView(t, n) {}
  auto var() const { return as_name(A); }
  auto base() const { return as_node(B); }
  auto pred() const { return as_node(C); }
  auto mark() const { return as_number(D); }  // a TypeMark
  auto anchor() const { return as_number(E); }  // left from the T_NAMED it was made of: cleared
  void set_var(NameId v) const requires WritableTree<Tree> { put(A, v); }
  void set_base(NodeId v) const requires WritableTree<Tree> { put(B, v); }
  void set_pred(NodeId v) const requires WritableTree<Tree> { put(C, v); }
  void set_mark(SlotNumber v) const requires WritableTree<Tree> { put(D, v); }
  void set_anchor(SlotNumber v) const requires WritableTree<Tree> { put(E, v); }
};

template <class Tree>
struct OptType : NodeView {  // T_OPT
  OptType(Tree& t, NodeId n) : NodeView(t, n) {}
  auto inner() const { return as_node(A); }
};

template <class Tree>
struct ResultType : NodeView {  // T_RESULT: T | F, inside a named type's arguments
  ResultType(Tree& t, NodeId n) : NodeView(t, n) {}
  auto value() const { return as_node(A); }
  auto fails() const { return as_list(B); }  // of failure items
  void set_fails(ListId v) const requires WritableTree<Tree> { put(B, v); }
};

}  // namespace kvc
