// Lookup in the name tables of types.h (operations, condition operators,
// aggregation operations, filter kinds).
//
// Names compare byte for byte, case-sensitively. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace msp::request {

// The index of `name` in `names`, or nullopt.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name);

}  // namespace msp::request
