// The query subcommand: where a top-level declaration is declared and
// used, and which declaration the name at a file position denotes. The
// resolved tree tells which nodes refer to the declaration; each such
// node's file is lexed again to find the name's text among a few tokens
// from the node's own token.
#include <iostream>
#include <unordered_set>

#include "resolve/refsearch.h"
#include "syntax/diag.h"
#include "syntax/lexer.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Appends the tokens of the interpolated expressions of tokens [from, to)
// in the order in which the parser appended them, so that the token
// indices that nodes hold are valid in the stream.
void replay_interp(TokenStream& ts, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; i++) {
    if (ts.kinds[i] != G_T_ISTR) continue;
    for (int64_t p = ts.vals[i]; ts.part_kinds[p] >= 0; p++) {
      if (ts.part_kinds[p] == 0) continue;
      int64_t g = ts.size();
      lex_into(ts, ts.part_starts[p], ts.part_ends[p], ts.part_lines[p]);
      replay_interp(ts, g, ts.size());
    }
  }
}

// The name an identifier, a reference (&root...) or a named type uses.
NameId used_name(const SyntaxTree& t, NodeId n, int64_t k) {
  if (k == G_E_IDENT) return Ident{t, n}.name();
  return k == G_E_REF ? RefNode{t, n}.root() : NamedType{t, n}.name();
}

void add_loc(RefSearch& rs, int64_t file, int64_t start, int64_t end, int64_t line,
             int64_t is_def) {
  if (!rs.seen.insert(static_cast<uint64_t>(file) << 40 | static_cast<uint64_t>(start)).second)
    return;
  const std::string& text = rs.texts[static_cast<size_t>(file)];
  int64_t b = start;
  while (b > 0 && text[static_cast<size_t>(b - 1)] != '\n') b--;
  rs.locations.push_back({file, start, end, line, start - b + 1, is_def});
}

// Looks for the name's token among tokens [first, last] of the file.
// Mode 0: the first match; 1: the failure types of a function (after "|"
// or "::", up to "{" or a ";" outside parentheses); 2: the names of a
// braced import list.
// The file's tokens as the parser saw them, lexed once.
const TokenStream& stream_of(Resolver& r, RefSearch& rs, int64_t file) {
  size_t f = static_cast<size_t>(file);
  if (!rs.lexed[f]) {
    // The text the compilation parsed: an editor's overlay when one is
    // given, so that token indices and offsets match the tree.
    rs.texts[f] = read_source(r.s.diag, r.s.diag.files[f]);
    rs.streams[f] = lex(rs.texts[f], file);
    replay_interp(rs.streams[f], 0, rs.streams[f].size());
    rs.lexed[f] = 1;
  }
  return rs.streams[f];
}

void pick(Resolver& r, RefSearch& rs, int64_t file, int64_t first, int64_t last, int mode,
          int64_t is_def) {
  const TokenStream& ts = stream_of(r, rs, file);
  // In mode 1 the failure list is the one of the declaration or type at
  // the first token, outside its brackets: a ";" inside the parameter list
  // only separates the compile-time parameters, a "{" inside it or right
  // after "->" or ":" opens a refinement type, and the failures of a
  // function type written as a parameter's type belong to that type.
  int64_t depth = 0;
  for (int64_t i = first; i <= last && i < ts.size(); i++) {
    int64_t kind = ts.kinds[i];
    int64_t prev = i > first ? ts.kinds[i - 1] : 0;
    if (mode == 1 && kind == G_O_LBRACE && depth == 0 && prev != G_O_ARROW &&
        prev != G_O_COLON)
      return;
    if (mode == 1 && kind == G_O_SEMI && depth == 0) return;
    if (mode == 1 && (kind == G_O_LPAREN || kind == G_O_LBRACK || kind == G_O_LBRACE)) depth++;
    if (mode == 1 && (kind == G_O_RPAREN || kind == G_O_RBRACK || kind == G_O_RBRACE)) {
      if (depth == 0) return;  // the end of the list the function type stands in
      depth--;
    }
    if (mode == 2 && kind == G_O_RBRACE) return;
    if (kind != G_T_IDENT || ts.text(i) != rs.short_name) continue;
    if (mode == 1 && depth > 0) continue;
    if (i > 0 && mode == 1 && ts.kinds[i - 1] != G_O_PIPE && ts.kinds[i - 1] != G_O_COLCOL)
      continue;
    if (i > 0 && mode == 2 && ts.kinds[i - 1] != G_O_LBRACE && ts.kinds[i - 1] != G_O_COMMA)
      continue;
    add_loc(rs, file, ts.starts[i], ts.end(i), token_line(ts, i), is_def);
    if (mode == 0) return;
  }
}

