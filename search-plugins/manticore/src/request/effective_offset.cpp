#include <charconv>
#include <system_error>

#include "request/types.h"

namespace msp::request {

std::uint64_t effective_offset(const Query& query) {
  if (!query.cursor) return query.offset;
  std::string_view text = *query.cursor;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars alone would accept a prefix of digits; the whole rest must be
  // digits, and at least one.
  if (text.empty()) return query.offset;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return query.offset;
  return value;
}

}  // namespace msp::request
