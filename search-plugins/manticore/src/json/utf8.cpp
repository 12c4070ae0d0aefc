// UTF-8 checking with the maximal-valid-prefix rule for the length of a
// broken sequence.

#include "json/utf8.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace msp::json {

namespace {

std::string with_index(std::string_view head, std::size_t index) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, index);
  std::string out(head);
  out.append(buf, r.ptr);
  return out;
}

std::unexpected<PluginError> invalid(std::size_t width, std::size_t index) {
  std::string head = "invalid utf-8 sequence of ";
  char buf[4];
  auto r = std::to_chars(buf, buf + sizeof buf, width);
  head.append(buf, r.ptr);
  head.append(" bytes from index ");
  return fail(with_index(head, index));
}

std::unexpected<PluginError> incomplete(std::size_t index) {
  return fail(with_index("incomplete utf-8 byte sequence from index ", index));
}

}  // namespace

Status check_utf8(std::string_view text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return invalid(1, i);
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return incomplete(i);
      const unsigned char b = s[i + k];
      if (b < lo || b > hi) return invalid(k, i);
      lo = 0x80;
      hi = 0xBF;
    }
    i += width;
  }
  return {};
}

}  // namespace msp::json
