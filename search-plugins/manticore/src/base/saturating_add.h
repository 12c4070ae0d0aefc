// Unsigned 64-bit addition that stops at the largest value instead of wrapping:
// page ends, match windows and cursors are sums of a request's offset and
// limit, which may each be as large as 2^64 - 1. Pure; constexpr.
#pragma once

#include <cstdint>
#include <limits>

namespace msp {

// a + b, or 2^64 - 1 when the sum does not fit.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace msp
