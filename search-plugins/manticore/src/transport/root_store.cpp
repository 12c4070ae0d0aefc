#include "transport/root_store.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "base/mutex.h"
#include "json/writer.h"
#include "transport/request_url.h"
#include "transport/root_certificates.h"

namespace msp::transport {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
// A CA file larger than this is not a certificate bundle (Debian's whole
// bundle is about 200 KiB), and reading on would let a device without end
// (/dev/zero) hold init for good.
constexpr std::size_t kMaxCaFile = std::size_t{16} << 20;

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// Whether OpenSSL's queue of errors holds a lack of memory.
bool memory_ran_out() {
  bool out = false;
  while (const unsigned long error = ERR_get_error()) out = out || ERR_GET_REASON(error) == ERR_R_MALLOC_FAILURE;
  return out;
}

CertPtr parse_certificate(std::string_view pem) {
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) throw std::bad_alloc();
  CertPtr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!cert && memory_ran_out()) throw std::bad_alloc();
  ERR_clear_error();
  return cert;
}

// The first certificate of `pem`, or null when it does not parse. A lack of
// memory is not a property of the file: it throws std::bad_alloc. OpenSSL
// does not report every failed allocation inside its decoders as one, so a
// certificate is judged unreadable only when a second reading fails too.
CertPtr read_certificate(std::string_view pem) {
  if (CertPtr cert = parse_certificate(pem)) return cert;
  return parse_certificate(pem);
}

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
  static Mutex building;
  static StorePtr owner MSP_GUARDED_BY(building);
  if (X509_STORE* store = ready.load(std::memory_order_acquire)) return store;
  MutexLock lock(building);
  if (X509_STORE* store = ready.load(std::memory_order_relaxed)) return store;
  owner = load_store();
  ready.store(owner.get(), std::memory_order_release);
  return owner.get();
}

// Runs before each TLS handshake libcurl starts: the context verifies against
// the given store and nothing else.
CURLcode on_ssl_context(CURL*, void* context, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// `ca_file "<path>"`, the path written as a JSON string so that no byte of it
// can break the line.
std::string named(const std::string& path) {
  std::string text = "ca_file ";
  json::write_string(path, text);
  return text;
}

// `ca_file "<path>" cannot be read: <why>`
std::string unreadable(const std::string& path, std::string_view why) {
  std::string text = named(path);
  text.append(" cannot be read: ").append(why);
  return text;
}

// The whole file, or the reason it cannot be read.
Result<std::string> read_file(const std::string& path) {
  // The system takes the path up to a NUL byte, which would name another file.
  if (path.find('\0') != std::string::npos) return fail(unreadable(path, "the path holds a NUL byte"));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(unreadable(path, std::strerror(errno)));
  std::string text;
  int error = 0;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  char chunk[65536];
  while (error == 0 && text.size() <= kMaxCaFile) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (error != 0) return fail(unreadable(path, std::strerror(error)));
  if (text.size() > kMaxCaFile) return fail(unreadable(path, "larger than 16 MiB"));
  return text;
}

// A store of its own holding the built-in roots, or null when they cannot be
// loaded. The shared store never changes once built; its lock keeps the
// reading apart from OpenSSL's own use of it.
StorePtr copy_of_builtin() {
  X509_STORE* shared = shared_store();
  if (shared == nullptr) return nullptr;
  StorePtr store(X509_STORE_new());
  if (!store) throw std::bad_alloc();
  X509_STORE_lock(shared);
  bool copied = true;
  const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(shared);
  for (int i = 0; copied && i < sk_X509_OBJECT_num(objects); ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (cert != nullptr) copied = X509_STORE_add_cert(store.get(), cert) == 1;
  }
  X509_STORE_unlock(shared);
  if (!copied) throw std::bad_alloc();
  return store;
}

}  // namespace

Result<RootStore> RootStore::builtin() {
  X509_STORE* store = shared_store();
  if (store == nullptr) return fail(builder_error());
  // The shared store is the library's, never the client's to free.
  return RootStore(std::shared_ptr<x509_store_st>(store, [](X509_STORE*) {}));
}

Result<RootStore> RootStore::with_file(const std::string& path) {
  Result<std::string> text = read_file(path);
  if (!text) return propagate(text);
  StorePtr store = copy_of_builtin();
  if (!store) return fail(builder_error());
  std::size_t number = 0;
  for (std::size_t at = text->find(kBegin); at != std::string::npos; at = text->find(kBegin, at + 1)) {
    ++number;
    CertPtr cert = read_certificate(std::string_view(*text).substr(at));
    if (!cert) return fail(named(path) + ": certificate " + std::to_string(number) + " cannot be read");
    // A certificate the store holds already (one of the built-in roots) is
    // accepted as it is.
    if (X509_STORE_add_cert(store.get(), cert.get()) != 1) throw std::bad_alloc();
  }
  ERR_clear_error();
  if (number == 0) return fail(named(path) + " holds no certificate");
  return RootStore(std::shared_ptr<x509_store_st>(store.release(), StoreDeleter()));
}

bool RootStore::apply(CURL* easy) const {
  return curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store_.get()) == CURLE_OK;
}

}  // namespace msp::transport
