// The schema handlers: "ensure_schema" creates missing tables and columns,
// "schema_status" reports each selected table. The selector is "", "*", "all"
// or a catalog dataset. With a replication cluster configured, "ensure_schema"
// also adds each table to the cluster and refuses to alter one already in it,
// and "schema_status" says of each table whether it is in the cluster.
// Stateless; safe from any number of threads.
#pragma once

#include <string_view>

#include "operations/handler.h"

namespace msp::operations {

Result<json::Document> ensure_schema(const ManticoreClient& client, std::string_view selector);
Result<json::Document> schema_status(const ManticoreClient& client, std::string_view selector);

}  // namespace msp::operations
