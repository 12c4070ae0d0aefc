// The value of one hexadecimal digit, either case, or -1: shared by the
// reader's \u escapes and the id mapping's UUIDs. Pure.
#pragma once

namespace msp::json {

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace msp::json
