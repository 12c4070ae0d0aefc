// The rules of stored_value.h, one per column type, from what this server
// version stores for each kind of JSON value (docs/datasets.md):
//
//   TEXT, STRING  a text without a NUL byte (the server cuts the text there);
//                 numbers, booleans, arrays and objects are refused or turned
//                 into other texts
//   INTEGER,      an integer 0..2^32-1 (the columns are unsigned 32-bit and
//   TIMESTAMP     wrap); on replace also an integral double below 2^31 that a
//                 32-bit float holds exactly (doubles reach the column through
//                 one; an update stores the float's bits instead)
//   BIGINT        an integer -2^63..2^63-1 (an update wraps 2^63-1 too, so
//                 there the top is 2^63-2); an integral double that a 32-bit
//                 float holds exactly
//   FLOAT         a number whose 32-bit float is finite (rounding to float is
//                 the type); on replace no integer from 2^63 (it wraps first)
//   BOOL          a boolean (numbers and texts are cut to their low bits)
//   MULTI64       an array of integers -2^63..2^63-2, on replace also integral
//                 doubles in that range; the server keeps them as a sorted set
//   JSON          an array or object (a scalar is stored as null, a text is
//                 parsed as JSON) whose texts and keys have no NUL byte,
//                 integers are below 2^63 (larger ones become doubles) and
//                 doubles read back equal from the server's display of them
//                 (-0.0 is stored as the integer 0, its sign lost)
//
// Null passes everywhere: "/replace" stores the column's empty value, and
// "/update" refuses it by itself.
#include "catalog/stored_value.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "json/writer.h"

