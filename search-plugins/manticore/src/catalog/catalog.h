// The constant catalog of the sixteen datasets and their typed fields.
//
// One table in catalog.cpp holds the data; entries are handed out by reference,
// never copied or freed, and may be read from any number of threads. Every table
// also has the column `id BIGINT`, which the catalog never lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/enum_table.h"
#include "base/result.h"

namespace msp::catalog {

// The column types, in column order; kCount counts them (base/enum_table.h).
enum class FieldType : std::uint8_t { STRING, TEXT, INTEGER, BIGINT, FLOAT, BOOL, TIMESTAMP, JSON, MULTI64, kCount };

// Every type, in the enumeration's order, which is also the column order.
inline constexpr std::array<FieldType, enum_count<FieldType>> kFieldTypes = enumerators<FieldType>();

// The column type word written into SQL ("STRING", "TEXT", ...).
std::string_view type_word(FieldType type);

using FieldNames = std::span<const std::string_view>;

// A dataset's fields as its catalog row gives them: one list per type, each
// named, so a row cannot put a list under the wrong type.
struct FieldLists {
  FieldNames string{}, text{}, integer{}, bigint{}, floating{}, boolean{}, timestamp{}, json{}, multi64{};
};

struct DatasetSpec {
  std::string_view name;
  // Indexed by FieldType.
  std::array<FieldNames, enum_count<FieldType>> fields;

  FieldNames of(FieldType type) const { return fields[static_cast<std::size_t>(type)]; }
};

// The list of FieldLists that holds each type's fields, indexed by FieldType.
inline constexpr EnumTable<FieldType, FieldNames FieldLists::*> kListOfType{{
    &FieldLists::string, &FieldLists::text, &FieldLists::integer, &FieldLists::bigint, &FieldLists::floating,
    &FieldLists::boolean, &FieldLists::timestamp, &FieldLists::json, &FieldLists::multi64}};

// The entry of a catalog row: each named list placed under its own type.
constexpr DatasetSpec make_dataset(std::string_view name, const FieldLists& lists) {
  DatasetSpec entry{name, {}};
  for (FieldType type : kFieldTypes) entry.fields[static_cast<std::size_t>(type)] = lists.*kListOfType[type];
  return entry;
}

// All sixteen entries in catalog order.
std::span<const DatasetSpec> all_datasets();

// The entry named exactly `name`, or "unknown search dataset: {name}".
Result<const DatasetSpec*> find_dataset(std::string_view name);

// "", "*" and "all" select every dataset in catalog order; any other text the
// one dataset of that name (or find_dataset's failure).
Result<std::vector<const DatasetSpec*>> select_datasets(std::string_view selector);

// The type of a field; STRING for string fields and for names the dataset lacks.
FieldType field_type(const DatasetSpec& dataset, std::string_view field);

// The type of a field the dataset declares, nothing for a name it lacks: one
// pass over its lists, for the checks that run on every member written.
std::optional<FieldType> declared_type(const DatasetSpec& dataset, std::string_view field);

// Field names in column order (STRING, TEXT, INTEGER, BIGINT, FLOAT, BOOL,
// TIMESTAMP, JSON, MULTI64), without `id`.
std::vector<std::string_view> column_names(const DatasetSpec& dataset);

}  // namespace msp::catalog
