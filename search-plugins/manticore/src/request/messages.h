// The decoder's messages: descriptions of a value found and the message
// templates built from them.
//
// A description names the kind and, for scalars, the value: "null",
// "boolean `true`", "integer `-1`", "floating point `10.0`", "string \"x\""
// (only '"' and '\' escaped), "sequence", "map". The messages carry no position;
// callers position them with the reader. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/text_value.h"
#include "json/value.h"

namespace msp::request {

// What a decoder expected where it found something else, in the words of its
// messages ("a sequence", "variant identifier", ...): kExpectedWords in
// messages.cpp, indexed by the kind; kCount counts them (base/enum_table.h).
enum class Expected : std::uint8_t {
  kString,
  kBoolean,
  kU64,
  kF64,
  kSequence,
  kVariantIdentifier,
  kUnit,
  kStringOrMap,
  kCount,
};
std::string_view expected_word(Expected kind);

std::string describe(const json::Value& value);
std::string describe(const json::TextValue& value);
std::string describe_string(std::string_view text);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {n}, expected {expected}"
std::string invalid_length(std::size_t n, std::string_view expected);
// "missing field `{field}`"
std::string missing_field(std::string_view field);
// "duplicate field `{field}`"
std::string duplicate_field(std::string_view field);
// "unknown variant `{name}`, expected one of `a`, `b`, ..." ("expected `a`" for
// one name, "expected `a` or `b`" for two).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "{record} with {n} elements" ("struct Sort with 2 elements"), "... with 1 element".
std::string record_with_elements(std::string_view record, std::size_t n);
// "{n} elements in sequence", "1 element in sequence".
std::string elements_in_sequence(std::size_t n);

}  // namespace msp::request
