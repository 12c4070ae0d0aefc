// Streaming decoding of a query's outermost filter.
//
// The filter's kind is read and checked in text order as it streams past (a
// string naming one of the six kinds); every other member is buffered once and
// the variant is then decoded from the buffer (filter_content.h), its faults
// positioned where reading of the filter stopped. The buffered members and the
// kept condition values live in the reader's document, which must be given.
// Not thread-safe (drives one Reader).
#pragma once

#include <optional>

#include "base/result.h"
#include "json/reader.h"
#include "request/types.h"

namespace msp::request {

// JSON null is absent.
Status decode_optional_filter(json::Reader& r, std::optional<Filter>& out);

}  // namespace msp::request
