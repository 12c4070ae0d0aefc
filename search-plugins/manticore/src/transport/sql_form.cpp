/*
 * Percent-encodes a statement in two passes: the first counts the bytes to escape, the second
 * fills a buffer reserved once.
 */
#include "transport/sql_form.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace msp::transport {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string sql_form_body(std::string_view statement) {
  constexpr std::string_view kPrefix = "query=";
  std::size_t to_encode = 0;
  for (char c : statement) to_encode += is_unreserved(static_cast<unsigned char>(c)) ? 0 : 1;

  std::string out;
  // An escaped byte grows from one to three: "a b" needs 6 + 3 + 2 = 11 bytes for "query=a%20b".
  out.reserve(kPrefix.size() + statement.size() + 2 * to_encode);
  out.append(kPrefix);
  if (to_encode == 0) {
    out.append(statement);  // the common case for plain identifiers: one copy
    return out;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : statement) {
    // A plain char may be negative from 0x80 up, and its shifted value would index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace msp::transport
