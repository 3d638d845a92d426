// The sections of a manifest after its identity keys: products, the
// platform lists and compile settings, targets with their budgets, the
// repository and the dependencies.
#include <string>
#include <unordered_map>

#include "pkg/manifest.h"
#include "pkg/pktext.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

// The options a product may list. The error message in products() spells them out again, so the
// two must change together.
constexpr std::string_view kProductOptions[] = {"--release", "-O0", "--verify", "-g"};

// Names an element in messages: at("products", 2) gives "products[2]".
std::string at(const std::string& list, size_t i) { return list + "[" + std::to_string(i) + "]"; }

}  // namespace

// ---- outputs and products ------------------------------------------------

bool ManifestReader::output(const std::string& place, const std::string& path,
                            const std::string& name) {
  const std::string example = "build/" + name;
  const std::string file_path = ": an output is a file path inside the package (such as \"" + example + "\")";
  if (path.find('\0') != std::string::npos) {
    perr("E0218", place + ": " + json_quote(path) +
                      " holds a NUL byte, where the system would end the name" + file_path);
    return false;
  }
  if (!pk_stays_inside(path)) {
    perr("E0218", place + ": " + json_quote(path) +
                      " lies outside the package: an output is a path inside it (such as \"" + example +
                      "\")");
    return false;
  }
  if (path.empty()) return true;
  // Only the part after the last slash decides whether a file is named: "build/tool" gives "tool",
  // "build/" gives an empty part and is refused, and a path without a slash is taken whole.
  const size_t slash = path.rfind('/');
  const std::string_view last =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (last.empty() || last == "." || last == "..") {
    perr("E0218", place + ": " + json_quote(path) + " names a directory, not a file" + file_path);
    return false;
  }
  return true;
}


