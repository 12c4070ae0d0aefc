// The bool query, Manticore's way of combining query objects:
// {"bool":{occurrence:[clauses...]}} with occurrence "must" (all clauses hold),
// "should" (at least one holds) or "must_not" (none holds). Every bool wrapper
// the plugin sends is built here; a filter's "should"s come grouped within
// the width the server evaluates right (filter_target.h). Pure; safe from any
// number of threads.
#pragma once

#include <span>
#include <string_view>

#include "json/document.h"
#include "json/one_key.h"
#include "json/value.h"

namespace msp::translate {

// {"bool":{occurrence:clauses}}, made in doc.
inline json::Value bool_query(json::Document& doc, std::string_view occurrence, std::span<const json::Value> clauses) {
  return one_key(doc, "bool", one_key(doc, occurrence, doc.array(clauses)));
}

// {"bool":{occurrence:[clause]}}
inline json::Value bool_query(json::Document& doc, std::string_view occurrence, json::Value clause) {
  return bool_query(doc, occurrence, std::span<const json::Value>(&clause, 1));
}

}  // namespace msp::translate