// The import records of one importing file, in list order.
std::vector<ImportRecord> imports_of(const Resolver& r, int64_t file) {
  std::vector<ImportRecord> out;
  const BindingTable& bt = r.bt;
  for (int64_t i = bt.file_imports_start[static_cast<size_t>(file)];
       i < bt.file_imports_start[static_cast<size_t>(file + 1)]; i++)
    out.push_back(r.lc.imports[static_cast<size_t>(bt.file_imports[static_cast<size_t>(i)])]);
  return out;
}

bool list_holds(const SyntaxTree& t, ListId list, int64_t id) {
  if (list.is_none()) return false;
  int64_t n = syn::nlen(t, list);
  for (int64_t i = 0; i < n; i++)
    if (syn::nat(t, list, i) == id) return true;
  return false;
}

// Whether a struct literal's type name is a variant of the target enum
// (Shape::Circle { ... }): the target is an enum and the name before the
// literal's last "::".
bool variant_of(const Resolver& r, RefSearch& rs, NameId name) {
  if (name.is_none()) return false;
  const std::string& t = r.text(name);
  const std::string& e = r.text(rs.target);
  size_t p = t.rfind("::");
  if (p == std::string::npos || p != e.size() || t.compare(0, p, e) != 0) return false;
  if (rs.enum_known != rs.target) {
    rs.enum_known = rs.target;
    rs.target_is_enum = false;
    for (int64_t d : r.lc.decls)
      if (r.ps.tree.kinds[d] == G_D_ENUM && decl_name(r.ps.tree, DeclId(d)) == rs.target &&
          r.ps.tree.files[d] != 0)
        rs.target_is_enum = true;
  }
  return rs.target_is_enum;
}

// In a rename, a reference that stands where the new name is a local
// would be captured by that local.
void local_clash(Resolver& r, RefSearch& rs, NodeId k, int64_t j, size_t before) {
  if (rs.new_id.is_none() || rs.locations.size() == before || !is_local(r.bt, rs.new_id, j)) return;
  const SyntaxTree& t = r.ps.tree;
  fatal(syn::file(t, k), syn::line(t, k), "E0214",
        "renaming '" + rs.old_name + "' to '" + rs.new_name + "' here would make it the local '" +
            rs.new_name + "' of this function");
}

bool is_open(int64_t k) { return k == G_O_LPAREN || k == G_O_LBRACK || k == G_O_LBRACE; }
bool is_close(int64_t k) { return k == G_O_RPAREN || k == G_O_RBRACK || k == G_O_RBRACE; }

// The token that ends the statement beginning at token d: its ";" outside
// brackets, or the closer of the block around it; the token count when
// there is neither.
int64_t statement_end(const TokenStream& ts, int64_t d) {
  int64_t e = d, depth = 0;
  for (; e < ts.size(); e++) {
    if (is_open(ts.kinds[e])) depth++;
    else if (is_close(ts.kinds[e]) && --depth < 0) break;
    else if (ts.kinds[e] == G_O_SEMI && depth == 0) break;
  }
  return e;
}

