// Rename refactoring: a top-level declaration and every reference to it
// get a new name. Only the last segment of a name is replaced, so a
// reference written with a module path keeps its path. The edits are
// listed, and with --write applied to the source files: every new text is
// written beside its file first and moved into place only when all of them
// were written, so a failed write leaves the program as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "resolve/builtin_names.h"
#include "resolve/refsearch.h"
#include "support/files.h"
#include "syntax/diag.h"
#include "syntax/views.h"

namespace kvc {

bool is_ident(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

bool is_keyword_text(std::string_view text) {
  for (std::string_view k : G_KEYWORDS)
    if (k == text) return k != "from" && k != "ffi" && k != "map" && k != "new";
  return false;
}

void check_new_name(Resolver& r, RefSearch& rs) {
  const std::string& nw = r.s.rf.new_name;
  if (!is_ident(nw) || is_keyword_text(nw))
    fatal(-1, 0, "E0213", "'" + nw + "' is not a name that can be declared");
  // A builtin's name would turn the renamed declaration into a clash with
  // the builtin, or quietly take over its calls (len(xs) would call the
  // user's function); a special function's name would give the renamed
  // function the role of main, on_trap or on_failure.
  if (is_builtin(nw) || std_builtin(nw) == nw || !library_builtin(nw).empty())
    fatal(-1, 0, "E0214",
          "renaming '" + rs.old_name + "' to '" + nw + "' would clash with the builtin '" + nw +
              "'");
  if (nw == "main" || nw == r.s.diag.entry || nw == "on_trap" || nw == "on_failure")
    fatal(-1, 0, "E0214",
          "renaming '" + rs.old_name + "' to '" + nw + "' would clash with the special function '" +
              nw + "'");
  // The program would lose its entry: it is only ever found by its name.
  const int64_t kind = target_kind(r, rs);
  if (kind == G_D_FN && !r.s.diag.lib_mode && (rs.short_name == "main" || rs.short_name == r.s.diag.entry))
    fatal(-1, 0, "E0210",
          "renaming '" + rs.old_name + "' to '" + nw + "' would leave the program without its " +
              rs.short_name + " function");
  if (nw == "new" && (kind == G_D_STRUCT || kind == G_D_ENUM || kind == G_D_ALIAS || kind == G_D_IFACE))
    fatal(-1, 0, "E0215",
          "renaming '" + rs.old_name + "' to 'new' would name a type new: a type cannot be named new");
  rs.new_id = r.intern_text(nw);
  // The prelude's declarations (its failures, Result) are every file's:
  // a second one of the name is defined twice.
  for (int64_t d : r.lc.decls)
    if (r.ps.tree.files[d] == 0 && decl_name(r.ps.tree, DeclId(d)) == rs.new_id)
      fatal(-1, 0, "E0202",
            "renaming '" + rs.old_name + "' to '" + nw + "' would define '" + nw +
                "' twice: the prelude declares it");
}

int64_t target_kind(const Resolver& r, const RefSearch& rs) {
  const SyntaxTree& t = r.ps.tree;
  for (int64_t d : r.lc.decls)
    if (t.files[d] != 0 && decl_name(t, DeclId(d)) == rs.target) return t.kinds[d];
  return 0;
}

namespace {

struct PendingWrite {
  std::string path;  // the file to replace (links followed)
  std::string tmp;   // the new text, written beside it
  int64_t file;
};

void remove_temps(const std::vector<PendingWrite>& ws) {
  for (const PendingWrite& w : ws)
    if (!w.tmp.empty()) ::unlink(w.tmp.c_str());
}

// Whether the real path lies in the installation (its standard library
// and runtime are shared by every program and are never rewritten).
bool in_installation(const Resolver& r, const std::string& real) {
  return inside_real_dir(real, r.lc.home);
}

}  // namespace

void rename_apply(Resolver& r, RefSearch& rs) {
  DiagState& dg = r.s.diag;
  const QuerySettings& q = r.s.rf;
  const int64_t F = static_cast<int64_t>(dg.files.size());

  // A file that binds the new name already would see the renamed
  // declaration clash with its own.
  for (const RefLocation& l : rs.locations)
    if (rs.new_id.raw() < r.bt.name_count && !r.binding(l.file, rs.new_id).is_none())
      fatal(l.file, l.line, "E0214",
            "renaming '" + rs.old_name + "' to '" + rs.new_name + "' would clash with the '" +
                rs.new_name + "' this file already declares or imports");

  // A local may not shadow a global: a global renamed to the name of a
  // local in a file that sees it (its own, or one that names it) would be
  // shadowed there.
  if (target_kind(r, rs) == G_S_VAR) {
    const SyntaxTree& t = r.ps.tree;
    std::vector<uint8_t> sees(static_cast<size_t>(F), 0);
    for (const RefLocation& l : rs.locations)
      if (l.file >= 0 && l.file < F) sees[static_cast<size_t>(l.file)] = 1;
    for_each_program_node(r, [&](NodeId k, int64_t mark, const std::vector<uint8_t>&) {
      const int64_t f = syn::file(t, k);
      if (f < 0 || f >= F || !sees[static_cast<size_t>(f)] || !is_local(r.bt, rs.new_id, mark) ||
          !declares_local(t, k, NodeId(mark), rs.new_id))
        return;
      fatal(f, syn::line(t, k), "E0203",
            "renaming '" + rs.old_name + "' to '" + rs.new_name + "' would let the local '" +
                rs.new_name + "' here shadow the global: shadowing is not allowed");
    });
  }

  // The edits by file, in increasing position order.
  std::vector<std::vector<RefLocation>> edits(static_cast<size_t>(F));
  for (const RefLocation& l : rs.locations)
    if (l.file >= 1 && l.file < F) edits[static_cast<size_t>(l.file)].push_back(l);
  for (auto& e : edits)
    std::stable_sort(e.begin(), e.end(),
                     [](const RefLocation& a, const RefLocation& b) { return a.start < b.start; });

  // Where each edited file really is. With --write, every file that would
  // be written is checked before anything is printed or written.
  std::vector<std::string> reals(static_cast<size_t>(F));
  for (int64_t k = 1; k < F && q.write; k++) {
    if (edits[static_cast<size_t>(k)].empty()) continue;
    std::string real = real_path(dg.files[static_cast<size_t>(k)]);
    // A runtime module loaded from the installation, or any file whose
    // real path is inside it; the program given with --runtime is the
    // user's own unless it too lies inside the installation.
    bool installed = runtime_file(dg, k) && k != dg.runtime_entry;
    if (installed || in_installation(r, real))
      fatal(-1, 0, "E0006",
            "cannot write " + file_name(dg, k) + ": it belongs to the installation");
    struct stat st;
    if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      fatal(-1, 0, "E0006",
            "cannot write " + file_name(dg, k) + ": there is no such file to rewrite");
    reals[static_cast<size_t>(k)] = real;
  }

  const bool to_report = !dg.fix_file.empty();
  std::string out;
  std::vector<std::string> lines;  // report lines, given to report() at the end
  std::vector<std::pair<int64_t, std::string>> texts;
  for (int64_t k = 1; k < F; k++) {
    const std::vector<RefLocation>& e = edits[static_cast<size_t>(k)];
    if (e.empty()) continue;
    const std::string& text = rs.texts[static_cast<size_t>(k)];
    const std::string fname = file_name(dg, k);
    std::string nt;
    nt.reserve(text.size() + e.size() * q.new_name.size());
    int64_t copy = 0;
    for (const RefLocation& l : e) {
      nt.append(text, static_cast<size_t>(copy), static_cast<size_t>(l.start - copy));
      nt += q.new_name;
      if (to_report)
        lines.push_back("edit\t" + fname + "\t" + std::to_string(l.line) + "\t" +
                       std::to_string(l.col) + "\t" + std::to_string(l.end - l.start) + "\t" +
                       q.new_name);
      else
        out += fname + ":" + std::to_string(l.line) + ":" + std::to_string(l.col) + ": " +
               rs.short_name + " -> " + q.new_name + "\n";
      copy = l.end;
    }
    nt.append(text, static_cast<size_t>(copy), std::string::npos);
    texts.emplace_back(k, std::move(nt));
  }
  // The new texts are written beside their files before the edits are
  // listed, so a failure lists nothing; then they are moved into place.
  std::vector<PendingWrite> ws;
  if (q.write) {
    for (auto& [k, nt] : texts) {
      const std::string& path = reals[static_cast<size_t>(k)];
      std::string tmp = write_beside(path, nt);
      if (tmp.empty()) {
        remove_temps(ws);
        fatal(-1, 0, "E0006", "cannot write " + file_name(dg, k));
      }
      ws.push_back({path, tmp, k});
    }
  }
  std::cout << out << std::flush;
  for (const std::string& l : lines) report(dg, l);
  for (size_t i = 0; i < ws.size(); i++) {
    if (::rename(ws[i].tmp.c_str(), ws[i].path.c_str()) != 0) {
      std::vector<PendingWrite> rest(ws.begin() + static_cast<long>(i), ws.end());
      remove_temps(rest);
      fatal(-1, 0, "E0006", "cannot write " + file_name(dg, ws[i].file));
    }
  }
  if (!q.write && !to_report) eprintln("(not written: add --write)");
}

}  // namespace kvc
