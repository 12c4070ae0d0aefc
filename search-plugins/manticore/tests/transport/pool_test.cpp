// Connections: reused by later requests, one per concurrent request, closed
// when idle for too long, replaced when found stale, never used to send a
// request twice, and nothing left behind by a destroyed client.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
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
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client->post_json("/search", empty_object()));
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
    threads.emplace_back([&, i] { ok[i] = client->post_json("/search", empty_object()).has_value(); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(kThreads, 1));
  std::set<std::size_t> connections;
  for (const RecordedRequest& r : server.requests()) connections.insert(r.connection);
  EXPECT_EQ(connections.size(), kThreads);

  // The connections stay for later requests.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->post_json("/search", empty_object()));
  EXPECT_EQ(server.connections_accepted(), kThreads);
}

// Threads whose ids fall on one shard of the pool still get their own
// connection back: after a first request of all at once (one connection
// each), each thread's requests all go out on its own connection, and no two
// threads trade theirs.
TEST(Connections, EachThreadKeepsTheConnectionItUsedLast) {
  constexpr std::size_t kThreads = 12;  // more than the pool's shards can give one each by chance
  constexpr int kRequests = 30;
  Rendezvous rendezvous(kThreads);
  LoopbackServer server([&](const RecordedRequest& r) {
    return r.body.starts_with("{\"warm_up\"") ? rendezvous.arrive() : Reply::manticore(200, "{}");
  });
  auto client = make_client(server.url(), ClientOptions().with_limits(Limits{}));
  std::barrier warmed(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string warm_up = "{\"warm_up\":" + std::to_string(i) + "}";
      const std::string body = "{\"thread\":" + std::to_string(i) + "}";
      failures[i] += !client->send_request("/search", warm_up, "application/json").has_value();
      warmed.arrive_and_wait();
      for (int k = 0; k < kRequests; ++k) {
        failures[i] += !client->send_request("/search", body, "application/json").has_value();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

  std::map<std::string, std::set<std::size_t>> connections_of;  // body -> connections
  for (const RecordedRequest& r : server.requests()) {
    if (r.body.starts_with("{\"thread\":")) connections_of[r.body].insert(r.connection);
  }
  ASSERT_EQ(connections_of.size(), kThreads);
  std::set<std::size_t> all;
  for (const auto& [body, connections] : connections_of) {
    EXPECT_EQ(connections.size(), 1u) << body;
    all.insert(connections.begin(), connections.end());
  }
  EXPECT_EQ(all.size(), kThreads);
}

TEST(Connections, IdleConnectionsAreClosedAfterTheIdleLimit) {
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, "{}"));
  server.enqueue(Reply::manticore(200, "{}"));
  Limits limits = short_limits();
  limits.idle = 200ms;
  auto client = make_client(server.url(), ClientOptions().with_limits(limits));
  ASSERT_TRUE(client->post_json("/search", empty_object()));
  ASSERT_TRUE(server.wait_for_open_connections(1));
  // Closed by the client's own background work, without another request.
  EXPECT_TRUE(server.wait_for_open_connections(0));
  ASSERT_TRUE(client->post_json("/search", empty_object()));
  EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST(Connections, ConnectionClosedByTheServerIsReplaced) {
  LoopbackServer server;
  server.enqueue(Reply::raw(testing::manticore_head(200, 2) + "{}", Reply::After::kClose));
  server.enqueue(Reply::manticore(200, "[]"));
  auto client = make_client(server.url());
  ASSERT_TRUE(client->post_json("/search", empty_object()));
  ASSERT_TRUE(server.wait_for_open_connections(0));
  const Result<json::Document> second = client->post_json("/search", empty_object());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(server.connections_accepted(), 2u);
}

// A kept connection that ends after the request went out, before a byte of the
// answer: the server may have carried the request out, so it is not sent again
// on a new connection (a delete would run twice, an ALTER TABLE would fail the
// second time). The call fails; the next one works on a new connection.
TEST(Connections, RequestLostOnAKeptConnectionIsNeverSentAgain) {
  struct Lost {
    std::string name;
    std::function<Result<json::Document>(const ManticoreClient&)> call;
    std::string path;
    bool redirected;  // lost after a 307 on the same connection
  };
  json::Document doc;
  const json::Value by_id = doc.object({{"id", 7}, {"table", "t"}});
  const std::vector<Lost> rows = {
      {"delete", [&](const ManticoreClient& c) { return c.post_json("/delete", by_id); }, "/delete", false},
      {"sql", [](const ManticoreClient& c) { return c.post_sql("ALTER TABLE t ADD COLUMN c INT"); },
       "/sql?mode=raw", false},
      {"empty body", [](const ManticoreClient& c) { return c.send_request("/x", "", "text/plain"); }, "/x", false},
      {"redirected", [&](const ManticoreClient& c) { return c.post_json("/delete", by_id); }, "/delete", true},
  };
  for (const Lost& row : rows) {
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, "{}"));
    if (row.redirected) server.enqueue(Reply::redirect(307, "/moved"));
    server.enqueue(Reply::raw("", Reply::After::kClose));  // reads the request, answers nothing
    server.enqueue(Reply::manticore(200, "[]"));
    auto client = make_client(server.url());
    ASSERT_TRUE(client->post_json("/search", empty_object())) << row.name;

    const Result<json::Document> lost = row.call(*client);
    ASSERT_FALSE(lost) << row.name;
    EXPECT_EQ(lost.error().message, "error sending request for url (" + server.url() + row.path + ")") << row.name;
    // Once no connection is open the server has read everything sent to it.
    ASSERT_TRUE(server.wait_for_open_connections(0)) << row.name;
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), row.redirected ? 3u : 2u) << row.name;
    for (const RecordedRequest& r : requests) EXPECT_EQ(r.connection, 1u) << row.name << " " << r.target;

    const Result<json::Document> next = client->post_json("/search", empty_object());
    EXPECT_TRUE(next) << row.name << ": " << next.error().message;
  }
}

