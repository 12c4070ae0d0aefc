#include "transport/root_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "transport/root_certificates.h"

namespace msp::transport {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// The store of every certificate of the bundle, or null. A store that lacks
// some (an allocation failed half-way) would refuse servers that the bundle
// trusts, so it is not a store.
StorePtr load_store() {
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  const std::string_view pem = root_certificates_pem();
  std::size_t expected = 0;
  for (std::size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at + 1)) ++expected;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  std::size_t loaded = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store.get(), cert) == 1) ++loaded;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
  if (loaded == 0 || loaded != expected) return nullptr;
  return store;
}

// Built by the first caller that succeeds; a failure (memory ran out) leaves
// nothing behind, so a later caller tries again instead of the process
// going without roots for good. Freed when the library is unloaded.
X509_STORE* shared_store() {
  static std::atomic<X509_STORE*> ready{nullptr};
  static std::mutex building;
  static StorePtr owner;
  if (X509_STORE* store = ready.load(std::memory_order_acquire)) return store;
  std::lock_guard<std::mutex> lock(building);
  if (X509_STORE* store = ready.load(std::memory_order_relaxed)) return store;
  owner = load_store();
  ready.store(owner.get(), std::memory_order_release);
  return owner.get();
}

// Runs before each TLS handshake libcurl starts: the context verifies against
// the shared store and nothing else.
CURLcode on_ssl_context(CURL*, void* context, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

bool use_builtin_roots(CURL* easy) {
  X509_STORE* store = shared_store();
  if (store == nullptr) return false;
  return curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store) == CURLE_OK;
}

}  // namespace msp::transport
