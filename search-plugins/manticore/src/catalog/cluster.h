// A Manticore replication cluster as SQL sees it: the check that keeps a
// configured cluster name from changing what a statement does, the
// statements that name the cluster, the reading of the node's cluster status,
// and the texts of the failures that come of it. Pure; safe from any thread.
//
// A table in a cluster takes writes only as "cluster:table" in SQL (and with
// a "cluster" member in JSON bodies), refuses ALTER TABLE, and exists on the
// other nodes only once it has been added with ALTER CLUSTER ... ADD.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "json/value.h"

namespace msp::catalog {

// Whether `name` may stand unquoted in a statement as a cluster name: ASCII
// letters, digits and '_', not starting with a digit, at least one character.
bool is_cluster_name(std::string_view name);

// The init failure for any other name; the name is shown as a JSON string, so
// the message stays one line whatever the name holds.
std::string invalid_cluster_name_message(std::string_view name);

// Every cluster counter of the node, among them "cluster_<name>_indexes".
inline constexpr std::string_view kClusterStatusStatement = "SHOW STATUS LIKE 'cluster%'";

// The tables that a status answer lists for `cluster` (the value of its row
// "cluster_<name>_indexes", a comma-separated list), or nullopt when no row
// has that counter: the node is not a member of that cluster.
std::optional<std::vector<std::string>> cluster_tables(const json::Value& status_answer, std::string_view cluster);

// The failure of a cluster that the node's status does not list.
std::string unknown_cluster_message(std::string_view cluster);

// "c:impressions": a table of cluster c in a statement that writes to it.
std::string cluster_table(std::string_view cluster, std::string_view table);

// "ALTER CLUSTER c ADD impressions": the local table becomes the cluster's and
// replaces the tables of that name on the other nodes.
std::string add_to_cluster_statement(std::string_view cluster, const DatasetSpec& dataset);

// The refusal to complete a table of the cluster that lacks `missing`
// columns: the server refuses ALTER TABLE for it, and taking it out of the
// cluster for the change would lose what other nodes write meanwhile (the
// table added back replaces theirs), so the message names the statements an
// operator runs, with writes stopped, on one node.
std::string clustered_table_lacks_columns_message(std::string_view cluster, const DatasetSpec& dataset,
                                                  const std::vector<std::string_view>& missing);

}  // namespace msp::catalog
