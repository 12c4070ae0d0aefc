// SQL names and literals built from outside input.
#include "translate/sql/sql_text.h"

#include <algorithm>
#include <string>

#include "json/writer.h"

namespace msp::translate {
namespace {

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_identifier(std::string_view part) {
  if (part.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(part.front())) return false;
  return std::all_of(part.begin(), part.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Every path part a plain identifier: nothing in it the SQL reader could take
// for anything but a name.
bool is_plain_path(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    if (!is_identifier(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The characters the full-text query syntax gives a meaning (operators,
// quoting, wildcards, field and zone markers).
constexpr std::string_view kQuerySyntax = R"(\"()|-!@~&/^$=<>*?%)";

}  // namespace

std::optional<std::string> sql_field(const SqlTable& table, std::string_view name) {
  if (name == "id" || listed(table.fields, name)) {
    // Catalog names are plain identifiers; the quotes keep those that are
    // also SQL words (status, source, ...) names.
    std::string out = "`";
    out.append(name);
    out.push_back('`');
    return out;
  }
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || !listed(table.json_fields, name.substr(0, dot)) || !is_plain_path(name)) {
    return std::nullopt;
  }
  // The server reads a quoted first part as the whole name, so a path goes
  // unquoted: its parts are identifiers.
  return std::string(name);
}

bool is_multi_field(const SqlTable& table, std::string_view name) { return listed(table.multi_fields, name); }

bool is_bool_field(const SqlTable& table, std::string_view name) { return listed(table.bool_fields, name); }

PluginError unknown_field(const SqlTable& table, std::string_view name) {
  std::string message = "grouped aggregate: `";
  message.append(name);
  message.append("` is not a field of ");
  message.append(table.name);
  return PluginError{std::move(message)};
}

Status append_sql_string(std::string& out, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("grouped aggregate: a filter text holds a NUL byte");
  out.reserve(out.size() + text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return {};
}

Status append_sql_scalar(std::string& out, const json::Value& value, std::string_view field) {
  switch (value.kind()) {
    case json::Kind::Unsigned:
    case json::Kind::Signed:
    case json::Kind::Double:
      json::write(value, out);
      return {};
    case json::Kind::Bool:
      out.push_back(value.as_bool() ? '1' : '0');
      return {};
    case json::Kind::String:
      return append_sql_string(out, value.as_string());
    case json::Kind::Null:
    case json::Kind::Array:
    case json::Kind::Object:
      break;
  }
  std::string message = "grouped aggregate: the filter value of `";
  message.append(field);
  message.append(value.is_null() ? "` is null, which SQL cannot compare"
                                 : "` is an object or a nested array, which SQL cannot compare");
  return fail(std::move(message));
}

std::string full_text_words(std::string_view query) {
  std::string out;
  out.reserve(query.size() + 8);
  out.push_back('"');
  for (char c : query) {
    if (static_cast<unsigned char>(c) < 0x20) {
      out.push_back(' ');  // control bytes separate words anyway
      continue;
    }
    if (kQuerySyntax.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  out.append("\"/1");
  return out;
}

}  // namespace msp::translate
