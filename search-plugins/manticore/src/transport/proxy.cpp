/*
 * Picks each proxy text by walking a fixed list of variable names through a caller-supplied
 * lookup, over the process environment or another source.
 */
#include "transport/proxy.h"

#include <cstdlib>
#include <initializer_list>

namespace msp::transport {

namespace {

std::string first_set(const std::function<const char*(const char*)>& lookup,
                      std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = lookup(name);
    // The null test comes first because an unset variable has no text to inspect. Returning copies
    // the value, so the lookup's pointer is not needed afterwards.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxySettings proxy_settings(const std::function<const char*(const char*)>& lookup) {
  ProxySettings out;
  // A CGI program gets a client-controlled "Proxy:" header as HTTP_PROXY; never trust it.
  if (lookup("REQUEST_METHOD") != nullptr) return out;
  out.http = first_set(lookup, {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"});
  out.https = first_set(lookup, {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});
  out.no_proxy = first_set(lookup, {"NO_PROXY", "no_proxy"});
  return out;
}

ProxySettings proxy_settings_from_environment() {
  // No other thread may change the environment while std::getenv runs.
  return proxy_settings([](const char* name) { return std::getenv(name); });
}

}  // namespace msp::transport
