// Name resolution: every loaded file gets a module name, every top-level
// declaration a program-wide global name, every file's imports are bound,
// and every name in bodies, patterns and types is rewritten in place to the
// global name of what it denotes. The query and rename subcommands run on
// the finished bindings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/ids.h"
#include "syntax/diag.h"
#include "syntax/loaded.h"
#include "syntax/parser.h"

namespace kvc {

// Settings of a query or rename, read by the resolver.
struct QuerySettings {
  std::string mode;  // "", "at", "def", "refs", "rename", or as typed
  std::string name;
  std::string new_name;
  std::string at_file;
  bool write = false;
  int64_t line = 0;
  int64_t col = 0;
};

// What resolution reads and writes besides the tree and the loaded
// program: the diagnostics' state (file names, fix lines) and the query or
// rename to answer.
struct ResolveIO {
  DiagState& diag;
  QuerySettings& rf;
};

// A map from (file, name id) to a nonzero value, by open addressing. What
// a bare name denotes is recorded only for the names a file declares or
// imports, so the table grows with the bindings, not with files x names.
class SlotMap {
 public:
  // The value at (file, name); 0 when none is stored.
  int64_t get(int64_t file, int64_t name) const;
  void set(int64_t file, int64_t name, int64_t value);
  struct Entry {
    int64_t file, name, value;
  };
  // Every (file, name, value) stored, in increasing (file, name) order.
  std::vector<Entry> sorted() const { return sorted_where([](const Entry&) { return true; }); }
  // The same, of the entries that keep(entry) accepts.
  template <class Keep>
  std::vector<Entry> sorted_where(Keep&& keep) const {
    std::vector<Entry> out;
    for (size_t i = 0; i < keys_.size(); i++) {
      if (keys_[i] == 0) continue;
      const uint64_t k = keys_[i] - 1;
      const Entry e{static_cast<int64_t>(k >> 32), static_cast<int64_t>(k & 0xffffffffu), vals_[i]};
      if (keep(e)) out.push_back(e);
    }
    sort_entries(out);
    return out;
  }
  // Room for this many entries without growing.
  void reserve(int64_t entries);

 private:
  static uint64_t key(int64_t file, int64_t name) {
    return (static_cast<uint64_t>(file) << 32 | static_cast<uint64_t>(name)) + 1;
  }
  static void sort_entries(std::vector<Entry>& entries);
  void grow();
  void grow_to(size_t slots);
  TableVector<uint64_t> keys_;  // 0 free, else key
  TableVector<int32_t> vals_;   // ids and file indexes plus 1
  int64_t count_ = 0;
};

// One bit per row (per node): the exported declarations.
class RowBits {
 public:
  void assign(int64_t rows) { words_.assign(static_cast<size_t>(rows + 63) / 64, 0); }
  void set(int64_t row) { words_[static_cast<size_t>(row) >> 6] |= uint64_t{1} << (row & 63); }
  bool operator[](int64_t row) const {
    return row >= 0 && static_cast<size_t>(row >> 6) < words_.size() &&
           (words_[static_cast<size_t>(row) >> 6] >> (row & 63) & 1) != 0;
  }

 private:
  TableVector<uint64_t> words_;
};

// What every bare name denotes in every file during resolution. File
// indexes and name ids stored in the bindings and in decl_file and
// last_file are stored plus 1; 0 means none.
struct BindingTable {
  int64_t name_count = 0;  // names interned when the table was sized
  int64_t file_count = 0;
  SlotMap decl_binding;    // (file, bare name) -> global name + 1
  SlotMap module_binding;  // (file, alias) -> imported file + 1
  SlotMap reexport;        // (file, name) -> 1 for a re-export statement
  RowBits exported;                  // by node: written after export
  TableVector<int32_t> decl_file;    // by global name
  TableVector<int32_t> last_file;    // by bare name
  TableVector<int32_t> last_decl;    // by bare name
  TableVector<uint8_t> universal;    // by name: declared by the prelude or the runtime
  TableVector<uint8_t> bound;        // by name: some file has a binding for it
  std::vector<uint8_t> file_state;   // by file: 0, 1 in progress, 2 done
  TableVector<int32_t> local_mark;   // by name: stretch mark + 1 while a local
  TableVector<int32_t> tparam_mark;  // by name: the same for type parameters
  std::vector<int32_t> file_imports_start;  // by file: into file_imports
  std::vector<int32_t> file_imports;        // import record indexes grouped by file
};

// The working state of one resolution.
struct Resolver {
  ResolveIO s;
  ParserState& ps;
  const LoadContext& lc;
  BindingTable bt;
  std::vector<std::string> modules;  // module name by file index

