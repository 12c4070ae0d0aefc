// The constant catalog of the sixteen datasets and their typed fields.
//
// One table in catalog.cpp holds the data; entries are handed out by reference,
// never copied or freed, and may be read from any number of threads. Every table
// also has the column `id BIGINT`, which the catalog never lists.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace msp::catalog {

enum class FieldType { STRING, TEXT, INTEGER, BIGINT, FLOAT, BOOL, TIMESTAMP, JSON, MULTI64 };

// The column type word written into SQL ("STRING", "TEXT", ...).
std::string_view type_word(FieldType type);

struct DatasetSpec {
  std::string_view name;
  std::span<const std::string_view> text_fields;
  std::span<const std::string_view> integer_fields;
  std::span<const std::string_view> bigint_fields;
  std::span<const std::string_view> float_fields;
  std::span<const std::string_view> bool_fields;
  std::span<const std::string_view> timestamp_fields;
  std::span<const std::string_view> json_fields;
  std::span<const std::string_view> multi64_fields;
  std::span<const std::string_view> string_fields;
};

// All sixteen entries in catalog order.
std::span<const DatasetSpec> all_datasets();

// The entry named exactly `name`, or "unknown search dataset: {name}".
Result<const DatasetSpec*> find_dataset(std::string_view name);

// "", "*" and "all" select every dataset in catalog order; any other text the
// one dataset of that name (or find_dataset's failure).
Result<std::vector<const DatasetSpec*>> select_datasets(std::string_view selector);

// The type of a field; STRING for string fields and for names the dataset lacks.
FieldType field_type(const DatasetSpec& dataset, std::string_view field);

// Field names in column order (STRING, TEXT, INTEGER, BIGINT, FLOAT, BOOL,
// TIMESTAMP, JSON, MULTI64), without `id`.
std::vector<std::string_view> column_names(const DatasetSpec& dataset);

}  // namespace msp::catalog
