// The plugin pointed at the front of Manticore's own distribution: two shard
// servers, each with an "impressions" table holding half of the documents,
// and a front server whose distributed "impressions" table has both as
// agents. Reads through the front give the union (also past the server's
// 1000 matches), writes by id and by query reach the shards, and the
// operations the front cannot carry out fail with the server's answer.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/own_server.h"
#include "json/writer.h"
#include "support/manticore_server.h"

namespace msp::e2e::own {
namespace {

using msp::testing::ManticoreServer;

constexpr std::uint64_t kDocuments = 2400;  // odd ids on the first shard, even ones on the second

class Distributed : public ::testing::Test {
 protected:
  void SetUp() override {
    MSP_NEED_MANTICORE();
    for (ManticoreServer* s : {&shards_[0], &shards_[1], &front_}) ASSERT_TRUE(s->start());
    for (int i = 0; i < 2; ++i) {
      shard_plugins_[i] = std::make_unique<Plugin>(shards_[i].plugin_config());
      ASSERT_EQ(shard_plugins_[i]->ok(request("ensure_schema", kTable)), object({{"ok", true}}));
      std::vector<Value> documents;
      for (std::uint64_t id = 1 + i; id <= kDocuments; id += 2) documents.push_back(impression_document(id));
      upsert_all(*shard_plugins_[i], kTable, documents);
    }
    const msp::testing::HttpAnswer made = front_.sql(
        "CREATE TABLE impressions type='distributed' agent='" + agent(0) + "' agent='" + agent(1) + "'");
    ASSERT_EQ(made.status, 200) << made.body;
    front_plugin_ = std::make_unique<Plugin>(front_.plugin_config());
  }
  void TearDown() override {
    front_plugin_.reset();
    for (auto& p : shard_plugins_) p.reset();
  }

  std::string agent(int shard) const { return "127.0.0.1:" + std::to_string(shards_[shard].http_port()) + ":impressions"; }
  const Plugin& front() const { return *front_plugin_; }
  const Plugin& shard(std::uint64_t id) const { return *shard_plugins_[(id + 1) % 2]; }

