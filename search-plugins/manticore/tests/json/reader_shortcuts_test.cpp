// The reader's shortcuts for common shapes must give what the full routines
// give: the same numbers as from_chars, the same messages as skipping (which
// takes no shortcut), and the same key order when a sorting is reused for
// objects with the same keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/document.h"
#include "json/reader.h"
#include "json/reader_internal.h"
#include "json/writer.h"
#include "kept_values.h"

namespace msp::json {
namespace {

// Decimals are read as from_chars reads them, bit for bit, on either side of
// every limit of the short path (19 digits, 2^53, exponents, leading zeros).
TEST(ReaderShortcuts, DecimalsMatchFromChars) {
  const std::vector<std::string> texts = {
      "0.0",
      "-0.0",
      "1.5",
      "2.750000",
      "0.1",
      "0.30000000000000004",
      "9007199254740992.0",
      "9007199254740993.0",
      "9007199254740993.5",
      "123456789012345678.5",
      "0.000000000000000000001",
      "1234567890.0987654321",
      "-4503599627370497.5",
      "1.0000000000000002",
      "2.5e3",
      "2.5E-3",
      "0.12345678901234567890123",
      "-1.7976931348623157e308",
  };
  for (const std::string& text : texts) {
    auto v = parse_kept(text);
    ASSERT_TRUE(v) << text << ": " << v.error().message;
    ASSERT_TRUE(v->is_double()) << text;
    double want = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v->as_double()), std::bit_cast<std::uint64_t>(want)) << text;
  }
}

TEST(ReaderShortcuts, IntegersKeepTheirKindAtEveryLength) {
  struct Case {
    std::string text;
    Value expected;
  };
  const std::vector<Case> cases = {
      {"1234567890123456789", Value(std::uint64_t{1234567890123456789u})},    // 19 digits
      {"12345678901234567890", Value(std::uint64_t{12345678901234567890u})},  // 20 digits
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775807", Value(std::int64_t{-9223372036854775807})},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"[0,-1,10]", arr({Value(0), Value(-1), Value(10)})},
  };
  for (const Case& c : cases) {
    auto v = parse_kept(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
    EXPECT_EQ(v->kind(), c.expected.kind()) << c.text;
  }
  auto negative_zero = parse_kept("-0");
  ASSERT_TRUE(negative_zero && negative_zero->is_double());
  EXPECT_TRUE(std::signbit(negative_zero->as_double()));
}

// The short path reads digits eight at a time when eight bytes remain and
// one at a time near the end of the text. Numbers of every length up to 22
// digits, integers and decimals, each alone (the last bytes of the text) and
// with room after it, read as from_chars reads them, with their kind.
TEST(ReaderShortcuts, NumbersOfEveryLengthMatchFromChars) {
  const std::string digits = "9876543210123456789012";
  const auto expect_number = [](const std::string& token, const Value& v) {
    std::uint64_t u = 0;
    const char* end = token.data() + token.size();
    const bool integer = token.find_first_of(".eE") == std::string::npos;
    const auto fits = [end](std::from_chars_result r) { return r.ec == std::errc() && r.ptr == end; };
    if (integer && token[0] != '-' && fits(std::from_chars(token.data(), end, u))) {
      EXPECT_EQ(v, Value(u)) << token;
      EXPECT_TRUE(v.is_unsigned()) << token;
      return;
    }
    std::int64_t i = 0;
    if (integer && token != "-0" && fits(std::from_chars(token.data(), end, i))) {
      EXPECT_EQ(v, Value(i)) << token;
      EXPECT_TRUE(v.is_signed()) << token;
      return;
    }
    double d = 0.0;
    std::from_chars(token.data(), end, d);
    ASSERT_TRUE(v.is_double()) << token;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_double()), std::bit_cast<std::uint64_t>(d)) << token;
  };
  std::vector<std::string> tokens;
  for (std::size_t len = 1; len <= digits.size(); ++len) {
    for (const std::string& body : {digits.substr(0, len), std::string(len, '9'), "1" + std::string(len - 1, '0')}) {
      tokens.push_back(body);
      for (std::size_t point = 1; point < len; ++point) tokens.push_back(body.substr(0, point) + "." + body.substr(point));
      tokens.push_back("0." + body);
    }
  }
  tokens.push_back("0");
  for (const std::string& token : std::vector<std::string>(tokens)) tokens.push_back("-" + token);
  for (const std::string& token : tokens) {
    for (const std::string& text : {token, token + "         ", "[" + token + "]", "[" + token + ",0,0,0,0,0,0,0]"}) {
      auto v = parse_kept(text);
      ASSERT_TRUE(v) << text << ": " << v.error().message;
      expect_number(token, v->is_array() ? v->as_array()[0] : *v);
    }
  }
}

