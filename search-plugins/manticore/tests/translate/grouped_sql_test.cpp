// Grouped aggregation through SQL: the exact statements, what fails before
// anything is sent, and the result made of the server's answer.
#include "translate/grouped_sql.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filter_builders.h"
#include "json/reader.h"
#include "json/writer.h"
#include "recorded_answer.h"
#include "translate/results.h"
#include "support/root_of.h"

namespace msp::translate {
namespace {

using namespace msp::testing;
using request::Aggregation;
using request::AggregationOp;
using request::Query;

// A plain name must stand in this list to reach a statement; `nope` in the failing cases does not
// and is refused. The id is not listed, yet it is accepted: a distinct count of it is answered by
// COUNT(*), and a max without a field reads `id`.
constexpr std::string_view kFields[] = {"kind", "source", "rank", "price", "tags", "meta", "title", "ok"};
// A name listed here may be followed by a path: `meta.lang` passes although only `meta` is known,
// and it is written without the backquotes that plain fields get.
constexpr std::string_view kJsonFields[] = {"meta"};
// Grouping by such a field alone selects GROUPBY() as the key and orders by k0, because a row then
// stands for one of the field's values and not for the whole list.
constexpr std::string_view kMultiFields[] = {"tags"};
// The server answers these with 1 and 0; the mapping needs the list to turn such a key back into
// true or false.
constexpr std::string_view kBoolFields[] = {"ok"};
// The same table serves the statements and the mapping of answers.
const SqlTable kTable{"impressions", kFields, kJsonFields, kMultiFields, kBoolFields};

struct StatementCase {
  const char* name;
  std::function<void(Query&)> setup;
  std::string expected;  // the statement, "none", or "error: " + message
};

// Folds the three outcomes into one string so that a case needs a single expected text. The
// failure has to be tested first, since only a successful result may be dereferenced.
std::string statement_of(const Query& q) {
  const Result<std::optional<std::string>> sql = build_grouped_statement(q, kTable);
  if (!sql) return "error: " + sql.error().message;
  // The outer star reads the result, the inner one the optional. An empty optional is a success
  // with nothing to ask the server.
  return *sql ? **sql : "none";
}

void run(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) {
    // A fresh query for each case keeps settings from leaking into the next one, and leaves
    // whatever setup does not touch at its default.
    Query q;
    c.setup(q);
    // EXPECT rather than ASSERT, so one wrong statement does not hide the cases after it.
    EXPECT_EQ(statement_of(q), c.expected) << c.name;
  }
}

// The end of a statement whose query sets no paging: offset 0, limit 100, and max_matches as their
// sum, 0 + 100.
const std::string kTail = " LIMIT 0, 100 OPTION max_matches=100, accurate_aggregation=1";

TEST(GroupedStatement, SelectGroupOrderAndPage) {
  run({
      {"every metric, ordered by one, paged",
       [](Query& q) {
         q.group_by = {"kind"};
         // A count adds no column, because doc_count is selected in every statement. The other
         // functions take v0, v1 and so on in the order asked: s is v0, a is v1, lo is v2, hi is
         // v3 and d is v4.
         q.aggregations = {{"n", AggregationOp::count, {}},
                           {"s", AggregationOp::sum, "rank"},
                           {"a", AggregationOp::avg, "price"},
                           {"lo", AggregationOp::min, "rank"},
                           {"hi", AggregationOp::max, {}},
                           {"d", AggregationOp::count_distinct, "source"}};
         // An aggregation is ordered by its column alias, so s becomes v0; a group field is
         // ordered by the field itself. With `kind` already named, no key is added at the end.
         q.sort = {{"s", true}, {"kind", false}};
         // max_matches has to reach the end of the page, not just its length: 20 + 10 gives 30.
         q.offset = 20;
         q.limit = 10;
       },
       "SELECT `kind` AS k0, COUNT(*) AS doc_count, SUM(`rank`) AS v0, AVG(`price`) AS v1, MIN(`rank`) AS v2, "
       "MAX(`id`) AS v3, COUNT(DISTINCT `source`) AS v4 FROM impressions GROUP BY `kind` "
       "ORDER BY v0 DESC, `kind` ASC LIMIT 20, 10 OPTION max_matches=30, accurate_aggregation=1"},
      {"two levels by the key, descending, under a filter",
       [](Query& q) {
         q.group_by = {"kind", "source"};
         // Only the inner key is named, yet both keys turn descending. The outer key still comes
         // first, which keeps groups with the same `kind` next to each other.
         q.sort = {{"source", true}};
         // The text match is moved into MATCH() at the head of WHERE although it is the second
         // condition here; the comparison follows after AND.
         q.filter = all_of(cond("rank", ConditionOp::gt, 1), match({"title"}, "cats"));
       },
       "SELECT `kind` AS k0, `source` AS k1, COUNT(*) AS doc_count FROM impressions "
       R"(WHERE MATCH('@(title) "cats"/1') AND `rank` > 1 GROUP BY `kind`, `source` ORDER BY `kind` DESC, `source` DESC)" + kTail},
      {"no sort: the keys ascending; a count's order is the group's count",
       [](Query& q) { q.group_by = {"kind", "source"}; },
       "SELECT `kind` AS k0, `source` AS k1, COUNT(*) AS doc_count FROM impressions GROUP BY `kind`, `source` "
       "ORDER BY `kind` ASC, `source` ASC" + kTail},
      {"ordered by a count",
       [](Query& q) {
         q.group_by = {"kind"};
         // The field given to a count changes nothing in the statement: no column is made for
         // `rank`, and n is read from doc_count.
         q.aggregations = {{"n", AggregationOp::count, "rank"}};
         // Groups with equal counts would have no fixed order between pages, so the key is
         // appended, ascending, after doc_count DESC.
         q.sort = {{"n", true}};
       },
       "SELECT `kind` AS k0, COUNT(*) AS doc_count FROM impressions GROUP BY `kind` ORDER BY doc_count DESC, `kind` ASC" +
           kTail},
      {"a multi-value field alone groups by each of its values",
       [](Query& q) { q.group_by = {"tags"}; },
       "SELECT GROUPBY() AS k0, COUNT(*) AS doc_count FROM impressions GROUP BY `tags` ORDER BY k0 ASC" + kTail},
      {"a multi-value field among others is the server's to refuse",
       [](Query& q) { q.group_by = {"kind", "tags"}; },
       "SELECT `kind` AS k0, `tags` AS k1, COUNT(*) AS doc_count FROM impressions GROUP BY `kind`, `tags` "
       "ORDER BY `kind` ASC, `tags` ASC" + kTail},
      {"a path below a JSON field",
       [](Query& q) {
         q.group_by = {"meta.lang"};
         q.aggregations = {{"s", AggregationOp::sum, "meta.size"}};
       },
       "SELECT meta.lang AS k0, COUNT(*) AS doc_count, SUM(meta.size) AS v0 FROM impressions GROUP BY meta.lang "
       "ORDER BY meta.lang ASC" + kTail},
      {"counts, distinct ids and repeated functions share columns; of two names the later counts",
       [](Query& q) {
         q.group_by = {"kind"};
         // a, b and c all fall to doc_count, d and e share v0, and f and g share v1. The max named
         // x is replaced by the min of the same name, so it leaves no column and uses up no
         // number: the min is v2.
         q.aggregations = {{"a", AggregationOp::count, "rank"},     {"b", AggregationOp::count_distinct, {}},
                           {"c", AggregationOp::count_distinct, "id"}, {"d", AggregationOp::sum, "rank"},
                           {"e", AggregationOp::sum, "rank"},       {"x", AggregationOp::max, "rank"},
                           {"f", AggregationOp::count_distinct, "source"}, {"g", AggregationOp::count_distinct, "source"},
                           {"x", AggregationOp::min, "price"}};
       },
       "SELECT `kind` AS k0, COUNT(*) AS doc_count, SUM(`rank`) AS v0, COUNT(DISTINCT `source`) AS v1, "
       "MIN(`price`) AS v2 FROM impressions GROUP BY `kind` ORDER BY `kind` ASC" + kTail},
      {"the cursor is the offset",
       [](Query& q) {
         q.group_by = {"kind"};
         // The cursor wins over the offset of 3 set below: the page starts at 1500, and
         // max_matches is 1500 + 500 = 2000.
         q.cursor = "1500";
         q.offset = 3;
         q.limit = 500;
       },
       "SELECT `kind` AS k0, COUNT(*) AS doc_count FROM impressions GROUP BY `kind` ORDER BY `kind` ASC "
       "LIMIT 1500, 500 OPTION max_matches=2000, accurate_aggregation=1"},
      {"a window ending past the server's most matches ends there",
       [](Query& q) {
         q.group_by = {"kind"};
         q.offset = 2147483640;
         // The largest 64-bit limit. Added to the offset it would wrap round to 2147483639, below
         // the offset itself; the limit has to be cut to the room left instead, 2147483647 -
         // 2147483640 = 7.
         q.limit = 18446744073709551615u;
       },
       "SELECT `kind` AS k0, COUNT(*) AS doc_count FROM impressions GROUP BY `kind` ORDER BY `kind` ASC "
       "LIMIT 2147483640, 7 OPTION max_matches=2147483647, accurate_aggregation=1"},
      {"a page past the most matches holds nothing",
       [](Query& q) {
         q.group_by = {"kind"};
         // The offset equals the largest max_matches, so the room left is 0 and no statement is
         // built.
         q.offset = 2147483647;
       },
       "none"},
      {"a limit of 0 holds nothing", [](Query& q) {
         q.group_by = {"kind"};
         q.limit = 0;
       },
       "none"},
  });
}

// Each message carries the offending name as the caller wrote it, and nothing but the error comes
// back: no partial statement.
TEST(GroupedStatement, FailsBeforeSendingWhatSqlCannotSay) {
  run({
      {"group-by name", [](Query& q) { q.group_by = {"kind", "kind` FROM x --"}; },
       "error: grouped aggregate: `kind` FROM x --` is not a field of impressions"},
      {"aggregated field",
       [](Query& q) {
         q.group_by = {"kind"};
         // The text begins with a real field name, but it is looked up as a whole, so it is
         // refused before it can become part of a statement.
         q.aggregations = {{"s", AggregationOp::sum, "rank) FROM impressions; --"}};
       },
       "error: grouped aggregate: `rank) FROM impressions; --` is not a field of impressions"},
      {"a count's field",
       [](Query& q) {
         q.group_by = {"kind"};
         // The name is checked even though a count never reads its field; with `rank` the same
         // request passes.
         q.aggregations = {{"n", AggregationOp::count, "nope"}};
       },
       "error: grouped aggregate: `nope` is not a field of impressions"},
      {"two distinct-count fields",
       [](Query& q) {
         q.group_by = {"kind"};
         // Two different fields are the trouble, not two distinct counts: asking twice for
         // `source` shares one column in the cases above. The message lists the fields in the
         // order asked.
         q.aggregations = {{"a", AggregationOp::count_distinct, "source"}, {"b", AggregationOp::count_distinct, "rank"}};
       },
       "error: grouped aggregate: distinct counts of two fields (`source`, `rank`) cannot be computed in one statement"},
      {"order by something else",
       [](Query& q) {
         q.group_by = {"kind"};
         q.aggregations = {{"n", AggregationOp::count, {}}};
         // `rank` is a field of the table, but a group has no single value for it, so being known
         // is not enough to order by it.
         q.sort = {{"rank", false}};
       },
       "error: grouped aggregate: groups cannot be ordered by `rank`, which is neither a group_by field nor an "
       "aggregation name"},
      {"the filter's own", [](Query& q) {
         q.group_by = {"kind"};
         // The filter's message is passed on with the prefix of the grouped aggregate put before
         // it.
         q.filter = cond("rank", ConditionOp::exists, true);
       },
       R"(error: grouped aggregate: "exists" cannot be expressed in SQL)"},
  });
}

// Takes a hand-written answer through the mapping and back to text. The parsed document is moved
// into the mapping, so it cannot be read again afterwards.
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
  // The rows are already the page asked for. Applying the query's paging a second time could drop
  // some of them, so it is switched off, and the caller's query stays changed after the call.
  q.offset = 0;
  // A cursor that is set would win over the offset of 0.
  q.cursor.reset();
  q.limit = 1'000'000;
  const json::Document walked = map_aggregate_result(std::move(*parsed), q);
  EXPECT_EQ(json::to_string(*walked.root().find("rows")), json::to_string(*rows)) << result;
}

