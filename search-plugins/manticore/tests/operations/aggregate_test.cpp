// "aggregate" against the loopback server: the contract's body first, and a
// further exchange only on the server's own signals, with its exact text;
// no further exchange after any other answer, refusal or failure.
#include "operations/aggregate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/read_ops.h"
#include "recorded_sql.h"
#include "server_fixture.h"

namespace msp::operations {
namespace {

using msp::testing::decode;
using msp::testing::decode_sql_form;
using msp::testing::Reply;

struct Exchange {
  std::string target;  // "/search" or "/sql?mode=raw"
  std::string body;    // the JSON body, or the decoded SQL statement
};

class Aggregate : public msp::testing::ServerTest {
 protected:
  // Runs the request through the search family; the data as compact text, or
  // "error: " + message.
  std::string run(std::string_view request_text) {
    const PluginRequest request = decode(request_text);
    const OperationResult result = search_family(client(), request);
    return result ? msp::testing::data_text(*result) : "error: " + result.error().message;
  }
  // Every exchange the server saw, SQL statements decoded.
  std::vector<Exchange> exchanges() {
    std::vector<Exchange> out;
    for (const auto& r : sent()) {
      EXPECT_EQ(r.method, "POST");
      if (r.target == "/sql?mode=raw") {
        EXPECT_EQ(r.header("content-type"), "application/x-www-form-urlencoded");
        out.push_back({r.target, decode_sql_form(r.body)});
      } else {
        EXPECT_EQ(r.header("content-type"), "application/json");
        out.push_back({r.target, r.body});
      }
    }
    return out;
  }
  void expect_exchanges(const std::vector<Exchange>& expected) {
    const std::vector<Exchange> got = exchanges();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].target, expected[i].target) << i;
      EXPECT_EQ(got[i].body, expected[i].body) << i;
    }
  }
};

const char* const kGroupedRequest =
    R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind"],"limit":10,)"
    R"("aggregations":[{"name":"n","operation":"count"},{"name":"r","operation":"avg","field":"rank"},)"
    R"({"name":"s","operation":"sum","field":"rank"}],"sort":[{"field":"n","descending":true}]}})";
const std::string kGroupedBody =
    R"({"aggs":{"kind":{"aggs":{"n":{"count":{"field":"id"}},"r":{"avg":{"field":"rank"}},"s":{"sum":{"field":"rank"}}},)"
    R"("terms":{"field":"kind","order":{"n":"desc"},"size":10}}},"index":"impressions","limit":10,"offset":0,)"
    R"("query":{"match_all":{}},"sort":[{"n":"desc"}]})";
// The bound of the groups is the number of matches; the recorded answer of a
// one-value select gives 15000, and the window ranks that many groups.
const char* const kBoundAnswer = "344-wide-sql-in-1000-values.txt";
const std::string kGroupedStatement =
    "SELECT `kind` AS k0, COUNT(*) AS doc_count, AVG(`rank`) AS v0, SUM(`rank`) AS v1 FROM impressions "
    "GROUP BY `kind` ORDER BY doc_count DESC, `kind` ASC LIMIT 0, 10 OPTION max_matches=15000, accurate_aggregation=1";

TEST_F(Aggregate, GroupedThroughSqlOnTheNestedRefusal) {
  server().enqueue(Reply::recorded("97-aggs-terms-with-sum.txt"));
  server().enqueue(Reply::recorded(kBoundAnswer));
  server().enqueue(Reply::recorded("200-sql-grouped-by-kind.txt"));
  EXPECT_EQ(run(kGroupedRequest),
            R"({"aggregations":{"kind":{"buckets":[)"
            R"({"doc_count":2,"key":"post","n":{"value":2},"r":{"value":1.5},"s":{"value":3}},)"
            R"({"doc_count":1,"key":"","n":{"value":1},"r":{"value":3.0},"s":{"value":3}},)"
            R"({"doc_count":1,"key":"story","n":{"value":1},"r":{"value":5.0},"s":{"value":5}}]}},)"
            R"("rows":[{"kind":"post","n":2,"r":1.5,"s":3},{"kind":"","n":1,"r":3.0,"s":3},{"kind":"story","n":1,"r":5.0,"s":5}]})");
  expect_exchanges({{"/search", kGroupedBody},
                    {"/sql?mode=raw", "SELECT COUNT(*) FROM impressions"},
                    {"/sql?mode=raw", kGroupedStatement}});
}

