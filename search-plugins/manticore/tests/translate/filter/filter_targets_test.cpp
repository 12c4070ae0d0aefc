// The JSON query and the SQL condition of one filter say the same thing:
// random trees of "and", "or", "not" and conditions go through both, and each
// text is read back into one common form (junctions, their clause order, the
// groups of wide "or"s, every condition as field, relation and value) that
// must come out the same. The two texts differ only where their languages
// do: SQL opens the top-level AND and writes a negated condition as "!=" or
// "NOT IN", JSON as a "must_not" around it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "translate/body/filter.h"
#include "translate/filter_builders.h"
#include "translate/sql/filter_sql.h"

namespace msp::translate {
namespace {

using namespace msp::testing;
using json::Value;
using request::ConditionOp;
using request::Filter;

constexpr std::string_view kFields[] = {"status", "rank", "tags", "score", "meta"};
constexpr std::string_view kJsonFields[] = {"meta"};
constexpr std::string_view kMultiFields[] = {"tags"};
constexpr std::string_view kIntegerFields[] = {"rank"};
constexpr std::string_view kFloatFields[] = {"score"};
const NumberFields kNumbers{{kIntegerFields}, kMultiFields, kFloatFields, kJsonFields};
const SqlTable kTable{"docs", kFields, kJsonFields, kMultiFields, {}, kNumbers};

// --- The common form: "and(a,b)", "or(a,b)", "not(a)", "group(a)" for a
// junction of one clause (SQL's parentheses do not say which), and leaves
// "field relation value", "!" before a negated one; lists as "1,2".

struct Leaf {
  std::string field;
  std::string relation;  // = > >= < <= IN
  std::string value;
  bool negated = false;
  std::string text() const { return (negated ? "!" : "") + field + " " + relation + " " + value; }
};

// A node in the common form: a leaf, or a junction's text.
struct Node {
  bool is_leaf = false;
  Leaf leaf;
  std::string text;
  std::string form() const { return is_leaf ? leaf.text() : text; }
};

Node leaf_node(Leaf leaf) { return Node{true, std::move(leaf), {}}; }

Node junction(std::string_view kind, const std::vector<Node>& clauses) {
  std::string text(clauses.size() == 1 ? "group" : kind);
  text += '(';
  for (std::size_t i = 0; i < clauses.size(); ++i) text += (i == 0 ? "" : ",") + clauses[i].form();
  return Node{false, {}, text + ")"};
}

// "not" of a leaf is the negated leaf, as SQL writes it.
Node negation(Node inner) {
  if (!inner.is_leaf) return Node{false, {}, "not(" + inner.text + ")"};
  inner.leaf.negated = !inner.leaf.negated;
  return inner;
}

Node top_level(std::vector<Node> parts) {
  if (parts.size() == 1) return parts.front();
  return junction("and", parts);
}

// --- The JSON query read back.

std::string json_operand(const Value& v) {
  if (!v.is_array()) return json::to_string(v);
  std::string out;
  for (const Value& item : v.as_array()) out += (out.empty() ? "" : ",") + json::to_string(item);
  return out;
}

Node from_json(const Value& q) {
  const json::Member& outer = q.as_object().members().front();
  if (outer.key == "bool") {
    const json::Member& occurrence = outer.value.as_object().members().front();
    std::vector<Node> clauses;
    for (const Value& clause : occurrence.value.as_array()) clauses.push_back(from_json(clause));
    if (occurrence.key == "must_not") return negation(clauses.front());
    return junction(occurrence.key == "must" ? "and" : "or", clauses);
  }
  const json::Member& field = outer.value.as_object().members().front();
  if (outer.key == "range") {
    const json::Member& bound = field.value.as_object().members().front();
    const std::string relation = bound.key == "gt" ? ">" : bound.key == "gte" ? ">=" : bound.key == "lt" ? "<" : "<=";
    return leaf_node(Leaf{std::string(field.key), relation, json_operand(bound.value)});
  }
  return leaf_node(Leaf{std::string(field.key), outer.key == "in" ? "IN" : "=", json_operand(field.value)});
}

// The parts of the top-level "must", nested ones opened, as SQL writes them.
void json_top_level(const Value& q, std::vector<Node>& parts) {
  const Value* b = q.find("bool");
  const Value* must = b != nullptr ? b->find("must") : nullptr;
  if (must == nullptr) {
    parts.push_back(from_json(q));
    return;
  }
  for (const Value& clause : must->as_array()) json_top_level(clause, parts);
}

// --- The SQL condition read back.

class SqlReader {
 public:
  explicit SqlReader(std::string_view text) : text_(text) {}

