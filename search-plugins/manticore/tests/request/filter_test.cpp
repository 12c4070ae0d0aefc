// The filter tree: object and positional forms, kinds by name and (nested) by
// index, operators, member checks in text order, and every message.

#include <gtest/gtest.h>

#include <string>

#include "decode_cases.h"
#include "json/reader.h"
#include "json/writer.h"
#include "request/names.h"

namespace msp::request {
namespace {

using testing::decoded;
using testing::ErrorCase;
using testing::expect_errors;
using testing::failure_of;
using testing::Frame;
using testing::kEnd;

const Frame kFilter{R"({"operation":"search","dataset":"d","query":{"filter":)", "}}"};

// A compact rendering of a tree, for comparing whole trees in one assertion.
void render(const Filter& f, std::string& out) {
  struct Visitor {
    std::string& out;
    void list(std::string_view name, const std::vector<Filter>& clauses) const {
      out.append(name).append("[");
      for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (i > 0) out.append(",");
        render(clauses[i], out);
      }
      out.append("]");
    }
    void operator()(const Condition& c) const {
      out.append("condition(").append(c.field).append(",");
      out.append(condition_op_names()[static_cast<std::size_t>(c.op)]).append(",");
      out.append(json::to_string(c.value)).append(")");
    }
    void operator()(const And& a) const { list("and", a.clauses); }
    void operator()(const Or& o) const { list("or", o.clauses); }
    void operator()(const Not& n) const {
      out.append("not(");
      render(*n.clause, out);
      out.append(")");
    }
    void operator()(const Match& m) const {
      out.append("match([");
      for (std::size_t i = 0; i < m.fields.size(); ++i) {
        if (i > 0) out.append(",");
        out.append(m.fields[i]);
      }
      out.append("],").append(m.query).append(")");
    }
    void operator()(const MatchAll&) const { out.append("match_all"); }
  };
  std::visit(Visitor{out}, f.node);
}

std::string show(const Filter& f) {
  std::string out;
  render(f, out);
  return out;
}

std::string filter_of(std::string_view fragment) {
  PluginRequest r = decoded(kFilter.wrap(fragment));
  if (!r.query || !r.query->filter) return "<no filter>";
  return show(*r.query->filter);
}

struct Accepted {
  std::string_view fragment;
  std::string_view tree;
};

void expect_trees(std::initializer_list<Accepted> cases) {
  for (const Accepted& c : cases) EXPECT_EQ(filter_of(c.fragment), c.tree) << "filter: " << c.fragment;
}

constexpr std::string_view kKinds = "one of `condition`, `and`, `or`, `not`, `match`, `match_all`";
constexpr std::string_view kOps =
    "one of `eq`, `ne`, `gt`, `gte`, `lt`, `lte`, `in`, `not_in`, `contains`, `exists`, `like`";

std::string unknown(std::string_view name, std::string_view list) {
  return "unknown variant `" + std::string(name) + "`, expected " + std::string(list);
}

TEST(FilterShapes, OneConditionWrittenManyWays) {
  expect_trees({
      {R"({"kind":"condition","field":"status","op":"eq","value":1})", "condition(status,eq,1)"},
      {R"({"value":1,"op":"eq","field":"status","kind":"condition"})", "condition(status,eq,1)"},
      {R"({"field":"status","kind":"condition","op":"eq","value":1})", "condition(status,eq,1)"},
      {R"(["condition","status","eq",1])", "condition(status,eq,1)"},
      {R"({"kind":"condition","field":"status","op":{"eq":null},"value":1})", "condition(status,eq,1)"},
      {R"({"kind":"condition","field":"status","op":{"eq":{}},"value":1})", "condition(status,eq,1)"},
      {R"(["condition","status",{"eq":null},1])", "condition(status,eq,1)"},
      // Keys that are no member of the variant are skipped, whatever they hold.
      {R"({"kind":"condition","field":"status","op":"eq","value":1,"clauses":5,"x":{"y":[]}})",
       "condition(status,eq,1)"},
  });
}

TEST(FilterShapes, EveryVariant) {
  expect_trees({
      {R"({"kind":"and","clauses":[]})", "and[]"},
      {R"({"kind":"or","clauses":[{"kind":"match_all"},["match_all"]]})", "or[match_all,match_all]"},
      {R"({"kind":"not","clause":{"kind":"match_all"}})", "not(match_all)"},
      {R"({"kind":"match","fields":[],"query":"x"})", "match([],x)"},
      {R"(["match",["title","body"],"cats"])", "match([title,body],cats)"},
      {R"({"kind":"match_all"})", "match_all"},
      {R"(["match_all"])", "match_all"},
      {R"({"kind":"match_all","note":"x","field":5,"op":"bogus","note":1})", "match_all"},
      {R"(["and",[["or",[]],{"kind":"not","clause":["match_all"]}]])", "and[or[],not(match_all)]"},
      {R"({"kind":"condition","field":"published_at","op":"exists","value":null})",
       "condition(published_at,exists,null)"},
      {R"({"kind":"condition","field":"tags","op":"in","value":"a"})", "condition(tags,in,\"a\")"},
  });
}

TEST(FilterShapes, NestedKindsMayBeIndexes) {
  expect_trees({
      {R"({"kind":"not","clause":{"kind":5}})", "not(match_all)"},
      {R"({"kind":"not","clause":[5]})", "not(match_all)"},
      {R"({"kind":"and","clauses":[[0,"a","eq",1],{"kind":1,"clauses":[]},[2,[]],[3,[5]],[4,[],"q"]]})",
       "and[condition(a,eq,1),and[],or[],not(match_all),match([],q)]"},
  });
}

TEST(FilterShapes, EveryOperatorName) {
  const auto names = condition_op_names();
  ASSERT_EQ(names.size(), 11u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name(names[i]);
    EXPECT_EQ(filter_of(R"(["condition","f",")" + name + R"(",0])"), "condition(f," + name + ",0)");
    EXPECT_EQ(filter_of(R"(["condition","f",{")" + name + R"(":null},0])"), "condition(f," + name + ",0)");
  }
}

TEST(FilterShapes, ValueIsKeptExactlyInTheNormalForm) {
  const PluginRequest r = decoded(kFilter.wrap(
      R"({"kind":"condition","field":"a","op":"in","value":[3,-1,2.5,"x",null,true,{"b":1,"a":{"d":1,"c":2},"b":3}]})"));
  ASSERT_TRUE(r.query && r.query->filter);
  const auto& c = std::get<Condition>(r.query->filter->node);
  auto expected = json::parse(R"([3,-1,2.5,"x",null,true,{"a":{"c":2,"d":1},"b":3}])");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(c.value, expected->root());
  ASSERT_TRUE(c.value.is_array());
  EXPECT_TRUE(c.value.as_array()[0].is_unsigned());
  EXPECT_TRUE(c.value.as_array()[1].is_signed());
  EXPECT_TRUE(c.value.as_array()[2].is_double());
  // Nested conditions keep theirs the same way.
  EXPECT_EQ(filter_of(R"(["not",["condition","a","eq",{"y":1,"x":[{"q":1,"p":2}],"y":2}]])"),
            R"(not(condition(a,eq,{"x":[{"p":2,"q":1}],"y":2})))");
}

TEST(FilterShapes, NullFilterIsAbsent) {
  const PluginRequest r = decoded(kFilter.wrap("null"));
  ASSERT_TRUE(r.query.has_value());
  EXPECT_FALSE(r.query->filter.has_value());
  const PluginRequest a = decoded(R"({"operation":"search","dataset":"d","query":[null,[]]})");
  ASSERT_TRUE(a.query.has_value());
  EXPECT_FALSE(a.query->filter.has_value());
}

// Faults found while the outermost filter streams past are positioned where
// they are read; faults of the variant's members after the filter's end.
TEST(FilterErrors, OutermostKind) {
  expect_errors(kFilter, {
      {R"("x")", "invalid type: string \"x\", expected internally tagged enum Filter"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Filter"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Filter"},
      {"-2.5", "invalid type: floating point `-2.5`, expected internally tagged enum Filter"},
      {"{}", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"field":"a"})", "missing field `kind`"},
      {R"({"kind":"Condition","field":"a","op":"eq","value":1})", unknown("Condition", kKinds), 19},
      {R"(["Condition","a","eq",1])", unknown("Condition", kKinds), 12},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier", 9},
      {R"([5])", "invalid type: integer `5`, expected variant identifier", 2},
      {R"({"kind":null})", "invalid type: null, expected variant identifier", 12},
      {R"({"kind":[]})", "invalid type: sequence, expected variant identifier", 8},
      {R"({"kind":{}})", "invalid type: map, expected variant identifier", 8},
      {R"({"kind":"and","clauses":[],"kind":"or"})", "duplicate field `kind`", 33},
      {R"({"kind":"and","kind":"bogus"})", "duplicate field `kind`", 20},
      {R"({"kind":"bogus","kind":"and"})", unknown("bogus", kKinds), 15},
  });
}

