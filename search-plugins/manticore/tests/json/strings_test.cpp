// String escapes, surrogate pairs, UTF-8 inside strings, and writer escaping.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "kept_values.h"

namespace msp::json {
namespace {

struct Unescape {
  std::string text;  // the JSON string literal
  std::string value;
};

TEST(Strings, EscapesAreDecoded) {
  const std::vector<Unescape> cases = {
      {"\"\"", ""},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"\\u0041\\u00e9\\u00E9\"", "A\xc3\xa9\xc3\xa9"},
      {"\"\\u07ff\\u0800\\u20AC\\uffff\"", "\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf"},
      {"\"\\u0000\"", std::string("\0", 1)},
      {"\"\\uD83D\\uDE00\"", "\xf0\x9f\x98\x80"},
      {"\"\\ud800\\udc00\"", "\xf0\x90\x80\x80"},
      {"\"\\uDBFF\\uDFFF\"", "\xf4\x8f\xbf\xbf"},
      {"\"abc\\ndef\\\"ghi\\\\\"", "abc\ndef\"ghi\\"},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f/\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f/"},
      {"\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"",
       "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
  };
  for (const Unescape& c : cases) {
    auto v = parse_kept(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->as_string(), c.value) << c.text;
    Reader r(c.text);
    EXPECT_TRUE(r.skip_value()) << c.text;
    EXPECT_EQ(r.peek(), -1) << c.text;  // every byte read
  }
}

TEST(Strings, BytesNeedingAttentionAreFoundAtEveryOffset) {
  // The scanner reads sixteen bytes at a time, then eight, then one; put each kind of byte
  // that needs attention at every offset around those blocks.
  for (std::size_t k = 0; k < 48; ++k) {
    const std::string run(k, 'a');
    auto quote = parse_kept("\"" + run + "\"");
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->as_string(), run);

    auto esc = parse_kept("\"" + run + "\\n" + run + "\"");
    ASSERT_TRUE(esc);
    EXPECT_EQ(esc->as_string(), run + "\n" + run);

    auto utf = parse_kept("\"" + run + "\xc3\xa9" + run + "\"");
    ASSERT_TRUE(utf);
    EXPECT_EQ(utf->as_string(), run + "\xc3\xa9" + run);

    const std::string col = std::to_string(k + 2);
    auto ctl = parse_kept("\"" + run + "\x1f" + run + "\"");
    ASSERT_FALSE(ctl);
    EXPECT_EQ(ctl.error().message,
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + col);

    auto bad = parse_kept("\"" + run + "\x80" + run + "\"");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid unicode code point at line 1 column " + col);
  }
}

// Every byte value at every offset of a string, with the string ending at
// every distance from the end of the text (where the scanner leaves blocks for
// words and bytes): the result follows from the byte's class alone.
TEST(Strings, EveryByteAtEveryOffsetAndDistanceFromTheEnd) {
  for (std::size_t k = 0; k < 36; ++k) {
    for (std::size_t after = 0; after < 20; ++after) {
      for (int b = 0; b < 256; ++b) {
        if (b == '"' || b == '\\') continue;  // the end and escapes: tested above
        const std::string value = std::string(k, 'a') + static_cast<char>(b) + std::string(after, 'b');
        const std::string text = "\"" + value + "\"";
        auto v = parse_kept(text);
        const std::string where = "byte " + std::to_string(b) + " at " + std::to_string(k) + ", " +
                                  std::to_string(after) + " after it";
        const std::string column = std::to_string(k + 2);
        if (b >= 0x20 && b < 0x80) {
          ASSERT_TRUE(v) << where << ": " << v.error().message;
          EXPECT_EQ(v->as_string(), value) << where;
        } else if (b < 0x20) {
          ASSERT_FALSE(v) << where;
          // A line feed, counted as read, starts line 2.
          const std::string position = b == '\n' ? "line 2 column 0" : "line 1 column " + column;
          EXPECT_EQ(v.error().message, "control character (\\u0000-\\u001F) found while parsing a string at " + position)
              << where;
        } else if (b < 0xC2 || b > 0xF4) {
          // Not a lead byte.
          ASSERT_FALSE(v) << where;
          EXPECT_EQ(v.error().message, "invalid unicode code point at line 1 column " + column) << where;
        } else {
          // A lead byte followed by 'b' or the closing quote: its second byte is wrong.
          ASSERT_FALSE(v) << where;
          EXPECT_EQ(v.error().message, "invalid unicode code point at line 1 column " + std::to_string(k + 3))
              << where;
        }
      }
      // Valid sequences of every length, and one cut short by the closing quote.
      for (const std::string seq : {"\xc3\xa9", "\xe2\x80\x94", "\xf0\x9f\x98\x80"}) {
        const std::string value = std::string(k, 'a') + seq + std::string(after, 'b');
        auto v = parse_kept("\"" + value + "\"");
        ASSERT_TRUE(v) << value << ": " << v.error().message;
        EXPECT_EQ(v->as_string(), value);
        auto cut = parse_kept("\"" + std::string(k, 'a') + seq.substr(0, seq.size() - 1));
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().message, "EOF while parsing a string at line 1 column " +
                                           std::to_string(k + seq.size()));
      }
    }
  }
}