// Fills p.products from the manifest. It relies on read_one having set p.name, p.entry and
// p.output, defaults included, since a manifest without a "products" key becomes a single product
// made from them. Problems inside an element are reported and the product is still appended, so
// later elements get checked too; only elements that are not objects are left out.
void ManifestReader::products(int64_t root, Package& p) {
  int64_t list = json_get(doc, root, "products");
  if (list < 0) {
    p.products.push_back(Product{p.name, p.entry, p.output, "", {}, {}, ""});
    return;
  }
  p.products_declared = 1;
  // Asks the document and not p, because p.entry and p.output already hold defaults by now and
  // would look as if they had been written.
  if (json_get(doc, root, "entry") >= 0 || json_get(doc, root, "output") >= 0)
    perr("E0218", "products: with products, each has its own entry and output (not the package)");
  if (json_kind(doc, list) != J_ARRAY || json_len(doc, list) == 0) {
    perr("E0218",
         "products: expected an array of products: { \"name\": \"tool\", \"entry\": \"src/tool.kv\" }");
    return;
  }
  p.products.reserve(static_cast<size_t>(json_len(doc, list)));
  std::unordered_map<std::string, int64_t> named;  // products so far by name
  std::unordered_map<std::string, size_t> outputs;  // the first product of each output
  size_t i = 0;
  // The index advances in the loop header, so it also moves past elements skipped with continue,
  // and messages name the position in the written array.
  for (int64_t e = json_first(doc, list); e >= 0; e = json_next(doc, e), ++i) {
    const std::string place = at("products", i);
    if (json_kind(doc, e) != J_OBJECT) {
      perr("E0218", place + ": expected an object (name, entry, output)");
      continue;
    }
    warn_keys(e, {"name", "entry", "output", "target", "os", "options", "fs_backend"}, place);
    Product pr;
    pr.name = get_str(e, "name", place + ".");
    pr.entry = get_str(e, "entry", place + ".");
    pr.output = get_str(e, "output", place + ".");
    pr.target = get_str(e, "target", place + ".");
    pr.os = strs(json_get(doc, e, "os"), place + ".os");
    pr.options = strs(json_get(doc, e, "options"), place + ".options");
    pr.fs_backend = get_str(e, "fs_backend", place + ".");
    // Manifests say "darwin" where a target's operating system is called "macos"; pk_for_os does
    // the matching translation for platform lists.
    for (const std::string& v : pr.os)
      if (v != "darwin" && v != "linux" && v != "windows")
        perr("E0218", place + ".os: " + json_quote(v) + " is not darwin, linux or windows");
    for (const std::string& v : pr.options) {
      bool ok = false;
      for (std::string_view o : kProductOptions) ok = ok || v == o;
      if (!ok)
        perr("E0218",
             place + ".options: " + json_quote(v) + " is not one of --release, -O0, --verify, -g");
    }
    if (!pk_good_name(pr.name))
      perr("E0218", place +
                        ".name: a product needs a name: letters, digits, - and _, starting with a "
                        "letter (" +
                        json_quote(pr.name) + ")");
    // The number of products before this one with the same name; the count is raised after it is
    // read.
    const int64_t earlier = named[pr.name]++;
    // One report for each earlier namesake: the third product called "tool" finds earlier == 2 and
    // is reported twice, so the total equals the number of clashing pairs.
    for (int64_t k = earlier; k > 0; --k)
      perr("E0218", place + ".name: two products are named " + json_quote(pr.name));
    if (pr.entry.empty()) perr("E0218", place + ".entry: a product needs its entry");
    // Two products writing one file: the later build would replace the
    // earlier one's program. (A product named like an earlier one, with
    // no output of its own, is already reported by its name.)
    const bool usable =
        output(place + ".output", pr.output, pr.name) && (!pr.output.empty() || earlier == 0);
    // The default goes in after output() has run and after usable was worked out, since both need
    // to know whether the manifest gave an output.
    if (pr.output.empty()) pr.output = "build/" + pr.name;
    // emplace keeps the first entry for a path, so first->second stays the array index of the
    // product that claimed it. Defaults take part as well: if product 0 is "a" with no output, it
    // claims "build/a", and a product 1 that writes "build/a" is reported against products[0].
    auto [first, fresh] = outputs.emplace(normalize_path(pr.output), i);
    if (usable && !fresh)
      perr("E0218", place + ".output: " + json_quote(pr.output) + " is also the output of " +
                        at("products", first->second) + ": each product writes a file of its own");
    p.products.push_back(std::move(pr));
  }
  // The first product stands for the package where a single entry and output are wanted. If no
  // element was an object, the values set by read_one remain.
  if (!p.products.empty()) {
    p.entry = p.products[0].entry;
    p.output = p.products[0].output;
  }
}

// ---- platform lists and compile settings ---------------------------------

std::vector<std::string> pk_for_os(const PlatformLists& lists, std::string_view os) {
  // Shared items come first, then those of the system. The "macos" of a target selects the list
  // written as "darwin"; a system without a branch here gets the shared items alone.
  std::vector<std::string> out = lists.shared;
  const std::vector<std::string>* extra = nullptr;
  if (os == "linux") extra = &lists.linux;
  else if (os == "macos") extra = &lists.darwin;
  else if (os == "windows") extra = &lists.windows;
  if (extra) out.insert(out.end(), extra->begin(), extra->end());
  return out;
}

