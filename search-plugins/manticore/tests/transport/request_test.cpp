// What goes on the wire: URL, method, headers, body, authorization.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "support/loopback_server.h"
#include "transport/client_harness.h"

namespace msp::transport {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

std::vector<std::string> header_names(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RequestWire, PostJsonSendsCompactSortedJsonWithOnlyTheFixedHeaders) {
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, R"({"took":0})"));
  auto client = make_client(server.url());
  // Members given out of order: the body is written in key order.
  json::Document doc;
  const json::Value body =
      doc.object({{"limit", 10}, {"index", "impressions"}, {"query", doc.object({{"match_all", doc.object({})}})}});

  const Result<json::Document> answer = client->post_json("/search", body);
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ(server.requests().size(), 1u);
  const RecordedRequest request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/search");
  EXPECT_EQ(request.body, R"({"index":"impressions","limit":10,"query":{"match_all":{}}})");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("accept"), "*/*");
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(request.header("content-length"), std::to_string(request.body.size()));
  // Nothing else: no user agent, no accept-encoding, no expect, no chunking, no authorization.
  EXPECT_EQ(header_names(request), (std::vector<std::string>{"accept", "content-length", "content-type", "host"}));
}

TEST(RequestWire, PostSqlSendsTheFormBodyToTheRawSqlEndpoint) {
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, R"([{"total":0,"error":"","warning":""}])"));
  auto client = make_client(server.url());
  ASSERT_TRUE(client->post_sql("SHOW STATUS"));
  const RecordedRequest request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/sql?mode=raw");
  EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.body, "query=SHOW%20STATUS");
}

TEST(RequestWire, BasePathPrefixStaysInFrontOfEveryEndpoint) {
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, "{}"));
  server.enqueue(Reply::manticore(200, "{}"));
  auto client = make_client(server.url() + "/mc");
  ASSERT_TRUE(client->post_json("/search", empty_object()));
  ASSERT_TRUE(client->post_sql("SHOW TABLES"));
  EXPECT_EQ(server.requests().at(0).target, "/mc/search");
  EXPECT_EQ(server.requests().at(1).target, "/mc/sql?mode=raw");
}

TEST(RequestWire, LargeBodyGoesInOnePieceWithItsLength) {
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, "{}"));
  // The plugin's own time limits: sending 2 MiB may take longer than the
  // short ones on a loaded machine or under the sanitizers.
  auto client = make_client(server.url(), ClientOptions().with_limits(Limits{}));
  const std::string statement(2 << 20, 'a');  // large enough for libcurl's 100-continue default
  ASSERT_TRUE(client->send_request("/sql?mode=raw", "query=" + statement, "text/plain"));
  const RecordedRequest request = server.requests().at(0);
  EXPECT_EQ(request.body.size(), statement.size() + 6);
  EXPECT_EQ(request.header("content-length"), std::to_string(statement.size() + 6));
  EXPECT_EQ(request.header("content-type"), "text/plain");
  EXPECT_FALSE(request.header("expect"));
  EXPECT_FALSE(request.header("transfer-encoding"));
}

TEST(RequestWire, EmptyBodyIsSentWithLengthZero) {
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, "{}"));
  auto client = make_client(server.url());
  ASSERT_TRUE(client->send_request("/search", "", "application/json"));
  EXPECT_EQ(server.requests().at(0).header("content-length"), "0");
  EXPECT_EQ(server.requests().at(0).body, "");
}

struct AuthCase {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::vector<std::string> expected;
};

TEST(RequestWire, AuthorizationComesFromTheConfiguredUserName) {
  const AuthCase cases[] = {
      {"user", "pw", {"Basic dXNlcjpwdw=="}},
      {"user", std::nullopt, {"Basic dXNlcjo="}},
      {"", "pw", {"Basic OnB3"}},
      {"", std::nullopt, {"Basic Og=="}},
      {"\xc3\xa9", "a:b", {"Basic w6k6YTpi"}},
      {std::nullopt, "pw", {}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const AuthCase& c : cases) {
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, "{}"));
    auto client = make_client(server.url(), ClientOptions().with_user(c.username, c.password));
    ASSERT_TRUE(client->post_json("/search", empty_object()));
    EXPECT_EQ(server.requests().at(0).all("authorization"), c.expected)
        << c.username.value_or("(none)") << " / " << c.password.value_or("(none)");
  }
}

struct UserInfoCase {
  std::string userinfo;
  std::optional<std::string> username;
  std::vector<std::string> expected;
};

TEST(RequestWire, UrlUserInformationIsDecodedAndSentFirst) {
  const UserInfoCase cases[] = {
      // "us@er" / "p:ss", then the configured "cfg" / "pw".
      {"us%40er:p%3Ass@", "cfg", {"Basic dXNAZXI6cDpzcw==", "Basic Y2ZnOnB3"}},
      {"us%40er:p%3Ass@", std::nullopt, {"Basic dXNAZXI6cDpzcw=="}},
      {"user@", std::nullopt, {"Basic dXNlcjo="}},
      {":pw@", std::nullopt, {"Basic OnB3"}},
  };
  for (const UserInfoCase& c : cases) {
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, "{}"));
    const std::string base = "http://" + c.userinfo + "127.0.0.1:" + std::to_string(server.port());
    auto client = make_client(base, ClientOptions().with_user(c.username, "pw"));
    ASSERT_TRUE(client->post_json("/search", empty_object()));
    const RecordedRequest request = server.requests().at(0);
    EXPECT_EQ(request.all("authorization"), c.expected) << base;
    EXPECT_EQ(request.target, "/search");
    EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  }
}

TEST(RequestWire, UserInformationNeverShowsInFailureTexts) {
  const std::string port = std::to_string(closed_port());
  auto client = make_client("http://admin:secret@127.0.0.1:" + port, ClientOptions().with_user("u", "p"));
  const Result<json::Document> answer = client->post_json("/search", empty_object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "error sending request for url (http://127.0.0.1:" + port + "/search)");

  auto ftp = make_client("ftp://admin:secret@example.com");
  EXPECT_EQ(ftp->post_json("/search", empty_object()).error().message,
            "builder error for url (ftp://example.com/search)");
}

}  // namespace
}  // namespace msp::transport
