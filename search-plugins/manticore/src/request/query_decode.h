// The streaming decoder of a request's query: the Query record with its
// filter, Sort and Aggregation lists. Shapes and messages as in record.h. Not
// thread-safe (it drives one Reader).
#pragma once

#include <optional>

#include "base/result.h"
#include "json/reader.h"
#include "request/types.h"

namespace msp::request {

// JSON null is absent.
Status decode_optional_query(json::Reader& r, std::optional<Query>& out);

}  // namespace msp::request
