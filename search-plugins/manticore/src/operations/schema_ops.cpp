// "ensure_schema" and "schema_status": statement by statement through post_sql.
#include "operations/schema_ops.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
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
  const std::vector<std::string> existing = catalog::existing_columns(described->root());
  for (std::string_view column : catalog::column_names(dataset)) {
    if (catalog::column_exists(existing, column)) continue;
    if (auto added = client.post_sql(catalog::add_column_statement(dataset, column)); !added) {
      return propagate(added);
    }
  }
  return {};
}

// {"description": rows, "exists": true}; rows is the result set's "data"
// member of any kind, or [] when there is none. The rows are the answer's own,
// viewed where they stand: `status` adopts the answer.
json::Value status_entry(json::Document& status, json::Document answer) {
  const json::Value root = status.adopt(std::move(answer));
  const json::Value* data = catalog::describe_result_set(root).find("data");
  const json::Value rows = data != nullptr ? *data : status.array(std::span<const json::Value>());
  return status.object({{"description", rows}, {"exists", true}});
}

json::Value error_entry(json::Document& status, std::string_view message) {
  return status.object({{"error", status.string(message)}, {"exists", false}});
}

}  // namespace

Result<json::Document> ensure_schema(const ManticoreClient& client, std::string_view selector) {
  auto selected = catalog::select_datasets(selector);
  if (!selected) return propagate(selected);
  for (const catalog::DatasetSpec* dataset : *selected) {
    if (auto done = ensure_dataset(client, *dataset); !done) return propagate(done);
  }
  json::Document ok;
  ok.set_root(ok.object({{"ok", true}}));
  return ok;
}

Result<json::Document> schema_status(const ManticoreClient& client, std::string_view selector) {
  auto selected = catalog::select_datasets(selector);
  if (!selected) return propagate(selected);
  json::Document status;
  std::vector<json::Member> entries;
  entries.reserve(selected->size());
  for (const catalog::DatasetSpec* dataset : *selected) {
    auto described = client.post_sql(catalog::describe_statement(*dataset));
    entries.push_back({dataset->name, described ? status_entry(status, std::move(*described))
                                                : error_entry(status, described.error().message)});
  }
  status.set_root(status.object(entries));
  return status;
}

}  // namespace msp::operations
