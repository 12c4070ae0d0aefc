// How answers are read and checked: the status, the body as exactly one JSON
// value, and the top-level "error" text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "support/loopback_server.h"
#include "transport/client_harness.h"

namespace msp::transport {
namespace {

using testing::LoopbackServer;
using testing::Reply;

struct AnswerCase {
  std::string name;
  Reply reply;
  std::string expected_json;   // the returned value, when it succeeds
  std::string expected_error;  // the failure text otherwise
};

Reply html(int status, std::string_view page) {
  return Reply::raw("HTTP/1.1 " + std::to_string(status) + " Oops\r\nContent-Type: text/html\r\nContent-Length: " +
                    std::to_string(page.size()) + "\r\n\r\n" + std::string(page));
}

TEST(Answers, StatusBodyAndErrorTextDecideTheOutcome) {
  const AnswerCase cases[] = {
      {"plain object", Reply::manticore(200, R"({"took":1,"hits":{"total":0}})"), R"({"took":1,"hits":{"total":0}})", ""},
      {"empty error text", Reply::manticore(200, R"({"error":""})"), R"({"error":""})", ""},
      {"error text", Reply::manticore(200, R"({"error":"x"})"), "", R"(Manticore HTTP 200 OK: {"error":"x"})"},
      {"error object", Reply::manticore(200, R"({"error":{"type":"x"}})"), R"({"error":{"type":"x"}})", ""},
      {"error null", Reply::manticore(200, R"({"error":null})"), R"({"error":null})", ""},
      {"error number", Reply::manticore(200, R"({"error":1})"), R"({"error":1})", ""},
      {"error array", Reply::manticore(201, R"({"error":["x"]})"), R"({"error":["x"]})", ""},
      {"nested error text", Reply::manticore(200, R"({"a":{"error":"x"}})"), R"({"a":{"error":"x"}})", ""},
      {"array with error", Reply::manticore(200, R"([{"total":0,"error":"bad","warning":""}])"),
       R"([{"total":0,"error":"bad","warning":""}])", ""},
      {"scalar answer", Reply::manticore(200, "42"), "42", ""},
      {"re-written compactly", Reply::manticore(400, R"({ "status": 400, "error": "bad" })"), "",
       R"(Manticore HTTP 400 Bad Request: {"error":"bad","status":400})"},
      {"not found", Reply::manticore(404, R"({"a":[1, 2]})"), "", R"(Manticore HTTP 404 Not Found: {"a":[1,2]})"},
      {"unknown code", Reply::manticore(599, R"({"a":1})"), "", R"(Manticore HTTP 599 <unknown status code>: {"a":1})"},
      {"server's phrase ignored", Reply::raw("HTTP/1.1 203 Whatever\r\nContent-Length: 13\r\n\r\n{\"error\":\"e\"}"),
       "", R"(Manticore HTTP 203 Non Authoritative Information: {"error":"e"})"},
      {"error status with array", Reply::manticore(409, "[]"), "", "Manticore HTTP 409 Conflict: []"},
      {"real syntax error", Reply::manticore(500, R"({"error":"P02: syntax error, unexpected identifier near 'CREAT TABLE foo (id BIGINT)'"})"),
       "", R"(Manticore HTTP 500 Internal Server Error: {"error":"P02: syntax error, unexpected identifier near 'CREAT TABLE foo (id BIGINT)'"})"},
      {"trailing line feed", Reply::manticore(200, "{\"a\":1}\n"), R"({"a":1})", ""},
      {"surrounding whitespace", Reply::manticore(200, " \t\r\n[1]\r\n"), "[1]", ""},
      {"two values", Reply::manticore(200, "{} {}"), "", "error decoding response body"},
      {"empty body", Reply::manticore(200, ""), "", "error decoding response body"},
      {"204 without body", Reply::raw("HTTP/1.1 204 No Content\r\n\r\n"), "", "error decoding response body"},
      {"html error page", html(500, "<html><body>down</body></html>"), "", "error decoding response body"},
      {"html with 200", html(200, "<html></html>"), "", "error decoding response body"},
      {"truncated json", Reply::manticore(200, R"({"a":)"), "", "error decoding response body"},
      {"chunked answer", Reply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n"),
       R"({"a":1})", ""},
      {"answer ended by close", Reply::raw("HTTP/1.1 200 OK\r\n\r\n[true]", Reply::After::kClose), "[true]", ""},
  };
  LoopbackServer server;
  auto client = make_client(server.url());
  for (const AnswerCase& c : cases) {
    server.enqueue(c.reply);
    const Result<json::Document> answer = client->post_json("/search", empty_object());
    if (c.expected_error.empty()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
      EXPECT_EQ(answer->root(), json::parse(c.expected_json)->root()) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().message, c.expected_error) << c.name;
    }
  }
}

TEST(Answers, RecordedServerAnswersAreReadAsSent) {
  struct Recorded {
    std::string file;
    std::string expected_json;
    std::string expected_error;
  };
  const Recorded cases[] = {
      {"02-create-impressions.txt", R"([{"total":0,"error":"","warning":""}])", ""},
      {"40-replace-doc1.txt", R"({"table":"impressions","id":1,"created":false,"result":"updated","status":200})", ""},
      {"182-truncate-missing-table.txt", "",
       R"(Manticore HTTP 500 Internal Server Error: {"error":"TRUNCATE RTINDEX requires an existing RT table"})"},
      {"44-replace-unknown-table.txt", "",
       R"(Manticore HTTP 409 Conflict: {"error":{"reason":"table 'no_such_table' absent","table":"no_such_table",)"
       R"("type":"action_request_validation_exception"},"status":409})"},
  };
  LoopbackServer server;
  auto client = make_client(server.url());
  for (const Recorded& c : cases) {
    server.enqueue(Reply::recorded(c.file));
    const Result<json::Document> answer = client->post_json("/replace", empty_object());
    if (c.expected_error.empty()) {
      ASSERT_TRUE(answer) << c.file << ": " << answer.error().message;
      EXPECT_EQ(answer->root(), json::parse(c.expected_json)->root()) << c.file;
    } else {
      ASSERT_FALSE(answer) << c.file;
      EXPECT_EQ(answer.error().message, c.expected_error) << c.file;
    }
  }
  // The whole SHOW STATUS answer arrives on the kept connection: the third
  // one, since the connection of each error answer is not reused.
  server.enqueue(Reply::recorded("01-show-status.txt"));
  const Result<json::Document> status = client->post_sql("SHOW STATUS");
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_TRUE(status->root().is_array());
  ASSERT_FALSE(status->root().as_array().empty());
  const json::Value* data = status->root().as_array()[0].find("data");
  ASSERT_TRUE(data != nullptr && data->is_array() && !data->as_array().empty());
  EXPECT_EQ(data->as_array()[0], json::parse(R"({"Counter":"uptime","Value":"5"})")->root());
  EXPECT_EQ(server.connections_accepted(), 3u);
  EXPECT_EQ(server.requests().back().connection, 3u);
}

// A glance sees the text of answers of status 200-299 only, and only those
// small enough that reading them could not run out of budget; an answer it
// takes gives no document and keeps its connection, one it declines is read
// as always.
TEST(Answers, AGlanceSeesOnlySuccessfulAnswersThatCannotRunOutOfBudget) {
  const std::string large = "[\"" + std::string(64 << 10, 'x') + "\"]";
  struct GlanceCase {
    std::string name;
    Reply reply;
    bool take;
    std::string shown;           // what the glance saw ("" when it was not asked)
    std::string expected_json;   // the document read ("" when there is none)
    std::string expected_error;  // the failure text
  };
  const GlanceCase cases[] = {
      {"taken", Reply::manticore(200, R"({"a":1})"), true, R"({"a":1})", "", ""},
      {"declined", Reply::manticore(201, R"({ "a": [1] })"), false, R"({ "a": [1] })", R"({"a":[1]})", ""},
      {"declined, then checked", Reply::manticore(200, R"({"error":"x"})"), false, R"({"error":"x"})", "",
       R"(Manticore HTTP 200 OK: {"error":"x"})"},
      {"error status", Reply::manticore(400, R"({"error":"bad"})"), true, "", "",
       R"(Manticore HTTP 400 Bad Request: {"error":"bad"})"},
      {"too large to be sure", Reply::manticore(200, large), true, "", large, ""},
  };
  LoopbackServer server;
  auto client = make_client(server.url());
  for (const GlanceCase& c : cases) {
    server.enqueue(c.reply);
    std::string shown;
    const ManticoreClient::Glance glance = [&](std::string_view text) {
      shown = text;
      return c.take;
    };
    const Result<std::optional<json::Document>> answer = client->post_json("/search", empty_object(), glance);
    EXPECT_EQ(shown, c.shown) << c.name;
    if (!c.expected_error.empty()) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().message, c.expected_error) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
      ASSERT_EQ(answer->has_value(), !c.expected_json.empty()) << c.name;
      if (answer->has_value()) {
        EXPECT_EQ((*answer)->root(), json::parse(c.expected_json)->root()) << c.name;
      }
    }
  }
  // Taken and declined answers alike keep their connection.
  EXPECT_EQ(server.requests()[1].connection, server.requests()[0].connection);
  EXPECT_EQ(server.requests()[2].connection, server.requests()[0].connection);

  // Under a budget below the reader's floor no answer is certain to fit: none is shown.
  Limits small_budget;
  small_budget.max_answer_memory = 1 << 20;
  auto budgeted = make_client(server.url(), ClientOptions().with_limits(small_budget));
  server.enqueue(Reply::manticore(200, R"({"a":1})"));
  bool asked = false;
  const Result<std::optional<json::Document>> answer =
      budgeted->post_json("/search", empty_object(), [&](std::string_view) { return asked = true; });
  EXPECT_FALSE(asked);
  ASSERT_TRUE(answer && answer->has_value());
}

}  // namespace
}  // namespace msp::transport
