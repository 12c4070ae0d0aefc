// "/search" and get bodies as exact compact text.
#include "translate/body/search_body.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "support/root_of.h"
#include "translate/filter_builders.h"

namespace msp::translate {
namespace {

using namespace msp::testing;
using request::AggregationOp;
using request::Operation;
using request::Query;

// One row of a table: setup edits a default-built Query, and the body built from it for the given
// operation must equal the expected text to the byte. Object keys come out in sorted order, so a
// new key has to be written at its sorted place in expected, while arrays such as sort and _source
// keep the order of the query.
struct BodyCase {
  const char* name;
  Operation operation;
  // May be null, which leaves the query at its defaults; run() tests for that first, because
  // calling an empty std::function throws.
  std::function<void(Query&)> setup;
  std::string expected;
};

// Builds a fresh Query for each row, so nothing set by one row reaches the next. The check is an
// EXPECT and prints the row's name, so a failing row is identified and the rows after it still
// run.
void run(const std::vector<BodyCase>& cases) {
  for (const BodyCase& c : cases) {
    Query q;
    if (c.setup) c.setup(q);
    EXPECT_EQ(json::to_string(msp::testing::root_of(build_search_body(test_values(), c.operation, q, "resources"))), c.expected) << c.name;
  }
}

// What an untouched Query gives: 100 rows from offset 0, ordered by id so that pages have a
// definite order. It is also the expected text where set members must have no effect, as with
// aggregations on a plain search.
const std::string kDefaultBody =
    R"({"index":"resources","limit":100,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})";

TEST(SearchBody, PagingSortingAndSource) {
  run({
      {"default search", Operation::search, nullptr, kDefaultBody},
      {"default query", Operation::query, nullptr, kDefaultBody},
      {"default scan", Operation::scan, nullptr, kDefaultBody},
      {"default count", Operation::count, nullptr,
       R"({"index":"resources","limit":0,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
      {"filter, sort, fields, paging", Operation::search,
       [](Query& q) {
         // A filter is put inside a bool/must list, while a query without one sends a bare
         // match_all.
         q.filter = cond("status", ConditionOp::eq, "active");
         q.sort = {{"score", true}};
         q.fields = {"title", "score"};
         q.offset = 20;
         q.limit = 10;
       },
       R"({"_source":["title","score"],"index":"resources","limit":10,"offset":20,)"
       R"("query":{"bool":{"must":[{"equals":{"status":"active"}}]}},"sort":[{"score":"desc"}]})"},
      {"count keeps offset and filter", Operation::count,
       [](Query& q) {
         // Even a match_all filter gets the must wrapper, since the body tells only whether a
         // filter is set. The limit of 7 is replaced by 0 because a count needs no rows, but the
         // offset of 3 is still written.
         q.filter = match_all();
         q.offset = 3;
         q.limit = 7;
       },
       R"({"index":"resources","limit":0,"offset":3,"query":{"bool":{"must":[{"match_all":{}}]}},"sort":[{"id":"asc"}]})"},
      {"random wins over sort", Operation::search,
       [](Query& q) {
         // The sort list becomes the single string "_random" rather than an object, and the score
         // key is dropped altogether.
         q.random = true;
         q.sort = {{"score", true}};
       },
       R"({"index":"resources","limit":100,"offset":0,"query":{"match_all":{}},"sort":["_random"]})"},
      {"sort keys in order, repeats kept", Operation::search,
       [](Query& q) { q.sort = {{"b", false}, {"a", true}, {"b", true}}; },
       R"({"index":"resources","limit":100,"offset":0,"query":{"match_all":{}},"sort":[{"b":"asc"},{"a":"desc"},{"b":"desc"}]})"},
      {"fields keep order and duplicates", Operation::search,
       [](Query& q) { q.fields = {"z", "a", "z"}; },
       R"({"_source":["z","a","z"],"index":"resources","limit":100,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
      {"cursor wins over offset", Operation::scan,
       [](Query& q) {
         // For a plain scan the cursor is a decimal offset sent as text: "40" becomes offset 40
         // and the query's own 5 is ignored.
         q.cursor = "40";
         q.offset = 5;
       },
       R"({"index":"resources","limit":100,"offset":40,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
      {"bad cursor falls back to offset", Operation::scan,
       [](Query& q) {
         // A cursor that is no number is not an error here; the query's offset of 5 is used as if
         // no cursor were set.
         q.cursor = "abc";
         q.offset = 5;
       },
       R"({"index":"resources","limit":100,"offset":5,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
      {"largest offset and limit", Operation::search,
       [](Query& q) {
         // The end of the page, offset plus limit, would wrap to 18446744073709551614 in 64 bits.
         // It stops at the largest value instead, which shows in max_matches.
         q.offset = UINT64_MAX;
         q.limit = UINT64_MAX;
       },
       R"({"index":"resources","limit":18446744073709551615,"max_matches":18446744073709551615,)"
       R"("offset":18446744073709551615,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
      {"aggregations only for aggregate", Operation::search,
       [](Query& q) {
         q.aggregations = {{"total", AggregationOp::count, std::nullopt}};
         q.group_by = {"platform"};
       },
       kDefaultBody},
  });
}

// Offset pages over an order with ties are not stable, so a scan's order ends
// with the id; search and query keep the order as given.
TEST(SearchBody, ScanOrderEndsWithTheId) {
  // The inner lambda captures the list by value, because run() calls it after sorted() has
  // returned and its parameter is gone.
  const auto sorted = [](std::vector<request::Sort> sort) { return [=](Query& q) { q.sort = sort; }; };
  const auto body = [](const std::string& sort) {
    return R"({"index":"resources","limit":100,"offset":0,"query":{"match_all":{}},"sort":)" + sort + "}";
  };
  // The id is appended only when no sort key names it, wherever that key stands: id desc, platform
  // asc goes out unchanged, with the key after the id kept. A scroll body cuts such keys instead.
  // Random order gets no id either, as it is not a list of field keys.
  run({
      {"scan by a field", Operation::scan, sorted({{"platform", true}}), body(R"([{"platform":"desc"},{"id":"asc"}])")},
      {"scan by two fields", Operation::scan, sorted({{"platform", false}, {"score", true}}),
       body(R"([{"platform":"asc"},{"score":"desc"},{"id":"asc"}])")},
      {"scan holding the id already", Operation::scan, sorted({{"id", true}, {"platform", false}}),
       body(R"([{"id":"desc"},{"platform":"asc"}])")},
      {"scan in random order", Operation::scan,
       [](Query& q) {
         q.random = true;
         q.sort = {{"platform", true}};
       },
       body(R"(["_random"])")},
      {"search by a field", Operation::search, sorted({{"platform", true}}), body(R"([{"platform":"desc"}])")},
      {"query by a field", Operation::query, sorted({{"platform", true}}), body(R"([{"platform":"desc"}])")},
  });
}

// A scroll page: the scan body with the scroll option, an order that ends
// with the id (the server gives no token otherwise), and the query's offset
// on the first page only (the token says where the next ones start).
TEST(ScrollBody, OrderOffsetAndToken) {
  const std::string token = "eyJvcmRlcl9ieV9zdHIiOiJpZCBhc2MiLCJvcmRlcl9ieSI6W119";
  struct Case {
    const char* name;
    std::function<void(Query&)> setup;
    std::string expected;
  };
  // The paging text goes before options because keys are sorted; max_matches, when present, falls
  // between limit and offset and so belongs to that text too.
  const auto body = [](const std::string& paging, const std::string& scroll, const std::string& sort) {
    return R"({"index":"resources",)" + paging + R"(,"options":{"scroll":)" + scroll +
           R"(},"query":{"match_all":{}},"sort":)" + sort + "}";
  };
  const std::string first_page = R"("limit":100,"offset":0)";
  const std::string by_id = R"([{"id":"asc"}])";
  // The scroll option has two kinds of value: the boolean true asks for a first page, and a JSON
  // string holding the token asks for the next one. Hence the quotes are part of this text.
  const std::string quoted = "\"" + token + "\"";
  // Some setups capture the token by reference, which holds because the rows are used up within
  // this test.
  const std::vector<Case> cases = {
      {"first page", nullptr, body(first_page, "true", by_id)},
      {"next page", [&](Query& q) { q.cursor = token; }, body(first_page, quoted, by_id)},
      {"a field, then the id appended", [](Query& q) { q.sort = {{"rank", true}}; },
       body(first_page, "true", R"([{"rank":"desc"},{"id":"asc"}])")},
      {"the id last already", [](Query& q) { q.sort = {{"rank", true}, {"id", true}}; },
       body(first_page, "true", R"([{"rank":"desc"},{"id":"desc"}])")},
      {"keys after the id decide nothing and go", [](Query& q) { q.sort = {{"id", false}, {"rank", true}}; },
       body(first_page, "true", by_id)},
      {"the offset goes with the first page", [](Query& q) { q.offset = 2; },
       body(R"("limit":100,"offset":2)", "true", by_id)},
      {"and not with the next ones",
       [&](Query& q) {
         // With a token the offset is written as 0, not 2; sending 2 again would skip two rows on
         // every page.
         q.offset = 2;
         q.cursor = token;
       },
       body(first_page, quoted, by_id)},
      {"pages past the server's window widen it",
       [](Query& q) {
         // The window must reach the end of the page: 500 + 2500 = 3000, which is past 1,000, so
         // max_matches is written.
         q.offset = 500;
         q.limit = 2500;
       },
       body(R"("limit":2500,"max_matches":3000,"offset":500)", "true", by_id)},
      {"from the token's page on",
       [&](Query& q) {
         // The same paging with a token counts from offset 0, so the window is 0 + 2500 = 2500 and
         // not 3000.
         q.offset = 500;
         q.limit = 2500;
         q.cursor = token;
       },
       body(R"("limit":2500,"max_matches":2500,"offset":0)", quoted, by_id)},
  };
  for (const Case& c : cases) {
    Query q;
    if (c.setup) c.setup(q);
    EXPECT_EQ(json::to_string(msp::testing::root_of(build_scroll_body(test_values(), q, "resources"))), c.expected)
        << c.name;
  }
  // The filter and the fields as in any scan.
  Query q;
  q.filter = cond("status", ConditionOp::eq, "active");
  q.fields = {"title"};
  q.limit = 2;
  EXPECT_EQ(json::to_string(msp::testing::root_of(build_scroll_body(test_values(), q, "resources"))),
            R"({"_source":["title"],"index":"resources","limit":2,"offset":0,"options":{"scroll":true},)"
            R"("query":{"bool":{"must":[{"equals":{"status":"active"}}]}},"sort":[{"id":"asc"}]})");
}

// The server answers only from its first max_matches matches (1,000 by
// default): a page ending past them widens the window to its own end.
TEST(SearchBody, PagesPastTheServersMatchWindowWidenIt) {
  // Offset and limit are copied into the returned setup, which run() calls later.
  const auto page = [](std::uint64_t offset, std::uint64_t limit) {
    return [=](Query& q) {
      q.offset = offset;
      q.limit = limit;
    };
  };
  const auto body = [](const std::string& paging) {
    return R"({"index":"resources",)" + paging + R"(,"query":{"match_all":{}},"sort":[{"id":"asc"}]})";
  };
  // The boundary is exact: 900 + 100 = 1000 still fits and writes no max_matches, while 901 + 100
  // = 1001 does. In the saturating row, UINT64_MAX - 4 plus 10 would wrap to 5, which looks like a
  // page inside the window and would leave max_matches out.
  run({
      {"ends at the window", Operation::search, page(900, 100), body(R"("limit":100,"offset":900)")},
      {"one past it", Operation::search, page(901, 100), body(R"("limit":100,"max_matches":1001,"offset":901)")},
      {"a page at 1,500", Operation::query, page(1500, 10), body(R"("limit":10,"max_matches":1510,"offset":1500)")},
      {"a limit above it", Operation::search, page(0, 10000), body(R"("limit":10000,"max_matches":10000,"offset":0)")},
      {"scan by cursor", Operation::scan,
       [](Query& q) {
         // The window is worked out from the offset the cursor gives, 2000 + 1000 = 3000, not from
         // the query's own offset of 0.
         q.cursor = "2000";
         q.limit = 1000;
       },
       body(R"("limit":1000,"max_matches":3000,"offset":2000)")},
      {"saturates", Operation::scan, page(UINT64_MAX - 4, 10),
       body(R"("limit":10,"max_matches":18446744073709551615,"offset":18446744073709551611)")},
      // Counting reads the total only, whatever the page.
      {"count", Operation::count, page(5000, 10), body(R"("limit":0,"offset":5000)")},
  });
  // An aggregation ends at 5000 + 100 = 5100, well past 1,000, and still carries no max_matches.
  // The text is searched for the key, so it may not appear at any depth.
  Query grouped;
  grouped.offset = 5000;
  EXPECT_EQ(json::to_string(msp::testing::root_of(build_search_body(test_values(), Operation::aggregate, grouped, "resources"))).find("max_matches"),
            std::string::npos);
}

// Each metric name once, sorted once however many there are; the later of two
// equal names counts.
TEST(SearchBody, ManyAggregationNames) {
  constexpr int kNames = 200'000;
  Query q;
  // Names are added from the highest number down, so the order checked below cannot come from
  // insertion. The count is large enough that a search through all earlier names for each new one
  // would make the test very slow.
  for (int i = kNames - 1; i >= 0; --i) q.aggregations.push_back({"m" + std::to_string(i), AggregationOp::sum, "f"});
  // Repeats a name already added with another operation and field, so the size must stay at kNames
  // and m7 must read max of g, not sum of f.
  q.aggregations.push_back({"m7", AggregationOp::max, "g"});
  const json::Document body = build_search_body(test_values(), Operation::aggregate, q, "resources");
  const json::ObjectView aggs = body.root().find("aggs")->as_object();
  // An ASSERT, since front() and back() below need a non-empty list.
  ASSERT_EQ(aggs.size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(aggs.members().front().key, "m0");
  // Names sort as text, not as numbers: "m99999" comes after "m199999" because 9 is greater than 1
  // at the first differing character.
  EXPECT_EQ(aggs.members().back().key, "m99999");
  EXPECT_EQ(json::to_string(*aggs.find("m7")), R"({"max":{"field":"g"}})");
}

// Without group_by the metrics sit directly under aggs. With it, each group field becomes a terms
// level named after the field, the first outermost, and the metrics go into the innermost one.
// Every level takes the same size and order, and the top-level sort is written as for a search.
TEST(SearchBody, Aggregations) {
  const auto two_metrics = [](Query& q) {
    // The count has no field and falls back to id. The metrics are listed out of name order, so
    // the expected text also shows that they are sorted.
    q.aggregations = {{"total", AggregationOp::count, std::nullopt},
                      {"quality_score", AggregationOp::avg, "quality_score"}};
  };
  const std::string tail = R"("index":"resources","limit":10,"offset":0,"query":{"match_all":{}})";
  run({
      {"no grouping", Operation::aggregate, two_metrics,
       R"({"aggs":{"quality_score":{"avg":{"field":"quality_score"}},"total":{"count":{"field":"id"}}},)"
       R"("index":"resources","limit":100,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
      {"every metric word", Operation::aggregate,
       [](Query& q) {
         // The max has no field either, so the fallback to id is not particular to count.
         q.aggregations = {{"a", AggregationOp::count, "f"}, {"b", AggregationOp::count_distinct, "f"},
                           {"c", AggregationOp::sum, "f"},   {"d", AggregationOp::avg, "f"},
                           {"e", AggregationOp::min, "f"},   {"g", AggregationOp::max, std::nullopt}};
       },
       R"({"aggs":{"a":{"count":{"field":"f"}},"b":{"cardinality":{"field":"f"}},"c":{"sum":{"field":"f"}},)"
       R"("d":{"avg":{"field":"f"}},"e":{"min":{"field":"f"}},"g":{"max":{"field":"id"}}},)"
       R"("index":"resources","limit":100,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
      {"nothing to aggregate", Operation::aggregate, nullptr,
       R"({"aggs":{},"index":"resources","limit":100,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
      {"later name replaces earlier", Operation::aggregate,
       [](Query& q) {
         q.aggregations = {{"x", AggregationOp::sum, "a"}, {"x", AggregationOp::max, "b"}};
       },
       R"({"aggs":{"x":{"max":{"field":"b"}}},"index":"resources","limit":100,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
      {"one level ordered by a metric", Operation::aggregate,
       [&](Query& q) {
         // Sorting by a metric's name orders the groups by that metric, so the name is used as it
         // stands in the terms order.
         two_metrics(q);
         q.group_by = {"platform"};
         q.sort = {{"total", true}};
         q.limit = 10;
       },
       R"({"aggs":{"platform":{"aggs":{"quality_score":{"avg":{"field":"quality_score"}},"total":{"count":{"field":"id"}}},)"
       R"("terms":{"field":"platform","order":{"total":"desc"},"size":10}}},)" +
           tail + R"(,"sort":[{"total":"desc"}]})"},
      {"two levels ordered by a group field", Operation::aggregate,
       [](Query& q) {
         // Sorting by a group field is written as "_key", the group's own value, at both levels.
         // The second sort key, x, appears only in the top-level sort.
         q.group_by = {"platform", "language_code"};
         q.sort = {{"platform", false}, {"x", true}};
         q.limit = 10;
       },
       R"({"aggs":{"platform":{"aggs":{"language_code":{"aggs":{},"terms":{"field":"language_code","order":{"_key":"asc"},"size":10}}},)"
       R"("terms":{"field":"platform","order":{"_key":"asc"},"size":10}}},)" +
           tail + R"(,"sort":[{"platform":"asc"},{"x":"desc"}]})"},
      {"inner group field orders the outer level too", Operation::aggregate,
       [](Query& q) {
         q.group_by = {"a", "b"};
         q.sort = {{"b", true}};
         q.limit = 10;
       },
       R"({"aggs":{"a":{"aggs":{"b":{"aggs":{},"terms":{"field":"b","order":{"_key":"desc"},"size":10}}},)"
       R"("terms":{"field":"a","order":{"_key":"desc"},"size":10}}},)" +
           tail + R"(,"sort":[{"b":"desc"}]})"},
      {"no sort, no order; random plays no part", Operation::aggregate,
       [](Query& q) {
         // The random flag reaches the top-level sort but not the terms level, which then has no
         // order key at all.
         q.group_by = {"platform"};
         q.random = true;
         q.limit = 10;
       },
       R"({"aggs":{"platform":{"aggs":{},"terms":{"field":"platform","size":10}}},)" + tail +
           R"(,"sort":["_random"]})"},
      {"size is effective offset plus limit", Operation::aggregate,
       [](Query& q) {
         // The groups before the page must be fetched as well, so size is 30 + 10 = 40, with the
         // cursor's 30 taken over the offset of 2.
         q.group_by = {"platform"};
         q.cursor = "30";
         q.offset = 2;
         q.limit = 10;
       },
       R"({"aggs":{"platform":{"aggs":{},"terms":{"field":"platform","size":40}}},)"
       R"("index":"resources","limit":10,"offset":30,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
      {"size saturates", Operation::aggregate,
       [](Query& q) {
         // 5 + (UINT64_MAX - 4) would wrap to 0 and ask for no groups; size stays at the largest
         // value, while limit is written unchanged.
         q.group_by = {"platform"};
         q.offset = 5;
         q.limit = UINT64_MAX - 4;
       },
       R"({"aggs":{"platform":{"aggs":{},"terms":{"field":"platform","size":18446744073709551615}}},)"
       R"("index":"resources","limit":18446744073709551611,"offset":5,"query":{"match_all":{}},"sort":[{"id":"asc"}]})"},
  });
}

// A lookup by id matches at most one row, so the body has limit 1 and neither offset nor sort.
TEST(GetBody, EqualsOnTheManticoreId) {
  EXPECT_EQ(json::to_string(msp::testing::root_of(build_get_body("resources", 42))),
            R"({"index":"resources","limit":1,"query":{"bool":{"must":[{"equals":{"id":42}}]}}})");
  // The table name goes in as given, space included, and the largest id must be printed as
  // unsigned; as a signed number it would read -1.
  EXPECT_EQ(json::to_string(msp::testing::root_of(build_get_body("no such", UINT64_MAX))),
            R"({"index":"no such","limit":1,"query":{"bool":{"must":[{"equals":{"id":18446744073709551615}}]}}})");
}

}  // namespace
}  // namespace msp::translate
