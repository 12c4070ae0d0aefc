// Filter translation as exact compact text, and the simplified query of the
// write operations.
#include "translate/body/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "translate/filter/simplify.h"
#include "translate/filter_builders.h"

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

// --- Integers past the signed 64-bit range, and numeric booleans.

constexpr std::string_view kIntegers[] = {"rank", "is_free"};
constexpr std::string_view kSets[] = {"tag_mids"};
constexpr std::string_view kFloats[] = {"score"};
constexpr std::string_view kJson[] = {"tags"};
const FilterForm kForm{NumberFields{{kIntegers}, kSets, kFloats, kJson}};

std::string translated_in(const Filter& filter, const FilterForm& form) {
  json::Document doc;
  doc.view(test_values());
  return json::to_string(translate_filter(doc, filter, form));
}

const Value kTop = Value(std::uint64_t{18446744073709551615u});  // 2^64 - 1
const Value kTwoTo63 = Value(std::uint64_t{1} << 63);

// On an integer column no value reaches 2^63: the condition is written as
// its truth. On FLOAT and JSON fields the value is compared as a double; on
// the id, text fields and unknown names it goes as given.
TEST(TranslateFilter, IntegersPastTheSignedRangeAreWrittenAsWhatTheyMean) {
  const std::string nothing = R"({"equals":{"id":0}})";
  const std::string everything = R"({"bool":{"must_not":[{"equals":{"id":0}}]}})";
  json::Document& v = test_values();
  const auto cases = table(
      Case{cond("rank", ConditionOp::eq, kTop), nothing},
      Case{cond("rank", ConditionOp::contains, kTwoTo63), nothing},
      Case{cond("is_free", ConditionOp::eq, kTwoTo63), nothing},
      Case{cond("rank", ConditionOp::ne, kTop), everything},
      Case{cond("rank", ConditionOp::gt, kTwoTo63), nothing},
      Case{cond("rank", ConditionOp::gte, kTop), nothing},
      Case{cond("rank", ConditionOp::lt, kTwoTo63), everything},
      Case{cond("rank", ConditionOp::lte, kTop), everything},
      Case{cond("rank", ConditionOp::in, v.array({Value(1), kTop, Value(-2), kTwoTo63})), R"({"in":{"rank":[1,-2]}})"},
      Case{cond("rank", ConditionOp::in, v.array({kTop})), nothing},
      Case{cond("rank", ConditionOp::in, kTop), nothing},
      Case{cond("rank", ConditionOp::not_in, v.array({kTop, Value(3)})), R"({"bool":{"must_not":[{"in":{"rank":[3]}}]}})"},
      Case{cond("rank", ConditionOp::not_in, v.array({kTop, kTwoTo63})), everything},
      Case{cond("rank", ConditionOp::not_in, kTwoTo63), everything},
      // A set holds a condition for any of its elements: every one is below
      // 2^63, none equals it.
      Case{cond("tag_mids", ConditionOp::eq, kTop), nothing},
      Case{cond("tag_mids", ConditionOp::ne, kTop), everything},
      Case{cond("tag_mids", ConditionOp::gt, kTop), nothing},
      Case{cond("tag_mids", ConditionOp::lt, kTop), R"({"range":{"tag_mids":{"lte":9223372036854775807}}})"},
      Case{cond("tag_mids", ConditionOp::lte, kTwoTo63), R"({"range":{"tag_mids":{"lte":9223372036854775807}}})"},
      Case{cond("tag_mids", ConditionOp::in, v.array({kTop, Value(4)})), R"({"in":{"tag_mids":[4]}})"},
      // Doubles hold such numbers.
      Case{cond("score", ConditionOp::eq, kTop), R"({"equals":{"score":1.8446744073709552e+19}})"},
      Case{cond("score", ConditionOp::in, v.array({Value(1), kTwoTo63})), R"({"in":{"score":[1,9.223372036854776e+18]}})"},
      Case{cond("tags.a.b", ConditionOp::gt, kTwoTo63), R"({"range":{"tags.a.b":{"gt":9.223372036854776e+18}}})"},
      Case{cond("tags", ConditionOp::lt, kTop), R"({"range":{"tags":{"lt":1.8446744073709552e+19}}})"},
      // As given: values within the range, the id, other fields, other kinds.
      Case{cond("rank", ConditionOp::eq, Value(std::uint64_t{9223372036854775807u})),
           R"({"equals":{"rank":9223372036854775807}})"},
      Case{cond("rank", ConditionOp::gt, -5), R"({"range":{"rank":{"gt":-5}}})"},
      Case{cond("rank", ConditionOp::lt, 1e30), R"({"range":{"rank":{"lt":1e+30}}})"},
      Case{cond("rank", ConditionOp::exists, kTop), R"({"bool":{"must_not":[{"equals":{"rank":null}}]}})"},
      Case{cond("rank", ConditionOp::eq, v.array({kTop})), R"({"equals":{"rank":[18446744073709551615]}})"},
      Case{cond("id", ConditionOp::eq, kTop), R"({"equals":{"id":18446744073709551615}})"},
      Case{cond("status", ConditionOp::eq, kTop), R"({"equals":{"status":18446744073709551615}})"},
      Case{cond("ranks", ConditionOp::eq, kTop), R"({"equals":{"ranks":18446744073709551615}})"},
      Case{cond("tagsx.a", ConditionOp::eq, kTop), R"({"equals":{"tagsx.a":18446744073709551615}})"},
      Case{cond("rank", ConditionOp::like, kTop), R"({"match":{"rank":{"query":18446744073709551615}}})"});
  for (const Case& c : cases) EXPECT_EQ(translated_in(c.filter, kForm), c.expected) << translated(c.filter);
  // Without the fields' kinds every value goes as given.
  EXPECT_EQ(translated(cond("rank", ConditionOp::eq, kTop)), R"({"equals":{"rank":18446744073709551615}})");
  // Inside a tree, and in the write query, where nothing is folded for it.
  const Filter tree = any_of(cond("rank", ConditionOp::eq, kTop), negate(cond("rank", ConditionOp::lt, kTop)));
  EXPECT_EQ(translated_in(tree, kForm), R"({"bool":{"should":[)" + nothing + R"(,{"bool":{"must_not":[)" + everything + "]}}]}}");
  json::Document doc;
  doc.view(test_values());
  EXPECT_EQ(json::to_string(write_query(doc, &tree, kForm)), translated_in(tree, kForm));
}

