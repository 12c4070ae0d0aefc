// Examining a received answer: the status code and the whole body become the
// parsed JSON document or a failure.
//
// The body must hold exactly one JSON value (whitespace around it allowed),
// whatever the status; otherwise "error decoding response body", a decoding
// failure. A parsed answer is refused when the status lies outside 200-299
// or when it is an object whose top-level "error" member is a non-empty
// string: a refusal failure "Manticore HTTP {code} {reason}: {answer written
// compactly}" that keeps the status and the answer. Anything else is
// returned as read.
// The body is moved in and kept by the document: an answer of many MiB is
// neither copied nor its strings allocated one by one.
//
// Reading a body may take at most `answer_memory_budget(body size)` bytes
// beyond the body itself (the document and the reader's working memory): four
// times the body, at least 16 MiB, never more than the ceiling. Past it the
// body fails like an unreadable one, "error decoding response body", so an
// answer of many tiny values cannot cost many times its size.
//
// Pure functions; safe from any number of threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/document.h"

namespace msp::transport {

std::size_t answer_memory_budget(std::size_t body_bytes, std::size_t ceiling);
// A status in 200-299: the answer is checked for an error text only.
constexpr bool is_success(long status) { return status >= 200 && status <= 299; }

// The body as a document; "error decoding response body" when it is not one
// JSON value or would pass the memory budget. With `name_cause` the text goes
// on with the cause, naming the answer's status: ": HTTP 500 answer is not one
// JSON value (expected value at line 1 column 1)", ": HTTP 204 answer with an
// empty body".
Result<json::Document> read_answer(std::string body, std::size_t memory_budget, bool name_cause = false,
                                   long status = 0);
// The failure of a body that is not one JSON value, `cause` the reader's
// message: the text read_answer gives.
PluginError undecodable(bool name_cause, long status, bool empty, std::string_view cause);
// Whether check_answer fails the answer: a status outside 200-299, or an
// object whose top-level "error" is a non-empty string.
bool is_refusal(long status, const json::Value& answer);
// The status and the parsed answer: the answer, or its refusal_failure.
Result<json::Document> check_answer(long status, json::Document answer);
// The refusal of an answer that is_refusal: its failure_message, the status
// and the answer, which the failure keeps (moved in, or copied from a value
// of a document that lives on elsewhere).
PluginError refusal_failure(long status, json::Document answer);
PluginError refusal_failure(long status, const json::Value& answer);

// The failure text of a parsed answer: "Manticore HTTP {code} {reason}: {answer}".
std::string failure_message(long status, const json::Value& answer);

}  // namespace msp::transport
