// The aggregate operation and its fallbacks.
#include "operations/aggregate.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/document.h"
#include "operations/filter_fields.h"
#include "operations/filtered_post.h"
#include "operations/refusal.h"
#include "request/aggregations.h"
#include "translate/answer/aggregate_counts.h"
#include "translate/answer/results.h"
#include "translate/body/search_body.h"
#include "translate/sql/aggregate_fields.h"
#include "translate/sql/grouped_sql.h"

namespace msp::operations {
namespace {

using request::Query;

bool is_nested_aggregation_refusal(const PluginError& failure) {
  return is_refused_with(failure, 400, R"(nested "aggs" is not supported)");
}

// The key the server names in its refusal of a sort key that is none of the
// table's attributes, 500 "table <dataset>: sort-by attribute '<key>' not
// found"; nullopt for any other error value.
std::optional<std::string_view> unknown_sort_key(std::string_view error, std::string_view dataset) {
  auto take = [&](std::string_view part) {
    if (!error.starts_with(part)) return false;
    error.remove_prefix(part.size());
    return true;
  };
  constexpr std::string_view kEnd = "' not found";
  if (!take("table ") || !take(dataset) || !take(": sort-by attribute '") || !error.ends_with(kEnd)) {
    return std::nullopt;
  }
  error.remove_suffix(kEnd.size());
  return error;
}

// ASCII letters alike whatever their case: the server names attributes in
// lower case.
bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// The refusal of a sort key that names one of the query's aggregations (the
// server looks sort keys up among the table's attributes).
bool is_aggregation_sort_refusal(const PluginError& failure, const Query& query, std::string_view dataset) {
  if (query.random) return false;
  const json::Value* error = sole_error(failure, 500);
  if (error == nullptr || !error->is_string()) return false;
  const std::optional<std::string_view> key = unknown_sort_key(error->as_string(), dataset);
  if (!key) return false;
  return std::ranges::any_of(query.sort, [&](const request::Sort& s) {
    return same_name(*key, s.field) && std::ranges::any_of(query.aggregations, [&](const request::Aggregation& a) {
             return a.name == s.field;
           });
  });
}

// The table's names as the SQL builders and the field checks see them.
struct TableNames {
  explicit TableNames(const catalog::DatasetSpec& dataset)
      : fields(catalog::column_names(dataset)),
        table{dataset.name,
              fields,
              dataset.of(catalog::FieldType::JSON),
              dataset.of(catalog::FieldType::MULTI64),
              dataset.of(catalog::FieldType::BOOL),
              number_fields(dataset)} {}
  TableNames(const TableNames&) = delete;
  TableNames& operator=(const TableNames&) = delete;
  std::vector<std::string_view> fields;
  translate::SqlTable table;  // views `fields`
};

// The statements are built (and refused) before anything more is sent; the
// first bounds the groups, the second ranks them all and answers the page.
OperationResult grouped_through_sql(const ManticoreClient& client, const Query& query,
                                    const catalog::DatasetSpec& dataset) {
  const TableNames names(dataset);
  Result<translate::GroupedStatements> statements = translate::build_grouped_statements(query, names.table);
  if (!statements) return propagate(statements);
  if (query.limit == 0) return translate::empty_grouped_result();
  Result<json::Document> bounded = client.post_sql(statements->bound);
  if (!bounded) return propagate(bounded);
  const Result<std::uint64_t> groups = translate::read_group_bound(bounded->root());
  if (!groups) return propagate(groups);
  Result<std::optional<std::string>> page = translate::grouped_page(*statements, query, *groups);
  if (!page) return propagate(page);
  if (!*page) return translate::empty_grouped_result();
  Result<json::Document> answer = client.post_sql(**page);
  if (!answer) return propagate(answer);
  return translate::map_grouped_answer(std::move(*answer), query, names.table);
}

// A distinct count is computed only of a field of one value per document.
Status check_distinct_fields(const Query& query, const catalog::DatasetSpec& dataset) {
  const TableNames names(dataset);
  for (const request::Aggregation* a : request::effective_aggregations(query)) {
    if (a->operation != request::AggregationOp::count_distinct) continue;
    if (auto exact = translate::check_value_field(*a, names.table, "aggregate", true); !exact) return exact;
  }
  return {};
}

// The counts the answer gives no value for, from the exchanges that give them:
// the number of matches, then each distinct count in a window of that many
// groups (none when nothing matches).
Result<translate::CountValues> missing_count_values(const ManticoreClient& client, const json::Value& answer,
                                                    const json::Document& request_values, const Query& query,
                                                    std::string_view dataset, const translate::FilterForm& form,
                                                    const translate::MissingCounts& missing) {
  translate::CountValues values;
  values.matches = translate::exact_matches(answer, query);
  if (!values.matches) {
    Result<json::Document> counted = post_filtered(client, "/search", form, [&](const translate::FilterForm& f) {
      return translate::build_search_body(request_values, request::Operation::count, query, dataset, f);
    });
    if (!counted) return propagate(counted);
    values.matches = translate::answer_total(counted->root());
  }
  for (std::string_view field : missing.distinct_of) {
    if (!values.matches) {
      return fail(PluginError::decoding(
          "aggregate: the server gave no number of matches, which bounds the distinct values of `" +
          std::string(field) + "`"));
    }
    if (*values.matches == 0) {
      values.distinct.emplace_back(field, std::uint64_t{0});
      continue;
    }
    const Result<std::uint64_t> window = translate::distinct_window(*values.matches, field);
    if (!window) return propagate(window);
    Result<json::Document> distinct = post_filtered(client, "/search", form, [&](const translate::FilterForm& f) {
      return translate::build_distinct_count_body(request_values, query, dataset, field, *window, f);
    });
    if (!distinct) return propagate(distinct);
    Result<std::optional<std::uint64_t>> count = translate::distinct_in_window(distinct->root(), *window, field);
    if (!count) return propagate(count);
    values.distinct.emplace_back(field, *count);
  }
  return values;
}

}  // namespace

OperationResult aggregate(const ManticoreClient& client, const PluginRequest& request,
                          const catalog::DatasetSpec& dataset) {
  static const Query kDefaultQuery{};
  const Query& query = request.query ? *request.query : kDefaultQuery;
  if (query.group_by.empty()) {
    if (auto exact = check_distinct_fields(query, dataset); !exact) return propagate(exact);
  }

  const translate::FilterForm form = filter_form(&dataset);
  const FilteredBody body = [&](const translate::FilterForm& f) {
    return translate::build_search_body(request.values, request::Operation::aggregate, query, request.dataset, f);
  };
  Result<json::Document> answer = post_filtered(client, "/search", form, body);
  if (!query.group_by.empty()) {
    if (!answer && is_nested_aggregation_refusal(answer.error())) return grouped_through_sql(client, query, dataset);
    if (!answer) return propagate(answer);
    return translate::map_aggregate_result(std::move(*answer), query);
  }

  if (!answer && is_aggregation_sort_refusal(answer.error(), query, request.dataset)) {
    answer = post_filtered(client, "/search", form,
                           [&](const translate::FilterForm& f) { return translate::without_sort(body(f)); });
  }
  if (!answer) return propagate(answer);
  const translate::MissingCounts missing = translate::missing_counts(answer->root(), query);
  if (missing.empty()) return translate::map_aggregate_result(std::move(*answer), query);
  Result<translate::CountValues> values =
      missing_count_values(client, answer->root(), request.values, query, request.dataset, form, missing);
  if (!values) return propagate(values);
  return translate::map_aggregate_result(translate::fill_counts(std::move(*answer), query, *values), query);
}

}  // namespace msp::operations
