// Search and get bodies.
//
// Body members are built in ascending key order, so the body object is made
// from already sorted members without a sort of its own.

#include "translate/body/search_body.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/enum_table.h"
#include "base/saturating_add.h"
#include "json/one_key.h"
#include "request/effective_offset.h"
#include "translate/body/bool_query.h"
#include "translate/body/filter.h"

namespace msp::translate {
namespace {

using json::Document;
using json::Member;
using json::Value;
using request::Query;

// The metric word of each aggregation operation, indexed by AggregationOp.
constexpr EnumTable<request::AggregationOp, std::string_view> kMetricWords{
    {"count", "cardinality", "sum", "avg", "min", "max"}};

Value direction(bool descending) { return descending ? Value("desc") : Value("asc"); }

// A scan pages by offset through the whole order, and pages over an order
// with ties are not stable (through a distributed table documents come twice
// and others never), so a scan's order ends with the id unless it holds it.
Value sort_value(Document& doc, const Query& query, bool scan) {
  if (query.random) return doc.array({Value("_random")});
  if (query.sort.empty()) return doc.array({one_key(doc, "id", Value("asc"))});
  std::vector<Value> sort;
  sort.reserve(query.sort.size() + 1);
  bool has_id = false;
  for (const request::Sort& s : query.sort) {
    sort.push_back(one_key(doc, s.field, direction(s.descending)));
    has_id = has_id || s.field == "id";
  }
  if (scan && !has_id) sort.push_back(one_key(doc, "id", Value("asc")));
  return doc.array(sort);
}

// Later aggregations of the same name replace earlier ones. The members are
// sorted once (Document::object keeps the later of equal keys), not inserted
// one by one into a sorted object, which is quadratic in the number of names.
Value metrics_map(Document& doc, const Query& query) {
  std::vector<Member> metrics;
  metrics.reserve(query.aggregations.size());
  for (const request::Aggregation& a : query.aggregations) {
    const std::string_view word = kMetricWords[a.operation];
    const Value field = a.field ? doc.string(*a.field) : Value("id");
    metrics.push_back(Member{a.name, one_key(doc, word, one_key(doc, "field", field))});
  }
  return doc.object(metrics);
}

Value query_value(Document& doc, const Query& query, const FilterForm& form) {
  if (!query.filter) return one_key(doc, "match_all", empty_object(doc));
  return bool_query(doc, "must", translate_filter(doc, *query.filter, form));
}

constexpr std::uint64_t kServerMatchWindow = 1'000;

// The operations whose answer is a page of hits.
bool pages_hits(request::Operation operation) {
  return operation == request::Operation::search || operation == request::Operation::query ||
         operation == request::Operation::scan;
}

// One terms level per group-by name, outermost first; the rows are paged by the
// result mapping, so each level asks for every bucket up to offset + limit.
Value grouped_aggs(Document& doc, const Query& query, Value metrics) {
  std::optional<Value> order;
  if (!query.sort.empty()) {
    const request::Sort& first = query.sort.front();
    bool is_group_field = std::find(query.group_by.begin(), query.group_by.end(), first.field) != query.group_by.end();
    order = one_key(doc, is_group_field ? std::string_view("_key") : std::string_view(first.field),
                    direction(first.descending));
  }
  const Value size(saturating_add(request::effective_offset(query), query.limit));

  Value inner = metrics;
  std::vector<Member> terms;
  terms.reserve(3);
  for (auto g = query.group_by.rbegin(); g != query.group_by.rend(); ++g) {
    terms.clear();
    terms.push_back(Member{"field", doc.string(*g)});
    if (order) terms.push_back(Member{"order", *order});
    terms.push_back(Member{"size", size});
    const Member level[] = {{"aggs", inner}, {"terms", doc.sorted_object(terms)}};
    inner = one_key(doc, *g, doc.sorted_object(level));
  }
  return inner;
}

// The keys of a scroll page: the sort keys up to the first id, and the id
// when none is.
Value scroll_sort_value(Document& doc, const Query& query) {
  std::vector<Value> sort;
  sort.reserve(query.sort.size() + 1);
  for (const request::Sort& s : query.sort) {
    sort.push_back(one_key(doc, s.field, direction(s.descending)));
    if (s.field == "id") return doc.array(sort);
  }
  sort.push_back(one_key(doc, "id", Value("asc")));
  return doc.array(sort);
}

// How a body pages: from which offset, in which order, and with which
// "options" (none but for a scroll).
struct Paging {
  std::uint64_t offset;
  Value sort;
  std::optional<Value> options;
};

json::Document page_body(Document doc, request::Operation operation, const request::Query& query,
                         std::string_view dataset, const FilterForm& form, const Paging& paging) {
  // At most the nine members below, in a fixed array.
  std::array<Member, 9> body;
  std::size_t n = 0;
  if (!query.fields.empty()) {
    std::vector<Value> source;
    source.reserve(query.fields.size());
    for (const std::string& f : query.fields) source.push_back(doc.string(f));
    body[n++] = Member{"_source", doc.array(source)};
  }
  if (operation == request::Operation::aggregate) {
    const Value metrics = metrics_map(doc, query);
    body[n++] = Member{"aggs", query.group_by.empty() ? metrics : grouped_aggs(doc, query, metrics)};
  }
  body[n++] = Member{"index", doc.string(dataset)};
  const std::uint64_t offset = paging.offset;
  body[n++] = Member{"limit", Value(operation == request::Operation::count ? std::uint64_t{0} : query.limit)};
  // The server keeps only its first max_matches matches (1,000 unless the body
  // says otherwise), so a page ending past them would come back short or empty.
  if (const std::uint64_t window_end = saturating_add(offset, query.limit);
      window_end > kServerMatchWindow && pages_hits(operation)) {
    body[n++] = Member{"max_matches", Value(window_end)};
  }
  body[n++] = Member{"offset", Value(offset)};
  if (paging.options) body[n++] = Member{"options", *paging.options};
  body[n++] = Member{"query", query_value(doc, query, form)};
  body[n++] = Member{"sort", paging.sort};
  doc.set_root(doc.sorted_object(std::span<const Member>(body.data(), n)));
  return doc;
}

}  // namespace

json::Document build_search_body(const json::Document& values, request::Operation operation,
                                 const request::Query& query, std::string_view dataset, const FilterForm& form) {
  Document doc;
  doc.view(values);
  const Value sort = sort_value(doc, query, operation == request::Operation::scan);
  return page_body(std::move(doc), operation, query, dataset, form,
                   Paging{request::effective_offset(query), sort, std::nullopt});
}

json::Document build_scroll_body(const json::Document& values, const request::Query& query,
                                 std::string_view dataset, const FilterForm& form) {
  Document doc;
  doc.view(values);
  const Value sort = scroll_sort_value(doc, query);
  const Value token = query.cursor ? doc.string(*query.cursor) : Value(true);
  const Value options = one_key(doc, "scroll", token);
  return page_body(std::move(doc), request::Operation::scan, query, dataset, form,
                   Paging{query.cursor ? std::uint64_t{0} : query.offset, sort, options});
}

json::Document build_distinct_count_body(const json::Document& values, const request::Query& query,
                                         std::string_view dataset, std::string_view field, std::uint64_t window,
                                         const FilterForm& form) {
  Document doc;
  doc.view(values);
  const Member terms[] = {{"field", doc.string(field)}, {"size", Value(std::uint64_t{1})}};
  const Member body[] = {
      {"aggs", one_key(doc, field, one_key(doc, "terms", doc.sorted_object(terms)))},
      {"index", doc.string(dataset)},
      {"limit", Value(std::uint64_t{0})},
      {"max_matches", Value(window)},
      {"query", query_value(doc, query, form)},
  };
  doc.set_root(doc.sorted_object(body));
  return doc;
}

json::Document without_sort(json::Document body) {
  const Value root = body.root();
  if (!root.is_object()) return body;
  std::vector<Member> kept;
  kept.reserve(root.as_object().size());
  for (const Member& m : root.as_object()) {
    if (m.key != "sort") kept.push_back(m);
  }
  body.set_root(body.sorted_object(kept));
  return body;
}

json::Document build_get_body(std::string_view dataset, std::uint64_t manticore_id) {
  Document doc;
  const Member body[] = {
      {"index", doc.string(dataset)},
      {"limit", Value(std::uint64_t{1})},
      {"query", bool_query(doc, "must", one_key(doc, "equals", one_key(doc, "id", Value(manticore_id))))},
  };
  doc.set_root(doc.sorted_object(body));
  return doc;
}

}  // namespace msp::translate
