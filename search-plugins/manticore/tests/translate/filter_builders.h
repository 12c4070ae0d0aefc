// Short builders for filter trees in tests: cond("status", eq, "active"),
// all_of(...), any_of(...), negate(...), match({...}, "q"), match_all().
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "request/types.h"

namespace msp::testing {

using request::ConditionOp;
using request::Filter;

inline Filter cond(std::string field, ConditionOp op, json::Value value) {
  return Filter{request::Condition{std::move(field), op, std::move(value)}};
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

inline json::Value ints(std::vector<int> values) {
  json::Array out;
  for (int v : values) out.emplace_back(v);
  return json::Value(std::move(out));
}

}  // namespace msp::testing