TEST_F(Aggregate, GroupedTwoLevelsUnderAFilter) {
  server().enqueue(Reply::recorded("97-aggs-terms-with-sum.txt"));
  server().enqueue(Reply::recorded(kBoundAnswer));
  server().enqueue(Reply::recorded("201-sql-grouped-two-levels.txt"));
  EXPECT_EQ(run(R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind","source"],)"
                R"("filter":{"kind":"condition","field":"rank","op":"gt","value":1}}})"),
            R"({"aggregations":{"kind":{"buckets":[{"key":"","source":{"buckets":[{"doc_count":1,"key":""}]}},)"
            R"({"key":"post","source":{"buckets":[{"doc_count":1,"key":"web"}]}},)"
            R"({"key":"story","source":{"buckets":[{"doc_count":1,"key":"tg"}]}}]}},)"
            R"("rows":[{"kind":"","source":""},{"kind":"post","source":"web"},{"kind":"story","source":"tg"}]})");
  const auto got = exchanges();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].body, "SELECT COUNT(*) FROM impressions WHERE `rank` > 1");
  EXPECT_EQ(got[2].body,
            "SELECT `kind` AS k0, `source` AS k1, COUNT(*) AS doc_count FROM impressions WHERE `rank` > 1 "
            "GROUP BY `kind`, `source` ORDER BY `kind` ASC, `source` ASC LIMIT 0, 100 OPTION max_matches=15000, "
            "accurate_aggregation=1");
}

// A multi-value field grouped alone: a document is in the group of each of
// its values, and the bound counts them.
TEST_F(Aggregate, GroupedByAMultiValueFieldBoundsByItsValues) {
  server().enqueue(Reply::recorded("97-aggs-terms-with-sum.txt"));
  server().enqueue(Reply::recorded(kBoundAnswer));
  server().enqueue(Reply::recorded("200-sql-grouped-by-kind.txt"));
  const std::string data = run(R"({"operation":"aggregate","dataset":"resources","query":{"group_by":["tag_mids"],)"
                               R"("limit":2,"filter":{"kind":"condition","field":"platform","op":"eq","value":"ios"}}})");
  EXPECT_FALSE(data.starts_with("error")) << data;
  const auto got = exchanges();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].body, "SELECT SUM((1 + LENGTH(`tag_mids`))) FROM resources WHERE `platform` = 'ios'");
  EXPECT_EQ(got[2].body,
            "SELECT GROUPBY() AS k0, COUNT(*) AS doc_count FROM resources WHERE `platform` = 'ios' GROUP BY `tag_mids` "
            "ORDER BY k0 ASC LIMIT 0, 2 OPTION max_matches=15000, accurate_aggregation=1");
}

// The bound decides what is sent next: no matches, no statement; a bound the
// server cannot rank, or an answer that gives none, fails.
TEST_F(Aggregate, GroupedBoundDecidesTheStatement) {
  const char* const request = R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind"]}})";
  // A recorded select of no rows.
  server().enqueue(Reply::recorded("97-aggs-terms-with-sum.txt"));
  server().enqueue(Reply::recorded("316-aggwin-count-distinct-status-grouped-total.txt"));
  EXPECT_EQ(run(request), R"({"aggregations":{},"rows":[]})");
  EXPECT_EQ(sent().size(), 2u);

  server().enqueue(Reply::recorded("97-aggs-terms-with-sum.txt"));
  server().enqueue(Reply::recorded("180-truncate.txt"));
  EXPECT_EQ(run(request),
            R"(error: grouped aggregate: the server's answer gives no number of groups: [{"error":"","total":0,"warning":""}])");
  EXPECT_EQ(sent().size(), 4u);

  server().enqueue(Reply::recorded("97-aggs-terms-with-sum.txt"));
  server().enqueue(Reply::manticore(500, R"({"error":"table impressions: unknown column"})"));
  EXPECT_EQ(run(request), R"(error: Manticore HTTP 500 Internal Server Error: {"error":"table impressions: unknown column"})");
  EXPECT_EQ(sent().size(), 6u);
}

