// The aggregate operation and its fallbacks.
#include "operations/aggregate.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/document.h"
#include "operations/filter_fields.h"
#include "operations/filtered_post.h"
#include "operations/refusal.h"
#include "translate/aggregate_counts.h"
#include "translate/grouped_sql.h"
#include "translate/results.h"
#include "translate/search_body.h"

namespace msp::operations {
namespace {

using request::Query;

// Whether a failure is the server's answer `status` with {"error":text} and
// nothing else.
bool is_error_text_refusal(const PluginError& failure, long status, std::string_view text) {
  json::Document refusal;
  refusal.set_root(refusal.object({{"error", refusal.string(text)}}));
  return is_refusal(failure, status, refusal.root());
}

bool is_nested_aggregation_refusal(const PluginError& failure) {
  return is_error_text_refusal(failure, 400, R"(nested "aggs" is not supported)");
}

// The refusal of a sort key that names one of the query's aggregations (the
// server looks sort keys up among the table's attributes, and names the key
// in lower case).
bool is_aggregation_sort_refusal(const PluginError& failure, const Query& query, std::string_view dataset) {
  if (query.random) return false;
  for (const request::Sort& s : query.sort) {
    if (std::none_of(query.aggregations.begin(), query.aggregations.end(),
                     [&](const request::Aggregation& a) { return a.name == s.field; })) {
      continue;
    }
    std::string text = "table ";
    text.append(dataset);
    text.append(": sort-by attribute '");
    for (char c : s.field) text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    text.append("' not found");
    if (is_error_text_refusal(failure, 500, text)) return true;
  }
  return false;
}

OperationResult grouped_through_sql(const ManticoreClient& client, const Query& query,
                                    const catalog::DatasetSpec& dataset) {
  const std::vector<std::string_view> fields = catalog::column_names(dataset);
  using catalog::FieldType;
  const translate::SqlTable table{dataset.name, fields, dataset.of(FieldType::JSON), dataset.of(FieldType::MULTI64),
                                  dataset.of(FieldType::BOOL), number_fields(dataset)};
  Result<std::optional<std::string>> statement = translate::build_grouped_statement(query, table);
  if (!statement) return propagate(statement);
  if (!*statement) return translate::empty_grouped_result();
  Result<json::Document> answer = client.post_sql(**statement);
  if (!answer) return propagate(answer);
  return translate::map_grouped_answer(std::move(*answer), query, table);
}

// The counts the answer gives no value for, from the exchanges that give them.
Result<translate::CountValues> missing_count_values(const ManticoreClient& client, const json::Value& answer,
                                                    const json::Document& request_values, const Query& query,
                                                    std::string_view dataset, const translate::FilterForm& form,
                                                    const translate::MissingCounts& missing) {
  translate::CountValues values;
  if (missing.matches) {
    values.matches = translate::exact_matches(answer, query);
    if (!values.matches) {
      Result<json::Document> counted = post_filtered(client, "/search", form, [&](const translate::FilterForm& f) {
        return translate::build_search_body(request_values, request::Operation::count, query, dataset, f);
      });
      if (!counted) return propagate(counted);
      values.matches = translate::answer_total(counted->root());
    }
  }
  for (std::string_view field : missing.distinct_of) {
    Result<json::Document> distinct = post_filtered(client, "/search", form, [&](const translate::FilterForm& f) {
      return translate::build_distinct_count_body(request_values, query, dataset, field, f);
    });
    if (!distinct) return propagate(distinct);
    values.distinct.emplace_back(field, translate::answer_total(distinct->root()));
  }
  return values;
}

}  // namespace

OperationResult aggregate(const ManticoreClient& client, const PluginRequest& request,
                          const catalog::DatasetSpec& dataset) {
  static const Query kDefaultQuery{};
  const Query& query = request.query ? *request.query : kDefaultQuery;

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
