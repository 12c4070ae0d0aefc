// The name tables of the request's enumerations (operations, condition
// operators, filter kinds, aggregation operations), each indexed by its
// enumerator, and lookup in them.
//
// Names compare byte for byte, case-sensitively. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "request/types.h"

namespace msp::request {

// The JSON names of the operations, indexed by Operation.
std::span<const std::string_view> operation_names();
// Indexed by ConditionOp.
std::span<const std::string_view> condition_op_names();
// Indexed by the kind's index in Filter::node.
std::span<const std::string_view> filter_kind_names();
// Indexed by AggregationOp.
std::span<const std::string_view> aggregation_op_names();
std::string_view name_of(AggregationOp operation);

// The index of `name` in `names`, or nullopt.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name);

}  // namespace msp::request