  SyntaxTree& tree() { return ps.tree; }
  const std::string& text(NameId name) const {
    return ps.interner.names[static_cast<size_t>(name.raw())];
  }
  NameId intern_text(std::string_view t);
  // The global name a bare name is bound to in a file; none when none.
  NameId binding(int64_t file, NameId name) const {
    const int64_t n = name.raw();
    return n >= 0 && n < bt.name_count && bt.bound[static_cast<size_t>(n)]
               ? NameId(bt.decl_binding.get(file, n) - 1)
               : NameId::none();
  }
  // Binds a bare name in a file to a global name.
  void bind(int64_t file, NameId name, NameId global) {
    const int64_t n = name.raw();
    bt.decl_binding.set(file, n, global.raw() + 1);
    if (n >= 0 && n < bt.name_count) bt.bound[static_cast<size_t>(n)] = 1;
  }
};

// ---- the driver of resolution and the binding table --------------------------

// Resolves every name of the loaded program; in a query or rename, answers
// it. The first error is thrown as a Diagnostic.
void resolve_modules(DiagState& diag, QuerySettings& rf, ParserState& ps, const LoadContext& lc);

// The declared name of a top-level declaration node, none for other kinds.
NameId decl_name(const SyntaxTree& t, DeclId node);

// ---- module names ----------------------------------------------------------------
std::string module_name_of(const std::string& path);
std::string parent_name(const std::string& path);
// One unique module name per file path, in file order.
std::vector<std::string> module_names(const std::vector<std::string>& paths);

// ---- imports --------------------------------------------------------------------
void resolve_file(Resolver& r, int64_t file);
// The global name that module (a file index) exports as name; node is the
// import or path that asks, for the error's position.
NameId exported_as(Resolver& r, int64_t module, NameId name, NodeId node);

// ---- lookup ----------------------------------------------------------------------
// The file a module alias of the file names, -1 when none.
int64_t module_of(const Resolver& r, int64_t file, NameId name);
// The global name a bare or qualified name of the file denotes at node;
// none for a local or builtin name.
NameId lookup(Resolver& r, int64_t file, NameId name, NodeId node);
NameId type_ref(Resolver& r, int64_t file, NameId name, NodeId node);
std::string res_std_name(const std::string& std_dir, const std::string& path);
std::string import_path(const std::string& std_dir, const std::string& from,
                        const std::string& to);
std::vector<std::string> segments(std::string_view path);

// ---- rewriting --------------------------------------------------------------------
void rewrite(Resolver& r);
// Marks the locals of the stretch [from, to) (and the parameters of the
// function fn) with `mark`. Given `deferred`, a parameter's nodes are put
// there instead of being read for whether it is a compile-time one.
void mark_locals(Resolver& r, NodeId from, NodeId to, int64_t mark,
                 std::vector<NodeId>* deferred = nullptr);
void mark_params(Resolver& r, DeclId fn, int64_t mark, std::vector<NodeId>* deferred = nullptr);
bool is_local(const BindingTable& bt, NameId name, int64_t mark);
// Whether node n, of the stretch that begins at `from`, declares the name
// as a local (as mark_locals takes it).
bool declares_local(const SyntaxTree& t, NodeId n, NodeId from, NameId name);
bool is_tparam(const BindingTable& bt, NameId name, int64_t mark);
// Root marks: 1 for every top-level declaration node.
std::vector<uint8_t> root_marks(const Resolver& r);
// The first root after j, or the node count.
NodeId next_root(const std::vector<uint8_t>& roots, NodeId j);

// Visits every node outside the prelude, declaration by declaration: the
// locals (and, for a function, the parameters) of each declaration's range
// are marked first, then visit(k, mark) runs for each node k of the range.
template <class Visit>
void for_each_program_node(Resolver& r, Visit&& visit) {
  const SyntaxTree& t = r.ps.tree;
  std::vector<uint8_t> roots = root_marks(r);
  const int64_t nodes = t.size();
  for (int64_t j = 1; j < nodes;) {
    const NodeId i = next_root(roots, NodeId(j));
    mark_locals(r, NodeId(j), i, j);
    if (i.raw() < nodes && t.kinds[i.raw()] == G_D_FN) mark_params(r, i, j);
    for (int64_t k = j; k < i.raw(); k++)
      if (t.files[k] != 0) visit(NodeId(k), j, roots);
    j = i.raw();
  }
}

// ---- query and rename --------------------------------------------------------------
void refactor(Resolver& r);
std::string last_segment(const std::string& name);
bool is_ident(std::string_view text);
bool is_keyword_text(std::string_view text);

}  // namespace kvc
