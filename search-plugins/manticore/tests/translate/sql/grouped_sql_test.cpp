// Grouped aggregation through SQL: the exact statements, what fails before
// anything is sent, and the result made of the server's answer.
#include "translate/sql/grouped_sql.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/root_of.h"
#include "support/small_stack.h"
#include "translate/answer/results.h"
#include "translate/filter_builders.h"
#include "translate/recorded_answer.h"

namespace msp::translate {
namespace {

using namespace msp::testing;
using request::Aggregation;
using request::AggregationOp;
using request::Query;

constexpr std::string_view kFields[] = {"kind", "source", "rank", "price", "tags", "meta", "title", "ok"};
constexpr std::string_view kJsonFields[] = {"meta"};
constexpr std::string_view kMultiFields[] = {"tags"};
constexpr std::string_view kBoolFields[] = {"ok"};
const SqlTable kTable{"impressions", kFields, kJsonFields, kMultiFields, kBoolFields};

struct StatementCase {
  const char* name;
  std::function<void(Query&)> setup;
  std::string expected;  // "<bound> | <select>", or "error: " + message
};

std::string statements_of(const Query& q) {
  const Result<GroupedStatements> sql = build_grouped_statements(q, kTable);
  if (!sql) return "error: " + sql.error().message;
  return sql->bound + " | " + sql->select;
}

void run(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) {
    Query q;
    c.setup(q);
    EXPECT_EQ(statements_of(q), c.expected) << c.name;
  }
}

const std::string kCount = "SELECT COUNT(*) FROM impressions | ";

TEST(GroupedStatement, BoundSelectGroupAndOrder) {
  run({
      {"every metric, ordered by one",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"n", AggregationOp::count, {}},
                           {"s", AggregationOp::sum, "rank"},
                           {"a", AggregationOp::avg, "price"},
                           {"lo", AggregationOp::min, "rank"},
                           {"hi", AggregationOp::max, {}},
                           {"d", AggregationOp::count_distinct, "source"}};
         q.sort = {{"s", true}, {"kind", false}};
         q.offset = 20;
         q.limit = 10;
       },
       kCount +
           "SELECT `kind` AS k0, COUNT(*) AS doc_count, SUM(`rank`) AS v0, AVG(`price`) AS v1, MIN(`rank`) AS v2, "
           "MAX(`id`) AS v3, COUNT(DISTINCT `source`) AS v4 FROM impressions GROUP BY `kind` "
           "ORDER BY v0 DESC, `kind` ASC"},
      {"two levels by the key, descending, under a filter: the bound has the same WHERE",
       [](Query& q) {
         q.group_by = {"kind", "source"};
         q.sort = {{"source", true}};
         q.filter = all_of(cond("rank", ConditionOp::gt, 1), match({"title"}, "cats"));
       },
       R"(SELECT COUNT(*) FROM impressions WHERE MATCH('@(title) "cats"/1') AND `rank` > 1 | )"
       "SELECT `kind` AS k0, `source` AS k1, COUNT(*) AS doc_count FROM impressions "
       R"(WHERE MATCH('@(title) "cats"/1') AND `rank` > 1 GROUP BY `kind`, `source` ORDER BY `kind` DESC, `source` DESC)"},
      {"no sort: the keys ascending; a count's order is the group's count",
       [](Query& q) { q.group_by = {"kind", "source"}; },
       kCount + "SELECT `kind` AS k0, `source` AS k1, COUNT(*) AS doc_count FROM impressions GROUP BY `kind`, `source` "
                "ORDER BY `kind` ASC, `source` ASC"},
      {"ordered by a count",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"n", AggregationOp::count, "rank"}};
         q.sort = {{"n", true}};
       },
       kCount + "SELECT `kind` AS k0, COUNT(*) AS doc_count FROM impressions GROUP BY `kind` ORDER BY doc_count DESC, "
                "`kind` ASC"},
      {"a multi-value field alone groups by each of its values, as many groups as values at most",
       [](Query& q) { q.group_by = {"tags"}; },
       "SELECT SUM((1 + LENGTH(`tags`))) FROM impressions | "
       "SELECT GROUPBY() AS k0, COUNT(*) AS doc_count FROM impressions GROUP BY `tags` ORDER BY k0 ASC"},
      {"a multi-value field among others is the server's to refuse",
       [](Query& q) { q.group_by = {"kind", "tags"}; },
       "SELECT SUM((1 + LENGTH(`tags`))) FROM impressions | "
       "SELECT `kind` AS k0, `tags` AS k1, COUNT(*) AS doc_count FROM impressions GROUP BY `kind`, `tags` "
       "ORDER BY `kind` ASC, `tags` ASC"},
      {"paths below a JSON field may hold arrays, whose elements are groups of their own",
       [](Query& q) {
         q.group_by = {"meta.lang", "kind", "meta"};
         q.aggregations = {{"n", AggregationOp::count, "meta.size"}, {"s", AggregationOp::sum, "rank"}};
       },
       "SELECT SUM((1 + LENGTH(meta.lang)) * (1 + LENGTH(`meta`))) FROM impressions | "
       "SELECT meta.lang AS k0, `kind` AS k1, `meta` AS k2, COUNT(*) AS doc_count, SUM(`rank`) AS v0 "
       "FROM impressions GROUP BY meta.lang, `kind`, `meta` ORDER BY meta.lang ASC, `kind` ASC, `meta` ASC"},
      {"counts, distinct ids and repeated functions share columns; of two names the later counts",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"a", AggregationOp::count, "rank"},     {"b", AggregationOp::count_distinct, {}},
                           {"c", AggregationOp::count_distinct, "id"}, {"d", AggregationOp::sum, "rank"},
                           {"e", AggregationOp::sum, "rank"},       {"x", AggregationOp::max, "rank"},
                           {"f", AggregationOp::count_distinct, "source"}, {"g", AggregationOp::count_distinct, "source"},
                           {"x", AggregationOp::min, "price"}};
       },
       kCount + "SELECT `kind` AS k0, COUNT(*) AS doc_count, SUM(`rank`) AS v0, COUNT(DISTINCT `source`) AS v1, "
                "MIN(`price`) AS v2 FROM impressions GROUP BY `kind` ORDER BY `kind` ASC"},
      {"five keys are the most the server sorts by",
       [](Query& q) {
         q.group_by = {"kind", "source", "rank", "price", "ok"};
         q.sort = {{"rank", true}};
       },
       kCount + "SELECT `kind` AS k0, `source` AS k1, `rank` AS k2, `price` AS k3, `ok` AS k4, COUNT(*) AS doc_count "
                "FROM impressions GROUP BY `kind`, `source`, `rank`, `price`, `ok` "
                "ORDER BY `kind` DESC, `source` DESC, `rank` DESC, `price` DESC, `ok` DESC"},
      {"an aggregation and four keys",
       [](Query& q) {
         q.group_by = {"kind", "source", "rank", "price"};
         q.aggregations = {{"n", AggregationOp::count, {}}};
         q.sort = {{"n", false}};
       },
       kCount + "SELECT `kind` AS k0, `source` AS k1, `rank` AS k2, `price` AS k3, COUNT(*) AS doc_count "
                "FROM impressions GROUP BY `kind`, `source`, `rank`, `price` "
                "ORDER BY doc_count ASC, `kind` ASC, `source` ASC, `rank` ASC, `price` ASC"},
  });
}

