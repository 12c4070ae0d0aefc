// A scan sorted by a field with ties, through a distributed table of two
// shards: offset pages over such an order are not stable there unless the id
// ends it, which the plugin adds. Each document must come exactly once, in
// the field's order.
//
// The distributed table takes the place of "kw_watch_chats" (a catalog name,
// so the plugin scans it) for this test only; the fixture puts the plugin's
// own table back, also when the test fails.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/harness.h"
#include "json/writer.h"

namespace msp::e2e {
namespace {

constexpr const char* kFront = "kw_watch_chats";
constexpr const char* kShards[] = {"kw_watch_chats_a", "kw_watch_chats_b"};
constexpr std::uint64_t kDocuments = 20'000;
constexpr std::uint64_t kPage = 1'000;

std::uint64_t telegram_id(std::uint64_t i) { return i % 7; }  // many ties

class ScanOrder : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    drop_all();
    for (const char* shard : kShards) {
      sql(std::string("CREATE TABLE ") + shard + " (telegram_id BIGINT, status STRING)");
    }
    sql(std::string("CREATE TABLE ") + kFront + " type='distributed' local='" + kShards[0] + "' local='" + kShards[1] +
        "'");
    // Written straight to the shards, in bulk.
    std::string lines;
    for (std::uint64_t i = 1; i <= kDocuments; ++i) {
      lines += R"({"replace":{"index":")" + std::string(kShards[i % 2]) + R"(","id":)" + std::to_string(i) +
               R"(,"doc":{"telegram_id":)" + std::to_string(telegram_id(i)) + R"(,"status":"s"}}})" + "\n";
      if (i % 2'000 == 0) {
        const msp::testing::HttpAnswer written = shared_server().http("POST", "/bulk", lines, "application/x-ndjson");
        ASSERT_EQ(written.status, 200) << written.body;
        lines.clear();
      }
    }
  }

  void TearDown() override {
    if (!IsSkipped()) {
      drop_all();
      EXPECT_EQ(plugin().ok(request("ensure_schema", kFront)), object({{"ok", true}}));
    }
    EndToEnd::TearDown();
  }

  static void sql(const std::string& statement) {
    const msp::testing::HttpAnswer answer = shared_server().sql(statement);
    ASSERT_EQ(answer.status, 200) << statement << ": " << answer.body;
  }

  static void drop_all() {
    sql(std::string("DROP TABLE IF EXISTS ") + kFront);
    for (const char* shard : kShards) sql(std::string("DROP TABLE IF EXISTS ") + shard);
  }
};

TEST_F(ScanOrder, ATiedSortThroughShardsSeesEachDocumentOnce) {
  ASSERT_EQ(count(plugin(), kFront), kDocuments);
  std::map<std::uint64_t, int> seen;
  std::optional<std::string> cursor;
  std::uint64_t previous_key = 0;
  bool ordered = true;
  for (int pages = 0; pages <= static_cast<int>(kDocuments / kPage); ++pages) {
    std::vector<Member> query = {{"sort", array({by("telegram_id")})}, {"limit", kPage}};
    if (cursor) query.push_back({"cursor", text(*cursor)});
    const Value page = plugin().ok(request("scan", kFront, {{"query", object(query)}}));
    const Value documents = at(page, {"documents"});
    ASSERT_TRUE(documents.is_array());
    for (const Value& d : documents.as_array()) {
      const std::uint64_t id = std::stoull(std::string(at(d, {"id"}).as_string()));
      ++seen[id];
      const std::uint64_t key = unsigned_of(at(d, {"source", "telegram_id"}));
      ordered = ordered && key >= previous_key && key == telegram_id(id);
      previous_key = key;
    }
    const Value next = at(page, {"next_cursor"});
    if (next.is_null()) break;
    cursor = std::string(next.as_string());
  }
  EXPECT_TRUE(ordered);
  std::uint64_t twice = 0;
  for (const auto& [id, times] : seen) twice += times > 1 ? 1 : 0;
  EXPECT_EQ(seen.size(), kDocuments);
  EXPECT_EQ(twice, 0u);
}

}  // namespace
}  // namespace msp::e2e
