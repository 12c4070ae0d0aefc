// One exchange recorded from a real Manticore server (a file of
// tests/data/manticore-answers/): the request it was sent and the answer it
// gave, for servers that replay a whole recorded conversation.
//
// A file holds "### REQUEST: METHOD TARGET  (Content-Type: ...)", optional
// "### HEADER: Name: value" lines (headers the request carried beside the
// usual ones), an optional one-line "### BODY: ..." or an NDJSON body,
// "### BODY (N lines, each ending in a newline):" followed by its N lines,
// and, after "### RESPONSE:", the answer's bytes.
// Plain data; thread-compatible.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback_server.h"

namespace msp::testing {

struct RecordedExchange {
  std::string file;  // where it was read from
  std::string method;
  std::string target;
  std::string body;  // empty when the request had none
  std::vector<std::pair<std::string, std::string>> headers;  // from "### HEADER:" lines, names lower-cased
  Reply reply;

  // The value of the first "### HEADER:" named `name` (lower case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// The exchange recorded at `path`, or nullopt with `error` set when the file
// cannot be read or is not of that form (an NDJSON body shown in part, with
// fewer lines than it says, is not).
std::optional<RecordedExchange> read_exchange(const std::string& path, std::string& error);

// The exchange recorded in tests/data/manticore-answers/<file>; a failure of
// the running test (and an empty exchange) when it cannot be read.
RecordedExchange recorded_exchange(std::string_view file);

// Whether `request` is the recorded one: method, target and body alike.
bool is_recorded_request(const RecordedExchange& exchange, const RecordedRequest& request);

}  // namespace msp::testing
