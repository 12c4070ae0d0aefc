// Grouped aggregation through SQL, for servers whose JSON interface refuses
// nested aggregations: one SELECT ... GROUP BY statement computes the page of
// groups, and its answer becomes the aggregate result.
//
// The statement selects each group-by field (GROUPBY() for a multi-value
// field grouped alone) as k0, k1, ..., the group's COUNT(*) as doc_count, and
// each other aggregation as v0, v1, ... (the host's aggregation names never
// enter the statement); WHERE is translate_filter_sql of the filter; ORDER BY
// the group keys (in the direction of the first sort key when it names a
// group-by field, ascending when there is no sort) or the aggregation the
// first sort key names, then the keys ascending; LIMIT effective offset,
// limit. The keys are ordered by their fields, not their aliases: the server
// ignores the alias of a JSON path in a multi-level order. OPTION max_matches covers that window and accurate_aggregation
// keeps every group's values exact however small the window is.
//
// The result is {"aggregations":A,"rows":R}: R the rows of the page in the
// statement's order, one key per group-by name and per aggregation; A the same
// numbers in the nested layout of a terms answer, a level per group-by name
// whose "buckets" hold "key" and the next level, the innermost "doc_count"
// and {"value":...} under each aggregation's name (consecutive rows of equal
// outer keys share their outer bucket). Pure; safe from any number of threads.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "json/document.h"
#include "request/types.h"
#include "translate/sql_text.h"

namespace msp::translate {

// The statement, or nothing when the page holds no group whatever the data
// (a limit of 0, an offset past the most groups the server keeps). Fails,
// before anything is sent, for what SQL cannot express: names that are not
// fields of the table, the filter forms of translate_filter_sql, distinct
// counts of two different fields, a first sort key that names neither a
// group-by field nor an aggregation.
Result<std::optional<std::string>> build_grouped_statement(const request::Query& query, const SqlTable& table);

// The result from the statement's answer (an array of result sets whose first
// holds the rows under "data"), built in the answer's own document. Keys of
// the table's boolean fields, which the server gives as 0 and 1, are false
// and true.
json::Document map_grouped_answer(json::Document answer, const request::Query& query, const SqlTable& table);

// The result when no statement was needed: no aggregations, no rows.
json::Document empty_grouped_result();

}  // namespace msp::translate
