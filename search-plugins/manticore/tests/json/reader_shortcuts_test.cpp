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
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "json/reader.h"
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
      "{\"a\":[1,2,{\"b\":}]}",
      "[\"abc",
      "{\"ab",
      "[1e999]",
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
