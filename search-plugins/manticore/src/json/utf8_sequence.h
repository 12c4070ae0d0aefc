// One UTF-8 sequence, checked: the rule shared by the UTF-8 checker and the
// reader's strings (shortest forms only, no surrogates, nothing above U+10FFFF).
#pragma once

#include <cstddef>

namespace msp::json {

struct Utf8Sequence {
  enum Outcome { kValid, kInvalid, kTruncated } outcome;
  // kValid: the sequence's length. kInvalid: how many of its bytes were valid
  // before the bad one (0 when the lead byte itself cannot start a sequence).
  std::size_t length;
};

// The sequence whose lead byte (>= 0x80) is s[i], within s[0, n).
inline Utf8Sequence check_utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char lead = s[i];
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
    return {Utf8Sequence::kInvalid, 0};
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= n) return {Utf8Sequence::kTruncated, k};
    const unsigned char b = s[i + k];
    if (b < lo || b > hi) return {Utf8Sequence::kInvalid, k};
    lo = 0x80;
    hi = 0xBF;
  }
  return {Utf8Sequence::kValid, width};
}

}  // namespace msp::json
