// Number scanning: the token's grammar, the integer kinds, and correctly
// rounded doubles with overflow told apart from underflow.

#include <bit>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include "json/reader_internal.h"

namespace msp::json {

namespace {

// Whether a number token that std::from_chars found out of range is too large
// (true) rather than too small (false). Out-of-range values have decimal
// exponents beyond +308 or below -324, so the sign of a rough estimate
// (position of the first nonzero digit plus the exponent part) decides.
bool too_large(std::string_view token) {
  std::size_t i = 0;
  if (i < token.size() && token[i] == '-') ++i;
  std::size_t int_begin = i;
  while (i < token.size() && is_digit(static_cast<unsigned char>(token[i]))) ++i;
  std::size_t int_end = i;
  std::size_t frac_begin = i;
  std::size_t frac_end = i;
  if (i < token.size() && token[i] == '.') {
    frac_begin = ++i;
    while (i < token.size() && is_digit(static_cast<unsigned char>(token[i]))) ++i;
    frac_end = i;
  }
  long long magnitude = 0;
  bool nonzero = false;
  for (std::size_t k = int_begin; k < int_end && !nonzero; ++k) {
    if (token[k] != '0') {
      nonzero = true;
      magnitude = static_cast<long long>(int_end - k) - 1;
    }
  }
  for (std::size_t k = frac_begin; k < frac_end && !nonzero; ++k) {
    if (token[k] != '0') {
      nonzero = true;
      magnitude = -static_cast<long long>(k - frac_begin) - 1;
    }
  }
  if (!nonzero) return false;
  long long exponent = 0;
  bool negative_exponent = false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative_exponent = token[i++] == '-';
    // Saturate: anything past a billion is as decisive as a billion.
    for (; i < token.size(); ++i) {
      if (exponent < 1000000000LL) exponent = exponent * 10 + (token[i] - '0');
    }
  }
  return (negative_exponent ? magnitude - exponent : magnitude + exponent) > 0;
}

}  // namespace

Result<ReaderAccess::Number> ReaderAccess::scan_number(Reader& r) {
  if (Number quick; fast_number(r, quick)) return quick;
  const char* base = r.text_.data();
  const std::size_t n = r.text_.size();
  const std::size_t start = r.pos_;
  std::size_t pos = start;
  bool negative = false;
  if (base[pos] == '-') {
    negative = true;
    ++pos;
  }
  if (pos >= n) return fail_at(r, pos, Fault::EofValue);
  std::uint64_t mantissa = 0;
  bool wide = false;  // the integer part does not fit 64 bits
  unsigned char c = static_cast<unsigned char>(base[pos]);
  if (c == '0') {
    ++pos;
    if (pos < n && is_digit(static_cast<unsigned char>(base[pos]))) {
      r.pos_ = pos;
      return fail(peek_fault(r, Fault::InvalidNumber));
    }
  } else if (c >= '1' && c <= '9') {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (pos < n && is_digit(c = static_cast<unsigned char>(base[pos]))) {
      const std::uint64_t d = c - '0';
      if (!wide && mantissa <= (kMax - d) / 10) {
        mantissa = mantissa * 10 + d;
      } else {
        wide = true;
      }
      ++pos;
    }
  } else {
    return fail_at(r, pos + 1, Fault::InvalidNumber);
  }

  bool integral = true;
  if (pos < n && base[pos] == '.') {
    integral = false;
    ++pos;
    if (pos >= n) {
      r.pos_ = pos;
      return fail(peek_fault(r, Fault::EofValue));
    }
    if (!is_digit(static_cast<unsigned char>(base[pos]))) {
      r.pos_ = pos;
      return fail(peek_fault(r, Fault::InvalidNumber));
    }
    while (pos < n && is_digit(static_cast<unsigned char>(base[pos]))) ++pos;
  }
  if (pos < n && (base[pos] == 'e' || base[pos] == 'E')) {
    integral = false;
    ++pos;
    if (pos < n && (base[pos] == '+' || base[pos] == '-')) ++pos;
    if (pos >= n) return fail_at(r, pos, Fault::EofValue);
    if (!is_digit(static_cast<unsigned char>(base[pos]))) return fail_at(r, pos + 1, Fault::InvalidNumber);
    while (pos < n && is_digit(static_cast<unsigned char>(base[pos]))) ++pos;
  }
  r.pos_ = pos;

  if (integral && !wide) {
    if (!negative) return Number{Kind::Unsigned, mantissa};
    if (mantissa == 0) return Number{Kind::Double, std::bit_cast<std::uint64_t>(-0.0)};
    if (mantissa <= (std::uint64_t{1} << 63)) {
      // Two's complement negation; 2^63 becomes the smallest int64.
      return Number{Kind::Signed, ~mantissa + 1};
    }
  }
  double d = 0.0;
  auto res = std::from_chars(base + start, base + pos, d);
  if (res.ec == std::errc()) return Number{Kind::Double, std::bit_cast<std::uint64_t>(d)};
  if (too_large(std::string_view(base + start, pos - start))) {
    return fail(fault(r, Fault::NumberOutOfRange));
  }
  return Number{Kind::Double, std::bit_cast<std::uint64_t>(negative ? -0.0 : 0.0)};
}

Result<Value> ReaderAccess::number(Reader& r) {
  auto n = scan_number(r);
  if (!n) return propagate(n);
  return number_value(*n);
}

}  // namespace msp::json
