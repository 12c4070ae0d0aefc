// The read handlers: "get", and the search family (search, query, scan, count,
// aggregate) on one "/search" request each. Each takes the transport client
// and the decoded request and returns the `data` or a failure.
// Stateless; safe from any number of threads.
#pragma once

#include "operations/handler.h"

namespace msp::operations {

OperationResult get(const ManticoreClient& client, const PluginRequest& request);
// search, query, scan, count and aggregate.
OperationResult search_family(const ManticoreClient& client, const PluginRequest& request);

}  // namespace msp::operations