TEST(GroupedAnswer, RecordedAnswers) {
  Query by_kind;
  by_kind.group_by = {"kind"};
  // The order matters: r takes v0 and s takes v1, the same numbering that the statement uses,
  // while n is read from doc_count.
  by_kind.aggregations = {{"n", AggregationOp::count, {}}, {"r", AggregationOp::avg, "rank"}, {"s", AggregationOp::sum, "rank"}};
  by_kind.sort = {{"n", true}};
  by_kind.limit = 10;
  const std::string one = json::to_string(
      msp::testing::root_of(map_grouped_answer(recorded_answer("200-sql-grouped-by-kind.txt"), by_kind, kTable)));
  // Buckets keep the order of the answer. An average stays a fraction, 3.0, while a sum of whole
  // numbers stays 3.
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
  // Only the innermost buckets carry a doc_count, since each of them is one row of the answer; an
  // outer bucket just holds its key and the next level. An empty string is a key like any other.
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
  // The third name is also that of the outer group field, so the two compete for one member of the
  // row. The sum is read from v0 and the max from v1.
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
  // Four rows with outer keys 1, 1, 0, 1 make three outer buckets, the last `true` apart from the
  // first. The final row has no v1, which gives a null value and not a missing member.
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
  // An object where the array of results should be is treated like an answer without rows, not as
  // an error.
  EXPECT_EQ(mapped(R"({"unexpected":true})", q), R"({"aggregations":{},"rows":[]})");
  // The ready-made empty result has the very text that mapping an answer without rows gives.
  EXPECT_EQ(json::to_string(msp::testing::root_of(empty_grouped_result())), R"({"aggregations":{},"rows":[]})");
}

}  // namespace
}  // namespace msp::translate
