// What this server version (Manticore 29.2.2) refuses or reads its own way,
// pinned as today's answers. A server that lifts a refusal, or changes its
// reading, makes its row fail: update the documentation (queries.md,
// operations.md) and the row together.
#include <map>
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

// The rows of the corpus grouped by chat type, keys ascending, with the sum of
// text_len as "s" when asked.
Value chat_type_rows(bool with_sum) {
  std::map<std::string, std::uint64_t> sums;
  for (const Message& m : messages()) sums[m.chat_type] += m.text_len;
  std::vector<Value> rows;
  for (const auto& [chat_type, sum] : sums) {
    std::vector<Member> row = {{"chat_type", text(chat_type)}};
    if (with_sum) row.push_back({"s", sum});
    rows.push_back(object(row));
  }
  return array(rows);
}

std::string server_error(const std::string& message) {
  return R"(Manticore HTTP 500 Internal Server Error: {"error":"table tg_messages: query error: )" + message + R"("})";
}

class ServerLimits : public Corpus {};

TEST_F(ServerLimits, TodaysAnswers) {
  const std::vector<Row> rows = {
      // Refused.
      {"exists (equals null)", with_query("search", {{"filter", condition("content_type", "exists", true)}}),
       kEqualsRefused, nullptr, Value()},
      {"eq with a boolean", with_query("count", {{"filter", condition("has_media", "eq", true)}}), kEqualsRefused,
       nullptr, Value()},
      {"full text in an or with a condition",
       with_query("count", {{"filter", any_of({match({"content"}, "alpha"), condition("link_count", "eq", 1)})}}),
       server_error(R"(filter and full-text can be used together only inside \"must\" node at '/query/bool/must/bool')"),
       nullptr, Value()},
      {"not of full text alone", with_query("count", {{"filter", negation(match({"content"}, "alpha"))}}),
       server_error("query is non-computable (single NOT operator)"), nullptr, Value()},
      // Refused in the JSON form, answered through the fallbacks of "aggregate".
      {"grouped aggregation",
       with_query("aggregate", {{"group_by", strings({"chat_type"})},
                                {"aggregations", array({aggregation("s", "sum", "text_len")})}}),
       std::nullopt, "rows", chat_type_rows(true)},
      {"grouped without aggregations", with_query("aggregate", {{"group_by", strings({"chat_type"})}}), std::nullopt,
       "rows", chat_type_rows(false)},
      {"grouped and ordered by the group key (_key)",
       with_query("aggregate", {{"group_by", strings({"chat_type"})}, {"sort", array({by("chat_type")})}}),
       std::nullopt, "rows", chat_type_rows(false)},
      {"count metric", with_query("aggregate", {{"aggregations", array({object({{"name", "n"}, {"operation", "count"}})})}}),
       std::nullopt, "rows", array({object({{"n", kMessages}})})},
      {"count_distinct metric",
       with_query("aggregate", {{"aggregations", array({aggregation("n", "count_distinct", "chat_type")})}}),
       std::nullopt, "rows", array({object({{"n", 4u}})})},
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
      if (std::string_view(row.member) == "rows" && !at(data, {"rows"}).as_array().empty()) {
        const Value first = at(data, {"rows"}).as_array()[0];
        if (first.find("n") != nullptr) {
          EXPECT_EQ(at(data, {"aggregations", "n", "value"}), at(first, {"n"}));
        }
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
// server compares ids as signed numbers there.
TEST_F(ServerLimits, IdsFromTwoToTheSixtyThreeSortFirst) {
  empty("impressions");
  upsert_all(plugin(), "impressions",
             {document("2", object({})), document("9223372036854775808", object({})), document("1", object({})),
              document("18446744073709551615", object({}))});
  const Value page = plugin().ok(request("search", "impressions", {{"query", object({{"sort", array({by("id")})}})}}));
  EXPECT_EQ(ids_of(page), (std::vector<std::string>{"9223372036854775808", "18446744073709551615", "1", "2"}));
}

}  // namespace
}  // namespace msp::e2e
