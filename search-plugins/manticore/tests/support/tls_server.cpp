#include "support/tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace msp::testing {

namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("tls server: ") + what); }

std::string last_ssl_error() {
  char text[256] = "handshake failed";
  if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// A fresh P-256 key, or a failure.
EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) fail("key");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) fail("certificate extension");
  X509_EXTENSION_free(ext);
}

// A one-day certificate of `key` for the subject `common_name`, issued by
// `issuer` (itself when null); signed afterwards, once every extension is in.
X509* new_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer) {
  X509* cert = X509_new();
  if (cert == nullptr) fail("certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : cert;
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) == 0) fail("sign");
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

struct TestCertificateAuthority::Keys {
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

TestCertificateAuthority::TestCertificateAuthority(std::string_view common_name) : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  const std::string name(common_name);
  keys_->cert = new_certificate(keys_->key, name.c_str(), 1, nullptr);
  add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  sign(keys_->cert, keys_->key);
  certificate_pem_ = pem_of(keys_->cert);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

struct TlsServer::Tls {
  ~Tls() {
    SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SSL_CTX* ctx = nullptr;
};

TlsServer::TlsServer() : TlsServer(static_cast<const TestCertificateAuthority*>(nullptr)) {}

TlsServer::TlsServer(const TestCertificateAuthority& issuer) : TlsServer(&issuer) {}

TlsServer::TlsServer(const TestCertificateAuthority* issuer) : tls_(std::make_unique<Tls>()) {
  // A P-256 key and a one-day certificate for 127.0.0.1.
  tls_->key = new_key();
  X509* issuer_cert = issuer != nullptr ? issuer->keys_->cert : nullptr;
  EVP_PKEY* issuer_key = issuer != nullptr ? issuer->keys_->key : tls_->key;
  tls_->cert = new_certificate(tls_->key, "127.0.0.1", 2, issuer_cert);
  X509* cert = tls_->cert;
  add_extension(cert, issuer_cert != nullptr ? issuer_cert : cert, NID_subject_alt_name, "IP:127.0.0.1");
  sign(cert, issuer_key);
  certificate_pem_ = pem_of(cert);

  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls_->ctx == nullptr || SSL_CTX_use_certificate(tls_->ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->ctx, tls_->key) != 1) {
    fail("context");
  }

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe");
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("bind");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
  const char byte = 'x';
  [[maybe_unused]] const ssize_t n = ::write(wake_write_, &byte, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

std::string TlsServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TlsServer::handshakes() const {
  std::lock_guard lock(mu_);
  return handshakes_;
}

bool TlsServer::wait_for_handshakes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return handshakes_.size() >= count; });
}

void TlsServer::serve() {
  // A client may close the connection at any time (one that refuses the
  // certificate's host name does right after the handshake): writing then
  // fails with EPIPE instead of raising SIGPIPE, which would end the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (true) {
    pollfd fds[2] = {{wake_read_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that goes silent cannot hold the thread for long.
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    std::string outcome;
    if (SSL_accept(ssl) == 1) {
      char request[4096];
      if (SSL_read(ssl, request, sizeof request) > 0) {
        constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        SSL_write(ssl, kAnswer.data(), static_cast<int>(kAnswer.size()));
        SSL_shutdown(ssl);
      }
    } else {
      outcome = last_ssl_error();
    }
    SSL_free(ssl);
    ::close(fd);
    std::lock_guard lock(mu_);
    handshakes_.push_back(std::move(outcome));
    changed_.notify_all();
  }
}

std::vector<std::string> pem_certificate_subjects(std::string_view pem) {
  std::vector<std::string> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    char* line = nullptr;
    BIO* text = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(text, X509_get_subject_name(cert), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    const long size = BIO_get_mem_data(text, &line);
    out.emplace_back(line, static_cast<std::size_t>(size));
    BIO_free(text);
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the text reads as an error
  BIO_free(bio);
  return out;
}

}  // namespace msp::testing