// With numeric booleans only what "equals" compares changes: "eq",
// "contains" and "ne"; "in" lists, ranges and match queries keep theirs.
TEST(TranslateFilter, NumericBooleansAreOnlyThoseOfEquals) {
  const FilterForm numeric{{}, EqualsBooleans::as_numbers};
  json::Document& v = test_values();
  const auto cases = table(
      Case{cond("is_free", ConditionOp::eq, true), R"({"equals":{"is_free":1}})"},
      Case{cond("is_free", ConditionOp::contains, false), R"({"equals":{"is_free":0}})"},
      Case{cond("is_free", ConditionOp::ne, true), R"({"bool":{"must_not":[{"equals":{"is_free":1}}]}})"},
      Case{cond("is_free", ConditionOp::eq, v.array({Value(true)})), R"({"equals":{"is_free":[true]}})"},
      Case{cond("is_free", ConditionOp::in, v.array({Value(true)})), R"({"in":{"is_free":[true]}})"},
      Case{cond("equals", ConditionOp::gte, true), R"({"range":{"equals":{"gte":true}}})"},
      Case{cond("equals", ConditionOp::like, true), R"({"match":{"equals":{"query":true}}})"},
      Case{cond("equals", ConditionOp::eq, "true"), R"({"equals":{"equals":"true"}})"},
      Case{cond("is_free", ConditionOp::exists, true), R"({"bool":{"must_not":[{"equals":{"is_free":null}}]}})"});
  for (const Case& c : cases) EXPECT_EQ(translated_in(c.filter, numeric), c.expected) << translated(c.filter);
  EXPECT_EQ(translated(cond("is_free", ConditionOp::eq, true)), R"({"equals":{"is_free":true}})");
}

// --- Wide "or"s: no list of more than 150 clauses at any level.

// {"equals":{"n":i}}
std::string equals_n(std::size_t i) { return R"({"equals":{"n":)" + std::to_string(i) + "}}"; }

// An "or" of the conditions n eq first..last-1.
Filter or_of_equals(std::size_t first, std::size_t last) {
  std::vector<Filter> clauses;
  for (std::size_t i = first; i < last; ++i) clauses.push_back(cond("n", ConditionOp::eq, Value(std::uint64_t{i})));
  return Filter{request::Or{std::move(clauses)}};
}

// {"bool":{"should":[parts...]}}
std::string should_of(const std::vector<std::string>& parts) {
  std::string out = R"({"bool":{"should":[)";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : ",") + parts[i];
  return out + "]}}";
}
std::string should_of_equals(std::size_t first, std::size_t last) {
  std::vector<std::string> parts;
  for (std::size_t i = first; i < last; ++i) parts.push_back(equals_n(i));
  return should_of(parts);
}

