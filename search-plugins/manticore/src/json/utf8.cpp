// UTF-8 checking with the maximal-valid-prefix rule for the length of a
// broken sequence.

#include "json/utf8.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "json/utf8_sequence.h"

namespace msp::json {

namespace {

// check_utf8 walks the text once, skipping ASCII and handing each lead byte of 0x80 or more to
// check_utf8_sequence, and stops at the first broken sequence. The outcome picks one of two
// messages, both ending in the byte offset that with_index adds.
std::string with_index(std::string_view head, std::size_t index) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, index);
  std::string out(head);
  out.append(buf, r.ptr);
  return out;
}

std::unexpected<PluginError> invalid(std::size_t width, std::size_t index) {
  std::string head = "invalid utf-8 sequence of ";
  // One digit is enough: width is 1 to 3, as a sequence has at most four bytes.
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
      // A set high bit marks a non-ASCII byte; the steps below then go byte by byte up to it.
      if ((w & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence seq = check_utf8_sequence(s, n, i);
    if (seq.outcome == Utf8Sequence::kTruncated) return incomplete(i);
    // E2 82 41 reports 2 bytes, the valid part before 41; a lone FF has length 0 and reports 1.
    if (seq.outcome == Utf8Sequence::kInvalid) return invalid(seq.length == 0 ? 1 : seq.length, i);
    i += seq.length;
  }
  return {};
}

}  // namespace msp::json
