// The dispatcher: hands a decoded request to the handler of its operation and
// returns the handler's outcome unchanged. Handlers get the transport client,
// never the plugin handle. Stateless; safe from any number of threads.
#pragma once

#include "base/result.h"
#include "json/value.h"
#include "request/types.h"
#include "transport/client.h"

namespace msp::operations {

using OperationResult = Result<json::Value>;

OperationResult dispatch(const transport::ManticoreClient& client, const request::PluginRequest& request);

}  // namespace msp::operations
