// Which cursors have the form of the server's scroll token: padded standard
// Base64 of a JSON object with a non-empty "order_by" list. The server's own
// tokens come from the recorded answers.
#include "translate/body/scroll_token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.h"
#include "translate/recorded_answer.h"

namespace msp::translate {
namespace {

std::string recorded_token(const char* file) {
  const json::Document answer = msp::testing::recorded_answer(file);
  const json::Value* token = answer.root().find("scroll");
  EXPECT_TRUE(token != nullptr && token->is_string()) << file;
  return token != nullptr && token->is_string() ? std::string(token->as_string()) : std::string();
}

TEST(ScrollToken, TheServersTokensAndNothingElse) {
  // Padded ("==") and of a length needing no padding, by id and by rank then id,
  // of a table and of a distributed one.
  for (const char* file : {"350-scroll-id-first-page.txt", "351-scroll-id-next-page.txt",
                           "359-scroll-rank-desc-id-first-page.txt", "370-scroll-distributed-first-page.txt"}) {
    EXPECT_TRUE(is_scroll_token(recorded_token(file))) << file;
  }
  // "+" and "/" are of the alphabet: {"order_by":[{"attr":"id","value":"~~~"}]}, ... "??>" ...
  EXPECT_TRUE(is_scroll_token("eyJvcmRlcl9ieSI6W3siYXR0ciI6ImlkIiwidmFsdWUiOiJ+fn4ifV19"));
  EXPECT_TRUE(is_scroll_token("eyJvcmRlcl9ieSI6W3siYXR0ciI6ImlkIiwidmFsdWUiOiI/Pz4ifV19"));

  const std::string token = recorded_token("350-scroll-id-first-page.txt");
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"empty", ""},
      {"an offset", "40"},
      {"an offset that is Base64 of no JSON", "1000"},
      {"the server's example of a bad token", "not-a-token"},
      {"without its padding", token.substr(0, token.size() - 2)},
      {"padding in the middle", "eyJhIjoxfQ==" + token},
      {"a line break inside", token.substr(0, 20) + "\n" + token.substr(20)},
      {"space around", " " + token},
      {"the URL-safe alphabet", "eyJvcmRlcl9ieSI6W3siYXR0ciI6ImlkIiwidmFsdWUiOiJ-fn4ifV19"},
      {"three padding characters", "eyJvcmRlcl9ieSI6W119===="},
      {"{\"a\":1}", "eyJhIjoxfQ=="},
      {"[1]", "WzFd"},
      {"an empty order", "eyJvcmRlcl9ieSI6W119"},
      {"an order that is no list", "eyJvcmRlcl9ieSI6e319"},
      {"JSON followed by more", "eyJvcmRlcl9ieSI6W3siYXR0ciI6ImlkIn1dfT8+"},
  };
  for (const auto& [name, cursor] : refused) EXPECT_FALSE(is_scroll_token(cursor)) << name;
}

}  // namespace
}  // namespace msp::translate
