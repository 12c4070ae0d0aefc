// Mapping of search answers, recorded and hand-shaped, to exact result texts.
#include "translate/answer/results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/root_of.h"
#include "translate/recorded_answer.h"

namespace msp::translate {
namespace {

// The written results as strings, for comparing.
std::string hits_text(const json::Value& answer, const request::Query& query, bool is_scan) {
  return std::string(map_hits_result(answer, query, is_scan ? NextCursor::offset : NextCursor::none).view());
}
std::string get_text(const json::Value& answer) { return std::string(map_get_result(answer).view()); }

using msp::testing::recorded_answer;
using request::AggregationOp;
using request::Query;

json::Document parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Document();
}

// {"documents":D,"hits":D,"next_cursor":C,"total":T}
std::string hits_text(const std::string& documents, const std::string& cursor, const std::string& total) {
  return R"({"documents":)" + documents + R"(,"hits":)" + documents + R"(,"next_cursor":)" + cursor +
         R"(,"total":)" + total + "}";
}

struct HitsCase {
  const char* name;
  std::string answer;
  std::function<void(Query&)> setup;
  bool is_scan;
  std::string expected;
};

TEST(MapHitsResult, DocumentsAndTotals) {
  const std::vector<HitsCase> cases = {
      {"no hits member", "{}", nullptr, false, hits_text("[]", "null", "0")},
      {"answer not an object", "[1,2]", nullptr, false, hits_text("[]", "null", "0")},
      {"hits not an array", R"({"hits":{"hits":{"_id":1},"total":3}})", nullptr, false, hits_text("[]", "null", "3")},
      {"ids of every kind", R"({"hits":{"hits":[{"_id":17},{"_id":"a b"},{"_id":true},{"_id":null},{"_id":-3},{"_id":1.5}]}})",
       nullptr, false,
       hits_text(R"([{"id":"17","score":0.0,"source":{}},{"id":"a b","score":0.0,"source":{}},)"
                 R"({"id":"true","score":0.0,"source":{}},{"id":"null","score":0.0,"source":{}},)"
                 R"({"id":"-3","score":0.0,"source":{}},{"id":"1.5","score":0.0,"source":{}}])",
                 "null", "6")},
      {"hits without _id are dropped and not counted",
       R"({"hits":{"hits":[{"_source":{"a":1}},{"_id":2,"_score":2,"_source":[1]},"x",{"_id":3,"_score":"high","_source":null}]}})",
       nullptr, false,
       hits_text(R"([{"id":"2","score":2.0,"source":[1]},{"id":"3","score":0.0,"source":null}])", "null", "2")},
      {"fractional score kept", R"({"hits":{"hits":[{"_id":1,"_score":0.25,"_source":{"t":"x"}}],"total":9}})", nullptr,
       false, hits_text(R"([{"id":"1","score":0.25,"source":{"t":"x"}}])", "null", "9")},
      {"fractional total falls back", R"({"hits":{"hits":[{"_id":1}],"total":5.5}})", nullptr, false,
       hits_text(R"([{"id":"1","score":0.0,"source":{}}])", "null", "1")},
      {"negative total falls back", R"({"hits":{"hits":[{"_id":1}],"total":-1}})", nullptr, false,
       hits_text(R"([{"id":"1","score":0.0,"source":{}}])", "null", "1")},
      {"string total falls back", R"({"hits":{"hits":[],"total":"5"}})", nullptr, false, hits_text("[]", "null", "0")},
  };
  for (const HitsCase& c : cases) {
    Query q;
    if (c.setup) c.setup(q);
    EXPECT_EQ(hits_text(msp::testing::root_of(parse(c.answer)), q, c.is_scan), c.expected) << c.name;
  }
}

std::string ten_hits(int n) {
  std::string hits;
  for (int i = 0; i < n; ++i) hits += (i ? "," : "") + std::string(R"({"_id":)") + std::to_string(i) + "}";
  return R"({"hits":{"hits":[)" + hits + R"(],"total":100}})";
}

TEST(MapHitsResult, NextCursorOnlyForAFullScanPage) {
  struct CursorCase {
    const char* name;
    int hits;
    std::uint64_t limit;
    std::uint64_t offset;
    std::optional<std::string> cursor;
    bool is_scan;
    std::string expected;
  };
  const std::vector<CursorCase> cases = {
      {"full page at offset 20", 10, 10, 20, std::nullopt, true, R"("30")"},
      {"full page after cursor", 10, 10, 5, "20", true, R"("30")"},
      {"malformed cursor uses offset", 10, 10, 5, "x", true, R"("15")"},
      {"short page", 9, 10, 20, std::nullopt, true, "null"},
      {"more hits than the limit end the scan too", 10, 9, 20, std::nullopt, true, "null"},
      {"limit 0", 0, 0, 20, std::nullopt, true, "null"},
      {"search never", 10, 10, 20, std::nullopt, false, "null"},
      {"end of range saturates", 1, 1, std::numeric_limits<std::uint64_t>::max(), std::nullopt, true,
       R"("18446744073709551615")"},
  };
  for (const CursorCase& c : cases) {
    Query q;
    q.limit = c.limit;
    q.offset = c.offset;
    q.cursor = c.cursor;
    const json::Document result = parse(hits_text(msp::testing::root_of(parse(ten_hits(c.hits))), q, c.is_scan));
    ASSERT_NE(result.root().find("next_cursor"), nullptr) << c.name;
    EXPECT_EQ(json::to_string(*result.root().find("next_cursor")), c.expected) << c.name;
  }
}

// A scan by scroll hands on the answer's token of a full page, and ends on a
// short or empty one; a full page without a token is one the scan cannot go
// on from.
TEST(MapHitsResult, ScrollCursorIsTheTokenOfAFullPage) {
  struct ScrollCase {
    const char* file;
    std::uint64_t limit;
    bool token_handed_on;
    bool without_token;
  };
  const std::vector<ScrollCase> cases = {
      {"350-scroll-id-first-page.txt", 3, true, false},
      {"350-scroll-id-first-page.txt", 4, false, false},  // short: the token goes unused
      {"352-scroll-id-next-page.txt", 3, false, false},
      {"353-scroll-id-next-page.txt", 3, false, false},   // no hits, no token: the end
      {"353-scroll-id-next-page.txt", 0, false, false},
      {"358-scroll-rank-desc-first-page.txt", 2, false, true},
      {"358-scroll-rank-desc-first-page.txt", 3, false, false},
      {"369-scroll-without-sort.txt", 2, false, true},
  };
  for (const ScrollCase& c : cases) {
    Query q;
    q.limit = c.limit;
    const json::Document answer = recorded_answer(c.file);
    const json::Value* token = answer.root().find("scroll");
    const json::Document result = parse(std::string(map_hits_result(answer.root(), q, NextCursor::scroll).view()));
    const std::string expected = c.token_handed_on ? json::to_string(*token) : "null";
    EXPECT_EQ(json::to_string(*result.root().find("next_cursor")), expected) << c.file << " limit " << c.limit;
    EXPECT_EQ(full_page_without_token(answer.root(), q), c.without_token) << c.file << " limit " << c.limit;
    // The same answer by offset: the offset after the page, whatever the token.
    EXPECT_EQ(hits_text(answer.root(), q, true).find("eyJ"), std::string::npos) << c.file;
  }
  // A hit without an id is no document, so the page is not full.
  Query q;
  q.limit = 2;
  const json::Document dropped = parse(R"({"hits":{"hits":[{"_id":1},{"_source":{}}]}})");
  EXPECT_FALSE(full_page_without_token(dropped.root(), q));
  const json::Document untexted = parse(R"({"hits":{"hits":[{"_id":1},{"_id":2}]},"scroll":1})");
  EXPECT_TRUE(full_page_without_token(untexted.root(), q));
}

TEST(MapHitsResult, RecordedAnswers) {
  Query q;
  EXPECT_EQ(hits_text(msp::testing::root_of(recorded_answer("143-search-match-title-cats.txt")), q, false),
            hits_text(R"([{"id":"1","score":1697.0,"source":{"description":"<b>Cats</b> like warm places. Кошки любят тепло.",)"
                      R"("score":1.5,"status":"active","title":"My cat sleeps"}}])",
                      "null", "1"));
  EXPECT_EQ(hits_text(msp::testing::root_of(recorded_answer("79-search-limit0-sorted.txt")), q, true),
            hits_text("[]", "null", "4"));

  q.limit = 4;
  const json::Document parsed = parse(hits_text(msp::testing::root_of(recorded_answer("60-search-match-all.txt")), q, true));
  const json::Value& all = parsed.root();
  EXPECT_EQ(json::to_string(*all.find("next_cursor")), R"("4")");
  EXPECT_EQ(json::to_string(*all.find("total")), "4");
  const std::span<const json::Value> docs = all.find("documents")->as_array();
  ASSERT_EQ(docs.size(), 4u);
  EXPECT_EQ(json::to_string(docs[3]),
            R"({"id":"4","score":1.0,"source":{"account_id":"acc2","created_at":1700000300,"extra":"","keyword":"cats",)"
            R"("kind":"story","rank":5,"resource_id":"r4","source":"tg","tg_chat_id":9000000000,"uuid":"d"}})");
  EXPECT_EQ(*all.find("documents"), *all.find("hits"));
}

// The result is written from the answer where it stands: the answer is left
// as it was, and mapping it again gives the same text.
TEST(MapHitsResult, TheAnswerIsLeftAsItWas) {
  Query q;
  q.limit = 4;
  for (const char* file : {"60-search-match-all.txt", "143-search-match-title-cats.txt"}) {
    const json::Document recorded = recorded_answer(file);
    const json::Value& answer = recorded.root();
    json::Document copy;
    const json::Value before = copy.import(answer);
    const std::string first = hits_text(answer, q, true);
    EXPECT_EQ(answer, before) << file;
    EXPECT_EQ(hits_text(answer, q, true), first) << file;
  }
}

TEST(MapCountResult, TotalOrZero) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"hits":{"total":5,"hits":[{"_id":1}]}})", R"({"count":5})"},
      {R"({"hits":{"hits":[{"_id":1}]}})", R"({"count":0})"},
      {R"({"hits":{"total":-1}})", R"({"count":0})"},
      {R"({"hits":{"total":2.0}})", R"({"count":0})"},
      {R"({"total":7})", R"({"count":0})"},
      {"null", R"({"count":0})"},
  };
  for (const auto& [answer, expected] : cases) {
    const json::Document document = parse(answer);
    EXPECT_EQ(map_count_result(document.root()).view(), expected) << answer;
  }
  const json::Document recorded = recorded_answer("60-search-match-all.txt");
  EXPECT_EQ(map_count_result(recorded.root()).view(), R"({"count":4})");
}

