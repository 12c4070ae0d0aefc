// Streaming decoders for the request's member values: strings, booleans,
// unsigned and double numbers and lists (unit enumerations: request/unit_variant.h).
//
// Each stands before a value (whitespace allowed), consumes exactly that value
// and reports a wrong kind as "invalid type: {found}, expected {what}": a scalar
// found is read first and the message is positioned after it; an array or
// object is not entered and the message is positioned before its bracket.
// Syntax faults are the reader's own. Not thread-safe (they drive one Reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/reader.h"
#include "request/messages.h"

namespace msp::request {

// The failure for a value of the wrong kind where `expected` was wanted.
PluginError invalid_type_here(json::Reader& r, std::string_view expected);

Status decode_string(json::Reader& r, std::string& out);
// JSON null is absent.
Status decode_optional_string(json::Reader& r, std::optional<std::string>& out);
Status decode_bool(json::Reader& r, bool& out);
Status decode_u64(json::Reader& r, std::uint64_t& out);
// Any JSON number.
Status decode_f64(json::Reader& r, double& out);
// Any JSON value in the normal form (objects sorted, the later duplicate kept),
// built in the reader's document.
Status decode_value(json::Reader& r, json::Value& out);
// JSON null is absent; any other value as decode_value.
Status decode_optional_value(json::Reader& r, std::optional<json::Value>& out);

// A JSON array whose elements each decode with `element`.
template <class T>
Status decode_list(json::Reader& r, std::vector<T>& out, Status (*element)(json::Reader&, T&)) {
  if (r.peek_ws() != '[') return fail(invalid_type_here(r, expected_word(Expected::kSequence)));
  if (auto done = r.begin_array(); !done) return propagate(done);
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) return propagate(more);
    if (!*more) break;
    if (auto done = element(r, out.emplace_back()); !done) return propagate(done);
  }
  return r.end_array();
}

}  // namespace msp::request
