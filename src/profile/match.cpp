// Matching: globs against paths component by component, host patterns
// against names, and the values of a profile's variables.
#include <unistd.h>

#include "profile/checks.h"
#include "support/files.h"
#include "support/target.h"

namespace kvc {

namespace {

char pf_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_byte(char a, char b, bool fold) { return a == b || (fold && pf_lower(a) == pf_lower(b)); }

bool same_comp(std::string_view a, std::string_view b, bool fold) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_byte(a[i], b[i], fold)) return false;
  return true;
}

// A value from the environment: trailing "/" removed; it counts only as an
// absolute path other than "/".
std::string env_path(const std::string& v) {
  std::string t = v;
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  if (t.empty() || t[0] != '/' || t == "/") return "";
  return t;
}

}  // namespace

// Empty pieces are dropped, so leading, doubled and trailing slashes leave no trace: "/a//b/"
// gives {a, b}, and "/" gives an empty list.
std::vector<std::string> pf_split(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Remembers just the latest "*". On a mismatch the match restarts right after that star with one
// more byte of text given to it, so no recursion is needed. For "a*b" against "axbb" the star
// takes nothing, then "x", then "xb", and the last try succeeds.
bool pf_match_comp(std::string_view pat, std::string_view text, bool fold) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p;
      mark = t;
      ++p;
    } else if (p < pat.size() && pat[p] == '?') {
      // "?" takes a whole UTF-8 character: after its first byte, the continuation bytes (10xxxxxx)
      // are skipped as well.
      ++p;
      ++t;
      while (t < text.size() && (static_cast<unsigned char>(text[t]) & 0xC0) == 0x80) ++t;
    } else if (p < pat.size() && same_byte(pat[p], text[t], fold)) {
      ++p;
      ++t;
    } else {
      if (star == std::string_view::npos) return false;
      p = star + 1;
      t = mark + 1;
      mark = t;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// Whether pattern components from pi on match path components from ti on.
// "**" takes any run of whole components. Computed row by row from the
// pattern's end, so the work is the product of the two lengths however
// many "**" the pattern holds.
bool pf_match_parts(const std::vector<std::string>& pat, size_t pi,
                    const std::vector<std::string>& path, size_t ti, bool fold) {
  if (pi > pat.size() || ti > path.size()) return false;
  const size_t n = path.size();
  // next[j] tells whether the pattern components after the current one match the path from j on;
  // row is the same with the current one included. Two rows are enough because a row depends on
  // itself and the one after it.
  std::vector<char> next(n + 1, 0), row(n + 1, 0);
  next[n] = 1;  // the pattern used up matches only the path used up
  for (size_t i = pat.size(); i-- > pi;) {
    const bool globstar = pat[i] == "**";
    for (size_t j = n + 1; j-- > ti;) {
      // "**" either takes nothing (next[j]) or takes path[j] and stays in force (row[j + 1]),
      // which is why j runs downwards. So {"a", "**"} matches {"a"} as well as {"a", "b", "c"}.
      if (globstar) row[j] = next[j] || (j < n && row[j + 1]);
      else row[j] = j < n && next[j + 1] && pf_match_comp(pat[i], path[j], fold);
    }
    std::swap(row, next);
  }
  return next[ti] != 0;
}

// The glob's brace groups, read once from left to right; the leftmost
// group varies slowest. A "{" without a later "}" is an ordinary byte.
std::vector<std::string> pf_expand(std::string_view glob) {
  // Starts with one empty string, not an empty list, because each group multiplies what is there.
  // For "a{b,c}d" the list goes from {""} to {"ab", "ac"} and then to {"abd", "acd"}.
  std::vector<std::string> out(1);
  size_t pos = 0;
  for (;;) {
    size_t open = glob.find('{', pos);
    size_t close = open == std::string_view::npos ? open : glob.find('}', open + 1);
    if (close == std::string_view::npos) {
      for (std::string& r : out) r.append(glob.substr(pos));
      return out;
    }
    std::string_view lit = glob.substr(pos, open - pos);
    std::vector<std::string_view> alts;
    size_t a = open + 1;
    for (;;) {
      size_t comma = glob.find(',', a);
      if (comma == std::string_view::npos || comma > close) {
        alts.push_back(glob.substr(a, close - a));
        break;
      }
      alts.push_back(glob.substr(a, comma - a));
      a = comma + 1;
    }
    if (alts.size() == 1) {
      for (std::string& r : out) r.append(lit).append(alts[0]);
    } else {
      std::vector<std::string> grown;
      grown.reserve(out.size() * alts.size());
      for (const std::string& r : out)
        for (std::string_view alt : alts) {
          std::string g = r;
          g.append(lit).append(alt);
          grown.push_back(std::move(g));
        }
      out = std::move(grown);
    }
    pos = close + 1;
  }
}

bool pf_glob_match(std::string_view glob, std::string_view path, bool fold) {
  std::vector<std::string> parts = pf_split(path);
  for (const std::string& e : pf_expand(glob))
    if (pf_match_parts(pf_split(e), 0, parts, 0, fold)) return true;
  return false;
}

bool pf_host_match(std::string_view pattern, std::string_view host) {
  // "**.example.com" takes the domain itself and names at any depth below it. The test for a dot
  // keeps "badexample.com" out.
  if (pf_starts(pattern, "**.")) {
    std::string_view domain = pattern.substr(3);
    return host == domain ||
           (host.size() > domain.size() && pf_ends(host, domain) &&
            host[host.size() - domain.size() - 1] == '.');
  }
  if (pf_starts(pattern, "*.")) {
    // The suffix keeps its dot and exactly one non-empty label may stand before it:
    // "*.example.com" takes "a.example.com" but neither "example.com" nor "a.b.example.com".
    std::string_view suffix = pattern.substr(1);
    return host.size() > suffix.size() && pf_ends(host, suffix) &&
           host.substr(0, host.size() - suffix.size()).find('.') == std::string_view::npos;
  }
  return host == pattern;
}

std::string pf_var_value_on(const Profile& p, const std::string& name, bool macos_host) {
  // A declared value wins over the environment and is returned as stored, without passing through
  // env_path.
  for (size_t i = 0; i < p.var_names.size(); ++i)
    if (p.var_names[i] == name) return p.var_values[i];
  std::string v;
  const std::string home = env_or_empty("HOME");
  if (name == "HOME") {
    v = home;
  } else if (name == "CWD") {
    v = env_or_empty("PWD");
  } else if (name == "TMP") {
    v = env_or_empty("TMPDIR");
    if (v.empty()) v = "/tmp";
  } else if (name == "CONFIG" || name == "CACHE") {
    v = env_or_empty(name == "CONFIG" ? "XDG_CONFIG_HOME" : "XDG_CACHE_HOME");
    if (v.empty() && !home.empty()) {
      if (name == "CONFIG") v = home + (macos_host ? "/Library/Application Support" : "/.config");
      else v = home + (macos_host ? "/Library/Caches" : "/.cache");
    }
  }
  return env_path(v);
}

std::string pf_var_value(const Profile& p, const std::string& name) {
  return pf_var_value_on(p, name, os_of(host_target()) == "macos");
}

std::string pf_glob_declared(const Profile& p, const std::string& glob) {
  std::string name = pf_glob_var(glob);
  if (name.empty()) return glob;
  for (size_t i = 0; i < p.var_names.size(); ++i)
    if (p.var_names[i] == name) return p.var_values[i] + glob.substr(1 + name.size());
  return glob;
}

AbsGlob pf_glob_abs(const Profile& p, const std::string& glob) {
  AbsGlob g;
  std::string name = pf_glob_var(glob);
  std::string value;
  if (!name.empty()) {
    value = pf_var_value(p, name);
    // With HOME=/home/u, "$HOME/src" ends up as lead {home, u} and rest "/src". A bare "$HOME"
    // leaves rest empty, which matches the directory itself and nothing below it.
    g.rest = glob.substr(1 + name.size());
  } else if (pf_starts(glob, "./")) {
    value = pf_var_value(p, "CWD");
    g.rest = glob.substr(1);
  } else {
    g.valid = true;
    g.rest = glob;
    return g;
  }
  // The value is a path: its components are compared as they are, and
  // never read as glob syntax.
  value = value.empty() || value[0] != '/' ? "" : normalize_path(value);
  // valid is still false here. An empty lead with valid set would have the rest matched from the
  // root.
  if (value.empty() || value == "/") return g;
  g.valid = true;
  g.lead = pf_split(value);
  return g;
}

bool pf_abs_match(const AbsGlob& g, const std::vector<std::string>& path, bool fold) {
  if (!g.valid || g.lead.size() > path.size()) return false;
  for (size_t i = 0; i < g.lead.size(); ++i)
    if (!same_comp(g.lead[i], path[i], fold)) return false;
  for (const std::string& e : pf_expand(g.rest))
    if (pf_match_parts(pf_split(e), 0, path, g.lead.size(), fold)) return true;
  return false;
}

std::string pf_abs_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return normalize_path(path);
  std::string pwd = env_or_empty("PWD");
  if (pwd.empty() || pwd[0] != '/') pwd.clear();  // a relative PWD is no directory
  return normalize_path(pwd + "/" + path);
}

