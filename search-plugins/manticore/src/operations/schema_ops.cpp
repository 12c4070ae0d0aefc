// "ensure_schema" and "schema_status": statement by statement through post_sql.
#include "operations/schema_ops.h"

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/schema.h"

namespace msp::operations {
namespace {

// Creates the table when missing, then adds the catalog columns the describe
// answer does not list. The existing names are read once: a column added here
// is not looked for again.
Status ensure_dataset(const ManticoreClient& client, const catalog::DatasetSpec& dataset) {
  if (auto created = client.post_sql(catalog::create_table_statement(dataset)); !created) {
    return propagate(created);
  }
  auto described = client.post_sql(catalog::describe_statement(dataset));
  if (!described) return propagate(described);
  const std::vector<std::string> existing = catalog::existing_columns(*described);
  for (std::string_view column : catalog::column_names(dataset)) {
    if (catalog::column_exists(existing, column)) continue;
    if (auto added = client.post_sql(catalog::add_column_statement(dataset, column)); !added) {
      return propagate(added);
    }
  }
  return {};
}

// {"description": rows, "exists": true}; rows is the result set's "data"
// member of any kind, or [] when there is none.
json::Value status_entry(const json::Value& answer) {
  const json::Value* data = catalog::describe_result_set(answer).find("data");
  json::Object entry;
  entry.set("description", data != nullptr ? *data : json::Value(json::Array{}));
  entry.set("exists", json::Value(true));
  return json::Value(std::move(entry));
}

json::Value error_entry(std::string message) {
  json::Object entry;
  entry.set("error", json::Value(std::move(message)));
  entry.set("exists", json::Value(false));
  return json::Value(std::move(entry));
}

}  // namespace

Result<json::Value> ensure_schema(const ManticoreClient& client, std::string_view selector) {
  auto selected = catalog::select_datasets(selector);
  if (!selected) return propagate(selected);
  for (const catalog::DatasetSpec* dataset : *selected) {
    if (auto done = ensure_dataset(client, *dataset); !done) return propagate(done);
  }
  json::Object ok;
  ok.set("ok", json::Value(true));
  return json::Value(std::move(ok));
}

Result<json::Value> schema_status(const ManticoreClient& client, std::string_view selector) {
  auto selected = catalog::select_datasets(selector);
  if (!selected) return propagate(selected);
  json::Object status;
  for (const catalog::DatasetSpec* dataset : *selected) {
    auto described = client.post_sql(catalog::describe_statement(*dataset));
    status.set(std::string(dataset->name), described ? status_entry(*described)
                                                     : error_entry(std::move(described.error().message)));
  }
  return json::Value(std::move(status));
}

}  // namespace msp::operations
