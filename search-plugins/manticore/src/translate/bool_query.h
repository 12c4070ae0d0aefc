// The bool query, Manticore's way of combining query objects:
// {"bool":{occurrence:[clauses...]}} with occurrence "must" (all clauses hold),
// "should" (at least one holds) or "must_not" (none holds). Every bool wrapper
// the plugin sends is built here; an "or" goes through any_of_query, which
// keeps it within the width the server evaluates right. Pure; safe from any
// number of threads.
#pragma once

#include <span>
#include <string_view>

#include "json/document.h"
#include "json/value.h"
#include "translate/one_key.h"

namespace msp::translate {

// {"bool":{occurrence:clauses}}, made in doc.
inline json::Value bool_query(json::Document& doc, std::string_view occurrence, std::span<const json::Value> clauses) {
  return one_key(doc, "bool", one_key(doc, occurrence, doc.array(clauses)));
}

// {"bool":{occurrence:[clause]}}
inline json::Value bool_query(json::Document& doc, std::string_view occurrence, json::Value clause) {
  return bool_query(doc, occurrence, std::span<const json::Value>(&clause, 1));
}

// {"bool":{"should":clauses}} when there are at most kWidestOr clauses; more
// go as a "should" of "should"s, grouped as widest_or.h says.
json::Value any_of_query(json::Document& doc, std::span<const json::Value> clauses);

}  // namespace msp::translate