std::string pf_real_path(const std::string& path, bool follow) {
  std::string rest = path;
  if (rest.empty() || rest[0] != '/') {
    std::string pwd = env_or_empty("PWD");
    if (pwd.empty() || pwd[0] != '/') pwd.clear();
    rest = pwd + "/" + rest;
  }
  // done holds the resolved part without a trailing slash, empty for the root; rest from i on is
  // still to be walked.
  std::string done;
  int links = 0;
  size_t i = 0;
  char buf[4096];
  while (true) {
    while (i < rest.size() && rest[i] == '/') i++;
    if (i >= rest.size()) return done.empty() ? "/" : done;
    const size_t at = i;
    while (i < rest.size() && rest[i] != '/') i++;
    const std::string_view comp = std::string_view(rest).substr(at, i - at);
    if (comp == ".") continue;
    if (comp == "..") {
      // At the root there is no slash to find, so ".." stays at the root.
      const size_t slash = done.rfind('/');
      done = slash == std::string::npos ? "" : done.substr(0, slash);
      continue;
    }
    const std::string cand = done + "/" + std::string(comp);
    if (i < rest.size() || follow) {
      const ssize_t n = ::readlink(cand.c_str(), buf, sizeof buf);
      // readlink adds no terminator and does not report a cut target, so a result that fills the
      // buffer is not used. On failure, as for a plain directory or a missing name, the component
      // is kept as it is.
      if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
        if (++links > 32) return "";
        const std::string t(buf, static_cast<size_t>(n));
        // A relative target goes on from the link's own directory, because the link itself was not
        // added to done.
        if (t[0] == '/') done.clear();
        // comp is a view into rest, so it must not be read after this assignment.
        rest = t + "/" + rest.substr(i);
        i = 0;
        continue;
      }
    }
    done = cand;
  }
}

AbsGlob pf_glob_real(const AbsGlob& g) {
  if (!g.valid) return g;
  std::string whole;
  for (const std::string& c : g.lead) whole += "/" + c;
  whole += g.rest;
  size_t lit = 0, k = 0;
  for (; k < whole.size(); k++) {
    const char c = whole[k];
    if (c == '*' || c == '?' || c == '{') break;
    if (c == '/') lit = k;
  }
  if (k >= whole.size()) lit = whole.size();
  if (lit == 0) return g;
  const std::string real = pf_real_path(whole.substr(0, lit), true);
  // With too many links the glob is kept unresolved.
  if (real.empty()) return g;
  AbsGlob out;
  out.valid = true;
  out.lead = pf_split(real);
  out.rest = whole.substr(lit);
  return out;
}

}  // namespace kvc
