#include "operations/scroll_scan.h"

#include <string_view>
#include <utility>

#include "json/document.h"
#include "json/writer.h"
#include "operations/refusal.h"
#include "request/unsigned_decimal.h"
#include "json/one_key.h"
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
  json::Document refusal;
  const std::string text = "unable to decode BASE64: " + *query.cursor;
  refusal.set_root(json::one_key(refusal, "error", refusal.string(text)));
  if (is_refusal(failure, 400, refusal.root())) return PluginError{not_a_token(*query.cursor)};
  return failure;
}

PluginError scroll_without_token() {
  return PluginError{
      "scan: the server gave no scroll token for a full page, so the scan cannot go on after it (a server "
      "without scroll scans with \"scan_cursor\": \"offset\")"};
}

}  // namespace msp::operations
