// The operations that need no dataset: "describe" and "ping".
#include "operations/server_ops.h"

#include "operations/meta.h"

namespace msp::operations {

// A document of no storage of its own: its root views the static description.
Result<json::Document> describe() {
  json::Document described;
  described.set_root(describe_value());
  return described;
}

// The server's status answer is handed back exactly as received.
Result<json::Document> ping(const ManticoreClient& client) { return client.post_sql("SHOW STATUS"); }

}  // namespace msp::operations
