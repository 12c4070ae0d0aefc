// What --trace prints, as pure functions over one HTTP exchange, and the
// reading of the HTTP/1.1 message heads the trace proxy relays.
//
// Credentials never reach a line: a URL is shown without its userinfo, an
// Authorization header only as "Basic <redacted>" (its scheme, never its
// value), and an answer's body with the credentials of its request redacted.
// Bodies are shown on one line each: bytes below 0x20 and 0x7F are escaped
// (\n, \r, \t, else \xNN), the backslash doubled, and a body longer than the
// limit is cut there with the number of bytes left out. Pure; safe from any
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msp::tools {

// ASCII letters lower-cased, every other byte kept (header names and tokens).
std::string lower_case(std::string_view text);

// Bytes of a body shown by --trace=bodies before it is cut.
inline constexpr std::size_t kTraceBodyLimit = 2048;

// One request line or status line and the header lines after it, as sent.
struct MessageHead {
  std::string start_line;
  std::vector<std::string> header_lines;  // "Name: value", without CRLF

  // The value of the first header named `name` (any letter case), trimmed.
  std::optional<std::string> header(std::string_view name) const;
  // The values of every header named `name`, in order, trimmed.
  std::vector<std::string> all(std::string_view name) const;
};

// The head of `text`, which holds it up to and including the empty line.
// Nullopt when a line is not "Name: value".
std::optional<MessageHead> parse_head(std::string_view text);
// A Content-Length value: decimal digits only, at most 18 of them.
std::optional<std::size_t> content_length(std::string_view text);
// Whether a header value holds `token` (lower case), in any letter case.
bool has_token(const std::optional<std::string>& value, std::string_view token);

// An absolute http URL taken apart: "http://user:pw@h:81/p?q" gives authority
// "h:81", host "h", port 81, target "/p?q".
struct ProxyTarget {
  std::string authority;  // without userinfo
  std::string host;       // without the brackets of an IPv6 address
  std::string port;
  std::string target;     // origin form, "/" at least
};
// Nullopt unless `url` is "http://" + authority + optional path.
std::optional<ProxyTarget> parse_proxy_target(std::string_view url);
// "host:port" of a CONNECT request taken apart the same way.
std::optional<ProxyTarget> parse_connect_target(std::string_view authority);

// The URL with any userinfo removed: "http://u:p@h/x" -> "http://h/x".
std::string without_userinfo(std::string_view url);

// The body for one trace line, escaped and cut past `limit` bytes.
std::string shown_body(std::string_view body, std::size_t limit = kTraceBodyLimit);
// The same for a body of `total` bytes of which only `start` was kept.
std::string shown_body_start(std::string_view start, std::size_t total, std::size_t limit = kTraceBodyLimit);

// `body` with the credential of each Authorization header value (what follows
// its scheme word, or the whole value) replaced by "<redacted>": a server that
// refuses a bearer token names it in its answer.
std::string without_credentials(std::string_view body, const std::vector<std::string>& authorizations);

// One relayed exchange, as the trace line tells it.
struct TracedExchange {
  int request = 0;                 // the host's request number, 0 outside any
  std::string method;
  std::string url;                 // as the plugin asked for it
  std::vector<std::string> authorizations;  // the values of the Authorization headers sent
  int status = 0;                  // 0 when no answer came
  std::size_t sent = 0;            // request body bytes
  std::size_t received = 0;        // answer body bytes
  double milliseconds = 0;
  std::string failure;             // why the exchange did not complete, "" when it did
};

// "request 1: POST http://127.0.0.1:9308/search 200, 57 B sent, 310 B received,
// 0.842 ms[, authorization Basic <redacted>]...[, <failure>]": one
// "authorization" per header the plugin sent (a url's userinfo and the
// configured user each make one).
std::string exchange_line(const TracedExchange& exchange);

}  // namespace msp::tools