// Whether the use of the searched name at token u is certainly a local
// that the stretch [j, i) declares, judged by token positions alone:
// after a "let" or "var" of the name has ended and before its block
// closes, or in the body of the function the name is a parameter of, with
// no "fn" between (a nested function may not see the local). Anything
// else is not certain.
bool certainly_local(Resolver& r, RefSearch& rs, int64_t file, int64_t u, int64_t j,
                     int64_t i) {
  const SyntaxTree& t = r.ps.tree;
  const TokenStream& ts = stream_of(r, rs, file);
  const int64_t T = ts.size();
  // The stream is lexed without interning: a keyword is an identifier.
  auto no_fn_between = [&](int64_t a, int64_t b) {
    for (int64_t x = a; x < b; x++)
      if (ts.kinds[x] == G_K_FN || (ts.kinds[x] == G_T_IDENT && ts.text(x) == "fn")) return false;
    return true;
  };
  if (u < 0 || u >= T) return false;
  for (int64_t n = j; n < i; n++) {
    // Only a let or var and a parameter may make the use certain.
    if (t.kinds[n] != G_S_VAR && t.kinds[n] != G_D_PARAM) continue;
    if (t.files[n] != file || NamedDecl{t, NodeId(n)}.name() != rs.short_id) continue;
    const int64_t d = t.tokens[n];
    if (d < 0 || d >= u) continue;
    if (t.kinds[n] == G_S_VAR && n != j) {
      // The statement's end, then the block around it.
      const int64_t e = statement_end(ts, d);
      if (e >= u || ts.kinds[e] != G_O_SEMI) continue;
      int64_t c = e + 1;
      for (int64_t depth = 0; c < T; c++) {
        if (is_open(ts.kinds[c])) depth++;
        else if (is_close(ts.kinds[c]) && --depth < 0) break;
      }
      if (c < T && ts.kinds[c] == G_O_RBRACE && u < c && no_fn_between(e, u)) return true;
    } else if (t.kinds[n] == G_D_PARAM) {
      // The first braces after the parameter are the body (a refinement
      // type's braces close first, and are not certain): the use must lie
      // inside them, with no "fn" anywhere between.
      if (!no_fn_between(d + 1, u)) continue;
      int64_t depth = 0;
      bool opened = false, inside = true;
      for (int64_t x = d; x < u && inside; x++) {
        if (ts.kinds[x] == G_O_LBRACE) {
          opened = true;
          depth++;
        } else if (ts.kinds[x] == G_O_RBRACE && --depth <= 0) {
          inside = false;
        }
      }
      if (opened && inside && depth > 0) return true;
    }
  }
  return false;
}

// Whether a local of the searched name, declared in the stretch [j, i),
// may be what the use at token u names. A local is seen only after its
// declaration (a let's or var's only after its statement, so not in its
// own initializer), so a use that stands before every declaration of the
// name is the top-level one. Positions are compared as byte offsets (the
// tokens of an interpolation sit at the end of the stream); a nested
// function may be called before its declaration, so it counts wherever it
// stands.
bool local_may_reach(Resolver& r, RefSearch& rs, int64_t file, int64_t u, int64_t j, int64_t i) {
  const SyntaxTree& t = r.ps.tree;
  const TokenStream& ts = stream_of(r, rs, file);
  const int64_t T = ts.size();
  if (u < 0 || u >= T) return true;
  const int64_t at = ts.starts[u];
  for (int64_t n = j; n < i; n++) {
    if (t.files[n] != file || !declares_local(t, NodeId(n), NodeId(j), rs.short_id)) continue;
    int64_t d = t.tokens[n];
    if (t.kinds[n] == G_S_FNDECL || d < 0 || d >= T) return true;
    if (t.kinds[n] == G_S_VAR && (d = statement_end(ts, d)) >= T) return true;
    if (ts.starts[d] < at) return true;
  }
  return false;
}

