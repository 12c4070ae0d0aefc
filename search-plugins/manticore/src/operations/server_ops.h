// The handlers that need no dataset: "describe" (constant, never contacts the
// server) and "ping". Stateless; safe from any number of threads.
#pragma once

#include "base/result.h"
#include "json/value.h"
#include "request/types.h"
#include "transport/client.h"

namespace msp::operations {

using request::PluginRequest;
using transport::ManticoreClient;

Result<json::Value> describe();
Result<json::Value> ping(const ManticoreClient& client);

}  // namespace msp::operations