TEST(GroupedStatement, PageRanksEveryGroup) {
  Query q;
  q.group_by = {"kind"};
  const Result<GroupedStatements> statements = build_grouped_statements(q, kTable);
  ASSERT_TRUE(statements.has_value());
  const std::string select =
      "SELECT `kind` AS k0, COUNT(*) AS doc_count FROM impressions GROUP BY `kind` ORDER BY `kind` ASC";
  struct Case {
    const char* name;
    std::uint64_t offset, limit;
    std::optional<std::string> cursor;
    std::uint64_t groups;
    std::string expected;  // the statement, "none", or "error: " + message
  };
  const Case cases[] = {
      {"the window is every group, however small the page", 0, 1, std::nullopt, 30000,
       select + " LIMIT 0, 1 OPTION max_matches=30000, accurate_aggregation=1"},
      {"a page ending past the groups ends there", 20, 100, std::nullopt, 30,
       select + " LIMIT 20, 10 OPTION max_matches=30, accurate_aggregation=1"},
      {"the cursor is the offset", 3, 500, "1500", 7000,
       select + " LIMIT 1500, 500 OPTION max_matches=7000, accurate_aggregation=1"},
      {"the most groups the server ranks", 2147483640, 18446744073709551615u, std::nullopt, 2147483647,
       select + " LIMIT 2147483640, 7 OPTION max_matches=2147483647, accurate_aggregation=1"},
      {"more groups than that fail", 0, 10, std::nullopt, 2147483648,
       "error: grouped aggregate: the matches may form 2147483648 groups, more than the 2147483647 the server ranks "
       "in one statement"},
      {"a page at or past the groups holds nothing", 30, 10, std::nullopt, 30, "none"},
      {"no matches, no groups", 0, 10, std::nullopt, 0, "none"},
      {"a limit of 0 holds nothing", 0, 0, std::nullopt, 30, "none"},
  };
  for (const Case& c : cases) {
    Query page;
    page.group_by = q.group_by;
    page.offset = c.offset;
    page.limit = c.limit;
    page.cursor = c.cursor;
    const Result<std::optional<std::string>> sql = grouped_page(*statements, page, c.groups);
    EXPECT_EQ(!sql ? "error: " + sql.error().message : *sql ? **sql : "none", c.expected) << c.name;
  }
}