TEST(FilterErrors, FirstFaultInTextOrderWins) {
  expect_errors(kFilter, {
      // The kind is checked as it is read, before later syntax.
      {R"({"kind":"bogus","x":[})", unknown("bogus", kKinds), 15},
      {R"(["bogus",[})", unknown("bogus", kKinds), 8},
      // Syntax before the kind is the reader's.
      {R"({"x":[,"kind":"bogus"})", "expected value", 7},
      {R"({"x":1e999,"kind":"and"})", "number out of range", 10},
      // Members are decoded in text order.
      {R"({"kind":"condition","op":"EQ","field":5,"value":1})", unknown("EQ", kOps)},
      {R"({"kind":"condition","field":5,"field":"a","op":"eq","value":1})",
       "invalid type: integer `5`, expected a string"},
      {R"({"kind":"condition","field":"a","field":5})", "duplicate field `field`"},
      {R"({"kind":"and","clauses":[{"kind":"condition","field":1},{"kind":"bogus"}]})",
       "invalid type: integer `1`, expected a string"},
      // A nested kind is checked before the nested members.
      {R"({"kind":"not","clause":{"field":5,"kind":"bogus"}})", unknown("bogus", kKinds)},
      {R"({"kind":"not","clause":{"kind":9,"kind":"and"}})",
       "invalid value: integer `9`, expected variant index 0 <= i < 6"},
      // A fault inside a nested filter comes before a later fault of the filter around it.
      {R"({"kind":"not","clause":{"kind":"bogus"},"clause":{"kind":"match_all"}})", unknown("bogus", kKinds)},
      {R"({"kind":"not","clause":{"kind":"match_all"},"clause":{"kind":"bogus"}})", "duplicate field `clause`"},
      {R"(["not",{"kind":"bogus"},1])", unknown("bogus", kKinds)},
      {R"(["not",["match_all"],1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"or","clauses":[{"kind":"bogus"}],"clauses":[]})", unknown("bogus", kKinds)},
      {R"({"kind":"or","clauses":[{"kind":"match_all"}],"clauses":[{"kind":"bogus"}]})",
       "duplicate field `clauses`"},
      // Depth first: everything inside the first clause before the second clause.
      {R"({"kind":"and","clauses":[{"kind":"not","clause":{"kind":"and","clauses":[{"kind":"match_all"},)"
       R"({"kind":"condition","op":"eq"}]}},{"kind":"bogus"}]})",
       "missing field `field`"},
      {R"({"kind":"and","clauses":[{"kind":"not","clause":{"kind":"and","clauses":[{"kind":"match_all"}]}},)"
       R"({"kind":"bogus"},{"kind":"condition"}]})",
       unknown("bogus", kKinds)},
  });
  // A fault inside the filter is reported before anything after the filter is read.
  EXPECT_EQ(failure_of(R"({"operation":"search","dataset":"d","query":{"filter":{"kind":"and"},"limit":-})"),
            "missing field `clauses` at line 1 column 68");
}

