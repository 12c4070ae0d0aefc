// The bool query, Manticore's way of combining query objects:
// {"bool":{occurrence:[clauses...]}} with occurrence "must" (all clauses hold),
// "should" (at least one holds) or "must_not" (none holds). Every bool wrapper
// the plugin sends is built here. Pure; safe from any number of threads.
#pragma once

#include <utility>

#include "json/value.h"
#include "translate/one_key.h"

namespace msp::translate {

// {"bool":{occurrence:clauses}}
inline json::Value bool_query(const char* occurrence, json::Array clauses) {
  return one_key("bool", one_key(occurrence, json::Value(std::move(clauses))));
}

// {"bool":{occurrence:[clause]}}
inline json::Value bool_query(const char* occurrence, json::Value clause) {
  json::Array clauses;
  clauses.push_back(std::move(clause));
  return bool_query(occurrence, std::move(clauses));
}

}  // namespace msp::translate
