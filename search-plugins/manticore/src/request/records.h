// Streaming decoders of the records nested in a request: Query (with its Sort
// and Aggregation lists) and Document. Shapes and messages as in record.h.
// Not thread-safe (they drive one Reader).
#pragma once

#include <optional>

#include "base/result.h"
#include "json/reader.h"
#include "request/types.h"

namespace msp::request {

// JSON null is absent.
Status decode_optional_query(json::Reader& r, std::optional<Query>& out);
Status decode_document(json::Reader& r, Document& out);

}  // namespace msp::request
