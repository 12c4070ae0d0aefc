// Filter trees as SQL conditions.
//
// The server accepts one MATCH() in a WHERE clause, and only as a part of its
// top-level AND; every other part is an attribute condition, combined freely
// with AND, OR and NOT in parentheses. A wide OR is grouped as the JSON
// "should" is (widest_or.h).
#include "translate/filter_sql.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "translate/filter.h"
#include "translate/signed_range.h"
#include "translate/widest_or.h"

namespace msp::translate {
namespace {

using request::ConditionOp;
using request::Filter;

// The server never stores id 0.
constexpr std::string_view kNoDocument = "`id` = 0";
constexpr std::string_view kEveryDocument = "`id` != 0";

const char* const kNestedFullText = "grouped aggregate: full text under \"or\" or \"not\" cannot be expressed in SQL";
const char* const kSecondFullText = "grouped aggregate: more than one full-text part cannot be expressed in SQL";

bool is_full_text(const Filter& filter) {
  if (std::holds_alternative<request::Match>(filter.node)) return true;
  const auto* c = std::get_if<request::Condition>(&filter.node);
  return c != nullptr && c->op == ConditionOp::like;
}

// The parts of the top-level AND chain, nested ANDs opened.
void conjuncts(const Filter& filter, std::vector<const Filter*>& out) {
  if (const auto* a = std::get_if<request::And>(&filter.node)) {
    for (const Filter& clause : a->clauses) conjuncts(clause, out);
  } else {
    out.push_back(&filter);
  }
}

std::string_view comparison(ConditionOp op) {
  switch (op) {
    case ConditionOp::eq:
    case ConditionOp::contains:
      return " = ";
    case ConditionOp::ne:
      return " != ";
    case ConditionOp::gt:
      return " > ";
    case ConditionOp::gte:
      return " >= ";
    case ConditionOp::lt:
      return " < ";
    case ConditionOp::lte:
      return " <= ";
    case ConditionOp::in:
      return " IN (";
    case ConditionOp::not_in:
      return " NOT IN (";
    case ConditionOp::exists:
    case ConditionOp::like:
      break;
  }
  return {};
}

class SqlWriter {
 public:
  explicit SqlWriter(const SqlTable& table) : table_(table) {}

  // The MATCH() of a full-text part: @(fields) "words"/1.
  Status match(const Filter& filter, std::string& out) const {
    std::string query = "@(";
    const auto add_field = [&](std::string_view field, bool first) -> Status {
      if (std::find(table_.fields.begin(), table_.fields.end(), field) == table_.fields.end()) {
        return fail(unknown_field(table_, field));
      }
      if (!first) query.push_back(',');
      query.append(field);
      return {};
    };
    std::string_view words;
    if (const auto* m = std::get_if<request::Match>(&filter.node)) {
      // simplify_filter leaves no match without fields.
      for (std::size_t i = 0; i < m->fields.size(); ++i) {
        if (auto added = add_field(m->fields[i], i == 0); !added) return added;
      }
      words = m->query;
    } else {
      const auto& c = std::get<request::Condition>(filter.node);
      if (!c.value.is_string()) {
        return fail("grouped aggregate: the \"like\" value of `" + c.field + "` is not a text");
      }
      if (auto added = add_field(c.field, true); !added) return added;
      words = c.value.as_string();
    }
    query.append(") ");
    query.append(full_text_words(words));
    out.append("MATCH(");
    if (auto quoted = append_sql_string(out, query); !quoted) return quoted;
    out.push_back(')');
    return {};
  }

