// Reading a text as an unsigned decimal number: an optional single leading
// '+', then one or more ASCII digits (leading zeros allowed) and nothing else,
// of value at most 2^64 - 1. The one rule for cursors (effective_offset) and
// for numeric document ids (manticore_id). Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace msp::request {

// The value, or nullopt when the text is not such a number.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace msp::request
