// The syntax-tree dump. Every node prints by its kind and slots; a kind
// without a printed form prints "?" and its number. An id outside its table
// is an internal failure: the parser never writes one.
#include "codegen/dump.h"

#include "support/fail.h"

namespace kvc {

namespace {

void check_index(int64_t i, size_t n) {
  if (i < 0 || static_cast<size_t>(i) >= n)
    internal_failure("OutOfBounds (index " + std::to_string(i) + ", length " +
                     std::to_string(n) + ")");
}

void dump_str(const ParserState& p, int64_t s, std::string& out) {
  check_index(s, p.tree.strings.size());
  out += '"';
  out += p.tree.strings[static_cast<size_t>(s)];
  out += '"';
}

void dump_op(int64_t code, std::string& out) {
  check_index(code - G_T_OP, G_OPERATORS.size());
  emit(out, G_OPERATORS[static_cast<size_t>(code - G_T_OP)]);
}

void dump_kw(int64_t code, std::string& out) {
  check_index(code - G_T_KW, G_KEYWORDS.size());
  emit(out, G_KEYWORDS[static_cast<size_t>(code - G_T_KW)]);
}

void check_list(const ParserState& p, int64_t list) {
  check_index(list, p.tree.list_pool.size());
  check_index(list + list_len(p.tree, list), p.tree.list_pool.size());
}

}  // namespace

void emit(std::string& out, std::string_view text) { out.append(text); }

void dump_name(const ParserState& p, int64_t name, std::string& out) {
  check_index(name, p.interner.names.size());
  out += p.interner.names[static_cast<size_t>(name)];
}

void dump_list(const ParserState& p, int64_t list, std::string& out) {
  check_list(p, list);
  int64_t n = list_len(p.tree, list);
  for (int64_t i = 0; i < n; i++) {
    out += ' ';
    dump_node(p, list_at(p.tree, list, i), out);
  }
}

void dump_node(const ParserState& p, int64_t id, std::string& out) {
  const SyntaxTree& t = p.tree;
  check_index(id, t.kinds.size());
  if (id == 0) {
    out += '_';
    return;
  }
  const int64_t a = t.a[id], b = t.b[id], c = t.c[id], d = t.d[id], e = t.e[id];
  auto node = [&](int64_t n) { dump_node(p, n, out); };
  auto name = [&](int64_t n) { dump_name(p, n, out); };
  auto list = [&](int64_t l) { dump_list(p, l, out); };
  auto item_of = [&](int64_t l, int64_t i) {
    check_list(p, l);
    return list_at(t, l, i);
  };
  switch (t.kinds[id]) {
    case G_E_INT: out += std::to_string(a); break;
    case G_E_STR: dump_str(p, a, out); break;
    case G_E_CHAR: out += "'" + std::to_string(a); break;
    case G_E_BOOL: out += a != 0 ? "true" : "false"; break;
    case G_E_IDENT: name(a); break;
    case G_E_PATH: name(a); out += "::"; name(b); break;
    case G_E_NONE: out += "none"; break;
    case G_E_BIN:
    case G_E_ASSIGN:
      out += '(';
      dump_op(a, out);
      out += ' ';
      node(b);
      out += ' ';
      node(c);
      out += ')';
      break;
    case G_E_UNARY:
      out += '(';
      dump_op(a, out);
      out += ' ';
      node(b);
      out += ')';
      break;
    case G_E_CALL: out += "(call "; node(a); list(b); out += ')'; break;
    case G_E_INDEX: out += "(index "; node(a); out += ' '; node(b); out += ')'; break;
    case G_E_FIELD: out += "(. "; node(a); out += ' '; name(b); out += ')'; break;
    case G_E_CAST: out += "(as "; node(a); out += ' '; node(b); out += ')'; break;
    case G_E_DEREF: out += "(* "; node(a); out += ')'; break;
    case G_E_RANGE:
      out += "(range ";
      node(a);
      out += ' ';
      node(b);
      if (c != 0) out += " incl";
      out += ')';
      break;
    case G_E_OPTFIELD: out += "(?. "; node(a); out += ' '; name(b); out += ')'; break;
    case G_E_REF:
      out += c != 0 ? "(mut& " : "(& ";
      name(a);
      list(b);
      out += ')';
      break;
    case G_SEG_FIELD: out += '.'; name(a); break;
    case G_SEG_INDEX: out += '['; node(a); out += ']'; break;
    case G_E_ARRAY: out += "(array"; list(a); out += ')'; break;
    case G_E_STRUCT: {
      out += "(struct ";
      // An anonymous literal has no name: it prints as "_".
      if (a == -1)
        out += '_';
      else
        name(a);
      check_list(p, b);
      int64_t n = list_len(t, b);
      for (int64_t i = 0; i < n; i++) {
        out += ' ';
        name(item_of(b, i));
        out += '=';
        node(item_of(c, i));
      }
      out += ')';
      break;
    }
    case G_E_MATCH:
    case G_S_MATCH: out += "(match "; node(a); list(b); out += ')'; break;
    case G_E_NEW: out += "(new "; node(a); out += ')'; break;
    case G_E_NEWARENA:
      out += "(new-arena ";
      if (b != 0) out += "static ";
      node(a);
      out += ')';
      break;
    case G_S_VAR:
      out += d != 0 ? "(let " : "(var ";
      name(a);
      out += ' ';
      node(b);
      out += ' ';
      node(c);
      out += ')';
      break;
    case G_S_IF:
      out += "(if ";
      node(a);
      out += ' ';
      node(b);
      out += ' ';
      node(c);
      out += ')';
      break;
    case G_S_WHILE: out += "(while "; node(a); out += ' '; node(b); out += ')'; break;
    case G_S_FOR: {
      out += "(for";
      check_list(p, a);
      int64_t n = list_len(t, a);
      for (int64_t i = 0; i < n; i++) {
        out += item_of(e, i) != 0 ? " let " : " var ";
        name(item_of(a, i));
        out += ':';
        node(item_of(b, i));
      }
      out += " in ";
      node(c);
      out += ' ';
      node(d);
      out += ')';
      break;
    }
    case G_S_RETURN: out += "(return "; node(a); out += ')'; break;
    case G_S_BREAK: out += "(break)"; break;
    case G_S_CONTINUE: out += "(continue)"; break;
    case G_S_BLOCK: out += "(block"; list(a); out += ')'; break;
    case G_S_EXPR: node(a); break;
    case G_S_EMPTY: out += "(empty)"; break;
    case G_S_IFLET:
      out += "(if-let ";
      name(a);
      out += ' ';
      node(b);
      out += ' ';
      node(c);
      if (d != 0) out += ' ', node(d);
      out += ')';
      break;
    case G_S_RESERVE:
      out += "(reserve ";
      node(a);
      out += ' ';
      node(b);
      out += ' ';
      node(c);
      if (d != 0) out += ' ', node(d);
      out += ')';
      break;
    case G_S_TASK:
      out += "(task ";
      if (b != 0) name(b), out += ' ';
      node(a);
      out += ')';
      break;
    case G_S_SPAWN:
      out += "(spawn ";
      node(a);
      if (b != 0) out += " in ", node(b);
      out += ')';
      break;
    case G_D_FN:
      out += e != 0 ? "(pure-fn " : "(fn ";
      name(a);
      out += " (params";
      list(b);
      out += ") ";
      node(c);
      out += ' ';
      node(d);
      out += ')';
      break;
    case G_D_PARAM:
      out += d != 0 ? "(mut " : "(";
      name(a);
      out += ' ';
      node(b);
      if (c != 0) out += ' ', node(c);
      out += ')';
      break;
    case G_D_STRUCT: out += "(struct-decl "; name(a); list(b); out += ')'; break;
    case G_D_ENUM: {
      out += "(enum ";
      name(a);
      check_list(p, b);
      int64_t n = list_len(t, b);
      for (int64_t i = 0; i < n; i++) {
        out += ' ';
        name(item_of(b, i));
      }
      out += ')';
      break;
    }
    case G_D_ALIAS: out += "(type "; name(a); out += ' '; node(b); out += ')'; break;
    case G_D_FFI: out += "(extern "; name(a); out += ' '; node(b); out += ')'; break;
    case G_D_IMPORT: out += "(import "; dump_str(p, a, out); out += ')'; break;
    case G_M_ARM:
      out += "(arm";
      list(a);
      if (b != 0) out += " if ", node(b);
      out += " => ";
      node(c);
      out += ')';
      break;
    case G_P_WILD: out += '_'; break;
    case G_P_BIND: out += '$'; name(a); break;
    case G_P_INT: out += '#' + std::to_string(a); break;
    case G_P_STR: dump_str(p, a, out); break;
    case G_P_RANGE:
      out += '#' + std::to_string(a) + "..";
      if (c != 0) out += '=';
      out += std::to_string(b);
      break;
    case G_P_ENUM: name(a); out += "::"; name(b); break;
    case G_T_PRIM: dump_kw(a, out); break;
    case G_T_VOID: out += "void"; break;
    case G_T_NAMED: name(a); break;
    case G_T_ARRAY:
      node(a);
      out += '[';
      if (b != 0) node(b);
      out += ']';
      break;
    case G_T_REF:
      out += '&';
      if (b >= 0) name(b), out += "::&";
      node(a);
      break;
    case G_T_FN: out += "(fn-type"; list(a); out += " -> "; node(b); out += ')'; break;
    case G_T_OPT: node(a); out += '?'; break;
    default: out += '?' + std::to_string(t.kinds[id]); break;
  }
}

}  // namespace kvc
