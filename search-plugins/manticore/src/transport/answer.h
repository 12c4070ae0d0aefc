// Examining a received answer: the status code and the whole body become the
// parsed JSON value or a failure.
//
// The body must hold exactly one JSON value (whitespace around it allowed),
// whatever the status; otherwise "error decoding response body". A parsed
// answer fails with "Manticore HTTP {code} {reason}: {answer written compactly}"
// when the status lies outside 200-299 or when it is an object whose top-level
// "error" member is a non-empty string. Anything else is returned unchanged.
//
// Pure function; safe from any number of threads.
#pragma once

#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace msp::transport {

Result<json::Value> examine_answer(long status, std::string_view body);

}  // namespace msp::transport
