// error_detail: every failure of the exchange goes on with ": " and its cause,
// and without the setting the text is exactly the plain one. Each fault is
// played by the scripted server (or by a port, a host name or a listener that
// never answers) and run on a client of each kind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "transport/client_harness.h"

namespace msp::transport {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::manticore_head;
using testing::Reply;

// A listener that takes connections into its backlog and never reads them:
// connecting works, nothing ever answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

struct Fault {
  std::string name;
  std::function<void(LoopbackServer&)> script;  // what the server answers, if it is asked
  std::string plain;                            // the text without error_detail ({url}: the request's url)
  std::string cause;                            // what error_detail adds after ": "
};

std::string with_url(std::string text, const std::string& url) {
  const std::string mark = "{url}";
  if (const std::size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), url);
  return text;
}

void answer(LoopbackServer& server, Reply reply) { server.enqueue(std::move(reply)); }

TEST(FailureDetail, EveryFaultOfTheScriptedServerNamesItsCause) {
  const std::string body = R"({"hits":{"total":1}})";
  const std::string head = manticore_head(200, body.size());
  const std::string sending = "error sending request for url ({url})";
  const std::string decoding = "error decoding response body";
  const std::string html = "<html><body>bad gateway</body></html>";
  const std::vector<Fault> faults = {
      {"never answers", [](auto& s) { answer(s, Reply::stall()); }, sending, "no answer within 400 ms"},
      {"closes before the head", [](auto& s) { answer(s, Reply::raw("", Reply::After::kClose)); }, sending,
       "connection closed without an answer"},
      // On the connection the answer before left open, so the request is
      // not sent again.
      {"resets before the head", [](auto& s) { answer(s, Reply::raw("", Reply::After::kReset)); }, sending,
       "connection closed without an answer"},
      {"garbage instead of a status line",
       [](auto& s) { answer(s, Reply::raw("garbage\r\n\r\n", Reply::After::kClose)); }, sending,
       "the answer is not HTTP"},
      {"half a head then close",
       [](auto& s) { answer(s, Reply::raw("HTTP/1.1 200 OK\r\nContent-Le", Reply::After::kClose)); }, sending,
       "connection closed in the middle of the answer's head"},
      {"half a head then stall",
       [](auto& s) { answer(s, Reply::raw("HTTP/1.1 200 OK\r\n", Reply::After::kStall)); }, sending,
       "answer head not complete within 400 ms"},
      {"an interim answer only",
       [](auto& s) { answer(s, Reply::raw("HTTP/1.1 100 Continue\r\n\r\n", Reply::After::kStall)); }, sending,
       "no answer within 400 ms"},
      {"head then stall", [&](auto& s) { answer(s, Reply::raw(head, Reply::After::kStall)); }, decoding,
       "answer body not complete within 400 ms"},
      {"head then close", [&](auto& s) { answer(s, Reply::raw(head, Reply::After::kClose)); }, decoding,
       "connection closed in the middle of the answer"},
      {"half the body then close",
       [&](auto& s) { answer(s, Reply::raw(head + body.substr(0, 7), Reply::After::kClose)); }, decoding,
       "connection closed in the middle of the answer"},
      {"half the body then reset",
       [&](auto& s) { answer(s, Reply::raw(head + body.substr(0, 7), Reply::After::kReset)); }, decoding,
       "connection lost in the middle of the answer (Connection reset by peer)"},
      {"a body past the size limit", [](auto& s) { answer(s, Reply::manticore(200, std::string(5000, ' ') + "{}")); },
       decoding, "answer body larger than 4 KiB"},
      {"an HTML error page", [&](auto& s) { answer(s, Reply::raw(manticore_head(502, html.size()) + html)); },
       decoding, "HTTP 502 answer is not one JSON value (expected value at line 1 column 1)"},
      {"two JSON values", [](auto& s) { answer(s, Reply::manticore(200, "{} {}")); }, decoding,
       "HTTP 200 answer is not one JSON value (trailing characters at line 1 column 4)"},
      {"no content", [](auto& s) { answer(s, Reply::raw("HTTP/1.1 204 No Content\r\n\r\n")); }, decoding,
       "HTTP 204 answer with an empty body"},
      {"redirects without end",
       [](auto& s) {
         for (int i = 0; i < 11; ++i) answer(s, Reply::redirect(307, s.url() + "/search"));
       },
       "error following redirect for url ({url})", "more than 10 redirects"},
      {"a redirect to another scheme", [](auto& s) { answer(s, Reply::redirect(302, "ftp://x/")); },
       "error following redirect for url ({url})", "redirect target cannot be requested"},
  };
  Limits limits = short_limits();
  limits.max_body_bytes = 4096;
  for (const bool detail : {false, true}) {
    // One client of each kind for all faults: each runs on the connection that
    // the answer before it left open.
    LoopbackServer server;
    auto client = make_client(server.url(), ClientOptions().with_limits(limits).with_detail(detail));
    for (const Fault& f : faults) {
      SCOPED_TRACE(f.name + (detail ? ", with detail" : ""));
      f.script(server);
      const Result<json::Document> failed = client->post_json("/search", empty_object());
      ASSERT_FALSE(failed);
      const std::string plain = with_url(f.plain, server.url() + "/search");
      EXPECT_EQ(failed.error().message, detail ? plain + ": " + f.cause : plain);

      server.enqueue(Reply::manticore(200, "{}"));
      EXPECT_TRUE(client->post_json("/search", empty_object()));
    }
  }
}

