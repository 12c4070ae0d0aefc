// Test seams of the execute frame: replace the dispatcher or the writer of an
// envelope's `data`, to reach paths ordinary requests cannot (an exception
// inside a request, a failing encoder). Internal to the library and never
// exported. Setting is atomic; a null pointer restores the normal function.
#pragma once

#include <string>

#include "base/result.h"
#include "json/value.h"
#include "operations/dispatch.h"
#include "request/types.h"
#include "transport/client.h"

namespace msp::boundary::seams {

using Dispatcher = operations::OperationResult (*)(const transport::ManticoreClient& client,
                                                    const request::PluginRequest& request);
// Appends `data` to `out`, or fails; on failure the frame answers with the
// encode-failure text instead of an envelope.
using DataWriter = Status (*)(const json::Value& data, std::string& out);

void set_dispatcher(Dispatcher dispatcher) noexcept;
void set_data_writer(DataWriter writer) noexcept;

}  // namespace msp::boundary::seams
