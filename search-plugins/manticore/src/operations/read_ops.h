// The read handlers: "get", and the search family (search, query, scan, count,
// aggregate) on one "/search" request each. Each takes the transport client
// and the decoded request and returns the `data` or a failure. A scan's
// next cursor is the offset after its page, or the server's scroll token when
// the client's configuration says so (scroll_scans).
// Stateless; safe from any number of threads.
#pragma once

#include "operations/handler.h"

namespace msp::operations {

OperationResult get(const ManticoreClient& client, const PluginRequest& request);
// search, query, scan, count and aggregate.
OperationResult search_family(const ManticoreClient& client, const PluginRequest& request);

}  // namespace msp::operations
