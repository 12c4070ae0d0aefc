// The write handlers: "upsert", "patch", "delete", "delete_by_query" and
// "truncate". Every check on the request comes before anything is sent. When
// the configuration names a replication cluster, every JSON body carries it
// ("cluster") and "truncate" names the table "cluster:table", as the server
// requires of a table in a cluster; a write is sent once, never again.
// Stateless; safe from any number of threads.
#pragma once

#include "operations/handler.h"

namespace msp::operations {

Result<json::Document> upsert(const ManticoreClient& client, const PluginRequest& request);
Result<json::Document> patch(const ManticoreClient& client, const PluginRequest& request);
Result<json::Document> delete_document(const ManticoreClient& client, const PluginRequest& request);
Result<json::Document> delete_by_query(const ManticoreClient& client, const PluginRequest& request);
Result<json::Document> truncate(const ManticoreClient& client, const PluginRequest& request);

}  // namespace msp::operations