namespace msp::catalog {
namespace {

using json::Value;

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUint32Max = 0xFFFF'FFFFu;
constexpr std::uint64_t kInt64Max = 0x7FFF'FFFF'FFFF'FFFFu;
constexpr double kTwoTo31 = 2147483648.0;
constexpr double kTwoTo63 = 9223372036854775808.0;
// The smallest double that rounds to an infinite float (halfway past FLT_MAX).
constexpr double kFloatOverflow = 0x1.ffffffp+127;
// Below this magnitude the server shows a JSON double in fixed notation with
// six decimals, in at most 31 characters (a longer text breaks its answer);
// from it on, with six significant digits.
constexpr double kFixedDisplayLimit = 1e25;
constexpr std::size_t kFixedDisplayWidth = 31;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool text_holds(const Value& v) { return v.is_string() && !has_nul(v.as_string()); }

// An integer value in lowest..highest.
bool integer_in(const Value& v, std::int64_t lowest, std::uint64_t highest) {
  if (v.is_unsigned()) {
    return v.as_unsigned() <= highest && (lowest <= 0 || v.as_unsigned() >= static_cast<std::uint64_t>(lowest));
  }
  if (v.is_signed()) {
    const std::int64_t i = v.as_signed();
    return i >= lowest && (i < 0 || static_cast<std::uint64_t>(i) <= highest);
  }
  return false;
}

// An integral double in [lowest, above).
bool integral_double_in(const Value& v, double lowest, double above) {
  if (!v.is_double()) return false;
  const double d = v.as_double();
  return d >= lowest && d < above && std::trunc(d) == d;
}

// Only for doubles a float's range holds.
bool float_holds_exactly(double d) { return static_cast<double>(static_cast<float>(d)) == d; }

bool integral_through_float(const Value& v, double lowest, double above) {
  return integral_double_in(v, lowest, above) && float_holds_exactly(v.as_double());
}

// The double the server's display of a JSON double reads back as equals it,
// sign included: the server stores -0.0 as the integer 0, which compares
// equal to it.
bool json_double_holds(double d) {
  if (!std::isfinite(d) || (d == 0 && std::signbit(d))) return false;
  char text[64];
  const bool fixed = std::fabs(d) < kFixedDisplayLimit;
  const std::to_chars_result written =
      fixed ? std::to_chars(text, text + sizeof text, d, std::chars_format::fixed, 6)
            : std::to_chars(text, text + sizeof text, d, std::chars_format::general, 6);
  if (written.ec != std::errc()) return false;
  if (fixed && static_cast<std::size_t>(written.ptr - text) > kFixedDisplayWidth) return false;
  double back = 0;
  const std::from_chars_result read = std::from_chars(text, written.ptr, back);
  return read.ec == std::errc() && back == d;
}

// The first part of a JSON column's value that the server would not keep as
// given; the value itself for a key with a NUL byte in it. Nothing when all
// of it holds. Depth is bounded by the request reader's nesting limit.
std::optional<Value> json_offender(const Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
    case json::Kind::Bool:
    case json::Kind::Signed:
      return std::nullopt;
    case json::Kind::Unsigned:
      return v.as_unsigned() <= kInt64Max ? std::nullopt : std::optional<Value>(v);
    case json::Kind::Double:
      return json_double_holds(v.as_double()) ? std::nullopt : std::optional<Value>(v);
    case json::Kind::String:
      return text_holds(v) ? std::nullopt : std::optional<Value>(v);
    case json::Kind::Array:
      for (const Value& item : v.as_array()) {
        if (auto offender = json_offender(item)) return offender;
      }
      return std::nullopt;
    case json::Kind::Object: {
      for (const json::Member& m : v.as_object()) {
        if (has_nul(m.key)) return v;
        if (auto offender = json_offender(m.value)) return offender;
      }
      return std::nullopt;
    }
  }
  return v;  // not reached: the switch covers every kind
}

bool multi64_holds(const Value& v, WriteKind kind) {
  if (!v.is_array()) return false;
  for (const Value& item : v.as_array()) {
    const bool holds = integer_in(item, kInt64Min, kInt64Max - 1) ||
                       (kind == WriteKind::replace && integral_double_in(item, -kTwoTo63, kTwoTo63));
    if (!holds) return false;
  }
  return true;
}

// The part of `v` that a column of `type` would not keep as given, if any.
std::optional<Value> offender(FieldType type, const Value& v, WriteKind kind) {
  if (v.is_null()) return std::nullopt;
  bool holds = false;
  switch (type) {
    case FieldType::TEXT:
    case FieldType::STRING:
      holds = text_holds(v);
      break;
    case FieldType::INTEGER:
    case FieldType::TIMESTAMP:
      holds = integer_in(v, 0, kUint32Max) ||
              (kind == WriteKind::replace && integral_through_float(v, 0.0, kTwoTo31));
      break;
    case FieldType::BIGINT:
      holds = integer_in(v, kInt64Min, kind == WriteKind::replace ? kInt64Max : kInt64Max - 1) ||
              integral_through_float(v, -kTwoTo63, kTwoTo63);
      break;
    case FieldType::FLOAT:
      holds = integer_in(v, kInt64Min,
                         kind == WriteKind::replace ? kInt64Max : std::numeric_limits<std::uint64_t>::max()) ||
              (v.is_double() && std::fabs(v.as_double()) < kFloatOverflow);
      break;
    case FieldType::BOOL:
      holds = v.is_bool();
      break;
    case FieldType::MULTI64:
      holds = multi64_holds(v, kind);
      break;
    case FieldType::JSON:
      if (!v.is_array() && !v.is_object()) return v;
      return json_offender(v);
    case FieldType::kCount:
      break;
  }
  return holds ? std::nullopt : std::optional<Value>(v);
}

}  // namespace

std::optional<std::string> unfaithful_member(const DatasetSpec& dataset, const json::Value& doc, WriteKind kind) {
  if (!doc.is_object()) return std::nullopt;
  for (const json::Member& m : doc.as_object()) {
    // Names the dataset lacks pass.
    const std::optional<FieldType> declared = declared_type(dataset, m.key);
    if (!declared) continue;
    const FieldType type = *declared;
    if (const std::optional<Value> part = offender(type, m.value, kind)) {
      std::string message = "field `";
      message.append(m.key);
      message += "` of type ";
      message.append(type_word(type));
      message += " cannot hold ";
      message += json::to_string(*part);
      return message;
    }
  }
  return std::nullopt;
}

}  // namespace msp::catalog
