// Number kinds, correct rounding, range limits, and the double notation.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/double_text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "kept_values.h"

namespace msp::json {
namespace {

// Checks JSON numbers in both directions: text to value and value to text. Tables of Read go
// through parse_kept and then expect_same, which demands the same kind and, for doubles, the same
// bits; texts beyond the range of a double are matched against their error message instead. The
// writer is checked against a table of exact texts, and a random test joins the two sides by
// writing a double and reading it back. The last test compares two formatting functions with each
// other, byte for byte.
struct Read {
  std::string text;
  // Carries the kind as well as the number, so an expected 1.0 is not met by an integer 1.
  Value expected;
};

// Compares doubles bit for bit so that -0.0 and 0.0 differ.
void expect_same(const Value& got, const Value& want, const std::string& text) {
  // The kinds must agree before as_double is called on both values. A fatal failure here leaves
  // only this helper, so the caller's loop continues with its next row.
  ASSERT_EQ(got.kind(), want.kind()) << text;
  if (want.is_double()) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.as_double()), std::bit_cast<std::uint64_t>(want.as_double()))
        << text << " read as " << got.as_double();
  } else {
    EXPECT_EQ(got, want) << text;
  }
}

// Plain digits give an unsigned value up to 2^64 - 1, and with a minus sign a signed one down to
// -2^63; beyond either limit the result is a double. A fraction or an exponent makes a double even
// of a whole number, as in "10e-1". "-0" is a double too, because an integer cannot hold the sign
// of zero.
TEST(Numbers, IntegerTextsTakeTheNarrowestKind) {
  // The double nearest to -9223372036854775809 is -2^63 itself, so only the kind tells that row
  // from the one before it.
  const std::vector<Read> cases = {
      {"0", Value(std::uint64_t{0})},
      {"7", Value(std::uint64_t{7})},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-1", Value(std::int64_t{-1})},
      {"-9223372036854775807", Value(std::int64_t{-9223372036854775807})},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-18446744073709551616", Value(-18446744073709551616.0)},
      {"9007199254740993", Value(std::uint64_t{9007199254740993u})},  // exact, not rounded to a double
      {"123456789012345678901234567890", Value(1.2345678901234568e29)},
      {"-0", Value(-0.0)},
      {"0.0", Value(0.0)},
      {"-0.0", Value(-0.0)},
      {"1.0", Value(1.0)},
      {"1e2", Value(100.0)},
      {"1E+2", Value(100.0)},
      {"10e-1", Value(1.0)},
  };
  for (const Read& c : cases) {
    auto v = parse_kept(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    expect_same(*v, c.expected, c.text);
  }
}

TEST(Numbers, DoublesAreCorrectlyRounded) {
  // 9007199254740993 lies exactly halfway between two doubles, so a single nonzero digit far
  // behind the point changes the result. The row starting 2.47 is just over half the smallest
  // subnormal and rounds up to it. In "0.001e311" the exponent alone is past the limit, but the
  // value is 1e308 and must be accepted.
  const std::vector<Read> cases = {
      {"0.1", Value(0.1)},
      {"-2.5", Value(-2.5)},
      {"3.141592653589793", Value(3.141592653589793)},
      {"0.1000000000000000055511151231257827021181583404541015625", Value(0.1)},
      {"9007199254740993.0", Value(9007199254740992.0)},             // ties to even
      {"9007199254740993.0000000000000001", Value(9007199254740994.0)},  // just above the tie
      {"1.7976931348623157e308", Value(std::numeric_limits<double>::max())},
      {"2.2250738585072014e-308", Value(std::numeric_limits<double>::min())},
      {"4.9e-324", Value(std::numeric_limits<double>::denorm_min())},
      {"2.4703282292062328e-324", Value(std::numeric_limits<double>::denorm_min())},
      {"0.001e311", Value(1e308)},
      {"100000000000000000000000000000000000000000e-42", Value(0.1)},
  };
  for (const Read& c : cases) {
    auto v = parse_kept(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    expect_same(*v, c.expected, c.text);
  }
}

TEST(Numbers, TooSmallReadsAsSignedZero) {
  // Underflow is no error, unlike overflow, and it keeps the sign. A zero mantissa stays zero
  // under any exponent, even one too long for 64 bits, so the size of the exponent alone must not
  // decide that a number is out of range.
  const std::vector<Read> cases = {
      {"2.4e-324", Value(0.0)},
      {"-2.4e-324", Value(-0.0)},
      {"1e-400", Value(0.0)},
      {"0.00001e-320", Value(0.0)},
      {"-1e-99999999999999999999", Value(-0.0)},
      {"123456789e-99999999999", Value(0.0)},
      {"0e9999999999", Value(0.0)},
      {"0e99999999999999999999", Value(0.0)},
      {"-0.000e99999999999999999999", Value(-0.0)},
      {"0.0e-99999999999999999999", Value(0.0)},
  };
  for (const Read& c : cases) {
    auto v = parse_kept(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    expect_same(*v, c.expected, c.text);
  }
}

TEST(Numbers, TooLargeIsOutOfRangeAtTheTokenEnd) {
  struct Bad {
    std::string text;
    std::string message;
  };
  const std::vector<Bad> cases = {
      {"1.7976931348623159e308", "number out of range at line 1 column 22"},
      {"1e309", "number out of range at line 1 column 5"},
      {"-1e309", "number out of range at line 1 column 6"},
      {"0.01e311", "number out of range at line 1 column 8"},
      {"100000e304", "number out of range at line 1 column 10"},
      {"1e99999999999999999999", "number out of range at line 1 column 22"},
      {"0.0000001e99999999999", "number out of range at line 1 column 21"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
      {"[0,\n-" + std::string(309, '9') + "]", "number out of range at line 2 column 310"},
  };
  for (const Bad& c : cases) {
    auto v = parse_kept(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
}

TEST(Numbers, WriterNotation) {
  struct Form {
    double value;
    std::string text;
  };
  // Plain notation runs from 0.00001 up to just below 1e16; outside it an exponent is used, with a
  // plus sign when positive. Whole numbers in plain notation end in ".0", which lets them read
  // back as doubles. Infinities and NaN have no JSON form and become null.
  const std::vector<Form> cases = {
      {5.0, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-3.0, "-3.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {100.5, "100.5"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.0000099, "9.9e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {123456789012345.67, "123456789012345.67"},
      {1e16, "1e+16"},
      {1.2345e20, "1.2345e+20"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-1e-100, "-1e-100"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Form& c : cases) {
    // The leading x shows that write_double appends to the string and leaves what is already
    // there.
    std::string out = "x";
    write_double(c.value, out);
    EXPECT_EQ(out, "x" + c.text) << c.value;
    EXPECT_EQ(to_string(Value(c.value)), c.text);
  }
  EXPECT_EQ(to_string(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_string(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(to_string(Value(0)), "0");
}

TEST(Numbers, EveryFiniteDoubleRoundTripsThroughText) {
  // Random bit patterns cover all exponents, subnormals and both signs.
  std::mt19937_64 gen(20240601);
  // Counts the patterns really tested, so that the loop cannot pass by skipping nearly everything.
  // About one pattern in 2048 is infinite or NaN, roughly 100 of the 200,000, which leaves ample
  // distance to the bound checked below.
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    double d = std::bit_cast<double>(gen());
    // Non-finite values are written as null and so cannot come back as doubles.
    if (!std::isfinite(d)) continue;
    std::string text = to_string(Value(d));
    auto back = parse_kept(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message;
    // Guards the writer's ".0" as well: a whole double written as bare digits would come back as
    // an integer.
    ASSERT_TRUE(back->is_double()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), std::bit_cast<std::uint64_t>(d)) << text;
    ++checked;
  }
  EXPECT_GT(checked, 190000);
  // Integers of both kinds at their limits come back with the same kind.
  for (const Value& v : {Value(std::numeric_limits<std::uint64_t>::max()), Value(std::numeric_limits<std::int64_t>::min()),
                         Value(std::int64_t{-1}), Value(std::uint64_t{0})}) {
    auto back = parse_kept(to_string(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
}

// The short path for doubles that are short decimals gives the same bytes
// as the text made from the shortest round-trip digits.
TEST(Numbers, ShortDecimalsComeOutAsFromTheirShortestDigits) {
  std::mt19937_64 rng(7);
  std::vector<double> values = {0.1, 0.2, 0.3, 4.3104, 1e-5, 0.00001234, 9.999999, 123456789.5, 1e14 + 0.5,
                                1125899906842623.0, 0.000099999999, 2.5e-5, 1.0, 10.0, 100.0, 5744167.0};
  for (int i = 0; i < 200000; ++i) {
    // Short decimals of every width, and arbitrary doubles of every magnitude.
    const int places = static_cast<int>(rng() % 10);
    const double m = static_cast<double>(rng() % 100000000000ULL);
    // For example, m = 43104 with four places gives 4.3104. The sign alternates with i.
    values.push_back((i % 2 == 0 ? 1 : -1) * m / std::pow(10.0, places));
    // Non-finite patterns are not filtered out here, so both functions must agree on them too.
    values.push_back(std::bit_cast<double>(rng()));
    // The product and the sum each round, so the result may fall beside a short decimal instead of
    // on it, and then needs many more digits.
    values.push_back(static_cast<double>(rng() % 1000000) * 1e-6 + static_cast<double>(rng() % 1000));
  }
  char a[kDoubleRoom];
  char b[kDoubleRoom];
  for (const double v : values) {
    // The formatter fills the buffer and returns the length, which happens before the string
    // constructor copies the bytes. The length bounds the copy, so leftovers of a longer earlier
    // number do no harm.
    const std::string fast(a, format_double(v, a));
    const std::string digits(b, format_double_from_digits(v, b));
    // Hexfloat prints the exact value, which a rounded decimal in the failure message could hide.
    ASSERT_EQ(fast, digits) << std::hexfloat << v;
  }
}

}  // namespace
}  // namespace msp::json
