// Counts of ungrouped aggregations from the number of matches and from
// distinct-count exchanges.
#include "translate/answer/aggregate_counts.h"

#include <algorithm>
#include <string>
#include <vector>

#include "json/one_key.h"
#include "request/aggregations.h"
#include "translate/answer/answer_walk.h"
#include "translate/server_limits.h"

namespace msp::translate {
namespace {

using json::Member;
using json::Value;

// The member of a count the server answered as a grouping.
bool answered_as_grouping(const Value& answer, const request::Aggregation& a) {
  if (a.operation != request::AggregationOp::count && a.operation != request::AggregationOp::count_distinct) {
    return false;
  }
  const Value* aggregations = answer_aggregations(answer);
  const Value* member = aggregations == nullptr ? nullptr : aggregations->find(a.name);
  return member != nullptr && member->find("buckets") != nullptr && member->find("value") == nullptr;
}

}  // namespace

MissingCounts missing_counts(const json::Value& answer, const request::Query& query) {
  MissingCounts missing;
  for (const request::Aggregation* a : effective_aggregations(query)) {
    if (!answered_as_grouping(answer, *a)) continue;
    if (counts_documents(*a)) {
      missing.matches = true;
    } else if (std::find(missing.distinct_of.begin(), missing.distinct_of.end(), aggregated_field(*a)) ==
               missing.distinct_of.end()) {
      missing.distinct_of.push_back(aggregated_field(*a));
    }
  }
  return missing;
}

std::optional<std::uint64_t> answer_total(const json::Value& answer) { return answer_facts(answer).total; }

std::optional<std::uint64_t> exact_matches(const json::Value& answer, const request::Query& query) {
  if (query.limit == 0 && effective_aggregations(query).size() == 1) return std::nullopt;
  const AnswerFacts facts = answer_facts(answer);
  return facts.total_is_exact ? facts.total : std::nullopt;
}

Result<std::uint64_t> distinct_window(std::uint64_t matches, std::string_view field) {
  if (matches > kMostGroups) {
    return fail("aggregate: the distinct values of `" + std::string(field) + "` among " + std::to_string(matches) +
                " matches may be more than the " + std::to_string(kMostGroups) + " the server counts in one exchange");
  }
  return std::max<std::uint64_t>(matches, 1);
}

Result<std::optional<std::uint64_t>> distinct_in_window(const json::Value& answer, std::uint64_t window,
                                                        std::string_view field) {
  const std::optional<std::uint64_t> total = answer_total(answer);
  if (total && *total > window) {
    return fail(PluginError::decoding(
        "aggregate: the server counted " + std::to_string(*total) + " distinct values of `" + std::string(field) +
        "` where " + std::to_string(window) +
        " matches were counted just before: documents were written meanwhile, and the count is not exact"));
  }
  return total;
}

json::Document fill_counts(json::Document answer, const request::Query& query, const CountValues& values) {
  const Value root = answer.root();
  const Value* aggregations = answer_aggregations(root);
  if (aggregations == nullptr || !aggregations->is_object()) return answer;

  std::vector<Member> filled(aggregations->as_object().begin(), aggregations->as_object().end());
  for (const request::Aggregation* a : effective_aggregations(query)) {
    if (!answered_as_grouping(root, *a)) continue;
    std::optional<std::uint64_t> count = values.matches;
    if (!counts_documents(*a)) {
      const auto found = std::find_if(values.distinct.begin(), values.distinct.end(),
                                      [&](const auto& d) { return d.first == aggregated_field(*a); });
      count = found == values.distinct.end() ? std::nullopt : found->second;
    }
    const Value value = count ? Value(*count) : Value();
    // A later member of the same key replaces the earlier when the object is made.
    filled.push_back(Member{a->name, one_key(answer, "value", value)});
  }
  std::vector<Member> top(root.as_object().begin(), root.as_object().end());
  for (Member& m : top) {
    if (m.key == "aggregations") m.value = answer.object(filled);
  }
  answer.set_root(answer.sorted_object(top));
  return answer;
}

}  // namespace msp::translate
