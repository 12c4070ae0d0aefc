// Which fields an aggregate can compute exactly, and the most groups the
// server ranks in one exchange.
//
// A value aggregation (count_distinct of a field other than id, sum, avg,
// min, max) is computed only over a column that holds one plain value per
// document. The server gives no exact value for the others: of a JSON path a
// distinct count per group comes back 0 and the other metrics are refused as
// of an "ambiguous attribute type"; its typed readers (DOUBLE(), INTEGER(),
// BIGINT()) are documented for numbers only, not for a missing path, a text
// or an array, so they could not be shown to give the truth either; a
// multi-value field holds a list. Such aggregations are refused before
// anything is sent. Pure; safe from any number of threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "request/types.h"
#include "translate/server_limits.h"
#include "translate/sql/sql_text.h"

namespace msp::translate {

enum class FieldKind {
  id,         // the document id
  column,     // a field of the table holding one value per document
  json,       // a JSON field
  json_path,  // a dotted path below a JSON field
  multi,      // a multi-value field
  unknown,    // no name of the table
};

FieldKind field_kind(const SqlTable& table, std::string_view name);

// Whether a key of this kind can put one document into several groups (each
// value of a list, each element of a JSON array).
inline bool may_hold_several(FieldKind kind) {
  return kind == FieldKind::json || kind == FieldKind::json_path || kind == FieldKind::multi;
}

// Fails with "<context>: `<op>` of `<field>` is not supported: ..." for a
// value aggregation of a JSON field, a path below one or a multi-value field;
// for a name the table lacks with "<context>: `<field>` is not a field of
// <table>" when `check_unknown` (the grouped statement reports unknown names
// in its own words).
Status check_value_field(const request::Aggregation& a, const SqlTable& table, std::string_view context,
                         bool check_unknown);

}  // namespace msp::translate
