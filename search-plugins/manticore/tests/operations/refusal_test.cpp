// Recognising a refusal: a failure is taken for the refusal expected only
// when it is the server's refusal of that status answered with that error
// and nothing more. A failure of another kind with the very same text, the
// same error with another status, beside another member or inside a longer
// text, is not it; a refusal told in other words still is. The boolean retry
// of a filtered body and the sort retry of an aggregate decide by the same
// rule, counted in the exchanges the scripted server saw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/document.h"
#include "json/reader.h"
#include "json/writer.h"
#include "operations/filtered_post.h"
#include "operations/read_ops.h"
#include "operations/refusal.h"
#include "server_fixture.h"
#include "translate/recorded_answer.h"
#include "transport/answer.h"

namespace msp::operations {
namespace {

using msp::testing::Reply;

constexpr std::string_view kEquals = R"("equals" filter expects numeric or string values)";

PluginError refusal_of(long status, const std::string& answer) {
  Result<json::Document> parsed = json::parse(answer);
  EXPECT_TRUE(parsed) << answer;
  return transport::refusal_failure(status, parsed ? std::move(*parsed) : json::Document());
}

TEST(Refusal, TakenOnlyForTheRefusalItIs) {
  const json::Document recorded = msp::testing::recorded_answer("64-search-must-not-equals-null.txt");
  const PluginError refused = transport::refusal_failure(400, recorded.root());
  struct Case {
    std::string name;
    PluginError failure;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"the recorded refusal", refused, true},
      {"the refusal in the words of a caller", refused.reworded("upsert: 0 of 1 documents written for certain; x"),
       true},
      {"a request failure of the same text", PluginError(refused.message), false},
      {"a transport failure of the same text", PluginError::transport(TransportPhase::kBody, refused.message), false},
      {"a decoding failure of the same text", PluginError::decoding(refused.message), false},
      {"the same answer with another status", transport::refusal_failure(500, recorded.root()), false},
      {"the same error beside another member",
       refusal_of(400, R"({"error":"\"equals\" filter expects numeric or string values","status":400})"), false},
      {"a text that holds the error",
       refusal_of(400, R"({"error":"table t: \"equals\" filter expects numeric or string values"})"), false},
      {"the error as the reason of an object",
       refusal_of(400, R"({"error":{"reason":"\"equals\" filter expects numeric or string values"}})"), false},
      {"an array holding the error", refusal_of(400, R"([{"error":"\"equals\" filter expects numeric or string values"}])"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_refused_with(c.failure, 400, kEquals), c.taken);
  }
  EXPECT_FALSE(is_refused_with(refused, 400, R"(nested "aggs" is not supported)"));
}

// post_filtered against the scripted server: a first body with a boolean in
// "equals", and the same with it as 1 only after the server's refusal of it.
using BooleanRetry = msp::testing::ServerTest;

