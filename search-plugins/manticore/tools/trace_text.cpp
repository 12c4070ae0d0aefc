#include "trace_text.h"

#include <cstdio>

namespace msp::tools {

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

bool same_letters(std::string_view a, std::string_view b) { return lower_case(a) == lower_case(b); }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "host:port", "[v6]:port" or a bare host (port `default_port`).
std::optional<ProxyTarget> split_authority(std::string_view authority, std::string_view default_port) {
  ProxyTarget out;
  out.authority = std::string(authority);
  std::string_view host = authority, port = default_port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      port = rest.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  out.host = std::string(host);
  out.port = std::string(port);
  return out;
}

}  // namespace

std::vector<std::string> MessageHead::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const std::string& line : header_lines) {
    std::size_t colon = line.find(':');
    if (colon != std::string::npos && same_letters(std::string_view(line).substr(0, colon), name)) {
      out.emplace_back(trimmed(std::string_view(line).substr(colon + 1)));
    }
  }
  return out;
}

std::optional<std::string> MessageHead::header(std::string_view name) const {
  std::vector<std::string> values = all(name);
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

std::optional<MessageHead> parse_head(std::string_view text) {
  MessageHead head;
  bool first = true;
  while (!text.empty()) {
    std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    if (line.empty()) return head;
    if (first) {
      head.start_line = std::string(line);
      first = false;
    } else if (std::size_t colon = line.find(':'); colon == std::string_view::npos || colon == 0) {
      return std::nullopt;
    } else {
      head.header_lines.emplace_back(line);
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> content_length(std::string_view text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t n = 0;
  for (char c : text) n = n * 10 + static_cast<std::size_t>(c - '0');
  return n;
}

bool has_token(const std::optional<std::string>& value, std::string_view token) {
  return value && lower_case(*value).find(token) != std::string::npos;
}

std::optional<ProxyTarget> parse_proxy_target(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !same_letters(url.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::optional<ProxyTarget> out = split_authority(authority, "80");
  if (!out) return std::nullopt;
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (std::size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  out->target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  return out;
}

std::optional<ProxyTarget> parse_connect_target(std::string_view authority) {
  if (authority.find_first_of("@/") != std::string_view::npos) return std::nullopt;
  return split_authority(authority, "");
}

std::string without_userinfo(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out.append(url.substr(start + at + 1));
  return out;
}

std::string shown_body(std::string_view body, std::size_t limit) { return shown_body_start(body, body.size(), limit); }

std::string shown_body_start(std::string_view body, std::size_t total, std::size_t limit) {
  std::string_view shown = body.substr(0, limit);
  std::string out;
  out.reserve(shown.size() + 32);
  for (char c : shown) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  if (total > shown.size()) out += "... (" + std::to_string(total - shown.size()) + " more bytes)";
  return out;
}

std::string without_credentials(std::string_view body, const std::vector<std::string>& authorizations) {
  std::string out(body);
  for (const std::string& authorization : authorizations) {
    std::string_view value = trimmed(authorization);
    if (std::size_t space = value.find(' '); space != std::string_view::npos) value = trimmed(value.substr(space));
    if (value.empty()) continue;
    for (std::size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + 10)) {
      out.replace(at, value.size(), "<redacted>");
    }
  }
  return out;
}

std::string exchange_line(const TracedExchange& e) {
  std::string line = "request " + std::to_string(e.request) + ": " + e.method + " " + without_userinfo(e.url);
  if (e.status != 0) line += " " + std::to_string(e.status);
  char took[48];
  std::snprintf(took, sizeof took, "%.3f ms", e.milliseconds);
  line += ", " + std::to_string(e.sent) + " B sent, " + std::to_string(e.received) + " B received, " + took;
  for (const std::string& authorization : e.authorizations) {
    std::string_view value = trimmed(authorization);
    // The scheme word is shown when it is one ("Basic"); anything else of the
    // value could be the credential itself.
    std::string_view scheme = value.substr(0, value.find(' '));
    bool word = !scheme.empty() && scheme.size() < value.size() && scheme.size() <= 16 &&
                scheme.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") == scheme.npos;
    line += ", authorization " + (word ? std::string(scheme) + " <redacted>" : std::string("<redacted>"));
  }
  if (!e.failure.empty()) line += ", " + e.failure;
  return line;
}

}  // namespace msp::tools
