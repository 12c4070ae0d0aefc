// UTF-8 checking of texts that cross the C boundary.
//
// Fails with "invalid utf-8 sequence of {n} bytes from index {i}" where a broken
// sequence starts at byte i and n is its length as far as it was valid (at least
// 1), or "incomplete utf-8 byte sequence from index {i}" where the text ends
// inside a sequence that was valid so far. Pure; safe from any thread.
#pragma once

#include <string_view>

#include "base/result.h"

namespace msp::json {

Status check_utf8(std::string_view text);

}  // namespace msp::json
