// The query record with its sort keys and aggregations: shapes, defaults,
// member types, and every message with its position.

#include <gtest/gtest.h>

#include <string>

#include "decode_cases.h"
#include "request/names.h"

namespace msp::request {
namespace {

using testing::decoded;
using testing::expect_errors;
using testing::Frame;
using testing::kEnd;

// The query is the last member, so one brace closes the request. Positions in the cases below
// count from the start of the fragment, not of the request: 10 for `[null,null]` is the last
// letter of the second `null`.
const Frame kQuery{R"({"operation":"search","dataset":"d","query":)", "}"};

// The whole request, so the query stays with the document holding its values;
// it always has a query (an empty one when none was decoded).
PluginRequest query_of(std::string_view fragment) {
  PluginRequest r = decoded(kQuery.wrap(fragment));
  // ASSERT_* needs a function returning void, so a missing query is only recorded here and the
  // next line supplies one; callers can then dereference `query` without a check.
  EXPECT_TRUE(r.query.has_value()) << fragment;
  if (!r.query) r.query.emplace();
  return r;
}

// Only the limit has a default that is not empty, false or zero, so a record that was merely
// zeroed would fail on the 100.
void expect_default(const Query& q) {
  EXPECT_FALSE(q.filter.has_value());
  EXPECT_TRUE(q.sort.empty());
  EXPECT_FALSE(q.random);
  EXPECT_EQ(q.offset, 0u);
  EXPECT_EQ(q.limit, 100u);
  EXPECT_TRUE(q.fields.empty());
  EXPECT_TRUE(q.aggregations.empty());
  EXPECT_TRUE(q.group_by.empty());
  EXPECT_FALSE(q.cursor.has_value());
}

// The text and its order must be exactly what the decoder puts in its `unknown variant` message.
// The list is spelled out here and not built from aggregation_op_names().
constexpr std::string_view kAggregationOps =
    "one of `count`, `count_distinct`, `sum`, `avg`, `min`, `max`";

// An array may stop early: `[null]` gives only the filter and leaves the other members at their
// defaults. Null stands for an absent filter or cursor; for sort, random, limit, fields and
// aggregations the error tests show that it is refused.
TEST(QueryShapes, EmptyFormsAreTheDefaultQuery) {
  for (std::string_view q : {"{}", "[]", "[null]", "[null,[]]", R"({"filter":null,"cursor":null,"page":2})",
                             R"([null,[],false,0,100,[],[],[],null])", " { } "}) {
    SCOPED_TRACE(q);
    // The request from query_of is a temporary that lives until this call ends, so the reference
    // passed on stays valid.
    expect_default(*query_of(q).query);
  }
  // A null query is the same as no `query` key. It does not turn into the default query that `{}`
  // gives.
  EXPECT_FALSE(decoded(kQuery.wrap("null")).query.has_value());
  EXPECT_FALSE(decoded(R"({"operation":"search","dataset":"d"})").query.has_value());
}

// The one query that both spellings must yield. The ASSERT_* lines guard the dereferences and
// indexes after them; a failure there leaves this helper only, and the calling test goes on to its
// next form.
void expect_full(const Query& q) {
  ASSERT_TRUE(q.filter.has_value());
  EXPECT_TRUE(std::holds_alternative<MatchAll>(q.filter->node));
  ASSERT_EQ(q.sort.size(), 3u);
  EXPECT_EQ(q.sort[0].field, "a");
  EXPECT_TRUE(q.sort[0].descending);
  // `b` is given without a direction and `c` with an explicit false; both must come out the same.
  EXPECT_EQ(q.sort[1].field, "b");
  EXPECT_FALSE(q.sort[1].descending);
  EXPECT_EQ(q.sort[2].field, "c");
  EXPECT_FALSE(q.sort[2].descending);
  EXPECT_TRUE(q.random);
  EXPECT_EQ(q.offset, 10u);
  // A limit of zero is kept as given and not replaced by the default of 100.
  EXPECT_EQ(q.limit, 0u);
  EXPECT_EQ(q.fields, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(q.aggregations.size(), 3u);
  EXPECT_EQ(q.aggregations[0].name, "n");
  EXPECT_EQ(q.aggregations[0].operation, AggregationOp::count);
  EXPECT_FALSE(q.aggregations[0].field.has_value());
  EXPECT_EQ(q.aggregations[1].name, "s");
  EXPECT_EQ(q.aggregations[1].operation, AggregationOp::sum);
  // An empty optional never equals a plain value, so this also shows that the field is present.
  EXPECT_EQ(q.aggregations[1].field, "price");
  EXPECT_EQ(q.aggregations[2].name, "m");
  EXPECT_EQ(q.aggregations[2].operation, AggregationOp::max);
  // `max` without a field is accepted: decoding does not tie the field to the operation.
  EXPECT_FALSE(q.aggregations[2].field.has_value());
  EXPECT_EQ(q.group_by, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(q.cursor, "40");
}

// The object text has its keys in another order than the array and adds unknown ones such as `x`
// and `note`. Both texts mix object and array forms inside their lists. An operation may be a name
// or a one-key object holding null, so `"count"` and `{"count":null}` mean the same.
TEST(QueryShapes, AllMembersInObjectAndArrayForm) {
  const PluginRequest objects = query_of(
      R"({"cursor":"40","filter":{"kind":"match_all"},)"
      R"("sort":[{"field":"a","x":[1],"descending":true},["b"],{"field":"c","descending":false}],"random":true,)"
      R"("offset":10,"limit":0,"fields":["x","y"],)"
      R"("aggregations":[{"name":"n","note":{"a":1},"operation":"count"},["s","sum","price"],)"
      R"({"field":null,"name":"m","operation":{"max":null}}],"group_by":["g1","g2"]})");
  expect_full(*objects.query);
  const PluginRequest arrays = query_of(
      R"([["match_all"],[["a",true],{"field":"b"},["c",false]],true,10,0,["x","y"],)"
      R"([["n",{"count":null}],{"name":"s","operation":"sum","field":"price"},["m","max",null]],["g1","g2"],"40"])");
  expect_full(*arrays.query);
}

// The limit takes the whole unsigned 64-bit range: 18446744073709551615 is 2^64 - 1, and one more
// is refused in the Numbers test. In the last case `limit` sits inside the unknown `page`, so its
// string is skipped without a type check.
TEST(QueryShapes, NumbersAndUnknownKeys) {
  EXPECT_EQ(query_of(R"({"limit":5,"page":3})").query->limit, 5u);
  EXPECT_EQ(query_of(R"({"limit":18446744073709551615})").query->limit, 18446744073709551615u);
  EXPECT_EQ(query_of(R"({"offset":0,"limit":0})").query->limit, 0u);
  EXPECT_EQ(query_of(R"({"page":{"limit":"x"},"offset":7})").query->offset, 7u);
}

// Ties two lists together: names[i] must decode to the enumerator with the value i. Reordering
// only the names or only the enumerators fails here.
TEST(QueryShapes, EveryAggregationOperationName) {
  const auto names = aggregation_op_names();
  ASSERT_EQ(names.size(), 6u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const PluginRequest r = query_of(R"({"aggregations":[{"name":"a","operation":")" + std::string(names[i]) + "\"}]}");
    const Query& q = *r.query;
    ASSERT_EQ(q.aggregations.size(), 1u);
    EXPECT_EQ(static_cast<std::size_t>(q.aggregations[0].operation), i) << names[i];
  }
}

// The array form ends at nine values; a tenth, the `1` at character 36, is trailing. A repeated
// key is an error even if its first value was null, reported at the closing quote of the second
// key: 15 characters for `{"filter":null,` plus 8 make 23. The value of an unknown key is skipped
// but must still be valid JSON, as the `page` case shows.
TEST(QueryErrors, Record) {
  expect_errors(kQuery, {
      {R"("x")", "invalid type: string \"x\", expected struct Query"},
      {"5", "invalid type: integer `5`, expected struct Query"},
      {"true", "invalid type: boolean `true`, expected struct Query"},
      {R"([null,[],false,0,100,[],[],[],null,1])", "trailing characters", 36},
      {R"([null,null])", "invalid type: null, expected a sequence", 10},
      {R"([null,[],"x"])", "invalid type: string \"x\", expected a boolean", 12},
      {R"({"filter":null,"filter":{}})", "duplicate field `filter`", 23},
      {R"({"limit":5,"limit":6})", "duplicate field `limit`", 18},
      {R"({"cursor":null,"cursor":"1"})", "duplicate field `cursor`", 23},
      {R"({"page":[1,}})", "expected value", 12},
  });
}

// The spelling of a number decides the message. `-1` is an integer out of range, while a fraction,
// an exponent, `-0` or an integer beyond 64 bits counts as floating point, even when whole: `1e2`
// is refused as `100.0`. Scalars are reported at their last character, lists and objects just
// before their opening bracket: `{"limit":` has 9 characters, hence 13 for `null` but 9 for `[5]`.
TEST(QueryErrors, Numbers) {
  expect_errors(kQuery, {
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u64", 11},
      {R"({"limit":10.0})", "invalid type: floating point `10.0`, expected u64", 13},
      {R"({"limit":1e2})", "invalid type: floating point `100.0`, expected u64", 12},
      {R"({"limit":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64", 29},
      {R"({"limit":-0})", "invalid type: floating point `-0.0`, expected u64", 11},
      {R"({"limit":"5"})", "invalid type: string \"5\", expected u64", 12},
      {R"({"limit":null})", "invalid type: null, expected u64", 13},
      {R"({"limit":true})", "invalid type: boolean `true`, expected u64", 13},
      {R"({"limit":[5]})", "invalid type: sequence, expected u64", 9},
      {R"({"limit":{}})", "invalid type: map, expected u64", 9},
      {R"({"limit":01})", "invalid number", 11},
      {R"({"offset":-9223372036854775808})", "invalid value: integer `-9223372036854775808`, expected u64", 30},
      {R"({"offset":-9223372036854775809})", "invalid type: floating point `-9.223372036854776e+18`, expected u64", 30},
  });
}

// Nothing is converted: `1` is no boolean and `5` no cursor. A wrong element is reported at the
// element and not at its list, so `{"fields":[1]}` gives 12, the column of the `1`.
TEST(QueryErrors, ListsStringsAndBooleans) {
  expect_errors(kQuery, {
      {R"({"sort":null})", "invalid type: null, expected a sequence", 12},
      {R"({"sort":{}})", "invalid type: map, expected a sequence", 8},
      {R"({"random":"yes"})", "invalid type: string \"yes\", expected a boolean", 15},
      {R"({"random":null})", "invalid type: null, expected a boolean", 14},
      {R"({"random":1})", "invalid type: integer `1`, expected a boolean", 11},
      {R"({"fields":[1]})", "invalid type: integer `1`, expected a string", 12},
      {R"({"fields":"a"})", "invalid type: string \"a\", expected a sequence", 13},
      {R"({"fields":null})", "invalid type: null, expected a sequence", 14},
      {R"({"group_by":[null]})", "invalid type: null, expected a string", 17},
      {R"({"group_by":{}})", "invalid type: map, expected a sequence", 12},
      {R"({"cursor":5})", "invalid type: integer `5`, expected a string", 11},
      {R"({"cursor":[]})", "invalid type: sequence, expected a string", 10},
      {R"({"aggregations":null})", "invalid type: null, expected a sequence", 20},
  });
}

// `field` is required and `descending` is not, so `["b"]` decodes in the shape tests while `[]`
// fails; the message names the full count of 2 all the same. A missing field is known only at the
// closing brace: 9 characters before the object plus its 19 make 28.
TEST(QueryErrors, Sort) {
  expect_errors(kQuery, {
      {R"({"sort":["title"]})", "invalid type: string \"title\", expected struct Sort", 16},
      {R"({"sort":[{"descending":true}]})", "missing field `field`", 28},
      {R"({"sort":[[]]})", "invalid length 0, expected struct Sort with 2 elements", 11},
      {R"({"sort":[["a",true,1]]})", "trailing characters", 20},
      {R"({"sort":[{"field":"a","descending":1}]})", "invalid type: integer `1`, expected a boolean", 36},
      {R"({"sort":[{"field":"a","field":"b"}]})", "duplicate field `field`", 29},
      {R"({"sort":[{"field":1}]})", "invalid type: integer `1`, expected a string", 19},
      {R"({"sort":[["a","yes"]]})", "invalid type: string \"yes\", expected a boolean", 19},
  });
}

// `name` is checked before `operation`, so `{}`, which lacks both, reports `name`. An operation
// that is neither a string nor an object gets `expected value` at its first character, 42, and no
// `invalid type` message. One array element is too few because the operation has no default; the
// field may be left out.
TEST(QueryErrors, Aggregations) {
  const std::string unknown_sum = "unknown variant `SUM`, expected " + std::string(kAggregationOps);
  const std::string unknown_median = "unknown variant `median`, expected " + std::string(kAggregationOps);
  const std::string unknown_sum_key = "unknown variant `Sum`, expected " + std::string(kAggregationOps);
  expect_errors(kQuery, {
      {R"({"aggregations":["x"]})", "invalid type: string \"x\", expected struct Aggregation", 20},
      {R"({"aggregations":[{"name":"n"}]})", "missing field `operation`", 29},
      {R"({"aggregations":[{}]})", "missing field `name`", 19},
      {R"({"aggregations":[{"operation":"sum"}]})", "missing field `name`", 36},
      {R"({"aggregations":[{"name":"n","operation":"SUM"}]})", unknown_sum, 46},
      {R"({"aggregations":[{"name":"n","operation":"median"}]})", unknown_median, 49},
      {R"({"aggregations":[{"name":"n","operation":{"Sum":null}}]})", unknown_sum_key, 47},
      {R"({"aggregations":[{"name":"n","operation":{"sum":1}}]})", "invalid type: integer `1`, expected unit", 49},
      {R"({"aggregations":[{"name":"n","operation":1}]})", "expected value", 42},
      {R"({"aggregations":[{"name":"n","operation":null}]})", "expected value", 42},
      {R"({"aggregations":[{"name":"n","operation":["sum"]}]})", "expected value", 42},
      {R"({"aggregations":[["n"]]})", "invalid length 1, expected struct Aggregation with 3 elements", 22},
      {R"({"aggregations":[["n","avg","f",1]]})", "trailing characters", 33},
      {R"({"aggregations":[{"name":"n","operation":"sum","field":1}]})", "invalid type: integer `1`, expected a string", 56},
  });
}

}  // namespace
}  // namespace msp::request