TEST(MapGetResult, FirstHitOrNull) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"hits":{"hits":[{"_id":7,"_score":1,"_source":{"a":1}},{"_id":8}]}})", R"({"id":"7","score":1.0,"source":{"a":1}})"},
      {R"({"hits":{"hits":[{"_source":{"a":1}},{"_id":8}]}})", "null"},
      {R"({"hits":{"hits":[]}})", "null"},
      {R"({"hits":{"total":1}})", "null"},
      {"{}", "null"},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(get_text(msp::testing::root_of(parse(answer))), expected) << answer;
}

TEST(Documents, FromHit) {
  // A hit without an id, or not an object, is no document.
  EXPECT_EQ(get_text(msp::testing::root_of(parse(R"({"hits":{"hits":[{"_source":{}}]}})"))), "null");
  EXPECT_EQ(get_text(msp::testing::root_of(parse(R"({"hits":{"hits":["_id"]}})"))), "null");
  // A hit without a source gets {}.
  EXPECT_EQ(get_text(msp::testing::root_of(parse(R"({"hits":{"hits":[{"_id":"x","_score":3}]}})"))),
            R"({"id":"x","score":3.0,"source":{}})");
  // A score that is not a number written as null, as every non-finite double is.
  EXPECT_EQ(json::to_string(json::Value(std::nan(""))), "null");
}

