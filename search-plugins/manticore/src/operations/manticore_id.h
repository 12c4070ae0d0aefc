// Mapping a document id text to Manticore's unsigned 64-bit document id:
// a decimal number as itself, a UUID by its last 16 hex digits, anything else by
// its FNV-1a hash; bit 63 cleared for the last two. Pure; never fails.
#pragma once

#include <cstdint>
#include <string_view>

namespace msp::operations {

std::uint64_t manticore_id(std::string_view id);

}  // namespace msp::operations