// Reads two layouts. With nested false the system lists sit beside "shared", as in { "shared":
// [...], "linux": [...] }; with nested true they sit one level down, under "platform". A missing
// node gives empty lists without a report.
PlatformLists ManifestReader::plat(int64_t node, const std::string& where, bool nested) {
  PlatformLists out;
  if (node < 0) return out;
  if (json_kind(doc, node) != J_OBJECT) {
    perr("E0218", where +
                      ": expected an object (shared, and per platform: darwin, ios, linux, "
                      "android, windows)");
    return out;
  }
  out.shared = strs(json_get(doc, node, "shared"), where + ".shared");
  // from is the object that holds the system lists and place its name in messages; both move down
  // to "platform" in the nested layout, so the reads at the end serve both layouts.
  int64_t from = node;
  std::string place = where;
  if (!nested) {
    warn_keys(node, {"shared", "darwin", "ios", "linux", "android", "windows"}, where);
  } else {
    warn_keys(node, {"shared", "platform"}, where);
    from = json_get(doc, node, "platform");
    place = where + ".platform";
    // In the nested layout "platform" is optional, and the shared list read above is still
    // returned.
    if (from < 0) return out;
    if (json_kind(doc, from) != J_OBJECT) {
      perr("E0218", place + ": expected an object (darwin, ios, linux, android, windows)");
      return out;
    }
    warn_keys(from, {"darwin", "ios", "linux", "android", "windows"}, place);
  }
  out.darwin = strs(json_get(doc, from, "darwin"), place + ".darwin");
  out.ios = strs(json_get(doc, from, "ios"), place + ".ios");
  out.linux = strs(json_get(doc, from, "linux"), place + ".linux");
  out.android = strs(json_get(doc, from, "android"), place + ".android");
  out.windows = strs(json_get(doc, from, "windows"), place + ".windows");
  return out;
}

void ManifestReader::platforms(int64_t root, Package& p) {
  // The last argument picks the layout: "sources" and the compile flags are flat, while "link"
  // keeps its systems under "platform".
  p.sources = plat(json_get(doc, root, "sources"), "sources", false);
  p.link = plat(json_get(doc, root, "link"), "link", true);
  int64_t c = json_get(doc, root, "compile");
  if (c < 0) return;
  if (json_kind(doc, c) != J_OBJECT) {
    perr("E0218", "compile: expected an object (compiler, flags, source_types)");
    return;
  }
  warn_keys(c, {"compiler", "flags", "source_types"}, "compile");
  p.compiler = get_str(c, "compiler", "compile.");
  p.flags = plat(json_get(doc, c, "flags"), "compile.flags", false);
  int64_t s = json_get(doc, c, "source_types");
  if (s < 0) return;
  if (json_kind(doc, s) != J_OBJECT) {
    perr("E0218",
         "compile.source_types: expected an object: \"*.mm\": { \"compiler\": ..., \"flags\": [...] }");
    return;
  }
  // The patterns are the object's keys, not known in advance, so the members are walked instead of
  // looked up. SourceType entries keep the order of that walk.
  for (int64_t m = json_first(doc, s); m >= 0; m = json_next(doc, m)) {
    std::string key(json_raw(doc, m));
    // A member node's child is its value. This indexes the vector directly, without the range
    // check of the accessors, so m has to be a member id, as the loop condition and the object
    // check above ensure.
    int64_t v = doc.child[m];
    std::string place = "compile.source_types." + json_quote(key);
    if (json_kind(doc, v) != J_OBJECT) {
      perr("E0218", place + ": expected an object (compiler, flags)");
      continue;
    }
    warn_keys(v, {"compiler", "flags"}, place);
    SourceType t;
    t.pattern = key;
    t.compiler = get_str(v, "compiler", place + ".");
    t.flags = strs(json_get(doc, v, "flags"), place + ".flags");
    p.source_types.push_back(std::move(t));
  }
}

// ---- targets and budgets ---------------------------------------------------

int64_t pk_milli(std::string_view text) {
  // Collects the digits as one integer and pads it to three decimals at the end: "12.5" goes 1,
  // 12, 125, then two zeros make 12500; "60" becomes 60000.
  int64_t value = 0;
  bool point = false;
  int taken = 0;
  for (char c : text) {
    if (c == '.') {
      if (point) return -1;
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (!point) {
        value = value * 10 + (c - '0');
        // Checked after each digit, so a long text cannot overflow: the whole part stays at
        // 1000000 or less, and three more digits reach at most 1000000999.
        if (value > 1000000) return -1;
      } else if (taken < 3) {
        // Digits after the third decimal are dropped, not rounded, so "0.0019" gives 1. They must
        // still be digits, or the text is refused.
        value = value * 10 + (c - '0');
        ++taken;
      }
    } else {
      // Signs and exponents end up here, so "-5" and "6e1" are refused although JSON allows them
      // as numbers.
      return -1;
    }
  }
  for (; taken < 3; ++taken) value *= 10;
  return value;
}