TEST(GroupedStatement, BoundFromTheAnswer) {
  // The recorded answer of a one-value select.
  const Result<std::uint64_t> recorded = read_group_bound(root_of(recorded_answer("344-wide-sql-in-1000-values.txt")));
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message;
  EXPECT_EQ(*recorded, 15000u);
  const struct {
    const char* answer;
    std::string expected;
  } cases[] = {
      {R"([{"columns":[],"data":[],"total":0,"error":"","warning":""}])", "0"},
      {R"([{"data":[{"s":null}]}])", "0"},
      {R"([{"data":[{"s":-1}]}])",
       R"(error: grouped aggregate: the server's answer gives no number of groups: [{"data":[{"s":-1}]}])"},
      {R"([{"data":[{"a":1,"b":2}]}])",
       R"(error: grouped aggregate: the server's answer gives no number of groups: [{"data":[{"a":1,"b":2}]}])"},
      {R"({"data":[{"n":1}]})", R"(error: grouped aggregate: the server's answer gives no number of groups: {"data":[{"n":1}]})"},
      {R"([{"data":[{"n":"7"}]}])",
       R"(error: grouped aggregate: the server's answer gives no number of groups: [{"data":[{"n":"7"}]}])"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse(c.answer);
    ASSERT_TRUE(parsed.has_value()) << c.answer;
    const Result<std::uint64_t> bound = read_group_bound(parsed->root());
    EXPECT_EQ(bound ? std::to_string(*bound) : "error: " + bound.error().message, c.expected) << c.answer;
  }
}

TEST(GroupedStatement, FailsBeforeSendingWhatSqlCannotSayOrTheServerCannotCompute) {
  const std::string not_exact = "` is not supported: ";
  run({
      {"group-by name", [](Query& q) { q.group_by = {"kind", "kind` FROM x --"}; },
       "error: grouped aggregate: `kind` FROM x --` is not a field of impressions"},
      {"aggregated field",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"s", AggregationOp::sum, "rank) FROM impressions; --"}};
       },
       "error: grouped aggregate: `rank) FROM impressions; --` is not a field of impressions"},
      {"a count's field",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"n", AggregationOp::count, "nope"}};
       },
       "error: grouped aggregate: `nope` is not a field of impressions"},
      {"two distinct-count fields",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"a", AggregationOp::count_distinct, "source"}, {"b", AggregationOp::count_distinct, "rank"}};
       },
       "error: grouped aggregate: distinct counts of two fields (`source`, `rank`) cannot be computed in one statement"},
      {"order by something else",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"n", AggregationOp::count, {}}};
         q.sort = {{"rank", false}};
       },
       "error: grouped aggregate: groups cannot be ordered by `rank`, which is neither a group_by field nor an "
       "aggregation name"},
      {"the filter's own", [](Query& q) {
         q.group_by = {"kind"};
         q.filter = cond("rank", ConditionOp::exists, true);
       },
       R"(error: grouped aggregate: "exists" cannot be expressed in SQL)"},
      {"a distinct count of a JSON path, grouped by a multi-value field",
       [](Query& q) {
         q.group_by = {"tags"};
         q.aggregations = {{"d", AggregationOp::count_distinct, "meta.a"}};
       },
       "error: grouped aggregate: `count_distinct` of `meta.a` is not supported: `meta.a` is a path in a JSON field, "
       "of which the server computes no exact value"},
      {"a sum of a JSON path",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"s", AggregationOp::sum, "meta.size"}};
       },
       "error: grouped aggregate: `sum` of `meta.size` is not supported: `meta.size` is a path in a JSON field, of "
       "which the server computes no exact value"},
      {"an average of a JSON field",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"a", AggregationOp::avg, "meta"}};
       },
       "error: grouped aggregate: `avg` of `meta` is not supported: `meta` is a JSON field, of which the server "
       "computes no exact value"},
      {"the least of a multi-value field",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"m", AggregationOp::min, "tags"}};
       },
       "error: grouped aggregate: `min` of `tags` is not supported: `tags` is a multi-value field, of which the "
       "server computes no exact value"},
      {"six keys",
       [](Query& q) { q.group_by = {"kind", "source", "rank", "price", "ok", "title"}; },
       "error: grouped aggregate: a stable order of the groups takes 6 sort keys (each of the 6 group_by fields), "
       "more than the 5 the server sorts by"},
      {"an aggregation and five keys",
       [](Query& q) {
         q.group_by = {"kind", "source", "rank", "price", "ok"};
         q.aggregations = {{"n", AggregationOp::count, {}}};
         q.sort = {{"n", true}};
       },
       "error: grouped aggregate: a stable order of the groups takes 6 sort keys (the aggregation `n`, then each of "
       "the 5 group_by fields), more than the 5 the server sorts by"},
  });
}

