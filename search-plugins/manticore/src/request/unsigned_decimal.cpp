// The unsigned decimal reading shared by cursors and document ids.
#include "request/unsigned_decimal.h"

#include <charconv>
#include <system_error>

namespace msp::request {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars alone would accept a prefix of digits; the whole rest must be
  // digits, and at least one. For an unsigned type it takes no sign of its
  // own, so a second '+' or a '-' fails.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace msp::request
