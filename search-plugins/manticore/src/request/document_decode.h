// The streaming decoder of one document of a request ("id", "source",
// "score"). Shapes and messages as in record.h. Not thread-safe (it drives one
// Reader).
#pragma once

#include "base/result.h"
#include "json/reader.h"
#include "request/types.h"

namespace msp::request {

Status decode_document(json::Reader& r, Document& out);

}  // namespace msp::request