  ManticoreServer shards_[2], front_;
  std::unique_ptr<Plugin> shard_plugins_[2], front_plugin_;
};

TEST_F(Distributed, ReadsThroughTheFrontGiveTheUnion) {
  EXPECT_EQ(count(front(), kTable), kDocuments);
  // kind is post, story, reel by id % 3.
  EXPECT_EQ(count(front(), kTable, condition("kind", "eq", "story")), kDocuments / 3);

  // A scan by cursor sorted by id, pages past the thousandth match.
  std::vector<std::string> seen;
  Value cursor;
  while (true) {
    std::vector<Member> query = {{"limit", 700}, {"sort", array({by("id")})}, {"fields", strings({"rank"})}};
    if (!cursor.is_null()) query.push_back({"cursor", cursor});
    const Value page = front().ok(request("scan", kTable, {{"query", object(query)}}));
    ASSERT_FALSE(page.is_null());
    for (const std::string& id : ids_of(page)) seen.push_back(id);
    cursor = at(page, {"next_cursor"});
    if (cursor.is_null()) break;
  }
  EXPECT_EQ(seen, decimal_range(1, kDocuments));
  const Value deep = front().ok(request("search", kTable, {{"query", object({{"offset", 1500}, {"limit", 100}})}}));
  EXPECT_EQ(ids_of(deep), decimal_range(1501, 1600));

  // rank of id is id % 1000 (version 0).
  std::uint64_t sum = 0, low = 1000, high = 0;
  for (std::uint64_t id = 1; id <= kDocuments; ++id) {
    sum += id % 1000;
    low = std::min(low, id % 1000);
    high = std::max(high, id % 1000);
  }
  const Value result = front().ok(request(
      "aggregate", kTable,
      {{"query", object({{"aggregations", array({object({{"name", "s"}, {"operation", "sum"}, {"field", "rank"}}),
                                                 object({{"name", "a"}, {"operation", "avg"}, {"field", "rank"}}),
                                                 object({{"name", "lo"}, {"operation", "min"}, {"field", "rank"}}),
                                                 object({{"name", "hi"}, {"operation", "max"}, {"field", "rank"}})})}})}}));
  const Value row = at(result, {"rows"}).is_array() && at(result, {"rows"}).as_array().size() == 1
                        ? at(result, {"rows"}).as_array()[0]
                        : Value();
  EXPECT_EQ(at(row, {"s"}), Value(sum)) << json::to_string(result);
  EXPECT_EQ(at(row, {"lo"}), Value(low));
  EXPECT_EQ(at(row, {"hi"}), Value(high));
  // The front merges the shards' averages in 32-bit floats (a single server
  // gives the average to the double's precision): 449.66667175 for 449.666...
  const double average = static_cast<double>(sum) / kDocuments;
  ASSERT_TRUE(at(row, {"a"}).is_number()) << json::to_string(result);
  EXPECT_NEAR(at(row, {"a"}).to_double(), average, average * 0x1p-23);

  for (std::uint64_t id : {7, 8}) {  // one on each shard
    const Value got = front().ok(request("get", kTable, {{"id", text(std::to_string(id))}}));
    EXPECT_EQ(at(got, {"source"}), impression(id)) << id;
  }
}

TEST_F(Distributed, WritesByIdAndByQueryReachTheShards) {
  ASSERT_FALSE(front().ok(request("patch", kTable, {{"id", "8"}, {"patch", object({{"rank", 5000}})}})).is_null());
  EXPECT_EQ(at(shard(8).ok(request("get", kTable, {{"id", "8"}})), {"source", "rank"}), Value(5000));

  // Every "reel" (id % 3 == 2), on both shards.
  const Value reels = condition("kind", "eq", "reel");
  const Value patched = front().ok(
      request("patch", kTable, {{"patch", object({{"rank", 7000}})}, {"query", object({{"filter", reels}})}}));
  EXPECT_EQ(at(patched, {"updated"}), Value(kDocuments / 3)) << json::to_string(patched);
  EXPECT_EQ(count(front(), kTable, condition("rank", "eq", Value(7000))), kDocuments / 3);

  ASSERT_FALSE(front().ok(request("delete", kTable, {{"id", "4"}})).is_null());  // a "story"
  EXPECT_EQ(at(shard(4).envelope(request("get", kTable, {{"id", "4"}})), {"data"}), Value());
  const Value deleted = front().ok(request("delete_by_query", kTable, {{"query", object({{"filter", reels}})}}));
  EXPECT_EQ(at(deleted, {"deleted"}), Value(kDocuments / 3)) << json::to_string(deleted);
  EXPECT_EQ(count(front(), kTable), kDocuments - 1 - kDocuments / 3);
  EXPECT_EQ(count(*shard_plugins_[0], kTable) + count(*shard_plugins_[1], kTable), kDocuments - 1 - kDocuments / 3);
}

TEST_F(Distributed, TheFrontRefusesWhatOnlyAShardCanDo) {
  std::string error = front().error(request("upsert", kTable, {{"documents", array({impression_document(9999)})}}));
  EXPECT_TRUE(error.starts_with("Manticore HTTP 409 Conflict: ")) << error;
  EXPECT_NE(error.find("table 'impressions' does not support INSERT"), std::string::npos) << error;
  EXPECT_EQ(front().error(request("truncate", kTable)),
            R"(Manticore HTTP 500 Internal Server Error: {"error":"TRUNCATE RTINDEX requires an existing RT table"})");
  EXPECT_EQ(front().error(request("ensure_schema", kTable)),
            R"(Manticore HTTP 500 Internal Server Error: {"error":"ALTER is only supported for local (not distributed) tables"})");
  EXPECT_EQ(count(front(), kTable), kDocuments);  // nothing was written or emptied

  // The front describes its agents, not columns.
  const Value status = front().ok(request("schema_status", kTable));
  EXPECT_EQ(at(status, {kTable, "description"}),
            array({object({{"Agent", text(agent(0))}, {"Type", "remote_1"}}),
                   object({{"Agent", text(agent(1))}, {"Type", "remote_2"}})}))
      << json::to_string(status);
}

}  // namespace
}  // namespace msp::e2e::own
