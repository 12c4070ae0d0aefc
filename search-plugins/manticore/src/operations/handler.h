// What every operation handler takes and gives: the transport client (never
// the plugin handle), the decoded request, and the `data` value of the
// response or a failure.
#pragma once

#include "base/result.h"
#include "json/value.h"
#include "request/types.h"
#include "transport/client.h"

namespace msp::operations {

using request::PluginRequest;
using transport::ManticoreClient;
using OperationResult = Result<json::Value>;

}  // namespace msp::operations
