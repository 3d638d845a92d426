// Branch reach on arm64. The assembler does not lengthen a conditional
// branch whose label lies too far away: it stops with "conditional branch
// out of range". This pass bounds, from above, the distance of every
// conditional branch to its label and rewrites the branches that may not
// reach: "b.eq L" becomes "b.ne Lfar<n>", "b L", "Lfar<n>:" (cbz/cbnz and
// tbz/tbnz likewise), so the common path still costs one branch. A macro
// line whose closing conditional branch may not reach is written out as the
// macro's body with that branch inverted the same way.
//
// The bound of a line: 4 bytes for an instruction, the directive's data or
// its largest padding, and for a macro the sum of every line of its body
// (both arms of each .if), helper macros included; a parameter in the place
// of a mnemonic is taken to name an instruction, as it does in the macro
// files, and a macro line that no macro defines may be of any size. Labels
// are placed per section. A conditional branch is counted with the 4 bytes
// its long form adds, so that the rewrites made cannot push another branch
// out of reach: one pass decides them all.
#include "link/a64reach.h"

#include <array>

namespace kvc {

namespace {

using sv = std::string_view;

constexpr int64_t kCondReach = int64_t{1} << 20;  // b.cond, cbz, cbnz
constexpr int64_t kTestReach = int64_t{1} << 15;  // tbz, tbnz

sv trim(sv s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool starts(sv s, sv p) { return s.substr(0, p.size()) == p; }

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool label_char(char c) {
  return ident_char(c) || c == '.' || c == '$' || c == '\\' || c == '(' || c == ')' || c == '@';
}

// A name a branch can be resolved against here: not a numeric local label.
bool symbol(sv s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!ident_char(c) && c != '.' && c != '$') return false;
  return true;
}

// Where `what` first stands outside a quoted string, at or after `from`
// (which lies outside one); the size of s when nowhere.
// One pass over the bytes: only a byte that can open `what` is compared.
size_t find_unquoted(sv s, sv what, size_t from = 0) {
  const char first = what[0];
  const size_t n = s.size();
  bool quoted = false;
  for (size_t i = from; i < n; i++) {
    const char c = s[i];
    if (c == '\\' && quoted) {
      i++;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == first && !quoted && s.compare(i, what.size(), what) == 0) {
      return i;
    }
  }
  return n;
}

// The line without its "//" comment; a line without a slash, as most
// are, is not scanned for quotes.
sv uncomment(sv s) {
  if (s.find('/') == sv::npos) return s;
  return s.substr(0, find_unquoted(s, "//"));
}

// The statement of a line: what follows its labels. Each label found is
// passed to `seen`.
template <typename F>
sv past_labels(sv s, F seen) {
  for (;;) {
    s = trim(s);
    size_t c = s.find(':');
    if (c == 0 || c == sv::npos) return s;
    size_t i = 0;
    while (i < c && label_char(s[i])) i++;
    if (i < c) return s;
    seen(s.substr(0, c));
    s.remove_prefix(c + 1);
  }
}

struct Stmt {
  sv op;    // mnemonic, directive or macro name
  sv args;  // the rest, trimmed
};

Stmt split(sv s) {
  size_t e = 0;
  while (e < s.size() && s[e] != ' ' && s[e] != '\t') e++;
  if (e == s.size()) return {s, {}};
  return {s.substr(0, e), trim(s.substr(e))};
}

// The operands of a statement, split at commas outside quotes, trimmed.
std::vector<sv> operands(sv s) {
  std::vector<sv> out;
  if (s.empty()) return out;
  for (size_t from = 0;;) {
    size_t c = find_unquoted(s, ",", from);
    out.push_back(trim(s.substr(from, c - from)));
    if (c == s.size()) return out;
    from = c + 1;
  }
}

// How many operands the text holds.
int64_t items(sv s) {
  if (s.empty()) return 0;
  int64_t n = 1;
  for (size_t c = find_unquoted(s, ","); c < s.size(); c = find_unquoted(s, ",", c + 1)) n++;
  return n;
}

// A plain decimal or 0x number, or -1.
int64_t number(sv s) {
  int base = 10;
  if (starts(s, "0x") || starts(s, "0X")) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty() || s.size() > 12) return -1;
  int64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return -1;
    v = v * base + d;
  }
  return v;
}

