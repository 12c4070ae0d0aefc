// A scan sorted by a field with ties, through a distributed table of two
// shards: offset pages over such an order are not stable there unless the id
// ends it, which the plugin adds. Each document must come exactly once, in
// the field's order; paged by offset and by the server's scroll alike.
//
// The distributed table takes the place of "kw_watch_chats" (a catalog name,
// so the plugin scans it) for this test only; the fixture puts the plugin's
// own table back, also when the test fails.
#include <algorithm>
#include <cstdint>
#include <cstdio>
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


  // Scans the front by telegram_id with `scanner`, page by page, and checks
  // that each document came once, in the field's order.
  static void scan_sees_each_document_once(const Plugin& scanner) {
    std::map<std::uint64_t, int> seen;
    std::optional<std::string> cursor;
    std::uint64_t previous_key = 0;
    bool ordered = true;
    bool ended = false;
    for (int pages = 0; pages <= static_cast<int>(kDocuments / kPage) && !ended; ++pages) {
      std::vector<Member> query = {{"sort", array({by("telegram_id")})}, {"limit", kPage}};
      if (cursor) query.push_back({"cursor", text(*cursor)});
      const Value page = scanner.ok(request("scan", kFront, {{"query", object(query)}}));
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
      ended = next.is_null();
      if (!ended) cursor = std::string(next.as_string());
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ordered);
    std::uint64_t twice = 0;
    for (const auto& [id, times] : seen) twice += times > 1 ? 1 : 0;
    EXPECT_EQ(seen.size(), kDocuments);
    EXPECT_EQ(twice, 0u);
  }
};

TEST_F(ScanOrder, ATiedSortThroughShardsSeesEachDocumentOnce) {
  ASSERT_EQ(count(plugin(), kFront), kDocuments);
  scan_sees_each_document_once(plugin());
}

TEST_F(ScanOrder, ScrollThroughShardsSeesEachDocumentOnce) {
  ASSERT_EQ(count(plugin(), kFront), kDocuments);
  std::string config = shared_server().plugin_config();
  config.insert(config.size() - 1, R"(,"scan_cursor":"scroll")");
  const Plugin scroll(config);
  scan_sees_each_document_once(scroll);
}


// Paging a large table by id (as the documentation shows): sort by id, keep
// the offset at 0 and filter each next page to ids above the last one.
class PagingById : public EndToEnd {};

TEST_F(PagingById, SeesEachDocumentOnceInIdOrder) {
  constexpr std::uint64_t kImpressions = 5'000;
  empty("impressions");
  std::vector<Value> documents;
  for (std::uint64_t i = 1; i <= kImpressions; ++i) {
    // Decimal ids in steps of three, every tenth a UUID (Manticore id 2^48 + i):
    // the pages follow Manticore's ids.
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-0001-0000%08llx", static_cast<unsigned long long>(i));
    const std::string id = i % 10 == 0 ? std::string(uuid) : std::to_string(i * 3);
    documents.push_back(document(id, object({{"uuid", text(id)}, {"rank", i % 5}})));
  }
  upsert_all(plugin(), "impressions", documents);
  std::vector<std::string> seen;
  std::optional<std::uint64_t> last;
  for (int pages = 0; pages <= static_cast<int>(kImpressions / kPage) + 1; ++pages) {
    std::vector<Member> query = {{"sort", array({by("id")})}, {"limit", kPage}};
    if (last) query.push_back({"filter", condition("id", "gt", *last)});
    const std::vector<std::string> ids = ids_of(plugin().ok(request("search", "impressions", {{"query", object(query)}})));
    if (ids.empty()) break;
    seen.insert(seen.end(), ids.begin(), ids.end());
    last = std::stoull(ids.back());
  }
  std::vector<std::string> expected;
  std::vector<std::uint64_t> numbers;
  for (const Value& d : documents) numbers.push_back(manticore_id(at(d, {"id"}).as_string()));
  std::sort(numbers.begin(), numbers.end());
  for (std::uint64_t n : numbers) expected.push_back(std::to_string(n));
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace msp::e2e
