// Internals shared by the reader's source files.
//
// The fault descriptions are in reader_faults.h. ReaderAccess holds the
// scanning routines; it is a friend of Reader so that they reach its state
// without appearing in the public header. Not part of the json layer's
// interface.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/reader.h"
#include "json/reader_faults.h"
#include "json/utf8_sequence.h"

namespace msp::json {

// "{message} at line {L} column {C}" for byte offset i of text.
// `line` and `column` are where the text begins (see Reader::resume_in).
PluginError positioned(std::string_view text, std::size_t i, std::string_view message, std::size_t line = 1,
                       std::size_t column = 0);

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes that a string copies as they are: printable ASCII except '"' and '\'.
constexpr bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

struct PlainTable {
  bool t[256];
  constexpr PlainTable() : t() {
    for (int c = 0; c < 256; ++c) t[c] = plain_byte(static_cast<unsigned char>(c));
  }
};
inline constexpr PlainTable kPlain;

// The high bit of each of the eight bytes of w that needs attention inside a
// string (a quote, a backslash, a control byte or a non-ASCII byte). Bits above
// the lowest may be spurious (borrows), the lowest one is exact.
inline std::uint64_t word_attention(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  std::uint64_t quote = w ^ (ones * '"');
  std::uint64_t slash = w ^ (ones * '\\');
  std::uint64_t t = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w) | w;
  return t & high;
}

static_assert(std::endian::native == std::endian::little, "skip_plain reads words little-endian");

// Offset of the first byte at or after pos that is not plain: sixteen bytes
// at a time with SSE2 (every x86-64 has it), then eight, then one by one
// near the end of the text. `quote`: that byte is a '"' (known from the
// block's own compare, so the string's end needs no second load).
inline std::size_t skip_plain(const char* base, std::size_t pos, std::size_t n, bool& quote) {
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (pos + 16 <= n) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos));
    const __m128i at_quote = _mm_cmpeq_epi8(b, quotes);
    // Signed: the bytes from 0x80 up are negative, so "below space" also
    // takes every non-ASCII byte.
    const __m128i hit = _mm_or_si128(_mm_or_si128(at_quote, _mm_cmpeq_epi8(b, slash)), _mm_cmplt_epi8(b, space));
    if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit)); m != 0) {
      const unsigned first = static_cast<unsigned>(__builtin_ctz(m));
      quote = ((static_cast<unsigned>(_mm_movemask_epi8(at_quote)) >> first) & 1) != 0;
      return pos + first;
    }
    pos += 16;
  }
#endif
  while (pos + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, base + pos, 8);
    if (const std::uint64_t m = word_attention(w); m != 0) {
      // Little-endian: the lowest flagged bit is the first such byte in the text.
      pos += static_cast<std::size_t>(__builtin_ctzll(m) >> 3);
      quote = base[pos] == '"';
      return pos;
    }
    pos += 8;
  }
  while (pos < n && kPlain.t[static_cast<unsigned char>(base[pos])]) ++pos;
  quote = pos < n && base[pos] == '"';
  return pos;
}

inline std::size_t skip_plain(const char* base, std::size_t pos, std::size_t n) {
  bool quote;
  return skip_plain(base, pos, n, quote);
}

// How many of the eight bytes of w, from the first in the text, are decimal
// digits before any other byte.
inline unsigned leading_digits(std::uint64_t w) {
  constexpr std::uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr std::uint64_t threes = 0x3030303030303030ULL;
  // Zero for a digit: its high nibble is 3, and still 3 with 6 added (so it
  // is at most '9'). A carry out of a byte that is no digit only reaches the
  // bytes after it, which do not count.
  const std::uint64_t t = ((w & high_nibbles) ^ threes) | (((w + 0x0606060606060606ULL) & high_nibbles) ^ threes);
  // The high bit of every byte of t that is not zero, without carries between bytes.
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t nonzero = (((t & low7) + low7) | t) & ~low7;
  return nonzero == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(nonzero) >> 3);
}

