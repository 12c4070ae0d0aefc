// Every malformed text the reader can meet, with its exact message and position.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "kept_values.h"

namespace msp::json {
namespace {

// Checks that malformed JSON is refused with an exact message, line and column. One table of texts
// feeds two tests: the first builds values through parse_kept, the second runs a Reader over the
// same text with skip_value and then finish, so both routes must report the same fault. Two
// further tests, which use parse_kept only, cover nested objects at the depth limit and the
// counting of lines and columns. The tests share no state, since each caller gets a freshly built
// table.
struct Case {
  // A std::string rather than a C string, because one row holds a NUL byte that would otherwise
  // end the text early.
  std::string text;
  // The whole message, position included. The column is the number of bytes read on that line, the
  // offending byte among them: "x" fails at column 1, the empty text at column 0.
  std::string message;
};

// The brackets are never closed, so a reader that did not count levels would report the end of the
// text instead of the recursion limit.
std::string nested(int depth, char open) { return std::string(static_cast<std::size_t>(depth), open); }

std::vector<Case> malformed_texts() {
  // A complete value followed by more text is a trailing-characters fault: "0x10" fails at the x,
  // while "01" is an invalid number. End of text after a comma is a missing value, not an open
  // container, so "[1" and "[1," give different messages. The nesting rows fix the limit from both
  // sides: 128 and 200 brackets both fail at column 128, while 127 brackets with 126 closers pass
  // the limit and fail only at the end, 127 + 126 = 253.
  return {
      // Value start.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"\r\n x", "expected value at line 2 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      // Literals.
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nux", "expected ident at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"falsy", "expected ident at line 1 column 5"},
      {"nulll", "trailing characters at line 1 column 5"},
      {"True", "expected value at line 1 column 1"},
      // Numbers.
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"- 1", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1x", "trailing characters at line 1 column 2"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"0x10", "trailing characters at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1.5e99999999999999999999]", "number out of range at line 1 column 25"},
      {"[\n  1e309]", "number out of range at line 2 column 7"},
      // Strings.
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"", "EOF while parsing a string at line 1 column 1"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\U0041\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\uD800\\", "EOF while parsing a string at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u00", "EOF while parsing a string at line 1 column 11"},
      {"\"\\uD800\\uZZZZ\"", "invalid escape at line 1 column 13"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"abc\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc3", "EOF while parsing a string at line 1 column 2"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe0\x80\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xe2\x82x\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xf0\x9f\x98x\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xf8\x88\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      // Arrays.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1, ]", "trailing comma at line 1 column 5"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1:2]", "expected `,` or `]` at line 1 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      // Objects.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"=1}", "expected `:` at line 1 column 5"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{a:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a", "EOF while parsing a string at line 1 column 3"},
      {"{}}", "trailing characters at line 1 column 3"},
      {"{\"a\":{\"b\":[1,{\"c\" 2}]}}", "expected `:` at line 1 column 19"},
      // Nesting.
      {nested(128, '['), "recursion limit exceeded at line 1 column 128"},
      {nested(200, '['), "recursion limit exceeded at line 1 column 128"},
      {std::string(127, '[') + std::string(126, ']'), "EOF while parsing a list at line 1 column 253"},
  };
}

TEST(Messages, EveryMalformedTextHasItsExactMessage) {
  for (const Case& c : malformed_texts()) {
    auto v = parse_kept(c.text);
    // Fatal, because error() below has meaning only when the parse failed. A differing message is
    // not fatal, so the loop goes on to the next row.
    ASSERT_FALSE(v.has_value()) << "accepted: " << c.text;
    EXPECT_EQ(v.error().message, c.message) << "text: " << c.text;
  }
}

TEST(Messages, SkippingReportsTheSameFaults) {
  // skip_value walks the same paths without building values.
  for (const Case& c : malformed_texts()) {
    // Each text needs its own Reader, since the position carries over from skip_value to finish.
    Reader r(c.text);
    Status s = r.skip_value();
    // skip_value stops after one value, so "nulll" succeeds there and only finish meets the fifth
    // byte. After a failure finish must not run, or its result would replace the first fault.
    if (s) s = r.finish();
    ASSERT_FALSE(s.has_value()) << "accepted: " << c.text;
    EXPECT_EQ(s.error().message, c.message) << "text: " << c.text;
  }
}

TEST(Messages, NestedObjectsCountTowardsTheLimit) {
  std::string deep;
  // Each round adds five bytes and one level. Without the limit, the text would end where a value
  // is due, at column 640, so the expected column also shows that the reader stops at the brace
  // itself.
  for (int i = 0; i < 128; ++i) deep += "{\"k\":";
  auto v = parse_kept(deep);
  ASSERT_FALSE(v);
  // The 128th '{' sits at index 127 * 5.
  EXPECT_EQ(v.error().message, "recursion limit exceeded at line 1 column 636");
}

// A line feed starts a new line at column 0, and the first byte after it is column 1.
TEST(Messages, PositionsCountLinesAndRestartColumns) {
  struct Pos {
    std::string text;
    std::string message;
  };
  // In the row with two accented letters, each letter takes two bytes, so the x is byte 9;
  // counting characters would give 7.
  const std::vector<Pos> cases = {
      {"[1,\n 2,\n 3 4]", "expected `,` or `]` at line 3 column 4"},
      {"\n\n\n  x", "expected value at line 4 column 3"},
      {"{\n\"a\"\n:\n}", "expected value at line 4 column 1"},
      {"[\"\xc3\xa9\xc3\xa9\" x]", "expected `,` or `]` at line 1 column 9"},  // columns count bytes
      {"1\n\nx", "trailing characters at line 3 column 1"},
  };
  for (const Pos& c : cases) {
    auto v = parse_kept(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
  // Trailing whitespace alone, line feeds included, is accepted.
  EXPECT_TRUE(parse_kept("1\n\r\t \n"));
}

}  // namespace
}  // namespace msp::json
