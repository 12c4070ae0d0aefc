// What this server version (Manticore 29.2.2) refuses or reads its own way,
// pinned as today's answers. A server that lifts a refusal, or changes its
// reading, makes its row fail: update the documentation (queries.md,
// operations.md) and the row together.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/corpus.h"
#include "json/writer.h"

namespace msp::e2e {
namespace {

struct Row {
  const char* name;
  Value request;
  std::optional<std::string> error;  // the error text, or
  const char* member;                // for an ok answer: this member of its data
  Value value;                       // holds this
};

Value with_query(const char* operation, std::vector<Member> query) {
  return request(operation, kCorpus, {{"query", object(query)}});
}

Value aggregation(const char* name, const char* operation, const char* field) {
  return object({{"name", text(name)}, {"operation", text(operation)}, {"field", text(field)}});
}

const std::string kEqualsRefused =
    R"(Manticore HTTP 400 Bad Request: {"error":"\"equals\" filter expects numeric or string values"})";
const std::string kNestedAggsRefused = R"(Manticore HTTP 400 Bad Request: {"error":"nested \"aggs\" is not supported"})";

std::string server_error(const std::string& message) {
  return R"(Manticore HTTP 500 Internal Server Error: {"error":"table tg_messages: query error: )" + message + R"("})";
}

class ServerLimits : public Corpus {};

TEST_F(ServerLimits, TodaysAnswers) {
  const Value one_null_row = array({object({{"n", Value()}})});
  const std::vector<Row> rows = {
      // Refused.
      {"exists (equals null)", with_query("search", {{"filter", condition("content_type", "exists", true)}}),
       kEqualsRefused, nullptr, Value()},
      {"grouped aggregation",
       with_query("aggregate", {{"group_by", strings({"chat_type"})},
                                {"aggregations", array({aggregation("s", "sum", "text_len")})}}),
       kNestedAggsRefused, nullptr, Value()},
      {"grouped without aggregations", with_query("aggregate", {{"group_by", strings({"chat_type"})}}),
       kNestedAggsRefused, nullptr, Value()},
      {"grouped and ordered by the group key (_key)",
       with_query("aggregate", {{"group_by", strings({"chat_type"})}, {"sort", array({by("chat_type")})}}),
       kNestedAggsRefused, nullptr, Value()},
      {"full text in an or with a condition",
       with_query("count", {{"filter", any_of({match({"content"}, "alpha"), condition("link_count", "eq", 1)})}}),
       server_error(R"(filter and full-text can be used together only inside \"must\" node at '/query/bool/must/bool')"),
       nullptr, Value()},
      {"not of full text alone", with_query("count", {{"filter", negation(match({"content"}, "alpha"))}}),
       server_error("query is non-computable (single NOT operator)"), nullptr, Value()},
      // No value for the count metrics: their rows hold null.
      {"count metric", with_query("aggregate", {{"aggregations", array({object({{"name", "n"}, {"operation", "count"}})})}}),
       std::nullopt, "rows", one_null_row},
      {"count_distinct metric",
       with_query("aggregate", {{"aggregations", array({aggregation("n", "count_distinct", "chat_type")})}}),
       std::nullopt, "rows", one_null_row},
      // Read their own way: these select every document.
      {"in with an empty list", with_query("count", {{"filter", condition("link_count", "in", array({}))}}),
       std::nullopt, "count", Value(kMessages)},
      {"or without clauses", with_query("count", {{"filter", any_of({})}}), std::nullopt, "count", Value(kMessages)},
      {"not match_all", with_query("count", {{"filter", negation(match_all())}}), std::nullopt, "count",
       Value(kMessages)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A handle of its own: the server closes the connection after an error.
    const Plugin plugin(shared_server().plugin_config());
    if (row.error) {
      EXPECT_EQ(plugin.error(row.request), *row.error);
    } else {
      const Value data = plugin.ok(row.request);
      EXPECT_EQ(at(data, {row.member}), row.value);
      if (std::string_view(row.member) == "rows") {
        EXPECT_EQ(at(data, {"aggregations", "n", "value"}), Value()) << "no value: " << json::to_string(data);
        EXPECT_TRUE(at(data, {"aggregations", "n", "buckets"}).is_array()) << json::to_string(data);
      }
    }
  }
}

// The `_key` order on its own (the plugin never sends it without nested
// "aggs", which are refused first).
TEST_F(ServerLimits, KeyOrderOfATermsAggregation) {
  const msp::testing::HttpAnswer answer = shared_server().http(
      "POST", "/search",
      R"({"index":"tg_messages","limit":0,"query":{"match_all":{}},)"
      R"("aggs":{"chat_type":{"terms":{"field":"chat_type","size":10,"order":{"_key":"asc"}}}}})");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"table tg_messages: sort-by attribute '_key' not found"})");
}

// Ids at or above 2^63 sort before the others in ascending id order: the
// server compares ids as signed numbers there. ("upsert" refuses such ids, so
// they are written straight to the server.)
TEST_F(ServerLimits, IdsFromTwoToTheSixtyThreeSortFirst) {
  empty("impressions");
  upsert_all(plugin(), "impressions", {document("2", object({})), document("1", object({}))});
  for (const char* id : {"9223372036854775808", "18446744073709551615"}) {
    const msp::testing::HttpAnswer written =
        shared_server().http("POST", "/replace", std::string(R"({"index":"impressions","id":)") + id + R"(,"doc":{}})");
    ASSERT_EQ(written.status, 200) << written.body;
  }
  const Value page = plugin().ok(request("search", "impressions", {{"query", object({{"sort", array({by("id")})}})}}));
  EXPECT_EQ(ids_of(page), (std::vector<std::string>{"9223372036854775808", "18446744073709551615", "1", "2"}));
}

}  // namespace
}  // namespace msp::e2e