  Node condition() {
    std::vector<Node> parts;
    const std::string_view joiner = clauses(parts);
    EXPECT_TRUE(at_end()) << text_.substr(at_);
    EXPECT_TRUE(parts.size() == 1 || joiner == " AND ") << text_;
    return top_level(std::move(parts));
  }

 private:
  bool take(std::string_view s) {
    if (text_.substr(at_, s.size()) != s) return false;
    at_ += s.size();
    return true;
  }
  bool at_end() const { return at_ == text_.size(); }

  // Terms joined by one joiner; the joiner, if any.
  std::string_view clauses(std::vector<Node>& out) {
    out.push_back(term());
    std::string_view joiner;
    while (!at_end() && text_[at_] != ')') {
      const std::string_view next = take(" AND ") ? " AND " : take(" OR ") ? " OR " : "";
      if (next.empty() || (!joiner.empty() && next != joiner)) {
        ADD_FAILURE() << "mixed or missing joiner at " << text_.substr(at_);
        return joiner;
      }
      joiner = next;
      out.push_back(term());
    }
    return joiner;
  }

  Node term() {
    if (take("NOT (")) {
      std::vector<Node> inner;
      const std::string_view joiner = clauses(inner);
      EXPECT_TRUE(take(")"));
      EXPECT_EQ(inner.size(), 1u) << joiner;  // the walk puts an and or or in parentheses of its own
      return negation(inner.front());
    }
    if (take("(")) {
      std::vector<Node> inner;
      const std::string_view joiner = clauses(inner);
      EXPECT_TRUE(take(")"));
      return junction(joiner == " AND " ? "and" : "or", inner);
    }
    return leaf();
  }

