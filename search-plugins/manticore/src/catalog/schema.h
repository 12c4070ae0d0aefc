// SQL statements that create, describe and complete a dataset's table, and the
// reading of a describe answer. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "json/value.h"

namespace msp::catalog {

// "CREATE TABLE IF NOT EXISTS {name} (id BIGINT, {col} {TYPE}, ...){options}";
// only "resources" carries the text-processing options.
std::string create_table_statement(const DatasetSpec& dataset);
std::string describe_statement(const DatasetSpec& dataset);
std::string add_column_statement(const DatasetSpec& dataset, std::string_view column);

// The part of a describe answer that lists the rows: the answer itself, or its
// first element when the answer is an array whose first element is an object
// (the raw SQL endpoint answers with an array of result sets).
const json::Value& describe_result_set(const json::Value& answer);

// Column names listed by a describe answer, in order.
std::vector<std::string> existing_columns(const json::Value& answer);

// Whether `column` is among `existing`, ASCII letters compared case-insensitively.
bool column_exists(const std::vector<std::string>& existing, std::string_view column);

}  // namespace msp::catalog