// The value of the first k digits of w (1 <= k <= 8, as leading_digits
// found them).
inline std::uint64_t digits_value(std::uint64_t w, unsigned k) {
  // The digits moved to the top bytes; the bytes below read as leading zeros
  // (what a byte that is no digit borrows only reaches the bytes after it,
  // which are shifted out).
  std::uint64_t d = (w - 0x3030303030303030ULL) << (8 * (8 - k));
  // Pairs, then fours, then all eight.
  d = d * 10 + (d >> 8);
  constexpr std::uint64_t mask = 0x000000FF000000FFULL;
  constexpr std::uint64_t hundreds = 100 + (1000000ULL << 32);
  constexpr std::uint64_t ones = 1 + (10000ULL << 32);
  return ((d & mask) * hundreds + ((d >> 16) & mask) * ones) >> 32;
}

// Appends the digits at p to m, eight at a time while at least eight bytes
// remain and p stays within `last` (so that p ends at most eight beyond it),
// then one at a time while p < end_limit; advances p past them.
inline void read_digits(const char* base, std::size_t n, std::size_t& p, std::size_t last, std::size_t end_limit,
                        std::uint64_t& m) {
  static constexpr std::uint64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  while (p + 8 <= n && p <= last) {
    std::uint64_t w;
    std::memcpy(&w, base + p, 8);
    const unsigned k = leading_digits(w);
    if (k == 0) return;
    m = m * kScale[k] + digits_value(w, k);
    p += k;
    if (k < 8) return;
  }
  while (p < n && p < end_limit && is_digit(static_cast<unsigned char>(base[p]))) {
    m = m * 10 + static_cast<std::uint64_t>(base[p] - '0');
    ++p;
  }
}

struct ReaderAccess {
  static PluginError fault(const Reader& r, Fault f) { return r.error(fault_text(f)); }
  static PluginError peek_fault(const Reader& r, Fault f) { return r.peek_error(fault_text(f)); }
  // The memory limit's refusal where the reader stands, remembered as such.
  static PluginError budget_fault(Reader& r) {
    r.out_of_budget_ = true;
    return peek_fault(r, Fault::MemoryBudget);
  }
  // Moves the reader to pos and fails there.
  static std::unexpected<PluginError> fail_at(Reader& r, std::size_t pos, Fault f) {
    r.pos_ = pos;
    return fail(fault(r, f));
  }

  // reader_strings.cpp. A string at '"': with Store the unescaped text (a view
  // of the input when there is no escape, else of the scratch buffer); without
  // Store the string is only checked.
  // `from`, when not 0, is where to go on: the bytes before it are known to
  // be plain or valid UTF-8 (see quick_string).
  template <bool Store>
  static Result<std::string_view> string(Reader& r, std::size_t from = 0);
  // A string at '"' that has neither an escape, nor a control byte, nor
  // invalid UTF-8 before its closing quote, on a short path: true with its
  // bytes (a view of the text). Else false with `stop` where that byte is,
  // and nothing consumed.
  static bool quick_string(Reader& r, std::string_view& out, std::size_t& stop) {
    const char* base = r.text_.data();
    const std::size_t n = r.text_.size();
    const std::size_t p = r.pos_ + 1;
    bool quote;
    std::size_t q = skip_plain(base, p, n, quote);
    while (!quote && q < n && static_cast<unsigned char>(base[q]) >= 0x80) {
      const Utf8Sequence seq = check_utf8_sequence(reinterpret_cast<const unsigned char*>(base), n, q);
      if (seq.outcome != Utf8Sequence::kValid) break;
      q += seq.length;
      // Text in other scripts: sequence after sequence.
      if (q < n && static_cast<unsigned char>(base[q]) >= 0x80) continue;
      q = skip_plain(base, q, n, quote);
    }
    if (!quote) {
      stop = q;
      return false;
    }
    out = std::string_view(base + p, q - p);
    r.pos_ = q + 1;
    return true;
  }
  // The code point of a \u escape whose four digits start at pos, joining a
  // surrogate pair; advances pos past everything read.
  static Result<std::uint32_t> unicode_escape(Reader& r, std::size_t& pos);
  // Checks the UTF-8 sequence whose lead byte (>= 0x80) is at pos; returns the
  // offset after it.
  static Result<std::size_t> utf8_sequence(Reader& r, std::size_t pos);

  // reader_numbers.cpp. A number at '-' or a digit: its kind (Unsigned,
  // Signed or Double) and its bits (the integer, or the double's bit pattern).
  struct Number {
    Kind kind;
    std::uint64_t bits;
  };
  static Result<Number> scan_number(Reader& r);
  static Result<Value> number(Reader& r);
  static Value number_value(Number n) {
    if (n.kind == Kind::Unsigned) return Value(n.bits);
    if (n.kind == Kind::Signed) return Value(static_cast<std::int64_t>(n.bits));
    return Value(std::bit_cast<double>(n.bits));
  }

