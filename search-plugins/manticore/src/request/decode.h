// Decoding a request text into a PluginRequest.
//
// Accepts the object form and the positional array form of every record, skips
// unknown keys, refuses repeated keys, and reports the first fault in text order
// as one message ending in " at line {L} column {C}" (the reader's position where
// reading stopped). The caller adds any prefix. Pure; safe from any thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "request/types.h"

namespace msp::request {

Result<PluginRequest> decode_request(std::string_view text);

}  // namespace msp::request
