// What a scan by the server's scroll ("scan_cursor": "scroll") refuses, and
// the failures it gives: a random order (the server continues after the last
// document's sort values, which a random order has none of) and a cursor
// that is not a scroll token (an offset of a scan by offset, or any other
// text) are refused before anything is sent; the server's own refusal of a
// token it cannot decode, and a full page without a token, fail the scan with
// a message that says so. Pure; safe from any number of threads.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "request/types.h"

namespace msp::operations {

// Why the scan's query cannot be scrolled, or nullopt when it can.
std::optional<std::string> scroll_scan_refusal(const request::Query& query);

// The failure of a scroll page's exchange: the server's 400 "unable to decode
// BASE64: <cursor>" says the cursor is no token (the refusal, told so),
// anything else is passed on.
PluginError scroll_scan_failure(PluginError failure, const request::Query& query);

// The failure of a full page that came without a token (a decoding failure:
// the answer lacks what the next page needs).
PluginError scroll_without_token();

}  // namespace msp::operations