// The global names that node n may stand for, in order, with repeats.
std::vector<NameId> candidates(Resolver& r, NodeId n, int64_t j,
                               const std::vector<uint8_t>& roots) {
  const SyntaxTree& t = r.ps.tree;
  const BindingTable& bt = r.bt;
  std::vector<NameId> ids;
  const int64_t k = syn::kind(t, n);
  const NameId declared = decl_name(t, n);
  if (roots[static_cast<size_t>(n.raw())] && !declared.is_none()) ids.push_back(declared);
  auto add_list = [&](ListId list) {
    if (list.is_none()) return;
    for (int64_t i = 0; i < syn::nlen(t, list); i++)
      if (syn::nat(t, list, i) >= 0) ids.push_back(NameId(syn::nat(t, list, i)));
  };
  if (k == G_E_IDENT || k == G_E_REF || k == G_T_NAMED) {
    const NameId used = used_name(t, n, k);
    if (!is_local(bt, used, j)) ids.push_back(used);
  } else if (k == G_E_PATH || k == G_P_ENUM) {
    ids.push_back(QualifiedName{t, n}.qualifier());
    ids.push_back(QualifiedName{t, n}.last());
  } else if (k == G_E_STRUCT) {
    const NameId lit = StructLit{t, n}.name();
    if (!lit.is_none()) ids.push_back(lit);
    const std::string& name = !lit.is_none() ? r.text(lit) : std::string();
    size_t p = name.rfind("::");
    if (p != std::string::npos && p > 0) ids.push_back(r.intern_text(name.substr(0, p)));
  } else if (k == G_P_FAIL) {
    ids.push_back(NameId(FailPat{t, n}.failure()));
  } else if (k == G_D_FN) {
    add_list(FnDecl{t, n}.fails());
  } else if (k == G_T_RESULT) {
    add_list(ResultType{t, n}.fails());
  } else if (k == G_T_FN) {
    add_list(FnType{t, n}.fails());
  } else if (k == G_D_SPREAD || k == G_E_VARIANT) {
    ids.push_back(k == G_D_SPREAD ? SpreadDecl{t, n}.type_name() : VariantExpr{t, n}.type_name());
  } else if (k == G_D_EXPORT) {
    const NameId name = ExportDecl{t, n}.name();
    if (name.raw() < bt.name_count) ids.push_back(r.binding(syn::file(t, n), name));
  } else if (k == G_D_IMPORT && ImportDecl{t, n}.alias().raw() == 0) {
    for (const ImportRecord& rec : imports_of(r, syn::file(t, n))) {
      if (rec.w0 != n.raw()) continue;
      const ListId list = ImportDecl{t, n}.names();
      for (int64_t i = 0; !list.is_none() && i < syn::nlen(t, list); i++) {
        const NameId name(syn::nat(t, list, i));
        if (name.raw() < bt.name_count) ids.push_back(r.binding(rec.w2, name));
      }
    }
  }
  std::vector<NameId> out;
  out.reserve(ids.size());
  for (NameId v : ids)
    if (v.raw() >= 0 && v.raw() < bt.name_count && bt.decl_file[static_cast<size_t>(v.raw())] != 0)
      out.push_back(v);
  return out;
}

void set_target(Resolver& r, RefSearch& rs, NameId v) {
  rs.target = v;
  rs.short_name = last_segment(r.text(rs.target));
  rs.short_id = r.intern_text(rs.short_name);
}

// The global name at the position the settings give, or none.
NameId at_position(Resolver& r) {
  const DiagState& dg = r.s.diag;
  const std::string want = normalize_path(r.s.rf.at_file);
  int64_t pf = -1;
  for (int64_t f = 0; f < static_cast<int64_t>(dg.files.size()); f++)
    if (dg.files[static_cast<size_t>(f)] == want || file_name(dg, f) == want) pf = f;
  if (pf < 0) return NameId::none();
  RefSearch rs = ref_search_new(r);
  const SyntaxTree& t = r.ps.tree;
  std::vector<uint8_t> roots = root_marks(r);
  const int64_t nodes = t.size();
  for (int64_t j = 1; j < nodes;) {
    const int64_t i = next_root(roots, NodeId(j)).raw();
    mark_locals(r, NodeId(j), NodeId(i), j);
    for (int64_t k = j; k < i; k++) {
      if (t.files[k] != pf) continue;
      for (NameId v : candidates(r, NodeId(k), j, roots)) {
        set_target(r, rs, v);
        rs.locations.clear();
        rs.seen.clear();
        refs_of(r, rs, NodeId(k), NodeId(j), roots);
        for (const RefLocation& l : rs.locations)
          if (l.file == pf && l.line == r.s.rf.line && l.col <= r.s.rf.col &&
              r.s.rf.col < l.col + (l.end - l.start))
            return v;
      }
    }
    j = i;
  }
  return NameId::none();
}

}  // namespace

