// Filter translation and the simplification used by the write operations.
//
// Every object built here has one key, so it is made already sorted; field
// names and match texts are copied once into the document, condition values
// are placed as they stand.

#include "translate/filter.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "translate/bool_query.h"
#include "translate/one_key.h"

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

Value translate_condition(Document& doc, const request::Condition& c) {
  switch (c.op) {
    case ConditionOp::eq:
    case ConditionOp::contains:
      return field_fragment(doc, "equals", c.field, c.value);
    case ConditionOp::ne:
      return must_not(doc, field_fragment(doc, "equals", c.field, c.value));
    case ConditionOp::gt:
      return range_fragment(doc, "gt", c.field, c.value);
    case ConditionOp::gte:
      return range_fragment(doc, "gte", c.field, c.value);
    case ConditionOp::lt:
      return range_fragment(doc, "lt", c.field, c.value);
    case ConditionOp::lte:
      return range_fragment(doc, "lte", c.field, c.value);
    case ConditionOp::in:
      return field_fragment(doc, "in", c.field, c.value);
    case ConditionOp::not_in:
      return must_not(doc, field_fragment(doc, "in", c.field, c.value));
    case ConditionOp::exists:
      // "Has a value": the compared value is always null, whatever was given.
      return must_not(doc, field_fragment(doc, "equals", c.field, Value(nullptr)));
    case ConditionOp::like:
      return match_fragment(doc, c.field, c.value);
  }
  return empty_object(doc);  // not reached: the switch covers every operator
}

std::vector<Value> translate_clauses(Document& doc, const std::vector<Filter>& clauses) {
  std::vector<Value> out;
  out.reserve(clauses.size());
  for (const Filter& clause : clauses) out.push_back(translate_filter(doc, clause));
  return out;
}

Value translate_match(Document& doc, const request::Match& m) {
  // One copy of the text, viewed by every alternative.
  const Value query = doc.string(m.query);
  if (m.fields.size() == 1) return match_fragment(doc, m.fields.front(), query);
  std::vector<Value> alternatives;
  alternatives.reserve(m.fields.size());
  for (const std::string& field : m.fields) alternatives.push_back(match_fragment(doc, field, query));
  return bool_query(doc, "should", alternatives);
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

json::Value translate_filter(json::Document& doc, const request::Filter& filter) {
  struct Translator {
    Document& doc;
    Value operator()(const request::Condition& c) const { return translate_condition(doc, c); }
    Value operator()(const request::And& a) const { return bool_query(doc, "must", translate_clauses(doc, a.clauses)); }
    Value operator()(const request::Or& o) const {
      return bool_query(doc, "should", translate_clauses(doc, o.clauses));
    }
    Value operator()(const request::Not& n) const { return must_not(doc, translate_filter(doc, *n.clause)); }
    Value operator()(const request::Match& m) const { return translate_match(doc, m); }
    Value operator()(const request::MatchAll&) const { return match_all(doc); }
  };
  return std::visit(Translator{doc}, filter.node);
}

// The server reads an empty "in" list, an empty "should" and must_not around
// whole-table parts as "every document"; a write operation must never act on
// such a misreading, so these parts are folded away before translating.
Simplified simplify_filter(const request::Filter& filter) {
  struct Simplifier {
    Simplified operator()(const request::Condition& c) const {
      if (c.op == ConditionOp::in && is_empty_array(c.value)) return SelectsNothing{};
      if (c.op == ConditionOp::not_in && is_empty_array(c.value)) return SelectsAll{};
      // A condition of its own, viewing the same value (the request's).
      return Filter{request::Condition{c.field, c.op, c.value}};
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

json::Value write_query(json::Document& doc, const request::Filter* filter) {
  if (filter == nullptr) return match_all(doc);
  Simplified s = simplify_filter(*filter);
  if (std::holds_alternative<SelectsAll>(s)) return match_all(doc);
  // The server never stores id 0, so this selects no document.
  if (std::holds_alternative<SelectsNothing>(s)) return one_key(doc, "equals", one_key(doc, "id", Value(0)));
  return translate_filter(doc, std::get<Filter>(s));
}

}  // namespace msp::translate
