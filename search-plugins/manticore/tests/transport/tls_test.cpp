// TLS: servers are verified against the built-in public roots, and beside them
// against the certificates of a configured CA file only; a CA file that cannot
// serve fails the client's creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "json/writer.h"
#include "support/loopback_server.h"
#include "support/tls_server.h"
#include "transport/client_harness.h"
#include "transport/root_certificates.h"

namespace msp::transport {
namespace {

TEST(Tls, SelfSignedServerIsRefusedEvenWhenTheEnvironmentTrustsIt) {
  testing::SelfSignedTlsServer server;
  // Certificate variables that OpenSSL or curl's tools would read must change nothing.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("msp-self-signed-" + std::to_string(server.port()) + ".pem");
  std::ofstream(file) << server.certificate_pem();
  ScopedEnv env({{"SSL_CERT_FILE", file.string()},
                 {"SSL_CERT_DIR", file.parent_path().string()},
                 {"CURL_CA_BUNDLE", file.string()}});

  auto client = make_client(server.url());
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
            "error sending request for url (" + server.url() + "/search)");
  ASSERT_TRUE(server.wait_for_handshakes(1));
  // The client read the certificate and turned it down.
  EXPECT_NE(server.handshakes()[0].find("unknown ca"), std::string::npos) << server.handshakes()[0];

  // The same client still serves plain http.
  testing::LoopbackServer plain;
  plain.enqueue(testing::Reply::manticore(200, "{}"));
  auto again = make_client(plain.url());
  EXPECT_TRUE(again->post_json("/search", empty_object()));
  std::filesystem::remove(file);
}

// A folder of its own for the files of one test, removed at the end.
class TempFolder {
 public:
  TempFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("msp-tls-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Writes `text` to the file `name` and returns its path.
  std::string file(const std::string& name, const std::string& text) const {
    const std::filesystem::path at = path_ / name;
    std::ofstream(at, std::ios::binary) << text;
    return at.string();
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct Trust {
  std::string name;
  std::optional<std::string> ca_file;
  std::string base_url;
  std::string cause;  // "" when the server is trusted
};

TEST(Tls, APrivateAuthorityIsTrustedThroughTheCaFile) {
  const testing::TestCertificateAuthority company("company CA");
  const testing::TestCertificateAuthority other("other CA");
  testing::TlsServer server(company);
  testing::SelfSignedTlsServer self_signed;
  TempFolder folder;
  const std::string company_file = folder.file("company.pem", company.certificate_pem());
  const std::string other_file = folder.file("other.pem", other.certificate_pem());
  const std::string bundle = folder.file("bundle.pem", "a bundle with comments\n" + other.certificate_pem() + "\n" +
                                                           company.certificate_pem());
  const std::string by_name = "https://localhost:" + std::to_string(server.port());
  const std::string no_issuer = "server certificate not trusted (unable to get local issuer certificate)";
  const std::vector<Trust> rows = {
      {"no CA file", std::nullopt, server.url(), no_issuer},
      {"the company's CA", company_file, server.url(), ""},
      {"another CA", other_file, server.url(), no_issuer},
      {"a bundle holding the company's CA", bundle, server.url(), ""},
      // Trusting the issuer does not make the certificate name another host.
      {"the company's CA, the server by another name", company_file, by_name,
       "server certificate not valid for the host name"},
      {"a self-signed server", company_file, self_signed.url(),
       "server certificate not trusted (self-signed certificate)"},
  };
  for (const Trust& row : rows) {
    SCOPED_TRACE(row.name);
    ClientOptions options = ClientOptions().with_detail();
    if (row.ca_file) options.with_ca_file(*row.ca_file);
    auto client = make_client(row.base_url, options);
    const Result<json::Document> answer = client->post_json("/search", empty_object());
    if (row.cause.empty()) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(json::to_string(answer->root()), "{}");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, "error sending request for url (" + row.base_url + "/search): " + row.cause);
    }
  }
  // The server saw the refusals as the client's: an unknown authority, then
  // (after the handshake) a closed connection for the other host name.
  ASSERT_TRUE(server.wait_for_handshakes(5));
  const std::vector<std::string> handshakes = server.handshakes();
  EXPECT_NE(handshakes[0].find("unknown ca"), std::string::npos) << handshakes[0];
  EXPECT_EQ(handshakes[1], "");
  EXPECT_NE(handshakes[2].find("unknown ca"), std::string::npos) << handshakes[2];
  EXPECT_EQ(handshakes[3], "");
}

// A plain HTTP server met with https: it answers the handshake's first bytes
// as a bad request, which is no TLS.
TEST(Tls, AServerThatSpeaksNoTlsFailsTheHandshake) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread plain([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    char hello[512];
    [[maybe_unused]] const ssize_t got = ::read(fd, hello, sizeof hello);
    constexpr std::string_view kAnswer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] const ssize_t sent = ::write(fd, kAnswer.data(), kAnswer.size());
    ::close(fd);
  });
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  auto client = make_client(url, ClientOptions().with_detail());
  const std::string message = client->post_json("/search", empty_object()).error().message;
  plain.join();
  ::close(listener);
  EXPECT_TRUE(message.starts_with("error sending request for url (" + url + "/search): TLS handshake failed ("))
      << message;
}