// Accepts 4096 and { "max": 4096 } alike. A missing key gives 0, which is also how "no budget" is
// written; a bad value is reported and gives 0 too.
int64_t ManifestReader::budget(int64_t obj, std::string_view key, const std::string& where) {
  int64_t v = json_get(doc, obj, key);
  if (v < 0) return 0;
  const std::string place = where + std::string(key);
  if (json_kind(doc, v) == J_OBJECT) {
    warn_keys(v, {"max"}, place);
    // v now stands for the inner number, so both spellings pass the same check below.
    v = json_get(doc, v, "max");
    if (v < 0) {
      perr("E0218", place + ": expected { \"max\": bytes }");
      return 0;
    }
  }
  // whole() has to come first: json_int reads only the leading digits, so without it 1.5 would
  // pass as 1 and 2e3 as 2.
  if (whole(v) && json_int(doc, v) >= 0) return json_int(doc, v);
  perr("E0218", place + ": expected a number of bytes (0: no budget), or { \"max\": bytes }");
  return 0;
}

void ManifestReader::target_budgets(int64_t b, Target& t, const std::string& place,
                                    const std::string& profile_written) {
  // Having both is an error, yet the budgets are still read, so that mistakes inside them are
  // reported in the same run.
  if (!profile_written.empty())
    perr("E1015", place + ": budgets and a profile: a target's budgets go in its profile (" +
                      escaped_name(profile_written) + "'s (budgets ...))");
  if (json_kind(doc, b) != J_OBJECT) {
    perr("E0218", place + ".budgets: expected an object");
    return;
  }
  const std::string where = place + ".budgets.";
  // Only a target without a profile gets this warning; with one, the error above has already said
  // where budgets belong.
  if (profile_written.empty())
    pwarn_code("W0222", place +
                            ".budgets: a target's budgets go in its profile (\"profile\": "
                            "\"profile.kvs\", its (budgets ...)); these are read as before, for now");
  warn_keys(b, {"flash_bytes", "ram_bytes", "stack_bytes", "heap_bytes", "cpu"}, place + ".budgets");
  t.flash_bytes = budget(b, "flash_bytes", where);
  t.ram_bytes = budget(b, "ram_bytes", where);
  t.stack_bytes = budget(b, "stack_bytes", where);
  t.heap_bytes = budget(b, "heap_bytes", where);
  int64_t cpu = json_get(doc, b, "cpu");
  if (cpu < 0) return;
  if (json_kind(doc, cpu) != J_OBJECT) {
    perr("E0218", where + "cpu: expected { \"max_pct\": 60, \"window_ms\": 10 }");
    return;
  }
  warn_keys(cpu, {"max_pct", "window_ms"}, where + "cpu");
  int64_t mx = json_get(doc, cpu, "max_pct");
  if (mx >= 0) {
    // Works on the number as written, since json_int would lose the fraction. The result is in
    // thousandths of a percent: 60 gives 60000, 12.5 gives 12500, and the upper limit of 100000 is
    // 100 percent. A value that is not a number becomes -1 and so takes the error branch.
    int64_t m = json_kind(doc, mx) == J_NUMBER ? pk_milli(json_raw(doc, mx)) : -1;
    if (m >= 0 && m <= 100000) t.cpu_max_milli = m;
    else perr("E0218", where + "cpu.max_pct: expected a percentage, 0 to 100 (0: no budget)");
  }
  int64_t w = json_get(doc, cpu, "window_ms");
  if (w >= 0) {
    if (whole(w) && json_int(doc, w) >= 0) t.cpu_window_ms = json_int(doc, w);
    else perr("E0218", where + "cpu.window_ms: expected milliseconds (0: unset)");
  }
  // The rule runs one way: a share needs a window, but a window without a share passes. It comes
  // after both reads because it compares the two stored values.
  if (t.cpu_max_milli > 0 && t.cpu_window_ms == 0)
    perr("E0218", where + "cpu: max_pct needs the window_ms it is averaged over");
}

