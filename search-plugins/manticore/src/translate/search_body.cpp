// Search and get bodies.
//
// Body members are built in ascending key order, so the body object is made
// from already sorted members without a sort of its own.

#include "request/effective_offset.h"
#include "translate/search_body.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "translate/bool_query.h"
#include "translate/filter.h"
#include "translate/one_key.h"
#include "translate/saturating_add.h"

namespace msp::translate {
namespace {

using json::Array;
using json::Member;
using json::Object;
using json::Value;
using request::AggregationOp;
using request::Query;

// The metric word of each aggregation operation, indexed by AggregationOp.
constexpr std::array<const char*, 6> kMetricWords = {"count", "cardinality", "sum", "avg", "min", "max"};

Value sort_value(const Query& query) {
  Array sort;
  if (query.random) {
    sort.emplace_back("_random");
  } else if (!query.sort.empty()) {
    sort.reserve(query.sort.size());
    for (const request::Sort& s : query.sort) sort.push_back(one_key(s.field, Value(s.descending ? "desc" : "asc")));
  } else {
    sort.push_back(one_key("id", Value("asc")));
  }
  return Value(std::move(sort));
}

// Later aggregations of the same name replace earlier ones. The members are
// sorted once (from_members keeps the later of equal keys), not inserted one
// by one into the sorted object, which is quadratic in the number of names.
Object metrics_map(const Query& query) {
  std::vector<Member> metrics;
  metrics.reserve(query.aggregations.size());
  for (const request::Aggregation& a : query.aggregations) {
    const char* word = kMetricWords[static_cast<std::size_t>(a.operation)];
    metrics.push_back(Member{a.name, one_key(word, one_key("field", Value(a.field ? *a.field : std::string("id"))))});
  }
  return Object::from_members(std::move(metrics));
}

constexpr std::uint64_t kServerMatchWindow = 1'000;

// The operations whose answer is a page of hits.
bool pages_hits(request::Operation operation) {
  return operation == request::Operation::search || operation == request::Operation::query ||
         operation == request::Operation::scan;
}

// One terms level per group-by name, outermost first; the rows are paged by the
// result mapping, so each level asks for every bucket up to offset + limit.
Value grouped_aggs(const Query& query, Object metrics) {
  std::optional<Value> order;
  if (!query.sort.empty()) {
    const request::Sort& first = query.sort.front();
    bool is_group_field = std::find(query.group_by.begin(), query.group_by.end(), first.field) != query.group_by.end();
    order = one_key(is_group_field ? std::string("_key") : first.field, Value(first.descending ? "desc" : "asc"));
  }
  const std::uint64_t size = saturating_add(request::effective_offset(query), query.limit);

  Value inner(std::move(metrics));
  for (auto g = query.group_by.rbegin(); g != query.group_by.rend(); ++g) {
    Object terms;
    terms.set("field", Value(*g));
    if (order) terms.set("order", *order);
    terms.set("size", Value(size));
    std::vector<Member> level;
    level.reserve(2);
    level.push_back(Member{"aggs", std::move(inner)});
    level.push_back(Member{"terms", Value(std::move(terms))});
    inner = one_key(*g, Value(Object::from_sorted_members(std::move(level))));
  }
  return inner;
}

}  // namespace

json::Value build_search_body(request::Operation operation, const request::Query& query,
                              std::string_view dataset) {
  std::vector<Member> body;
  body.reserve(8);
  if (!query.fields.empty()) {
    Array source;
    source.reserve(query.fields.size());
    for (const std::string& f : query.fields) source.emplace_back(f);
    body.push_back(Member{"_source", Value(std::move(source))});
  }
  if (operation == request::Operation::aggregate) {
    Object metrics = metrics_map(query);
    body.push_back(Member{"aggs", query.group_by.empty() ? Value(std::move(metrics))
                                                          : grouped_aggs(query, std::move(metrics))});
  }
  body.push_back(Member{"index", Value(dataset)});
  const std::uint64_t offset = request::effective_offset(query);
  body.push_back(Member{"limit", Value(operation == request::Operation::count ? std::uint64_t{0} : query.limit)});
  // The server keeps only its first max_matches matches (1,000 unless the body
  // says otherwise), so a page ending past them would come back short or empty.
  if (const std::uint64_t window_end = saturating_add(offset, query.limit);
      window_end > kServerMatchWindow && pages_hits(operation)) {
    body.push_back(Member{"max_matches", Value(window_end)});
  }
  body.push_back(Member{"offset", Value(offset)});
  if (query.filter) {
    body.push_back(Member{"query", bool_query("must", translate_filter(*query.filter))});
  } else {
    body.push_back(Member{"query", one_key("match_all", Value(Object()))});
  }
  body.push_back(Member{"sort", sort_value(query)});
  return Value(Object::from_sorted_members(std::move(body)));
}

json::Value build_get_body(std::string_view dataset, std::uint64_t manticore_id) {
  std::vector<Member> body;
  body.reserve(3);
  body.push_back(Member{"index", Value(dataset)});
  body.push_back(Member{"limit", Value(std::uint64_t{1})});
  body.push_back(Member{"query", bool_query("must", one_key("equals", one_key("id", Value(manticore_id))))});
  return Value(Object::from_sorted_members(std::move(body)));
}

}  // namespace msp::translate
