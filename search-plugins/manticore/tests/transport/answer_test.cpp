// How answers are read and checked: the status, the body as exactly one JSON
// value, and the top-level "error" text.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "support/loopback_server.h"
#include "transport/answer.h"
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

// A caller's reading of the text: offered the body of every answer with a
// status in 200-299, before anything else looks at it. Taken, the answer is
// the caller's and the connection is kept; declined, the answer is read and
// checked as a document, as without it.
class OfferedText final : public AnswerText {
 public:
  explicit OfferedText(bool takes) : takes_(takes) {}
  bool take(std::string& body, std::size_t memory_budget) override {
    offered.push_back(body);
    budget = memory_budget;
    return takes_;
  }
  std::vector<std::string> offered;
  std::size_t budget = 0;

 private:
  bool takes_;
};

TEST(Answers, ASuccessfulAnswersTextGoesToTheCallerFirst) {
  struct TextCase {
    const char* name;
    Reply reply;
    std::string body;             // offered, when the status is a success
    std::string declined_json;    // what post_json gives when declined
    std::string expected_error;   // the failure, taken or declined
  };
  const TextCase cases[] = {
      {"object", Reply::manticore(200, R"({"hits":{"hits":[]}})"), R"({"hits":{"hits":[]}})", R"({"hits":{"hits":[]}})", ""},
      {"error text", Reply::manticore(200, R"({"error":"x"})"), R"({"error":"x"})", "", R"(Manticore HTTP 200 OK: {"error":"x"})"},
      {"malformed", Reply::manticore(200, R"({"a":)"), R"({"a":)", "", "error decoding response body"},
      {"error status", Reply::manticore(400, R"({"error":"bad"})"), "", "", R"(Manticore HTTP 400 Bad Request: {"error":"bad"})"},
  };
  LoopbackServer server;
  auto client = make_client(server.url());
  for (const TextCase& c : cases) {
    const bool success = c.body.size() != 0;
    OfferedText declining(false);
    server.enqueue(c.reply);
    const Result<std::optional<json::Document>> declined = client->post_json("/search", empty_object(), declining);
    EXPECT_EQ(declining.offered, success ? std::vector<std::string>{c.body} : std::vector<std::string>{}) << c.name;
    if (c.expected_error.empty()) {
      ASSERT_TRUE(declined && declined->has_value()) << c.name;
      EXPECT_EQ((*declined)->root(), json::parse(c.declined_json)->root()) << c.name;
    } else {
      ASSERT_FALSE(declined) << c.name;
      EXPECT_EQ(declined.error().message, c.expected_error) << c.name;
    }

    OfferedText taking(true);
    server.enqueue(c.reply);
    const Result<std::optional<json::Document>> taken = client->post_json("/search", empty_object(), taking);
    const std::size_t connections = server.connections_accepted();
    if (success) {
      ASSERT_TRUE(taken) << c.name << ": " << taken.error().message;
      EXPECT_FALSE(taken->has_value()) << c.name;
      EXPECT_EQ(taking.offered, std::vector<std::string>{c.body}) << c.name;
      EXPECT_EQ(taking.budget, answer_memory_budget(c.body.size(), Limits{}.max_answer_memory)) << c.name;
      // A taken answer was read: its connection serves the next request.
      server.enqueue(Reply::manticore(200, "{}"));
      ASSERT_TRUE(client->post_json("/search", empty_object())) << c.name;
      EXPECT_EQ(server.connections_accepted(), connections) << c.name;
    } else {
      ASSERT_FALSE(taken) << c.name;
      EXPECT_EQ(taken.error().message, c.expected_error) << c.name;
      EXPECT_TRUE(taking.offered.empty()) << c.name;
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

}  // namespace
}  // namespace msp::transport
