// What this server version (Manticore 29.2.2) refuses or reads its own way,
// pinned as today's answers. A server that lifts a refusal, or changes its
// reading, makes its row fail: update the documentation (queries.md,
// operations.md) and the row together.
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/corpus.h"
#include "json/reader.h"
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


// The server's own readings of some filters and numbers, each the plugin's
// answer and the server's direct answer to the same query alike. Five
// "resources" documents, ids 1..5:
//   platform   abc    ABC    abd    é     É
//   member_    0      3      5      7     9
//   price_     2^62   2^62   -2^63  1     2
//   tags       {"a":1,"s":"abc"} {"a":2,"s":"ABC"} {"s":"abd"} {} {"a":3,"s":"b"}
class ServerReadings : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    empty("resources");
    const std::int64_t half = std::int64_t{1} << 62;
    upsert_all(plugin(), "resources",
               {document("1", object({{"platform", "abc"}, {"member_count", 0}, {"price_cents", Value(half)},
                                      {"tags", object({{"a", 1}, {"s", "abc"}})}})),
                document("2", object({{"platform", "ABC"}, {"member_count", 3}, {"price_cents", Value(half)},
                                      {"tags", object({{"a", 2}, {"s", "ABC"}})}})),
                document("3", object({{"platform", "abd"}, {"member_count", 5},
                                      {"price_cents", Value(std::numeric_limits<std::int64_t>::min())},
                                      {"tags", object({{"s", "abd"}})}})),
                document("4", object({{"platform", text("\xC3\xA9")}, {"member_count", 7}, {"price_cents", 1},
                                      {"tags", object({})}})),
                document("5", object({{"platform", text("\xC3\x89")}, {"member_count", 9}, {"price_cents", 2},
                                      {"tags", object({{"a", 3}, {"s", "b"}})}}))});
  }

  // The ids the server itself answers for a "/search" body.
  static std::vector<std::string> direct_ids(const std::string& body) {
    const msp::testing::HttpAnswer answer = shared_server().http("POST", "/search", body);
    EXPECT_EQ(answer.status, 200) << body << ": " << answer.body;
    const auto parsed = json::parse(answer.body);
    std::vector<std::string> ids;
    if (!parsed) return ids;
    const Value hits = at(parsed->root(), {"hits", "hits"});
    if (!hits.is_array()) return ids;
    for (const Value& hit : hits.as_array()) ids.push_back(std::to_string(unsigned_of(at(hit, {"_id"}))));
    return ids;
  }
};

TEST_F(ServerReadings, FiltersAndOffsets) {
  struct Reading {
    const char* name;
    Value filter;           // null: none
    std::uint64_t offset;
    const char* query;      // the same, as the server's query object
    std::vector<std::string> ids;
  };
  const std::vector<Reading> rows = {
      // On a JSON path, the negations drop the documents that lack the path.
      {"ne on a JSON path", condition("tags.a", "ne", 1), 0,
       R"({"bool":{"must_not":[{"equals":{"tags.a":1}}]}})", {"2", "5"}},
      {"not_in on a JSON path", condition("tags.a", "not_in", array({1})), 0,
       R"({"bool":{"must_not":[{"in":{"tags.a":[1]}}]}})", {"2", "5"}},
      {"not on a JSON path", negation(condition("tags.a", "gt", 2)), 0,
       R"({"bool":{"must_not":[{"range":{"tags.a":{"gt":2}}}]}})", {"1", "2"}},
      // A text bound on a JSON string: gt and lt act as equality folding case,
      // gte and lte as its negation.
      {"gt with a text bound on a JSON string", condition("tags.s", "gt", "abc"), 0,
       R"({"range":{"tags.s":{"gt":"abc"}}})", {"1", "2"}},
      {"lt with a text bound on a JSON string", condition("tags.s", "lt", "b"), 0,
       R"({"range":{"tags.s":{"lt":"b"}}})", {"5"}},
      {"gte with a text bound on a JSON string", condition("tags.s", "gte", "abc"), 0,
       R"({"range":{"tags.s":{"gte":"abc"}}})", {"3", "5"}},
      // match_all inside an "or" is ignored.
      {"match_all in an or", any_of({match_all(), condition("member_count", "eq", 3)}), 0,
       R"({"bool":{"should":[{"match_all":{}},{"equals":{"member_count":3}}]}})", {"2"}},
      // A negative bound on an INTEGER field is taken as 0.
      {"lte -1 on an INTEGER", condition("member_count", "lte", -1), 0,
       R"({"range":{"member_count":{"lte":-1}}})", {"1"}},
      {"lt -5 on an INTEGER", condition("member_count", "lt", -5), 0, R"({"range":{"member_count":{"lt":-5}}})",
       {"1"}},
      // String equality folds ASCII case only.
      {"ASCII case folded", condition("platform", "eq", "ABC"), 0, R"({"equals":{"platform":"ABC"}})", {"1", "2"}},
      {"other case kept", condition("platform", "eq", text("\xC3\x89")), 0,
       "{\"equals\":{\"platform\":\"\xC3\x89\"}}", {"5"}},
      // Offsets count modulo 2^32.
      {"offset 2^32", Value(), std::uint64_t{1} << 32, R"({"match_all":{}})", {"1", "2", "3", "4", "5"}},
      {"offset 2^32 + 1", Value(), (std::uint64_t{1} << 32) + 1, R"({"match_all":{}})", {"2", "3", "4", "5"}},
  };
  for (const Reading& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Member> query = {{"offset", row.offset}};
    if (!row.filter.is_null()) query.push_back({"filter", row.filter});
    EXPECT_EQ(ids_of(plugin().ok(request("search", "resources", {{"query", object(query)}}))), row.ids);
    const std::string body = std::string(R"({"index":"resources","limit":100,"max_matches":)") +
                             std::to_string(row.offset + 100) + R"(,"offset":)" + std::to_string(row.offset) +
                             R"(,"query":)" + row.query + R"(,"sort":[{"id":"asc"}]})";
    EXPECT_EQ(direct_ids(body), row.ids);
  }
}