TEST(FilterErrors, NestedKind) {
  expect_errors(kFilter, {
      {R"({"kind":"not","clause":{"kind":6}})", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"kind":"not","clause":[6]})", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"kind":"not","clause":{"kind":-1}})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":"not","clause":{"kind":1.0}})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"kind":"not","clause":{"kind":true}})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"kind":"not","clause":{"kind":null}})", "invalid type: null, expected variant identifier"},
      {R"({"kind":"not","clause":{"kind":[]}})", "invalid type: sequence, expected variant identifier"},
      {R"({"kind":"not","clause":{"kind":{}}})", "invalid type: map, expected variant identifier"},
      {R"({"kind":"not","clause":{"kind":"Or"}})", unknown("Or", kKinds)},
      {R"({"kind":"not","clause":["Or"]})", unknown("Or", kKinds)},
      {R"({"kind":"not","clause":{}})", "missing field `kind`"},
      {R"({"kind":"not","clause":[]})", "missing field `kind`"},
      {R"({"kind":"not","clause":{"kind":"and","clauses":[],"kind":"and"}})", "duplicate field `kind`"},
      {R"({"kind":"not","clause":null})", "invalid type: null, expected internally tagged enum Filter"},
      {R"({"kind":"not","clause":"x"})", "invalid type: string \"x\", expected internally tagged enum Filter"},
      {R"({"kind":"and","clauses":[1]})", "invalid type: integer `1`, expected internally tagged enum Filter"},
      {R"({"kind":"and","clauses":[false]})", "invalid type: boolean `false`, expected internally tagged enum Filter"},
      {R"({"kind":"not","clause":{"kind":"not","clause":{"kind":"condition","field":"a","op":"eq"}}})",
       "missing field `value`"},
  });
}