// The most bytes a directive can place.
int64_t directive_bytes(sv d, sv args) {
  struct Unit {
    sv name;
    int64_t size;
  };
  static constexpr Unit units[] = {
      {".byte", 1},  {".hword", 2}, {".short", 2}, {".2byte", 2}, {".long", 4},  {".int", 4},
      {".word", 4},  {".4byte", 4}, {".inst", 4},  {".quad", 8},  {".xword", 8}, {".8byte", 8},
      {".dword", 8}};
  for (const Unit& u : units)
    if (d == u.name) return u.size * items(args);
  if (d == ".ascii" || d == ".asciz" || d == ".string") return static_cast<int64_t>(args.size());
  if (d == ".incbin" || d == ".rept" || d == ".irp" || d == ".irpc") return kA64Unbounded;
  const bool space = d == ".space" || d == ".skip" || d == ".zero", fill = d == ".fill";
  const bool p2 = d == ".p2align" || d == ".align", balign = d == ".balign";
  if (!space && !fill && !p2 && !balign) return 0;
  std::vector<sv> a = operands(args);
  int64_t n = a.empty() ? -1 : number(a[0]);
  if (space) return n < 0 ? kA64Unbounded : n;
  if (fill) {
    int64_t s = a.size() > 1 ? number(a[1]) : 1;
    return n < 0 || s < 0 || s > 8 ? kA64Unbounded : n * s;
  }
  if (p2) return n < 0 || n > 30 ? kA64Unbounded : (int64_t{1} << n) - 1;
  return n < 1 ? kA64Unbounded : n - 1;
}

// The inverse of a condition code, or "".
sv inverse(sv cc) {
  static constexpr sv pairs[][2] = {{"eq", "ne"}, {"cs", "cc"}, {"hs", "lo"}, {"mi", "pl"},
                                    {"vs", "vc"}, {"hi", "ls"}, {"ge", "lt"}, {"gt", "le"}};
  for (const auto& p : pairs) {
    if (cc == p[0]) return p[1];
    if (cc == p[1]) return p[0];
  }
  return "";
}

// The reach of a conditional branch instruction, 0 for anything else.
int64_t reach_of(sv op) {
  if (starts(op, "b.")) return inverse(op.substr(2)).empty() ? 0 : kCondReach;
  if (op == "cbz" || op == "cbnz") return kCondReach;
  if (op == "tbz" || op == "tbnz") return kTestReach;
  return 0;
}

// The inverted branch of a conditional branch instruction, to `to`.
std::string inverted(Stmt s, sv to) {
  std::string op = starts(s.op, "b.") ? "b." + std::string(inverse(s.op.substr(2)))
                   : s.op == "cbz"    ? "cbnz"
                   : s.op == "cbnz"   ? "cbz"
                   : s.op == "tbz"    ? "tbnz"
                                      : "tbz";
  size_t c = s.args.rfind(',');
  return op + " " + std::string(s.args.substr(0, c + 1)) + (c == sv::npos ? "" : " ") +
         std::string(to);
}

// The bytes of a statement that is not a use of a known macro: a
// directive, an instruction, or a macro of unknown size.
int64_t plain_bytes(Stmt s) {
  if (s.op[0] == '.') return directive_bytes(s.op, s.args);
  return s.op[0] == '_' ? kA64Unbounded : 4;
}

