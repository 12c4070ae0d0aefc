// The effective offset of a query: where its page starts.
//
// The cursor read as an unsigned decimal number (an optional '+', then one or
// more ASCII digits, at most 2^64-1), else the query's offset. Pure; safe from
// any number of threads.
#pragma once

#include <cstdint>

#include "request/types.h"

namespace msp::request {

std::uint64_t effective_offset(const Query& query);

}  // namespace msp::request
