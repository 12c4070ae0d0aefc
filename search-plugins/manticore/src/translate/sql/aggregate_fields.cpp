// Field kinds and the value aggregations refused for them.
#include "translate/sql/aggregate_fields.h"

#include <algorithm>
#include <string>

#include "request/aggregations.h"
#include "request/names.h"

namespace msp::translate {
namespace {

// Exact, case-sensitive match by linear scan; an empty list matches nothing.
bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What each refused kind is, for the message.
std::string_view described(FieldKind kind) {
  switch (kind) {
    case FieldKind::json:
      return "a JSON field";
    case FieldKind::json_path:
      return "a path in a JSON field";
    case FieldKind::multi:
      return "a multi-value field";
    // These kinds give an empty phrase, which never reaches a message: check_value_field returns
    // before asking for it unless may_hold_several is true. A kind added there needs a phrase here
    // too.
    case FieldKind::id:
    case FieldKind::column:
    case FieldKind::unknown:
      break;
  }
  return {};
}

}  // namespace

// The order of the tests decides: a name listed both in json_fields or multi_fields and in fields
// gets the special kind, so it is not taken for a plain column.
FieldKind field_kind(const SqlTable& table, std::string_view name) {
  if (name == "id") return FieldKind::id;
  if (listed(table.json_fields, name)) return FieldKind::json;
  if (listed(table.multi_fields, name)) return FieldKind::multi;
  if (listed(table.fields, name)) return FieldKind::column;
  // sql_field takes a dotted name only as a plain path below a JSON field.
  if (name.find('.') != std::string_view::npos && sql_field(table, name)) return FieldKind::json_path;
  return FieldKind::unknown;
}

Status check_value_field(const request::Aggregation& a, const SqlTable& table, std::string_view context,
                         bool check_unknown) {
  // Tested before the name is looked up, so a document count passes even over a JSON or unknown
  // field; build_grouped_statements checks that name itself through sql_field.
  if (counts_documents(a)) return {};
  const std::string_view field = aggregated_field(a);
  const FieldKind kind = field_kind(table, field);
  std::string message(context);
  // Without check_unknown an unknown name passes as success, because may_hold_several is false for
  // it, so such a caller must reject it first.
  if (kind == FieldKind::unknown && check_unknown) {
    message.append(": `");
    message.append(field);
    message.append("` is not a field of ");
    message.append(table.name);
    return fail(std::move(message));
  }
  if (!may_hold_several(kind)) return {};
  message.append(": `");
  message.append(request::name_of(a.operation));
  message.append("` of `");
  message.append(field);
  message.append("` is not supported: `");
  message.append(field);
  message.append("` is ");
  message.append(described(kind));
  message.append(", of which the server computes no exact value");
  return fail(std::move(message));
}

}  // namespace msp::translate
