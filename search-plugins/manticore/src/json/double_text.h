// The writer's text of a double (the rules are in json/writer.h): the
// fewest significant digits that read back to the same value, plain notation
// for decimal exponents -5 to 15, scientific otherwise, null when not finite.
// Internal to the json layer; pure, safe from any thread.
#pragma once

#include <cstddef>

namespace msp::json {

// At most: sign, 17 digits, a point, 15 padding zeros or "0.0000", "e+308".
inline constexpr std::size_t kDoubleRoom = 48;

// The text into buf (kDoubleRoom bytes); returns its length. Doubles that are
// a short decimal (at most eight decimals, below 2^50 in the last one) are
// made on a short path; every other one from its shortest round-trip digits.
std::size_t format_double(double value, char* buf);
// The same text, always from the shortest round-trip digits (std::to_chars).
std::size_t format_double_from_digits(double value, char* buf);

}  // namespace msp::json