TEST(FilterErrors, MissingAndDuplicateMembers) {
  expect_errors(kFilter, {
      {R"({"kind":"condition"})", "missing field `field`"},
      {R"({"kind":"condition","value":1,"op":"eq"})", "missing field `field`"},
      {R"({"kind":"condition","field":"a"})", "missing field `op`"},
      {R"({"kind":"condition","field":"published_at","op":"exists"})", "missing field `value`"},
      {R"({"kind":"match","query":"x"})", "missing field `fields`"},
      {R"({"kind":"match","fields":[]})", "missing field `query`"},
      {R"({"kind":"and"})", "missing field `clauses`"},
      {R"({"kind":"or","clause":{"kind":"match_all"}})", "missing field `clauses`"},
      {R"({"kind":"not","clauses":[]})", "missing field `clause`"},
      {R"({"kind":"condition","field":"a","op":"eq","value":1,"value":2})", "duplicate field `value`"},
      {R"({"kind":"and","clauses":[],"clauses":[]})", "duplicate field `clauses`"},
      {R"({"kind":"match","fields":[],"query":"x","query":"y"})", "duplicate field `query`"},
  });
}

TEST(FilterErrors, PositionalLengths) {
  expect_errors(kFilter, {
      {R"(["condition"])", "invalid length 0, expected struct variant Filter::Condition with 3 elements"},
      {R"(["condition","a"])", "invalid length 1, expected struct variant Filter::Condition with 3 elements"},
      {R"(["condition","a","eq"])", "invalid length 2, expected struct variant Filter::Condition with 3 elements"},
      {R"(["condition","a","eq",1,2])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["and"])", "invalid length 0, expected struct variant Filter::And with 1 element"},
      {R"(["and",[],[]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["or"])", "invalid length 0, expected struct variant Filter::Or with 1 element"},
      {R"(["not"])", "invalid length 0, expected struct variant Filter::Not with 1 element"},
      {R"(["not",["match_all"],1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["match",[]])", "invalid length 1, expected struct variant Filter::Match with 2 elements"},
      {R"(["match",[],"q",1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["match_all",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["match_all",1,2])", "invalid length 2, expected 0 elements in sequence"},
      {R"({"kind":"not","clause":["condition","a","eq",1,2]})", "invalid length 4, expected 3 elements in sequence"},
      // Element types are checked before the length.
      {R"(["condition",5])", "invalid type: integer `5`, expected a string"},
      {R"(["condition","a","EQ"])", unknown("EQ", kOps)},
      {R"(["match_all",] )", "trailing comma", 14},
  });
}

