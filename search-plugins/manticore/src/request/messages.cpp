#include "request/messages.h"

#include <charconv>

#include "base/enum_table.h"
#include "json/writer.h"

namespace msp::request {

namespace {

constexpr EnumTable<Expected, std::string_view> kExpectedWords{{
    "a string",
    "a boolean",
    "u64",
    "f64",
    "a sequence",
    "variant identifier",
    "unit",
    "string or map",
}};

void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_number(std::string& out, std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

std::string two_part(std::string_view head, std::string_view found, std::string_view expected) {
  std::string out;
  out.reserve(head.size() + found.size() + expected.size() + 12);
  out.append(head).append(found).append(", expected ").append(expected);
  return out;
}

std::string quoted_field(std::string_view head, std::string_view field) {
  std::string out;
  out.reserve(head.size() + field.size() + 2);
  out.append(head).append("`").append(field).append("`");
  return out;
}

}  // namespace

std::string_view expected_word(Expected kind) { return kExpectedWords[kind]; }

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  out.reserve(text.size() + 10);
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string describe(const json::Value& value) {
  std::string out;
  switch (value.kind()) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Kind::Unsigned:
      out = "integer `";
      append_number(out, value.as_unsigned());
      break;
    case json::Kind::Signed:
      out = "integer `";
      append_number(out, value.as_signed());
      break;
    case json::Kind::Double: {
      std::string digits;
      json::write_double(value.as_double(), digits);
      out = "floating point `";
      out.append(digits);
      break;
    }
    case json::Kind::String:
      return describe_string(value.as_string());
    case json::Kind::Array:
      return "sequence";
    case json::Kind::Object:
      return "map";
  }
  out.push_back('`');
  return out;
}

std::string describe(const json::TextValue& value) { return describe(value.scalar()); }

std::string invalid_type(std::string_view found, std::string_view expected) {
  return two_part("invalid type: ", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return two_part("invalid value: ", found, expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string out = "invalid length ";
  append_number(out, static_cast<std::uint64_t>(n));
  out.append(", expected ").append(expected);
  return out;
}

std::string missing_field(std::string_view field) { return quoted_field("missing field ", field); }

std::string duplicate_field(std::string_view field) { return quoted_field("duplicate field ", field); }

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string out = quoted_field("unknown variant ", name);
  out.append(", expected ");
  if (names.size() == 1) {
    out.append("`").append(names[0]).append("`");
  } else if (names.size() == 2) {
    out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  } else {
    out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out.append(", ");
      out.append("`").append(names[i]).append("`");
    }
  }
  return out;
}

std::string record_with_elements(std::string_view record, std::size_t n) {
  std::string out(record);
  out.append(" with ");
  append_number(out, static_cast<std::uint64_t>(n));
  out.append(n == 1 ? " element" : " elements");
  return out;
}

std::string elements_in_sequence(std::size_t n) {
  std::string out;
  append_number(out, static_cast<std::uint64_t>(n));
  out.append(n == 1 ? " element in sequence" : " elements in sequence");
  return out;
}

}  // namespace msp::request
