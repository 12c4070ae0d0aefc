#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "operations/recorded_sql.h"
#include "operations/server_ops.h"

namespace msp::operations {
namespace {

using msp::testing::LoopbackServer;
using msp::testing::recorded_form_body;
using msp::testing::recorded_reply;
using msp::testing::Reply;

TEST(Ping, ReturnsTheStatusAnswerUnchanged) {
  LoopbackServer server;
  server.enqueue(recorded_reply("01-show-status.txt"));
  auto client = msp::testing::client_for(server.url());
  auto answer = ping(*client);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;

  // The whole answer, an array holding one result set of 77 rows.
  const std::string recorded = msp::testing::read_answer_file("01-show-status.txt");
  const std::size_t body = recorded.find("\r\n\r\n");
  auto expected = json::parse(std::string_view(recorded).substr(body + 4));
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(answer->root(), expected->root());
  ASSERT_TRUE(answer->root().is_array());
  EXPECT_EQ(answer->root().as_array()[0].find("total")->as_unsigned(), 77u);

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/sql?mode=raw");
  EXPECT_EQ(server.requests()[0].body, "query=SHOW%20STATUS");
  EXPECT_EQ(server.requests()[0].body, recorded_form_body("01-show-status.txt"));
}

TEST(Ping, AnyAnswerKindIsPassedOn) {
  for (std::string_view text : {"null", "3", R"("up")", R"({"error":""})", R"([{"error":"x"}])"}) {
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, text));
    auto client = msp::testing::client_for(server.url());
    auto answer = ping(*client);
    ASSERT_TRUE(answer.has_value()) << text << ": " << answer.error().message;
    EXPECT_EQ(json::to_string(answer->root()), text);
  }
}

TEST(Ping, FailuresArePassedOnUnchanged) {
  {
    LoopbackServer server;
    server.enqueue(Reply::manticore(500, R"({"error":"P02: syntax error"})"));
    auto client = msp::testing::client_for(server.url());
    auto answer = ping(*client);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, R"(Manticore HTTP 500 Internal Server Error: {"error":"P02: syntax error"})");
  }
  {
    msp::testing::RefusedPort port;
    auto client = msp::testing::client_for(port.url());
    auto answer = ping(*client);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "error sending request for url (" + port.url() + "/sql?mode=raw)");
  }
}

}  // namespace
}  // namespace msp::operations
