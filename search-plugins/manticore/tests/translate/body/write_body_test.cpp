// The write bodies as exact compact text: members in key order, documents and
// patches copied unchanged, and the query of the update wrapped in bool/must
// while the query of the delete is not.
#include "translate/body/write_body.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "translate/filter_builders.h"

namespace msp::translate {
namespace {

using namespace msp::testing;
using json::Value;

// The compact text of a built body.
std::string to_string(const json::Document& body) { return json::to_string(body.root()); }

TEST(WriteBody, ReplaceAndUpdateByIdCarryTheDocumentUnchanged) {
  // Keys are out of order at both levels, z before a and b before a, so the expected text shows
  // members sorted while the array keeps its order.
  const json::Document source = *json::parse(R"({"z":[1,{"b":2,"a":1}],"a":null})");
  EXPECT_EQ(to_string(build_replace_body(source, "resources", 7, source.root())),
            R"({"doc":{"a":null,"z":[1,{"a":1,"b":2}]},"id":7,"index":"resources"})");
  // The largest 64-bit id must print digit for digit; a signed integer or a double could not hold
  // it. The bare 3 shows that the patch need not be an object.
  EXPECT_EQ(to_string(build_update_by_id_body(test_values(), "resources", std::numeric_limits<std::uint64_t>::max(), Value(3))),
            R"({"doc":3,"id":18446744073709551615,"index":"resources"})");
}

TEST(WriteBody, UpdateByQueryWrapsTheWriteQueryInBoolMust) {
  const json::Document parsed = *json::parse(R"({"rank":1})");
  const Value& patch = parsed.root();
  // A null filter selects every document, yet match_all still sits inside the must.
  EXPECT_EQ(to_string(build_update_by_query_body(parsed, "x", nullptr, patch)),
            R"({"doc":{"rank":1},"index":"x","query":{"bool":{"must":[{"match_all":{}}]}}})");
  // The filter's own bool/must stays nested in the outer one; the two are not merged.
  const Filter both = all_of(cond("a", ConditionOp::eq, 1), cond("b", ConditionOp::gt, 2));
  EXPECT_EQ(to_string(build_update_by_query_body(parsed, "x", &both, patch)),
            R"({"doc":{"rank":1},"index":"x","query":{"bool":{"must":[)"
            R"({"bool":{"must":[{"equals":{"a":1}},{"range":{"b":{"gt":2}}}]}}]}}})");
  // An empty "in" list can match nothing, so it becomes id = 0 and not match_all, which would
  // update every document.
  const Filter nothing = cond("a", ConditionOp::in, ints({}));
  EXPECT_EQ(to_string(build_update_by_query_body(parsed, "x", &nothing, patch)),
            R"({"doc":{"rank":1},"index":"x","query":{"bool":{"must":[{"equals":{"id":0}}]}}})");
}

TEST(WriteBody, DeleteBodies) {
  // Id 0 is written like any other id, not taken as absent.
  EXPECT_EQ(to_string(build_delete_by_id_body("x", 0)), R"({"id":0,"index":"x"})");
  EXPECT_EQ(to_string(build_delete_by_query_body(test_values(), "x", nullptr)), R"({"index":"x","query":{"match_all":{}}})");
  // An "or" of no clauses matches nothing, so its negation matches everything and gives the same
  // text as the null filter above.
  const Filter everything = negate(any_of());
  EXPECT_EQ(to_string(build_delete_by_query_body(test_values(), "x", &everything)), R"({"index":"x","query":{"match_all":{}}})");
  const Filter one = cond("a", ConditionOp::ne, 1);
  EXPECT_EQ(to_string(build_delete_by_query_body(test_values(), "x", &one)),
            R"({"index":"x","query":{"bool":{"must_not":[{"equals":{"a":1}}]}}})");
}

}  // namespace
}  // namespace msp::translate
