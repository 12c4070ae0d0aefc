// The handlers that need no dataset: "describe" (constant, never contacts the
// server) and "ping". Stateless; safe from any number of threads.
#pragma once

#include "operations/handler.h"

namespace msp::operations {

Result<json::Document> describe();
Result<json::Document> ping(const ManticoreClient& client);

}  // namespace msp::operations