  Node leaf() {
    Leaf l;
    if (take("`")) {
      const std::size_t end = text_.find('`', at_);
      l.field = std::string(text_.substr(at_, end - at_));
      at_ = end + 1;
    } else {
      const std::size_t end = text_.find(' ', at_);
      l.field = std::string(text_.substr(at_, end - at_));
      at_ = end;
    }
    struct Op {
      std::string_view text;
      std::string_view relation;
      bool negated;
    };
    constexpr Op kOps[] = {{" != ", "=", true}, {" = ", "=", false}, {" >= ", ">=", false}, {" > ", ">", false},
                           {" <= ", "<=", false}, {" < ", "<", false}, {" NOT IN (", "IN", true},
                           {" IN (", "IN", false}};
    for (const Op& op : kOps) {
      if (!take(op.text)) continue;
      l.relation = op.relation;
      l.negated = op.negated;
      if (op.relation == "IN") {
        const std::size_t end = text_.find(')', at_);
        for (char c : text_.substr(at_, end - at_)) {
          if (c != ' ') l.value += c;
        }
        at_ = end + 1;
      } else {
        const std::size_t end = text_.find_first_not_of("-+.0123456789e", at_);
        l.value = std::string(text_.substr(at_, end - at_));
        at_ = end == std::string_view::npos ? text_.size() : end;
      }
      return leaf_node(std::move(l));
    }
    ADD_FAILURE() << "no comparison at " << text_.substr(at_);
    at_ = text_.size();
    return leaf_node(std::move(l));
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// --- Both forms of a filter.

std::string json_form(const Filter& filter) {
  json::Document doc;
  doc.view(test_values());
  std::vector<Node> parts;
  json_top_level(translate_filter(doc, filter, FilterForm{kNumbers}), parts);
  return top_level(std::move(parts)).form();
}

std::string sql_form(const Filter& filter) {
  const Result<std::string> sql = translate_filter_sql(filter, kTable);
  if (!sql) return "error: " + sql.error().message;
  return SqlReader(*sql).condition().form();
}

// --- Random trees of what both targets express and simplification keeps:
// no full text, no match_all, no empty junction or list. Numbers only (SQL
// writes texts and booleans in its own way), some past the signed 64-bit
// range on each kind of field, and some "or"s wider than a group.

class Trees {
 public:
  explicit Trees(std::uint64_t seed) : random_(seed) {}

  Filter tree(int depth) {
    if (depth == 0 || below(10) < 4) return condition();
    const std::size_t kind = below(3);
    if (kind == 2) return negate(tree(depth - 1));
    std::vector<Filter> clauses;
    const bool wide = kind == 1 && below(12) == 0;
    wide_ += wide ? 1 : 0;
    const std::size_t n = wide ? 140 + below(200) : 1 + below(4);
    for (std::size_t i = 0; i < n; ++i) clauses.push_back(wide ? condition() : tree(depth - 1));
    if (kind == 0) return Filter{request::And{std::move(clauses)}};
    return Filter{request::Or{std::move(clauses)}};
  }

  // The "or"s made wider than a group so far.
  std::size_t wide() const { return wide_; }

 private:
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

  Value number() {
    switch (below(10)) {
      case 0:
        return Value(1.5);
      case 1:
        return Value(below(2) == 0 ? std::uint64_t{1} << 63 : std::uint64_t{18446744073709551615u});
      default:
        return Value(static_cast<int>(below(13)) - 3);
    }
  }

  Filter condition() {
    constexpr std::string_view kNames[] = {"status", "rank", "tags", "score", "meta.a"};
    constexpr ConditionOp kOps[] = {ConditionOp::eq, ConditionOp::ne,  ConditionOp::gt,     ConditionOp::gte,
                                    ConditionOp::lt, ConditionOp::lte, ConditionOp::in,     ConditionOp::not_in,
                                    ConditionOp::contains};
    const ConditionOp op = kOps[below(std::size(kOps))];
    Value value = number();
    if ((op == ConditionOp::in || op == ConditionOp::not_in) && below(3) != 0) {
      std::vector<Value> items;
      for (std::size_t i = 1 + below(3); i > 0; --i) items.push_back(number());
      value = test_values().array(items);
    }
    return cond(std::string(kNames[below(std::size(kNames))]), op, value);
  }

  std::mt19937_64 random_;
  std::size_t wide_ = 0;
};

TEST(FilterTargets, TheCommonFormReadsWhatEachTextSays) {
  // Written out by hand: the reading of both texts is the truth here.
  const Filter f = all_of(cond("rank", ConditionOp::eq, 1),
                          any_of(cond("tags", ConditionOp::not_in, ints({2, 3})), negate(cond("score", ConditionOp::gt, 4))),
                          all_of(cond("status", ConditionOp::lte, -1)), negate(all_of(cond("rank", ConditionOp::ne, 5))));
  const std::string expected = "and(rank = 1,or(!tags IN 2,3,!score > 4),status <= -1,not(group(!rank = 5)))";
  EXPECT_EQ(json_form(f), expected);
  EXPECT_EQ(sql_form(f), expected);
}

TEST(FilterTargets, RandomTreesComeOutTheSameThroughJsonAndSql) {
  Trees trees(20240531);
  for (int i = 0; i < 400; ++i) {
    const Filter f = trees.tree(5);
    ASSERT_EQ(sql_form(f), json_form(f)) << "tree " << i;
  }
  // The groups of wide "or"s were compared too.
  EXPECT_GT(trees.wide(), 10u);
}

}  // namespace
}  // namespace msp::translate
