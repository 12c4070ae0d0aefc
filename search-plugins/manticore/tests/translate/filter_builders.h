// Short builders for filter trees in tests: cond("status", eq, "active"),
// all_of(...), any_of(...), negate(...), match({...}, "q"), match_all(), and
// condition values such as ints({1, 2}); table(...) of cases that hold them.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/document.h"
#include "json/value.h"
#include "request/types.h"

namespace msp::testing {

using request::ConditionOp;
using request::Filter;

inline Filter cond(std::string field, ConditionOp op, json::Value value) {
  return Filter{request::Condition{std::move(field), op, value}};
}

// A table of cases that hold filters, which move only (a braced list would
// copy them): its element type is the first case's.
template <class C, class... Rest>
std::vector<std::decay_t<C>> table(C&& first, Rest&&... rest) {
  std::vector<std::decay_t<C>> out;
  out.reserve(1 + sizeof...(rest));
  out.push_back(std::forward<C>(first));
  (out.push_back(std::forward<Rest>(rest)), ...);
  return out;
}

template <class... F>
std::vector<Filter> clauses(F&&... f) {
  std::vector<Filter> out;
  (out.push_back(std::forward<F>(f)), ...);
  return out;
}

template <class... F>
Filter all_of(F&&... f) {
  return Filter{request::And{clauses(std::forward<F>(f)...)}};
}

template <class... F>
Filter any_of(F&&... f) {
  return Filter{request::Or{clauses(std::forward<F>(f)...)}};
}

inline Filter negate(Filter f) { return Filter{request::Not{std::make_unique<Filter>(std::move(f))}}; }

inline Filter match(std::vector<std::string> fields, std::string query) {
  return Filter{request::Match{std::move(fields), std::move(query)}};
}

inline Filter match_all() { return Filter{request::MatchAll{}}; }

// The storage of the values the builders make: it lives as long as the test
// program, since filters in tables of cases view their values.
inline json::Document& test_values() {
  static json::Document values;
  return values;
}

inline json::Value ints(std::vector<int> values) {
  const std::vector<json::Value> items(values.begin(), values.end());
  return test_values().array(items);
}

}  // namespace msp::testing
