// Counts the server answers without a value: which are missing, when the
// answer's total is the number of matches, the distinct-count body, and the
// answer with the values filled in.
#include "translate/answer/aggregate_counts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/root_of.h"
#include "translate/answer/results.h"
#include "translate/body/search_body.h"
#include "translate/filter_builders.h"
#include "translate/recorded_answer.h"

namespace msp::translate {
namespace {

using namespace msp::testing;
using request::AggregationOp;
using request::Query;

json::Document parsed(const std::string& text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? std::move(*doc) : json::Document();
}

TEST(AggregateCounts, MissingOnlyWhereTheServerAnsweredBuckets) {
  Query q;
  q.aggregations = {{"n", AggregationOp::count, {}},
                    {"f", AggregationOp::count, "kind"},
                    {"ids", AggregationOp::count_distinct, {}},
                    {"d", AggregationOp::count_distinct, "kind"},
                    {"e", AggregationOp::count_distinct, "kind"},
                    {"g", AggregationOp::count_distinct, "source"},
                    {"s", AggregationOp::sum, "rank"},
                    {"v", AggregationOp::count, {}}};
  const json::Document answer = parsed(
      R"({"hits":{"total":4,"total_relation":"eq"},"aggregations":{"n":{"buckets":[]},"f":{"buckets":[{"key":1}]},)"
      R"("ids":{"buckets":[]},"d":{"buckets":[]},"e":{"buckets":[]},"g":{"buckets":[],"value":2},"s":{"buckets":[]},)"
      R"("v":{"value":4}}})");
  const MissingCounts missing = missing_counts(answer.root(), q);
  EXPECT_TRUE(missing.matches);
  EXPECT_EQ(missing.distinct_of, std::vector<std::string_view>{"kind"});

  // A server that answers every value needs nothing more.
  EXPECT_TRUE(missing_counts(msp::testing::root_of(recorded_answer("96-aggs-multi-metrics.txt")), Query{}).empty());
  Query only_metrics;
  only_metrics.aggregations = {{"r", AggregationOp::avg, "rank"}, {"s", AggregationOp::sum, "rank"}};
  EXPECT_TRUE(missing_counts(msp::testing::root_of(recorded_answer("96-aggs-multi-metrics.txt")), only_metrics).empty());
  // Of two aggregations of one name the later counts.
  Query renamed;
  renamed.aggregations = {{"c", AggregationOp::count, {}}, {"c", AggregationOp::sum, "rank"}};
  EXPECT_TRUE(missing_counts(msp::testing::root_of(recorded_answer("96-aggs-multi-metrics.txt")), renamed).empty());
}

TEST(AggregateCounts, ExactMatchesFromTheSameAnswer) {
  Query two;
  two.aggregations = {{"n", AggregationOp::count, {}}, {"s", AggregationOp::sum, "rank"}};
  two.limit = 0;
  EXPECT_EQ(exact_matches(msp::testing::root_of(recorded_answer("202-aggs-count-with-sum.txt")), two), 4u);
  EXPECT_EQ(exact_matches(msp::testing::root_of(parsed(R"({"hits":{"total":9,"total_relation":"gte"}})")), two), std::nullopt);
  EXPECT_EQ(exact_matches(msp::testing::root_of(parsed(R"({"hits":{"total":9}})")), two), std::nullopt);
  EXPECT_EQ(exact_matches(msp::testing::root_of(parsed(R"({"hits":{"total":-1,"total_relation":"eq"}})")), two), std::nullopt);

  // One aggregation and limit 0: the server's total counts the groups.
  Query alone;
  alone.aggregations = {{"n", AggregationOp::count, "kind"}};
  alone.limit = 0;
  EXPECT_EQ(exact_matches(msp::testing::root_of(recorded_answer("203-aggs-count-alone-limit0.txt")), alone), std::nullopt);
  alone.limit = 1;
  EXPECT_EQ(exact_matches(msp::testing::root_of(recorded_answer("203-aggs-count-alone-limit0.txt")), alone), 3u);
  EXPECT_EQ(answer_total(msp::testing::root_of(recorded_answer("204-distinct-count-terms.txt"))), 3u);
}

// 30,000 documents of 7,000 distinct values: in the server's default window
// of 1,000 the total is wrong (12,000); in a window of every group it is the
// number of groups.
TEST(AggregateCounts, DistinctCountsInAWindowOfEveryGroup) {
  EXPECT_EQ(distinct_window(30000, "status"), 30000u);
  EXPECT_EQ(distinct_window(0, "status"), 1u);
  EXPECT_EQ(distinct_window(2147483647, "status"), 2147483647u);
  EXPECT_EQ(distinct_window(2147483648, "status").error().message,
            "aggregate: the distinct values of `status` among 2147483648 matches may be more than the 2147483647 the "
            "server counts in one exchange");

  const auto in_window = [](const char* file, std::uint64_t window) {
    const Result<std::optional<std::uint64_t>> count =
        distinct_in_window(msp::testing::root_of(recorded_answer(file)), window, "status");
    return !count ? "error: " + count.error().message : *count ? std::to_string(**count) : "none";
  };
  EXPECT_EQ(in_window("304-aggwin-terms-size1-max-matches-run1.txt", 30000), "7000");
  EXPECT_EQ(in_window("304-aggwin-terms-size1-max-matches-run1.txt", 7000), "7000");
  // A total past the window: the window no longer held every group.
  EXPECT_EQ(in_window("301-aggwin-terms-size1-default-run1.txt", 1000),
            "error: aggregate: the server counted 12000 distinct values of `status` where 1000 matches were counted "
            "just before: documents were written meanwhile, and the count is not exact");
  const Result<std::optional<std::uint64_t>> none = distinct_in_window(msp::testing::root_of(parsed("{}")), 4, "status");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

TEST(AggregateCounts, FilledAnswerMapsAsEveryAnswer) {
  Query q;
  q.aggregations = {{"n", AggregationOp::count, {}},
                    {"d", AggregationOp::count_distinct, "kind"},
                    {"u", AggregationOp::count_distinct, "source"},
                    {"s", AggregationOp::sum, "rank"}};
  json::Document answer = parsed(
      R"({"hits":{"total":4,"total_relation":"eq","hits":[]},"took":0,)"
      R"("aggregations":{"d":{"buckets":[]},"n":{"buckets":[]},"s":{"value":11},"u":{"buckets":[]}}})");
  CountValues values;
  values.matches = 4;
  values.distinct = {{"kind", 3}, {"source", std::nullopt}};
  const json::Document result = map_aggregate_result(fill_counts(std::move(answer), q, values), q);
  EXPECT_EQ(json::to_string(result.root()),
            R"({"aggregations":{"d":{"value":3},"n":{"value":4},"s":{"value":11},"u":{"value":null}},)"
            R"("rows":[{"d":3,"n":4,"s":11,"u":null}]})");
}

TEST(SearchBody, DistinctCountAndWithoutSort) {
  Query q;
  EXPECT_EQ(json::to_string(msp::testing::root_of(build_distinct_count_body(test_values(), q, "impressions", "kind", 4))),
            R"({"aggs":{"kind":{"terms":{"field":"kind","size":1}}},"index":"impressions","limit":0,"max_matches":4,)"
            R"("query":{"match_all":{}}})");
  q.filter = cond("rank", ConditionOp::gt, 1);
  q.offset = 7;
  q.sort = {{"rank", true}};
  EXPECT_EQ(json::to_string(msp::testing::root_of(build_distinct_count_body(test_values(), q, "impressions", "source", 30000))),
            R"({"aggs":{"source":{"terms":{"field":"source","size":1}}},"index":"impressions","limit":0,)"
            R"("max_matches":30000,"query":{"bool":{"must":[{"range":{"rank":{"gt":1}}}]}}})");
  q.aggregations = {{"s", AggregationOp::sum, "rank"}};
  EXPECT_EQ(json::to_string(msp::testing::root_of(without_sort(build_search_body(test_values(), request::Operation::aggregate, q, "impressions")))),
            R"({"aggs":{"s":{"sum":{"field":"rank"}}},"index":"impressions","limit":100,"offset":7,)"
            R"("query":{"bool":{"must":[{"range":{"rank":{"gt":1}}}]}}})");
}

}  // namespace
}  // namespace msp::translate