struct AggCase {
  const char* name;
  std::string answer;
  std::function<void(Query&)> setup;
  std::string expected_rows;
};

void run_rows(const std::vector<AggCase>& cases) {
  for (const AggCase& c : cases) {
    Query q;
    if (c.setup) c.setup(q);
    // The mapping takes its answer over: a second reading of the text to compare with.
    const json::Document answer = parse(c.answer);
    const json::Document mapped = map_aggregate_result(parse(c.answer), q);
    const json::Value& result = mapped.root();
    ASSERT_NE(result.find("rows"), nullptr) << c.name;
    EXPECT_EQ(json::to_string(*result.find("rows")), c.expected_rows) << c.name;
    const json::Value* aggregations = answer.root().find("aggregations");
    EXPECT_EQ(json::to_string(*result.find("aggregations")), aggregations ? json::to_string(*aggregations) : "{}")
        << c.name;
  }
}

TEST(MapAggregateResult, WithoutGrouping) {
  const auto ab = [](Query& q) {
    q.aggregations = {{"a", AggregationOp::sum, "x"}, {"b", AggregationOp::count, std::nullopt}};
  };
  run_rows({
      {"two names", R"({"aggregations":{"a":{"value":3},"b":{"value":{"deep":[1]}}}})", ab, R"([{"a":3,"b":{"deep":[1]}}])"},
      {"missing value is null", R"({"aggregations":{"a":{"buckets":[]}}})", ab, R"([{"a":null,"b":null}])"},
      {"no aggregations member", "{}", ab, R"([{"a":null,"b":null}])"},
      {"aggregations of another kind", R"({"aggregations":[{"value":1}]})", ab, R"([{"a":null,"b":null}])"},
      {"no aggregations asked", R"({"aggregations":{"a":{"value":3}}})", nullptr, "[{}]"},
      {"paging does not apply", R"({"aggregations":{"a":{"value":3}}})",
       [](Query& q) {
         q.aggregations = {{"a", AggregationOp::sum, "x"}};
         q.offset = 5;
         q.limit = 0;
       },
       R"([{"a":3}])"},
      // The name is a pointer fragment: "/" splits it, "~1" and "~0" are escapes.
      {"pointer rules", R"({"aggregations":{"a/b":{"value":1},"a":{"b":{"value":2}},"c~d":{"value":3},"e":[{"value":4}]}})",
       [](Query& q) {
         q.aggregations = {{"a/b", AggregationOp::sum, "x"},
                           {"a~1b", AggregationOp::sum, "x"},
                           {"c~0d", AggregationOp::sum, "x"},
                           {"e/0", AggregationOp::sum, "x"},
                           {"e/00", AggregationOp::sum, "x"}};
       },
       R"([{"a/b":2,"a~1b":1,"c~0d":3,"e/0":4,"e/00":null}])"},
  });
}

