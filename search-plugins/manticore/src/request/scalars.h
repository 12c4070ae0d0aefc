// Streaming decoders for the request's member values: strings, booleans,
// unsigned and double numbers, lists, and the unit enumerations (Operation,
// AggregationOp).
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
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/result.h"

// Returns the failure of a Status or Result expression from the enclosing
// function.
#define MSP_REQUEST_TRY(expr)                                        \
  do {                                                               \
    if (auto msp_try_ = (expr); !msp_try_) {                         \
      return std::unexpected(std::move(msp_try_.error()));           \
    }                                                                \
  } while (false)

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
// Any JSON value in the normal form (objects sorted, the later duplicate kept).
Status decode_value(json::Reader& r, json::Value& out);
// JSON null is absent; any other value as decode_value.
Status decode_optional_value(json::Reader& r, std::optional<json::Value>& out);

// A unit enumeration written as one of `names` in a string, or as an object
// with one such key whose value is null. Returns the name's index.
Result<std::size_t> decode_unit_variant(json::Reader& r, std::span<const std::string_view> names);

// A JSON array whose elements each decode with `element`.
template <class T>
Status decode_list(json::Reader& r, std::vector<T>& out, Status (*element)(json::Reader&, T&)) {
  if (r.peek_ws() != '[') return std::unexpected(invalid_type_here(r, "a sequence"));
  MSP_REQUEST_TRY(r.begin_array());
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    MSP_REQUEST_TRY(element(r, out.emplace_back()));
  }
  return r.end_array();
}

}  // namespace msp::request