TEST_F(Aggregate, NoSecondExchangeAfterAnyOtherOutcome) {
  struct Case {
    const char* name;
    const char* request;
    std::vector<Reply> replies;
    std::string data;
    std::size_t exchanges;
  };
  const char* const grouped = R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind"]}})";
  std::vector<Case> cases;
  cases.push_back({"grouped, other refusal", grouped, {Reply::recorded("74-search-unknown-table.txt")},
                   R"(error: Manticore HTTP 500 Internal Server Error: {"error":"unknown local table(s) 'no_such_table' in search request"})",
                   1});
  cases.push_back({"grouped, a refusal of other text", grouped,
                   {Reply::manticore(400, R"({"error":"nested \"aggs\" is not supported","status":400})")},
                   R"(error: Manticore HTTP 400 Bad Request: {"error":"nested \"aggs\" is not supported","status":400})", 1});
  cases.push_back({"grouped, the refusal with another status", grouped,
                   {Reply::manticore(500, R"({"error":"nested \"aggs\" is not supported"})")},
                   R"(error: Manticore HTTP 500 Internal Server Error: {"error":"nested \"aggs\" is not supported"})", 1});
  cases.push_back({"grouped, answered", grouped,
                   {Reply::manticore(200, R"({"hits":{"total":1},"aggregations":{"kind":{"buckets":[{"key":"a","doc_count":1}]}}})")},
                   R"({"aggregations":{"kind":{"buckets":[{"doc_count":1,"key":"a"}]}},"rows":[{"kind":"a"}]})", 1});
  cases.push_back({"grouped, what SQL cannot express",
                   R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind"],)"
                   R"("filter":{"kind":"condition","field":"rank","op":"exists","value":true}}})",
                   {Reply::recorded("97-aggs-terms-with-sum.txt")},
                   R"(error: grouped aggregate: "exists" cannot be expressed in SQL)", 1});
  cases.push_back({"grouped, a page of no rows",
                   R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind"],"limit":0}})",
                   {Reply::recorded("97-aggs-terms-with-sum.txt")}, R"({"aggregations":{},"rows":[]})", 1});
  cases.push_back({"grouped, the statement refused",
                   R"({"operation":"aggregate","dataset":"resources","query":{"group_by":["platform","tag_mids"]}})",
                   {Reply::recorded("97-aggs-terms-with-sum.txt"), Reply::recorded(kBoundAnswer),
                    Reply::manticore(500, R"({"error":"table resources: MVA values can't be used in multiple group-by"})")},
                   R"(error: Manticore HTTP 500 Internal Server Error: {"error":"table resources: MVA values can't be used in multiple group-by"})",
                   3});
  // What the server cannot compute exactly, or sort, is refused before
  // anything more is sent (the hang of the server was this first one).
  cases.push_back({"grouped, a distinct count of a JSON path by a multi-value field",
                   R"({"operation":"aggregate","dataset":"resources","query":{"group_by":["tag_mids"],)"
                   R"("aggregations":[{"name":"d","operation":"count_distinct","field":"platform_data.region"}]}})",
                   {Reply::recorded("97-aggs-terms-with-sum.txt")},
                   "error: grouped aggregate: `count_distinct` of `platform_data.region` is not supported: "
                   "`platform_data.region` is a path in a JSON field, of which the server computes no exact value",
                   1});
  cases.push_back({"grouped, an order of six keys",
                   R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind","source","rank",)"
                   R"("keyword","uuid"],"aggregations":[{"name":"n","operation":"count"}],"sort":[{"field":"n"}]}})",
                   {Reply::recorded("97-aggs-terms-with-sum.txt")},
                   "error: grouped aggregate: a stable order of the groups takes 6 sort keys (the aggregation `n`, "
                   "then each of the 5 group_by fields), more than the 5 the server sorts by",
                   1});
  cases.push_back({"ungrouped, a distinct count of a multi-value field",
                   R"({"operation":"aggregate","dataset":"resources","query":{)"
                   R"("aggregations":[{"name":"d","operation":"count_distinct","field":"tag_mids"}]}})",
                   {},
                   "error: aggregate: `count_distinct` of `tag_mids` is not supported: `tag_mids` is a multi-value "
                   "field, of which the server computes no exact value",
                   0});
  cases.push_back({"ungrouped, a distinct count of a name the dataset lacks",
                   R"({"operation":"aggregate","dataset":"impressions","query":{)"
                   R"("aggregations":[{"name":"d","operation":"count_distinct","field":"nope"}]}})",
                   {}, "error: aggregate: `nope` is not a field of impressions", 0});
  cases.push_back({"ungrouped, every value answered",
                   R"({"operation":"aggregate","dataset":"impressions","query":{"limit":0,)"
                   R"("aggregations":[{"name":"r","operation":"avg","field":"rank"},{"name":"s","operation":"sum","field":"rank"}]}})",
                   {Reply::recorded("96-aggs-multi-metrics.txt")},
                   R"({"aggregations":{"c":{"buckets":[]},"mn":{"value":1},"mx":{"value":5},"r":{"value":2.75},"s":{"value":11},"total":{"buckets":[]}},"rows":[{"r":2.75,"s":11}]})",
                   1});
  cases.push_back({"ungrouped, a count with the exact total in the same answer",
                   R"({"operation":"aggregate","dataset":"impressions","query":{"limit":0,)"
                   R"("aggregations":[{"name":"n","operation":"count"},{"name":"s","operation":"sum","field":"rank"}]}})",
                   {Reply::recorded("202-aggs-count-with-sum.txt")},
                   R"({"aggregations":{"n":{"value":4},"s":{"value":11}},"rows":[{"n":4,"s":11}]})", 1});
  cases.push_back({"ungrouped, a sort refused on a name that is no aggregation",
                   R"({"operation":"aggregate","dataset":"impressions","query":{"sort":[{"field":"t"}],)"
                   R"("aggregations":[{"name":"s","operation":"sum","field":"rank"}]}})",
                   {Reply::manticore(500, R"({"error":"table impressions: sort-by attribute 't' not found"})")},
                   R"(error: Manticore HTTP 500 Internal Server Error: {"error":"table impressions: sort-by attribute 't' not found"})",
                   1});
  cases.push_back({"a transport failure of the first body",
                   R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind"]}})",
                   {Reply::raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops")},
                   "error: error decoding response body", 1});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sent().size();
    for (Reply& r : c.replies) server().enqueue(std::move(r));
    EXPECT_EQ(run(c.request), c.data);
    EXPECT_EQ(sent().size() - before, c.exchanges);
  }
}

TEST_F(Aggregate, CountsFromFurtherExchanges) {
  const std::string count_body =
      R"({"index":"impressions","limit":0,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})";
  // One aggregation and limit 0: the total counts groups; the count body counts.
  server().enqueue(Reply::recorded("203-aggs-count-alone-limit0.txt"));
  server().enqueue(Reply::recorded("79-search-limit0-sorted.txt"));
  EXPECT_EQ(run(R"({"operation":"aggregate","dataset":"impressions","query":{"limit":0,)"
                R"("aggregations":[{"name":"n","operation":"count","field":"kind"}]}})"),
            R"({"aggregations":{"n":{"value":4}},"rows":[{"n":4}]})");
  expect_exchanges(
      {{"/search",
        R"({"aggs":{"n":{"count":{"field":"kind"}}},"index":"impressions","limit":0,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
       {"/search", count_body}});
}

// The number of matches comes from the same answer (exact: "eq" and six
// aggregations), and the distinct count from a window of that many groups.
TEST_F(Aggregate, DistinctCountInAWindowOfTheMatches) {
  server().enqueue(Reply::recorded("96-aggs-multi-metrics.txt"));
  server().enqueue(Reply::recorded("204-distinct-count-terms.txt"));
  EXPECT_EQ(run(R"({"operation":"aggregate","dataset":"impressions","query":{"limit":0,"aggregations":[)"
                R"({"name":"total","operation":"count"},{"name":"r","operation":"avg","field":"rank"},)"
                R"({"name":"s","operation":"sum","field":"rank"},{"name":"mn","operation":"min","field":"rank"},)"
                R"({"name":"mx","operation":"max","field":"rank"},{"name":"c","operation":"count_distinct","field":"kind"}]}})"),
            R"({"aggregations":{"c":{"value":3},"mn":{"value":1},"mx":{"value":5},"r":{"value":2.75},"s":{"value":11},)"
            R"("total":{"value":4}},"rows":[{"c":3,"mn":1,"mx":5,"r":2.75,"s":11,"total":4}]})");
  expect_exchanges(
      {{"/search", R"({"aggs":{"c":{"cardinality":{"field":"kind"}},"mn":{"min":{"field":"rank"}},"mx":{"max":{"field":"rank"}},)"
                   R"("r":{"avg":{"field":"rank"}},"s":{"sum":{"field":"rank"}},"total":{"count":{"field":"id"}}},)"
                   R"("index":"impressions","limit":0,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
       {"/search", R"({"aggs":{"kind":{"terms":{"field":"kind","size":1}}},"index":"impressions","limit":0,)"
                   R"("max_matches":4,"query":{"match_all":{}}})"}});
}

// Alone with limit 0 the answer's total counts groups: the count body gives
// the matches first, then the window is that many groups.
TEST_F(Aggregate, DistinctCountAloneCountsTheMatchesFirst) {
  server().enqueue(Reply::recorded("203-aggs-count-alone-limit0.txt"));
  server().enqueue(Reply::recorded("79-search-limit0-sorted.txt"));
  server().enqueue(Reply::recorded("204-distinct-count-terms.txt"));
  EXPECT_EQ(run(R"({"operation":"aggregate","dataset":"impressions","query":{"limit":0,)"
                R"("filter":{"kind":"condition","field":"rank","op":"gt","value":0},)"
                R"("aggregations":[{"name":"n","operation":"count_distinct","field":"kind"}]}})"),
            R"({"aggregations":{"n":{"value":3}},"rows":[{"n":3}]})");
  const std::string query = R"("query":{"bool":{"must":[{"range":{"rank":{"gt":0}}}]}})";
  expect_exchanges(
      {{"/search", R"({"aggs":{"n":{"cardinality":{"field":"kind"}}},"index":"impressions","limit":0,"offset":0,)" + query +
                       R"(,"sort":[{"id":"asc"}]})"},
       {"/search", R"({"index":"impressions","limit":0,"offset":0,)" + query + R"(,"sort":[{"id":"asc"}]})"},
       {"/search", R"({"aggs":{"kind":{"terms":{"field":"kind","size":1}}},"index":"impressions","limit":0,)"
                   R"("max_matches":4,)" + query + "}"}});
}

// A distinct count past its window is no count.
TEST_F(Aggregate, DistinctCountPastItsWindowFails) {
  server().enqueue(Reply::recorded("96-aggs-multi-metrics.txt"));
  server().enqueue(Reply::recorded("301-aggwin-terms-size1-default-run1.txt"));
  EXPECT_EQ(run(R"({"operation":"aggregate","dataset":"impressions","query":{"limit":0,"aggregations":[)"
                R"({"name":"total","operation":"count"},{"name":"c","operation":"count_distinct","field":"kind"}]}})"),
            "error: aggregate: the server counted 12000 distinct values of `kind` where 4 matches were counted just "
            "before: documents were written meanwhile, and the count is not exact");
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Aggregate, SortOnAnAggregationRetriedWithoutSort) {
  server().enqueue(Reply::recorded("205-aggs-sort-by-aggregation.txt"));
  server().enqueue(Reply::recorded("206-aggs-without-sort.txt"));
  EXPECT_EQ(run(R"({"operation":"aggregate","dataset":"impressions","query":{"sort":[{"field":"s","descending":true}],)"
                R"("aggregations":[{"name":"s","operation":"sum","field":"rank"}]}})"),
            R"({"aggregations":{"s":{"value":11}},"rows":[{"s":11}]})");
  expect_exchanges(
      {{"/search", R"({"aggs":{"s":{"sum":{"field":"rank"}}},"index":"impressions","limit":100,"offset":0,"query":{"match_all":{}},"sort":[{"s":"desc"}]})"},
       {"/search", R"({"aggs":{"s":{"sum":{"field":"rank"}}},"index":"impressions","limit":100,"offset":0,"query":{"match_all":{}}})"}});
}

// The server names the refused key in lower case.
TEST_F(Aggregate, SortOnAnAggregationOfCapitalLetters) {
  server().enqueue(Reply::manticore(500, R"({"error":"table impressions: sort-by attribute 'total' not found"})"));
  server().enqueue(Reply::manticore(
      200, R"({"took":0,"timed_out":false,"hits":{"total":4,"total_relation":"eq","hits":[]},"aggregations":{"Total":{"value":11}}})"));
  EXPECT_EQ(run(R"({"operation":"aggregate","dataset":"impressions","query":{"sort":[{"field":"Total"}],)"
                R"("aggregations":[{"name":"Total","operation":"sum","field":"rank"}]}})"),
            R"({"aggregations":{"Total":{"value":11}},"rows":[{"Total":11}]})");
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].body,
            R"({"aggs":{"Total":{"sum":{"field":"rank"}}},"index":"impressions","limit":100,"offset":0,"query":{"match_all":{}}})");
}

TEST_F(Aggregate, FailureOfAFurtherExchangePassesUnchanged) {
  server().enqueue(Reply::recorded("203-aggs-count-alone-limit0.txt"));
  server().enqueue(Reply::recorded("74-search-unknown-table.txt"));
  EXPECT_EQ(run(R"({"operation":"aggregate","dataset":"impressions","query":{"limit":0,)"
                R"("aggregations":[{"name":"n","operation":"count","field":"kind"}]}})"),
            R"(error: Manticore HTTP 500 Internal Server Error: {"error":"unknown local table(s) 'no_such_table' in search request"})");
  server().enqueue(Reply::recorded("205-aggs-sort-by-aggregation.txt"));
  server().enqueue(Reply::manticore(500, R"({"error":"table impressions: sort-by attribute 's' not found"})"));
  EXPECT_EQ(run(R"({"operation":"aggregate","dataset":"impressions","query":{"sort":[{"field":"s","descending":true}],)"
                R"("aggregations":[{"name":"s","operation":"sum","field":"rank"}]}})"),
            R"(error: Manticore HTTP 500 Internal Server Error: {"error":"table impressions: sort-by attribute 's' not found"})");
  EXPECT_EQ(sent().size(), 4u);
}

// The statement's WHERE writes a wide "or" in groups of 150 and values no
// integer column holds as what they mean, as the JSON body does.
TEST_F(Aggregate, GroupedFilterOfAWideOrAndIntegersPastTheSignedRange) {
  std::string clauses;
  std::string terms;
  for (int i = 0; i < 151; ++i) {
    const std::string n = std::to_string(i);
    clauses += (i == 0 ? "" : ",") + (R"(["condition","rank","eq",)" + n + "]");
    if (i < 150) terms += (i == 0 ? "" : " OR ") + ("`rank` = " + n);
  }
  server().enqueue(Reply::recorded("97-aggs-terms-with-sum.txt"));
  server().enqueue(Reply::recorded(kBoundAnswer));
  server().enqueue(Reply::recorded("200-sql-grouped-by-kind.txt"));
  run(R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind"],"filter":["and",[["or",[)" +
      clauses + R"(]],["condition","tg_chat_id","ne",18446744073709551615],["condition","rank","in",[9223372036854775808,4]]]]}})");
  const std::vector<Exchange> got = exchanges();
  ASSERT_EQ(got.size(), 3u);
  // The statement bounding the groups and the grouped one share the filter.
  const std::string where = " FROM impressions WHERE ((" + terms + ") OR (`rank` = 150)) AND `id` != 0 AND `rank` IN (4)";
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(got[i].target, "/sql?mode=raw");
    EXPECT_NE(got[i].body.find(where), std::string::npos) << got[i].body;
  }
  EXPECT_NE(got[2].body.find(where + " GROUP BY "), std::string::npos) << got[2].body;
}

}  // namespace
}  // namespace msp::operations
