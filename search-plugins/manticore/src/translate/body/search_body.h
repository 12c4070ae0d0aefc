// The "/search" body of the search family (search, query, scan, count,
// aggregate). The server keeps only the first 1,000 matches of a search unless
// the body widens that window, so the bodies of search, query and scan whose
// page ends past it (offset + limit > 1,000) carry "max_matches": offset +
// limit (saturating at 2^64 - 1). A scan's sort list ends with {"id":"asc"}
// unless it holds the id already, so its offset pages are stable. Each body is a document of its own whose
// root is the body; it views the condition values of the query's filter where
// they stand in `values`, the request's document, which must outlive it. Pure; safe from any number of threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/document.h"
#include "request/types.h"
#include "translate/filter/filter_form.h"

namespace msp::translate {

// The filter goes in `form` (filter_form.h).
json::Document build_search_body(const json::Document& values, request::Operation operation,
                                 const request::Query& query, std::string_view dataset, const FilterForm& form = {});

// The body of a scan page by the server's scroll: the scan body with
// "options":{"scroll":true} for the first page (no cursor), and
// "options":{"scroll":<the cursor>} for the next ones. The server continues
// after the sort values of the page the token was given for, and gives a
// token only for an order that ends with the id, so the order is the sort
// keys up to the first `id` (keys after it decide nothing) and {"id":"asc"}
// when none is `id`. The query's offset goes with the first page only: the
// token says where the next ones start ("offset":0). The query must not ask
// for a random order (the operation refuses it). "max_matches" as for any
// page, from that offset.
json::Document build_scroll_body(const json::Document& values, const request::Query& query,
                                 std::string_view dataset, const FilterForm& form = {});

// The body whose "total" is the number of distinct values of `field` among
// the query's matches: one terms grouping of size 1 and no hits in a window
// of `window` groups,
// {"aggs":{field:{"terms":{"field":field,"size":1}}},"index":..,"limit":0,"max_matches":window,"query":..}.
// The total is exact when the window holds every group (past the server's
// default window of 1,000 it counts wrong, a different number each run); a
// window of the number of matches holds them for a field of one value per
// document.
json::Document build_distinct_count_body(const json::Document& values, const request::Query& query,
                                         std::string_view dataset, std::string_view field, std::uint64_t window,
                                         const FilterForm& form = {});

// The same body without its "sort" member.
json::Document without_sort(json::Document body);

// The "get" body: the first document whose id equals `manticore_id`.
json::Document build_get_body(std::string_view dataset, std::uint64_t manticore_id);

}  // namespace msp::translate
