// A TLS listener on 127.0.0.1 whose certificate (for the IP address 127.0.0.1)
// is freshly made with OpenSSL at construction: signed by itself, for proving
// that a client refuses servers it cannot verify, or by a certificate
// authority made in the test, for proving that a client trusts what it is
// told to trust.
//
// One thread accepts connections and tries a TLS handshake on each; it records
// the outcome of every handshake. A completed handshake is answered with
// "HTTP/1.1 200 OK" and the body "{}", then closed.
//
// Thread-safety: every member may be called from any thread; destruction stops
// and joins the thread. A TestCertificateAuthority is immutable once made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace msp::testing {

// A private certificate authority: a P-256 key and a one-day self-signed CA
// certificate, made at construction. Throws std::runtime_error when OpenSSL fails.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(std::string_view common_name = "msp test CA");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  std::string certificate_pem() const { return certificate_pem_; }

 private:
  friend class TlsServer;
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
};

class TlsServer {
 public:
  TlsServer();  // self-signed; throws std::runtime_error when OpenSSL or the socket fails
  explicit TlsServer(const TestCertificateAuthority& issuer);  // a certificate `issuer` signed
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "https://127.0.0.1:PORT"
  std::string certificate_pem() const { return certificate_pem_; }

  // One entry per handshake in order: "" when it completed, else OpenSSL's
  // error text (a refusing client shows as an alert such as "unknown ca").
  std::vector<std::string> handshakes() const;
  bool wait_for_handshakes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Tls;
  explicit TlsServer(const TestCertificateAuthority* issuer);
  void serve();

  std::unique_ptr<Tls> tls_;
  std::string certificate_pem_;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> handshakes_;
  std::thread thread_;
};

// The server whose certificate no authority signed.
using SelfSignedTlsServer = TlsServer;

// The subject line ("CN = ..., O = ...", OpenSSL's one-line form) of every
// certificate in a PEM text, in order.
std::vector<std::string> pem_certificate_subjects(std::string_view pem);

}  // namespace msp::testing
