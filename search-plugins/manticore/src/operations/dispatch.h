// The dispatcher: hands a decoded request to the handler of its operation and
// returns the handler's outcome unchanged. Handlers get the transport client,
// never the plugin handle. Stateless; safe from any number of threads.
#pragma once

#include "operations/handler.h"

namespace msp::operations {

OperationResult dispatch(const ManticoreClient& client, const PluginRequest& request);

}  // namespace msp::operations
