// The built-in root certificates as one OpenSSL certificate store, shared by
// every TLS connection of the process.
//
// libcurl copies a CA blob into the settings of every request it starts, TLS
// or not (about 440 KB per request for this bundle). Handing OpenSSL a store
// parsed once, from the SSL context hook, costs nothing for plain http and
// keeps every TLS connection (redirect targets and https proxies included)
// verified against the built-in roots only.
//
// The store is built on first use, under a lock, and lives until the library
// is unloaded; a build that fails (memory ran out) is tried again by the next
// caller. OpenSSL locks it internally, so any number of
// connections may use it at once.
#pragma once

#include <curl/curl.h>

namespace msp::transport {

// Points libcurl's SSL context hook at the shared store; false when the
// certificates cannot be loaded or the options are refused.
bool use_builtin_roots(CURL* easy);

}  // namespace msp::transport