// The eight-digit step: every byte value at every place of a word of digits
// ends the digits there exactly when it is no digit, and the digits before it
// have their decimal value.
TEST(ReaderShortcuts, EightDigitStepFindsEveryEnd) {
  for (std::size_t at = 0; at < 8; ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string bytes = "31415926";
      bytes[at] = static_cast<char>(b);
      std::uint64_t w;
      std::memcpy(&w, bytes.data(), 8);
      const unsigned want = is_digit(static_cast<unsigned char>(b)) ? 8u : static_cast<unsigned>(at);
      ASSERT_EQ(leading_digits(w), want) << at << " " << b;
      if (want != 0) {
        std::uint64_t value = 0;
        std::from_chars(bytes.data(), bytes.data() + want, value);
        EXPECT_EQ(digits_value(w, want), value) << at << " " << b;
      }
    }
  }
}

// Every byte after the digits, with the number at the end of the text (read
// one digit at a time) and with room after it (eight at a time): the same
// value or the same fault at the same position.
TEST(ReaderShortcuts, EveryByteAfterTheDigitsEndsThemAlike) {
  for (const std::string number : {"7", "-12", "123456", "1234567", "12345678", "123456789", "1.5", "0.123456",
                                   "-0.1234567", "1234.12345678"}) {
    for (int b = 0; b < 256; ++b) {
      if (b == '.' || b == 'e' || b == 'E' || b == '-' || b == '+') continue;  // the text goes on
      const std::string text = number + static_cast<char>(b);
      auto at_end = parse_kept(text);
      auto with_room = parse_kept(text + "        ");
      const bool space = b == ' ' || b == '\t' || b == '\n' || b == '\r';
      if (is_digit(static_cast<unsigned char>(b)) || space) {
        ASSERT_TRUE(at_end) << text << ": " << at_end.error().message;
        ASSERT_TRUE(with_room) << text;
        EXPECT_EQ(*at_end, *with_room) << text;
        EXPECT_EQ(at_end->kind(), with_room->kind()) << text;
      } else {
        ASSERT_FALSE(at_end) << text;
        ASSERT_FALSE(with_room) << text;
        EXPECT_EQ(at_end.error().message, with_room.error().message) << text;
      }
    }
  }
}

// Texts that leave a shortcut half-way: every fault is the one skipping finds,
// at the same line and column.
TEST(ReaderShortcuts, FaultsAreTheFullRoutinesFaults) {
  const std::vector<std::string> texts = {
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":1 \"b\":2}",
      "{\"a\":1,\"b\"}",
      "{,}",
      "{\"a\\q\":1}",
      "{\"k\x01\":1}",
      "{\"\xC3\":1}",
      "[\"\xE0\x80\x80\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xF0\x9F\x98\"]",
      "[\"\xC3\xA9\xFF\"]",
      "[1,]",
      "[1 2]",
      "[01]",
      "[1.]",
      "[-]",
      "[1.5e]",
      "[nul]",
      "[tru",
      "[nulx]",
      "[nUll]",
      "[truE]",
      "[fals]",
      "[falsE]",
      "[falsee]",
      "[f",
      "fals",
      "{\"a\":[1,2,{\"b\":}]}",
      "[\"abc",
      "{\"ab",
      "[1e999]",
      // Around the in-line steps between elements and members.
      "[,1]",
      "[1,,2]",
      "[1,",
      "[1,]]",
      "[[],]",
      "[1,\x01]",
      "[1,\xc3\xa9]",
      "[1 ,]",
      "{\"a\":1,,\"b\":2}",
      "{\"a\"::1}",
      "{\"a\":1,\"b\"",
      "{\"a\":1,",
      "{\"a\":1,}",
      "{\"a\":1,1:2}",
      "{\"a\":1 ,}",
      "{\"a\":1, }",
      "{\"a\"",
      "{\"a\":",
      "{\"a\"}",
      "{1:2}",
      "{\"a\":1}}",
  };
  for (const std::string& text : texts) {
    auto parsed = parse_kept(text);
    ASSERT_FALSE(parsed) << text;
    Reader r(text);
    Status skipped = r.skip_value();
    if (skipped) skipped = r.finish();
    ASSERT_FALSE(skipped) << text;
    EXPECT_EQ(parsed.error().message, skipped.error().message) << text;
  }
}

