// Failure texts: unusable URLs, exchanges that break before or after the
// answer's head, the two time limits and the size limit. A failure leaves the
// client usable.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
    const Result<json::Document> answer = client->post_json("/search", empty_object());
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
    const Result<json::Document> answer = client->post_json("/search", empty_object());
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
  // One client: from the second case on, each exchange runs on the connection
  // that the previous normal answer left open.
  auto client = make_client(server.url());
  for (const BrokenExchange& c : cases) {
    server.enqueue(c.reply);
    const Result<json::Document> answer = client->post_json("/search", empty_object());
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, c.head_arrives ? "error decoding response body" : send_error) << c.name;

    // Nothing of the broken exchange survives it.
    server.enqueue(Reply::manticore(200, body));
    const Result<json::Document> next = client->post_json("/search", empty_object());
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
  const Result<json::Document> answer = client->post_json("/search", empty_object());
  EXPECT_TRUE(answer) << answer.error().message;
}

TEST(Failures, BodyLimitCoversTheWholeBody) {
  // A body that trickles in keeps the connection busy but still ends at the limit.
  LoopbackServer server;
  Reply trickle = Reply::raw(manticore_head(200, 100) + "[");
  for (int i = 0; i < 40; ++i) trickle.then_send(50ms, "1,");
  server.enqueue(trickle);
  auto client = make_client(server.url());
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message, "error decoding response body");
}

// A JSON text of exactly `size` bytes (at least 2): an empty array padded with spaces.
std::string json_of_size(std::size_t size) { return "[" + std::string(size - 2, ' ') + "]"; }

// The body in chunks of at most 1000 bytes; with `end`, then the final empty
// chunk, else nothing more while the connection lasts.
Reply chunked(const std::string& body, bool end = true) {
  Reply reply = Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    const std::string piece = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    reply.then_send(0ms, size + piece + "\r\n");
  }
  if (!end) return reply.then(Reply::After::kStall);
  return reply.then_send(0ms, "0\r\n\r\n");
}

struct SizedAnswer {
  std::string name;
  Reply reply;
  bool fits;
};

// A body larger than the size limit fails like an unreadable one, whatever its
// framing, and its connection is closed rather than kept. A body of exactly the
// limit is read. The time limits are the plugin's own: a body without end is
// ended by its size, not by the time it takes.
TEST(Failures, BodiesPastTheSizeLimitFailToDecode) {
  constexpr std::size_t kLimit = 4096;
  const SizedAnswer cases[] = {
      {"length at the limit", Reply::manticore(200, json_of_size(kLimit)), true},
      {"length past the limit", Reply::manticore(200, json_of_size(kLimit + 1)), false},
      {"chunked at the limit", chunked(json_of_size(kLimit)), true},
      {"chunked past the limit", chunked(json_of_size(kLimit + 1)), false},
      {"chunked far past the limit", chunked(json_of_size(std::size_t{4} << 20)), false},
      {"chunked without end", chunked(json_of_size(std::size_t{4} << 20), false), false},
  };
  Limits limits;
  limits.max_body_bytes = kLimit;
  for (const SizedAnswer& c : cases) {
    LoopbackServer server;
    auto client = make_client(server.url(), ClientOptions().with_limits(limits));
    server.enqueue(c.reply);
    const Result<json::Document> answer = client->post_json("/search", empty_object());
    if (c.fits) {
      EXPECT_TRUE(answer) << c.name << ": " << answer.error().message;
      continue;
    }
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, "error decoding response body") << c.name;
    EXPECT_TRUE(server.wait_for_open_connections(0)) << c.name;
    server.enqueue(Reply::manticore(200, "{}"));
    const Result<json::Document> next = client->post_json("/search", empty_object());
    EXPECT_TRUE(next) << "after " << c.name << ": " << next.error().message;
    EXPECT_EQ(server.connections_accepted(), 2u) << c.name;
  }
}

// An answer that would cost more to read than the memory budget (four times
// its body, at most the ceiling) fails like an unreadable one and its
// connection is closed; an answer of the same size that costs less is read.
TEST(Failures, AnswersPastTheMemoryBudgetFailToDecode) {
  constexpr std::size_t kBody = 512 * 1024;
  // {"hits":{"hits":[0,0,...]}}: 16 bytes of nodes for every 2 bytes of body.
  std::string tiny = R"({"hits":{"hits":[0)";
  while (tiny.size() < kBody) tiny += ",0";
  tiny += "]}}";
  const std::string large_string = R"({"hits":{"hits":[")" + std::string(kBody, 'x') + R"("]}})";
  Limits limits;
  limits.max_answer_memory = 1 << 20;
  LoopbackServer server;
  auto client = make_client(server.url(), ClientOptions().with_limits(limits));

  server.enqueue(Reply::manticore(200, tiny));
  const Result<json::Document> refused = client->post_json("/search", empty_object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "error decoding response body");
  EXPECT_TRUE(server.wait_for_open_connections(0));

  server.enqueue(Reply::manticore(200, large_string));
  const Result<json::Document> read = client->post_json("/search", empty_object());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->root().find("hits")->find("hits")->as_array()[0].as_string().size(), kBody);
  EXPECT_EQ(server.connections_accepted(), 2u);

  // The same tiny values under the plugin's own budget: sixteen times the
  // body is past four times it, once the body is past the 16 MiB floor's quarter.
  std::string many = R"({"hits":{"hits":[0)";
  while (many.size() < (std::size_t{5} << 20)) many += ",0";
  many += "]}}";
  auto plugin_client = make_client(server.url());
  server.enqueue(Reply::manticore(200, many));
  const Result<json::Document> plugin_refused = plugin_client->post_json("/search", empty_object());
  ASSERT_FALSE(plugin_refused);
  EXPECT_EQ(plugin_refused.error().message, "error decoding response body");
}

}  // namespace
}  // namespace msp::transport
