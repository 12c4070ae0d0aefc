// Schema statements and the reading of describe answers.
#include "catalog/schema.h"

#include <span>

namespace msp::catalog {
namespace {

// Text-processing options of the "resources" table; no other table has any.
constexpr std::string_view kResourcesOptions =
    " morphology='stem_en, stem_ru' charset_table='non_cjk' ngram_chars='cjk' ngram_len='1' "
    "html_strip='1' min_word_len='1'";

// Gives a reference to one static null, so describe_result_set can return it by reference without
// pointing at a dead temporary.
const json::Value& empty_value() {
  static constexpr json::Value kNull;
  return kNull;
}

// Works without the locale: bytes outside A-Z, those of UTF-8 sequences included, come back
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string create_table_statement(const DatasetSpec& dataset) {
  const std::vector<std::string_view> columns = column_names(dataset);
  std::string sql;
  // Only an estimate to avoid regrowth: 64 bytes for the fixed words and 24 per column; a longer
  // statement still comes out whole.
  sql.reserve(64 + dataset.name.size() + columns.size() * 24 + kResourcesOptions.size());
  sql += "CREATE TABLE IF NOT EXISTS ";
  sql += dataset.name;
  sql += " (id BIGINT";
  // The id column is already written, so each column can lead with its comma; with no columns the
  // list closes as "(id BIGINT)".
  for (std::string_view column : columns) {
    sql += ", ";
    sql += column;
    sql += ' ';
    sql += type_word(field_type(dataset, column));
  }
  sql += ')';
  // The options follow the closing parenthesis, and their text brings its own leading space.
  if (dataset.name == "resources") sql += kResourcesOptions;
  return sql;
}

std::string describe_statement(const DatasetSpec& dataset) {
  std::string sql = "DESCRIBE ";
  sql += dataset.name;
  return sql;
}

std::string add_column_statement(const DatasetSpec& dataset, std::string_view column) {
  std::string sql = "ALTER TABLE ";
  sql += dataset.name;
  sql += " ADD COLUMN ";
  sql += column;
  sql += ' ';
  sql += type_word(field_type(dataset, column));
  return sql;
}

// The result may refer to `answer` itself or into its storage, so the answer must outlive it.
const json::Value& describe_result_set(const json::Value& answer) {
  if (answer.is_array()) {
    const std::span<const json::Value> sets = answer.as_array();
    if (!sets.empty() && sets.front().is_object()) return sets.front();
    // Any other array lists no rows; a null stands for it (not an object).
    return empty_value();
  }
  return answer;
}

std::vector<std::string> existing_columns(const json::Value& answer) {
  std::vector<std::string> names;
  const json::Value* data = describe_result_set(answer).find("data");
  // An answer without a "data" array gives an empty list, which looks the same to the caller as a
  // table listing no columns.
  if (data == nullptr || !data->is_array()) return names;
  names.reserve(data->as_array().size());
  for (const json::Value& row : data->as_array()) {
    // "Field" wins when present, even if it is not a string.
    const json::Value* name = row.find("Field");
    if (name == nullptr) name = row.find("field");
    // Rows without a string name are skipped, and names are copied, so the list may outlive the
    // answer.
    if (name != nullptr && name->is_string()) names.emplace_back(name->as_string());
  }
  return names;
}

bool column_exists(const std::vector<std::string>& existing, std::string_view column) {
  for (const std::string& name : existing) {
    if (equal_ascii_nocase(name, column)) return true;
  }
  return false;
}

}  // namespace msp::catalog