// Calls f with the statement of each line of a macro body that has one;
// whether the body defines a label.
template <typename F>
bool body_stmts(sv body, F f) {
  bool labelled = false;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    if (nl == sv::npos) nl = body.size();
    sv s = past_labels(uncomment(body.substr(pos, nl - pos)), [&](sv) { labelled = true; });
    if (!s.empty()) f(s);
    pos = nl + 1;
  }
  return labelled;
}

// How often `\p` stands in the body as a whole parameter reference.
int uses(sv body, sv p) {
  int n = 0;
  for (size_t i = body.find('\\'); i != sv::npos; i = body.find('\\', i + 1)) {
    size_t e = i + 1;
    while (e < body.size() && ident_char(body[e])) e++;
    if (body.substr(i + 1, e - i - 1) == p) n++;
  }
  return n;
}

void size_macro(A64Macros& m, size_t i, std::vector<uint8_t>& state) {
  if (state[i] != 0) return;
  state[i] = 1;
  int64_t total = 0;
  body_stmts(m.body[i], [&](sv line) {
    Stmt s = split(line);
    auto it = m.index.find(s.op);
    if (it != m.index.end()) {
      size_t j = static_cast<size_t>(it->second);
      size_macro(m, j, state);
      total += state[j] == 2 ? m.bytes[j] : kA64Unbounded;
    } else {
      total += plain_bytes(s);
    }
  });
  m.bytes[i] = total;
  state[i] = 2;
}

// Whether the body closes with a conditional branch to one of the
// parameters that nothing else uses; which parameter, and the reach. A
// body with labels of its own is never written out.
void find_label_param(A64Macros& m, size_t i) {
  sv body = m.body[i];
  if (body.find("\\@") != sv::npos) return;
  sv last;
  if (body_stmts(body, [&](sv line) { last = line; })) return;
  Stmt s = split(last);
  int64_t r = reach_of(s.op);
  if (r == 0) return;
  std::vector<sv> a = operands(s.args);
  if (a.empty() || a.back().size() < 2 || a.back()[0] != '\\') return;
  sv target = a.back().substr(1);
  for (int32_t k = 0; k < m.param_count[i]; k++) {
    if (m.params[static_cast<size_t>(m.param_first[i] + k)] != target) continue;
    if (uses(body, target) == 1) {
      m.label_param[i] = k;
      m.reach[i] = r;
    }
    return;
  }
}

// The body with the parameters replaced by the arguments (and "\()"
// dropped), as the assembler would expand it.
std::string substitute(sv line, const A64Macros& m, size_t mi, const std::vector<sv>& args) {
  std::string out;
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    if (line.substr(i, 3) == "\\()") {
      i += 2;
      continue;
    }
    size_t e = i + 1;
    while (e < line.size() && ident_char(line[e])) e++;
    sv name = line.substr(i + 1, e - i - 1);
    int32_t k = 0;
    while (k < m.param_count[mi] && m.params[static_cast<size_t>(m.param_first[mi] + k)] != name) k++;
    if (k == m.param_count[mi]) {
      out += line[i];
      continue;
    }
    out += args[static_cast<size_t>(k)];
    i = e - 1;
  }
  return out;
}

// Section offsets: the bytes placed so far in each section named.
struct Sections {
  std::vector<sv> names{".text"};
  std::vector<int64_t> bytes{0};
  std::vector<int32_t> stack;
  int32_t cur = 0;
  int32_t prev = 0;

