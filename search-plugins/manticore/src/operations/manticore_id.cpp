// Document id texts to Manticore's numeric ids.
#include "operations/manticore_id.h"

#include <optional>

#include "json/hex_digit.h"
#include "request/unsigned_decimal.h"

namespace msp::operations {
namespace {

constexpr std::uint64_t kLowBits = ~(std::uint64_t{1} << 63);
constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

// Exactly 32 hex digits once every '-' is dropped; the value of the last 16.
std::optional<std::uint64_t> parse_uuid(std::string_view text) {
  int digits = 0;
  std::uint64_t low = 0;
  for (char c : text) {
    if (c == '-') continue;
    const int d = json::hex_digit(c);
    if (d < 0 || ++digits > 32) return std::nullopt;
    // Shifting keeps the last sixteen digits only.
    low = (low << 4) | static_cast<std::uint64_t>(d);
  }
  if (digits != 32) return std::nullopt;
  return low;
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

}  // namespace

std::uint64_t manticore_id(std::string_view id) {
  if (auto decimal = request::parse_unsigned_decimal(id)) return *decimal;
  if (auto uuid = parse_uuid(id)) return *uuid & kLowBits;
  return fnv1a(id) & kLowBits;
}

}  // namespace msp::operations
