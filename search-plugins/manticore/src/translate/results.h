// Turning Manticore search answers into the plugin's result values.
//
// The mapping never fails: missing members or members of an unexpected kind take
// their defaults. Results are deep copies; nothing refers into the answer. Pure;
// safe from any number of threads.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "json/value.h"
#include "request/types.h"

namespace msp::translate {

std::optional<request::Document> document_from_hit(const json::Value& hit);
json::Value document_to_json(const request::Document& document);

json::Value map_get_result(const json::Value& answer);
json::Value map_hits_result(const json::Value& answer, const request::Query& query, bool is_scan);
// The same, taking the answer over: the hits' sources are moved, not copied.
json::Value map_hits_result(json::Value&& answer, const request::Query& query, bool is_scan);
json::Value map_count_result(const json::Value& answer);
json::Value map_aggregate_result(const json::Value& answer, const request::Query& query);

std::vector<json::Value> build_rows(const json::Value& answer, const request::Query& query);
void walk_buckets(const json::Value* node, const request::Query& query, std::size_t level,
                  const json::Object& prefix, std::vector<json::Value>& rows);

}  // namespace msp::translate