// The server reads an integer from 2^63 on as a wrapped or clamped number:
// "equals" 2^63 on a BIGINT selects the document holding -2^63 (a JSON body),
// an SQL "IN" of 2^64 - 1 the one holding 2^63 - 1. No integer column holds
// such a value, so through the plugin each condition selects what it means,
// in the JSON body ("search") and in SQL (a grouped "aggregate"); on a JSON
// path it compares as a double.
TEST_F(ServerReadings, IntegersPastTheSignedRangeSelectWhatTheyMean) {
  EXPECT_EQ(direct_ids(R"({"index":"resources","limit":100,"query":{"equals":{"price_cents":9223372036854775808}},)"
                       R"("sort":[{"id":"asc"}]})"),
            (std::vector<std::string>{"3"}));
  const Value top(std::uint64_t{18446744073709551615u});
  const Value two_to_63(std::uint64_t{1} << 63);
  const std::vector<std::string> all = {"1", "2", "3", "4", "5"};
  struct Held {
    const char* name;
    Value filter;
    std::vector<std::string> ids;
  };
  const std::vector<Held> rows = {
      {"eq 2^63 on a BIGINT", condition("price_cents", "eq", two_to_63), {}},
      {"in [2^64 - 1] on a BIGINT", condition("price_cents", "in", array({top})), {}},
      {"in [2^64 - 1, 1]", condition("price_cents", "in", array({top, 1})), {"4"}},
      {"ne 2^63", condition("price_cents", "ne", two_to_63), all},
      {"not_in [2^64 - 1]", condition("price_cents", "not_in", array({top})), all},
      {"not_in [2^64 - 1, 2]", condition("price_cents", "not_in", array({top, 2})), {"1", "2", "3", "4"}},
      {"lt 2^63", condition("price_cents", "lt", two_to_63), all},
      {"lte 2^64 - 1", condition("price_cents", "lte", top), all},
      {"gt 2^63", condition("price_cents", "gt", two_to_63), {}},
      {"gte 2^64 - 1", condition("price_cents", "gte", top), {}},
      {"eq 2^64 - 1 on an INTEGER", condition("member_count", "eq", top), {}},
      {"lt 2^63 on an INTEGER", condition("member_count", "lt", two_to_63), all},
      {"lt 2^63 on empty sets", condition("tag_mids", "lt", two_to_63), {}},
      // (Beside a bound every tags.a passes, so that documents without the
      // path drop out however the server reads them.)
      {"lt 2^63 on a JSON path", all_of({condition("tags.a", "lt", two_to_63), condition("tags.a", "gte", 1)}),
       {"1", "2", "5"}},
      {"gt 2^63 on a JSON path", condition("tags.a", "gt", two_to_63), {}},
      {"in an or", any_of({condition("price_cents", "eq", top), condition("member_count", "eq", 3)}), {"2"}},
  };
  for (const Held& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ids_of(plugin().ok(request("search", "resources", {{"query", object({{"filter", row.filter}})}}))),
              row.ids);
    const Value grouped = plugin().ok(request(
        "aggregate", "resources",
        {{"query", object({{"filter", row.filter},
                           {"group_by", strings({"is_free"})},
                           {"aggregations", array({object({{"name", "n"}, {"operation", "count"}})})}})}}));
    std::uint64_t counted = 0;
    for (const Value& r : at(grouped, {"rows"}).as_array()) counted += unsigned_of(at(r, {"n"}));
    EXPECT_EQ(counted, row.ids.size()) << json::to_string(grouped);
  }
}

