// Filter translation and the simplification used by the write operations.
//
// Every object built here has one key, so it is made already sorted; field
// names and match texts are copied once into the document, condition values
// are placed as they stand.

#include "translate/filter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "translate/bool_query.h"
#include "translate/one_key.h"
#include "translate/signed_range.h"

namespace msp::translate {
namespace {

using json::Document;
using json::Value;
using request::ConditionOp;
using request::Filter;

Value must_not(Document& doc, Value clause) { return bool_query(doc, "must_not", clause); }

Value match_all(Document& doc) { return one_key(doc, "match_all", empty_object(doc)); }

// {"match":{F:{"query":Q}}}
Value match_fragment(Document& doc, std::string_view field, Value query) {
  return one_key(doc, "match", one_key(doc, field, one_key(doc, "query", query)));
}

// {"equals":{F:V}}, {"in":{F:V}}
Value field_fragment(Document& doc, std::string_view kind, std::string_view field, Value value) {
  return one_key(doc, kind, one_key(doc, field, value));
}

// {"range":{F:{R:V}}}
Value range_fragment(Document& doc, std::string_view bound, std::string_view field, Value value) {
  return one_key(doc, "range", one_key(doc, field, one_key(doc, bound, value)));
}

// {"equals":{"id":0}}: the server never stores id 0, so this selects no
// document; under must_not it selects every one.
Value no_document(Document& doc) { return one_key(doc, "equals", one_key(doc, "id", Value(0))); }

// The value an "equals" compares with, in the form's booleans.
Value equals_value(const Value& v, EqualsBooleans booleans) {
  if (booleans == EqualsBooleans::as_numbers && v.is_bool()) return Value(std::uint64_t{v.as_bool() ? 1u : 0u});
  return v;
}

Value translate_condition(Document& doc, const request::Condition& c, const FilterForm& form) {
  const HeldCondition held = held_condition(doc, c, form.numbers);
  if (held.truth == HeldCondition::Truth::nothing) return no_document(doc);
  if (held.truth == HeldCondition::Truth::everything) return must_not(doc, no_document(doc));
  const Value v = held.value;
  switch (held.op) {
    case ConditionOp::eq:
    case ConditionOp::contains:
      return field_fragment(doc, "equals", c.field, equals_value(v, form.booleans));
    case ConditionOp::ne:
      return must_not(doc, field_fragment(doc, "equals", c.field, equals_value(v, form.booleans)));
    case ConditionOp::gt:
      return range_fragment(doc, "gt", c.field, v);
    case ConditionOp::gte:
      return range_fragment(doc, "gte", c.field, v);
    case ConditionOp::lt:
      return range_fragment(doc, "lt", c.field, v);
    case ConditionOp::lte:
      return range_fragment(doc, "lte", c.field, v);
    case ConditionOp::in:
      return field_fragment(doc, "in", c.field, v);
    case ConditionOp::not_in:
      return must_not(doc, field_fragment(doc, "in", c.field, v));
    case ConditionOp::exists:
      // "Has a value": the compared value is always null, whatever was given.
      return must_not(doc, field_fragment(doc, "equals", c.field, Value(nullptr)));
    case ConditionOp::like:
      return match_fragment(doc, c.field, v);
  }
  return empty_object(doc);  // not reached: the switch covers every operator
}

// The nested filters of a node, in order (none for the leaves).
std::span<const Filter> clauses_of(const Filter& filter) {
  if (const auto* a = std::get_if<request::And>(&filter.node)) return a->clauses;
  if (const auto* o = std::get_if<request::Or>(&filter.node)) return o->clauses;
  if (const auto* n = std::get_if<request::Not>(&filter.node)) return {n->clause.get(), 1};
  return {};
}

// Visits every node of a tree after its clauses, without recursion (a
// filter's depth costs no stack): `finish(node, results)` gets the results of
// the node's clauses in order and gives the node's.
template <class R, class Finish>
R post_order(const Filter& root, Finish finish) {
  // A lone condition, the commonest filter, needs no stacks.
  if (clauses_of(root).empty()) return finish(root, std::span<R>());
  struct Frame {
    const Filter* node;
    std::size_t next;  // the next clause to visit
    std::size_t base;  // where the clauses' results start
  };
  std::vector<Frame> frames{{&root, 0, 0}};
  std::vector<R> results;
  while (!frames.empty()) {
    const Frame top = frames.back();
    const std::span<const Filter> clauses = clauses_of(*top.node);
    if (top.next < clauses.size()) {
      ++frames.back().next;
      frames.push_back(Frame{&clauses[top.next], 0, results.size()});
      continue;
    }
    frames.pop_back();
    R result = finish(*top.node, std::span<R>(results.data() + top.base, results.size() - top.base));
    results.resize(top.base);
    results.push_back(std::move(result));
  }
  return std::move(results.back());
}

Value translate_match(Document& doc, const request::Match& m) {
  // One copy of the text, viewed by every alternative.
  const Value query = doc.string(m.query);
  if (m.fields.size() == 1) return match_fragment(doc, m.fields.front(), query);
  std::vector<Value> alternatives;
  alternatives.reserve(m.fields.size());
  for (const std::string& field : m.fields) alternatives.push_back(match_fragment(doc, field, query));
  return any_of_query(doc, alternatives);
}

// --- Simplification.

bool is_empty_array(const Value& v) { return v.is_array() && v.as_array().empty(); }

// And folds towards "nothing", Or towards "all": an `Absorbing` clause
// decides, `Neutral` clauses are dropped, and no clause left means `Neutral`.
template <class Node, class Absorbing, class Neutral>
Simplified simplify_junction(std::span<Simplified> clauses) {
  std::vector<Filter> kept;
  kept.reserve(clauses.size());
  for (Simplified& s : clauses) {
    if (std::holds_alternative<Absorbing>(s)) return Absorbing{};
    if (std::holds_alternative<Neutral>(s)) continue;
    kept.push_back(std::move(std::get<Filter>(s)));
  }
  if (kept.empty()) return Neutral{};
  return Filter{Node{std::move(kept)}};
}

}  // namespace

json::Value translate_filter(json::Document& doc, const request::Filter& filter, const FilterForm& form) {
  return post_order<Value>(filter, [&doc, &form](const Filter& node, std::span<Value> clauses) -> Value {
    switch (node.node.index()) {
      case 0:
        return translate_condition(doc, std::get<request::Condition>(node.node), form);
      case 1:
        return bool_query(doc, "must", clauses);
      case 2:
        return any_of_query(doc, clauses);
      case 3:
        return must_not(doc, clauses[0]);
      case 4:
        return translate_match(doc, std::get<request::Match>(node.node));
      default:
        return match_all(doc);
    }
  });
}

// The server reads an empty "in" list, an empty "should" and must_not around
// whole-table parts as "every document"; a write operation must never act on
// such a misreading, so these parts are folded away before translating.
Simplified simplify_filter(const request::Filter& filter) {
  return post_order<Simplified>(filter, [](const Filter& node, std::span<Simplified> clauses) -> Simplified {
    switch (node.node.index()) {
      case 0: {
        const auto& c = std::get<request::Condition>(node.node);
        if (c.op == ConditionOp::in && is_empty_array(c.value)) return SelectsNothing{};
        if (c.op == ConditionOp::not_in && is_empty_array(c.value)) return SelectsAll{};
        // A condition of its own, viewing the same value (the request's).
        return Filter{request::Condition{c.field, c.op, c.value}};
      }
      case 1:
        return simplify_junction<request::And, SelectsNothing, SelectsAll>(clauses);
      case 2:
        return simplify_junction<request::Or, SelectsAll, SelectsNothing>(clauses);
      case 3: {
        Simplified& inner = clauses[0];
        if (std::holds_alternative<SelectsNothing>(inner)) return SelectsAll{};
        if (std::holds_alternative<SelectsAll>(inner)) return SelectsNothing{};
        return Filter{request::Not{std::make_unique<Filter>(std::move(std::get<Filter>(inner)))}};
      }
      case 4: {
        const auto& m = std::get<request::Match>(node.node);
        if (m.fields.empty()) return SelectsNothing{};
        return Filter{m};
      }
      default:
        return SelectsAll{};
    }
  });
}

json::Value write_query(json::Document& doc, const request::Filter* filter, const FilterForm& form) {
  if (filter == nullptr) return match_all(doc);
  Simplified s = simplify_filter(*filter);
  if (std::holds_alternative<SelectsAll>(s)) return match_all(doc);
  if (std::holds_alternative<SelectsNothing>(s)) return no_document(doc);
  return translate_filter(doc, std::get<Filter>(s), form);
}

}  // namespace msp::translate
