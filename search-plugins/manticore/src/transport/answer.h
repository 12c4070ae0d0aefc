// Examining a received answer: the status code and the whole body become the
// parsed JSON document or a failure.
//
// The body must hold exactly one JSON value (whitespace around it allowed),
// whatever the status; otherwise "error decoding response body". A parsed
// answer fails with "Manticore HTTP {code} {reason}: {answer written compactly}"
// when the status lies outside 200-299 or when it is an object whose top-level
// "error" member is a non-empty string. Anything else is returned as read.
// The body is moved in and kept by the document: an answer of many MiB is
// neither copied nor its strings allocated one by one.
//
// Pure function; safe from any number of threads.
#pragma once

#include <string>

#include "base/result.h"
#include "json/document.h"

namespace msp::transport {

Result<json::Document> examine_answer(long status, std::string body);

// The failure text of a parsed answer: "Manticore HTTP {code} {reason}: {answer}".
std::string failure_message(long status, const json::Value& answer);

}  // namespace msp::transport
