// JSON-RPC framing of the language server: header blocks with a
// "Content-Length:" line, bodies of exactly that many bytes, and the
// result, error and notification texts that the server sends.
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "support/text.h"
#include "tools/lsp/lsp.h"

namespace kvc::lsp {

namespace {

constexpr size_t kChunk = 65536;
// A length of more digits than this cannot be a body the server takes.
constexpr size_t kMaxLengthDigits = 18;

bool more_input(RpcReader& r) {
  const std::string got = r.read_some(kChunk);
  if (got.empty()) {
    r.eof = true;
    return false;
  }
  r.in.erase(0, r.at);
  r.at = 0;
  r.in += got;
  return true;
}

size_t unread(const RpcReader& r) { return r.in.size() - r.at; }

void consume(RpcReader& r, size_t n) {
  r.at += n;
  if (r.at == r.in.size()) {
    r.in.clear();
    r.at = 0;
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The body length a "Content-Length:" value gives: -1 for none usable
// (negative, too many digits, beyond the largest body).
int64_t length_of(std::string_view value) {
  const std::string v = rpc_trim_space(value);
  size_t digits = v.size() > 0 && v[0] == '-' ? 1 : 0;
  const size_t first = digits;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
  if (digits - first > kMaxLengthDigits) return -1;
  const int64_t n = parse_int_prefix(v);
  return n > kRpcMaxBody ? -1 : n;
}

}  // namespace

std::string rpc_take_line(RpcReader& r) {
  for (;;) {
    if (r.broken) return "";
    const size_t nl = r.in.find('\n', r.at);
    if (nl != std::string::npos) {
      size_t end = nl;
      if (end > r.at && r.in[end - 1] == '\r') --end;
      std::string line = r.in.substr(r.at, end - r.at);
      consume(r, nl + 1 - r.at);
      return line;
    }
    // A header line this long comes from no client: stop reading rather
    // than buffer without bound.
    if (unread(r) > kRpcMaxLine) {
      r.broken = true;
      return "";
    }
    if (!more_input(r)) return "";
  }
}

std::string rpc_read(RpcReader& r) {
  int64_t length = -1;
  r.empty_body = false;
  for (;;) {
    const std::string line = rpc_take_line(r);
    if (r.broken) return "";
    if (line.empty()) break;
    // Header names are compared without letter case.
    if (line.size() > 15 && ascii_lower(std::string_view(line).substr(0, 15)) == "content-length:")
      length = length_of(std::string_view(line).substr(15));
  }
  if (length < 0) {
    // A length that no body can have ends the input: nothing after it
    // can be framed.
    return "";
  }
  while (unread(r) < static_cast<size_t>(length))
    if (!more_input(r)) return "";
  std::string body = r.in.substr(r.at, static_cast<size_t>(length));
  consume(r, static_cast<size_t>(length));
  r.empty_body = length == 0;
  return body;
}

bool rpc_at_end(const RpcReader& r) { return r.eof && unread(r) == 0; }

std::string rpc_trim_space(std::string_view s) {
  size_t a = 0;
  while (a < s.size() && (s[a] == ' ' || s[a] == '\t')) ++a;
  size_t b = s.size();
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

std::string rpc_frame(std::string_view body) {
  std::string msg = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  msg += body;
  return msg;
}

void rpc_send_frame(RpcWriter& w, std::string_view frame) {
  if (w.gone) return;
  if (!w.write(frame)) w.gone = true;
}

void rpc_send(RpcWriter& w, std::string_view body) { rpc_send_frame(w, rpc_frame(body)); }

void rpc_flush(RpcWriter& w) {
  if (!w.gone && w.flush && !w.flush()) w.gone = true;
}

std::string rpc_result(std::string_view id, std::string_view result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id) + ",\"result\":" + std::string(result) + "}";
}

std::string rpc_error(std::string_view id, int64_t code, std::string_view message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id) + ",\"error\":{\"code\":" +
         std::to_string(code) + ",\"message\":" + rpc_quote(message) + "}}";
}

std::string rpc_notification(std::string_view method, std::string_view params) {
  return "{\"jsonrpc\":\"2.0\",\"method\":" + rpc_quote(method) + ",\"params\":" +
         std::string(params) + "}";
}

std::string rpc_quote(std::string_view s) { return json_quote_utf8(s); }

std::string rpc_value_text(const JsonDoc& doc, int64_t node) {
  return json_kind(doc, node) == J_STRING ? rpc_quote(json_str(doc, node)) : json_text(doc, node);
}

RpcReader stdin_reader() {
  RpcReader r;
  r.read_some = [](size_t n) {
    std::string buf(n, '\0');
    for (;;) {
      const ssize_t got = ::read(0, buf.data(), n);
      if (got < 0 && errno == EINTR) continue;
      buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
      return buf;
    }
  };
  return r;
}

RpcWriter stdout_writer() {
  // Messages gather in one large buffer and leave when it fills or the
  // server is about to wait for input: a check that answers every open
  // document costs a few writes, not one for each.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  RpcWriter w;
  w.write = [](std::string_view text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); };
  w.flush = [] { return std::fflush(stdout) == 0; };
  return w;
}

}  // namespace kvc::lsp