  // An attribute condition, or an AND, OR or NOT of them.
  Status boolean(const Filter& filter, std::string& out) const {
    if (is_full_text(filter)) return fail(kNestedFullText);
    if (const auto* c = std::get_if<request::Condition>(&filter.node)) return condition(*c, out);
    if (const auto* a = std::get_if<request::And>(&filter.node)) return junction(a->clauses, " AND ", 0, out);
    if (const auto* o = std::get_if<request::Or>(&filter.node)) {
      return junction(o->clauses, " OR ", or_group_levels(o->clauses.size()), out);
    }
    if (const auto* n = std::get_if<request::Not>(&filter.node)) {
      out.append("NOT (");
      if (auto inner = boolean(*n->clause, out); !inner) return inner;
      out.push_back(')');
      return {};
    }
    // match_all: simplify_filter folds it away.
    out.append(kEveryDocument);
    return {};
  }

 private:
  // The clauses joined, in parentheses, and in `levels` levels of groups
  // within them (widest_or.h): a clause is preceded by the opening of every
  // group it starts and followed by the closing of every group it ends.
  Status junction(const std::vector<Filter>& clauses, std::string_view joiner, std::size_t levels,
                  std::string& out) const {
    out.push_back('(');
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      if (i != 0) out.append(joiner);
      for (std::size_t level = 0, size = kWidestOr; level < levels; ++level, size *= kWidestOr) {
        if (i % size == 0) out.push_back('(');
      }
      if (auto part = boolean(clauses[i], out); !part) return part;
      for (std::size_t level = 0, size = kWidestOr; level < levels; ++level, size *= kWidestOr) {
        if ((i + 1) % size == 0 || i + 1 == clauses.size()) out.push_back(')');
      }
    }
    out.push_back(')');
    return {};
  }

  Status condition(const request::Condition& c, std::string& out) const {
    if (c.op == ConditionOp::exists) return fail("grouped aggregate: \"exists\" cannot be expressed in SQL");
    const std::optional<std::string> field = sql_field(table_, c.field);
    if (!field) return fail(unknown_field(table_, c.field));
    // Lists a held condition makes live while the condition is written.
    json::Document lists;
    const HeldCondition held = held_condition(lists, c, table_.numbers);
    if (held.truth == HeldCondition::Truth::nothing) {
      out.append(kNoDocument);
      return {};
    }
    if (held.truth == HeldCondition::Truth::everything) {
      out.append(kEveryDocument);
      return {};
    }
    out.append(*field);
    out.append(comparison(held.op));
    if (held.op != ConditionOp::in && held.op != ConditionOp::not_in) return append_sql_scalar(out, held.value, c.field);
    // A single value stands for a list of one, as the JSON "in" takes it.
    const std::span<const json::Value> items =
        held.value.is_array() ? held.value.as_array() : std::span<const json::Value>(&held.value, 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) out.append(", ");
      if (auto item = append_sql_scalar(out, items[i], c.field); !item) return item;
    }
    out.push_back(')');
    return {};
  }

  const SqlTable& table_;
};

}  // namespace

Result<std::string> translate_filter_sql(const request::Filter& filter, const SqlTable& table) {
  const Simplified simplified = simplify_filter(filter);
  if (std::holds_alternative<SelectsAll>(simplified)) return std::string();
  if (std::holds_alternative<SelectsNothing>(simplified)) return std::string(kNoDocument);

  std::vector<const Filter*> parts;
  conjuncts(std::get<Filter>(simplified), parts);
  const SqlWriter writer(table);
  std::string out;
  const auto full_text = std::find_if(parts.begin(), parts.end(), [](const Filter* f) { return is_full_text(*f); });
  if (full_text != parts.end()) {
    if (std::find_if(full_text + 1, parts.end(), [](const Filter* f) { return is_full_text(*f); }) != parts.end()) {
      return fail(kSecondFullText);
    }
    if (auto written = writer.match(**full_text, out); !written) return propagate(written);
  }
  for (const Filter* part : parts) {
    if (is_full_text(*part)) continue;
    if (!out.empty()) out.append(" AND ");
    if (auto written = writer.boolean(*part, out); !written) return propagate(written);
  }
  return out;
}

}  // namespace msp::translate
