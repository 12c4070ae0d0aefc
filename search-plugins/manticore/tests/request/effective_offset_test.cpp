// The effective offset: the cursor read as an unsigned decimal, else the offset.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "decode_cases.h"
#include "request/effective_offset.h"
#include "request/types.h"

namespace msp::request {
namespace {

struct OffsetCase {
  std::optional<std::string> cursor;
  std::uint64_t offset;
  std::uint64_t expected;
};

TEST(EffectiveOffset, CursorReadAsUnsignedDecimalElseOffset) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const OffsetCase cases[] = {
      {std::nullopt, 5, 5},
      {"40", 5, 40},
      {"40", 0, 40},
      {"+7", 5, 7},
      {"007", 5, 7},
      {"0", 5, 0},
      {"00000000000000000000000000001", 5, 1},
      {"18446744073709551615", 5, kMax},
      {"18446744073709551616", 5, 5},
      {"99999999999999999999999", 5, 5},
      {"", 5, 5},
      {"+", 5, 5},
      {"++1", 5, 5},
      {"+-1", 5, 5},
      {"-3", 5, 5},
      {"-0", 5, 5},
      {"abc", 5, 5},
      {"12a", 5, 5},
      {" 12", 5, 5},
      {"12 ", 5, 5},
      {"1.5", 5, 5},
      {"0x10", 5, 5},
  };
  for (const OffsetCase& c : cases) {
    Query q;
    q.offset = c.offset;
    q.cursor = c.cursor;
    EXPECT_EQ(effective_offset(q), c.expected) << (c.cursor ? *c.cursor : "<none>");
  }
}

TEST(EffectiveOffset, FromADecodedQuery) {
  PluginRequest r = testing::decoded(R"({"operation":"scan","dataset":"d","query":{"offset":3,"cursor":"9"}})");
  ASSERT_TRUE(r.query.has_value());
  EXPECT_EQ(effective_offset(*r.query), 9u);
  r = testing::decoded(R"({"operation":"scan","dataset":"d","query":{"offset":3,"cursor":"next"}})");
  ASSERT_TRUE(r.query.has_value());
  EXPECT_EQ(effective_offset(*r.query), 3u);
}

}  // namespace
}  // namespace msp::request
