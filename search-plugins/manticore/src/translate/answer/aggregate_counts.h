// The counts of an ungrouped "aggregate" that the server's JSON interface
// answers without a value: it reads {"count":..} and {"cardinality":..} as a
// grouping and answers "buckets" under the aggregation's name. Their numbers
// come from elsewhere: a count (and a distinct count of ids, all distinct)
// is the number of matches, the answer's own "hits"."total" when that is
// exact; a distinct count of a field is the "total" of one further exchange
// (build_distinct_count_body) in a window of as many groups as there are
// matches, which holds every group of a field of one value per document (the
// kinds check_value_field lets through). The answer then carries {"value":N}
// under each such name, and maps as every answer does. Pure; safe from any
// number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/document.h"
#include "json/value.h"
#include "request/types.h"

namespace msp::translate {

struct MissingCounts {
  bool matches = false;                        // some count needs the number of matches
  std::vector<std::string_view> distinct_of;   // fields whose distinct count is needed, each once
  bool empty() const { return !matches && distinct_of.empty(); }
};

// The counts of the query's aggregations (of two of one name, the later)
// whose member in the answer holds "buckets" and no "value".
MissingCounts missing_counts(const json::Value& answer, const request::Query& query);

// The answer's "hits"."total" when it is the exact number of matches: a
// non-negative integer with "total_relation" "eq", and not the answer of a
// body with one aggregation and "limit" 0, whose "total" the server makes
// the number of groups of that aggregation instead.
std::optional<std::uint64_t> exact_matches(const json::Value& answer, const request::Query& query);

// "hits"."total" of an answer, when a non-negative integer.
std::optional<std::uint64_t> answer_total(const json::Value& answer);

// The window of a distinct-count body of `field` over `matches` matches (at
// least 1): each match at most one group. Fails when that passes the most
// groups the server ranks in one exchange.
Result<std::uint64_t> distinct_window(std::uint64_t matches, std::string_view field);

// The distinct count a distinct-count body answered in a window of `window`
// groups: its "total", or nothing when it has none. Fails when the total
// passes the window: documents were written since the matches were counted,
// the window no longer held every group, and the number is not exact.
Result<std::optional<std::uint64_t>> distinct_in_window(const json::Value& answer, std::uint64_t window,
                                                        std::string_view field);

struct CountValues {
  std::optional<std::uint64_t> matches;
  std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> distinct;  // field, count
};

// The answer with {"value":N} under the name of each count missing_counts
// finds (null where no number was found).
json::Document fill_counts(json::Document answer, const request::Query& query, const CountValues& values);

}  // namespace msp::translate