  void go(sv name) {
    int32_t i = 0;
    while (i < static_cast<int32_t>(names.size()) && names[static_cast<size_t>(i)] != name) i++;
    if (i == static_cast<int32_t>(names.size())) {
      names.push_back(name);
      bytes.push_back(0);
    }
    prev = cur;
    cur = i;
  }
  // Whether the statement switches sections (and then follows it).
  bool directive(Stmt s) {
    if (s.op == ".text" || s.op == ".data" || s.op == ".bss") {
      go(s.op);
    } else if (s.op == ".section" || s.op == ".pushsection") {
      if (s.op == ".pushsection") stack.push_back(cur);
      // ELF names a section by its first operand, Mach-O by segment and
      // section.
      std::vector<sv> a = operands(s.args);
      sv name = a.empty() ? sv() : a[0];
      if (a.size() > 1 && starts(name, "__"))
        name = sv(name.data(), static_cast<size_t>(a[1].data() + a[1].size() - name.data()));
      go(name);
    } else if (s.op == ".popsection") {
      if (stack.empty()) return true;
      int32_t to = stack.back();
      stack.pop_back();
      prev = cur;
      cur = to;
    } else if (s.op == ".previous") {
      std::swap(cur, prev);
    } else {
      return false;
    }
    return true;
  }
  int64_t& here() { return bytes[static_cast<size_t>(cur)]; }
};

// A conditional branch of the text and the bounds around it.
struct Branch {
  size_t begin, stmt, end;  // the line, where its statement starts, its end
  int32_t section;
  int64_t from, to;         // bound offsets of the line's start and end
  sv target;
  int64_t reach;
  int32_t macro;            // -1 for an instruction
};

// The bytes of a statement of the text; for a conditional branch (an
// instruction, or a macro that closes with one) also its label and reach.
int64_t line_bytes(const A64Macros& m, const std::array<bool, 256>& macro_first, Stmt s, Branch& b) {
  if (int64_t r = reach_of(s.op)) {
    sv label = trim(s.args.substr(s.args.rfind(',') + 1));
    if (symbol(label)) {
      b.target = label;
      b.reach = r;
    }
    return 4;
  }
  // Most lines are instructions: a name no macro begins with is not looked up.
  auto it = !macro_first[static_cast<unsigned char>(s.op[0])] ? m.index.end() : m.index.find(s.op);
  if (it == m.index.end()) return plain_bytes(s);
  const size_t mi = static_cast<size_t>(it->second);
  if (m.label_param[mi] >= 0) {
    std::vector<sv> a = operands(s.args);
    sv label = a.size() == static_cast<size_t>(m.param_count[mi])
                   ? a[static_cast<size_t>(m.label_param[mi])]
                   : sv();
    if (symbol(label)) {
      b.target = label;
      b.reach = m.reach[mi];
      b.macro = static_cast<int32_t>(mi);
    }
  }
  return m.bytes[mi];
}

struct Place {
  int32_t section;
  int64_t offset;
};

// The long form of a far branch line, without its final newline.
void write_far(std::string& out, sv text, const Branch& b, const A64Macros& m, int64_t n) {
  const std::string near = "Lfar" + std::to_string(n);
  sv head = text.substr(b.begin, b.stmt - b.begin);
  Stmt s = split(trim(uncomment(text.substr(b.stmt, b.end - b.stmt))));
  if (b.macro < 0) {
    out += head;
    out += inverted(s, near);
  } else {
    if (!trim(head).empty()) out += std::string(trim(head)) + "\n";
    std::vector<sv> args = operands(s.args);
    std::vector<std::string> lines;
    body_stmts(m.body[static_cast<size_t>(b.macro)], [&](sv line) {
      lines.push_back(substitute(line, m, static_cast<size_t>(b.macro), args));
    });
    for (size_t i = 0; i + 1 < lines.size(); i++) out += "\t" + lines[i] + "\n";
    out += "\t" + inverted(split(lines.back()), near);
  }
  out += "\n\tb " + std::string(b.target) + "\n" + near + ":";
}

}  // namespace

