// The --trace proxy between the plugin's HTTP client and the scripted server,
// in every fault that server can play: the client must see through the proxy
// what it sees without it (the same result, the same requests reaching the
// server, once each), with time limits and an answer
// cap short enough for slow and endless answers to end quickly. And the
// proxy's own failures reach the client as an answer it reports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/writer.h"
#include "support/loopback_server.h"
#include "trace_proxy.h"
#include "transport/client_harness.h"

namespace msp::tools {
namespace {

using namespace std::chrono_literals;
using msp::testing::LoopbackServer;
using msp::testing::manticore_head;
using msp::testing::RecordedRequest;
using msp::testing::Reply;
using transport::ClientOptions;
using transport::Limits;
using transport::ManticoreClient;

constexpr std::size_t kCap = std::size_t{1} << 20;  // the client's answer cap in these tests

Limits limits() {
  Limits l = transport::short_limits();
  l.max_body_bytes = kCap;
  return l;
}

// A request as the server saw it, less the Host header (each server has a port of its own).
std::string seen(const RecordedRequest& r) {
  std::string text = r.method + " " + r.target + "\n";
  for (const auto& [name, value] : r.headers) {
    if (name != "host") text += name + ": " + value + "\n";
  }
  return text + "\n" + r.body;
}

// What the client made of one request: the answer or the failure text, the
// server's url in it written as URL.
std::string outcome(const Result<json::Document>& r, const std::string& url) {
  std::string text = r ? "answer " + json::to_string(r->root()) : "failure " + r.error().message;
  for (std::size_t at; (at = text.find(url)) != std::string::npos;) text.replace(at, url.size(), "URL");
  return text;
}

// `size` bytes of body after a head, in pieces of 64 KiB, then nothing more
// while the connection lasts.
Reply endless(std::string head, std::size_t size) {
  Reply reply = Reply::raw(std::move(head));
  const std::string piece(std::size_t{64} << 10, ' ');
  for (std::size_t sent = 0; sent < size; sent += piece.size()) reply.then_send(0ms, piece);
  return reply.then(Reply::After::kStall);
}

Reply endless_chunked(std::size_t size) {
  Reply reply = Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string chunk = "10000\r\n" + std::string(std::size_t{64} << 10, ' ') + "\r\n";
  for (std::size_t sent = 0; sent < size; sent += std::size_t{64} << 10) reply.then_send(0ms, chunk);
  return reply.then(Reply::After::kStall);
}

// A recorded answer held back: its head after `head_wait`, its body after `body_wait` more.
Reply late(const char* file, std::chrono::milliseconds head_wait, std::chrono::milliseconds body_wait) {
  const std::string bytes = Reply::recorded(file).pieces.at(0).bytes;
  const std::size_t body = bytes.find("\r\n\r\n") + 4;
  Reply reply;
  reply.pieces = {{head_wait, bytes.substr(0, body)}, {body_wait, bytes.substr(body)}};
  return reply;
}

struct Case {
  const char* name;
  std::vector<Reply> replies;  // one per request; each request is a SHOW STATUS
};

TEST(TraceProxy, TheClientSeesWhatItSeesWithoutTheProxy) {
  const Case cases[] = {
      {"a kept connection dropped after the request",
       {Reply::recorded("01-show-status.txt"), Reply::raw("", Reply::After::kClose)}},
      {"a new connection dropped after the request", {Reply::raw("", Reply::After::kClose)}},
      {"a connection reset after the request", {Reply::raw("", Reply::After::kReset)}},
      {"an endless chunked answer", {endless_chunked(4 * kCap)}},
      {"an endless answer without a length",
       {endless("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n", 4 * kCap)}},
      {"an answer announcing more than the cap", {endless(manticore_head(200, std::size_t{2} << 30), kCap / 4)}},
      {"the head past the deadline", {late("01-show-status.txt", 1000ms, 0ms)}},
      {"the body past the deadline", {late("01-show-status.txt", 0ms, 1000ms)}},
      {"a head that never ends", {endless("HTTP/1.1 200 OK\r\nX-Pad: ", 2 * kCap)}},
      {"the body cut short",
       {Reply::raw(manticore_head(200, 40) + R"({"took":)", Reply::After::kClose)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer direct, traced;
    for (const Reply& r : c.replies) {
      direct.enqueue(r);
      traced.enqueue(r);
    }
    // Then an ordinary exchange: the client and the proxy go on after the fault.
    direct.enqueue(Reply::recorded("01-show-status.txt"));
    traced.enqueue(Reply::recorded("01-show-status.txt"));

    std::unique_ptr<TraceProxy> proxy = TraceProxy::start({});
    ASSERT_TRUE(proxy);
    std::unique_ptr<ManticoreClient> plain = transport::make_client(direct.url(), ClientOptions().with_limits(limits()));
    std::unique_ptr<ManticoreClient> through =
        transport::make_client(traced.url(), ClientOptions().with_limits(limits()).with_env("HTTP_PROXY", proxy->url()));
    ASSERT_TRUE(plain && through);
    for (std::size_t i = 0; i <= c.replies.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i + 1));
      const std::string want = outcome(plain->post_sql("SHOW STATUS"), direct.url());
      const std::string got = outcome(through->post_sql("SHOW STATUS"), traced.url());
      EXPECT_EQ(got.substr(0, 300), want.substr(0, 300));
    }
    plain.reset();
    through.reset();
    proxy.reset();

    std::vector<RecordedRequest> want = direct.requests(), got = traced.requests();
    EXPECT_EQ(got.size(), want.size());
    if (got.size() != want.size()) continue;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(seen(got[i]), seen(want[i]));
      EXPECT_EQ(got[i].connection == 1, want[i].connection == 1) << "request " << i + 1 << " on a new connection";
    }
  }
}

// The raw bytes a client reads from `fd` until the proxy closes the connection.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(TraceProxy, ARequestItCannotRelayIsAnsweredWithWhatFailed) {
  std::unique_ptr<TraceProxy> proxy = TraceProxy::start({});
  ASSERT_TRUE(proxy);
  const int port = std::stoi(proxy->url().substr(proxy->url().rfind(':') + 1));
  const struct {
    const char* request;
    const char* why;
  } cases[] = {
      {"POST /search HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "not relayed: the proxy takes absolute http URLs with a Content-Length body only"},
      {"POST http://127.0.0.1:1/search HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "not relayed: the proxy takes absolute http URLs with a Content-Length body only"},
      {"nonsense\r\n\r\n", "not an HTTP request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = c.request;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::string answer = read_to_end(fd);
    ::close(fd);
    const std::string body = std::string(R"({"error":"search-plugin --trace: )") + c.why + "\"}";
    EXPECT_EQ(answer, "HTTP/1.1 502 Bad Gateway\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
}

}  // namespace
}  // namespace msp::tools
