#include "operations/scroll_scan.h"

#include <string_view>
#include <utility>

#include "json/value.h"
#include "json/writer.h"
#include "operations/refusal.h"
#include "request/unsigned_decimal.h"
#include "translate/body/scroll_token.h"

namespace msp::operations {
namespace {

// "scan: the cursor <cursor as a JSON string> <what>".
std::string cursor_message(std::string_view cursor, std::string_view what) {
  std::string message = "scan: the cursor ";
  json::write_string(cursor, message);
  message += what;
  return message;
}

std::string not_a_token(std::string_view cursor) {
  return cursor_message(cursor,
                        " is not a scroll token of the server (\"scan_cursor\": \"scroll\"): pass back a page's "
                        "next_cursor as it came, or start without a cursor");
}

}  // namespace

std::optional<std::string> scroll_scan_refusal(const request::Query& query) {
  if (query.random) {
    return "scan: \"random\" cannot be scrolled: the server's scroll continues after the last document's sort "
           "values, of which a random order has none (\"scan_cursor\": \"scroll\")";
  }
  if (!query.cursor || translate::is_scroll_token(*query.cursor)) return std::nullopt;
  if (request::parse_unsigned_decimal(*query.cursor)) {
    return cursor_message(*query.cursor,
                          " is an offset, but this handle scans by scroll token (\"scan_cursor\": \"scroll\"): "
                          "start without a cursor and pass back each page's next_cursor");
  }
  return not_a_token(*query.cursor);
}

PluginError scroll_scan_failure(PluginError failure, const request::Query& query) {
  if (!query.cursor) return failure;
  const json::Value* error = sole_error(failure, 400);
  if (error == nullptr || !error->is_string()) return failure;
  constexpr std::string_view kUndecodable = "unable to decode BASE64: ";
  const std::string_view said = error->as_string();
  if (!said.starts_with(kUndecodable) || said.substr(kUndecodable.size()) != *query.cursor) return failure;
  return std::move(failure).reworded(not_a_token(*query.cursor));
}

PluginError scroll_without_token() {
  return PluginError::decoding(
      "scan: the server gave no scroll token for a full page, so the scan cannot go on after it (a server "
      "without scroll scans with \"scan_cursor\": \"offset\")");
}

}  // namespace msp::operations
