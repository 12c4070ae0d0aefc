// Faults and recovery: after every kind of failure the same client serves the
// next request normally, and nothing of the failed exchange (socket, thread)
// outlives the client. The failure texts of single broken exchanges are in
// failure_test.cpp; this file adds the servers that go away and come back, the
// redirect faults followed by a normal request, and the resource accounting.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "support/loopback_server.h"
#include "support/resource_counts.h"
#include "support/tls_server.h"
#include "transport/client_harness.h"

namespace msp::transport {
namespace {

using testing::LoopbackServer;
using testing::manticore_head;
using testing::RecordedRequest;
using testing::Reply;
using testing::ResourceCount;

constexpr const char* kOk = R"({"ok":true})";

void expect_next_request_succeeds(const ManticoreClient& client, const std::string& after) {
  const Result<json::Document> next = client.post_json("/search", empty_object());
  ASSERT_TRUE(next) << "after " << after << ": " << next.error().message;
  EXPECT_EQ(next->root(), json::parse(kOk)->root()) << after;
}

TEST(Faults, RefusedServerIsReachedOnceItIsBack) {
  const ResourceCount before;
  {
    const std::uint16_t port = closed_port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    auto client = make_client(url);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
                "error sending request for url (" + url + "/search)");
    }
    LoopbackServer server(LoopbackServer::Handler{}, port);
    server.enqueue(Reply::manticore(200, kOk));
    expect_next_request_succeeds(*client, "connection refused");
    EXPECT_EQ(server.requests().size(), 1u);
  }
  before.expect_back();
}

TEST(Faults, UnreachableProxyIsUsedOnceItIsBack) {
  const ResourceCount before;
  {
    const std::uint16_t port = closed_port();
    auto client = make_client("http://backend.invalid:9308",
                              ClientOptions().with_env("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
              "error sending request for url (http://backend.invalid:9308/search)");
    LoopbackServer proxy(LoopbackServer::Handler{}, port);
    proxy.enqueue(Reply::manticore(200, kOk));
    expect_next_request_succeeds(*client, "unreachable proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://backend.invalid:9308/search");
  }
  before.expect_back();
}

// Redirect faults. The front server redirects "/search" to the row's target
// while `faulty` is set and answers normally otherwise; every row runs on a
// client of its own and is followed by a normal request on that client.
TEST(Faults, RedirectFaultsLeaveTheClientWorking) {
  const ResourceCount before;
  {
    testing::SelfSignedTlsServer tls;
    std::atomic<bool> faulty = false;
    std::string target;  // written only while no request runs
    LoopbackServer front([&](const RecordedRequest& request) {
      if (faulty && request.target == "/search") return Reply::redirect(307, target);
      return Reply::manticore(200, kOk);
    });
    // The other half of a loop between two servers: sends every request back.
    LoopbackServer partner([&](const RecordedRequest&) { return Reply::redirect(302, front.url() + "/search"); });

    const std::string send_error = "error sending request for url (" + front.url() + "/search)";
    const std::string follow_error = "error following redirect for url (" + front.url() + "/search)";
    struct Row {
      std::string name;
      std::string target;
      std::string expected;
    };
    const std::vector<Row> rows = {
        {"loop between two servers", partner.url() + "/search", follow_error},
        {"loop on one path", "/search", follow_error},
        {"unsupported scheme", "ftp://x/", follow_error},
        {"unresolvable host", "http://nothing.invalid:9308/search", send_error},
        {"refused port", "http://127.0.0.1:" + std::to_string(closed_port()) + "/search", send_error},
        {"self-signed https", tls.url() + "/search", send_error},
    };
    for (const Row& row : rows) {
      auto client = make_client(front.url());
      target = row.target;
      faulty = true;
      const Result<json::Document> answer = client->post_json("/search", empty_object());
      faulty = false;
      ASSERT_FALSE(answer) << row.name;
      EXPECT_EQ(answer.error().message, row.expected) << row.name;
      expect_next_request_succeeds(*client, row.name);
    }
    // Verification turned the certificate down; nothing was sent over it.
    ASSERT_TRUE(tls.wait_for_handshakes(1));
    EXPECT_NE(tls.handshakes()[0].find("unknown ca"), std::string::npos) << tls.handshakes()[0];
    ASSERT_TRUE(front.wait_for_open_connections(0));
    ASSERT_TRUE(partner.wait_for_open_connections(0));
  }
  before.expect_back();
}

// Broken exchanges, each on a client that is then destroyed: no descriptor or
// thread is left once the server has seen every connection close.
TEST(Faults, BrokenExchangesLeaveNoDescriptorOrThread) {
  const std::string body = R"({"hits":{"total":1}})";
  const std::string head = manticore_head(200, body.size());
  const std::vector<Reply> faults = {
      Reply::raw("", Reply::After::kReset),
      Reply::raw("garbage\r\n\r\n", Reply::After::kClose),
      Reply::stall(),
      Reply::raw(head, Reply::After::kClose),
      Reply::raw(head + body.substr(0, 7), Reply::After::kClose),
      Reply::raw(head + body.substr(0, 7), Reply::After::kStall),
  };
  const ResourceCount before;
  {
    LoopbackServer server;
    for (const Reply& fault : faults) {
      auto client = make_client(server.url());
      server.enqueue(fault);
      EXPECT_FALSE(client->post_json("/search", empty_object()));
      server.enqueue(Reply::manticore(200, kOk));
      expect_next_request_succeeds(*client, "a broken exchange");
    }
    ASSERT_TRUE(server.wait_for_open_connections(0));
  }
  before.expect_back();
}

}  // namespace
}  // namespace msp::transport
