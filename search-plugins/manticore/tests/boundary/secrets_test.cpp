// Secrets: no password, user name of a url or proxy, Basic credential or
// bearer token shows in any response or on standard error, whatever fails,
// with error_detail or without; the authorization goes to no other host after
// a redirect; nothing in the configuration or the environment turns TLS
// verification off.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/recorded_exchange.h"

#include "boundary/config.h"
#include "boundary/frame.h"
#include "boundary/handle.h"
#include "json/document.h"
#include "json/reader.h"
#include "json/writer.h"
#include "loaded_plugin.h"
#include "support/loopback_server.h"
#include "support/refused_port.h"
#include "support/tls_server.h"
#include "transport/base64.h"

namespace msp::boundary::testing {
namespace {

using namespace std::chrono_literals;
using msp::testing::LoopbackServer;
using msp::testing::manticore_head;
using msp::testing::RecordedRequest;
using msp::testing::Reply;

constexpr const char* kPing = R"({"operation":"ping","dataset":""})";

// Every text that must never come out.
std::vector<std::string> secrets() {
  return {"urluser",
          "urlpass",
          "cfgpass",
          "proxyuser",
          "proxypass",
          transport::base64_encode("urluser:urlpass"),
          transport::base64_encode("cfguser:cfgpass")};
}

void expect_no_secret(const std::string& text, const std::string& where) {
  for (const std::string& secret : secrets()) {
    EXPECT_EQ(text.find(secret), std::string::npos) << where << " shows " << secret << ": " << text;
  }
}

// Sets environment variables (nullopt: unset) and restores them at destruction.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) set(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A handle read from the configuration text like init does, with short time
// limits so the stalls end quickly. No proxy but `proxy` is in force at creation.
std::unique_ptr<SearchPluginHandle> handle_for(const std::string& config, const std::optional<std::string>& proxy) {
  std::map<std::string, std::optional<std::string>> env;
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                           "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
    env[name] = std::nullopt;
  }
  env["HTTP_PROXY"] = proxy;
  const ScopedEnv scoped(env);
  const Result<json::Document> value = json::parse(config);
  EXPECT_TRUE(value) << config;
  transport::Limits limits;
  limits.head = 400ms;
  limits.body = 400ms;
  auto client = transport::ManticoreClient::create(client_config(value ? value->root() : json::Value()), limits);
  EXPECT_TRUE(client) << config;
  auto handle = std::make_unique<SearchPluginHandle>();
  if (client) handle->client = std::move(*client);
  return handle;
}

std::string run(const SearchPluginHandle& handle, const char* request) {
  char* response = execute(&handle, request);
  std::string text = response ? response : "<null>";
  free_response(response);
  return text;
}

std::string error_envelope(const std::string& message) {
  std::string text = R"({"status":"error","data":null,"error":)";
  json::write_string(message, text);
  return text + "}";
}

// One way for a request to fail, with the text it fails with.
struct FailureRow {
  std::string name;
  std::string url;                   // base url
  std::optional<Reply> reply;        // what the loopback server answers, if it is asked
  std::string expected;              // the envelope's error without error_detail
  std::optional<std::string> proxy;  // HTTP_PROXY at creation
};

// Every kind of failure a request can meet, before, during and after the exchange.
std::vector<FailureRow> failure_rows(const LoopbackServer& server, const msp::testing::SelfSignedTlsServer& tls,
                                     const std::string& refused) {
  const std::string loop_url = server.url() + "/sql?mode=raw";
  const std::string body = R"({"hits":{"total":1}})";
  const std::string head = manticore_head(200, body.size());
  const std::string sending = "error sending request for url (" + loop_url + ")";
  const std::string decoding = "error decoding response body";
  return {
      {"unparsable url", "http://a b", std::nullopt, "builder error", std::nullopt},
      {"unsupported scheme", "ftp://x", std::nullopt, "builder error for url (ftp://x/sql?mode=raw)", std::nullopt},
      {"refused", "http://127.0.0.1:" + refused, std::nullopt,
       "error sending request for url (http://127.0.0.1:" + refused + "/sql?mode=raw)", std::nullopt},
      {"unresolvable", "http://nothing.invalid:9308", std::nullopt,
       "error sending request for url (http://nothing.invalid:9308/sql?mode=raw)", std::nullopt},
      {"unreachable proxy", "http://backend.invalid:9308", std::nullopt,
       "error sending request for url (http://backend.invalid:9308/sql?mode=raw)",
       "http://proxyuser:proxypass@127.0.0.1:" + refused},
      {"self-signed https", tls.url(), std::nullopt, "error sending request for url (" + tls.url() + "/sql?mode=raw)",
       std::nullopt},
      {"reset before the head", server.url(), Reply::raw("", Reply::After::kReset), sending, std::nullopt},
      {"garbage status line", server.url(), Reply::raw("garbage\r\n\r\n", Reply::After::kClose), sending, std::nullopt},
      {"head stalls", server.url(), Reply::stall(), sending, std::nullopt},
      {"close after the head", server.url(), Reply::raw(head, Reply::After::kClose), decoding, std::nullopt},
      {"body cut short", server.url(), Reply::raw(head + body.substr(0, 5), Reply::After::kClose), decoding,
       std::nullopt},
      {"body stalls", server.url(), Reply::raw(head + body.substr(0, 5), Reply::After::kStall), decoding, std::nullopt},
      {"not JSON", server.url(), Reply::raw(manticore_head(500, 6) + "<html>"), decoding, std::nullopt},
      {"refused by the server", server.url(), Reply::manticore(401, R"({"error":"denied"})"),
       R"(Manticore HTTP 401 Unauthorized: {"error":"denied"})", std::nullopt},
      {"redirect to an unusable target", server.url(), Reply::redirect(302, "ftp://urluser:urlpass@x/"),
       "error following redirect for url (" + loop_url + ")", std::nullopt},
  };
}

// The url with user information in front of the host.
std::string with_userinfo(const std::string& url) {
  const std::size_t at = url.find("://") + 3;
  return url.substr(0, at) + "urluser:urlpass@" + url.substr(at);
}

// The response of every failure row to a ping, on a handle of the
// configuration `config_of` makes for the row's url; with error_detail the
// text goes on after the row's plain one.
void expect_rows_fail_alike(const std::function<std::string(const std::string& url, bool detail)>& config_of,
                            const std::function<void(const std::string&, const std::string&)>& check) {
  LoopbackServer server;
  msp::testing::SelfSignedTlsServer tls;
  const std::string refused = std::to_string(msp::testing::refused_port());
  for (const bool detail : {false, true}) {
    for (const FailureRow& row : failure_rows(server, tls, refused)) {
      const std::string name = row.name + (detail ? ", with detail" : "");
      if (row.reply) server.enqueue(*row.reply);
      const auto handle = handle_for(config_of(row.url, detail), row.proxy);
      const std::string response = run(*handle, kPing);
      if (detail && !row.expected.starts_with("Manticore HTTP")) {
        // The plain text, then ": " and the cause; the envelope without its closing `"}`.
        const std::string plain = error_envelope(row.expected);
        EXPECT_TRUE(response.starts_with(plain.substr(0, plain.size() - 2) + ": ")) << name << ": " << response;
      } else {
        EXPECT_EQ(response, error_envelope(row.expected)) << name;
      }
      check(response, name);
    }
  }
}

TEST(Secrets, NoFailureShowsCredentials) {
  expect_rows_fail_alike(
      [](const std::string& url, bool detail) {
        return R"({"url":")" + with_userinfo(url) + R"(","username":"cfguser","password":"cfgpass","error_detail":)" +
               (detail ? "true" : "false") + "}";
      },
      expect_no_secret);

  FdCapture err(STDERR_FILENO);
  LoopbackServer server;
  const std::string loop_url = server.url() + "/sql?mode=raw";
  // A redirect loop, with the credentials in the Location too.
  {
    const std::string self = with_userinfo(server.url()) + "/sql?mode=raw";
    for (int i = 0; i < 11; ++i) server.enqueue(Reply::redirect(307, self));
    const auto handle =
        handle_for(R"({"url":")" + with_userinfo(server.url()) + R"(","password":"cfgpass"})", std::nullopt);
    const std::string response = run(*handle, kPing);
    EXPECT_EQ(response, error_envelope("error following redirect for url (" + loop_url + ")"));
    expect_no_secret(response, "redirect loop");
  }
  // Failed inits name the configuration's fault, never its values.
  const char* const failing_configs[] = {
      R"({"url":"http://urluser:urlpass@h","password":"cfgpass",)",
      R"({"url":"http://urluser:urlpass@h","password":"cfgpass"}})",
      "{\"password\":\"cfgpass\xff\"}",
  };
  for (const char* config : failing_configs) EXPECT_EQ(plugin().init(config), nullptr);
  const std::string written = err.finish();
  EXPECT_EQ(written,
            "[search-plugin] init failed: EOF while parsing a value at line 1 column 55\n"
            "[search-plugin] init failed: trailing characters at line 1 column 56\n"
            "[search-plugin] init failed: invalid utf-8 sequence of 1 bytes from index 20\n");
  expect_no_secret(written, "standard error");
}

// A bearer token: "Authorization: Bearer" followed by it, which Manticore
// names back when it refuses the token.
constexpr const char* kToken = "Zm9yLXRoZS10ZXN0cy1vbmx5";

void expect_no_token(const std::string& text, const std::string& where) {
  EXPECT_EQ(text.find(kToken), std::string::npos) << where << " shows the token: " << text;
}

std::string token_config(const std::string& url, const std::string& token, bool detail) {
  return R"({"url":")" + url + R"(","bearer_token":")" + token + R"(","error_detail":)" + (detail ? "true" : "false") +
         "}";
}

// The token a recorded request carried.
std::string recorded_token(const std::string& file) {
  const std::optional<std::string> authorization = msp::testing::recorded_exchange(file).header("authorization");
  if (authorization && authorization->starts_with("Bearer ")) return authorization->substr(7);
  ADD_FAILURE() << file << " holds no bearer token";
  return "";
}

TEST(Secrets, TheBearerTokenShowsNowhere) {
  expect_rows_fail_alike([](const std::string& url, bool detail) { return token_config(url, kToken, detail); },
                         expect_no_token);

  // Manticore's refusals name the token; with and without detail it is hidden.
  struct Refusal {
    std::string file;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"286-auth-search-wrong-bearer-token.txt",
       R"(Manticore HTTP 401 Unauthorized: {"error":"Access denied for token '<redacted>'"})"},
      {"287-auth-search-bearer-token-short.txt",
       R"(Manticore HTTP 401 Unauthorized: {"error":"Access denied for token '<redacted>', error: argument 'token' has wrong hash size 1, expected 32"})"},
      {"288-auth-search-bearer-previous-token.txt",
       R"(Manticore HTTP 401 Unauthorized: {"error":"Access denied for token '<redacted>'"})"},
  };
  for (const Refusal& r : refusals) {
    for (const bool detail : {false, true}) {
      SCOPED_TRACE(r.file + (detail ? ", with detail" : ""));
      LoopbackServer server;
      server.enqueue(Reply::recorded(r.file));
      const std::string token = recorded_token(r.file);
      const auto handle = handle_for(token_config(server.url(), token, detail), std::nullopt);
      const std::string response =
          run(*handle, R"({"operation":"search","dataset":"impressions","query":{"limit":5}})");
      EXPECT_EQ(response, error_envelope(r.error));
      EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer " + token);
    }
  }

