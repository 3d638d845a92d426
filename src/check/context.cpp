// The checker's accessors over names and symbols, the nodes it makes, and
// its diagnostics: errors that --soften may turn into warnings, the
// unknown-name error with its suggestions, and the shown and label forms
// of a name.
#include <algorithm>

#include "check/checker.h"
#include "check/bodies/suggest.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"
#include "syntax/intern.h"

namespace kvc {

// ---- names and symbols ---------------------------------------------------------------

const std::string& nm(const Checker& ck, NameId name) {
  const auto& names = ck.ps.interner.names;
  const int64_t n = name.raw();
  if (n < 0 || n >= static_cast<int64_t>(names.size()))
    internal_failure("name id " + std::to_string(n) + " outside the interner");
  return names[static_cast<size_t>(n)];
}

NameId intern_name(Checker& ck, const std::string& text) { return NameId(intern(ck.ps.interner, text)); }

void name_outside_symbols(int64_t n) {
  internal_failure("name id " + std::to_string(n) + " outside the symbol table");
}

std::vector<std::string> declared_names(const Checker& ck, const std::vector<int64_t>& kinds) {
  std::vector<std::string> out;
  for (size_t i = 0; i < ck.sym.size(); i++) {
    int64_t k = ck.sym[i];
    if (k == 0 || std::find(kinds.begin(), kinds.end(), k) == kinds.end()) continue;
    std::string s = shown_name(ck, NameId(static_cast<int64_t>(i)));
    if (s.empty() || s.find("::") != std::string::npos || s.find('.') != std::string::npos)
      continue;
    out.push_back(std::move(s));
  }
  return out;
}

NodeId new_node(Checker& ck, int64_t kind, NodeId at) {
  const NodeId id(syn::make_node(ck.tree(), kind, at));
  for (size_t c = 0; c < NC_COUNT; c++)
    if (c != NC_IFLET_MARK) ck.node[c].push_zero();
  return id;
}

ListId node_list(Checker& ck, const std::vector<int64_t>& items) {
  return syn::make_list(ck.tree(), items);
}

ListId name_list(Checker& ck, const std::vector<NameId>& names) {
  std::vector<int64_t> items;
  items.reserve(names.size());
  for (const NameId n : names) items.push_back(n.raw());
  return syn::make_list(ck.tree(), items);
}

namespace {

size_t decl_row(const Checker& ck, NodeId n) {
  const int64_t row = n.raw();
  if (row < 0 || row >= static_cast<int64_t>(ck.node[NC_DECL_TYPE].size())) [[unlikely]]
    outside_decl_types(row);
  return static_cast<size_t>(row);
}

}  // namespace

void outside_decl_types(int64_t row) {
  internal_failure("node " + std::to_string(row) + " outside the declared-type table");
}

ZeroedColumn::Row decl_type(Checker& ck, NodeId n) { return ck.node[NC_DECL_TYPE][decl_row(ck, n)]; }
void set_decl_ty(Checker& ck, NodeId n, TypeId ty) {
  ck.node[NC_DECL_TYPE].set(decl_row(ck, n), static_cast<int32_t>(ty.raw()));
}

// ---- diagnostics --------------------------------------------------------------------

void fatal_node(const Checker& ck, NodeId node, const std::string& code,
                const std::string& message, const std::string& help) {
  const SyntaxTree& t = ck.tree();
  fatal_help(syn::file(t, node), syn::line(t, node), syn::span_start(t, node),
             syn::span_end(t, node), code, message, help);
}

namespace {

// The softened codes after which the program keeps its meaning: a name
// that shadows another, an assignment to a let (a local like any other),
// a division by a constant zero (the runtime check still traps), a pure
// function that is not, a #noalloc function that allocates, the
// verifier's obligations (their runtime checks stay), and a missing
// conformance method (the dispatch to it traps). A value outside its
// refinement type (E0813) has no check left to catch it.
bool soft_keeps_meaning(const std::string& code) {
  static const char* const kept[] = {"E0203", "E0311", "E0365", "E0413", "E0718",
                                     "E0902", "E0903", "E0904", "E0905"};
  for (const char* k : kept)
    if (code == k) return true;
  return code.size() == 5 && code[1] == '0' && code[2] == '8' && code != "E0813";
}

// A function of the program's own, lowered in a frame of its own: not
// nested, not a function value, not async, not a task's.
bool plain_fn(const Checker& ck, NodeId node) {
  if (node.is_none() || syn::kind(ck.tree(), node) != G_D_FN) return false;
  return syn::contains(ck.fns, node.raw()) && FnDecl{ck.tree(), node}.is_async() != 1 &&
         !syn::contains(ck.ps.task_fns, node.raw());
}

// Records what a softened error leaves without a meaning: the statement
// that holds it traps; outside every statement the whole program does.
// The end of a plain function that a softened E0399 lets a path reach
// returns the zero value instead (any other function's makes the
// statement around it, or the program, trap), and a match over values
// that a softened E0329 left without an arm for some traps on those.
void soft_left(Checker& ck, NodeId node, const std::string& code) {
  if (soft_keeps_meaning(code)) return;
  if (code == "E0399" && plain_fn(ck, node)) {
    ck.soft_falloff_fns.push_back(node);
    return;
  }
  if (code == "E0329" && !node.is_none() &&
      (syn::kind(ck.tree(), node) == G_E_MATCH || syn::kind(ck.tree(), node) == G_S_MATCH) &&
      MatchNode{ck.tree(), node}.type_param() == 0) {
    if (!has_id(ck.soft_unmatched, node)) ck.soft_unmatched.push_back(node);
    return;
  }
  const int32_t number = static_cast<int32_t>(std::stoi(code.substr(1)));
  if (ck.soft_stmt > 0) {
    const size_t i = static_cast<size_t>(ck.soft_stmt);
    if (ck.soft_stmt_codes.size() <= i) ck.soft_stmt_codes.resize(static_cast<size_t>(syn::count(ck.tree())), 0);
    if (i < ck.soft_stmt_codes.size() && ck.soft_stmt_codes[i] == 0) ck.soft_stmt_codes[i] = number;
    if (i < ck.soft_stmt_codes.size()) return;
  }
  if (ck.soft_top_code == 0) {
    ck.soft_top_code = number;
    ck.soft_top_line = !node.is_none() ? syn::line(ck.tree(), node) : 0;
  }
}

}  // namespace

void err(Checker& ck, NodeId node, const std::string& code, const std::string& message) {
  if (softened(ck.diag, code)) {
    soft_warning(code, syn::line(ck.tree(), node), message);
    ck.softened_errors++;
    soft_left(ck, node, code);
    return;
  }
  fatal_node(ck, node, code, message);
}

void err_name(Checker& ck, NodeId node, const std::string& code, const std::string& message,
              NameId name) {
  err(ck, node, code, message + " '" + shown_name(ck, name) + "'");
}

void err_notes(Checker& ck, NodeId node, const std::string& code, const std::string& message,
               std::vector<std::string> notes) {
  if (softened(ck.diag, code)) {
    err(ck, node, code, message);
    return;
  }
  const SyntaxTree& t = ck.tree();
  Diagnostic g{syn::file(t, node), syn::line(t, node), message, code, syn::span_start(t, node), syn::span_end(t, node), ""};
  g.notes = std::move(notes);
  throw g;
}

int64_t later_use_line(const Checker& ck, NodeId after, NameId name) {
  const SyntaxTree& t = ck.tree();
  const int64_t file = syn::file(t, after);
  const int64_t from = std::max(syn::span_start(t, after), syn::span_end(t, after));
  // The next function of the file bounds the search: a statement keeps no
  // end of its own.
  int64_t to = INT64_MAX;
  if (const DeclId fn = cur_fn(ck); !fn.is_none())
    for (const int64_t f : ck.fns) {
      const int64_t at = syn::span_start(t, NodeId(f));
      if (syn::file(t, NodeId(f)) == file && at > syn::span_start(t, fn) && at < to) to = at;
    }
  const std::string shown = shown_name(ck, name);
  int64_t best = -1, line = 0;
  for (int64_t i = 0; i < syn::count(t); i++) {
    const NodeId n(i);
    if (syn::kind(t, n) != G_E_IDENT || syn::file(t, n) != file) continue;
    const int64_t at = syn::span_start(t, n);
    if (at < from || at >= to || (best >= 0 && at >= best)) continue;
    const NameId w = Ident{t, n}.name();
    if (w.is_none() || shown_name(ck, w) != shown) continue;
    best = at;
    line = syn::line(t, n);
  }
  return line;
}

namespace {

// The line of the move that left the variable named name moved at use:
// the last move of that name before the use in the same file, else the
// first after it (a move in an earlier round of a loop); 0 when none is
// marked. It runs only on the way to the error.
int64_t move_line(const Checker& ck, NodeId use, NameId name) {
  const SyntaxTree& t = ck.tree();
  const std::string shown = shown_name(ck, name);
  const int64_t file = syn::file(t, use), start = syn::span_start(t, use);
  int64_t before = -1, after = -1;
  for (int64_t i = 0; i < syn::count(t); i++) {
    const NodeId n(i);
    if (ck.node[NC_MOVE_MARKS].get(static_cast<size_t>(i)) != 1 || syn::kind(t, n) != G_E_IDENT ||
        syn::file(t, n) != file || n == use)
      continue;
    const NameId w = Ident{t, n}.name();
    if (w.is_none() || shown_name(ck, w) != shown) continue;
    const int64_t at = syn::span_start(t, n);
    if (at < start && (before < 0 || at > syn::span_start(t, NodeId(before)))) before = i;
    if (at > start && after < 0) after = i;
  }
  const int64_t hit = before >= 0 ? before : after;
  return hit < 0 ? 0 : syn::line(t, NodeId(hit));
}

}  // namespace

void moved_use(Checker& ck, NodeId node, NameId name) {
  const std::string message = "use of moved value '" + shown_name(ck, name) + "'";
  if (softened(ck.diag, "E0401")) {
    err(ck, node, "E0401", message);
    return;
  }
  const int64_t line = move_line(ck, node, name);
  fatal_node(ck, node, "E0401", message,
             line > 0 ? "it was moved on line " + std::to_string(line) + "; use a copy or a borrow there" : "");
}

void warn(Checker& ck, NodeId node, const std::string& code, const std::string& message) {
  const SyntaxTree& t = ck.tree();
  warn_at(ck.diag, syn::file(t, node), syn::line(t, node), syn::span_start(t, node),
          syn::span_end(t, node), code, message);
}

std::string shown_name(const Checker& ck, NameId name) {
  const std::string& s = nm(ck, name);
  size_t h = s.find('#');
  return h == std::string::npos ? s : s.substr(0, h);
}

// A label is an assembler symbol whatever the file a qualifier comes
// from is called: before the last "::" (the module names, made from file
// names) every byte but a letter, a digit or "_" is written "." and two
// hex digits, so that no two module names give one label and ".." stays
// the separator; after it (a declared name, with the dots and numbers of
// methods, instances and generated routines) only a byte that no symbol
// may hold is.
std::string lab(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t last = text.rfind("::");
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      out += "..";
      i++;
      continue;
    }
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word || (c == '.' && (last == std::string::npos || i > last))) {
      out += static_cast<char>(c);
    } else {
      out += '.';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

constexpr std::string_view kForeignNames[] = {
    "String", "Str",     "List",   "Vec", "Array", "Int", "Integer",
    "Float",  "Double",  "Bool",   "Boolean", "Object", "Any", "Option",
    "Box",    "Rc",      "Arc",    "None", "Some",   "Ok",  "Err"};

}  // namespace

