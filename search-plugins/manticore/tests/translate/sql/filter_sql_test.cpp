// Filters as SQL conditions: the exact text of every form, what SQL cannot
// express, and hostile names and texts that must stay names and literals.
#include "translate/sql/filter_sql.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "translate/filter_builders.h"

namespace msp::translate {
namespace {

using namespace msp::testing;
using json::Value;
using request::ConditionOp;
using request::Filter;

constexpr std::string_view kFields[] = {"status", "title", "body", "rank", "tags", "meta", "score"};
constexpr std::string_view kJsonFields[] = {"meta"};
constexpr std::string_view kMultiFields[] = {"tags"};
constexpr std::string_view kIntegerFields[] = {"rank"};
constexpr std::string_view kFloatFields[] = {"score"};
const SqlTable kTable{"docs", kFields, kJsonFields, kMultiFields, {},
                      NumberFields{{kIntegerFields}, kMultiFields, kFloatFields, kJsonFields}};

struct Case {
  Filter filter;
  std::string expected;  // the condition, or "error: " + message
};

std::string condition_of(const Filter& filter) {
  const Result<std::string> sql = translate_filter_sql(filter, kTable);
  return sql ? *sql : "error: " + sql.error().message;
}

Value text(std::string_view s) { return test_values().string(s); }

Value texts(std::vector<std::string_view> items) {
  std::vector<Value> values;
  for (std::string_view item : items) values.push_back(text(item));
  return test_values().array(values);
}

TEST(FilterSql, EveryConditionOperator) {
  const auto cases = table(
      Case{cond("status", ConditionOp::eq, "active"), "`status` = 'active'"},
      Case{cond("status", ConditionOp::contains, "active"), "`status` = 'active'"},
      Case{cond("rank", ConditionOp::ne, 3), "`rank` != 3"},
      Case{cond("rank", ConditionOp::gt, 100), "`rank` > 100"},
      Case{cond("rank", ConditionOp::gte, -2), "`rank` >= -2"},
      Case{cond("rank", ConditionOp::lt, 1.5), "`rank` < 1.5"},
      Case{cond("rank", ConditionOp::lte, 1e16), "`rank` <= 1e+16"},
      Case{cond("status", ConditionOp::gte, "m"), "`status` >= 'm'"},
      Case{cond("tags", ConditionOp::in, ints({1, 2})), "`tags` IN (1, 2)"},
      Case{cond("tags", ConditionOp::not_in, ints({1})), "`tags` NOT IN (1)"},
      // A single value is a list of one, as the JSON "in" reads it.
      Case{cond("status", ConditionOp::in, "a"), "`status` IN ('a')"},
      Case{cond("rank", ConditionOp::eq, true), "`rank` = 1"},
      Case{cond("rank", ConditionOp::eq, false), "`rank` = 0"},
      Case{cond("id", ConditionOp::eq, Value(std::uint64_t{18446744073709551615u})), "`id` = 18446744073709551615"},
      Case{cond("meta.a.b_2", ConditionOp::eq, 1), "meta.a.b_2 = 1"},
      Case{cond("title", ConditionOp::like, "cat"), R"(MATCH('@(title) "cat"/1'))"});
  for (const Case& c : cases) EXPECT_EQ(condition_of(c.filter), c.expected);
}

TEST(FilterSql, TreesKeepTheirMeaning) {
  const auto cases = table(
      Case{all_of(cond("rank", ConditionOp::eq, 1), any_of(cond("status", ConditionOp::eq, "a"),
                                                            negate(cond("rank", ConditionOp::lt, 5)))),
           "`rank` = 1 AND (`status` = 'a' OR NOT (`rank` < 5))"},
      Case{negate(all_of(cond("rank", ConditionOp::eq, 1), cond("rank", ConditionOp::eq, 2))),
           "NOT ((`rank` = 1 AND `rank` = 2))"},
      // The full-text part leads, wherever the top-level and holds it.
      Case{all_of(cond("rank", ConditionOp::gt, 1), all_of(match({"title", "body"}, "cat dog"))),
           R"(MATCH('@(title,body) "cat dog"/1') AND `rank` > 1)"},
      // Parts that select everything or nothing are read the logical way.
      Case{match_all(), ""},
      Case{all_of(), ""},
      Case{any_of(), "`id` = 0"},
      Case{cond("tags", ConditionOp::in, ints({})), "`id` = 0"},
      Case{cond("tags", ConditionOp::not_in, ints({})), ""},
      Case{negate(match_all()), "`id` = 0"},
      Case{match({}, "cat"), "`id` = 0"},
      Case{all_of(match_all(), cond("rank", ConditionOp::eq, 1), any_of(cond("rank", ConditionOp::in, ints({})),
                                                                         cond("rank", ConditionOp::eq, 2))),
           "`rank` = 1 AND (`rank` = 2)"});
  for (const Case& c : cases) EXPECT_EQ(condition_of(c.filter), c.expected);
}

// An OR of the conditions rank eq first..last-1, and its terms as SQL.
Filter or_of_ranks(std::size_t first, std::size_t last) {
  std::vector<Filter> clauses;
  for (std::size_t i = first; i < last; ++i) clauses.push_back(cond("rank", ConditionOp::eq, Value(std::uint64_t{i})));
  return Filter{request::Or{std::move(clauses)}};
}
std::string rank_terms(std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t i = first; i < last; ++i) out += (i == first ? "" : " OR ") + ("`rank` = " + std::to_string(i));
  return out;
}

// The terms of a condition made of parenthesized ORs, in order; the deepest
// nesting of parentheses; and whether every parenthesis holds 1 to 150 parts.
struct OrText {
  std::vector<std::string> terms;
  std::size_t depth = 0;
  bool within = true;
};
OrText read_or_text(std::string_view sql) {
  OrText text;
  std::vector<std::size_t> parts;  // per open parenthesis, the parts so far
  std::size_t i = 0;
  const auto next_part = [&] {
    if (!parts.empty()) ++parts.back();
  };
  while (i < sql.size()) {
    if (sql[i] == '(') {
      next_part();
      parts.push_back(0);
      text.depth = std::max(text.depth, parts.size());
      ++i;
    } else if (sql[i] == ')') {
      text.within = text.within && !parts.empty() && parts.back() >= 1 && parts.back() <= 150;
      if (!parts.empty()) parts.pop_back();
      ++i;
    } else if (sql.substr(i, 4) == " OR ") {
      i += 4;
    } else {
      const std::size_t end = std::min(sql.find_first_of(" )", sql.find(" = ", i) + 3), sql.size());
      next_part();
      text.terms.emplace_back(sql.substr(i, end - i));
      i = end;
    }
  }
  text.within = text.within && parts.empty();
  return text;
}

// A wide OR is grouped as the JSON "should" is: no parenthesis holds more
// than 150 terms; an AND is written as it is.
TEST(FilterSql, WideOrsGoAsOrsOfOrsOf150) {
  EXPECT_EQ(condition_of(or_of_ranks(0, 150)), "(" + rank_terms(0, 150) + ")");
  EXPECT_EQ(condition_of(or_of_ranks(0, 151)), "((" + rank_terms(0, 150) + ") OR (" + rank_terms(150, 151) + "))");
  EXPECT_EQ(condition_of(or_of_ranks(0, 300)), "((" + rank_terms(0, 150) + ") OR (" + rank_terms(150, 300) + "))");
  EXPECT_EQ(condition_of(all_of(cond("status", ConditionOp::eq, "a"), or_of_ranks(0, 151))),
            "`status` = 'a' AND ((" + rank_terms(0, 150) + ") OR (" + rank_terms(150, 151) + "))");
  EXPECT_EQ(condition_of(negate(or_of_ranks(0, 151))),
            "NOT (((" + rank_terms(0, 150) + ") OR (" + rank_terms(150, 151) + ")))");

  struct Width {
    std::size_t clauses;
    std::size_t depth;  // parentheses: the OR's own, then one per level of groups
  };
  for (const Width w : {Width{1, 1}, Width{1500, 2}, Width{22500, 2}, Width{22501, 3}, Width{40000, 3}}) {
    const std::string sql = condition_of(or_of_ranks(0, w.clauses));
    const OrText text = read_or_text(sql);
    EXPECT_TRUE(text.within) << w.clauses;
    EXPECT_EQ(text.depth, w.depth) << w.clauses;
    ASSERT_EQ(text.terms.size(), w.clauses);
    for (std::size_t i = 0; i < w.clauses; ++i) ASSERT_EQ(text.terms[i], "`rank` = " + std::to_string(i)) << w.clauses;
  }

  std::vector<Filter> wide_and;
  std::string and_text;
  for (std::size_t i = 0; i < 300; ++i) {
    wide_and.push_back(any_of(cond("rank", ConditionOp::ne, Value(std::uint64_t{i}))));
    and_text += (i == 0 ? "(" : " AND (") + ("`rank` != " + std::to_string(i)) + ")";
  }
  EXPECT_EQ(condition_of(Filter{request::Or{clauses(Filter{request::And{std::move(wide_and)}})}}), "((" + and_text + "))");
}

// A value no integer column holds (from 2^63 on) is not written for the
// server to wrap: on an integer column the condition is its truth, on FLOAT
// and JSON fields the value is a double.
TEST(FilterSql, IntegersPastTheSignedRangeAreWrittenAsWhatTheyMean) {
  const Value top = Value(std::uint64_t{18446744073709551615u});
  const Value two_to_63 = Value(std::uint64_t{1} << 63);
  json::Document& v = test_values();
  const auto cases = table(
      Case{cond("rank", ConditionOp::eq, top), "`id` = 0"},
      Case{cond("rank", ConditionOp::ne, two_to_63), "`id` != 0"},
      Case{cond("rank", ConditionOp::gt, top), "`id` = 0"},
      Case{cond("rank", ConditionOp::gte, two_to_63), "`id` = 0"},
      Case{cond("rank", ConditionOp::lt, top), "`id` != 0"},
      Case{cond("rank", ConditionOp::lte, two_to_63), "`id` != 0"},
      Case{cond("rank", ConditionOp::in, v.array({Value(1), top, Value(2)})), "`rank` IN (1, 2)"},
      Case{cond("rank", ConditionOp::in, v.array({top})), "`id` = 0"},
      Case{cond("rank", ConditionOp::not_in, v.array({top, Value(-3)})), "`rank` NOT IN (-3)"},
      Case{cond("rank", ConditionOp::not_in, top), "`id` != 0"},
      Case{cond("tags", ConditionOp::lt, top), "`tags` <= 9223372036854775807"},
      Case{cond("tags", ConditionOp::eq, two_to_63), "`id` = 0"},
      Case{cond("score", ConditionOp::eq, top), "`score` = 1.8446744073709552e+19"},
      Case{cond("meta.a", ConditionOp::in, v.array({Value(1), two_to_63})), "meta.a IN (1, 9.223372036854776e+18)"},
      Case{cond("rank", ConditionOp::eq, Value(std::uint64_t{9223372036854775807u})), "`rank` = 9223372036854775807"},
      Case{cond("status", ConditionOp::eq, top), "`status` = 18446744073709551615"},
      Case{all_of(cond("status", ConditionOp::eq, "a"), any_of(cond("rank", ConditionOp::eq, top),
                                                              cond("rank", ConditionOp::lt, top))),
           "`status` = 'a' AND (`id` = 0 OR `id` != 0)"},
      // An unknown name fails as before.
      Case{cond("nope", ConditionOp::eq, top), "error: grouped aggregate: `nope` is not a field of docs"});
  for (const Case& c : cases) EXPECT_EQ(condition_of(c.filter), c.expected);
}

// A list that loses its values past the range, or has them as doubles, keeps
// its other items as given, texts among them (debug builds check where every
// item of a list made anew lives).
TEST(FilterSql, ListsMadeAnewKeepTheirOtherItems) {
  json::Document& v = test_values();
  const Value top = Value(std::uint64_t{18446744073709551615u});
  const auto cases = table(
      Case{cond("rank", ConditionOp::in, v.array({text("a'b"), top, text("c")})), R"(`rank` IN ('a\'b', 'c'))"},
      Case{cond("score", ConditionOp::not_in, v.array({text("x"), top})), "`score` NOT IN ('x', 1.8446744073709552e+19)"});
  for (const Case& c : cases) EXPECT_EQ(condition_of(c.filter), c.expected);
}

TEST(FilterSql, WhatSqlCannotExpressFailsClearly) {
  json::Document& v = test_values();
  const Value nested = v.array({Value(1), v.array({Value(2)})});
  const Value object = v.object({{"a", 1}});
  const auto cases = table(
      Case{any_of(match({"title"}, "cat"), cond("rank", ConditionOp::eq, 1)),
           R"(error: grouped aggregate: full text under "or" or "not" cannot be expressed in SQL)"},
      Case{negate(cond("title", ConditionOp::like, "cat")),
           R"(error: grouped aggregate: full text under "or" or "not" cannot be expressed in SQL)"},
      Case{all_of(match({"title"}, "cat"), cond("body", ConditionOp::like, "dog")),
           "error: grouped aggregate: more than one full-text part cannot be expressed in SQL"},
      Case{cond("rank", ConditionOp::exists, true), R"(error: grouped aggregate: "exists" cannot be expressed in SQL)"},
      Case{cond("rank", ConditionOp::eq, nullptr),
           "error: grouped aggregate: the filter value of `rank` is null, which SQL cannot compare"},
      Case{cond("meta", ConditionOp::eq, object),
           "error: grouped aggregate: the filter value of `meta` is an object or a nested array, which SQL cannot compare"},
      Case{cond("tags", ConditionOp::in, nested),
           "error: grouped aggregate: the filter value of `tags` is an object or a nested array, which SQL cannot compare"},
      Case{cond("title", ConditionOp::like, 5), R"(error: grouped aggregate: the "like" value of `title` is not a text)"});
  for (const Case& c : cases) EXPECT_EQ(condition_of(c.filter), c.expected);
}

// Names are the table's own or plain paths below its JSON fields; texts stay
// inside their quotes, and match texts are words, never query syntax.
TEST(FilterSql, HostileNamesAndTexts) {
  const std::vector<std::string> foreign_names = {
      "nope", "status`", "`status`", "status; DROP TABLE docs", "meta", "meta.", "meta..a", "meta.a b",
      "meta.1a", "meta.a-b", "rank.x", "META.a", "", "status -- x", "meta.a/*", "meta.a`"};
  for (const std::string& name : foreign_names) {
    // "meta" alone is a field; everything else here is not.
    if (name == "meta") continue;
    EXPECT_EQ(condition_of(cond(name, ConditionOp::eq, 1)),
              "error: grouped aggregate: `" + name + "` is not a field of docs")
        << name;
  }
  EXPECT_EQ(condition_of(match({"title", "nope"}, "x")), "error: grouped aggregate: `nope` is not a field of docs");
  EXPECT_EQ(condition_of(match({"meta.a"}, "x")), "error: grouped aggregate: `meta.a` is not a field of docs");

  const auto cases = table(
      Case{cond("status", ConditionOp::eq, text("o'hara")), R"(`status` = 'o\'hara')"},
      Case{cond("status", ConditionOp::eq, text("back\\slash")), R"(`status` = 'back\\slash')"},
      Case{cond("status", ConditionOp::eq, text("x' OR '1'='1")), R"(`status` = 'x\' OR \'1\'=\'1')"},
      Case{cond("status", ConditionOp::eq, text("a\\' OR 1=1; -- /*")), R"(`status` = 'a\\\' OR 1=1; -- /*')"},
      Case{cond("status", ConditionOp::in, texts({"a'", "b\\"})), R"(`status` IN ('a\'', 'b\\'))"},
      Case{cond("status", ConditionOp::eq, text(std::string("a\0b", 3))),
           "error: grouped aggregate: a filter text holds a NUL byte"},
      // Query syntax is escaped for the full-text reader, then the whole
      // query once more for the SQL string.
      Case{match({"title"}, R"(cat -dog "x" @body (a|b) ~c !d *e? f/2 ^g$ <h> =i &j %k)"),
           R"(MATCH('@(title) "cat \\-dog \\"x\\" \\@body \\(a\\|b\\) \\~c \\!d \\*e\\? f\\/2 \\^g\\$ \\<h\\> \\=i \\&j \\%k"/1'))"},
      Case{match({"title"}, "it's a\\b'); DROP TABLE docs; --"),
           R"(MATCH('@(title) "it\'s a\\\\b\'\\); DROP TABLE docs; \\-\\-"/1'))"},
      Case{match({"title"}, std::string("a\nb\0c\tMAYBE", 11)), R"(MATCH('@(title) "a b c MAYBE"/1'))"});
  for (const Case& c : cases) EXPECT_EQ(condition_of(c.filter), c.expected);
}

}  // namespace
}  // namespace msp::translate