  // Failed inits name the configuration's fault, never the token.
  FdCapture err(STDERR_FILENO);
  const std::string failing_configs[] = {
      R"({"bearer_token":")" + std::string(kToken) + R"(","username":"u"})",
      R"({"bearer_token":")" + std::string(kToken) + R"(","password":"p"})",
      R"({"url":"http://u@h","bearer_token":")" + std::string(kToken) + R"("})",
      R"({"bearer_token":")" + std::string(kToken) + R"( x"})",
      R"({"bearer_token":")" + std::string(kToken) + R"(",)",
  };
  for (const std::string& config : failing_configs) EXPECT_EQ(plugin().init(config.c_str()), nullptr) << config;
  const std::string written = err.finish();
  EXPECT_EQ(written,
            "[search-plugin] init failed: \"bearer_token\" cannot be combined with \"username\" or \"password\"\n"
            "[search-plugin] init failed: \"bearer_token\" cannot be combined with \"username\" or \"password\"\n"
            "[search-plugin] init failed: \"bearer_token\" cannot be combined with user information in \"url\"\n"
            "[search-plugin] init failed: \"bearer_token\" must be letters, digits and \"-._~+/\", then \"=\" padding only\n"
            "[search-plugin] init failed: EOF while parsing a value at line 1 column 43\n");
  expect_no_token(written, "standard error");
}

