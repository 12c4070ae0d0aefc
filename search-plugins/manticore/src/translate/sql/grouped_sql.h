// Grouped aggregation through SQL, for servers whose JSON interface refuses
// nested aggregations: a first statement bounds the number of groups, and one
// SELECT ... GROUP BY statement then computes the page of groups with every
// group ranked; its answer becomes the aggregate result.
//
// The server groups in a window of max_matches groups and ranks only the
// groups that stay in it: a smaller window than the groups gives wrong rows
// and wrong numbers in any order (the window of offset + limit gave a group
// of 1 as the smallest where the smallest had 95). So the window is the
// bound: COUNT(*) of the matches when every key is a plain column (a document
// falls into one group), else the sum over the matches of the product of
// 1 + LENGTH(key) over the keys that may hold several values (LENGTH counts
// the values of a multi-value field and the elements of a JSON array, 1 for
// a JSON number, 0 for a text or a missing path, each of which makes one
// group). The server allocates its window up front, so its memory and time
// grow with the number of matches, not with the page.
//
// The statement selects each group-by field (GROUPBY() for a multi-value
// field grouped alone) as k0, k1, ..., the group's COUNT(*) as doc_count, and
// each other aggregation as v0, v1, ... (the host's aggregation names never
// enter the statement); WHERE is translate_filter_sql of the filter; ORDER BY
// the group keys (in the direction of the first sort key when it names a
// group-by field, ascending when there is no sort) or the aggregation the
// first sort key names, then the keys ascending, so that pages are stable;
// LIMIT effective offset, limit; OPTION max_matches the bound and
// accurate_aggregation=1. The keys are ordered by their fields, not their
// aliases: the server ignores the alias of a JSON path in a multi-level
// order. The server sorts by at most 5 keys, so an order that needs more
// (more than 5 group-by fields, or more than 4 with an aggregation first)
// fails before anything is sent.
//
// The result is {"aggregations":A,"rows":R}: R the rows of the page in the
// statement's order, one key per group-by name and per aggregation; A the same
// numbers in the nested layout of a terms answer, a level per group-by name
// whose "buckets" hold "key" and the next level, the innermost "doc_count"
// and {"value":...} under each aggregation's name (consecutive rows of equal
// outer keys share their outer bucket). Built without recursion, for any
// number of levels. Pure; safe from any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "json/document.h"
#include "json/value.h"
#include "request/types.h"
#include "translate/sql/sql_text.h"

namespace msp::translate {

struct GroupedStatements {
  std::string bound;   // one value, at least the number of groups of the matches
  std::string select;  // the grouped statement through its ORDER BY
};

// Fails, before anything is sent, for what SQL cannot express or the server
// cannot compute exactly: names that are not fields of the table, value
// aggregations of JSON and multi-value fields (check_value_field), the filter
// forms of translate_filter_sql, distinct counts of two different fields, a
// first sort key that names neither a group-by field nor an aggregation, an
// order of more than 5 keys.
Result<GroupedStatements> build_grouped_statements(const request::Query& query, const SqlTable& table);

// The bound from the answer of GroupedStatements::bound: the one value of its
// one row (0 when it has no row or the value is null). Fails for an answer of
// another shape.
Result<std::uint64_t> read_group_bound(const json::Value& answer);

// The statement of the query's page when the matches form at most `groups`
// groups: LIMIT effective offset, limit (at most up to `groups`) and OPTION
// max_matches=`groups`, accurate_aggregation=1. Nothing when the page holds
// no group (a limit of 0, an offset at or past `groups`). Fails when `groups`
// is more than the server ranks in one statement (kMostGroups).
Result<std::optional<std::string>> grouped_page(const GroupedStatements& statements, const request::Query& query,
                                                std::uint64_t groups);

// The result from the statement's answer (an array of result sets whose first
// holds the rows under "data"), built in the answer's own document. Keys of
// the table's boolean fields, which the server gives as 0 and 1, are false
// and true.
json::Document map_grouped_answer(json::Document answer, const request::Query& query, const SqlTable& table);

// The result when no statement was needed: no aggregations, no rows.
json::Document empty_grouped_result();

}  // namespace msp::translate