std::string mapped(const std::string& answer, const Query& q) {
  auto parsed = json::parse(answer);
  EXPECT_TRUE(parsed.has_value()) << answer;
  return json::to_string(msp::testing::root_of(map_grouped_answer(std::move(*parsed), q, kTable)));
}

// The rows of the result walk back out of its "aggregations" as a terms
// answer's would: one truth, whichever a host reads.
void expect_walk_gives_the_rows(const std::string& result, Query& q) {
  auto parsed = json::parse(result);
  ASSERT_TRUE(parsed.has_value());
  const json::Value* rows = parsed->root().find("rows");
  ASSERT_NE(rows, nullptr);
  q.offset = 0;
  q.cursor.reset();
  q.limit = 1'000'000;
  const json::Document walked = map_aggregate_result(std::move(*parsed), q);
  EXPECT_EQ(json::to_string(*walked.root().find("rows")), json::to_string(*rows)) << result;
}

TEST(GroupedAnswer, RecordedAnswers) {
  Query by_kind;
  by_kind.group_by = {"kind"};
  by_kind.aggregations = {{"n", AggregationOp::count, {}}, {"r", AggregationOp::avg, "rank"}, {"s", AggregationOp::sum, "rank"}};
  by_kind.sort = {{"n", true}};
  by_kind.limit = 10;
  const std::string one = json::to_string(
      msp::testing::root_of(map_grouped_answer(recorded_answer("200-sql-grouped-by-kind.txt"), by_kind, kTable)));
  EXPECT_EQ(one,
            R"({"aggregations":{"kind":{"buckets":[)"
            R"({"doc_count":2,"key":"post","n":{"value":2},"r":{"value":1.5},"s":{"value":3}},)"
            R"({"doc_count":1,"key":"","n":{"value":1},"r":{"value":3.0},"s":{"value":3}},)"
            R"({"doc_count":1,"key":"story","n":{"value":1},"r":{"value":5.0},"s":{"value":5}}]}},)"
            R"("rows":[{"kind":"post","n":2,"r":1.5,"s":3},{"kind":"","n":1,"r":3.0,"s":3},{"kind":"story","n":1,"r":5.0,"s":5}]})");
  expect_walk_gives_the_rows(one, by_kind);

  Query two;
  two.group_by = {"kind", "source"};
  const std::string both = json::to_string(
      msp::testing::root_of(map_grouped_answer(recorded_answer("201-sql-grouped-two-levels.txt"), two, kTable)));
  EXPECT_EQ(both,
            R"({"aggregations":{"kind":{"buckets":[)"
            R"({"key":"","source":{"buckets":[{"doc_count":1,"key":""}]}},)"
            R"({"key":"post","source":{"buckets":[{"doc_count":1,"key":"web"}]}},)"
            R"({"key":"story","source":{"buckets":[{"doc_count":1,"key":"tg"}]}}]}},)"
            R"("rows":[{"kind":"","source":""},{"kind":"post","source":"web"},{"kind":"story","source":"tg"}]})");
  expect_walk_gives_the_rows(both, two);
}