// The leaves of a tree of "should"s, in order, as compact text; the deepest
// level of "should"s; and whether every list holds 1 to 150 clauses.
struct OrTree {
  std::vector<std::string> leaves;
  std::size_t depth = 0;
  bool within = true;
};
void walk_or_tree(const Value& v, std::size_t depth, OrTree& tree) {
  const Value* should = v.find("bool") != nullptr ? v.find("bool")->find("should") : nullptr;
  if (should == nullptr) {
    tree.leaves.push_back(json::to_string(v));
    return;
  }
  tree.depth = std::max(tree.depth, depth + 1);
  const std::size_t n = should->as_array().size();
  tree.within = tree.within && n >= 1 && n <= 150;
  for (const Value& clause : should->as_array()) walk_or_tree(clause, depth + 1, tree);
}

TEST(TranslateFilter, WideOrsGoAsOrsOfOrsOf150) {
  // Up to 150 clauses stay one list; from 151 they go in groups of 150 in
  // order, the last holding the rest.
  EXPECT_EQ(translated(or_of_equals(0, 150)), should_of_equals(0, 150));
  EXPECT_EQ(translated(or_of_equals(0, 151)), should_of({should_of_equals(0, 150), should_of_equals(150, 151)}));
  EXPECT_EQ(translated(or_of_equals(0, 300)), should_of({should_of_equals(0, 150), should_of_equals(150, 300)}));
  // A match on many fields is an "or" of its fields' matches.
  std::vector<std::string> fields;
  std::vector<std::string> matches;
  for (int i = 0; i < 151; ++i) {
    fields.push_back("f" + std::to_string(i));
    matches.push_back(R"({"match":{"f)" + std::to_string(i) + R"(":{"query":"cat"}}})");
  }
  EXPECT_EQ(translated(match(fields, "cat")),
            should_of({should_of(std::vector<std::string>(matches.begin(), matches.begin() + 150)),
                       should_of({matches.back()})}));

  // Any width: the same clauses in the same order, no list longer than 150,
  // and no more levels than that takes (150^levels >= clauses).
  struct Width {
    std::size_t clauses;
    std::size_t depth;
  };
  for (const Width w : {Width{1, 1}, Width{149, 1}, Width{1500, 2}, Width{22500, 2}, Width{22501, 3}, Width{40000, 3}}) {
    json::Document doc;
    doc.view(test_values());
    OrTree tree;
    walk_or_tree(translate_filter(doc, or_of_equals(0, w.clauses)), 0, tree);
    EXPECT_TRUE(tree.within) << w.clauses;
    EXPECT_EQ(tree.depth, w.depth) << w.clauses;
    ASSERT_EQ(tree.leaves.size(), w.clauses);
    for (std::size_t i = 0; i < w.clauses; ++i) ASSERT_EQ(tree.leaves[i], equals_n(i)) << w.clauses;
  }
  // Nested "or"s are kept within the width each at its own level, and an
  // "and" is sent as it is.
  Filter nested = all_of(or_of_equals(0, 151), cond("a", ConditionOp::eq, 1));
  EXPECT_EQ(translated(nested), R"({"bool":{"must":[)" +
                                    should_of({should_of_equals(0, 150), should_of_equals(150, 151)}) +
                                    R"(,{"equals":{"a":1}}]}})");
  std::vector<Filter> wide_and;
  std::vector<std::string> wide_and_parts;
  for (std::size_t i = 0; i < 300; ++i) {
    wide_and.push_back(cond("n", ConditionOp::eq, Value(std::uint64_t{i})));
    wide_and_parts.push_back(equals_n(i));
  }
  std::string and_text = R"({"bool":{"must":[)";
  for (std::size_t i = 0; i < wide_and_parts.size(); ++i) and_text += (i == 0 ? "" : ",") + wide_and_parts[i];
  EXPECT_EQ(translated(Filter{request::And{std::move(wide_and)}}), and_text + "]}}");
}

// The write query folds first, then groups what is left.
TEST(WriteQuery, WideOrsAreGroupedAfterFolding) {
  Filter f = or_of_equals(0, 151);
  std::get<request::Or>(f.node).clauses.push_back(cond("t", ConditionOp::in, ints({})));
  EXPECT_EQ(written_write_query(&f), should_of({should_of_equals(0, 150), should_of_equals(150, 151)}));
  std::get<request::Or>(f.node).clauses.erase(std::get<request::Or>(f.node).clauses.begin());
  EXPECT_EQ(written_write_query(&f), should_of_equals(1, 151));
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
