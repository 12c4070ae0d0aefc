// `./dev run` without a server: the demonstration's requests go through the
// command-line host to the recorded server, which checks that each is exactly
// the request a real server was sent and answers with what it answered. And
// `./dev run --url` against a server that fails a request: the demonstration
// stops there.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/run_command.h"

namespace {

using msp::testing::lines;
using msp::testing::LoopbackServer;
using msp::testing::Outcome;
using msp::testing::RecordedRequest;
using msp::testing::Reply;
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

Outcome demo_with_url(const LoopbackServer& server) {
  return msp::testing::run_command(shell_quoted(MSP_DEMO_SCRIPT) + " " + shell_quoted(MSP_HOST_PROGRAM) + " --url " +
                                   server.url());
}

std::vector<std::string> requests_shown(const std::string& out) {
  std::vector<std::string> shown;
  for (const std::string& line : lines(out)) {
    if (line.starts_with("request:  ")) shown.push_back(line.substr(10));
  }
  return shown;
}

TEST(DemoWithUrl, AServerThatRefusesTheCredentialsStopsItAtTheFirstQuestion) {
  LoopbackServer server([](const RecordedRequest& r) {
    return Reply::recorded(r.target.starts_with("/sql") ? "298-auth-sql-no-credentials.txt"
                                                        : "280-auth-search-no-credentials.txt");
  });
  const Outcome o = demo_with_url(server);
  EXPECT_EQ(o.status, 2) << o.out << o.err;
  EXPECT_EQ(o.out, "");
  const std::vector<std::string> err = lines(o.err);
  ASSERT_EQ(err.size(), 2u) << o.err;
  EXPECT_EQ(err[0], "demo: using the table impressions on " + server.url() + " (nothing else is touched)");
  EXPECT_TRUE(err[1].starts_with("demo: the server does not answer as expected: ")) << err[1];
  EXPECT_NE(err[1].find("Manticore HTTP 401 Unauthorized"), std::string::npos) << err[1];
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DemoWithUrl, AFailedRequestStopsItAndTheDocumentsItMayHaveWrittenAreDeleted) {
  // A real server's answers up to the first document written, then its
  // refusal of the credentials, then the deletes.
  LoopbackServer server;
  for (const char* file : {"380-demo-sql-describe-impressions.txt", "381-demo-sql-create-table.txt",
                           "382-demo-sql-describe-impressions.txt", "383-demo-replace.txt",
                           "280-auth-search-no-credentials.txt", "393-demo-delete.txt", "394-demo-delete.txt",
                           "395-demo-delete.txt", "396-demo-delete.txt", "397-demo-delete.txt"}) {
    server.enqueue(Reply::recorded(file));
  }
  const Outcome o = demo_with_url(server);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  // ensure_schema and the upsert, which failed at its second document.
  const std::vector<std::string> shown = requests_shown(o.out);
  ASSERT_EQ(shown.size(), 2u) << o.out;
  EXPECT_TRUE(shown[0].starts_with(R"({"operation":"ensure_schema")")) << shown[0];
  EXPECT_TRUE(shown[1].starts_with(R"({"operation":"upsert")")) << shown[1];
  const std::vector<std::string> err = lines(o.err);
  ASSERT_EQ(err.size(), 3u) << o.err;
  EXPECT_EQ(err[1], "demo: stopping: the request above failed");
  EXPECT_EQ(err[2], "demo: deleting the documents 1 to 5 that it may have written");

  std::vector<std::string> targets;
  for (const RecordedRequest& r : server.requests()) targets.push_back(r.target);
  const std::vector<std::string> expected = {"/sql?mode=raw", "/sql?mode=raw", "/sql?mode=raw", "/replace",
                                             "/replace",      "/delete",       "/delete",       "/delete",
                                             "/delete",       "/delete"};
  EXPECT_EQ(targets, expected);
}

}  // namespace
