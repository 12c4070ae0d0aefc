#include "translate/body/scroll_token.h"

#include <cstddef>
#include <optional>
#include <string>

#include "json/reader.h"
#include "json/value.h"

namespace msp::translate {
namespace {

// The six bits of a Base64 character, or -1 for any other byte.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of a padded Base64 text, or nullopt when it is not one: a
// multiple of four characters, at most two "=" and only at the end.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view digits = text.substr(0, text.size() - padding);
  std::string out;
  out.reserve(digits.size() / 4 * 3 + 2);
  unsigned bits = 0;
  int held = 0;
  for (char c : digits) {
    const int six = sextet(c);
    if (six < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(six);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFFu));
    }
  }
  return out;
}

}  // namespace

bool is_scroll_token(std::string_view cursor) {
  const std::optional<std::string> decoded = base64_decode(cursor);
  if (!decoded) return false;
  const Result<json::Document> token = json::parse(*decoded);
  if (!token) return false;
  const json::Value* order = token->root().find("order_by");
  return order != nullptr && order->is_array() && !order->as_array().empty();
}

}  // namespace msp::translate
