// Connections: reused by later requests, one per concurrent request, closed
// when idle for too long, and nothing left behind by a destroyed client.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "support/resource_counts.h"
#include "transport/client_harness.h"

namespace msp::transport {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Holds every answer until `count` requests are in at once (or a time-out
// passes), so concurrent requests overlap for certain.
class Rendezvous {
 public:
  explicit Rendezvous(std::size_t count) : count_(count) {}
  Reply arrive() {
    std::unique_lock lock(mu_);
    ++arrived_;
    all_in_.notify_all();
    all_in_.wait_for(lock, 5s, [&] { return arrived_ >= count_; });
    return Reply::manticore(200, "{}");
  }

 private:
  std::mutex mu_;
  std::condition_variable all_in_;
  std::size_t arrived_ = 0;
  const std::size_t count_;
};

TEST(Connections, SequentialRequestsShareOneConnection) {
  LoopbackServer server;
  for (int i = 0; i < 4; ++i) server.enqueue(Reply::manticore(200, "{}"));
  auto client = make_client(server.url());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client->post_json("/search", json::Object()));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client->post_sql("SHOW STATUS"));
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST(Connections, ConcurrentRequestsUseConnectionsOfTheirOwn) {
  constexpr std::size_t kThreads = 4;
  Rendezvous rendezvous(kThreads);
  LoopbackServer server([&](const RecordedRequest&) { return rendezvous.arrive(); });
  auto client = make_client(server.url(), ClientOptions().with_limits(Limits{}));
  std::vector<std::thread> threads;
  std::vector<int> ok(kThreads, 0);
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { ok[i] = client->post_json("/search", json::Object()).has_value(); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(kThreads, 1));
  std::set<std::size_t> connections;
  for (const RecordedRequest& r : server.requests()) connections.insert(r.connection);
  EXPECT_EQ(connections.size(), kThreads);

  // The connections stay for later requests.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->post_json("/search", json::Object()));
  EXPECT_EQ(server.connections_accepted(), kThreads);
}

TEST(Connections, IdleConnectionsAreClosedAfterTheIdleLimit) {
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, "{}"));
  server.enqueue(Reply::manticore(200, "{}"));
  Limits limits = short_limits();
  limits.idle = 200ms;
  auto client = make_client(server.url(), ClientOptions().with_limits(limits));
  ASSERT_TRUE(client->post_json("/search", json::Object()));
  ASSERT_TRUE(server.wait_for_open_connections(1));
  // Closed by the client's own background work, without another request.
  EXPECT_TRUE(server.wait_for_open_connections(0));
  ASSERT_TRUE(client->post_json("/search", json::Object()));
  EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST(Connections, ConnectionClosedByTheServerIsReplaced) {
  LoopbackServer server;
  server.enqueue(Reply::raw(testing::manticore_head(200, 2) + "{}", Reply::After::kClose));
  server.enqueue(Reply::manticore(200, "[]"));
  auto client = make_client(server.url());
  ASSERT_TRUE(client->post_json("/search", json::Object()));
  ASSERT_TRUE(server.wait_for_open_connections(0));
  const Result<json::Value> second = client->post_json("/search", json::Object());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST(Connections, DestroyedClientLeavesNoThreadOrSocket) {
  const testing::ResourceCount before;
  {
    Rendezvous rendezvous(3);
    LoopbackServer server([&](const RecordedRequest&) { return rendezvous.arrive(); });
    {
      auto client = make_client(server.url(), ClientOptions().with_limits(Limits{}));
      auto unresolvable = make_client("http://nothing.invalid:9308");
      std::vector<std::thread> threads;
      for (int i = 0; i < 3; ++i) threads.emplace_back([&] { (void)client->post_json("/search", json::Object()); });
      (void)unresolvable->post_json("/search", json::Object());  // name resolution runs on a thread of its own
      for (std::thread& t : threads) t.join();
      EXPECT_EQ(server.connections_open(), 3u);
    }
    EXPECT_TRUE(server.wait_for_open_connections(0));
  }
  before.expect_back();
}

}  // namespace
}  // namespace msp::transport