  // reader.cpp.
  static Result<Value> literal(Reader& r);
  static Result<bool> member_start(Reader& r, bool& first);
  // read_value: `scan` reads one value into the document; after a failure
  // (scan_failed_ set, the fault in scan_error_) what it returns is not used.
  static Value scan(Reader& r);
  static Value scan_scalar(Reader& r, int c);
  static Value scan_failed(Reader& r, PluginError error);
  static Value close_array(Reader& r, std::size_t base);
  static Value close_object(Reader& r, std::size_t base);
  // The memory budget of the read under way (see parse_owned): false, the
  // read failed, when `bytes` more would pass it.
  static bool spend(Reader& r, std::size_t bytes);
  static void limit(Reader& r, std::size_t memory_budget) { r.budget_left_ = memory_budget; }
  template <class T>
  static bool reserve_one(Reader& r, Reader::Stack<T>& stack);
  template <class T>
  static bool grow_stack(Reader& r, Reader::Stack<T>& stack);
  // The counted stack's growth when it is full: false, past the budget.
  template <class T>
  static bool grow_counted(Reader& r, Reader::Stack<T>& stack, std::size_t whole);
  template <class T>
  static Status count_entry(Reader& r, Reader::Stack<T>& stack);
  static const std::vector<std::uint32_t>& sorted_order(Reader& r, const Member* members, std::size_t count);
  static bool kept_string(Reader& r, std::string_view& out, bool& plain);
  // The numbers that need no rounding, on a short path; false (nothing
  // consumed) for the others. Inline: scan and scan_number both take it first.
  static bool fast_number(Reader& r, Number& out);
  // Reads one value into doc; copy_strings copies every string and key into
  // doc, else the strings of the reader's text are viewed where they stand.
  // text_order keeps objects as written (for read_text_value only: such a
  // tree is never a Value outside the reader).
  static Result<Value> read_into(Reader& r, Document& doc, bool copy_strings, bool text_order);
  static Status skip(Reader& r);
};

// Integers of up to 19 digits, which cannot overflow, and decimals without an
// exponent whose digits fit 2^53 and whose fraction has at most 22 digits:
// both the digits and the power of ten are exact doubles then, so their
// quotient is the correctly rounded value, the one from_chars gives. False
// (nothing consumed) for every other number, which goes the full way.
inline bool ReaderAccess::fast_number(Reader& r, Number& out) {
  const std::size_t pos = r.pos_;
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* const base = r.text_.data();
  const std::size_t n = r.text_.size();
  const bool negative = base[pos] == '-';
  std::size_t p = negative ? pos + 1 : pos;
  if (p >= n || !is_digit(static_cast<unsigned char>(base[p]))) return false;
  const std::size_t first = p;
  std::uint64_t m = 0;
  if (base[p] == '0') {
    ++p;
  } else {
    // At most 19 digits.
    read_digits(base, n, p, first + 11, first + 19, m);
  }
  const bool integral = p >= n || (!is_digit(static_cast<unsigned char>(base[p])) && base[p] != '.' &&
                                   base[p] != 'e' && base[p] != 'E');
  if (integral) {
    // An integer ("-0" is the double -0.0, left to the full way).
    if (negative && (m == 0 || m > (std::uint64_t{1} << 63))) return false;
    out = Number{negative ? Kind::Signed : Kind::Unsigned, negative ? ~m + 1 : m};
    r.pos_ = p;
    return true;
  }
  if (base[p] != '.') return false;
  ++p;
  const std::size_t fraction = p;
  // At most 19 digits in all (the point is one byte of the 20).
  read_digits(base, n, p, first + 12, first + 20, m);
  const std::size_t digits = p - fraction;
  if (digits == 0 || digits > 22 || m > (std::uint64_t{1} << 53)) return false;
  if (p < n && (is_digit(static_cast<unsigned char>(base[p])) || base[p] == 'e' || base[p] == 'E')) return false;
  double d = static_cast<double>(m) / kPow10[digits];
  out = Number{Kind::Double, std::bit_cast<std::uint64_t>(negative ? -d : d)};
  r.pos_ = p;
  return true;
}

}  // namespace msp::json