// Bucket answers shaped on the nesting the search body asks for.
const std::string kTwoLevels =
    R"({"aggregations":{"category_id":{"buckets":[)"
    R"({"key":4,"doc_count":5,"status":{"buckets":[{"key":0,"doc_count":3,"total":{"value":30}},{"key":1,"doc_count":2,"total":{"value":7}}]}},)"
    R"({"key":5,"doc_count":1},)"
    R"({"key":6,"doc_count":1,"status":{"buckets":[]}},)"
    R"({"key":7,"doc_count":4,"status":{"buckets":[{"key":2,"doc_count":4,"total":{"value":1.5}},{"doc_count":1,"n":{"value":9}}]}})"
    R"(]}}})";

void group_example(Query& q) {
  q.group_by = {"category_id", "status"};
  q.aggregations = {{"n", AggregationOp::count, std::nullopt}, {"total", AggregationOp::sum, "price_cents"}};
}

TEST(MapAggregateResult, GroupedRows) {
  run_rows({
      {"worked example", R"({"aggregations":{"category_id":{"buckets":[{"key":4,"doc_count":5,"status":{"buckets":[)"
                         R"({"key":0,"doc_count":3,"total":{"value":30}},{"key":1,"doc_count":2,"total":{"value":7}}]}}]}}})",
       group_example,
       R"([{"category_id":4,"n":3,"status":0,"total":30},{"category_id":4,"n":2,"status":1,"total":7}])"},
      {"depth first; outer buckets without inner grouping give nothing", kTwoLevels, group_example,
       R"([{"category_id":4,"n":3,"status":0,"total":30},{"category_id":4,"n":2,"status":1,"total":7},)"
       R"({"category_id":7,"n":4,"status":2,"total":1.5},{"category_id":7,"n":1,"status":null,"total":null}])"},
      {"count with a field reads value", R"({"aggregations":{"k":{"buckets":[{"key":"a","doc_count":2,"c":{"value":1}}]}}})",
       [](Query& q) {
         q.group_by = {"k"};
         q.aggregations = {{"c", AggregationOp::count, "f"}, {"d", AggregationOp::count, std::nullopt}};
       },
       R"([{"c":1,"d":2,"k":"a"}])"},
      {"aggregation named like a group field overwrites its key",
       R"({"aggregations":{"k":{"buckets":[{"key":"a","doc_count":2,"k":{"value":10}}]}}})",
       [](Query& q) {
         q.group_by = {"k"};
         q.aggregations = {{"k", AggregationOp::max, "f"}};
       },
       R"([{"k":10}])"},
      {"group field twice keeps the inner key",
       R"({"aggregations":{"k":{"buckets":[{"key":"outer","k":{"buckets":[{"key":"inner","doc_count":1}]}}]}}})",
       [](Query& q) { q.group_by = {"k", "k"}; }, R"([{"k":"inner"}])"},
      {"buckets that are not objects", R"({"aggregations":{"k":{"buckets":[1,{"key":2}]}}})",
       [](Query& q) {
         q.group_by = {"k"};
         q.aggregations = {{"n", AggregationOp::count, std::nullopt}};
       },
       R"([{"k":null,"n":null},{"k":2,"n":null}])"},
      {"no aggregations member", R"({"hits":{"total":0}})", group_example, "[]"},
      {"buckets not an array", R"({"aggregations":{"category_id":{"buckets":{"key":1}}}})", group_example, "[]"},
  });
}