void ManifestReader::targets(int64_t root, Package& p) {
  int64_t list = json_get(doc, root, "targets");
  if (list < 0) return;
  if (json_kind(doc, list) != J_ARRAY) {
    perr("E0218", "targets: expected an array of targets");
    return;
  }
  p.targets.reserve(static_cast<size_t>(json_len(doc, list)));
  std::unordered_map<std::string, int64_t> named;  // targets so far by name
  size_t i = 0;
  for (int64_t e = json_first(doc, list); e >= 0; e = json_next(doc, e), ++i) {
    const std::string place = at("targets", i);
    if (json_kind(doc, e) != J_OBJECT) {
      perr("E0218", place + ": expected an object (name, arch, board, budgets)");
      continue;
    }
    warn_keys(e, {"name", "arch", "board", "budgets", "profile", "on_failure"}, place);
    Target t;
    t.name = get_str(e, "name", place + ".");
    if (t.name.empty()) perr("E0218", place + ".name: a target needs a name");
    // Counts as products() does: one report for each earlier target of the same name.
    for (int64_t k = named[t.name]++; k > 0; --k)
      perr("E0218", place + ".name: two targets are named " + json_quote(t.name));
    t.arch = get_str(e, "arch", place + ".");
    t.board = get_str(e, "board", place + ".");
    t.on_failure = get_str(e, "on_failure", place + ".");
    // An empty text means the key was not given, so it is let through and stays empty in the
    // record.
    if (!t.on_failure.empty() && t.on_failure != "exit" && t.on_failure != "halt" &&
        t.on_failure != "reboot")
      perr("E0218", place + ".on_failure: expected \"exit\", \"halt\" or \"reboot\"");
    int64_t b = json_get(doc, e, "budgets");
    std::string written = get_str(e, "profile", place + ".");
    // A profile path is relative to the manifest's own directory, so p.dir must be set before this
    // runs. The text as written is kept apart, for the messages of target_budgets.
    if (!written.empty()) t.profile = pk_join_path(p.dir, written);
    if (b >= 0) target_budgets(b, t, place, written);
    p.targets.push_back(std::move(t));
  }
}

// ---- repository and dependencies ----------------------------------------

bool pk_has_scheme(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '/') return false;
    if (s[i] == ':' && i + 2 < s.size() && s[i + 1] == '/' && s[i + 2] == '/') return true;
  }
  return false;
}

