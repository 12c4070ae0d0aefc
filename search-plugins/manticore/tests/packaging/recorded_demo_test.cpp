// `./dev run` without a server: the demonstration's requests go through the
// command-line host to the recorded server, which checks that each is exactly
// the request a real server was sent and answers with what it answered.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_command.h"

namespace {

using msp::testing::lines;
using msp::testing::Outcome;
using msp::testing::shell_quoted;

// The demonstration's documents: (id, kind, keyword, rank).
struct Written {
  const char* id;
  const char* kind;
  const char* keyword;
  int rank;
};
constexpr Written kWritten[] = {
    {"1", "post", "cats", 5}, {"2", "story", "dogs", 3}, {"3", "post", "birds", 9},
    {"4", "reel", "cats", 1}, {"5", "post", "fish", 7},
};

TEST(RecordedDemo, ShowsEveryRequestAndItsEnvelopeAgainstTheRecordedServer) {
  const Outcome o = msp::testing::run_command(
      shell_quoted(MSP_DEMO_SCRIPT) + " " + shell_quoted(MSP_HOST_PROGRAM) + " --recorded " +
      shell_quoted(MSP_RECORDED_SERVER) + " " + shell_quoted(std::string(MSP_TEST_DATA_DIR) + "/manticore-answers"));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::vector<std::string> err = lines(o.err);
  ASSERT_EQ(err.size(), 2u) << o.err;
  EXPECT_TRUE(err[0].starts_with("demo: no Manticore server given: the requests below go to the tests' scripted "
                                 "server at http://127.0.0.1:"))
      << err[0];
  EXPECT_TRUE(err[1].starts_with("demo: to run this against a real server: MANTICORE_SEARCHD=")) << err[1];

  std::vector<std::string> requests, responses;
  for (const std::string& line : lines(o.out)) {
    if (line.starts_with("request:  ")) requests.push_back(line.substr(10));
    if (line.starts_with("response: ")) responses.push_back(line.substr(10));
  }
  // schema_status, ensure_schema, upsert, search, count, two scan pages,
  // aggregate and a delete of each document.
  ASSERT_EQ(requests.size(), 13u) << o.out;
  ASSERT_EQ(responses.size(), 13u) << o.out;
  for (const std::string& response : responses) EXPECT_TRUE(response.starts_with(R"({"status":"ok")")) << response;

  // The answers are those of the documents written: the posts by rank
  // descending, the ranks of at least 5, the sum, maximum and mean of ranks.
  std::string posts;
  std::vector<const Written*> by_rank;
  int at_least_five = 0, sum = 0, best = 0;
  for (const Written& w : kWritten) {
    if (std::string(w.kind) == "post") by_rank.push_back(&w);
    at_least_five += w.rank >= 5;
    sum += w.rank;
    best = std::max(best, w.rank);
  }
  std::sort(by_rank.begin(), by_rank.end(), [](const Written* a, const Written* b) { return a->rank > b->rank; });
  for (const Written* w : by_rank) {
    posts += std::string(posts.empty() ? "" : ",") + R"({"id":")" + w->id + R"(","score":1.0,"source":{"kind":"post","rank":)" +
             std::to_string(w->rank) + "}}";
  }
  EXPECT_NE(responses[3].find(R"("documents":[)" + posts + "]"), std::string::npos) << responses[3];
  EXPECT_EQ(responses[4], R"({"status":"ok","data":{"count":)" + std::to_string(at_least_five) + R"(},"error":""})");
  EXPECT_NE(responses[5].find(R"("next_cursor":"3")"), std::string::npos) << responses[5];
  EXPECT_NE(responses[6].find(R"("next_cursor":null)"), std::string::npos) << responses[6];
  EXPECT_NE(responses[7].find(R"("aggregations":{"best":{"value":)" + std::to_string(best) +
                              R"(},"mean":{"value":5.0},"total_rank":{"value":)" + std::to_string(sum) + "}}"),
            std::string::npos)
      << responses[7];
  EXPECT_EQ(sum, 5 * 5);  // the mean above is sum / 5
}

}  // namespace
