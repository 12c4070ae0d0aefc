// Counts read from the answer's text: the same count as the answer's
// document gives for every answer it takes, and a refusal of every answer
// whose reading the document must decide.
#include "translate/answer/count_answer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/root_of.h"
#include "translate/answer/results.h"
#include "translate/recorded_answer.h"

namespace msp::translate {
namespace {

// The result the answer's document gives: {"count":N}.
std::string count_of_document(const std::string& answer) {
  auto document = json::parse(answer);
  EXPECT_TRUE(document.has_value()) << answer;
  if (!document) return "";
  return std::string(map_count_result(document->root()).view());
}

std::string count_result(std::uint64_t n) { return R"({"count":)" + std::to_string(n) + "}"; }

TEST(PlainCount, ReadsOrdinaryAnswersAsTheirDocumentDoes) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {R"({"took":2,"timed_out":false,"hits":{"total":1234567,"total_relation":"eq","hits":[]}})", 1234567},
      {R"({"hits":{"total":0}})", 0},
      {R"({"hits":{"total":18446744073709551615}})", 18446744073709551615ULL},
      {" \r\n\t{ \"hits\" : { \"total\" : 42 } } \n", 42},
      {R"({"hits":{"hits":[{"_id":1,"_score":1,"_source":{"a":"\"x\"","b":[1,{"c":null}]}}],"total":9}})", 9},
      {R"({"aggregations":{"a":{"buckets":[{"key":1,"doc_count":2}]}},"hits":{"total":3},"took":0})", 3},
      {R"({"\u0068its":{"tot\u0061l":7}})", 7},                // keys are compared unescaped
      {R"({"hits":{"error":"not at the top","total":4}})", 4},  // only a top-level "error" is the server's
      {R"({"warning":"\u00e9\ud83d\ude00 é","hits":{"total":5}})", 5},
  };
  for (const auto& [answer, total] : cases) {
    EXPECT_EQ(plain_count(answer), total) << answer;
    EXPECT_EQ(count_of_document(answer), count_result(total)) << answer;
  }
  const std::string recorded = json::to_string(msp::testing::root_of(msp::testing::recorded_answer("60-search-match-all.txt")));
  EXPECT_EQ(plain_count(recorded), 4u);
}

TEST(PlainCount, LeavesToTheDocumentWhatItMustDecide) {
  const std::vector<std::string> cases = {
      // A failure the transport's check reads from the document.
      R"({"error":"table resources: no such table"})",
      R"({"hits":{"total":1},"error":"after the hits"})",
      // Roots that are not objects.
      "null", "[]", R"([{"hits":{"total":1}}])",
      // Repeated objects, of which the document keeps the later.
      R"({"hits":{"total":1},"hits":{"total":2}})", R"({"hits":{"hits":[],"hits":[]}})",
      // Texts that are not one JSON value.
      "", " ", R"({"hits":{"total":5})", R"({"hits":{"total":5}} x)", R"({"hits":{"total":5}}{})",
      R"({"hits":{"total":5},})", R"({"hits":{"total":05}})", "{\"a\":\"\xff\",\"hits\":{\"total\":1}}",
      R"({"a":"\x","hits":{"total":1}})", R"({"a":"\ud800","hits":{"total":1}})", "{\"a\":\"\t\",\"hits\":{\"total\":1}}",
      R"({"a":1e999,"hits":{"total":1}})", R"({"a":[1,],"hits":{"total":1}})", R"({"hits":{"total":1}]})",
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const std::string& answer : cases) EXPECT_EQ(plain_count(answer), std::nullopt) << answer;
}

// Members missing, of other kinds or repeated count as the document counts
// them (0 when there is no non-negative integer).
TEST(PlainCount, ReadsUnusualMembersAsTheDocumentDoes) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {R"({"error":"","hits":{"total":1}})", 1},
      {R"({"hits":{"total":1},"error":null})", 1},
      {"{}", 0}, {R"({"took":1})", 0}, {R"({"hits":5})", 0}, {R"({"hits":{}})", 0},
      {R"({"hits":{"hits":[]}})", 0}, {R"({"hits":{"total":-1}})", 0}, {R"({"hits":{"total":-0}})", 0},
      {R"({"hits":{"total":2.0}})", 0}, {R"({"hits":{"total":1e3}})", 0}, {R"({"hits":{"total":"5"}})", 0},
      {R"({"hits":{"total":null}})", 0}, {R"({"hits":{"total":18446744073709551616}})", 0},
      {R"({"hits":{"total":1,"total":2}})", 2}, {R"({"hits":{"total":"x","total":2}})", 2},
      {R"({"hits":{"total":2,"total":"x"}})", 0},
  };
  for (const auto& [answer, total] : cases) {
    EXPECT_EQ(plain_count(answer), total) << answer;
    EXPECT_EQ(count_of_document(answer), count_result(total)) << answer;
  }
}

TEST(CountText, WritesTheBytesOfTheCountDocument) {
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1234567}, std::uint64_t{18446744073709551615ULL}}) {
    const std::string answer = R"({"hits":{"total":)" + std::to_string(n) + "}}";
    EXPECT_EQ(count_text(n).view(), count_of_document(answer)) << n;
  }
}

}  // namespace
}  // namespace msp::translate
