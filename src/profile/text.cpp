// The policy text: the whole profile as tab-separated lines, the one input
// of a confined program's monitor, and its escaped form for the source
// literal of the generated function that hands it over.
//
// The text has no escaping of its own: it relies on the reader having
// refused every NUL, tab and line break in the profile's strings.
#include "profile/profile.h"

namespace kvc {

namespace {

struct Lines {
  std::string out;
  Lines& key(std::string_view k) {
    out.append(k);
    return *this;
  }
  Lines& f(std::string_view v) {
    out += '\t';
    out.append(v);
    return *this;
  }
  Lines& f(int64_t v) { return f(std::to_string(v)); }
  void end() { out += '\n'; }
};

}  // namespace

std::string profile_text(const Profile& p) {
  Lines L;
  L.key("v").f("1").end();
  L.key("mode").f(p.mode).end();
  L.key("on-deny").f(p.on_deny).end();
  L.key("ffi").f(p.ffi).end();
  L.key("resolver").f(p.resolver).end();
  L.key("signal").f(p.signal).end();
  if (!p.log.empty()) L.key("log").f(p.log).end();
  if (p.links) L.key("links").end();
  for (size_t i = 0; i < p.var_names.size(); ++i)
    L.key("var").f(p.var_names[i]).f(p.var_values[i]).end();
  for (const FsRule& r : p.fs_rules) L.key("fs").f(r.right).f(r.glob).end();
  for (const NetRule& r : p.net_rules) {
    L.key("net").f(r.kind).f(r.from_any).end();
    for (size_t i = 0; i < r.port_lo.size(); ++i) L.key("port").f(r.port_lo[i]).f(r.port_hi[i]).end();
    for (const std::string& h : r.hosts) L.key("host").f(h).end();
    for (size_t i = 0; i < r.ips.size(); ++i) {
      L.key("ip");
      for (size_t k = 0; k < 17; ++k) L.f(r.addrs[17 * i + k]);
      L.end();
    }
  }
  for (const std::string& ip : p.resolver_ips) L.key("rip").f(ip).end();
  for (const ExecRule& e : p.exec_rules) {
    L.key("exec").f(e.program).f(e.unconfined).f(e.args_given).f(e.path_env).end();
    for (const std::string& a : e.args) L.key("arg").f(a).end();
  }
  for (const std::string& e : p.env_rules) L.key("env").f(e).end();
  for (int64_t fd : p.inherit_fds) L.key("fd").f(fd).end();
  for (int id = 0; id < PB_COUNT; ++id)
    L.key("budget").f(id).f(p.budget_values[static_cast<size_t>(id)]).end();
  L.key("cpu").f(p.cpu_max_pct).f(p.cpu_window).f(p.cpu_on_exceed).end();
  if (p.events_node >= 0)
    L.key("events").f(p.events_fd >= 0 ? std::string() : p.events_path).f(p.events_fd)
        .f(p.events_every_ns).f(p.events_step).end();
  return L.out;
}

std::string pf_escape_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string profile_literal(const Profile& p) { return pf_escape_literal(profile_text(p)); }

}  // namespace kvc
