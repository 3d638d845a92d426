// The rules inside a profile's forms: globs and variable names, file,
// network and process rules, budgets and the event stream; and the
// readers of their values (addresses, ports, numbers, sizes, durations).
#include "profile/checks.h"

namespace kvc {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text of 1 to `most` decimal digits, or -1.
int64_t digits_value(std::string_view t, size_t most) {
  // The length limit also rules out overflow: the longest one used here is 15 digits, which stays
  // below 10^15. Leading zeros are accepted, so callers that mind them must test for themselves.
  if (t.empty() || t.size() > most) return -1;
  int64_t v = 0;
  for (char c : t) {
    if (!is_digit(c)) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Keeps empty parts and returns at least one: "a::b" split at ":" gives "a", "" and "b". The
// callers count on this to refuse doubled or trailing separators. The parts are views, so the text
// must outlive them.
std::vector<std::string_view> split_at(std::string_view t, char sep) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  for (;;) {
    size_t j = t.find(sep, i);
    if (j == std::string_view::npos) {
      parts.push_back(t.substr(i));
      return parts;
    }
    parts.push_back(t.substr(i, j - i));
    i = j + 1;
  }
}

std::string text_of(const PfLoad& L, int64_t node) { return pf_text(L.p.nodes, node); }

}  // namespace

// ---- globs and variable names ---------------------------------------------

bool pf_var_name(std::string_view t) {
  if (t.empty()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    // A digit is allowed from the second place on: "A1" is a name, "1A" is not.
    if (!(is_upper(c) || c == '_' || (i > 0 && is_digit(c)))) return false;
  }
  return true;
}

bool pf_has_wild(std::string_view t) { return t.find_first_of("*?{}") != std::string_view::npos; }

// "$HOME/x" and "$HOME" both give "HOME". Empty means that no variable leads the glob, but a bare
// "$" or "$/" gives empty too; pf_glob_check refuses those through pf_var_name.
std::string pf_glob_var(std::string_view g) {
  if (g.empty() || g[0] != '$') return "";
  size_t slash = g.find('/');
  return std::string(g.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
}

// Returns normally only for a glob that keeps all the rules; the first breach throws. It first
// checks the bytes, then the way the glob begins, then each component. With `program` set, globs
// starting with "./" or "**" are refused as well.
void pf_glob_check(PfLoad& L, int64_t node, bool program) {
  const std::string G = text_of(L, node);
  // Throws through pf_err, and later steps need that: G[0] below is read on the strength of the
  // test for an empty glob.
  auto fail = [&](const std::string& m) { pf_err(L, node, "E1003", m); };
  if (pf_kind(L.p, node) != PF_STR) fail("a glob is a string: \"" + G + "\"");
  if (G.empty()) fail("an empty glob");
  for (size_t i = 0; i < G.size(); ++i) {
    char c = G[i];
    if (c == '\0') fail("a glob with a NUL byte");
    if (c == '\t' || c == '\n' || c == '\r') fail("a glob with a tab or a line break in it");
    if (c == '[' || c == ']') fail("globs have no character classes ([...]): " + G);
    if (c == '\\') fail("write / in globs, on every OS: " + G);
    if (c == '$' && i > 0) fail("a variable comes first in a glob ($HOME/...): " + G);
  }
  const std::string absolute = "a program's glob is absolute (/..., or $VAR/...): " + G;
  std::string R;
  if (G[0] == '$') {
    std::string name = pf_glob_var(G);
    if (!pf_var_name(name)) fail("a variable's name is capitals, digits and _: $" + name);
    R = G.substr(1 + name.size());
  } else if (pf_starts(G, "./")) {
    if (program) fail(absolute);
    R = G.substr(1);
  } else if (G.size() >= 3 && (is_upper(G[0]) || is_lower(G[0])) && G[1] == ':' && G[2] == '/') {
    R = G.substr(2);
  } else if (G == "**" || pf_starts(G, "**/")) {
    if (program) fail(absolute);
    R = "/" + G;
  } else if (G[0] == '/') {
    R = G;
  } else {
    fail("a glob starts with /, ./, $NAME or ** (it is matched against absolute paths): " + G);
  }
  if (R.size() > 1 && R.back() == '/')
    fail("a glob does not end in / (dir/** for what is in it, dir for itself): " + G);
  // Nothing to split: a bare "$HOME" leaves R empty and "/" leaves just the slash. Going on would
  // report an empty component for "/".
  if (R.size() <= 1) return;
  // The number of globs that pf_expand will make, multiplied over all groups of all components:
  // "{a,b}/{c,d,e}" gives 2 * 3 = 6. The limit of 64 keeps that list short.
  int64_t total = 1;
  for (std::string_view comp : split_at(std::string_view(R).substr(1), '/')) {
    if (comp.empty()) fail("an empty component (//): " + G);
    if (comp == "." || comp == "..")
      fail("a glob has no . or .. components (it is matched against real paths): " + G);
    // pf_match_parts gives "**" its meaning only when it is the whole component; inside a longer
    // one it would act like a single "*".
    if (comp.find("**") != std::string_view::npos && comp != "**")
      fail("** is a whole component (a/**/b; within one, *): " + G);
    // Reset for each component, so a group cannot reach over a "/": "{a/b,c}" is cut into "{a" and
    // "b,c}", and the first piece fails as not closed.
    bool open = false;
    int64_t alts = 0;
    for (char c : comp) {
      if (c == '{') {
        if (open) fail("{...} inside {...}: " + G);
        open = true;
        alts = 1;
      } else if (c == ',' && open) {
        // A comma outside braces is an ordinary byte and adds no alternative.
        ++alts;
      } else if (c == '}') {
        if (!open) fail("a } with no { before it: " + G);
        open = false;
        total *= alts;
        if (total > 64) fail("more than 64 alternatives ({...}) in one glob: " + G);
      }
    }
    if (open) fail("a { that is not closed (in one component): " + G);
  }
}

// ---- file rules -------------------------------------------------------------

void pf_fs_rule(PfLoad& L, int64_t rule) {
  std::string head = pf_head(L.p.nodes, rule);
  if (head == "links") {
    pf_word(L, rule, {"allow"});
    L.p.links = 1;
    return;
  }
  static constexpr std::string_view kRights[] = {"read", "write",  "create", "remove",
                                                 "list", "deny",   "devices"};
  bool known = false;
  for (std::string_view r : kRights) known = known || head == r;
  if (!known)
    pf_err(L, rule, "E1002",
           "unknown fs rule " + (head.empty() ? pf_src(L.p, rule) : head) +
               " (the rights: read, write, create, remove, list, deny, devices; and (links "
               "allow))");
  std::vector<int64_t> items = pf_items(L.p.nodes, rule);
  // Item 0 is the right itself, so fewer than 2 items means no glob.
  if (items.size() < 2)
    pf_err(L, rule, "E1002", "(" + head + " \"glob\"...): the rule has no globs");
  for (size_t i = 1; i < items.size(); ++i) {
    pf_glob_check(L, items[i], false);
    // One rule for each glob: (read "/a" "/b") is stored as two rules with the same right. Each
    // keeps its own string node, so a message can point at the one glob.
    L.p.fs_rules.push_back(FsRule{head, text_of(L, items[i]), items[i]});
  }
}

// ---- network rules ------------------------------------------------------------

std::vector<int64_t> pf_v4(std::string_view t) {
  std::vector<std::string_view> parts = split_at(t, '.');
  if (parts.size() != 4) return {};
  std::vector<int64_t> out;
  for (std::string_view p : parts) {
    int64_t v = digits_value(p, 3);
    // A leading zero is refused, since some address parsers read "010" as octal 8. A plain "0"
    // passes.
    if (v < 0 || v > 255 || (p.size() > 1 && p[0] == '0')) return {};
    out.push_back(v);
  }
  return out;
}

std::vector<int64_t> pf_addr(std::string_view t) {
  if (t.find(':') == std::string_view::npos) {
    std::vector<int64_t> v4 = pf_v4(t);
    if (v4.empty()) return {};
    std::vector<int64_t> out(10, 0);
    out.push_back(255);
    out.push_back(255);
    out.insert(out.end(), v4.begin(), v4.end());
    return out;
  }
  // Bytes before "::" go to head and those after it to tail; the gap is filled at the end.
  // "fd00::1" gives head {253, 0} and tail {0, 1}, with twelve zero bytes between them.
  std::vector<int64_t> head, tail;
  bool elided = false;
  size_t pos = 0;
  if (pf_starts(t, "::")) {
    elided = true;
    pos = 2;
  } else if (t[0] == ':') {
    return {};
  }
  while (pos < t.size()) {
    size_t end = t.find(':', pos);
    if (end == std::string_view::npos) end = t.size();
    std::string_view group = t.substr(pos, end - pos);
    if (group.empty()) return {};
    std::vector<int64_t>& to = elided ? tail : head;
    if (group.find('.') != std::string_view::npos) {
      if (end != t.size()) return {};
      std::vector<int64_t> v4 = pf_v4(group);
      if (v4.empty()) return {};
      to.insert(to.end(), v4.begin(), v4.end());
    } else {
      // At most four hex digits keeps v within 16 bits, so it splits into exactly two bytes.
      if (group.size() > 4) return {};
      int64_t v = 0;
      for (char c : group) {
        int h = hex_value(c);
        if (h < 0) return {};
        v = v * 16 + h;
      }
      to.push_back(v >> 8);
      to.push_back(v & 255);
    }
    pos = end;
    if (pos == t.size()) break;
    // A second colon right after the group's own marks the "::", which may occur once. At the
    // text's end it is fine ("fd00::"), while a single trailing colon is an error.
    if (pos + 1 < t.size() && t[pos + 1] == ':') {
      if (elided) return {};
      elided = true;
      pos += 2;
      if (pos == t.size()) break;
    } else {
      ++pos;
      if (pos == t.size()) return {};
    }
  }
  size_t n = head.size() + tail.size();
  // "::" has to stand for at least one group, so the written ones fill 14 bytes at most; without
  // it all 16 must be written.
  if (elided ? n > 14 : n != 16) return {};
  std::vector<int64_t> out = head;
  out.resize(16 - tail.size(), 0);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Gives 17 values, the 16 address bytes and the prefix length, or an empty list on failure.
// Without a "/" the prefix covers the whole address.
std::vector<int64_t> pf_cidr(std::string_view t) {
  size_t slash = t.rfind('/');
  std::string_view a = slash == std::string_view::npos ? t : t.substr(0, slash);
  std::vector<int64_t> out = pf_addr(a);
  if (out.size() != 16) return {};
  bool v4 = a.find(':') == std::string_view::npos;
  int64_t prefix = v4 ? 32 : 128;
  if (slash != std::string_view::npos) {
    int64_t p = digits_value(t.substr(slash + 1), 3);
    if (p < 0 || p > prefix) return {};
    prefix = p;
  }
  out.push_back(v4 ? prefix + 96 : prefix);
  return out;
}

// Gives a low and a high port, or an empty list. "443" becomes {443, 443}; "80-" fails on its
// empty second part, and "90-80" because the range runs backwards. Port 0 passes here and is
// judged by pf_net_rule.
std::vector<int64_t> pf_ports(std::string_view t) {
  std::vector<std::string_view> parts = split_at(t, '-');
  if (parts.size() > 2) return {};
  std::vector<int64_t> out;
  for (std::string_view p : parts) {
    int64_t v = digits_value(p, 5);
    if (v < 0 || v > 65535) return {};
    out.push_back(v);
  }
  if (out.size() == 1) out.push_back(out[0]);
  if (out[0] > out[1]) return {};
  return out;
}

namespace {

int64_t pf_pow2(int64_t n) {
  int64_t v = 1;
  for (int64_t i = 0; i < n; ++i) v *= 2;
  return v;
}

bool bits_past_prefix(const std::vector<int64_t>& a) {
  int64_t prefix = a[16];
  for (int64_t k = 0; k < 16; ++k) {
    int64_t r = prefix - 8 * k;
    int64_t b = a[static_cast<size_t>(k)];
    if (r >= 8) continue;
    if (r <= 0) {
      if (b != 0) return true;
    } else if ((b & (pf_pow2(8 - r) - 1)) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void pf_host_ok(PfLoad& L, int64_t node) {
  const std::string H = text_of(L, node);
  auto fail = [&](const std::string& m) { pf_err(L, node, "E1003", m); };
  if (pf_kind(L.p, node) != PF_STR) fail("a host pattern is a string: \"" + H + "\"");
  if (H.empty() || H.size() > 253) fail("a host name is 1 to 253 characters: \"" + H + "\"");
  if (H.back() == '.') fail("a host name has no trailing dot: " + H);
  size_t label_start = 0;
  bool first = true;
  // Runs one step past the last byte, so that the final label is checked like one that ends at a
  // dot.
  for (size_t i = 0; i <= H.size(); ++i) {
    // pf_host_match compares bytes without folding case, so a capital in the pattern would keep it
    // from matching a lowercase name.
    if (i < H.size() && is_upper(H[i])) fail("host names are written in lowercase: " + H);
    if (i < H.size() && H[i] != '.') continue;
    std::string_view label = std::string_view(H).substr(label_start, i - label_start);
    // A wildcard counts only as the entire first label; "a*.example.com" and "a.*.com" go to the
    // other branch and fail on the "*".
    if (first && (label == "*" || label == "**")) {
      if (i == H.size())
        fail("a pattern needs a domain after its " + std::string(label) + " (" +
             std::string(label) + ".example.com): " + H);
    } else {
      // Comes before the hyphen test because front() and back() need a label that is not empty.
      if (label.empty() || label.size() > 63) fail("a label is 1 to 63 characters: " + H);
      bool good = label.front() != '-' && label.back() != '-';
      for (char c : label) good = good && (is_lower(c) || is_digit(c) || c == '-');
      if (!good)
        fail(
            "a label is letters, digits and inner hyphens (* or ** only as the first label; "
            "IDNs as xn--): " +
            H);
    }
    first = false;
    label_start = i + 1;
  }
}

// A rule is built in a local record and added to the profile after all its forms have passed.
// Host, ip and port values add up within a rule, but the port form itself may be given once.
void pf_net_rule(PfLoad& L, int64_t rule) {
  Profile& p = L.p;
  const std::string K = pf_head(p.nodes, rule);
  std::vector<int64_t> items = pf_items(p.nodes, rule);
  if (K == "resolver") {
    pf_once(L, "resolver", rule);
    // Two shapes: (resolver (ip ...)) lists addresses, and everything else has to be one of the
    // words below.
    if (items.size() == 2 && pf_head(p.nodes, items[1]) == "ip") {
      p.resolver = "ip";
      std::vector<int64_t> ips = pf_items(p.nodes, items[1]);
      if (ips.size() < 2)
        pf_err(L, items[1], "E1002", "(resolver (ip \"1.1.1.1\" ...)): no address");
      for (size_t i = 1; i < ips.size(); ++i) {
        std::vector<int64_t> a =
            pf_kind(p, ips[i]) == PF_STR ? pf_cidr(text_of(L, ips[i])) : std::vector<int64_t>{};
        // The stored prefix is 128 for a single address of either family, so this one number tells
        // an address from a range.
        if (a.size() != 17 || a[16] != 128)
          pf_err(L, ips[i], "E1003",
                 "a resolver is one address (a string, no /prefix): " + pf_src(p, ips[i]));
        p.resolver_ips.push_back(text_of(L, ips[i]));
      }
      return;
    }
    p.resolver = pf_word(L, rule, {"system", "none"});
    return;
  }
  if (K != "connect" && K != "listen" && K != "udp")
    pf_err(L, rule, "E1002",
           "unknown net rule " + (K.empty() ? pf_src(p, rule) : K) +
               " (the rules: connect, listen, udp, resolver)");
  NetRule r;
  r.kind = K;
  r.node = rule;
  int64_t port_item = -1;
  for (size_t i = 1; i < items.size(); ++i) {
    int64_t item = items[i];
    std::string h = pf_head(p.nodes, item);
    std::vector<int64_t> vals = pf_items(p.nodes, item);
    if (h == "host") {
      if (K == "listen")
        pf_err(L, item, "E1003", "listen takes (ip ...) local addresses, not host names");
      if (vals.size() < 2) pf_err(L, item, "E1002", "(host \"name\" ...): no name");
      for (size_t j = 1; j < vals.size(); ++j) {
        pf_host_ok(L, vals[j]);
        r.hosts.push_back(text_of(L, vals[j]));
      }
    } else if (h == "ip") {
      if (vals.size() < 2) pf_err(L, item, "E1002", "(ip \"address/prefix\" ...): no address");
      for (size_t j = 1; j < vals.size(); ++j) {
        std::string t = text_of(L, vals[j]);
        // Tested before pf_cidr so that a zone gets its own message and not the general one about
        // addresses.
        if (t.find('%') != std::string::npos)
          pf_err(L, vals[j], "E1003", "an address has no zone (%...): " + t);
        std::vector<int64_t> a =
            pf_kind(p, vals[j]) == PF_STR ? pf_cidr(t) : std::vector<int64_t>{};
        if (a.size() != 17)
          pf_err(L, vals[j], "E1003",
                 "not an address or range (\"10.0.0.0/8\", \"fd00::/8\", \"127.0.0.1\"): " +
                     pf_src(p, vals[j]));
        if (bits_past_prefix(a))
          pf_err(L, vals[j], "E1003",
                 t + " has bits set past its prefix (write the range's first address)");
        r.ips.push_back(t);
        // addrs is flat: the values for ips[k] start at 17 * k. Both lists must therefore grow
        // together and in the same order.
        r.addrs.insert(r.addrs.end(), a.begin(), a.end());
      }
    } else if (h == "port") {
      if (port_item >= 0)
        pf_err(L, item, "E1003",
               "(port ...) is set twice in one rule (first at " + pf_where(p, port_item) + ")");
      if (vals.size() < 2) pf_err(L, item, "E1002", "(port 443 8000-8099 ...): no port");
      for (size_t j = 1; j < vals.size(); ++j) {
        std::vector<int64_t> pr =
            pf_kind(p, vals[j]) == PF_ATOM ? pf_ports(text_of(L, vals[j])) : std::vector<int64_t>{};
        if (pr.size() != 2)
          pf_err(L, vals[j], "E1003",
                 "a port is 0 to 65535, or a range lo-hi: " + pf_src(p, vals[j]));
        if (pr[0] == 0 && K != "listen")
          pf_err(L, vals[j], "E1003", "port 0 (any free port) is only for listen");
        // port_lo[i] and port_hi[i] form one range, so the two are pushed as a pair.
        r.port_lo.push_back(pr[0]);
        r.port_hi.push_back(pr[1]);
      }
      port_item = item;
    } else if (h == "from") {
      if (K != "udp") pf_err(L, item, "E1002", "(from any) is for udp rules only");
      pf_word(L, item, {"any"});
      r.from_any = 1;
    } else {
      pf_err(L, item, "E1002",
             "in a (" + K + " ...) rule: (host ...), (ip ...), (port ...)" +
                 (K == "udp" ? ", (from any)" : "") + ", not " + pf_src(p, item));
    }
  }
  // A rule without a (port ...) form is accepted with empty port lists, but one without a host or
  // an address is not.
  if (r.hosts.empty() && r.ips.empty())
    pf_err(L, rule, "E1002",
           "a (" + K + " ...) rule names what it reaches: (host ...) or (ip ...)");
  p.net_rules.push_back(std::move(r));
}

// ---- process rules --------------------------------------------------------------

namespace {

void pf_exec(PfLoad& L, int64_t rule, const std::vector<int64_t>& items) {
  Profile& p = L.p;
  if (items.size() < 2) pf_err(L, rule, "E1002", "(exec \"/path/to/program\" ...): no program");
  size_t lists = 0;
  // The count of lists tells the two shapes apart: none means plain programs, all means the forms
  // of one rule, and a mix is refused.
  for (size_t i = 1; i < items.size(); ++i) lists += pf_kind(p, items[i]) == PF_LIST;
  if (lists == 0) {
    for (size_t i = 1; i < items.size(); ++i) {
      // This also refuses an atom, since a glob has to be a string.
      pf_glob_check(L, items[i], true);
      ExecRule e;
      e.program = text_of(L, items[i]);
      e.node = items[i];
      p.exec_rules.push_back(std::move(e));
    }
    return;
  }
  if (lists != items.size() - 1)
    pf_err(L, rule, "E1002",
           "an (exec ...) is either programs (\"/usr/bin/git\" ...) or one program's forms "
           "((path ...) (args ...)): write one for each");
  ExecRule rec;
  rec.node = rule;
  int64_t path = -1;
  // Programs are collected first and turned into rules after the loop, so the forms may come in
  // any order and (args ...) applies even when written last.
  std::vector<int64_t> unconfined;
  for (size_t i = 1; i < items.size(); ++i) {
    int64_t f = items[i];
    std::string h = pf_head(p.nodes, f);
    std::vector<int64_t> fi = pf_items(p.nodes, f);
    if (h == "path") {
      if (path >= 0) pf_err(L, f, "E1003", "(path ...) is set twice in one (exec ...)");
      path = pf_one_str(L, f, "/path/to/program");
      pf_glob_check(L, path, true);
    } else if (h == "unconfined") {
      if (fi.size() < 2) pf_err(L, f, "E1002", "(unconfined \"/path\" ...): no program");
      for (size_t j = 1; j < fi.size(); ++j) {
        pf_glob_check(L, fi[j], true);
        unconfined.push_back(fi[j]);
      }
    } else if (h == "args") {
      if (rec.args_given) pf_err(L, f, "E1003", "(args ...) is set twice in one (exec ...)");
      // Keeps (args) with no globs apart from a rule without an args form; the list is empty in
      // both cases.
      rec.args_given = 1;
      for (size_t j = 1; j < fi.size(); ++j) {
        if (pf_kind(p, fi[j]) != PF_STR)
          pf_err(L, fi[j], "E1003", "an argument's glob is a string: " + pf_src(p, fi[j]));
        pf_plain(L, fi[j]);
        rec.args.push_back(text_of(L, fi[j]));
      }
    } else if (h == "path-env") {
      // A non-empty value is proof of an earlier form, because an empty PATH is refused below.
      if (!rec.path_env.empty())
        pf_err(L, f, "E1003", "(path-env ...) is set twice in one (exec ...)");
      int64_t s = pf_one_str(L, f, "/usr/bin:/bin");
      pf_plain(L, s);
      std::string v = text_of(L, s);
      // Every directory must be absolute: an empty or relative entry would
      // let a started program be found from its working directory.
      bool ok = !v.empty();
      // split_at keeps empty parts, so "/usr/bin:" and "/usr/bin::/bin" both show an empty
      // directory here and fail.
      for (std::string_view dir : split_at(v, ':')) ok = ok && !dir.empty() && dir[0] == '/';
      if (!ok) pf_err(L, s, "E1003", "PATH's directories are absolute: " + v);
      rec.path_env = v;
    } else {
      pf_err(L, f, "E1002",
             "in an (exec ...): (path ...), (args ...), (path-env ...), (unconfined ...), not " +
                 pf_src(p, f));
    }
  }
  if (path < 0 && unconfined.empty())
    pf_err(L, rule, "E1002",
           "an (exec ...) with forms names its program: (path \"/usr/bin/git\")");
  if (path >= 0 && !unconfined.empty())
    pf_err(L, rule, "E1002",
           "(path ...) and (unconfined ...) in one (exec ...): write one for each");
  if (path >= 0) {
    rec.program = text_of(L, path);
    // Points at the program's string, not the whole rule, as in the short shape.
    rec.node = path;
    p.exec_rules.push_back(std::move(rec));
    return;
  }
  for (int64_t u : unconfined) {
    // Each program gets a full copy of the shared args and path_env, so rec must stay intact here
    // and is not moved from.
    ExecRule e = rec;
    e.program = text_of(L, u);
    e.unconfined = 1;
    e.node = u;
    p.exec_rules.push_back(std::move(e));
  }
}

}  // namespace

void pf_proc_rule(PfLoad& L, int64_t rule) {
  Profile& p = L.p;
  std::string head = pf_head(p.nodes, rule);
  std::vector<int64_t> items = pf_items(p.nodes, rule);
  if (head == "exec") {
    pf_exec(L, rule, items);
  } else if (head == "env") {
    if (items.size() < 2) pf_err(L, rule, "E1002", "(env \"NAME\" ...): no variable");
    for (size_t i = 1; i < items.size(); ++i) {
      std::string t = text_of(L, items[i]);
      bool ok = pf_kind(p, items[i]) == PF_STR && !t.empty();
      // Stops at the first bad character, and is skipped altogether when the kind or the emptiness
      // test has failed.
      for (size_t j = 0; ok && j < t.size(); ++j) {
        char c = t[j];
        // "*" may stand anywhere in the name, the first place included; a digit may not come
        // first.
        ok = is_upper(c) || is_lower(c) || c == '_' || c == '*' || (j > 0 && is_digit(c));
      }
      if (!ok)
        pf_err(L, items[i], "E1003",
               "a variable's name (a string: letters, digits, _, and * for any): " +
                   pf_src(p, items[i]));
      p.env_rules.push_back(t);
    }
  } else if (head == "signal") {
    pf_once(L, "signal", rule);
    p.signal = pf_word(L, rule, {"none", "children"});
  } else if (head == "inherit-fd") {
    if (items.size() < 2) pf_err(L, rule, "E1002", "(inherit-fd 3 ...): no descriptor");
    for (size_t i = 1; i < items.size(); ++i) {
      // Anything that is not a plain number becomes -1, so the one range test below covers wrong
      // kinds too.
      int64_t v = pf_kind(p, items[i]) == PF_ATOM ? pf_int(text_of(L, items[i])) : -1;
      if (v < 3 || v > 1023)
        pf_err(L, items[i], "E1003",
               "an inherited descriptor is 3 to 1023 (0-2 are the streams, always kept): " +
                   pf_src(p, items[i]));
      p.inherit_fds.push_back(v);
    }
  } else {
    pf_err(L, rule, "E1002",
           "unknown process rule " + (head.empty() ? pf_src(p, rule) : head) +
               " (the rules: exec, env, signal, inherit-fd)");
  }
}

// ---- budgets and events -------------------------------------------------------------

int64_t pf_int(std::string_view t) { return digits_value(t, 15); }

// Bytes, or -1. "64M" gives 64 * 1048576 = 67108864. Only one capital K, M or G is taken as the
// unit, and a unit without a number fails in pf_int.
int64_t pf_size(std::string_view t) {
  if (t.empty()) return -1;
  int64_t unit = 1;
  char last = t.back();
  if (last == 'K' || last == 'M' || last == 'G') {
    unit = last == 'K' ? 1024 : last == 'M' ? 1048576 : 1073741824;
    t.remove_suffix(1);
  }
  int64_t n = pf_int(t);
  // Dividing the limit of 2^52 by the unit tests the product before it is made, so the
  // multiplication cannot overflow. With G the largest number is 4194304.
  if (n < 0 || n > 4503599627370496 / unit) return -1;
  return n * unit;
}

// Nanoseconds, or -1; "500ms" gives 500000000. A unit is required, so a bare "30" fails.
int64_t pf_duration(std::string_view t) {
  static constexpr std::pair<std::string_view, int64_t> kUnits[] = {
      {"ms", 1000000}, {"s", 1000000000}, {"m", 60000000000}, {"h", 3600000000000}};
  // The order matters: "ms" must come before "s", because "500ms" also ends in "s" and the
  // leftover "500m" is no number. The first suffix that fits decides, with no second try.
  for (const auto& [suffix, mult] : kUnits) {
    if (!pf_ends(t, suffix)) continue;
    int64_t n = pf_int(t.substr(0, t.size() - suffix.size()));
    // Tested by division, as in pf_size: the limit allows up to 1111111 hours, and the product
    // stays inside int64_t.
    if (n < 0 || n > 4000000000000000000 / mult) return -1;
    return n * mult;
  }
  return -1;
}

namespace {

std::string pf_if(bool cond, const std::string& text) { return cond ? text : ""; }

// Stores a budget's value and the node that set it. The kind "size" or "count" picks the reader
// and any other text means a duration. Errors about the value point at the value; a repeat is
// reported at the form.
void pf_set_budget(PfLoad& L, int id, int64_t value, const std::string& kind, int64_t at) {
  Profile& p = L.p;
  const std::string name(PF_BUDGET_NAMES[static_cast<size_t>(id)]);
  // The node column doubles as the mark for "already set", with -1 for not yet.
  if (p.budget_nodes[static_cast<size_t>(id)] != -1)
    pf_err(L, at, "E1003",
           name + " is set twice (first at " + pf_where(p, p.budget_nodes[static_cast<size_t>(id)]) +
               ")");
  // flash and ram have no "unlimited": the word falls through to pf_size, which refuses it.
  const bool sized = id != PB_FLASH && id != PB_RAM;
  std::string t = text_of(L, value);
  int64_t v = 0;
  if (pf_kind(p, value) == PF_ATOM && t == "unlimited" && sized) {
    // The readers return -1 on failure and that is refused, so a number stored below cannot be
    // mistaken for the negative markers.
    v = PF_UNLIMITED;
  } else if (pf_kind(p, value) == PF_ATOM) {
    if (kind == "size") {
      v = pf_size(t);
      if (v < 0)
        pf_err(L, value, "E1003",
               name + " is a size: bytes, or K, M, G (1024s): 64M, 512K, " +
                   pf_if(sized, "unlimited; ") + "not " + t);
    } else if (kind == "count") {
      v = pf_int(t);
      if (v < 0) pf_err(L, value, "E1003", name + " is a count (or unlimited), not " + t);
      if (v == 0 && id == PB_THREADS) pf_err(L, value, "E1003", "threads is at least 1 (main's)");
    } else {
      v = pf_duration(t);
      // Unlike a size or most counts, a duration of 0 is refused together with a failed read.
      if (v < 1)
        pf_err(L, value, "E1003",
               name + " is a duration: 500ms, 30s, 5m, 2h, or unlimited; not " + t);
    }
  } else {
    pf_err(L, value, "E1003", name + " is a value (an atom), not " + pf_src(p, value));
  }
  p.budget_values[static_cast<size_t>(id)] = v;
  p.budget_nodes[static_cast<size_t>(id)] = at;
}

void pf_cpu(PfLoad& L, int64_t item, const std::vector<int64_t>& items) {
  Profile& p = L.p;
  pf_once(L, "cpu", item);
  bool pct = false, window = false;
  for (size_t i = 1; i < items.size(); ++i) {
    int64_t e = items[i];
    std::string h = pf_head(p.nodes, e);
    std::vector<int64_t> ei = pf_items(p.nodes, e);
    // Exactly one value per form, which makes ei[1] below valid.
    if (ei.size() != 2) pf_err(L, e, "E1002", "expected (" + h + " VALUE)");
    std::string t = text_of(L, ei[1]);
    if (h == "max-pct") {
      int64_t v = pf_int(t);
      if (v < 1 || v > 100)
        pf_err(L, ei[1], "E1003", "max-pct is a percentage of one CPU, 1 to 100: not " + t);
      p.cpu_max_pct = v;
      pct = true;
    } else if (h == "window") {
      int64_t v = pf_duration(t);
      if (v < 1) pf_err(L, ei[1], "E1003", "a window is a duration (10ms), not " + t);
      p.cpu_window = v;
      window = true;
    } else if (h == "on-exceed") {
      p.cpu_on_exceed = pf_word(L, e, {"throttle", "trap"});
    } else {
      pf_err(L, e, "E1002",
             "in (cpu ...): (max-pct N) (window D) (on-exceed throttle | trap), not " +
                 pf_src(p, e));
    }
  }
  // (on-exceed ...) may be left out, in which case the profile's default of "throttle" stays.
  if (!pct || !window)
    pf_err(L, item, "E1002", "a cpu share needs both (max-pct N) and (window D)");
}

void pf_events(PfLoad& L, int64_t item, const std::vector<int64_t>& items) {
  Profile& p = L.p;
  pf_once(L, "events", item);
  p.events_node = item;
  // The form that named the destination; it serves both to catch a second one and to show that one
  // was given.
  int64_t to = -1;
  for (size_t i = 1; i < items.size(); ++i) {
    int64_t e = items[i];
    std::string h = pf_head(p.nodes, e);
    std::vector<int64_t> ei = pf_items(p.nodes, e);
    if (ei.size() != 2) pf_err(L, e, "E1002", "expected (" + h + " VALUE)");
    int64_t v = ei[1];
    if (h == "to") {
      // One destination: the policy text carries either a path or a
      // descriptor, never both.
      if (to >= 0)
        pf_err(L, e, "E1003",
               "(to ...) is set twice in (events ...) (first at " + pf_where(p, to) + ")");
      if (pf_kind(p, v) == PF_STR) {
        pf_plain(L, v);
        p.events_path = text_of(L, v);
        // An empty events_path is the field's state when no file is named, so it cannot also be a
        // destination.
        if (p.events_path.empty()) pf_err(L, v, "E1003", "the stream's file is a path");
      } else if (pf_head(p.nodes, v) == "fd") {
        std::vector<int64_t> fd = pf_items(p.nodes, v);
        // The size is tested before fd[1] is read; a wrong count and a bad number both become -1
        // and fail the next test.
        int64_t n = fd.size() == 2 ? pf_int(text_of(L, fd[1])) : -1;
        if (n < 3) pf_err(L, v, "E1003", "(fd N): an inherited descriptor, 3 or more");
        p.events_fd = n;
      } else {
        pf_err(L, v, "E1003", "(to \"PATH\") or (to (fd N)), not " + pf_src(p, v));
      }
      to = e;
    } else if (h == "every") {
      int64_t d = pf_duration(text_of(L, v));
      // 1ms in nanoseconds. A failed read gives -1, which this test catches too; the same goes for
      // step below.
      if (d < 1000000)
        pf_err(L, v, "E1003", "every is a duration, 1ms or more (100ms), not " + pf_src(p, v));
      p.events_every_ns = d;
    } else if (h == "step") {
      int64_t s = pf_size(text_of(L, v));
      if (s < 4096) pf_err(L, v, "E1003", "step is a size, 4K or more (1M), not " + pf_src(p, v));
      p.events_step = s;
    } else {
      pf_err(L, e, "E1002",
             "in (events ...): (to \"PATH\") or (to (fd N)), (every D), (step SIZE); not " +
                 pf_src(p, e));
    }
  }
  // every and step may be missing and then keep the defaults of 100ms and 1 MiB; a destination has
  // no default.
  if (to < 0)
    pf_err(L, item, "E1002",
           "events needs (to \"PATH\") or (to (fd N)): where the stream goes");
}

}  // namespace

void pf_budget(PfLoad& L, int64_t item) {
  Profile& p = L.p;
  // The budgets written as (name VALUE). The three lifetime clocks are absent because they are
  // written inside a (lifetime ...) form.
  static constexpr std::pair<std::string_view, int> kPlain[] = {
      {"flash", PB_FLASH},        {"ram", PB_RAM},          {"heap", PB_HEAP},
      {"stack", PB_STACK},        {"disk-write", PB_DISK},  {"net-bytes", PB_NET},
      {"open-files", PB_FILES},   {"processes", PB_PROCS},  {"threads", PB_THREADS},
      {"gpu-batch", PB_GPU_BATCH}};
  std::string head = pf_head(p.nodes, item);
  std::vector<int64_t> items = pf_items(p.nodes, item);
  for (const auto& [name, id] : kPlain) {
    if (head != name) continue;
    if (items.size() != 2) pf_err(L, item, "E1002", "expected (" + head + " VALUE)");
    // Anything that is neither the duration nor one of the three counts is read as a size.
    const char* kind = id == PB_GPU_BATCH ? "duration"
                       : (id == PB_FILES || id == PB_PROCS || id == PB_THREADS) ? "count"
                                                                                 : "size";
    pf_set_budget(L, id, items[1], kind, item);
    return;
  }
  if (head == "lifetime") {
    if (items.size() < 2)
      pf_err(L, item, "E1002",
             "expected (lifetime 30s) or (lifetime (wall 30s) (cpu 10s) (gpu 5s))");
    // The short form (lifetime 30s) sets the wall clock, exactly as (lifetime (wall 30s)) does, so
    // giving both is reported as set twice.
    if (items.size() == 2 && pf_kind(p, items[1]) == PF_ATOM) {
      pf_set_budget(L, PB_WALL, items[1], "duration", item);
      return;
    }
    for (size_t i = 1; i < items.size(); ++i) {
      int64_t c = items[i];
      std::string h = pf_head(p.nodes, c);
      std::vector<int64_t> ci = pf_items(p.nodes, c);
      int id = h == "wall" ? PB_WALL : h == "cpu" ? PB_CPU : h == "gpu" ? PB_GPU : -1;
      if (ci.size() != 2 || id < 0)
        pf_err(L, c, "E1002",
               "a lifetime's clocks are (wall D), (cpu D) and (gpu D), not " + pf_src(p, c));
      // The clock's own form is passed as the place, so a repeated clock is reported there and not
      // at the whole lifetime form.
      pf_set_budget(L, id, ci[1], "duration", c);
    }
    return;
  }
  if (head == "cpu") return pf_cpu(L, item, items);
  if (head == "events") return pf_events(L, item, items);
  // Reached when no name fits; a form without a head is quoted as written, since it has no name to
  // show.
  pf_err(L, item, "E1002",
         "unknown budget " + (head.empty() ? pf_src(p, item) : head) +
             " (the budgets: flash, ram, lifetime, cpu, gpu-batch, heap, stack, disk-write, "
             "net-bytes, open-files, processes, threads, events)");
}

}  // namespace kvc