void unknown_name(Checker& ck, NodeId node, const std::string& head, NameId name, int mode) {
  std::string shown = shown_name(ck, name);
  std::vector<int64_t> kinds;
  if (mode == 2)
    kinds = {G_SY_FN, G_SY_FFI};
  else if (mode == 3)
    kinds = {G_SY_GLOBAL, G_SY_FN};
  else
    kinds = {G_SY_STRUCT, G_SY_ENUM, G_SY_ALIAS, G_SY_IFACE};
  std::vector<std::string> candidates = declared_names(ck, kinds);
  if (mode == 3)
    for (int64_t l : ck.body().local_names)
      // A loop's hidden counters and a reserve block's region are
      // locals without a name: nothing to offer.
      if (l > 0 && l < static_cast<int64_t>(ck.ps.interner.names.size()))
        candidates.push_back(shown_name(ck, NameId(l)));
  std::string message = head + " '" + shown + "'" + mean_text(shown, candidates);
  bool foreign = std::find(std::begin(kForeignNames), std::end(kForeignNames), shown) !=
                 std::end(kForeignNames);
  std::string line = foreign ? "" : std_import(ck.diag.std_dir, shown, mode == 1);
  fatal_node(ck, node, "E0201", message, line.empty() ? "" : shown + " is std's: " + line);
}

int64_t borrow_shape(const Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  while (syn::kind(t, node) == G_E_TRY) node = OperandNode{t, node}.operand();
  int64_t k = syn::kind(t, node);
  return k == G_E_IDENT || k == G_E_PATH || k == G_E_INDEX || k == G_E_FIELD || k == G_E_REF ||
                 k == G_E_DEREF || k == G_E_NONE || k == G_E_OPTFIELD
             ? 1
             : 0;
}

void owner_check(Checker& ck, NodeId node, TypeId type) {
  gd_take(ck, node);
  // After a softened error the value may be one that error left without a
  // meaning (its statement traps): no leak is told of then.
  if (!node.is_none() && ck.softened_errors == 0 && is_agg(ck, type) && droppable(ck, type) && !owning_expr(ck, node) && borrow_shape(ck, node) == 0)
    warn(ck, node, "W0701", "this value has no owner, so it is never freed: a leak in kvc (please report it)");
}

void unbuilt(const Checker& ck, NodeId node, const std::string& what) {
  fatal_node(ck, node, "E0099", what + " is not built yet", "");
}

}  // namespace kvc
