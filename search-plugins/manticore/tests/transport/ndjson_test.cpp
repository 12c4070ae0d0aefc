// post_ndjson: the lines go as given with their own content type and the
// fixed headers, the answer is checked as every answer is, and an answer
// refused after it was read is handed to a caller that asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/writer.h"
#include "support/loopback_server.h"
#include "translate/recorded_answer.h"
#include "transport/client_harness.h"

namespace msp::transport {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Lines of the plugin's own form, unsorted keys and all: nothing is rewritten.
const std::string kLines =
    "{\"replace\":{\"index\":\"impressions\",\"id\":1,\"doc\":{\"rank\":1}}}\n"
    "{\"replace\":{\"index\":\"impressions\",\"id\":2,\"doc\":{\"rank\":2}}}\n";

TEST(Ndjson, LinesGoAsGivenWithTheirContentType) {
  LoopbackServer server;
  server.enqueue(Reply::recorded("251-bulk-3-replace-ok.txt"));
  server.enqueue(Reply::recorded("251-bulk-3-replace-ok.txt"));
  auto client = make_client(server.url() + "/mc");
  const Result<json::Document> answer = client->post_ndjson("/bulk", kLines);
  ASSERT_TRUE(answer) << answer.error().message;
  const json::Document recorded = testing::recorded_answer("251-bulk-3-replace-ok.txt");
  EXPECT_EQ(json::to_string(answer->root()), json::to_string(recorded.root()));
  // The same with a caller that would take a refusal: it gets nothing.
  json::Document refused;
  ASSERT_TRUE(client->post_ndjson("/bulk", kLines, &refused));
  EXPECT_TRUE(refused.root().is_null());

  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/mc/bulk");
    EXPECT_EQ(request.body, kLines);
    EXPECT_EQ(request.header("content-type"), "application/x-ndjson");
    EXPECT_EQ(request.header("content-length"), std::to_string(kLines.size()));
    std::vector<std::string> names;
    for (const auto& header : request.headers) names.push_back(header.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "content-length", "content-type", "host"}));
  }
}

// A refusal fails the call with the usual text; the answer behind it goes to
// `refused` when one is given. A failure before an answer was read leaves it
// as it was.
TEST(Ndjson, RefusedAnswerIsHandedOverWithTheUsualFailure) {
  struct Case {
    const char* name;
    Reply reply;
    std::string message;
    std::string refused;  // the answer handed over, as compact text; "null" for none
  };
  const json::Document unknown_column = testing::recorded_answer("263-bulk-second-line-unknown-column.txt");
  const json::Document unparsable = testing::recorded_answer("255-bulk-second-line-not-json.txt");
  const std::vector<Case> cases = {
      {"500 of a refused line", Reply::recorded("263-bulk-second-line-unknown-column.txt"),
       "Manticore HTTP 500 Internal Server Error: " + json::to_string(unknown_column.root()),
       json::to_string(unknown_column.root())},
      {"400 of a line not read", Reply::recorded("255-bulk-second-line-not-json.txt"),
       "Manticore HTTP 400 Bad Request: " + json::to_string(unparsable.root()), json::to_string(unparsable.root())},
      {"200 with an error text", Reply::manticore(200, R"({"error":"x"})"),
       R"(Manticore HTTP 200 OK: {"error":"x"})", R"({"error":"x"})"},
      {"an answer that is no JSON", Reply::manticore(500, "<html></html>"), "error decoding response body", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.enqueue(c.reply);
    server.enqueue(c.reply);
    auto client = make_client(server.url());
    json::Document refused;
    const Result<json::Document> answer = client->post_ndjson("/bulk", kLines, &refused);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.message);
    EXPECT_EQ(json::to_string(refused.root()), c.refused);
    // Without a taker the failure is the same.
    const Result<json::Document> again = client->post_ndjson("/bulk", kLines);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, c.message);
  }
}

}  // namespace
}  // namespace msp::transport