std::string last_segment(const std::string& name) {
  size_t p = name.rfind("::");
  return p == std::string::npos ? name : name.substr(p + 2);
}

RefSearch ref_search_new(const Resolver& r) {
  RefSearch rs;
  size_t F = r.s.diag.files.size();
  rs.texts.assign(F, std::string());
  rs.streams.assign(F, TokenStream());
  rs.lexed.assign(F, 0);
  return rs;
}

void refs_of(Resolver& r, RefSearch& rs, NodeId node, NodeId stretch,
             const std::vector<uint8_t>& roots) {
  const SyntaxTree& t = r.ps.tree;
  const int64_t j = stretch.raw();
  const int64_t tok = syn::token(t, node);
  const int64_t file = syn::file(t, node);
  const int64_t kind = syn::kind(t, node);
  const int64_t target = rs.target.raw();
  if (roots[static_cast<size_t>(node.raw())] && decl_name(t, node).raw() == target) {
    pick(r, rs, file, tok, tok + 6, 0, 1);
    return;
  }
  size_t before = rs.locations.size();
  if (kind == G_E_IDENT || kind == G_E_REF || kind == G_T_NAMED) {
    // Locals are known per top-level declaration, not per scope: where
    // this one also declares a local of the name, a use of the name may be
    // the local or the top-level declaration (a call before the local's
    // "let", a nested function outside the local's loop). A rename cannot
    // always tell them apart, so it is refused rather than left half done.
    const NameId used = used_name(t, node, kind);
    const bool shadowed = is_local(r.bt, rs.short_id, j) &&
                          (used == rs.target || used == rs.short_id ||
                           (kind == G_E_IDENT && Ident{t, node}.module_binding() == target + 1)) &&
                          rs.short_id.raw() < r.bt.name_count &&
                          r.binding(file, rs.short_id) == rs.target;
    if (shadowed && !rs.new_id.is_none() &&
        !certainly_local(r, rs, file, tok, j, next_root(roots, stretch).raw()))
      fatal(file, syn::line(t, node), "E0214",
            "renaming '" + rs.old_name + "' to '" + rs.new_name + "': here '" + rs.short_name +
                "' may be this function's local '" + rs.short_name +
                "' or the declaration renamed (rename the local first)");
    // A query lists as well a use that no local of the name can reach
    // (one before every declaration of the local): it is the declaration's.
    const bool named = used == rs.target && !is_local(r.bt, used, j);
    if (!named && !(shadowed && rs.new_id.is_none() &&
                    !local_may_reach(r, rs, file, tok, j, next_root(roots, stretch).raw())))
      return;
    int64_t window = kind == G_E_IDENT ? 0 : kind == G_E_REF ? 3 : 2;
    pick(r, rs, file, tok, tok + window, 0, 0);
    local_clash(r, rs, node, j, before);
  } else if (kind == G_E_PATH || kind == G_P_ENUM) {
    const auto path = QualifiedName{t, node};
    if (path.qualifier() == rs.target || path.last() == rs.target) pick(r, rs, file, tok, tok + 4, 0, 0);
  } else if (kind == G_E_STRUCT) {
    const NameId name = StructLit{t, node}.name();
    if (name == rs.target || variant_of(r, rs, name)) pick(r, rs, file, tok, tok + 2, 0, 0);
  } else if (kind == G_P_FAIL) {
    if (FailPat{t, node}.failure() == target) pick(r, rs, file, tok + 1, tok + 4, 0, 0);
  } else if (kind == G_D_SPREAD || kind == G_E_VARIANT) {
    const NameId name =
        kind == G_D_SPREAD ? SpreadDecl{t, node}.type_name() : VariantExpr{t, node}.type_name();
    if (name == rs.target) pick(r, rs, file, tok, tok + 6, 0, 0);
  } else if (kind == G_T_FN) {
    if (list_holds(t, FnType{t, node}.fails(), target)) pick(r, rs, file, tok, tok + 400, 1, 0);
  } else if (kind == G_D_FN || kind == G_T_RESULT) {
    const ListId list = kind == G_D_FN ? FnDecl{t, node}.fails() : ResultType{t, node}.fails();
    if (list_holds(t, list, target)) pick(r, rs, file, tok, tok + 400, 1, 0);
  } else if (kind == G_D_EXPORT) {
    if (ExportDecl{t, node}.name() == rs.short_id && r.binding(file, rs.short_id) == rs.target)
      pick(r, rs, file, tok, tok + 2, 0, 0);
  } else if (kind == G_D_IMPORT && ImportDecl{t, node}.alias().raw() == 0) {
    for (const ImportRecord& rec : imports_of(r, file)) {
      if (rec.w0 != node.raw()) continue;
      const ListId list = ImportDecl{t, node}.names();
      for (int64_t i = 0; !list.is_none() && i < syn::nlen(t, list); i++) {
        const NameId name(syn::nat(t, list, i));
        if (name == rs.short_id && r.binding(rec.w2, name) == rs.target)
          pick(r, rs, file, tok, tok + 400, 2, 0);
      }
    }
  }
}