TEST_F(ServerReadings, RefusalsAndWrappedNumbers) {
  // "in" takes integers, booleans or texts, all of one kind.
  EXPECT_EQ(plugin().error(with_query("count", {{"filter", condition("link_count", "in", array({1.5}))}})),
            R"(Manticore HTTP 400 Bad Request: {"error":"\"in\" supports only integer, bool and string values"})");
  EXPECT_EQ(plugin().error(with_query("count", {{"filter", condition("link_count", "in", array({1, "a"}))}})),
            R"(Manticore HTTP 400 Bad Request: {"error":"all values in the \"in\" filter should have one type"})");
  // A sum over BIGINT wraps: 2^62 + 2^62 is -2^63.
  const Value sum = plugin().ok(request(
      "aggregate", "resources",
      {{"query", object({{"filter", condition("price_cents", "eq", Value(std::int64_t{1} << 62))},
                         {"aggregations", array({object({{"name", "t"}, {"operation", "sum"}, {"field", "price_cents"}})})}})}}));
  EXPECT_EQ(at(sum, {"rows"}), array({object({{"t", Value(std::numeric_limits<std::int64_t>::min())}})}))
      << json::to_string(sum);
  // "/update" of BIGINT 2^63 - 1 stores -2^63 ("patch" refuses that value).
  const msp::testing::HttpAnswer updated = shared_server().http(
      "POST", "/update", R"({"index":"resources","id":4,"doc":{"price_cents":9223372036854775807}})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(at(plugin().ok(request("get", "resources", {{"id", "4"}})), {"source", "price_cents"}),
            Value(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(plugin().error(request("patch", "resources", {{"id", "4"}, {"patch", object({{"price_cents", Value(std::int64_t{0x7FFF'FFFF'FFFF'FFFF})}})}})),
            "field `price_cents` of type BIGINT cannot hold 9223372036854775807");
  // The server refuses a boolean in "equals"; the plugin then sends 1 or 0.
  const msp::testing::HttpAnswer refused = shared_server().http(
      "POST", "/search", R"({"index":"resources","query":{"equals":{"is_free":true}}})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"\"equals\" filter expects numeric or string values"})");
}

// Wide filters on 30,000 "impressions" documents as measured (ids 1..30000,
// rank i % 2000, so each rank is held by 15 documents; kind "k" + i % 5).
// This server version loses matches in a flat "should" of more than about
// 200 clauses and in an SQL OR of more than about 210 terms, and crashes on a
// flat "should" of 1,500 clauses (never sent here: it would take the shared
// server down); the plugin sends no list of more than 150 clauses at any
// level. Each width is asked three times: the losses differ from run to run.
constexpr std::uint64_t kWideDocuments = 30'000;
constexpr std::uint64_t kRanks = 2'000;
constexpr int kRuns = 3;

std::uint64_t rank_of(std::uint64_t id) { return id % kRanks; }
std::string kind_of(std::uint64_t id) { return "k" + std::to_string(id % 5); }

class WideFilters : public EndToEnd {
 protected:
  // The documents are written once for the tests that only read them (a
  // suite's tests run one after another); a test that changes them says so.
  static inline bool written_ = false;

  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure() || written_) return;
    empty("impressions");
    std::vector<Value> documents;
    documents.reserve(kWideDocuments);
    for (std::uint64_t i = 1; i <= kWideDocuments; ++i) {
      documents.push_back(document(std::to_string(i), object({{"uuid", text("w-" + std::to_string(i))},
                                                              {"rank", rank_of(i)},
                                                              {"kind", text(kind_of(i))}})));
    }
    upsert_all(plugin(), "impressions", documents);
    ASSERT_EQ(count(plugin(), "impressions"), kWideDocuments);
    written_ = true;
  }

  // The ranks of `width` clauses: spread over the ranks, at most 1,500 of
  // them (so that no width selects every document), repeating past that.
  static std::vector<std::uint64_t> ranks(std::size_t width) {
    std::vector<std::uint64_t> out;
    for (std::size_t j = 0; j < width; ++j) out.push_back((j % 1500) * 7 % kRanks);
    return out;
  }
  // An "or" of rank eq r for each of `ranks`.
  static Value rank_or(const std::vector<std::uint64_t>& ranks) {
    std::vector<Value> clauses;
    for (std::uint64_t r : ranks) clauses.push_back(condition("rank", "eq", r));
    return any_of(clauses);
  }
  // The documents whose rank is one of `ranks`, by kind.
  static std::map<std::string, std::uint64_t> matches(const std::vector<std::uint64_t>& ranks) {
    const std::set<std::uint64_t> wanted(ranks.begin(), ranks.end());
    std::map<std::string, std::uint64_t> by_kind;
    for (std::uint64_t i = 1; i <= kWideDocuments; ++i) {
      if (wanted.count(rank_of(i)) != 0) ++by_kind[kind_of(i)];
    }
    return by_kind;
  }
  static std::uint64_t total(const std::map<std::string, std::uint64_t>& by_kind) {
    std::uint64_t n = 0;
    for (const auto& [kind, count] : by_kind) n += count;
    return n;
  }
  // The rows of a grouped count by kind (through SQL: the JSON form is
  // refused), by kind.
  std::map<std::string, std::uint64_t> grouped_counts(const Value& filter) const {
    const Value data = plugin().ok(request(
        "aggregate", "impressions",
        {{"query", object({{"filter", filter},
                           {"group_by", strings({"kind"})},
                           {"aggregations", array({object({{"name", "n"}, {"operation", "count"}})})}})}}));
    std::map<std::string, std::uint64_t> by_kind;
    if (!at(data, {"rows"}).is_array()) return by_kind;
    for (const Value& row : at(data, {"rows"}).as_array()) {
      by_kind[std::string(at(row, {"kind"}).as_string())] = unsigned_of(at(row, {"n"}));
    }
    return by_kind;
  }
  // hits.total of a "/search" body sent as it is, or of the count of an SQL statement.
  static std::uint64_t direct_total(const std::string& body) {
    const msp::testing::HttpAnswer answer = shared_server().http("POST", "/search", body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto parsed = json::parse(answer.body);
    return parsed ? unsigned_of(at(parsed->root(), {"hits", "total"})) : 0;
  }
  static std::uint64_t direct_sql_count(const std::string& statement) {
    const msp::testing::HttpAnswer answer = shared_server().sql(statement);
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto parsed = json::parse(answer.body);
    if (!parsed || !parsed->root().is_array() || parsed->root().as_array().empty()) return 0;
    const Value data = at(parsed->root().as_array()[0], {"data"});
    return data.is_array() && !data.as_array().empty() ? unsigned_of(at(data.as_array()[0], {"count(*)"})) : 0;
  }
};

TEST_F(WideFilters, OrsOfEveryWidthSelectWhatTheySay) {
  for (const std::size_t width : {150u, 151u, 259u, 300u, 1500u, 2000u, 22501u}) {
    SCOPED_TRACE(std::to_string(width) + " clauses");
    const std::vector<std::uint64_t> r = ranks(width);
    const Value filter = rank_or(r);
    const std::map<std::string, std::uint64_t> expected = matches(r);
    for (int run = 0; run < kRuns; ++run) EXPECT_EQ(count(plugin(), "impressions", filter), total(expected));
    // The grouped statement's OR: up to the width SQL is sent here.
    if (width <= 1500) {
      for (int run = 0; run < kRuns; ++run) EXPECT_EQ(grouped_counts(filter), expected);
    }
  }
  // The hits themselves, and the same "or" under a "not" and beside an "and".
  const std::vector<std::uint64_t> r = ranks(300);
  const std::set<std::uint64_t> wanted(r.begin(), r.end());
  std::vector<std::string> ids;
  for (std::uint64_t i = 1; i <= kWideDocuments; ++i) {
    if (wanted.count(rank_of(i)) != 0) ids.push_back(std::to_string(i));
  }
  const Value page = plugin().ok(request(
      "search", "impressions",
      {{"query", object({{"filter", rank_or(r)}, {"limit", ids.size()}, {"fields", strings({"uuid"})}})}}));
  EXPECT_EQ(ids_of(page), ids);
  EXPECT_EQ(count(plugin(), "impressions", negation(rank_or(r))), kWideDocuments - ids.size());
  EXPECT_EQ(count(plugin(), "impressions", all_of({rank_or(r), condition("kind", "eq", "k1")})), matches(r)["k1"]);
}

// A wide "and" is sent as one list: it was not measured failing. Pinned here
// with 300 and 1,500 conditions, alone and inside an "or" (where the server
// combines them as a tree).
TEST_F(WideFilters, AndsOfEveryWidthSelectWhatTheySay) {
  for (const std::size_t width : {300u, 1500u}) {
    SCOPED_TRACE(std::to_string(width) + " conditions");
    std::vector<Value> clauses;
    std::set<std::uint64_t> excluded;
    for (std::uint64_t r : ranks(width)) {
      clauses.push_back(condition("rank", "ne", r));
      excluded.insert(r);
    }
    std::uint64_t kept = 0, kept_or_k1 = 0;
    for (std::uint64_t i = 1; i <= kWideDocuments; ++i) {
      const bool in = excluded.count(rank_of(i)) == 0;
      kept += in ? 1 : 0;
      kept_or_k1 += in || kind_of(i) == "k1" ? 1 : 0;
    }
    for (int run = 0; run < kRuns; ++run) {
      EXPECT_EQ(count(plugin(), "impressions", all_of(clauses)), kept);
      EXPECT_EQ(count(plugin(), "impressions", any_of({all_of(clauses), condition("kind", "eq", "k1")})), kept_or_k1);
    }
  }
}

// The forms the plugin's grouping relies on, sent as they are: a flat list of
// 150, two levels of 150, and "in" lists of 1,000 values.
TEST_F(WideFilters, TheFormsTheGroupingReliesOn) {
  const auto equals = [](std::uint64_t first, std::uint64_t last) {
    std::string out;
    for (std::uint64_t v = first; v < last; ++v) out += (v == first ? "" : ",") + (R"({"equals":{"rank":)" + std::to_string(v) + "}}");
    return out;
  };
  const auto terms = [](std::uint64_t first, std::uint64_t last) {
    std::string out;
    for (std::uint64_t v = first; v < last; ++v) out += (v == first ? "" : " OR ") + ("`rank`=" + std::to_string(v));
    return out;
  };
  const auto search = [](const std::string& query) {
    return R"({"index":"impressions","limit":0,"sort":[{"id":"asc"}],"query":)" + query + "}";
  };
  const std::uint64_t per_rank = kWideDocuments / kRanks;
  std::string values;
  for (std::uint64_t v = 0; v < 1000; ++v) values += (v == 0 ? "" : ",") + std::to_string(v);
  for (int run = 0; run < kRuns; ++run) {
    EXPECT_EQ(direct_total(search(R"({"bool":{"should":[)" + equals(0, 150) + "]}}")), 150 * per_rank);
    EXPECT_EQ(direct_total(search(R"({"bool":{"should":[{"bool":{"should":[)" + equals(0, 150) +
                                  R"(]}},{"bool":{"should":[)" + equals(150, 300) + "]}}]}}")),
              300 * per_rank);
    EXPECT_EQ(direct_sql_count("SELECT COUNT(*) FROM impressions WHERE (" + terms(0, 150) + ")"), 150 * per_rank);
    EXPECT_EQ(direct_sql_count("SELECT COUNT(*) FROM impressions WHERE ((" + terms(0, 150) + ") OR (" + terms(150, 300) +
                               "))"),
              300 * per_rank);
    EXPECT_EQ(direct_total(search(R"({"in":{"rank":[)" + values + "]}}")), 1000 * per_rank);
    EXPECT_EQ(direct_sql_count("SELECT COUNT(*) FROM impressions WHERE `rank` IN (" + values + ")"), 1000 * per_rank);
  }
}

// A write by query acts on exactly the matches of a wide "or".
TEST_F(WideFilters, AWriteByQueryOfAWideOrChangesExactlyItsMatches) {
  written_ = false;  // changed below
  const std::vector<std::uint64_t> r = ranks(1500);
  const std::uint64_t expected = total(matches(r));
  EXPECT_EQ(plugin().ok(request("patch", "impressions",
                                {{"patch", object({{"keyword", "wide"}})}, {"query", object({{"filter", rank_or(r)}})}})),
            object({{"table", "impressions"}, {"updated", expected}}));
  EXPECT_EQ(count(plugin(), "impressions", condition("keyword", "eq", "wide")), expected);
  EXPECT_EQ(plugin().ok(request("delete_by_query", "impressions", {{"query", object({{"filter", rank_or(r)}})}})),
            object({{"deleted", expected}, {"table", "impressions"}}));
  EXPECT_EQ(count(plugin(), "impressions"), kWideDocuments - expected);
}

}  // namespace
}  // namespace msp::e2e