// Faults that need no scripted answer: where the request cannot go, and a
// connection that ends after the request on a kept connection.
TEST(FailureDetail, UnreachableServersAndLostRequestsNameTheirCause) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
  SilentListener silent;
  struct Target {
    std::string name;
    std::string base_url;
    std::string plain;
    std::string cause;
  };
  const std::vector<Target> targets = {
      {"a closed port", refused, "error sending request for url (" + refused + "/search)", "connection refused"},
      {"a host name without an address", "http://nothing.invalid:9308",
       "error sending request for url (http://nothing.invalid:9308/search)", "host name not resolved"},
      {"a listener that never reads", "http://" + silent.authority(),
       "error sending request for url (http://" + silent.authority() + "/search)", "no answer within 400 ms"},
      {"a TLS handshake that never ends", "https://" + silent.authority(),
       "error sending request for url (https://" + silent.authority() + "/search)", "no connection within 400 ms"},
      {"an unparsable url", "http://a b", "builder error", "not an absolute url (Bad hostname)"},
      {"an empty url", "", "builder error", "not an absolute url (Bad scheme)"},
      {"another scheme", "ftp://x", "builder error for url (ftp://x/search)", "the scheme is neither http nor https"},
  };
  for (const Target& t : targets) {
    for (const bool detail : {false, true}) {
      SCOPED_TRACE(t.name + (detail ? ", with detail" : ""));
      auto client = make_client(t.base_url, ClientOptions().with_detail(detail));
      const Result<json::Document> failed = client->post_json("/search", empty_object());
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().message, detail ? t.plain + ": " + t.cause : t.plain);
    }
  }

  // The request went out on a kept connection that then ended: not sent again.
  for (const bool detail : {false, true}) {
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, "{}"));
    server.enqueue(Reply::raw("", Reply::After::kClose));
    auto client = make_client(server.url(), ClientOptions().with_detail(detail));
    ASSERT_TRUE(client->post_json("/search", empty_object()));
    const std::string plain = "error sending request for url (" + server.url() + "/delete)";
    EXPECT_EQ(client->post_json("/delete", empty_object()).error().message,
              detail ? plain + ": connection closed without an answer" : plain);
  }
}

// One client meets a closed port, then the server back on it, which resets or
// closes new connections: each failure names its own cause, never one of an
// exchange before it.
TEST(FailureDetail, EachFailureNamesItsOwnCause) {
  std::uint16_t port = 0;
  {
    LoopbackServer gone;
    port = gone.port();
  }
  const std::string sending = "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/search): ";
  auto client = make_client("http://127.0.0.1:" + std::to_string(port), ClientOptions().with_detail());
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message, sending + "connection refused");
  LoopbackServer back({}, port);
  back.enqueue(Reply::raw("", Reply::After::kClose));
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
            sending + "connection closed without an answer");
  back.enqueue(Reply::raw("", Reply::After::kReset));
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
            sending + "connection lost before the answer (Connection reset by peer)");
  back.enqueue(Reply::raw("", Reply::After::kClose));
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
            sending + "connection closed without an answer");
}

TEST(FailureDetail, TimeLimitsAreNamedAsSet) {
  LoopbackServer server;
  Limits limits = short_limits();
  limits.head = 1000ms;
  server.enqueue(Reply::stall());
  auto client = make_client(server.url(), ClientOptions().with_limits(limits).with_detail());
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
            "error sending request for url (" + server.url() + "/search): no answer within 1 s");
}

}  // namespace
}  // namespace msp::transport
