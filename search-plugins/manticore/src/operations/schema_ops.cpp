// "ensure_schema" and "schema_status": statement by statement through post_sql.
//
// With a cluster configured, both first read the node's cluster status once
// (one statement) for the tables in the cluster. "ensure_schema" then leaves a
// table of the cluster as it is when it lacks nothing, and fails naming the
// statements to run when it lacks columns (a table in a cluster cannot be
// altered, and taking it out for the change could lose writes made
// meanwhile on other nodes); any other table is created or completed here as
// without a cluster and then added to the cluster, which gives it to every
// node.
#include "operations/schema_ops.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/cluster.h"
#include "catalog/schema.h"

namespace msp::operations {
namespace {

// The catalog columns that the table's describe answer does not list.
Result<std::vector<std::string_view>> missing_columns(const ManticoreClient& client,
                                                      const catalog::DatasetSpec& dataset) {
  auto described = client.post_sql(catalog::describe_statement(dataset));
  if (!described) return propagate(described);
  const std::vector<std::string> existing = catalog::existing_columns(described->root());
  std::vector<std::string_view> missing;
  for (std::string_view column : catalog::column_names(dataset)) {
    if (!catalog::column_exists(existing, column)) missing.push_back(column);
  }
  return missing;
}

// Creates the table when missing, then adds the catalog columns the describe
// answer does not list. The existing names are read once: a column added here
// is not looked for again.
Status ensure_dataset(const ManticoreClient& client, const catalog::DatasetSpec& dataset) {
  if (auto created = client.post_sql(catalog::create_table_statement(dataset)); !created) {
    return propagate(created);
  }
  auto missing = missing_columns(client, dataset);
  if (!missing) return propagate(missing);
  for (std::string_view column : *missing) {
    if (auto added = client.post_sql(catalog::add_column_statement(dataset, column)); !added) {
      return propagate(added);
    }
  }
  return {};
}

bool listed(const std::vector<std::string>& tables, std::string_view table) {
  for (const std::string& name : tables) {
    if (name == table) return true;
  }
  return false;
}

// The same for a handle whose tables are in `cluster`, of which the node
// lists `clustered`.
Status ensure_clustered_dataset(const ManticoreClient& client, const catalog::DatasetSpec& dataset,
                                std::string_view cluster, const std::vector<std::string>& clustered) {
  if (listed(clustered, dataset.name)) {
    auto missing = missing_columns(client, dataset);
    if (!missing) return propagate(missing);
    if (missing->empty()) return {};
    return fail(catalog::clustered_table_lacks_columns_message(cluster, dataset, *missing));
  }
  if (Status local = ensure_dataset(client, dataset); !local) return local;
  if (auto added = client.post_sql(catalog::add_to_cluster_statement(cluster, dataset)); !added) {
    return propagate(added);
  }
  return {};
}

// The tables the node lists for `cluster`; fails when the status cannot be
// read or the node is not in that cluster.
Result<std::vector<std::string>> tables_of_cluster(const ManticoreClient& client, std::string_view cluster) {
  auto status = client.post_sql(catalog::kClusterStatusStatement);
  if (!status) return propagate(status);
  std::optional<std::vector<std::string>> tables = catalog::cluster_tables(status->root(), cluster);
  if (!tables) return fail(catalog::unknown_cluster_message(cluster));
  return std::move(*tables);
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

// A status entry with the table's place in the cluster added: "in_cluster"
// true or false, or "cluster_error" when the cluster status could not be read.
json::Value with_cluster_member(json::Document& status, const json::Value& entry,
                                const Result<std::vector<std::string>>& clustered, std::string_view table) {
  std::vector<json::Member> members(entry.as_object().begin(), entry.as_object().end());
  if (clustered) {
    members.push_back({"in_cluster", listed(*clustered, table)});
  } else {
    members.push_back({"cluster_error", status.string(clustered.error().message)});
  }
  return status.object(members);
}

}  // namespace

Result<json::Document> ensure_schema(const ManticoreClient& client, std::string_view selector) {
  auto selected = catalog::select_datasets(selector);
  if (!selected) return propagate(selected);
  const std::optional<std::string>& cluster = client.config().cluster;
  Result<std::vector<std::string>> clustered = std::vector<std::string>();
  if (cluster) {
    clustered = tables_of_cluster(client, *cluster);
    if (!clustered) return propagate(clustered);
  }
  for (const catalog::DatasetSpec* dataset : *selected) {
    Status done = cluster ? ensure_clustered_dataset(client, *dataset, *cluster, *clustered)
                          : ensure_dataset(client, *dataset);
    if (!done) return propagate(done);
  }
  json::Document ok;
  ok.set_root(ok.object({{"ok", true}}));
  return ok;
}

Result<json::Document> schema_status(const ManticoreClient& client, std::string_view selector) {
  auto selected = catalog::select_datasets(selector);
  if (!selected) return propagate(selected);
  const std::optional<std::string>& cluster = client.config().cluster;
  std::optional<Result<std::vector<std::string>>> clustered;
  if (cluster) clustered = tables_of_cluster(client, *cluster);
  json::Document status;
  std::vector<json::Member> entries;
  entries.reserve(selected->size());
  for (const catalog::DatasetSpec* dataset : *selected) {
    auto described = client.post_sql(catalog::describe_statement(*dataset));
    json::Value entry = described ? status_entry(status, std::move(*described))
                                  : error_entry(status, described.error().message);
    if (clustered) entry = with_cluster_member(status, entry, *clustered, dataset->name);
    entries.push_back({dataset->name, entry});
  }
  status.set_root(status.object(entries));
  return status;
}

}  // namespace msp::operations
