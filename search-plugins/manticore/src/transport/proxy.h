// The proxy settings of the process environment, read once when a client is
// created.
//
// http URLs use "HTTP_PROXY", else "http_proxy", else "ALL_PROXY", else
// "all_proxy"; https URLs use "HTTPS_PROXY", else "https_proxy", else the same
// two general ones. Hosts in "NO_PROXY", else "no_proxy", are reached directly.
// An empty variable counts as unset. When "REQUEST_METHOD" is set (a CGI
// program) no proxy is used at all. An empty text means "no proxy".
//
// Pure function over the lookup it is given; thread-safety is the lookup's.
#pragma once

#include <functional>
#include <string>

namespace msp::transport {

struct ProxySettings {
  std::string http;      // proxy for http URLs, "" for none
  std::string https;     // proxy for https URLs, "" for none
  std::string no_proxy;  // libcurl's no-proxy list, "" for none
};

// `lookup` returns the value of a variable or nullptr when it is unset.
ProxySettings proxy_settings(const std::function<const char*(const char*)>& lookup);

// proxy_settings over the process environment (std::getenv).
ProxySettings proxy_settings_from_environment();

}  // namespace msp::transport