TEST(Secrets, AuthorizationGoesToNoOtherHostAfterARedirect) {
  LoopbackServer other;
  LoopbackServer first;
  // Another port, another address, and another host name for the very same server.
  const std::string other_port = "http://127.0.0.1:" + std::to_string(other.port());
  const std::string other_name = "http://localhost:" + std::to_string(other.port());
  const std::string same_server_by_name = "http://localhost:" + std::to_string(first.port());
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const std::string& target : {other_port, other_name, same_server_by_name}) {
      SCOPED_TRACE(std::to_string(status) + " to " + target);
      LoopbackServer& destination = target == same_server_by_name ? first : other;
      const std::size_t seen = destination.requests().size();
      first.enqueue(Reply::redirect(status, target + "/moved"));
      destination.enqueue(Reply::manticore(200, R"({"moved":true})"));
      const std::string config = R"({"url":"http://urluser:urlpass@127.0.0.1:)" + std::to_string(first.port()) +
                                 R"(","username":"cfguser","password":"cfgpass"})";
      SearchPluginHandle* handle = plugin().init(config.c_str());
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(plugin().run(handle, kPing), R"({"status":"ok","data":{"moved":true},"error":""})");
      plugin().drop(handle);

      const std::vector<RecordedRequest> requests = destination.requests();
      ASSERT_GT(requests.size(), seen);
      const RecordedRequest& moved = requests.back();
      EXPECT_EQ(moved.target, "/moved");
      EXPECT_TRUE(moved.all("authorization").empty()) << moved.all("authorization").front();

      // A bearer token stays behind the same way.
      const std::size_t asked = first.requests().size();
      first.enqueue(Reply::redirect(status, target + "/moved"));
      destination.enqueue(Reply::manticore(200, R"({"moved":true})"));
      const std::string with_token =
          R"({"url":"http://127.0.0.1:)" + std::to_string(first.port()) + R"(","bearer_token":")" + kToken + R"("})";
      handle = plugin().init(with_token.c_str());
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(plugin().run(handle, kPing), R"({"status":"ok","data":{"moved":true},"error":""})");
      plugin().drop(handle);
      const RecordedRequest sent = first.requests().at(asked);
      EXPECT_EQ(sent.target, "/sql?mode=raw");
      EXPECT_EQ(sent.all("authorization"), std::vector<std::string>{std::string("Bearer ") + kToken});
      EXPECT_EQ(destination.requests().back().target, "/moved");
      EXPECT_TRUE(destination.requests().back().all("authorization").empty());
    }
  }
  // Both credentials went to the configured server itself.
  const std::vector<RecordedRequest> requests = first.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().all("authorization"),
            (std::vector<std::string>{"Basic " + transport::base64_encode("urluser:urlpass"),
                                      "Basic " + transport::base64_encode("cfguser:cfgpass")}));
}

