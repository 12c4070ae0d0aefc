// Bearer tokens: the header each request carries, the settings a token cannot
// go with, the tokens that cannot go into a header, and Manticore's own
// answers to tokens (recorded from a real server), which name a token they
// refuse: no failure text shows the configured token.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "support/loopback_server.h"
#include "support/recorded_exchange.h"
#include "transport/client_harness.h"

namespace msp::transport {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

constexpr std::string_view kBearer = "Bearer ";

// The authorization header of a recorded request, if it had one.
std::optional<std::string> recorded_authorization(const testing::RecordedExchange& exchange) {
  for (const auto& [name, value] : exchange.headers) {
    if (name == "authorization") return value;
  }
  return std::nullopt;
}

struct Replayed {
  std::string file;
  std::string outcome;  // the answer written compactly, or the failure text
};

TEST(Bearer, RecordedAnswersToTokensReplayWithTheTokenHidden) {
  const std::string denied = "Manticore HTTP 401 Unauthorized: ";
  const std::string searched = R"({"hits":{"hits":[],"total":0,"total_relation":"eq"},"timed_out":false,"took":0})";
  const std::vector<Replayed> rows = {
      {"280-auth-search-no-credentials.txt", denied + R"({"error":"Authorization header field missed"})"},
      {"298-auth-sql-no-credentials.txt", denied + R"({"error":"Authorization header field missed"})"},
      {"285-auth-search-bearer-token.txt", searched},
      {"286-auth-search-wrong-bearer-token.txt", denied + R"({"error":"Access denied for token '<redacted>'"})"},
      {"287-auth-search-bearer-token-short.txt",
       denied + R"({"error":"Access denied for token '<redacted>', error: argument 'token' has wrong hash size 1, expected 32"})"},
      {"288-auth-search-bearer-previous-token.txt", denied + R"({"error":"Access denied for token '<redacted>'"})"},
      {"289-auth-search-bearer-new-token.txt", searched},
  };
  for (const Replayed& row : rows) {
    SCOPED_TRACE(row.file);
    std::string error;
    const std::optional<testing::RecordedExchange> exchange =
        testing::read_exchange(std::string(MSP_TEST_DATA_DIR) + "/manticore-answers/" + row.file, error);
    ASSERT_TRUE(exchange) << error;
    // The token the recorded request carried is the one configured.
    const std::optional<std::string> authorization = recorded_authorization(*exchange);
    ClientOptions options;
    if (authorization) {
      ASSERT_TRUE(authorization->starts_with(kBearer));
      options.with_token(authorization->substr(kBearer.size()));
    }
    LoopbackServer server;
    server.enqueue(exchange->reply);
    auto client = make_client(server.url(), options);
    const bool sql = exchange->target == "/sql?mode=raw";
    const Result<json::Document> answer = client->send_request(
        exchange->target, exchange->body, sql ? "application/x-www-form-urlencoded" : "application/json");

    ASSERT_EQ(server.requests().size(), 1u);
    const RecordedRequest request = server.requests()[0];
    EXPECT_TRUE(testing::is_recorded_request(*exchange, request)) << request.target << " " << request.body;
    EXPECT_EQ(request.header("authorization"), authorization);
    EXPECT_EQ(request.all("authorization").size(), authorization ? 1u : 0u);
    EXPECT_EQ(answer ? json::to_string(answer->root()) : answer.error().message, row.outcome);
  }
}

// Wherever the server puts it, as often as it does.
TEST(Bearer, TheTokenIsHiddenInEveryFailureText) {
  const std::string token = "c2VjcmV0LXRva2Vu";
  LoopbackServer server;
  auto client = make_client(server.url(), ClientOptions().with_token(token).with_detail());
  server.enqueue(Reply::manticore(200, R"({"error":"token c2VjcmV0LXRva2Vu expired; renew c2VjcmV0LXRva2Vu"})"));
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
            R"(Manticore HTTP 200 OK: {"error":"token <redacted> expired; renew <redacted>"})");
  EXPECT_EQ(server.requests().at(0).all("authorization"), std::vector<std::string>{"Bearer " + token});
}

struct Refused {
  std::string name;
  ClientOptions options;
  std::string base_url_userinfo;  // put in front of the host
  std::string message;            // "" when the client is made
};

TEST(Bearer, ATokenGoesAloneAndOnlyAsATokenOfItsGrammar) {
  const std::string beside_user = R"("bearer_token" cannot be combined with "username" or "password")";
  const std::string beside_userinfo = R"("bearer_token" cannot be combined with user information in "url")";
  const std::string not_a_token = R"("bearer_token" must be letters, digits and "-._~+/", then "=" padding only)";
  const std::vector<Refused> rows = {
      {"a token", ClientOptions().with_token("abc"), "", ""},
      {"every character a token may hold", ClientOptions().with_token("AZaz09-._~+/=="), "", ""},
      {"Manticore's 64 hex digits",
       ClientOptions().with_token("fcd41bc6423edebc2b95dcd8bf87e4bb6ad0944d75ba4b5990bf987db14bba15"), "", ""},
      {"beside a user name", ClientOptions().with_token("abc").with_user("u", std::nullopt), "", beside_user},
      {"beside a password", ClientOptions().with_token("abc").with_user(std::nullopt, "p"), "", beside_user},
      {"beside user information in the url", ClientOptions().with_token("abc"), "u:p@", beside_userinfo},
      {"empty", ClientOptions().with_token(""), "", not_a_token},
      {"padding alone", ClientOptions().with_token("=="), "", not_a_token},
      {"padding inside", ClientOptions().with_token("a=b"), "", not_a_token},
      {"a space", ClientOptions().with_token("a b"), "", not_a_token},
      {"a scheme of its own", ClientOptions().with_token("Bearer abc"), "", not_a_token},
      {"a line break and a header", ClientOptions().with_token("abc\r\nX-Admin: 1"), "", not_a_token},
      {"a NUL", ClientOptions().with_token(std::string("ab\0c", 4)), "", not_a_token},
      {"a comma", ClientOptions().with_token("a,b"), "", not_a_token},
      {"a letter beyond ASCII", ClientOptions().with_token("\xc3\xa9"), "", not_a_token},
  };
  for (const Refused& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, "{}"));
    const std::string base = "http://" + row.base_url_userinfo + "127.0.0.1:" + std::to_string(server.port());
    Result<std::unique_ptr<ManticoreClient>> client = try_make_client(base, row.options);
    if (!row.message.empty()) {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().message, row.message);
      continue;
    }
    ASSERT_TRUE(client) << client.error().message;
    ASSERT_TRUE((*client)->post_json("/search", empty_object()));
    EXPECT_EQ(server.requests().at(0).all("authorization"),
              std::vector<std::string>{"Bearer " + *row.options.bearer_token});
  }
}

}  // namespace
}  // namespace msp::transport
