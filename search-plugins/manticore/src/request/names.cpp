// The JSON names of the request's enumerations, one table each, indexed by
// the enumeration.

#include "request/names.h"

#include "base/enum_table.h"
#include "request/types.h"

namespace msp::request {

namespace {

constexpr EnumTable<Operation, std::string_view> kOperationNames{{
    "describe", "ping", "ensure_schema", "schema_status", "upsert", "patch", "get", "search",
    "query", "scan", "count", "aggregate", "delete", "delete_by_query", "truncate",
}};

constexpr EnumTable<ConditionOp, std::string_view> kConditionOpNames{{
    "eq", "ne", "gt", "gte", "lt", "lte", "in", "not_in", "contains", "exists", "like",
}};

constexpr EnumTable<AggregationOp, std::string_view> kAggregationOpNames{{
    "count", "count_distinct", "sum", "avg", "min", "max",
}};

// Indexed like the alternatives of Filter::node.
constexpr std::string_view kFilterKindNames[] = {
    "condition", "and", "or", "not", "match", "match_all",
};
static_assert(std::size(kFilterKindNames) == std::variant_size_v<decltype(Filter::node)>);

}  // namespace

std::span<const std::string_view> operation_names() { return kOperationNames.entries(); }

std::span<const std::string_view> condition_op_names() { return kConditionOpNames.entries(); }

std::span<const std::string_view> aggregation_op_names() { return kAggregationOpNames.entries(); }

std::string_view name_of(AggregationOp operation) { return kAggregationOpNames[operation]; }

std::span<const std::string_view> filter_kind_names() { return kFilterKindNames; }

std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace msp::request