TEST(Secrets, TlsVerificationCannotBeTurnedOff) {
  msp::testing::SelfSignedTlsServer server;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("msp-trust-" + std::to_string(server.port()) + ".pem");
  std::ofstream(file) << server.certificate_pem();
  // "ca_file" adds the certificates of its file, and only those: another
  // server's certificate makes this one no more trusted.
  msp::testing::SelfSignedTlsServer other;
  const std::filesystem::path other_file =
      std::filesystem::temp_directory_path() / ("msp-trust-other-" + std::to_string(other.port()) + ".pem");
  std::ofstream(other_file) << other.certificate_pem();
  // Whatever a configuration or a TLS library's environment might say.
  const ScopedEnv env({{"SSL_CERT_FILE", file.string()},
                       {"SSL_CERT_DIR", file.parent_path().string()},
                       {"CURL_CA_BUNDLE", file.string()},
                       {"REQUESTS_CA_BUNDLE", file.string()},
                       {"SSL_NO_VERIFY", "1"},
                       {"CURL_SSL_NO_VERIFY", "1"}});
  json::Document config;
  std::vector<json::Member> members = {{"url", config.string(server.url())}};
  for (const char* key :
       {"insecure", "tls_insecure", "danger_accept_invalid_certs", "accept_invalid_certs", "skip_verify"}) {
    members.push_back({key, true});
  }
  for (const char* key : {"verify", "tls_verify", "ssl_verify", "verify_peer", "verify_host", "tls"}) {
    members.push_back({key, false});
  }
  for (const char* key : {"ca", "ca_file", "cacert", "root_certificates", "certificate"}) {
    members.push_back(
        {key, config.string(std::string(key) == "ca_file" ? other_file.string() : server.certificate_pem())});
  }
  const std::string text = json::to_string(config.object(members));
  SearchPluginHandle* handle = plugin().init(text.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(plugin().run(handle, kPing),
            error_envelope("error sending request for url (" + server.url() + "/sql?mode=raw)"));
  plugin().drop(handle);
  ASSERT_TRUE(server.wait_for_handshakes(1));
  for (const std::string& handshake : server.handshakes()) {
    EXPECT_NE(handshake.find("unknown ca"), std::string::npos) << handshake;
  }
  std::filesystem::remove(file);
  std::filesystem::remove(other_file);
}

}  // namespace
}  // namespace msp::boundary::testing