TEST_F(BooleanRetry, OnlyTheServersRefusalOfTheBooleanIsRetried) {
  const auto write_refusal = [](const std::string& table, const std::string& type) {
    return Reply::manticore(400, R"({"error":{"type":")" + type +
                                     R"(","reason":"\"equals\" filter expects numeric or string values","table":")" +
                                     table + R"("},"status":400})");
  };
  struct Case {
    std::string name;
    std::string path;
    Reply first;
    bool retried;
  };
  const std::vector<Case> cases = {
      {"the search refusal", "/search", Reply::recorded("64-search-must-not-equals-null.txt"), true},
      {"the search refusal with another status", "/search",
       Reply::manticore(500, R"({"error":"\"equals\" filter expects numeric or string values"})"), false},
      {"a search refusal whose text holds it", "/search",
       Reply::manticore(400, R"({"error":"table resources: \"equals\" filter expects numeric or string values"})"),
       false},
      {"the search refusal beside another member", "/search",
       Reply::manticore(400, R"({"error":"\"equals\" filter expects numeric or string values","status":400})"),
       false},
      {"the error text in a success", "/search",
       Reply::manticore(200, R"({"error":"\"equals\" filter expects numeric or string values"})"), false},
      {"another refusal", "/search", Reply::recorded("97-aggs-terms-with-sum.txt"), false},
      {"the write refusal", "/update", write_refusal("resources", "parse_exception"), true},
      {"the write refusal of another table", "/update", write_refusal("impressions", "parse_exception"), false},
      {"the write refusal of another type", "/delete", write_refusal("resources", "action_request_validation_exception"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sent().size();
    server().enqueue(c.first);
    server().enqueue(Reply::recorded("162-update-by-query.txt"));
    const Result<json::Document> answer =
        post_filtered(client(), c.path, translate::FilterForm{}, [&](const translate::FilterForm& form) {
          json::Document body;
          const json::Value value =
              form.booleans == translate::EqualsBooleans::as_numbers ? json::Value(1) : json::Value(true);
          const json::Value equals = body.object({{"equals", body.object({{"is_free", value}})}});
          body.set_root(body.object({{"index", "resources"}, {"query", equals}}));
          return body;
        });
    const std::vector<msp::testing::RecordedRequest> requests = sent();
    ASSERT_EQ(requests.size() - before, c.retried ? 2u : 1u);
    EXPECT_EQ(requests[before].body, R"({"index":"resources","query":{"equals":{"is_free":true}}})");
    if (c.retried) {
      EXPECT_EQ(requests[before + 1].body, R"({"index":"resources","query":{"equals":{"is_free":1}}})");
      EXPECT_TRUE(answer);
    } else {
      // The refusal is the outcome, as it came; the reply queued for a
      // second body is taken off the queue.
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind(), FailureKind::kRefusal);
      ASSERT_TRUE(client().post_json("/search", json::Value(nullptr)));
    }
  }
}

using AggregateSortRetry = msp::testing::ServerTest;

// The refusal of a sort key the table lacks names the key in lower case; it
// is read off the server's error, and only for a key that names one of the
// query's aggregations is the body sent again without its sort.
TEST_F(AggregateSortRetry, OnlyTheRefusalOfAnAggregationsKeyIsRetried) {
  const auto refused = [](long status, const std::string& error) {
    return Reply::manticore(static_cast<int>(status), R"({"error":")" + error + R"("})");
  };
  struct Case {
    std::string name;
    std::string sort_key;  // of the request, beside the aggregation "s" and "Total"
    Reply first;
    bool retried;
  };
  const std::vector<Case> cases = {
      {"the recorded refusal", "s", Reply::recorded("205-aggs-sort-by-aggregation.txt"), true},
      {"a key of capital letters", "Total", refused(500, "table impressions: sort-by attribute 'total' not found"),
       true},
      {"a key that names no aggregation", "s", refused(500, "table impressions: sort-by attribute 't' not found"),
       false},
      {"the recorded refusal of another key", "s", Reply::recorded("112-aggs-terms-string-order-key-asc.txt"), false},
      {"another table", "s", refused(500, "table resources: sort-by attribute 's' not found"), false},
      {"another status", "s", refused(400, "table impressions: sort-by attribute 's' not found"), false},
      {"more words after it", "s", refused(500, "table impressions: sort-by attribute 's' not found, try again"),
       false},
      {"beside another member", "s",
       Reply::manticore(500, R"({"error":"table impressions: sort-by attribute 's' not found","status":500})"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sent().size();
    server().enqueue(c.first);
    server().enqueue(Reply::recorded("206-aggs-without-sort.txt"));
    const PluginRequest request = msp::testing::decode(
        R"({"operation":"aggregate","dataset":"impressions","query":{"sort":[{"field":")" + c.sort_key +
        R"("}],"aggregations":[{"name":"s","operation":"sum","field":"rank"},)"
        R"({"name":"Total","operation":"sum","field":"rank"}]}})");
    const OperationResult result = search_family(client(), request);
    const std::vector<msp::testing::RecordedRequest> requests = sent();
    ASSERT_EQ(requests.size() - before, c.retried ? 2u : 1u);
    EXPECT_NE(requests[before].body.find(R"("sort")"), std::string::npos);
    if (c.retried) {
      EXPECT_EQ(requests[before + 1].body.find(R"("sort")"), std::string::npos);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), FailureKind::kRefusal);
      ASSERT_TRUE(client().post_json("/search", json::Value(nullptr)));
    }
  }
}

}  // namespace
}  // namespace msp::operations
