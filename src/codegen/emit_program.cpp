// The program's assembly text in its fixed order: the live functions, the
// generated routines after "Lfn_helpers", the start-up registration
// routine, "kivo_code_end", the trap map, the function-name table and the
// static data. Also live-function marking, which decides what is written,
// and the build id, which ties a trap report to the program.
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "check/checked_program.h"
#include "codegen/asmtext.h"
#include "codegen/debug_info.h"
#include "codegen/emit_exports.h"
#include "codegen/emit_hash.h"
#include "codegen/emit_syntax.h"
#include "codegen/emit_types.h"
#include "codegen/emitter.h"
#include "codegen/isel.h"
#include "codegen/paths.h"
#include "ir/kir.h"
#include "support/fail.h"
#include "syntax/diag.h"
#include "syntax/intern.h"

namespace kvc {
namespace {

std::string num(int64_t n) { return std::to_string(n); }

// The largest file id a trap-map line word can carry in its 32 bits.
constexpr int64_t kMapFileMax = 4095;

// The name-table name of a function: its label without "K_".
std::string table_name(const std::string& sym) {
  if (sym.size() > 2 && sym.compare(0, 2, "K_") == 0) return sym.substr(2);
  return sym;
}

bool recorded(const Kir& k, const Emitter& e, int32_t j) {
  return e.live[static_cast<size_t>(j)] != 0 && k.fn_monitor[FuncId(j)] == 0;
}

}  // namespace

void mark_live(EmitSource& src, Emitter& e) {
  const Kir& k = src.kir;
  const int32_t n = kir_fns(k);
  std::vector<uint8_t> live(static_cast<size_t>(n), 0);
  Interner in = interner_new();
  for (int32_t i = 0; i < n; i++) {
    // Two functions under one label would leave the assembler a duplicate
    // symbol; name it here instead.
    if (intern(in, k.fn_name[FuncId(i)]) != i)
      fatal(-1, 0, "E0099",
            "two functions are written under the same symbol '" + k.fn_name[FuncId(i)] + "'");
  }
  std::vector<int32_t> work;
  work.reserve(static_cast<size_t>(n));
  auto mark = [&](const std::string& sym) {
    const int64_t x = intern(in, sym);
    if (x < n && live[static_cast<size_t>(x)] == 0) {
      live[static_cast<size_t>(x)] = 1;
      work.push_back(static_cast<int32_t>(x));
    }
  };
  if (intern(in, "kivo_main") >= n) {
    live.assign(static_cast<size_t>(n), 1);
    e.live = std::move(live);
    return;
  }
  mark("kivo_main");
  const ParserState& ps = src.ck.parser();
  for (int64_t d : ps.kpl_fns) mark(src.ck.nm(FnDecl{ps.tree, NodeId(d)}.name()));
  for (int64_t d : ps.noreturn_fns) mark(call_label(src.ck, FnDecl{ps.tree, NodeId(d)}.name()));
  for (int64_t name : src.low.drop_instances) mark(call_label(src.ck, NameId(name)));
  for (int64_t d : ps.export_fns) mark("K_" + lab(src.ck.nm(FnDecl{ps.tree, NodeId(d)}.name())));
  // The types whose drop routines were met: each one's methods are
  // marked once, however many drops name it.
  std::unordered_set<int64_t> dropped;
  bool prints = false;
  size_t pos = 0;
  for (;;) {
    for (; pos < work.size(); pos++) {
      const FuncId f = FuncId(work[pos]);
      const int64_t first = k.fn_first[f], end = first + k.fn_count[f];
      for (int64_t i = first; i < end; i++) {
        const ValueId v = ValueId(i);
        check_value(k, v);
        const int op = k.ops[v];
        if (op == G_K_CALL) mark(call_label(src.ck, NameId(as<Call>(k, v).callee)));
        if (op == G_K_FNADDR) mark(call_label(src.ck, NameId(as<FnAddr>(k, v).name)));
        // A drop's routine calls the drop methods of the value and of what
        // it holds by symbol: they are live as soon as the drop is.
        if (op == G_K_DROP && dropped.insert(as<Drop>(k, v).type).second) {
          const int64_t type = as<Drop>(k, v).type;
          for (int64_t m : src.ck.drop_methods_of(TypeId(type)))
            mark(call_label(src.ck, FnDecl{ps.tree, NodeId(m)}.name()));
        }
        if (op == G_K_PRINT) prints = true;
      }
    }
    if (!prints) break;
    const size_t before = work.size();
    mark("K___rt_add_f64");
    mark("K___rt_add_f32");
    if (work.size() == before) break;
  }
  e.live = std::move(live);
}

uint32_t build_id(const Emitter& e) {
  uint32_t h = 2166136261u;
  for (char c : e.text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h == 0 ? 1 : h;
}

void emit_map(EmitSource& src, Emitter& e, uint32_t id) {
  const Kir& k = src.kir;
  const int32_t n = kir_fns(k);
  int64_t count = 0;
  for (int32_t j = 0; j < n; j++)
    if (recorded(k, e, j)) count++;
  put(e, e.release ? "\n\t_MAPSECTION\n" : "\n\t.data\n");
  put(e, "\t.p2align 3\nkivo_map:\n\t.ascii \"KIVOMAP1\"\n");
  put(e, "\t.long " + num(id) + ", " + num(count + 1) + ", " + num(e.line_marks.size()) + ", " +
             num(src.files.size()) + "\n");
  for (int32_t j = 0; j < n; j++)
    if (recorded(k, e, j))
      put(e, "\t.long " + k.fn_name[FuncId(j)] + " - rt_code_end, Lmn" + num(j) + " - kivo_map\n");
  put(e, "\t.long Lfn_helpers - rt_code_end, Lmn_h - kivo_map\n");
  // The inlined call sites the line records name, with the sites that
  // enclose them: each gets a record {callee name, the caller's line word
  // at the call, the enclosing site's record or 0}.
  std::vector<int32_t> site_label(k.site_name.size(), -1);
  std::vector<int64_t> sites;
  std::vector<int64_t> names;  // the callee names, each once
  std::unordered_map<int64_t, int64_t> name_label;
  // The map's 32-bit line word is file << 20 | line.
  auto map_word = [](int64_t w) -> int64_t {
    const int64_t file = pos_file_of(w), line = pos_line_of(w);
    if (w <= 0 || file > kMapFileMax || line >= (int64_t{1} << 20)) return 0;
    return file << 20 | line;
  };
  auto note_site = [&](int64_t m) {
    for (; m > 0 && static_cast<size_t>(m) < site_label.size() && site_label[static_cast<size_t>(m)] < 0;
         m = k.site_parent[static_cast<size_t>(m)]) {
      site_label[static_cast<size_t>(m)] = static_cast<int32_t>(sites.size());
      sites.push_back(m);
      const int64_t name = k.site_name[static_cast<size_t>(m)];
      if (name_label.emplace(name, static_cast<int64_t>(names.size())).second) names.push_back(name);
    }
  };
  for (size_t i = 0; i < e.line_marks.size(); i++) {
    const int64_t m = e.line_inlines[i];
    note_site(m);
    const bool site = m > 0 && static_cast<size_t>(m) < site_label.size();
    const std::string third = site ? "Lms" + num(site_label[static_cast<size_t>(m)]) + " - kivo_map" : "0";
    // A file id the 32-bit word cannot hold would name another file: such
    // a line is recorded without a line.
    put(e, "\t.long Lln" + num(static_cast<int64_t>(i)) + " - rt_code_end, " + num(map_word(e.line_marks[i])) +
               ", " + third + "\n");
  }
  for (size_t i = 0; i < src.files.size(); i++)
    put(e, "\t.long Lmf" + num(static_cast<int64_t>(i)) + " - kivo_map\n");
  for (size_t u = 0; u < sites.size(); u++) {
    const auto m = static_cast<size_t>(sites[u]);
    const int64_t parent = k.site_parent[m];
    put(e, "Lms" + num(static_cast<int64_t>(u)) + ":\t.long Lmi" + num(name_label[k.site_name[m]]) +
               " - kivo_map, " + num(map_word(k.site_line[m])) + ", " +
               (parent > 0 ? "Lms" + num(site_label[static_cast<size_t>(parent)]) + " - kivo_map" : "0") +
               "\n");
  }
  for (int32_t j = 0; j < n; j++)
    if (recorded(k, e, j))
      put(e, "Lmn" + num(j) + ":\t.asciz " + asm_quoted(display_name(k.fn_name[FuncId(j)])) + "\n");
  put(e, "Lmn_h:\t.asciz \"(copy and print routines)\"\n");
  for (size_t i = 0; i < src.files.size(); i++)
    // Quoted with escapes: a file name may hold a quote or a line feed.
    put(e, "Lmf" + num(static_cast<int64_t>(i)) + ":\t.asciz " +
               asm_quoted(asm_path(map_file(src.paths, src.files[i]))) + "\n");
  for (size_t u = 0; u < names.size(); u++)
    put(e, "Lmi" + num(static_cast<int64_t>(u)) + ":\t.asciz " + asm_quoted(display_name(src.ck.nm(NameId(names[u])))) +
               "\n");
}

void emit_functions(EmitSource& src, Emitter& e, int section) {
  const Kir& k = src.kir;
  bool any = false;
  for (int32_t i = 0; i < kir_fns(k); i++) {
    if (e.live[static_cast<size_t>(i)] == 0 || k.fn_monitor[FuncId(i)] != section) continue;
    if (section == 1 && !any) {
      put(e, "\n\t.section __TEXT,__kivo_mon,regular,pure_instructions\n\t.p2align 2\n");
      e.in_monitor = true;
    }
    any = true;
    if (src.opt_level > 0 && k.fn_unopt[FuncId(i)] == 0) {
      if (src.regs == nullptr)
        fatal(-1, 0, "E0099", "internal error: no register sets for instruction selection");
      emit_function_ra(src, *src.regs, e, FuncId(i));
    } else {
      emit_function(src, e, FuncId(i));
    }
    // Under -g the function's debug range ends here.
    if (e.debug) put(e, debug_fn_end(FuncId(i)) + ":\n");
  }
  if (section == 1 && any) {
    put(e, "\n\t.text\n\t.p2align 2\n");
    e.in_monitor = false;
    e.cur_line = 0;
  }
}

namespace {

// Writes the routine of every row of a queue. By index, each row copied
// first: writing a routine may queue more, into this queue too.
template <class Write>
void write_queue(EmitSource& src, Emitter& e, const RoutineQueue& queue, Write write) {
  for (size_t i = 0; i < queue.rows.size(); i++) {
    const RoutineRow r = queue.rows[i];
    write(src, e, r.type, r.label);
  }
}

}  // namespace

void emit_routines(EmitSource& src, Emitter& e) {
  write_queue(src, e, e.clones, emit_clone_fn);
  write_queue(src, e, e.drops, emit_drop_fn);
  write_queue(src, e, e.hashes, emit_hash_fn);
  write_queue(src, e, e.equals, emit_eq_fn);
  write_queue(src, e, e.printers, emit_printer_fn);
}

void emit_data(EmitSource& src, Emitter& e, const std::vector<std::vector<int64_t>>& enum_strs) {
  const Kir& k = src.kir;
  // String objects: count -1 (static), size word, then at the label the
  // length, the bytes' address and the bytes with a 0 byte.
  const auto& strs = k.strings.names;
  for (size_t n = 0; n < strs.size(); n++) {
    const std::string& s = strs[n];
    const std::string lbl = "Ls" + num(static_cast<int64_t>(n));
    line(e, ".p2align 3");
    line(e, ".quad -1");
    line(e, ".quad " + num(static_cast<int64_t>(s.size()) + 16));
    put(e, lbl + ":\t.quad " + num(static_cast<int64_t>(s.size())) + ", " + lbl + " + 16");
    for (size_t i = 0; i <= s.size(); i++) {
      const unsigned b = i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
      put(e, i % 32 == 0 ? "\n\t.byte " : ",");
      put(e, num(b));
    }
    put(e, "\n");
  }
  // Function-value records, one per function whose value was taken.
  const std::vector<NameId> fns = e.fn_values;
  for (NameId name : fns) {
    const std::string f = lab(src.ck.nm(name));
    line(e, ".p2align 4");
    line(e, ".quad -1, 0");
    put(e, "F_" + f + ":\t.quad K_" + f + "\n");
  }
  // Static arenas: the header of a run-time arena, then the space.
  for (size_t n = 0; n < k.arenas.size(); n++) {
    const std::string l = "La" + num(static_cast<int64_t>(n));
    line(e, ".p2align 4");
    put(e, l + ":\t.quad " + l + " + 32, " + l + " + 32, " + l + " + 32 + " + num(k.arenas[n]) +
               ", 0\n");
    line(e, ".space " + num(k.arenas[n]));
  }
  // Float constants, eight bytes each.
  const auto& fl = k.floats.names;
  for (size_t n = 0; n < fl.size(); n++) {
    const std::string& t = fl[n];
    const bool single = !t.empty() && t[0] == 's';
    const std::string_view text = t.empty() ? std::string_view() : std::string_view(t).substr(1);
    const uint64_t bits = float_literal_bits(text, single);
    line(e, ".p2align 3");
    if (single)
      put(e, "Lf" + num(static_cast<int64_t>(n)) + ":\t.long " + num(static_cast<int64_t>(bits)) +
                 "\n\t.long 0\n");
    else
      put(e, "Lf" + num(static_cast<int64_t>(n)) + ":\t.quad " + num(static_cast<int64_t>(bits)) +
                 "\n");
  }
  // Enum name tables.
  for (size_t i = 0; i < e.enum_tables.size(); i++) {
    line(e, ".p2align 3");
    put(e, "Le" + num(e.enum_tables[i].label) + ":\n");
    line(e, ".quad " + num(static_cast<int64_t>(enum_strs[i].size())));
    for (int64_t s : enum_strs[i]) line(e, ".quad Ls" + num(s));
  }
  // Module globals: one word each, or a static table.
  const std::vector<int64_t>& globals = src.ck.globals();
  for (size_t g = 0; g < globals.size(); g++) {
    const NameId name = VarDecl{std::as_const(src.ck.parser().tree), NodeId(globals[g])}.name();
    if (src.ck.is_kpl_var(name)) continue;
    line(e, ".p2align 3");
    const StaticTable* t = nullptr;
    for (const StaticTable& s : src.low.tables)
      if (s.global == static_cast<int64_t>(g)) t = &s;
    const std::string gl = "G_" + lab(src.ck.nm(name));
    if (t == nullptr) {
      put(e, gl + ":\t.quad 0\n");
      continue;
    }
    emit_table(e, gl, static_cast<int64_t>(g), *t);
  }
  // Coverage counters, always.
  const int64_t c = k.cov_n;
  line(e, ".p2align 3");
  put(e, "rt_cov_arr:\t.quad " + num(c) + ", " + num(c) + ", rt_cov, 1, 1, 0\n");
  line(e, ".bss");
  line(e, ".p2align 4");
  put(e, "rt_cov:\t.space " + num(c > 16 ? c : 16) + "\n");
  line(e, ".data");
}

void emit_table(Emitter& e, const std::string& label, int64_t g, const StaticTable& t) {
  const std::string k = num(g), N = num(t.len), E = num(t.elem_size);
  put(e, label + ":\t.quad Lgt" + k + "\n");
  if (!t.has_init) {
    int64_t bytes = 0;
    if (__builtin_mul_overflow(t.len, t.elem_size, &bytes))
      fatal(-1, 0, "E0099", "the static table '" + label + "' does not fit in memory");
    put(e, "Lgt" + k + ":\t.quad " + N + ", " + N + ", Lgz" + k + ", " + E + ", 1, 0\n");
    line(e, ".bss");
    line(e, ".p2align 4");
    put(e, "Lgz" + k + ":\t.space " + num(bytes) + "\n");
    line(e, ".data");
    return;
  }
  put(e, "Lgt" + k + ":\t.quad " + N + ", " + N + ", Lgt" + k + " + 48, " + E + ", 1, 0\n");
  const char* dir = t.elem_size == 1 ? ".byte" : t.elem_size == 2 ? ".short"
                    : t.elem_size == 4 ? ".long" : ".quad";
  std::string cur;
  for (size_t i = 0; i < t.values.size(); i++) {
    cur += (i % 8 == 0 ? std::string(dir) + " " : std::string(", ")) + num(t.values[i]);
    if (i % 8 == 7 || i + 1 == t.values.size()) {
      line(e, cur);
      cur.clear();
    }
  }
}

void emit_program(EmitSource& src, Emitter& e) {
  Kir& k = src.kir;
  e.uses_float = false;
  e.wide_print = false;
  mark_live(src, e);
  put(e, "\n\t.text\n\t.p2align 2\n");
  if (e.debug) emit_debug_files(src.files, src.paths, e);
  collect_entry_guards(k, e, src.opt_level);
  emit_functions(src, e, 0);
  emit_functions(src, e, 1);
  put(e, "Lfn_helpers:\n");
  if (e.debug) put(e, "\t.loc 1 0 0\n");
  emit_routines(src, e);
  if (e.wide_print) {
    for (const char* w : {"wide", "uwide"}) {
      put(e, std::string("rt_buf_add_") + w + ":\n\t_ENTER 1\n\t_STL rdi, 0\n\t_LEAL rdi, 0\n");
      put(e, std::string("\t_CALL ") + (w[0] == 'w' ? "__rt_w_add_i" : "__rt_w_add_u") +
                 "\n\t_LEAVE\n");
    }
  }
  // The enum variant names join the string table (as data only).
  std::vector<std::vector<int64_t>> enum_strs;
  enum_strs.reserve(e.enum_tables.size());
  const SyntaxTree& tree = src.ck.parser().tree;
  for (const Emitter::EnumRow& row : e.enum_tables) {
    const NodeId d = row.decl;
    std::vector<int64_t> ids;
    const ListId names = EnumDecl{tree, d}.variants();
    for (int64_t i = 0; i < es::nlen(tree, names); i++)
      ids.push_back(intern(k.strings, src.ck.nm(es::name_at(tree, names, i))));
    enum_strs.push_back(std::move(ids));
  }
  const uint32_t id = build_id(e);
  put(e, "K_kivo_fn_init:\n\t_LI rdi, " + num(id) + "\n\t_STG rdi, rt_build_id\n");
  if (!e.release)
    put(e, "\t_LA rdi, kivo_map\n\t_STG rdi, rt_map\n\t_LA rdi, kivo_fns\n\t_STG rdi, rt_fn_table\n");
  put(e, "\t_LA rdi, kivo_code_end\n\t_STG rdi, rt_code_last\n");
  put(e, "\t_LA rdi, Lfn_helpers\n\t_STG rdi, rt_code_helpers\n\t_RET\n");
  emit_exports(src, e);
  put(e, "kivo_code_end:\n");
  emit_map(src, e, id);
  if (e.debug) emit_debug_info(src, e);
  put(e, "\n\t.data\n\t.p2align 3\nkivo_fns:\n");
  for (int32_t i = 0; i < kir_fns(k); i++)
    if (recorded(k, e, i)) put(e, "\t.quad " + k.fn_name[FuncId(i)] + ", Lfn" + num(i) + "\n");
  put(e, "\t.quad Lfn_helpers, Lfn_h\n\t.quad 0, 0\n");
  for (int32_t i = 0; i < kir_fns(k); i++)
    if (recorded(k, e, i))
      put(e, "Lfn" + num(i) + ":\t.asciz \"" + table_name(k.fn_name[FuncId(i)]) + "\"\n");
  put(e, "Lfn_h:\t.asciz \"(copy and print routines)\"\n");
  put(e, "\n\t.p2align 3\n");
  emit_data(src, e, enum_strs);
}

}  // namespace kvc