// Bytes that arrive on an idle kept connection answer no request: the
// connection is replaced before the next request, which gets its own answer.
TEST(Connections, StaleKeptConnectionIsReplacedBeforeSending) {
  struct Stale {
    std::string name;
    std::string bytes;
    bool close_after;
  };
  const std::string extra = R"({"hits":{"total":666}})";
  const std::vector<Stale> rows = {
      {"an extra answer", testing::manticore_head(200, extra.size()) + extra, false},
      {"a 408, then the end", "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", true},
  };
  for (const Stale& row : rows) {
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, R"({"first":true})"));
    server.enqueue(Reply::manticore(200, R"({"second":true})"));
    auto client = make_client(server.url());
    ASSERT_TRUE(client->post_json("/search", empty_object())) << row.name;
    ASSERT_TRUE(server.send_unasked(1, row.bytes, row.close_after)) << row.name;

    const Result<json::Document> second = client->post_json("/search", empty_object());
    ASSERT_TRUE(second) << row.name << ": " << second.error().message;
    EXPECT_EQ(second->root(), json::parse(R"({"second":true})")->root()) << row.name;
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << row.name;
    EXPECT_EQ(requests[1].connection, 2u) << row.name;
    // The stale connection is closed, not left with the pool.
    EXPECT_TRUE(server.wait_for_open_connections(1)) << row.name;
  }
}

// Manticore closes the connection after an error answer without saying so
// (no "Connection: close"); a request sent on it in the meantime would be lost
// on the way. So the connection of an answer outside 200-299 is not reused.
TEST(Connections, ConnectionOfAnErrorAnswerIsNotReused) {
  std::atomic<int> on_first{0};
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.connection != 1) return Reply::manticore(200, R"({"fresh":true})");
    // The first connection answers once with an error, then goes away unasked.
    return on_first++ == 0 ? Reply::manticore(400, R"({"error":"no such column"})") : Reply::raw("", Reply::After::kClose);
  });
  auto client = make_client(server.url());
  const Result<json::Document> refused = client->post_json("/search", empty_object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, R"(Manticore HTTP 400 Bad Request: {"error":"no such column"})");

  const Result<json::Document> next = client->post_json("/search", empty_object());
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->root(), json::parse(R"({"fresh":true})")->root());
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].connection, 2u);
  // Successful answers keep theirs.
  ASSERT_TRUE(client->post_json("/search", empty_object()));
  EXPECT_EQ(server.requests().back().connection, 2u);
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
      for (int i = 0; i < 3; ++i) threads.emplace_back([&] { (void)client->post_json("/search", empty_object()); });
      (void)unresolvable->post_json("/search", empty_object());  // name resolution runs on a thread of its own
      for (std::thread& t : threads) t.join();
      EXPECT_EQ(server.connections_open(), 3u);
    }
    EXPECT_TRUE(server.wait_for_open_connections(0));
  }
  before.expect_back();
}

}  // namespace
}  // namespace msp::transport
