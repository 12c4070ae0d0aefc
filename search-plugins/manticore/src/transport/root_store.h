// The certificates that TLS connections are verified against: the built-in
// roots, or, for a client given a CA file, the built-in roots and the file's
// certificates together.
//
// The built-in roots are one OpenSSL certificate store shared by every client
// of the process. libcurl copies a CA blob into the settings of every request
// it starts, TLS or not (about 440 KB per request for this bundle). Handing
// OpenSSL a store parsed once, from the SSL context hook, costs nothing for
// plain http and keeps every TLS connection (redirect targets and https
// proxies included) verified against these certificates only. The shared
// store is built on first use, under a lock, and lives until the library is
// unloaded; a build that fails (memory ran out) is tried again by the next
// caller. A client with a CA file has a store of its own, made at its creation
// from the shared one and the file, and released with the client's last
// connection.
//
// A RootStore is a shared reference: copies name the same store. OpenSSL
// locks a store internally, so any number of connections may use one at once.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "base/result.h"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace msp::transport {

class RootStore {
 public:
  // The built-in roots. Fails with "builder error" when they cannot be loaded.
  static Result<RootStore> builtin();
  // The built-in roots and every certificate of the PEM file at `path`. Fails
  // with one line naming the file when it cannot be read, holds no
  // certificate or holds one that does not parse:
  //   ca_file "/etc/x.pem" cannot be read: No such file or directory
  //   ca_file "/etc/x.pem" holds no certificate
  //   ca_file "/etc/x.pem": certificate 2 cannot be read
  // A lack of memory throws std::bad_alloc.
  static Result<RootStore> with_file(const std::string& path);

  // Points libcurl's SSL context hook at the store; false when refused. The
  // store must outlive every connection of `easy`.
  bool apply(CURL* easy) const;

 private:
  explicit RootStore(std::shared_ptr<x509_store_st> store) : store_(std::move(store)) {}
  std::shared_ptr<x509_store_st> store_;
};

}  // namespace msp::transport
