// TLS: servers are verified against the built-in public roots only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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

TEST(Tls, BuiltInRootsAreThePublicAuthorities) {
  const std::vector<std::string> subjects = testing::pem_certificate_subjects(root_certificates_pem());
  EXPECT_GT(subjects.size(), 100u);
  EXPECT_TRUE(std::any_of(subjects.begin(), subjects.end(),
                          [](const std::string& s) { return s.find("CN = ISRG Root X1") != std::string::npos; }));
}

}  // namespace
}  // namespace msp::transport
