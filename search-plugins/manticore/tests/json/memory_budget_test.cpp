// The memory budget of a read: what a text may cost beyond itself (nodes,
// copied strings, the reader's stacks), and the fault when it would cost more.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace msp::json {
namespace {

// n copies of `item` in one array.
std::string array_of(std::size_t n, std::string_view item) {
  std::string text = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) text += ',';
    text += item;
  }
  text += ']';
  return text;
}

struct BudgetCase {
  std::string name;
  std::string text;
  bool fits_four_times;  // within a budget of four times the text
};

TEST(MemoryBudget, DenseTextsFailPastTheBudgetAndReadWithin) {
  // A value costs 16 bytes and a member 32, while it waits on the reader's
  // stack and again in the document; an escaped string is copied.
  const std::string long_string = '"' + std::string(200, 'x') + '"';
  const BudgetCase cases[] = {
      {"tiny values", array_of(20'000, "0"), false},
      {"tiny members", array_of(5'000, R"({"a":0})"), false},
      {"nested tiny values", array_of(2'000, "[0,0,0,0]"), false},
      {"long strings", array_of(1'000, long_string), true},
      {"records", array_of(1'000, R"({"_id":12345,"_score":1,"_source":{"title":"a title of some words"}})"), true},
      {"escaped strings", array_of(1'000, R"("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n")"), true},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto four_times = parse_owned(c.text, 4 * c.text.size());
    if (c.fits_four_times) {
      ASSERT_TRUE(four_times) << four_times.error().message;
      EXPECT_LE(four_times->bytes_held(), 5 * c.text.size());
    } else {
      ASSERT_FALSE(four_times);
      const std::string& message = four_times.error().message;
      EXPECT_EQ(message.substr(0, message.find(" at line")), "memory budget exceeded");
    }
    // Every one reads with room enough, equal to its text.
    auto roomy = parse_owned(c.text, 64 * c.text.size());
    ASSERT_TRUE(roomy) << roomy.error().message;
    EXPECT_EQ(to_string(roomy->root()), c.text);
  }
}

TEST(MemoryBudget, WithoutABudgetEverythingIsRead) {
  const std::string text = array_of(100'000, "0");
  auto doc = parse_owned(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().as_array().size(), 100'000u);
  // The texts of requests are read without one.
  EXPECT_TRUE(parse(text));
}

TEST(MemoryBudget, FaultsOfTheTextBeforeTheBudgetRunsOutAreTheTexts) {
  auto early = parse_owned("[0,0,x" + std::string(1000, ' ') + "]", 1 << 20);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "expected value at line 1 column 6");
}

}  // namespace
}  // namespace msp::json