TEST(Tls, ACaFileThatCannotServeFailsTheClientsCreation) {
  const testing::TestCertificateAuthority ca;
  TempFolder folder;
  const std::string pem = ca.certificate_pem();
  // The same certificate with its Base64 broken half-way.
  std::string broken = pem;
  broken.replace(broken.find('\n') + 10, 8, "!!!!!!!!");
  const std::string key = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIBpL\n-----END PRIVATE KEY-----\n";
  struct Unusable {
    std::string name;
    std::string path;
    std::string message;
  };
  const auto named = [](const std::string& path) { return "ca_file \"" + path + "\""; };
  const std::string missing = folder.path("missing.pem");
  const std::string empty = folder.file("empty.pem", "");
  const std::string text = folder.file("text.pem", "not a certificate\n");
  const std::string key_only = folder.file("key.pem", key);
  const std::string first_broken = folder.file("first-broken.pem", broken + pem);
  const std::string second_broken = folder.file("second-broken.pem", pem + key + broken);
  const std::string folder_itself = folder.path("");
  const std::vector<Unusable> rows = {
      {"missing", missing, named(missing) + " cannot be read: No such file or directory"},
      {"a folder", folder_itself, named(folder_itself) + " cannot be read: Is a directory"},
      {"empty", empty, named(empty) + " holds no certificate"},
      {"text", text, named(text) + " holds no certificate"},
      {"a key alone", key_only, named(key_only) + " holds no certificate"},
      {"the first certificate broken", first_broken, named(first_broken) + ": certificate 1 cannot be read"},
      {"the second certificate broken", second_broken, named(second_broken) + ": certificate 2 cannot be read"},
      {"a path holding a NUL", std::string("/etc/ssl/certs/ca-certificates.crt") + '\0' + ".x",
       R"(ca_file "/etc/ssl/certs/ca-certificates.crt\u0000.x" cannot be read: the path holds a NUL byte)"},
  };
  for (const Unusable& row : rows) {
    SCOPED_TRACE(row.name);
    const Result<std::unique_ptr<ManticoreClient>> client =
        try_make_client("https://127.0.0.1:1", ClientOptions().with_ca_file(row.path));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message, row.message);
  }
}

TEST(Tls, BuiltInRootsAreThePublicAuthorities) {
  const std::vector<std::string> subjects = testing::pem_certificate_subjects(root_certificates_pem());
  EXPECT_GT(subjects.size(), 100u);
  EXPECT_TRUE(std::any_of(subjects.begin(), subjects.end(),
                          [](const std::string& s) { return s.find("CN = ISRG Root X1") != std::string::npos; }));
}

}  // namespace
}  // namespace msp::transport