A64Macros a64_macros(sv text) {
  A64Macros m;
  auto at_line_start = [&](size_t p) {
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t')) p--;
    return p == 0 || text[p - 1] == '\n';
  };
  for (size_t p = text.find(".macro"); p != sv::npos; p = text.find(".macro", p + 6)) {
    if (!at_line_start(p) || p + 6 >= text.size() || (text[p + 6] != ' ' && text[p + 6] != '\t'))
      continue;
    size_t nl = text.find('\n', p);
    if (nl == sv::npos) break;
    size_t end = text.find(".endm", nl);
    while (end != sv::npos && !at_line_start(end)) end = text.find(".endm", end + 5);
    if (end == sv::npos) break;
    size_t body_end = text.rfind('\n', end) + 1;
    std::vector<sv> head = operands(trim(uncomment(text.substr(p + 6, nl - p - 6))));
    // ".macro name a, b" and ".macro name a b": the name ends at the first blank.
    std::vector<sv> words;
    for (sv h : head) {
      while (!h.empty()) {
        size_t e = h.find_first_of(" \t");
        words.push_back(h.substr(0, e));
        h = e == sv::npos ? sv() : trim(h.substr(e));
      }
    }
    if (!words.empty()) {
      m.index[words[0]] = static_cast<int32_t>(m.name.size());
      m.name.push_back(words[0]);
      m.body.push_back(text.substr(nl + 1, body_end - nl - 1));
      m.param_first.push_back(static_cast<int32_t>(m.params.size()));
      m.param_count.push_back(static_cast<int32_t>(words.size() - 1));
      for (size_t w = 1; w < words.size(); w++)
        m.params.push_back(words[w].substr(0, words[w].find_first_of("=:")));
    }
    p = end;
  }
  m.bytes.assign(m.name.size(), 0);
  m.label_param.assign(m.name.size(), -1);
  m.reach.assign(m.name.size(), 0);
  std::vector<uint8_t> state(m.name.size(), 0);
  for (size_t i = 0; i < m.name.size(); i++) {
    size_macro(m, i, state);
    find_label_param(m, i);
  }
  return m;
}

std::string a64_reach(std::string text, const A64Macros& m) {
  std::string out;
  if (a64_reach_far(text, m, out)) return out;
  return text;
}

bool a64_reach_far(sv text, const A64Macros& m, std::string& out) {
  std::array<bool, 256> macro_first{};
  for (sv name : m.name)
    if (!name.empty() && name[0] != '.') macro_first[static_cast<unsigned char>(name[0])] = true;
  Sections sec;
  std::unordered_map<sv, Place> labels;
  std::vector<Branch> branches;
  bool in_macro = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == sv::npos) nl = text.size();
    sv line = uncomment(text.substr(pos, nl - pos));
    sv st = past_labels(line, [&](sv l) {
      if (!in_macro && symbol(l)) labels[l] = {sec.cur, sec.here()};
    });
    Stmt s = split(st);
    // Macros defined in the text itself are sized where they are used.
    if (s.op == ".macro" || s.op == ".endm") in_macro = s.op == ".macro";
    if (!in_macro && !s.op.empty() && s.op != ".endm" && !sec.directive(s)) {
      Branch b{pos, static_cast<size_t>(st.data() - text.data()), nl, sec.cur, sec.here(), 0, {}, 0, -1};
      int64_t size = line_bytes(m, macro_first, s, b);
      if (b.reach > 0) size += 4;
      sec.here() += size;
      if (b.reach > 0) {
        b.to = sec.here();
        branches.push_back(b);
      }
    }
    pos = nl + 1;
  }

  std::vector<size_t> far;
  for (size_t i = 0; i < branches.size(); i++) {
    const Branch& b = branches[i];
    auto it = labels.find(b.target);
    if (it == labels.end() || it->second.section != b.section) continue;
    int64_t t = it->second.offset;
    if (t > b.from ? t - b.from > b.reach - 4 : b.to - t > b.reach) far.push_back(i);
  }
  if (far.empty()) return false;

  out.clear();
  out.reserve(text.size() + far.size() * 64);
  size_t copied = 0;
  int64_t n = 0;
  for (size_t i : far) {
    const Branch& b = branches[i];
    out.append(text, copied, b.begin - copied);
    write_far(out, text, b, m, n++);
    copied = b.end;
  }
  out.append(text, copied, text.size() - copied);
  return true;
}

}  // namespace kvc
