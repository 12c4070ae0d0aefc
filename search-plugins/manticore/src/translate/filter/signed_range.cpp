// The kinds of fields, and each condition's reading on them.
#include "translate/filter/signed_range.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace msp::translate {
namespace {

using json::Value;
using request::ConditionOp;
using Truth = HeldCondition::Truth;

constexpr std::uint64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

bool past_signed_range(const Value& v) { return v.is_unsigned() && v.as_unsigned() > kInt64Max; }

enum class Kind { integers, integer_sets, floats, other };

bool listed(NumberFields::Names names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Kind kind_of(const NumberFields& numbers, std::string_view field) {
  if (std::any_of(numbers.integers.begin(), numbers.integers.end(),
                  [&](NumberFields::Names names) { return listed(names, field); })) {
    return Kind::integers;
  }
  if (listed(numbers.integer_sets, field)) return Kind::integer_sets;
  if (listed(numbers.floats, field) || listed(numbers.json, field.substr(0, field.find('.')))) return Kind::floats;
  return Kind::other;
}

Value as_double(const Value& v) { return past_signed_range(v) ? Value(static_cast<double>(v.as_unsigned())) : v; }

}  // namespace

HeldCondition held_condition(const request::Condition& c, const NumberFields& numbers) {
  const HeldCondition as_written{Truth::compare, c.op, c.value, std::nullopt};
  if (c.op == ConditionOp::exists || c.op == ConditionOp::like) return as_written;
  const bool is_list = (c.op == ConditionOp::in || c.op == ConditionOp::not_in) && c.value.is_array();
  const std::span<const Value> items = is_list ? c.value.as_array() : std::span<const Value>(&c.value, 1);
  if (std::none_of(items.begin(), items.end(), past_signed_range)) return as_written;

  const Kind kind = kind_of(numbers, c.field);
  if (kind == Kind::other) return as_written;
  if (kind == Kind::floats) {
    if (!is_list) return {Truth::compare, c.op, as_double(c.value), std::nullopt};
    std::vector<Value> doubles(items.size());
    std::transform(items.begin(), items.end(), doubles.begin(), as_double);
    return {Truth::compare, c.op, Value(), std::move(doubles)};
  }

  // No value of the column equals the value, and every one is below it.
  switch (c.op) {
    case ConditionOp::in:
    case ConditionOp::not_in: {
      const Truth none_left = c.op == ConditionOp::in ? Truth::nothing : Truth::everything;
      std::vector<Value> kept;
      std::copy_if(items.begin(), items.end(), std::back_inserter(kept), [](const Value& v) { return !past_signed_range(v); });
      if (kept.empty()) return {none_left, c.op, Value(), std::nullopt};
      return {Truth::compare, c.op, Value(), std::move(kept)};
    }
    case ConditionOp::ne:
      return {Truth::everything, c.op, Value(), std::nullopt};
    case ConditionOp::lt:
    case ConditionOp::lte:
      if (kind == Kind::integers) return {Truth::everything, c.op, Value(), std::nullopt};
      // A set holds for any element: every element is below the bound.
      return {Truth::compare, ConditionOp::lte, Value(kInt64Max), std::nullopt};
    case ConditionOp::eq:
    case ConditionOp::contains:
    case ConditionOp::gt:
    case ConditionOp::gte:
      return {Truth::nothing, c.op, Value(), std::nullopt};
    case ConditionOp::exists:  // compare no value: written as they stand above
    case ConditionOp::like:
    case ConditionOp::kCount:
      break;
  }
  return as_written;
}

}  // namespace msp::translate
