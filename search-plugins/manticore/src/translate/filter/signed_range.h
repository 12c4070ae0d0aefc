// Conditions whose value lies past the signed 64-bit range (an integer from
// 2^63 on, or such an item of an "in" or "not_in" list), written as what
// they mean on the field's kind (filter_form.h); every other condition is
// written as it stands. The walk of a filter into its targets takes every
// condition from here (filter_target.h). Pure; safe from any number of
// threads.
#pragma once

#include <optional>
#include <vector>

#include "json/value.h"
#include "request/types.h"
#include "translate/filter/filter_form.h"

namespace msp::translate {

struct HeldCondition {
  // A comparison of the field, or a truth that needs none.
  enum class Truth { compare, nothing, everything };
  Truth truth = Truth::compare;
  request::ConditionOp op = request::ConditionOp::eq;  // for compare
  json::Value value;                                   // for compare, unless a list replaces it
  std::optional<std::vector<json::Value>> list;       // for compare: the items of a list made anew
};

// The condition as written: its own operator and value, or on an integer
// column its truth ("eq", "contains", "gt", "gte" nothing; "ne", and "lt",
// "lte" on a column of single integers, everything; "lt" and "lte" on a set
// column "lte 2^63 - 1", any element; "in" and "not_in" without the values
// past the range, and with none left nothing and everything), on a FLOAT or
// JSON field the values past the range as doubles. Kept values stay views of
// the condition's.
HeldCondition held_condition(const request::Condition& condition, const NumberFields& numbers);

}  // namespace msp::translate
