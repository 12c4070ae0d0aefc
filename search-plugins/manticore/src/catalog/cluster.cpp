// Cluster names, statements and status.
#include "catalog/cluster.h"

#include "catalog/schema.h"
#include "json/writer.h"

namespace msp::catalog {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string status_counter(std::string_view cluster) {
  std::string counter = "cluster_";
  counter += cluster;
  counter += "_indexes";
  return counter;
}

}  // namespace

bool is_cluster_name(std::string_view name) {
  if (name.empty() || !is_letter(name.front())) return false;
  for (char c : name) {
    if (!is_letter(c) && !is_digit(c)) return false;
  }
  return true;
}

std::string invalid_cluster_name_message(std::string_view name) {
  std::string message = "invalid cluster name ";
  json::write_string(name, message);
  message += ": only ASCII letters, digits and _, not starting with a digit";
  return message;
}

std::optional<std::vector<std::string>> cluster_tables(const json::Value& status_answer, std::string_view cluster) {
  const json::Value* rows = describe_result_set(status_answer).find("data");
  if (rows == nullptr || !rows->is_array()) return std::nullopt;
  const std::string counter = status_counter(cluster);
  for (const json::Value& row : rows->as_array()) {
    const json::Value* name = row.find("Counter");
    if (name == nullptr || !name->is_string() || name->as_string() != counter) continue;
    std::vector<std::string> tables;
    const json::Value* value = row.find("Value");
    std::string_view list = value != nullptr && value->is_string() ? value->as_string() : std::string_view();
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view table = trimmed(list.substr(0, comma));
      if (!table.empty()) tables.emplace_back(table);
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return tables;
  }
  return std::nullopt;
}

std::string unknown_cluster_message(std::string_view cluster) {
  return "cluster " + std::string(cluster) + " is unknown to this server (SHOW STATUS LIKE 'cluster%' has no " +
         status_counter(cluster) + "): create the cluster or join this node to it first";
}

std::string cluster_table(std::string_view cluster, std::string_view table) {
  std::string name(cluster);
  name += ':';
  name += table;
  return name;
}

std::string add_to_cluster_statement(std::string_view cluster, const DatasetSpec& dataset) {
  return "ALTER CLUSTER " + std::string(cluster) + " ADD " + std::string(dataset.name);
}

std::string clustered_table_lacks_columns_message(std::string_view cluster, const DatasetSpec& dataset,
                                                  const std::vector<std::string_view>& missing) {
  const std::string table(dataset.name);
  std::string message = "table " + table + " of cluster " + std::string(cluster) +
                        " lacks columns, and a table in a cluster cannot be altered; with writes to it stopped on "
                        "every node, run on one node: ALTER CLUSTER " + std::string(cluster) + " DROP " + table;
  for (std::string_view column : missing) {
    message += "; ";
    message += add_column_statement(dataset, column);
  }
  message += "; ";
  message += add_to_cluster_statement(cluster, dataset);
  message += " (adding it back gives every node this node's copy)";
  return message;
}

}  // namespace msp::catalog
