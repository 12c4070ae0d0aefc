// Filter translation and the simplification used by the write operations.
//
// Every object built here has one key, so building it with Object::set costs a
// single insertion; values and field names are copied once into the result.

#include "translate/filter.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "translate/bool_query.h"
#include "translate/one_key.h"

namespace msp::translate {
namespace {

using json::Array;
using json::Object;
using json::Value;
using request::ConditionOp;
using request::Filter;

Value must_not(Value clause) { return bool_query("must_not", std::move(clause)); }

// {"match":{F:{"query":Q}}}
Value match_fragment(const std::string& field, Value query) {
  return one_key("match", one_key(field, one_key("query", std::move(query))));
}

// {"equals":{F:V}}, {"in":{F:V}}
Value field_fragment(const char* kind, const std::string& field, Value value) {
  return one_key(kind, one_key(field, std::move(value)));
}

// {"range":{F:{R:V}}}
Value range_fragment(const char* bound, const std::string& field, Value value) {
  return one_key("range", one_key(field, one_key(bound, std::move(value))));
}

Value translate_condition(const request::Condition& c) {
  switch (c.op) {
    case ConditionOp::eq:
    case ConditionOp::contains:
      return field_fragment("equals", c.field, c.value);
    case ConditionOp::ne:
      return must_not(field_fragment("equals", c.field, c.value));
    case ConditionOp::gt:
      return range_fragment("gt", c.field, c.value);
    case ConditionOp::gte:
      return range_fragment("gte", c.field, c.value);
    case ConditionOp::lt:
      return range_fragment("lt", c.field, c.value);
    case ConditionOp::lte:
      return range_fragment("lte", c.field, c.value);
    case ConditionOp::in:
      return field_fragment("in", c.field, c.value);
    case ConditionOp::not_in:
      return must_not(field_fragment("in", c.field, c.value));
    case ConditionOp::exists:
      // "Has a value": the compared value is always null, whatever was given.
      return must_not(field_fragment("equals", c.field, Value(nullptr)));
    case ConditionOp::like:
      return match_fragment(c.field, c.value);
  }
  return Value(Object());  // not reached: the switch covers every operator
}

Array translate_clauses(const std::vector<Filter>& clauses) {
  Array out;
  out.reserve(clauses.size());
  for (const Filter& clause : clauses) out.push_back(translate_filter(clause));
  return out;
}

Value translate_match(const request::Match& m) {
  if (m.fields.size() == 1) return match_fragment(m.fields.front(), Value(m.query));
  Array alternatives;
  alternatives.reserve(m.fields.size());
  for (const std::string& field : m.fields) alternatives.push_back(match_fragment(field, Value(m.query)));
  return bool_query("should", std::move(alternatives));
}

// --- Simplification.

bool is_empty_array(const Value& v) { return v.is_array() && v.as_array().empty(); }

// And folds towards "nothing", Or towards "all"; `absorbing` ends the fold,
// `neutral` clauses are dropped, and no clause left means `neutral`.
template <class Node, class Absorbing, class Neutral>
Simplified simplify_junction(const std::vector<Filter>& clauses) {
  std::vector<Filter> kept;
  kept.reserve(clauses.size());
  for (const Filter& clause : clauses) {
    Simplified s = simplify_filter(clause);
    if (std::holds_alternative<Absorbing>(s)) return Absorbing{};
    if (std::holds_alternative<Neutral>(s)) continue;
    kept.push_back(std::move(std::get<Filter>(s)));
  }
  if (kept.empty()) return Neutral{};
  return Filter{Node{std::move(kept)}};
}

}  // namespace

json::Value translate_filter(const request::Filter& filter) {
  struct Translator {
    Value operator()(const request::Condition& c) const { return translate_condition(c); }
    Value operator()(const request::And& a) const { return bool_query("must", translate_clauses(a.clauses)); }
    Value operator()(const request::Or& o) const { return bool_query("should", translate_clauses(o.clauses)); }
    Value operator()(const request::Not& n) const { return must_not(translate_filter(*n.clause)); }
    Value operator()(const request::Match& m) const { return translate_match(m); }
    Value operator()(const request::MatchAll&) const { return one_key("match_all", Value(Object())); }
  };
  return std::visit(Translator{}, filter.node);
}

// The server reads an empty "in" list, an empty "should" and must_not around
// whole-table parts as "every document"; a write operation must never act on
// such a misreading, so these parts are folded away before translating.
Simplified simplify_filter(const request::Filter& filter) {
  struct Simplifier {
    Simplified operator()(const request::Condition& c) const {
      if (c.op == ConditionOp::in && is_empty_array(c.value)) return SelectsNothing{};
      if (c.op == ConditionOp::not_in && is_empty_array(c.value)) return SelectsAll{};
      return Filter{c};
    }
    Simplified operator()(const request::And& a) const {
      return simplify_junction<request::And, SelectsNothing, SelectsAll>(a.clauses);
    }
    Simplified operator()(const request::Or& o) const {
      return simplify_junction<request::Or, SelectsAll, SelectsNothing>(o.clauses);
    }
    Simplified operator()(const request::Not& n) const {
      Simplified inner = simplify_filter(*n.clause);
      if (std::holds_alternative<SelectsNothing>(inner)) return SelectsAll{};
      if (std::holds_alternative<SelectsAll>(inner)) return SelectsNothing{};
      return Filter{request::Not{std::make_unique<Filter>(std::move(std::get<Filter>(inner)))}};
    }
    Simplified operator()(const request::Match& m) const {
      if (m.fields.empty()) return SelectsNothing{};
      return Filter{m};
    }
    Simplified operator()(const request::MatchAll&) const { return SelectsAll{}; }
  };
  return std::visit(Simplifier{}, filter.node);
}

json::Value write_query(const request::Filter* filter) {
  if (filter == nullptr) return one_key("match_all", Value(Object()));
  Simplified s = simplify_filter(*filter);
  if (std::holds_alternative<SelectsAll>(s)) return one_key("match_all", Value(Object()));
  // The server never stores id 0, so this selects no document.
  if (std::holds_alternative<SelectsNothing>(s)) return one_key("equals", one_key("id", Value(0)));
  return translate_filter(std::get<Filter>(s));
}

}  // namespace msp::translate
