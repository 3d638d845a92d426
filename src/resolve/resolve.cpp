// The driver of name resolution: global names of the top-level
// declarations, the binding table, imported globals, then rewriting and,
// for a query or rename, the search.
#include "resolve/resolve.h"

#include <algorithm>

#include "resolve/builtin_names.h"
#include "syntax/diag.h"
#include "syntax/views.h"

namespace kvc {

// ---- SlotMap -------------------------------------------------------------------------

int64_t SlotMap::get(int64_t file, int64_t name) const {
  // A table that was never written has no slots, and its size minus one would wrap around, so the
  // lookup ends here.
  if (keys_.empty()) return 0;
  uint64_t k = key(file, name);
  size_t mask = keys_.size() - 1;
  // Table sizes are powers of two (256, then doubled), so the mask acts as a remainder. set and
  // grow_to compute the same starting slot; if one of the three changed alone, stored keys would
  // no longer be found.
  size_t i = static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  // Nothing is ever removed, so the first free slot proves that the key is absent. The growth
  // check in set keeps at least a quarter of the slots free, which makes the loop end.
  while (keys_[i] != 0) {
    if (keys_[i] == k) return vals_[i];
    i = (i + 1) & mask;
  }
  return 0;
}

void SlotMap::set(int64_t file, int64_t name, int64_t value) {
  // Growing comes before the probe, because it moves every slot. With 256 slots it happens at
  // count_ 191, since 192 * 4 = 768 = 256 * 3. An empty table gets its first slots here. The check
  // doesn't ask whether the key is already stored, so overwriting can grow the table too.
  if ((count_ + 1) * 4 >= static_cast<int64_t>(keys_.size()) * 3) grow();
  uint64_t k = key(file, name);
  size_t mask = keys_.size() - 1;
  size_t i = static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  while (keys_[i] != 0 && keys_[i] != k) i = (i + 1) & mask;
  // Storing under an existing key replaces its value and leaves the count alone.
  if (keys_[i] == 0) count_++;
  keys_[i] = k;
  vals_[i] = Column<int32_t>::narrow(value);
}

// The argument is the total number of entries, including those already stored. The bound matches
// the check in set: 190 entries fit in 256 slots (191 * 4 = 764 < 768), while 191 need 512. The
// table is never made smaller.
void SlotMap::reserve(int64_t entries) {
  size_t n = keys_.empty() ? 256 : keys_.size();
  while (static_cast<int64_t>(n) * 3 <= (entries + 1) * 4) n *= 2;
  if (n > keys_.size()) grow_to(n);
}

void SlotMap::grow() { grow_to(keys_.empty() ? 256 : keys_.size() * 2); }

// The slot count must be a power of two and larger than count_, which stays as it is because the
// same entries are put back.
void SlotMap::grow_to(size_t n) {
  TableVector<uint64_t> old_keys = std::move(keys_);
  TableVector<int32_t> old_vals = std::move(vals_);
  keys_.assign(n, 0);
  vals_.assign(n, 0);
  size_t mask = n - 1;
  // The starting slot depends on the mask, so entries are probed again rather than copied by
  // position. The old keys are distinct, so looking for a free slot is enough.
  for (size_t j = 0; j < old_keys.size(); j++) {
    if (old_keys[j] == 0) continue;
    size_t i = static_cast<size_t>((old_keys[j] * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (keys_[i] != 0) i = (i + 1) & mask;
    keys_[i] = old_keys[j];
    vals_[i] = old_vals[j];
  }
}

// Each (file, name) is stored once, so the order has no ties and doesn't depend on where the hash
// placed the entries.
void SlotMap::sort_entries(std::vector<Entry>& out) {
  std::sort(out.begin(), out.end(), [](const Entry& x, const Entry& y) {
    return x.file != y.file ? x.file < y.file : x.name < y.name;
  });
}

// ---- helpers ---------------------------------------------------------------------------

NameId Resolver::intern_text(std::string_view t) { return NameId(intern(ps.interner, t)); }

// Outside the prelude, the result changes during resolve_modules: the bare name until step 7, the
// global name once set_name has replaced it in the tree.
NameId decl_name(const SyntaxTree& t, DeclId node) {
  int64_t k = t.kinds[static_cast<size_t>(node.raw())];
  if (k == G_S_VAR || k == G_D_FN || k == G_D_STRUCT || k == G_D_ENUM || k == G_D_ALIAS ||
      k == G_D_FFI || k == G_D_IFACE)
    return NamedDecl{t, node}.name();
  return NameId::none();
}

namespace {

// These four are refused for functions outside the prelude. A declaration named like another
// builtin is accepted, and step 5 normally qualifies it with its module.
bool is_core_builtin(std::string_view t) {
  return t == "print" || t == "println" || t == "eprint" || t == "eprintln";
}

bool is_special(const DiagState& d, std::string_view t) {
  return t == "main" || t == d.entry || t == "on_trap" || t == "on_failure";
}

// Groups the import records by importing file, keeping list order.
void index_imports(BindingTable& bt, const std::vector<ImportRecord>& imports) {
  // A counting sort. With three files and records imported by files 2, 1, 2, the counts sum up to
  // starts 0, 0, 1, 3 and file_imports becomes 1, 0, 2. The records of file f run from start[f] up
  // to start[f + 1].
  std::vector<int32_t>& start = bt.file_imports_start;
  start.assign(static_cast<size_t>(bt.file_count + 1), 0);
  for (const ImportRecord& rec : imports)
    if (rec.w1 >= 0 && rec.w1 < bt.file_count) start[static_cast<size_t>(rec.w1 + 1)]++;
  for (int64_t f = 0; f < bt.file_count; f++)
    start[static_cast<size_t>(f + 1)] += start[static_cast<size_t>(f)];
  bt.file_imports.assign(static_cast<size_t>(start.back()), 0);
  // The write positions advance in a copy, because the starts must survive for later readers.
  std::vector<int32_t> fill(start.begin(), start.end() - 1);
  for (size_t i = 0; i < imports.size(); i++) {
    int64_t f = imports[i].w1;
    // This has to skip the same records as the counting pass, or the groups would overrun their
    // ranges.
    if (f < 0 || f >= bt.file_count) continue;
    bt.file_imports[static_cast<size_t>(fill[static_cast<size_t>(f)]++)] =
        static_cast<int32_t>(i);
  }
}

}  // namespace

void resolve_modules(DiagState& diag, QuerySettings& rf, ParserState& ps, const LoadContext& lc) {
  Resolver r{{diag, rf}, ps, lc, {}, {}};
  ResolveIO& s = r.s;
  SyntaxTree& t = ps.tree;
  BindingTable& bt = r.bt;
  const int64_t F = static_cast<int64_t>(s.diag.files.size());
  const int64_t nodes = t.size();
  bt.file_count = F;

  // 1. Exported declarations; re-export statements by (file, name).
  bt.exported.assign(nodes);
  for (int64_t n : ps.exported)
    if (n >= 0 && n < nodes) bt.exported.set(n);
  for (int64_t n = 1; n < nodes; n++)
    if (t.kinds[n] == G_D_EXPORT) bt.reexport.set(t.files[n], ExportDecl{t, NodeId(n)}.name().raw(), 1);

  // 2. Temporary tables by bare name.
  const int64_t N0 = static_cast<int64_t>(ps.interner.names.size());
  // Only bare names index these tables, and those are interned already, so the qualified names
  // added in step 5 need no room.
  TableVector<int32_t> first_file(static_cast<size_t>(N0), 0);
  TableVector<uint8_t> several(static_cast<size_t>(N0), 0);
  TableVector<uint8_t> universal0(static_cast<size_t>(N0), 0);
  TableVector<uint8_t> runtime(static_cast<size_t>(N0), 0);

  // 3. First pass: the builtin and special-function checks, and which files
  // declare each bare name.
  for (int64_t d : lc.decls) {
    int64_t b = decl_name(t, DeclId(d)).raw();
    if (b < 0) continue;
    int64_t f = t.files[d];
    int64_t k = t.kinds[d];
    const std::string& name = r.text(NameId(b));
    if (f != 0 && (k == G_D_FN || k == G_D_FFI) && is_core_builtin(name))
      fatal_help(f, node_line(t, d), t.span_starts[d], t.span_ends[d], "E0224",
                 "a function cannot have the name of the builtin '" + name + "'",
                 "give it another name: print, println, eprint and eprintln mean the same in "
                 "every module (a method, a local or a field may have the name)");
    // Prelude and runtime declarations don't take part in the count of declaring files below. A
    // runtime name is flagged instead, which makes a program declaration of the same name
    // qualified in step 5.
    if (f == 0 || runtime_file(s.diag, f)) {
      universal0[static_cast<size_t>(b)] = 1;
      if (f != 0) runtime[static_cast<size_t>(b)] = 1;
      continue;
    }
    if (f >= 2 && k == G_D_FN && is_special(s.diag, name))
      fatal_help(f, node_line(t, d), t.span_starts[d], t.span_ends[d], "E0228",
                 "'" + name + "' is a special function only in the program's own file (" +
                     file_name(s.diag, 1) + "), and this is a module it imports",
                 "rename it here, or move it to the program's own file (the one given to kvc, "
                 "or its package's entry)");
    // Holds the file index plus 1, so 0 means not seen yet. A name declared in files 2 and 5
    // stores 3, then meets 6 and is marked as several; a repeat within one file is not.
    int32_t& ff = first_file[static_cast<size_t>(b)];
    if (ff == 0)
      ff = static_cast<int32_t>(f + 1);
    else if (ff != f + 1)
      several[static_cast<size_t>(b)] = 1;
  }

  // 4. Module names.
  r.modules = module_names(s.diag.files);

  // 5. Global names, by position in the declaration list.
  TableVector<int64_t> global(lc.decls.size(), 0);
  for (size_t di = 0; di < lc.decls.size(); di++) {
    const int64_t d = lc.decls[di];
    int64_t b = decl_name(t, DeclId(d)).raw();
    int64_t f = t.files[d];
    if (b < 0 || f == 0) continue;
    const std::string& name = r.text(NameId(b));
    int64_t g = b;
    // This test comes first so that runtime declarations and the program's special functions keep
    // their bare names even when other files declare them too. Otherwise a parse declared in
    // modules a and b becomes a::parse and b::parse, while one declared in a single file stays
    // parse.
    if (runtime_file(s.diag, f) || (f == 1 && t.kinds[d] == G_D_FN && is_special(s.diag, name)))
      g = b;
    else if (several[static_cast<size_t>(b)] || runtime[static_cast<size_t>(b)] ||
             is_builtin(name))
      g = r.intern_text(r.modules[static_cast<size_t>(f)] + "::" + name).raw();
    global[di] = g;
  }

  // 6. Size the table.
  const int64_t N = static_cast<int64_t>(ps.interner.names.size());
  bt.name_count = N;
  bt.decl_file.assign(static_cast<size_t>(N), 0);
  bt.last_file.assign(static_cast<size_t>(N), 0);
  bt.last_decl.assign(static_cast<size_t>(N), 0);
  bt.local_mark.assign(static_cast<size_t>(N), 0);
  bt.tparam_mark.assign(static_cast<size_t>(N), 0);
  bt.file_state.assign(static_cast<size_t>(F), 0);
  bt.universal = std::move(universal0);
  bt.universal.resize(static_cast<size_t>(N), 0);
  bt.bound.assign(static_cast<size_t>(N), 0);
  index_imports(bt, lc.imports);

  // 7. Every file's own declarations.
  bt.decl_binding.reserve(static_cast<int64_t>(lc.decls.size()));
  for (size_t di = 0; di < lc.decls.size(); di++) {
    const int64_t d = lc.decls[di];
    int64_t b = decl_name(t, DeclId(d)).raw();
    int64_t f = t.files[d];
    if (b < 0 || f == 0) continue;
    int64_t g = global[di];
    r.bind(f, NameId(b), NameId(g));
    bt.decl_file[static_cast<size_t>(g)] = static_cast<int32_t>(f + 1);
    bt.last_file[static_cast<size_t>(b)] = static_cast<int32_t>(f + 1);
    bt.last_decl[static_cast<size_t>(b)] = static_cast<int32_t>(d);
    // Must follow bind, which needs the bare name as its key. From here on the declaration node
    // carries the global name, which step 9 relies on.
    NamedDecl{t, DeclId(d)}.set_name(NameId(g));
  }

  // 8. Imports, each file's after its own declarations.
  for (int64_t f = 1; f < F; f++) resolve_file(r, f);

  // 9. Module-level globals that a file binds from another file.
  std::vector<uint8_t> is_global;  // by global name, made for the first global
  for (int64_t d : lc.decls)
    if (t.kinds[d] == G_S_VAR && t.files[d] != 0) {
      if (is_global.empty()) is_global.assign(static_cast<size_t>(N), 0);
      is_global[static_cast<size_t>(VarDecl{t, NodeId(d)}.name().raw())] = 1;
    }
  // Values are stored plus 1, as are the files in decl_file. A global declared in file 2 has
  // decl_file 3, so file 3's binding (3 + 1 = 4) counts as imported and file 2's own does not.
  auto imported_global = [&](const SlotMap::Entry& e) {
    const int64_t g = e.value - 1;
    return e.file >= 1 && g >= 0 && g < N && is_global[static_cast<size_t>(g)] &&
           bt.decl_file[static_cast<size_t>(g)] != e.file + 1;
  };
  if (!is_global.empty()) {
    for (const SlotMap::Entry& e : bt.decl_binding.sorted_where(imported_global)) {
      // The two lists run in parallel: entry i of both describes one binding, in increasing (file,
      // name) order.
      ps.imported_global_files.push_back(e.file);
      ps.imported_global_names.push_back(e.value - 1);
    }
  }

  // 10. Every name reference to its global name.
  rewrite(r);

  // 11. The query or rename.
  if (!s.rf.mode.empty()) refactor(r);
}

}  // namespace kvc
