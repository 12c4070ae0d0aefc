// The read handlers: "get", and the search family (search, query, scan, count,
// aggregate) on one "/search" request each. Each takes the transport client
// and the decoded request and returns the `data` value or a failure.
// Stateless; safe from any number of threads.
#pragma once

#include "base/result.h"
#include "json/value.h"
#include "request/types.h"
#include "transport/client.h"

namespace msp::operations {

using request::PluginRequest;
using transport::ManticoreClient;

Result<json::Value> get(const ManticoreClient& client, const PluginRequest& request);
// search, query, scan, count and aggregate.
Result<json::Value> search_family(const ManticoreClient& client, const PluginRequest& request);

}  // namespace msp::operations