TEST(MapAggregateResult, RecordedPlainTerms) {
  Query q;
  q.group_by = {"kind"};
  q.aggregations = {{"n", AggregationOp::count, std::nullopt}};
  const json::Document result = map_aggregate_result(recorded_answer("99-aggs-terms-plain.txt"), q);
  EXPECT_EQ(json::to_string(result.root()),
            R"({"aggregations":{"kind":{"buckets":[{"doc_count":1,"key":""},{"doc_count":1,"key":"story"},{"doc_count":2,"key":"post"}]}},)"
            R"("rows":[{"kind":"","n":1},{"kind":"story","n":1},{"kind":"post","n":2}]})");

  Query metrics;
  metrics.aggregations = {{"total", AggregationOp::count, std::nullopt}, {"r", AggregationOp::avg, "rank"},
                          {"mx", AggregationOp::max, "rank"}, {"c", AggregationOp::count_distinct, "kind"}};
  EXPECT_EQ(json::to_string(*msp::testing::root_of(map_aggregate_result(recorded_answer("96-aggs-multi-metrics.txt"), metrics)).find("rows")),
            R"([{"c":null,"mx":5,"r":2.75,"total":null}])");
}

// Hundreds of thousands of names: each row is sorted once, the later of two
// equal names counts, in the plain row and in grouped rows alike.
TEST(MapAggregateResult, ManyAggregationNames) {
  constexpr int kNames = 200'000;
  Query q;
  std::string values;
  for (int i = kNames - 1; i >= 0; --i) {
    const std::string name = "m" + std::to_string(i);
    q.aggregations.push_back({name, AggregationOp::sum, "f"});
    values += (values.empty() ? "" : ",") + ("\"" + name + "\":{\"value\":" + std::to_string(i) + "}");
  }
  q.aggregations.push_back({"m7", AggregationOp::count, std::nullopt});  // replaces the sum named m7
  const json::Document plain = map_aggregate_result(parse("{\"aggregations\":{" + values + "}}"), q);
  const std::span<const json::Value> plain_rows = plain.root().find("rows")->as_array();
  ASSERT_FALSE(plain_rows.empty());
  const json::ObjectView row = plain_rows[0].as_object();
  ASSERT_EQ(row.size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(row.members().front().key, "m0");
  EXPECT_EQ(json::to_string(*row.find("m199999")), "199999");
  EXPECT_EQ(json::to_string(*row.find("m7")), "7");

  q.group_by = {"k"};
  const json::Document grouped =
      map_aggregate_result(parse(R"({"aggregations":{"k":{"buckets":[{"key":1,"doc_count":4,"m5":{"value":5}}]}}})"), q);
  const std::span<const json::Value> grouped_rows = grouped.root().find("rows")->as_array();
  ASSERT_FALSE(grouped_rows.empty());
  const json::ObjectView grouped_row = grouped_rows[0].as_object();
  ASSERT_EQ(grouped_row.size(), static_cast<std::size_t>(kNames) + 1);
  EXPECT_EQ(json::to_string(*grouped_row.find("k")), "1");
  EXPECT_EQ(json::to_string(*grouped_row.find("m5")), "5");
  EXPECT_EQ(json::to_string(*grouped_row.find("m7")), "4");  // the plain count is the bucket's doc_count
  EXPECT_TRUE(grouped_row.find("m6")->is_null());
}

TEST(MapAggregateResult, GroupedRowsArePaged) {
  const std::string five =
      R"({"aggregations":{"k":{"buckets":[{"key":1},{"key":2},{"key":3},{"key":4},{"key":5}]}}})";
  struct PageCase {
    std::uint64_t offset;
    std::optional<std::string> cursor;
    std::uint64_t limit;
    std::string expected;
  };
  const std::vector<PageCase> cases = {
      {2, std::nullopt, 2, R"([{"k":3},{"k":4}])"},
      {0, std::nullopt, 100, R"([{"k":1},{"k":2},{"k":3},{"k":4},{"k":5}])"},
      {7, std::nullopt, 2, "[]"},
      {0, std::nullopt, 0, "[]"},
      {0, "4", 10, R"([{"k":5}])"},
      {3, "bad", 10, R"([{"k":4},{"k":5}])"},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt, std::numeric_limits<std::uint64_t>::max(), "[]"},
      {1, std::nullopt, std::numeric_limits<std::uint64_t>::max(), R"([{"k":2},{"k":3},{"k":4},{"k":5}])"},
  };
  for (const PageCase& c : cases) {
    Query q;
    q.group_by = {"k"};
    q.offset = c.offset;
    q.cursor = c.cursor;
    q.limit = c.limit;
    EXPECT_EQ(json::to_string(*msp::testing::root_of(map_aggregate_result(parse(five), q)).find("rows")), c.expected) << c.offset;
  }
}

}  // namespace
}  // namespace msp::translate
