// Failure texts: unusable URLs, exchanges that break before or after the
// answer's head, and the two time limits. A failure leaves the client usable.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/loopback_server.h"
#include "transport/client_harness.h"

namespace msp::transport {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::manticore_head;
using testing::Reply;

struct UrlCase {
  std::string base_url;
  std::string expected;
};

TEST(Failures, UnusableUrlsFailBeforeAnythingIsSent) {
  const UrlCase cases[] = {
      {"", "builder error"},
      {"127.0.0.1:9308", "builder error"},
      {"localhost", "builder error"},
      {"//127.0.0.1:9308", "builder error"},
      {"http://127.0.0.1:99999", "builder error"},
      {"http://a b", "builder error"},
      {"mailto:x", "builder error"},
      {"ftp://x", "builder error for url (ftp://x/search)"},
      // The parser's normal form: lower-case scheme and host, default port dropped.
      {"FTP://Example.COM:21", "builder error for url (ftp://example.com/search)"},
      {"foo://x:8080/mc", "builder error for url (foo://x:8080/mc/search)"},
      {"foo://[fe80::1%25eth0]:8080", "builder error for url (foo://[fe80::1%25eth0]:8080/search)"},
  };
  for (const UrlCase& c : cases) {
    auto client = make_client(c.base_url);
    const Result<json::Value> answer = client->post_json("/search", json::Object());
    ASSERT_FALSE(answer) << c.base_url;
    EXPECT_EQ(answer.error().message, c.expected) << c.base_url;
  }
}

TEST(Failures, UnreachableServersFailToSend) {
  const std::string port = std::to_string(closed_port());
  const UrlCase cases[] = {
      {"http://127.0.0.1:" + port, "error sending request for url (http://127.0.0.1:" + port + "/search)"},
      {"HTTP://LOCALHOST:" + port, "error sending request for url (http://localhost:" + port + "/search)"},
      {"http://nothing.invalid:9308", "error sending request for url (http://nothing.invalid:9308/search)"},
  };
  for (const UrlCase& c : cases) {
    auto client = make_client(c.base_url);
    const Result<json::Value> answer = client->post_json("/search", json::Object());
    ASSERT_FALSE(answer) << c.base_url;
    EXPECT_EQ(answer.error().message, c.expected) << c.base_url;
  }
}

bool something_listens_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

TEST(Failures, DefaultAddressShowsInTheText) {
  if (something_listens_on(9308)) GTEST_SKIP() << "a server listens on 127.0.0.1:9308";
  auto client = make_client("http://127.0.0.1:9308");
  EXPECT_EQ(client->post_sql("SHOW STATUS").error().message,
            "error sending request for url (http://127.0.0.1:9308/sql?mode=raw)");
}

struct BrokenExchange {
  std::string name;
  Reply reply;
  bool head_arrives;  // decides between the sending and the decoding failure
};

TEST(Failures, ExchangesThatBreakFailByTheirPhase) {
  const std::string body = R"({"hits":{"total":1}})";
  const BrokenExchange cases[] = {
      {"never answers", Reply::stall(), false},
      {"closes before the head", Reply::raw("", Reply::After::kClose), false},
      {"resets before the head", Reply::raw("", Reply::After::kReset), false},
      {"garbage instead of a status line", Reply::raw("garbage\r\n\r\n", Reply::After::kClose), false},
      {"garbage then stall", Reply::raw("SSH-2.0-OpenSSH_9.2\r\n", Reply::After::kStall), false},
      {"half a head then close", Reply::raw("HTTP/1.1 200 OK\r\nContent-Le", Reply::After::kClose), false},
      {"half a head then stall", Reply::raw("HTTP/1.1 200 OK\r\n", Reply::After::kStall), false},
      {"interim answer only", Reply::raw("HTTP/1.1 100 Continue\r\n\r\n", Reply::After::kStall), false},
      {"head then stall", Reply::raw(manticore_head(200, body.size()), Reply::After::kStall), true},
      {"head then close", Reply::raw(manticore_head(200, body.size()), Reply::After::kClose), true},
      {"half the body then stall", Reply::raw(manticore_head(200, body.size()) + body.substr(0, 7), Reply::After::kStall),
       true},
      {"half the body then close", Reply::raw(manticore_head(200, body.size()) + body.substr(0, 7), Reply::After::kClose),
       true},
      {"half the body then reset", Reply::raw(manticore_head(200, body.size()) + body.substr(0, 7), Reply::After::kReset),
       true},
      {"error status, body stalls", Reply::raw(manticore_head(500, body.size()), Reply::After::kStall), true},
  };
  LoopbackServer server;
  const std::string send_error = "error sending request for url (" + server.url() + "/search)";
  for (const BrokenExchange& c : cases) {
    // A fresh connection: on a reused one that closes before answering, libcurl
    // sends the request once more on a new connection (a stale keep-alive).
    auto client = make_client(server.url());
    server.enqueue(c.reply);
    const Result<json::Value> answer = client->post_json("/search", json::Object());
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, c.head_arrives ? "error decoding response body" : send_error) << c.name;

    // Nothing of the broken exchange survives it.
    server.enqueue(Reply::manticore(200, body));
    const Result<json::Value> next = client->post_json("/search", json::Object());
    EXPECT_TRUE(next) << "after " << c.name << ": " << next.error().message;
  }
}

TEST(Failures, HeadAndBodyLimitsRunOneAfterTheOther) {
  // Each wait stays inside its own limit; together they pass either one.
  LoopbackServer server;
  const std::string body = R"({"a":1})";
  Reply slow = Reply::raw("");
  slow.then_send(500ms, manticore_head(200, body.size())).then_send(500ms, body);
  server.enqueue(slow);
  Limits limits;
  limits.head = 800ms;
  limits.body = 800ms;
  auto client = make_client(server.url(), ClientOptions().with_limits(limits));
  const Result<json::Value> answer = client->post_json("/search", json::Object());
  EXPECT_TRUE(answer) << answer.error().message;
}

TEST(Failures, BodyLimitCoversTheWholeBody) {
  // A body that trickles in keeps the connection busy but still ends at the limit.
  LoopbackServer server;
  Reply trickle = Reply::raw(manticore_head(200, 100) + "[");
  for (int i = 0; i < 40; ++i) trickle.then_send(50ms, "1,");
  server.enqueue(trickle);
  auto client = make_client(server.url());
  EXPECT_EQ(client->post_json("/search", json::Object()).error().message, "error decoding response body");
}

}  // namespace
}  // namespace msp::transport