TEST(GroupedAnswer, NestingKeysAndGaps) {
  Query q;
  q.group_by = {"ok", "kind"};
  q.aggregations = {{"n", AggregationOp::count, {}}, {"s", AggregationOp::sum, "rank"}, {"ok", AggregationOp::max, "rank"}};
  q.sort = {{"s", true}};
  // Ordered by a metric, equal outer keys need not be neighbours: each run of
  // them is a bucket of its own, so the walk keeps the statement's order.
  const std::string answer =
      R"([{"columns":[{"k0":{"type":"long"}},{"k1":{"type":"string"}},{"doc_count":{"type":"long long"}},)"
      R"({"v0":{"type":"long long"}},{"v1":{"type":"long long"}}],"data":[)"
      R"({"k0":1,"k1":"a","doc_count":3,"v0":30,"v1":9},{"k0":1,"k1":"b","doc_count":2,"v0":20,"v1":8},)"
      R"({"k0":0,"k1":"a","doc_count":1,"v0":10,"v1":7},{"k0":1,"k1":"c","doc_count":1,"v0":5}],)"
      R"("total":4,"error":"","warning":""}])";
  const std::string result = mapped(answer, q);
  EXPECT_EQ(result,
            R"({"aggregations":{"ok":{"buckets":[)"
            R"({"key":true,"kind":{"buckets":[{"doc_count":3,"key":"a","n":{"value":3},"ok":{"value":9},"s":{"value":30}},)"
            R"({"doc_count":2,"key":"b","n":{"value":2},"ok":{"value":8},"s":{"value":20}}]}},)"
            R"({"key":false,"kind":{"buckets":[{"doc_count":1,"key":"a","n":{"value":1},"ok":{"value":7},"s":{"value":10}}]}},)"
            R"({"key":true,"kind":{"buckets":[{"doc_count":1,"key":"c","n":{"value":1},"ok":{"value":null},"s":{"value":5}}]}}]}},)"
            // An aggregation named like a group-by field replaces its key in the row.
            R"("rows":[{"kind":"a","n":3,"ok":9,"s":30},{"kind":"b","n":2,"ok":8,"s":20},)"
            R"({"kind":"a","n":1,"ok":7,"s":10},{"kind":"c","n":1,"ok":null,"s":5}]})");
  expect_walk_gives_the_rows(result, q);

  // No rows, or an answer of another shape: nothing to map.
  EXPECT_EQ(mapped(R"([{"columns":[],"data":[],"total":0,"error":"","warning":""}])", q),
            R"({"aggregations":{},"rows":[]})");
  EXPECT_EQ(mapped(R"({"unexpected":true})", q), R"({"aggregations":{},"rows":[]})");
  EXPECT_EQ(json::to_string(msp::testing::root_of(empty_grouped_result())), R"({"aggregations":{},"rows":[]})");
}

// As many levels as a request can name, mapped on a small stack: the nested
// layout is built without recursion.
TEST(GroupedAnswer, ManyLevelsOnASmallStack) {
  constexpr std::size_t kLevels = 100'000;
  Query q;
  std::string first = "{", second = "{";
  for (std::size_t i = 0; i < kLevels; ++i) {
    q.group_by.push_back("g" + std::to_string(i));
    const std::string key = "\"k" + std::to_string(i) + "\":";
    first += key + "1,";
    second += key + (i + 1 == kLevels ? "2," : "1,");
  }
  const std::string answer = R"([{"data":[)" + first + R"("doc_count":3},)" + second + R"("doc_count":4}]}])";
  std::string result;
  msp::testing::run_on_stack(msp::testing::kSmallStack, [&] { result = mapped(answer, q); });
  // Both rows share every outer bucket; the innermost level holds two.
  EXPECT_TRUE(result.starts_with(R"({"aggregations":{"g0":{"buckets":[{"g1":{"buckets":[{"g2":{"buckets":[)"))
      << result.substr(0, 200);
  std::size_t lists = 0;
  for (std::size_t at = result.find(R"("buckets":[)"); at != std::string::npos; at = result.find(R"("buckets":[)", at + 1)) {
    ++lists;
  }
  EXPECT_EQ(lists, kLevels);
  EXPECT_NE(result.find(R"("buckets":[{"doc_count":3,"key":1},{"doc_count":4,"key":2}])"), std::string::npos);
  const std::size_t rows = result.find(R"("rows":[)");
  ASSERT_NE(rows, std::string::npos);
  EXPECT_TRUE(result.ends_with(R"("g99999":2}]})")) << result.substr(result.size() - 100);
}

}  // namespace
}  // namespace msp::translate
