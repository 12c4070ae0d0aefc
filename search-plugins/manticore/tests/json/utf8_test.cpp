// The UTF-8 checker's verdicts and texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/utf8.h"

namespace msp::json {
namespace {

struct Check {
  std::string text;
  std::string message;  // empty: valid
};

TEST(Utf8, ChecksWithTheMaximalValidPrefix) {
  const std::vector<Check> cases = {
      {"", ""},
      {"plain ascii with \x7f and \x01", ""},
      {std::string("nul\0inside", 10), ""},
      {"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf", ""},
      {"\xf0\x90\x80\x80\xf3\xbf\xbf\xbf\xf4\x8f\xbf\xbf", ""},
      // Bytes that never start a sequence.
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc1\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      // A bad second byte.
      {"\xc3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe0\x9f\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe1\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf0\x8f\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf1\x7f\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      // A bad third or fourth byte.
      {"\xe2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x28\x80", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x8f\xbf\xc0", "invalid utf-8 sequence of 3 bytes from index 0"},
      // The text ends inside a sequence.
      {"ab\xc3", "incomplete utf-8 byte sequence from index 2"},
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"\xe2", "incomplete utf-8 byte sequence from index 0"},
      {"x\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 1"},
      // Broken bytes after runs longer than the eight-byte fast path.
      {"aaaaaaaaa\x80", "invalid utf-8 sequence of 1 bytes from index 9"},
      {std::string(100, 'z') + "\xc3\xa9" + std::string(20, 'z') + "\xe2\x28", "invalid utf-8 sequence of 1 bytes from index 122"},
      {std::string(16, 'z') + "\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 16"},
      // The first fault counts, even when a later one exists.
      {"\xc3\xa9\xc3\x28\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const Check& c : cases) {
    Status s = check_utf8(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(s) << "refused: " << c.text << ": " << s.error().message;
    } else {
      ASSERT_FALSE(s) << "accepted: " << c.text;
      EXPECT_EQ(s.error().message, c.message);
    }
  }
}

TEST(Utf8, AcceptsExactlyTheWellFormedLeadAndSecondBytes) {
  // Every lead byte followed by every possible second byte and a valid third:
  // the checker accepts exactly the well-formed sequences.
  for (int lead = 0xC0; lead <= 0xFF; ++lead) {
    for (int second = 0x00; second <= 0xFF; ++second) {
      std::string s{static_cast<char>(lead), static_cast<char>(second), '\x80', '\x80'};
      bool ok2 = lead >= 0xC2 && lead <= 0xDF && second >= 0x80 && second <= 0xBF;
      bool ok3 = lead >= 0xE0 && lead <= 0xEF && second >= (lead == 0xE0 ? 0xA0 : 0x80) &&
                 second <= (lead == 0xED ? 0x9F : 0xBF);
      bool ok4 = lead >= 0xF0 && lead <= 0xF4 && second >= (lead == 0xF0 ? 0x90 : 0x80) &&
                 second <= (lead == 0xF4 ? 0x8F : 0xBF);
      std::string seq = s.substr(0, ok2 ? 2 : ok3 ? 3 : 4);
      EXPECT_EQ(check_utf8(seq).has_value(), ok2 || ok3 || ok4) << lead << " " << second;
    }
  }
}

}  // namespace
}  // namespace msp::json
