// The handlers behind the dispatcher, one per operation. Each takes the
// transport client and the decoded request (or the dataset selector) and
// returns the `data` value or a failure. Stateless; safe from any thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "request/types.h"
#include "transport/client.h"

namespace msp::operations {

using transport::ManticoreClient;
using request::PluginRequest;

Result<json::Value> describe();
Result<json::Value> ping(const ManticoreClient& client);

Result<json::Value> ensure_schema(const ManticoreClient& client, std::string_view selector);
Result<json::Value> schema_status(const ManticoreClient& client, std::string_view selector);

Result<json::Value> upsert(const ManticoreClient& client, const PluginRequest& request);
Result<json::Value> patch(const ManticoreClient& client, const PluginRequest& request);
Result<json::Value> delete_document(const ManticoreClient& client, const PluginRequest& request);
Result<json::Value> delete_by_query(const ManticoreClient& client, const PluginRequest& request);
Result<json::Value> truncate(const ManticoreClient& client, const PluginRequest& request);

Result<json::Value> get(const ManticoreClient& client, const PluginRequest& request);
// search, query, scan, count and aggregate.
Result<json::Value> search_family(const ManticoreClient& client, const PluginRequest& request);

}  // namespace msp::operations
