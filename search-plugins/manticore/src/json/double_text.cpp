// The text of a double.

#include "json/double_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace msp::json {

namespace {

// A double equal to m / 10^k, for the smallest k <= 8 and an integer m below
// 2^50, in plain notation; 0 when there is none (or the value is outside
// [1e-5, 1e15), or zero). Both m and 10^k are exact doubles, so m / 10^k is
// the correctly rounded value of the decimal, the one reading it gives back;
// below 2^50 no other decimal of k places reads back to the same double, so
// these are exactly the shortest round-trip digits.
std::size_t format_short_decimal(double value, char* buf) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  const double a = std::fabs(value);
  if (!(a >= 1e-5) || !(a < 1e15)) return 0;
  for (int k = 0; k <= 8; ++k) {
    const double t = a * kPow10[k];
    if (t >= 0x1p50) return 0;
    // The product is rounded: the decimal is the nearest integer or next to it.
    const auto nearest = static_cast<std::uint64_t>(t + 0.5);
    std::uint64_t m = 0;
    bool found = false;
    for (std::uint64_t c : {nearest, nearest - 1, nearest + 1}) {
      if (c != 0 && static_cast<double>(c) / kPow10[k] == a) {
        m = c;
        found = true;
        break;
      }
    }
    if (!found) continue;
    char digits[24];
    const std::size_t nd = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
    char* o = buf;
    if (std::signbit(value)) *o++ = '-';
    const std::size_t places = static_cast<std::size_t>(k);
    if (places == 0) {
      std::memcpy(o, digits, nd);
      o += nd;
      *o++ = '.';
      *o++ = '0';
    } else if (nd > places) {
      std::memcpy(o, digits, nd - places);
      o += nd - places;
      *o++ = '.';
      std::memcpy(o, digits + nd - places, places);
      o += places;
    } else {
      *o++ = '0';
      *o++ = '.';
      std::memset(o, '0', places - nd);
      o += places - nd;
      std::memcpy(o, digits, nd);
      o += nd;
    }
    return static_cast<std::size_t>(o - buf);
  }
  return 0;
}

}  // namespace

std::size_t format_double(double value, char* buf) {
  if (const std::size_t n = format_short_decimal(value, buf); n != 0) return n;
  return format_double_from_digits(value, buf);
}

std::size_t format_double_from_digits(double value, char* buf) {
  if (!std::isfinite(value)) {
    std::memcpy(buf, "null", 4);
    return 4;
  }
  char* o = buf;
  // The shortest round-trip digits, in the form [-]D[.DDD]e(+|-)XX.
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[24];
  std::size_t nd = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  ++p;
  const bool negative_exponent = *p++ == '-';
  int exponent = 0;
  for (; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent >= 0 && exponent <= 15) {
    const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
    if (nd <= int_len) {
      std::memcpy(o, digits, nd);
      o += nd;
      std::memset(o, '0', int_len - nd);
      o += int_len - nd;
      *o++ = '.';
      *o++ = '0';
    } else {
      std::memcpy(o, digits, int_len);
      o += int_len;
      *o++ = '.';
      std::memcpy(o, digits + int_len, nd - int_len);
      o += nd - int_len;
    }
  } else if (exponent < 0 && exponent >= -5) {
    *o++ = '0';
    *o++ = '.';
    const std::size_t zeros = static_cast<std::size_t>(-exponent - 1);
    std::memset(o, '0', zeros);
    o += zeros;
    std::memcpy(o, digits, nd);
    o += nd;
  } else {
    *o++ = digits[0];
    if (nd > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, nd - 1);
      o += nd - 1;
    }
    *o++ = 'e';
    *o++ = negative_exponent ? '-' : '+';
    o = std::to_chars(o, o + 8, negative_exponent ? -exponent : exponent).ptr;
  }
  return static_cast<std::size_t>(o - buf);
}

}  // namespace msp::json