void ManifestReader::repo(int64_t root, Package& p) {
  int64_t r = json_get(doc, root, "repo");
  if (r < 0) return;
  if (json_kind(doc, r) != J_OBJECT) {
    perr("E0218", "repo: expected an object (rev, sources, hash)");
    return;
  }
  warn_keys(r, {"rev", "sources", "hash"}, "repo");
  p.repo_rev = get_str(r, "rev", "repo.");
  // An absent or empty rev is allowed; the length and digit tests apply only to one that was
  // given. A bad value is reported but stays in the record.
  if (!p.repo_rev.empty() &&
      (!pk_is_hex(p.repo_rev) || p.repo_rev.size() < 7 || p.repo_rev.size() > 64))
    perr("E0218", "repo.rev: expected a commit id (7 to 64 hex digits)");
  const int64_t sources = json_get(doc, r, "sources");
  p.repo_sources = strs(sources, "repo.sources");
  // Each bad URL is named by its own index in the array: the list kept
  // leaves out elements that are not strings.
  size_t k = 0;
  // Other kinds were already reported by strs, as were elements that are not strings, so this loop
  // passes over both instead of reporting them twice.
  if (sources >= 0 && json_kind(doc, sources) == J_ARRAY)
    for (int64_t e = json_first(doc, sources); e >= 0; e = json_next(doc, e), ++k)
      if (json_kind(doc, e) == J_STRING && !pk_has_scheme(json_str(doc, e)))
        perr("E0218", at("repo.sources", k) + ": expected a URL (git+https://..., https://...)");
  p.repo_hash = get_str(r, "hash", "repo.");
  // "sha256:" is 7 characters long, so a size above 7 asks for at least one digit after it. rfind
  // with position 0 matches only at the start, which makes it a prefix test, and substr(7) leaves
  // the digits.
  if (!p.repo_hash.empty() &&
      !(p.repo_hash.size() > 7 && p.repo_hash.rfind("sha256:", 0) == 0 &&
        pk_is_hex(std::string_view(p.repo_hash).substr(7))))
    perr("E0218", "repo.hash: expected sha256:<hex digits>");
}

// Gives the URLs for pk_read_package to follow and puts the names in p.dep_names. Both lists grow
// together, once per object element and even after a report, so index k means the same dependency
// in each; the walk later adds one directory per URL to dep_dirs, and packages_text pairs the
// lists by that index.
std::vector<std::string> ManifestReader::dependencies(int64_t root, Package& p) {
  std::vector<std::string> urls;
  int64_t d = json_get(doc, root, "dependencies");
  if (d < 0) return urls;
  if (json_kind(doc, d) != J_ARRAY) {
    perr("E0218", "dependencies: expected an array of { \"name\": ..., \"url\": ... }");
    return urls;
  }
  urls.reserve(static_cast<size_t>(json_len(doc, d)));
  std::unordered_map<std::string, int64_t> named;  // dependencies so far by name
  size_t i = 0;
  for (int64_t e = json_first(doc, d); e >= 0; e = json_next(doc, e), ++i) {
    const std::string place = at("dependencies", i);
    if (json_kind(doc, e) != J_OBJECT) {
      perr("E0218", place + ": expected an object (name, url, sha256)");
      continue;
    }
    warn_keys(e, {"name", "url", "sha256"}, place);
    std::string name = get_str(e, "name", place + ".");
    std::string url = get_str(e, "url", place + ".");
    std::string sha = get_str(e, "sha256", place + ".");
    if (!pk_good_name(name))
      perr("E0218", place + ".name: letters, digits, - and _, starting with a letter (" +
                        json_quote(name) + ")");
    if (name == "std") perr("E0219", place + ".name: std is the standard library's");
    // One report for each earlier dependency of that name, counted as for products and targets.
    for (int64_t k = named[name]++; k > 0; --k)
      perr("E0219", place + ".name: two dependencies are named " + json_quote(name));
    // A remote or empty URL is reported but still goes into the list; the walk in pk_read_package
    // records a directory for it and does not try to read a package there.
    const bool remote = pk_has_scheme(url);
    if (url.empty()) perr("E0219", place + ".url: place the package is (a local path, for now)");
    if (remote)
      perr("E0219", place + ".url: " + escaped_name(url) +
                        ": remote packages are not fetched yet: put a copy next to this one and "
                        "give its path");
    // Only a warning: the error count stays as it is, so a leftover hash does not stop the reading
    // of a local package.
    if (!sha.empty() && !remote)
      pwarn(place +
            ".sha256: a local path is trusted as it is (the hash is for a downloaded archive): "
            "ignored");
    // The moves come last because the checks and messages above still use name and url.
    p.dep_names.push_back(std::move(name));
    urls.push_back(std::move(url));
  }
  return urls;
}

}  // namespace kvc
