// Decimal ids from 2^63: "upsert" refuses them before anything is sent, and
// the ids below stay found by "get", "patch" and "delete" after the table's
// memory chunk went to disk (where the server reads ids as signed numbers and
// loses the larger ones).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/harness.h"
#include "json/writer.h"

namespace msp::e2e {
namespace {

constexpr const char* kTable = "impressions";
constexpr char kLargest[] = "9223372036854775807";  // 2^63 - 1

const char* kind_of(std::uint64_t i) { return i % 2 == 0 ? "post" : "story"; }

class LargeIds : public EndToEnd {};

TEST_F(LargeIds, UpsertRefusesThemAndTheRestSurvivesAFlush) {
  empty(kTable);
  std::vector<Value> documents;
  for (std::uint64_t i = 1; i <= 400; ++i) {
    documents.push_back(document(std::to_string(i), object({{"uuid", text("l-" + std::to_string(i))}, {"kind", text(kind_of(i))}})));
  }
  // The largest id it takes, among the others, as a post.
  documents.push_back(document(kLargest, object({{"uuid", "largest"}, {"kind", "post"}})));
  upsert_all(plugin(), kTable, documents);
  const std::uint64_t posts = 200 + 1;

  for (const char* id : {"9223372036854775808", "+09223372036854775809", "18446744073709551615"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(plugin().error(request("upsert", kTable,
                                     {{"documents", array({document("1000", object({{"uuid", "before"}})),
                                                           document(id, object({{"uuid", "large"}}))})}})),
              "upsert requires document ids below 2^63");
    EXPECT_EQ(plugin().ok(request("get", kTable, {{"id", "1000"}})), Value());  // nothing was sent
  }
  EXPECT_EQ(count(plugin(), kTable), 401u);

  const msp::testing::HttpAnswer flushed = shared_server().sql(std::string("FLUSH RAMCHUNK ") + kTable);
  ASSERT_EQ(flushed.status, 200) << flushed.body;

  EXPECT_EQ(at(plugin().ok(request("get", kTable, {{"id", kLargest}})), {"source", "uuid"}), Value("largest"));
  EXPECT_EQ(plugin().ok(request("patch", kTable,
                                {{"patch", object({{"rank", 9}})}, {"query", object({{"filter", condition("kind", "eq", "post")}})}})),
            object({{"table", text(kTable)}, {"updated", posts}}));
  EXPECT_EQ(count(plugin(), kTable, condition("rank", "eq", 9)), posts);
  EXPECT_EQ(at(plugin().ok(request("get", kTable, {{"id", kLargest}})), {"source", "rank"}), Value(9));
  EXPECT_EQ(plugin().ok(request("delete_by_query", kTable, {{"query", object({{"filter", condition("kind", "eq", "story")}})}})),
            object({{"deleted", 200}, {"table", text(kTable)}}));
  EXPECT_EQ(at(plugin().ok(request("delete", kTable, {{"id", kLargest}})), {"found"}), Value(true));
  EXPECT_EQ(plugin().ok(request("get", kTable, {{"id", kLargest}})), Value());
  EXPECT_EQ(count(plugin(), kTable), posts - 1);
  EXPECT_EQ(count(plugin(), kTable, condition("kind", "eq", "post")), posts - 1);
}

}  // namespace
}  // namespace msp::e2e
