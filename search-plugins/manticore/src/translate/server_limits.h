// Limits of the server that every translation job keeps: the bodies and
// statements that ask for a window, and the answers read against it.
#pragma once

#include <cstdint>

namespace msp::translate {

// The server's max_matches is a signed 32-bit number: it ranks at most this
// many groups in one exchange (a larger window is refused).
inline constexpr std::uint64_t kMostGroups = 2'147'483'647;

}  // namespace msp::translate
