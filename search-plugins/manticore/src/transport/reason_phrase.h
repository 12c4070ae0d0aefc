// The standard reason phrase of an HTTP status code, used in the
// "Manticore HTTP {code} {reason}: {answer}" failure text. The phrase the server
// sent is never used.
//
// Pure function over a constant table; safe from any number of threads.
#pragma once

#include <string_view>

namespace msp::transport {

// The phrase of `status`, or "<unknown status code>" when it has none.
std::string_view reason_phrase(long status);

}  // namespace msp::transport
