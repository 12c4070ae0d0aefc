// Filter translation as exact compact text, and the simplified query of the
// write operations.
#include "translate/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "filter_builders.h"
#include "json/writer.h"

namespace msp::translate {
namespace {

using namespace msp::testing;
using json::Value;
using request::ConditionOp;
using request::Filter;

struct Case {
  Filter filter;
  std::string expected;
};

// The compact text of the filter's translation and of its write query.
std::string translated(const Filter& filter) {
  json::Document doc;
  doc.view(test_values());
  return json::to_string(translate_filter(doc, filter));
}
std::string written_write_query(const Filter* filter) {
  json::Document doc;
  doc.view(test_values());
  return json::to_string(write_query(doc, filter));
}

TEST(TranslateFilter, ConditionOperators) {
  const auto cases = table(
      Case{cond("status", ConditionOp::eq, "active"), R"({"equals":{"status":"active"}})"},
      Case{cond("status", ConditionOp::contains, "active"), R"({"equals":{"status":"active"}})"},
      Case{cond("status", ConditionOp::ne, 3), R"({"bool":{"must_not":[{"equals":{"status":3}}]}})"},
      Case{cond("price_cents", ConditionOp::gt, 100), R"({"range":{"price_cents":{"gt":100}}})"},
      Case{cond("price_cents", ConditionOp::gte, 100), R"({"range":{"price_cents":{"gte":100}}})"},
      Case{cond("price_cents", ConditionOp::lt, 1.5), R"({"range":{"price_cents":{"lt":1.5}}})"},
      Case{cond("price_cents", ConditionOp::lte, -2), R"({"range":{"price_cents":{"lte":-2}}})"},
      Case{cond("tag_mids", ConditionOp::in, ints({1, 2})), R"({"in":{"tag_mids":[1,2]}})"},
      Case{cond("tag_mids", ConditionOp::not_in, ints({1, 2})),
           R"({"bool":{"must_not":[{"in":{"tag_mids":[1,2]}}]}})"},
      Case{cond("published_at", ConditionOp::exists, true),
           R"({"bool":{"must_not":[{"equals":{"published_at":null}}]}})"},
      Case{cond("published_at", ConditionOp::exists, nullptr),
           R"({"bool":{"must_not":[{"equals":{"published_at":null}}]}})"},
      Case{cond("title", ConditionOp::like, "cat"), R"({"match":{"title":{"query":"cat"}}})"});
  for (const Case& c : cases) EXPECT_EQ(translated(c.filter), c.expected);
}

// Values pass through whatever their kind; field names are used as given.
TEST(TranslateFilter, ValuesAndFieldsAreNotInspected) {
  const Value nested = test_values().object({{"b", 1}, {"a", "x"}});
  const auto cases = table(
      Case{cond("status", ConditionOp::eq, nullptr), R"({"equals":{"status":null}})"},
      Case{cond("meta", ConditionOp::eq, nested), R"({"equals":{"meta":{"a":"x","b":1}}})"},
      Case{cond("tag_mids", ConditionOp::in, 7), R"({"in":{"tag_mids":7}})"},
      Case{cond("tag_mids", ConditionOp::in, ints({})), R"({"in":{"tag_mids":[]}})"},
      Case{cond("tag_mids", ConditionOp::not_in, ints({})),
           R"({"bool":{"must_not":[{"in":{"tag_mids":[]}}]}})"},
      Case{cond("title", ConditionOp::like, 5), R"({"match":{"title":{"query":5}}})"},
      Case{cond("name", ConditionOp::gte, "m"), R"({"range":{"name":{"gte":"m"}}})"},
      Case{cond("", ConditionOp::eq, 1), R"({"equals":{"":1}})"},
      Case{cond("a\"b", ConditionOp::eq, "q\\"), R"({"equals":{"a\"b":"q\\"}})"});
  for (const Case& c : cases) EXPECT_EQ(translated(c.filter), c.expected);
}

TEST(TranslateFilter, TreesAndMatches) {
  const auto cases = table(
      Case{match({"title"}, "cat"), R"({"match":{"title":{"query":"cat"}}})"},
      Case{match({"title", "description"}, "cat"),
           R"({"bool":{"should":[{"match":{"title":{"query":"cat"}}},{"match":{"description":{"query":"cat"}}}]}})"},
      Case{match({}, "cat"), R"({"bool":{"should":[]}})"},
      Case{match_all(), R"({"match_all":{}})"},
      Case{all_of(), R"({"bool":{"must":[]}})"},
      Case{any_of(), R"({"bool":{"should":[]}})"},
      Case{negate(match_all()), R"({"bool":{"must_not":[{"match_all":{}}]}})"},
      // Clauses keep the request's order, not a sorted one.
      Case{all_of(any_of(cond("z", ConditionOp::eq, 1), cond("a", ConditionOp::eq, 2)),
                  cond("status", ConditionOp::eq, "active")),
           R"({"bool":{"must":[{"bool":{"should":[{"equals":{"z":1}},{"equals":{"a":2}}]}},)"
           R"({"equals":{"status":"active"}}]}})"},
      Case{negate(negate(cond("a", ConditionOp::ne, 1))),
           R"({"bool":{"must_not":[{"bool":{"must_not":[{"bool":{"must_not":[{"equals":{"a":1}}]}}]}}]}})"});
  for (const Case& c : cases) EXPECT_EQ(translated(c.filter), c.expected);
}

TEST(TranslateFilter, LeavesTheTreeUntouched) {
  Filter f = all_of(cond("a", ConditionOp::in, ints({1})), negate(match({"t"}, "x")));
  const std::string first = translated(f);
  EXPECT_EQ(translated(f), first);
  const auto& a = std::get<request::And>(f.node);
  ASSERT_EQ(a.clauses.size(), 2u);
  EXPECT_EQ(json::to_string(std::get<request::Condition>(a.clauses[0].node).value), "[1]");
}

// The query a write operation sends: parts that select everything or nothing
// are folded away bottom-up.
TEST(WriteQuery, FoldsWholeTableAndEmptyParts) {
  const std::string all = R"({"match_all":{}})";
  const std::string none = R"({"equals":{"id":0}})";
  const auto cases = table(
      // Leaves.
      Case{match_all(), all},
      Case{match({}, "x"), none},
      Case{cond("tag_mids", ConditionOp::in, ints({})), none},
      Case{cond("tag_mids", ConditionOp::not_in, ints({})), all},
      // Not.
      Case{negate(match_all()), none},
      Case{negate(cond("tag_mids", ConditionOp::in, ints({}))), all},
      Case{negate(negate(match_all())), all},
      // And: a "nothing" clause wins, "all" clauses are dropped.
      Case{all_of(), all},
      Case{all_of(match_all(), match_all()), all},
      Case{all_of(cond("a", ConditionOp::eq, 1), cond("t", ConditionOp::in, ints({}))), none},
      Case{all_of(match_all(), cond("a", ConditionOp::eq, 1)), R"({"bool":{"must":[{"equals":{"a":1}}]}})"},
      // Or: an "all" clause wins, "nothing" clauses are dropped.
      Case{any_of(), none},
      Case{any_of(match({}, "x"), cond("t", ConditionOp::in, ints({}))), none},
      Case{any_of(cond("a", ConditionOp::eq, 1), match_all()), all},
      Case{any_of(cond("t", ConditionOp::in, ints({})), cond("a", ConditionOp::eq, 1)),
           R"({"bool":{"should":[{"equals":{"a":1}}]}})"},
      // Folding goes bottom-up through every level.
      Case{negate(all_of(match_all())), none},
      Case{negate(any_of()), all},
      Case{all_of(cond("a", ConditionOp::eq, 1),
                  negate(any_of(cond("b", ConditionOp::eq, 2), negate(cond("t", ConditionOp::not_in, ints({})))))),
           R"({"bool":{"must":[{"equals":{"a":1}},{"bool":{"must_not":[{"bool":{"should":[{"equals":{"b":2}}]}}]}}]}})"},
      Case{any_of(all_of(cond("a", ConditionOp::eq, 1), match({}, "q")), negate(negate(match_all()))), all});
  for (const Case& c : cases) {
    EXPECT_EQ(written_write_query(&c.filter), c.expected) << translated(c.filter);
  }
  EXPECT_EQ(written_write_query(nullptr), all);
}

// A filter with none of the folded parts is sent exactly as translated.
TEST(WriteQuery, OrdinaryFiltersAreUnchanged) {
  const std::vector<Filter> filters = clauses(
      cond("status", ConditionOp::eq, "active"), cond("tag_mids", ConditionOp::in, ints({1, 2})),
      cond("tag_mids", ConditionOp::in, 7), cond("tag_mids", ConditionOp::not_in, ints({3})),
      cond("tag_mids", ConditionOp::eq, ints({})), cond("published_at", ConditionOp::exists, ints({})),
      match({"title"}, "cat"), match({"title", "description"}, "cat"), negate(cond("a", ConditionOp::lt, 5)),
      all_of(any_of(cond("a", ConditionOp::eq, 1), cond("b", ConditionOp::gte, 2.5)), negate(match({"title"}, "x")),
             cond("c", ConditionOp::like, "y")));
  for (const Filter& f : filters) {
    const std::string expected = translated(f);
    EXPECT_EQ(written_write_query(&f), expected);
    const Simplified s = simplify_filter(f);
    ASSERT_TRUE(std::holds_alternative<Filter>(s)) << expected;
    EXPECT_EQ(translated(std::get<Filter>(s)), expected);
  }
}

TEST(SimplifyFilter, ReportsAllAndNothing) {
  EXPECT_TRUE(std::holds_alternative<SelectsAll>(simplify_filter(match_all())));
  EXPECT_TRUE(std::holds_alternative<SelectsAll>(simplify_filter(all_of())));
  EXPECT_TRUE(std::holds_alternative<SelectsNothing>(simplify_filter(any_of())));
  EXPECT_TRUE(std::holds_alternative<SelectsNothing>(simplify_filter(negate(match_all()))));
}

}  // namespace
}  // namespace msp::translate