// Runs of text in other scripts, with a broken sequence at every place among
// them: reading (which takes valid sequences on its short path) and skipping
// (the general path) agree on the value or on the fault and its position.
TEST(Strings, BrokenSequencesAmongValidOnesAreFoundAtEveryPlace) {
  const std::string valid = "\xd0\xba\xd0\xbe\xe2\x80\x94\xf0\x9f\x98\x80\xc3\xa9";  // 2, 2, 3, 4, 2 bytes
  const std::vector<std::string> broken = {
      "\x80",          "\xbf",          "\xc0\xaf",     "\xc1\xbf",     "\xc3",          "\xc3\x28",
      "\xe0\x80\x80", "\xe0\xa0",      "\xed\xa0\x80", "\xef\xbf\x28", "\xf0\x80\x80\x80", "\xf0\x9f\x98",
      "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xfe", "\xff", "\x1f", "\\u00e9", "\\q",
  };
  for (std::size_t at = 0; at <= valid.size(); ++at) {
    for (const std::string& bad : broken) {
      for (const std::string pad : {"", "abcdefghijklmnopq"}) {
        const std::string text = "[\"" + pad + valid.substr(0, at) + bad + valid.substr(at) + "\"]";
        auto read = parse_kept(text);
        Reader r(text);
        Status skipped = r.skip_value();
        if (skipped) skipped = r.finish();
        ASSERT_EQ(read.has_value(), skipped.has_value()) << text;
        if (!read) {
          EXPECT_EQ(read.error().message, skipped.error().message) << text;
        }
      }
    }
    const std::string text = "\"" + valid.substr(0, at) + "x" + valid.substr(at) + "\"";
    auto read = parse_kept(text);
    if (at == 0 || at == 2 || at == 4 || at == 7 || at == 11 || at == valid.size()) {
      ASSERT_TRUE(read) << at;
      EXPECT_EQ(read->as_string(), text.substr(1, text.size() - 2));
    } else {
      ASSERT_FALSE(read) << at;  // "x" cuts a sequence
      EXPECT_EQ(read.error().message.rfind("invalid unicode code point at line 1 column ", 0), 0u) << at;
    }
  }
}

TEST(Strings, WriterEscapesOnlyWhatItMust) {
  struct Escape {
    std::string value;
    std::string text;
  };
  const std::vector<Escape> cases = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x0b\x1a\x1f", 5), "\"\\u0000\\u0001\\u000b\\u001a\\u001f\""},
      {"/\x7f\xc3\xa9\xf0\x9f\x98\x80", "\"/\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
      {"a\"b\nc", "\"a\\\"b\\nc\""},
  };
  for (const Escape& c : cases) {
    std::string out = "[";
    write_string(c.value, out);
    EXPECT_EQ(out, "[" + c.text);
    EXPECT_EQ(to_string(str(c.value)), c.text);
  }
}

TEST(Strings, EveryAsciiByteRoundTrips) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += "\xc3\xa9\xf4\x8f\xbf\xbf";
  std::string text = to_string(str(all));
  auto back = parse_kept(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->as_string(), all);
  EXPECT_EQ(to_string(*back), text);
}

}  // namespace
}  // namespace msp::json
