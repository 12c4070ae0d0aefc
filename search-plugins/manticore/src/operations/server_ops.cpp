// The operations that need no dataset: "describe" and "ping".
#include "operations/server_ops.h"

#include "operations/meta.h"

namespace msp::operations {

Result<json::Document> describe() { return describe_document(); }

// The server's status answer is handed back exactly as received.
Result<json::Document> ping(const ManticoreClient& client) { return client.post_sql("SHOW STATUS"); }

}  // namespace msp::operations
