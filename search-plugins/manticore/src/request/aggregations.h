// What a query's aggregations ask for, as the bodies and statements that
// compute them read it. Header only; pure.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "request/types.h"

namespace msp::request {

// The field an aggregation aggregates: its own, or id.
inline std::string_view aggregated_field(const request::Aggregation& a) {
  return a.field ? std::string_view(*a.field) : std::string_view("id");
}

// Whether its value is the number of documents (of the matches, or of a
// group): a count, with or without a field (every document holds every
// field), or a distinct count of ids (every id is distinct).
inline bool counts_documents(const request::Aggregation& a) {
  return a.operation == request::AggregationOp::count ||
         (a.operation == request::AggregationOp::count_distinct && aggregated_field(a) == "id");
}

// The aggregations that count, in list order: of two with one name, the later.
inline std::vector<const request::Aggregation*> effective_aggregations(const request::Query& query) {
  const std::vector<request::Aggregation>& all = query.aggregations;
  std::vector<const request::Aggregation*> out;
  out.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool replaced = std::any_of(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end(),
                                      [&](const request::Aggregation& later) { return later.name == all[i].name; });
    if (!replaced) out.push_back(&all[i]);
  }
  return out;
}

}  // namespace msp::request