TEST(FilterErrors, MemberValues) {
  expect_errors(kFilter, {
      {R"(["condition",5,"eq",1])", "invalid type: integer `5`, expected a string"},
      {R"(["condition",null,"eq",1])", "invalid type: null, expected a string"},
      {R"(["match","a","q"])", "invalid type: string \"a\", expected a sequence"},
      {R"(["match",["a",1],"q"])", "invalid type: integer `1`, expected a string"},
      {R"(["match",[],["q"]])", "invalid type: sequence, expected a string"},
      {R"(["and",{}])", "invalid type: map, expected a sequence"},
      {R"({"kind":"or","clauses":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"and","clauses":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"(["condition","a","EQ",1])", unknown("EQ", kOps)},
      {R"(["condition","a",{"EQ":null},1])", unknown("EQ", kOps)},
      {R"(["condition","a",{"EQ":1},1])", unknown("EQ", kOps)},
      {R"(["condition","a",{"eq":null,"ne":null},1])", "invalid value: map, expected map with a single key"},
      {R"(["condition","a",{"eq":null,"eq":null},1])", "invalid value: map, expected map with a single key"},
      {R"(["condition","a",{},1])", "invalid value: map, expected map with a single key"},
      {R"(["condition","a",{"eq":1},1])", "invalid type: integer `1`, expected unit"},
      {R"(["condition","a",{"eq":"x"},1])", "invalid type: string \"x\", expected unit"},
      {R"(["condition","a",{"eq":[]},1])", "invalid type: sequence, expected unit"},
      {R"(["condition","a",{"eq":{"a":1}},1])", "invalid type: map, expected unit"},
      {R"(["condition","a",1,1])", "invalid type: integer `1`, expected string or map"},
      {R"(["condition","a",null,1])", "invalid type: null, expected string or map"},
      {R"(["condition","a",["eq"],1])", "invalid type: sequence, expected string or map"},
      {R"(["condition","a",1.5,1])", "invalid type: floating point `1.5`, expected string or map"},
  });
}

// The nesting limit covers filters: the request, the query and each filter
// level count, so 125 filter levels fit and 126 do not.
TEST(FilterErrors, DeepNesting) {
  auto chain = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 1; i < levels; ++i) text += R"({"kind":"not","clause":)";
    text += R"({"kind":"match_all"})";
    text += std::string(levels - 1, '}');
    return text;
  };
  EXPECT_EQ(filter_of(chain(125)).size(), std::string("not(").size() * 124 + std::string("match_all").size() + 124);
  const std::size_t link = std::string(R"({"kind":"not","clause":)").size();
  EXPECT_EQ(failure_of(kFilter.wrap(chain(126))),
            "recursion limit exceeded at line 1 column " + std::to_string(kFilter.prefix.size() + 125 * link + 1));
  const std::string deep = failure_of(kFilter.wrap(chain(200)));
  EXPECT_EQ(deep.substr(0, deep.find(" at ")), "recursion limit exceeded");
}

}  // namespace
}  // namespace msp::request