// Keys are compared a word at a time, the last word overlapping the one
// before: at every length and every position of a difference the results are
// those of comparing the byte strings.
TEST(ReaderShortcuts, KeyComparisonsAreByteStringComparisons) {
  for (std::size_t n = 0; n <= 26; ++n) {
    const std::string a(n, 'k');
    for (std::size_t at = 0; at <= n; ++at) {
      for (const char d : {'\x01', 'j', 'l', '\xff'}) {
        // b: a with one byte changed at `at`, or a one byte longer.
        std::string b = a;
        if (at < n) {
          b[at] = d;
        } else {
          b.push_back(d);
        }
        // Compared in the middle of larger buffers, so reading past a key's end is noticed.
        const std::string left = "[" + a + "]";
        const std::string right = "(" + b + ")";
        const std::string_view x(left.data() + 1, a.size());
        const std::string_view y(right.data() + 1, b.size());
        const auto less = [](std::string_view p, std::string_view q) {
          return std::lexicographical_compare(p.begin(), p.end(), q.begin(), q.end(), [](char u, char v) {
            return static_cast<unsigned char>(u) < static_cast<unsigned char>(v);
          });
        };
        EXPECT_EQ(common_prefix(x, y), at) << n << " " << at;
        EXPECT_EQ(key_less(x, y), less(x, y)) << n << " " << at;
        EXPECT_EQ(key_less(y, x), less(y, x)) << n << " " << at;
        EXPECT_FALSE(same_key(x, y)) << n << " " << at;
      }
    }
    const std::string copy = "(" + a + ")";
    const std::string_view same(copy.data() + 1, n);
    EXPECT_TRUE(same_key(a, same)) << n;
    EXPECT_EQ(common_prefix(a, same), n);
    EXPECT_FALSE(key_less(a, same));
  }
}

TEST(ReaderShortcuts, RepeatedKeySequencesSortEveryObject) {
  // Same keys in the same order, then the same count with other keys, then a
  // duplicate, then escaped keys: each object comes out sorted on its own.
  const std::string text = R"([{"b":1,"a":2,"c":3},{"b":4,"a":5,"c":6},{"z":7,"x":8,"y":9},{"b":1,"a":2,"b":3},)"
                           R"({"\u0062":1,"a":2,"c":3},{"\u0062":4,"a":5,"c":6},{"b":7,"a":8,"c":9}])";
  auto v = parse_kept(text);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(to_string(*v), R"([{"a":2,"b":1,"c":3},{"a":5,"b":4,"c":6},{"x":8,"y":9,"z":7},{"a":2,"b":3},)"
                           R"({"a":2,"b":1,"c":3},{"a":5,"b":4,"c":6},{"a":8,"b":7,"c":9}])");

  // A Reader keeps what it learnt across reads of the same text.
  Document doc;
  Reader r(text, &doc);
  ASSERT_TRUE(r.begin_array());
  bool first = true;
  std::string joined;
  while (true) {
    auto more = r.next_element(first);
    ASSERT_TRUE(more);
    if (!*more) break;
    auto item = r.read_value();
    ASSERT_TRUE(item);
    joined += to_string(*item);
  }
  EXPECT_EQ(joined, R"({"a":2,"b":1,"c":3}{"a":5,"b":4,"c":6}{"x":8,"y":9,"z":7}{"a":2,"b":3})"
                    R"({"a":2,"b":1,"c":3}{"a":5,"b":4,"c":6}{"a":8,"b":7,"c":9})");
}

}  // namespace
}  // namespace msp::json