void refactor(Resolver& r) {
  QuerySettings& q = r.s.rf;
  DiagState& dg = r.s.diag;
  if (q.mode == "at") {
    const NameId v = at_position(r);
    if (v.is_none()) return;
    report(dg, "name\t" + r.text(v));
    q.name = r.text(v);
    q.mode = "def";
  }
  const NameId id = r.intern_text(q.name);
  if (id.raw() >= r.bt.name_count || r.bt.decl_file[static_cast<size_t>(id.raw())] == 0)
    fatal(-1, 0, "E0212",
          "no declaration named '" + q.name + "' (a name several files declare is module::name)");
  // A method's global name is Type.method: its calls (b.area()) are found
  // only by the types of their receivers, which names alone do not give.
  if (q.name.find('.') != std::string::npos)
    fatal(-1, 0, "E0212",
          "'" + q.name + "' is a method: query and rename search top-level declarations by "
          "name, and a method's calls depend on the types of their receivers");
  RefSearch rs = ref_search_new(r);
  set_target(r, rs, id);
  rs.old_name = q.name;
  rs.new_name = q.new_name;
  const bool rename = q.mode == "rename";
  if (rename) check_new_name(r, rs);

  for_each_program_node(r, [&](NodeId k, int64_t mark, const std::vector<uint8_t>& roots) {
    refs_of(r, rs, k, NodeId(mark), roots);
  });

  if (q.mode == "def" || q.mode == "refs") {
    const bool to_report = !dg.fix_file.empty();
    std::string out;
    for (const RefLocation& l : rs.locations) {
      if (q.mode == "def" && !l.is_def) continue;
      const std::string fname = file_name(dg, l.file);
      if (to_report)
        report(dg, std::string(l.is_def ? "def" : "ref") + "\t" + fname + "\t" +
                       std::to_string(l.line) + "\t" + std::to_string(l.col) + "\t" +
                       std::to_string(l.end - l.start));
      else
        out += fname + ":" + std::to_string(l.line) + ":" + std::to_string(l.col) + "\n";
    }
    std::cout << out << std::flush;
    return;
  }
  // Only a rename edits; a mode the command line does not know never
  // reaches here (the dispatch refuses it), and is not taken for one.
  if (rename) rename_apply(r, rs);
}

}  // namespace kvc
