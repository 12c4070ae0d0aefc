#include "transport/root_store.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "transport/root_certificates.h"

namespace msp::transport {
namespace {

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

StorePtr load_store() {
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  const std::string_view pem = root_certificates_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  int loaded = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store.get(), cert) == 1) ++loaded;
    X509_free(cert);
  }
  BIO_free(bio);
  if (loaded == 0) return nullptr;
  return store;
}

X509_STORE* shared_store() {
  static const StorePtr store = load_store();
  return store.get();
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
