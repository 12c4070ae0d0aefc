// Turning Manticore search answers into the plugin's result values.
//
// The mapping never fails: missing members or members of an unexpected kind take
// their defaults. Results are deep copies; nothing refers into the answer. Pure;
// safe from any number of threads.
#pragma once

#include "json/value.h"
#include "request/types.h"

namespace msp::translate {

json::Value map_get_result(const json::Value& answer);
json::Value map_hits_result(const json::Value& answer, const request::Query& query, bool is_scan);
// The same, taking the answer over: the hits' sources are moved, not copied.
json::Value map_hits_result(json::Value&& answer, const request::Query& query, bool is_scan);
json::Value map_count_result(const json::Value& answer);
json::Value map_aggregate_result(const json::Value& answer, const request::Query& query);

}  // namespace msp::translate
