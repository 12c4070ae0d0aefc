// A server with HTTP Basic authentication: the user's credentials, given in
// the configuration or in the url, or the user's bearer token, work for every
// operation; wrong or missing ones come back as the server's 401 answer; and
// no credential, plain or Base64-encoded, and no token shows in any response
// or on standard error.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/loaded_plugin.h"
#include "end_to_end/own_server.h"
#include "json/reader.h"
#include "json/writer.h"

namespace msp::e2e::own {
namespace {

using boundary::testing::FdCapture;

// The password holds the characters that separate the parts of a url's user
// information, percent-encoded there.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Qx7:k@9zw";
constexpr const char* kEncodedPassword = "Qx7%3Ak%409zw";
constexpr const char* kWrongPassword = "Wr0ng-pw-4";

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// The forms in which a password could leak.
std::vector<std::string> secret_forms(std::string_view user, std::string_view password) {
  return {std::string(password), base64(password), base64(std::string(user) + ":" + std::string(password))};
}

std::string denied(std::string_view answer) { return "Manticore HTTP 401 Unauthorized: " + std::string(answer); }
const std::string kAccessDenied = denied(R"x({"error":"Access denied for user 'alice' (using password: YES)"})x");
const std::string kNoCredentials = denied(R"({"error":"Authorization header field missed"})");

class Auth : public ::testing::Test {
 protected:
  void SetUp() override {
    MSP_NEED_MANTICORE();
    server_.with_auth(kUser, kPassword);
    ASSERT_TRUE(server_.start());
  }

  // {"url":...} with the given members; the host part of the url may carry
  // user information.
  std::string config(std::string_view userinfo, std::vector<Member> members = {}) const {
    const std::string url = "http://" + std::string(userinfo) + "127.0.0.1:" + std::to_string(server_.http_port());
    members.push_back(Member{"url", text(url)});
    return json::to_string(object(members));
  }

  // Runs a request and keeps the whole response text for the leak check.
  Value envelope(const Plugin& plugin, const Value& req) {
    Value answer = plugin.envelope(req);
    responses_ += json::to_string(answer);
    responses_ += '\n';
    return answer;
  }
  Value ok(const Plugin& plugin, const Value& req) {
    const Value answer = envelope(plugin, req);
    EXPECT_EQ(at(answer, {"status"}), Value("ok")) << json::to_string(req) << "\n" << json::to_string(answer);
    return at(answer, {"data"});
  }
  std::string error(const Plugin& plugin, const Value& req) {
    const Value answer = envelope(plugin, req);
    EXPECT_EQ(at(answer, {"status"}), Value("error")) << json::to_string(req) << "\n" << json::to_string(answer);
    const Value message = at(answer, {"error"});
    return message.is_string() ? std::string(message.as_string()) : json::to_string(answer);
  }

  // No form of any of these passwords in the responses or in `output`.
  void expect_no_secrets(const std::string& output, const std::vector<std::string>& passwords) const {
    for (const std::string& password : passwords) {
      for (const std::string& form : secret_forms(kUser, password)) {
        EXPECT_EQ(responses_.find(form), std::string::npos) << form << " in a response";
        EXPECT_EQ(output.find(form), std::string::npos) << form << " on standard error:\n" << output;
      }
    }
  }

  msp::testing::ManticoreServer server_;
  std::string responses_;
};

Value first_ten() { return object({{"filter", condition("id", "lte", 10)}, {"limit", 100}}); }

// Every operation through `ok` (the data of a successful request), on
// documents 1..20.
void every_operation(const std::function<Value(const Value&)>& ok) {
  const Value pinged = ok(request("ping", ""));
  EXPECT_TRUE(pinged.is_array() && !pinged.as_array().empty()) << json::to_string(pinged);
  EXPECT_EQ(ok(request("ensure_schema", kTable)), object({{"ok", true}}));
  EXPECT_EQ(at(ok(request("schema_status", kTable)), {kTable, "exists"}), Value(true));
  ok(request("truncate", kTable));
  EXPECT_EQ(ok(request("upsert", kTable, {{"documents", impression_documents(1, 20)}})), object({{"replaced", 20}}));
  EXPECT_EQ(at(ok(request("get", kTable, {{"id", "7"}})), {"source"}), impression(7));
  EXPECT_EQ(ids_of(ok(request("search", kTable, {{"query", first_ten()}}))), decimal_range(1, 10));
  EXPECT_EQ(at(ok(request("scan", kTable, {{"query", object({{"limit", 5}})}})), {"next_cursor"}), Value("5"));
  EXPECT_EQ(ok(request("count", kTable)), object({{"count", 20}}));
  const Value sum = ok(request(
      "aggregate", kTable,
      {{"query",
        object({{"aggregations", array({object({{"name", "r"}, {"operation", "sum"}, {"field", "rank"}})})}})}}));
  const Value rows = at(sum, {"rows"});
  ASSERT_TRUE(rows.is_array() && rows.as_array().size() == 1) << json::to_string(sum);
  EXPECT_EQ(at(rows.as_array().front(), {"r"}).to_double(), 210.0) << json::to_string(sum);  // ranks 1..20
  EXPECT_EQ(at(ok(request("patch", kTable, {{"id", "3"}, {"patch", object({{"rank", 99}})}})), {"result"}),
            Value("updated"));
  EXPECT_EQ(
      at(ok(request("patch", kTable,
                    {{"query", object({{"filter", condition("id", "eq", 4)}})}, {"patch", object({{"rank", 98}})}})),
         {"updated"}),
      Value(1));
  EXPECT_EQ(at(ok(request("get", kTable, {{"id", "3"}})), {"source", "rank"}), Value(99));
  EXPECT_EQ(at(ok(request("delete", kTable, {{"id", "20"}})), {"result"}), Value("deleted"));
  EXPECT_EQ(at(ok(request("delete_by_query", kTable, {{"query", object({{"filter", condition("id", "gte", 15)}})}})),
               {"deleted"}),
            Value(5));
  EXPECT_EQ(ok(request("count", kTable)), object({{"count", 14}}));
}

TEST_F(Auth, TheUsersCredentialsWorkForEveryOperation) {
  const struct {
    const char* name;
    std::string config;
  } cases[] = {
      {"username and password", config("", {{"username", text(kUser)}, {"password", text(kPassword)}})},
      {"user information in the url", config(std::string(kUser) + ":" + kEncodedPassword + "@")},
  };
  ASSERT_EQ(base64("alice:wrong123"), "YWxpY2U6d3JvbmcxMjM=");  // as curl encodes it
  FdCapture standard_error(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plugin plugin(c.config);
    every_operation([&](const Value& req) { return ok(plugin, req); });
  }
  expect_no_secrets(standard_error.finish(), {kPassword});
}

TEST_F(Auth, WrongOrMissingCredentialsGetTheServers401) {
  const struct {
    const char* name;
    std::string config;
    const std::string& expected;
  } cases[] = {
      {"wrong password", config("", {{"username", text(kUser)}, {"password", text(kWrongPassword)}}), kAccessDenied},
      {"wrong password in the url", config(std::string(kUser) + ":" + kWrongPassword + "@"), kAccessDenied},
      {"no credentials", config(""), kNoCredentials},
      {"password without a user name", config("", {{"password", text(kPassword)}}), kNoCredentials},
  };
  const Value requests[] = {
      request("ping", ""),
      request("ensure_schema", kTable),
      request("upsert", kTable, {{"documents", impression_documents(1, 3)}}),
      request("get", kTable, {{"id", "1"}}),
      request("search", kTable, {{"query", first_ten()}}),
      request("count", kTable),
      request("aggregate", kTable,
              {{"query", object({{"aggregations", array({object({{"name", "n"}, {"operation", "count"}})})}})}}),
      request("patch", kTable, {{"id", "1"}, {"patch", object({{"rank", 5}})}}),
      request("delete", kTable, {{"id", "1"}}),
      request("delete_by_query", kTable),
      request("truncate", kTable),
  };
  FdCapture standard_error(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One handle for all: the server closes the connection after each
    // refusal without announcing it, and the next request is refused again
    // by the server, not lost with that connection.
    const Plugin plugin(c.config);
    for (const Value& r : requests) {
      EXPECT_EQ(error(plugin, r), c.expected) << json::to_string(r);
    }
    EXPECT_EQ(ok(plugin, request("schema_status", kTable)),
              object({{kTable, object({{"error", text(c.expected)}, {"exists", false}})}}));
  }
  expect_no_secrets(standard_error.finish(), {kPassword, kWrongPassword});
  // Nothing of the refused requests reached the server: no table was made.
  const msp::testing::HttpAnswer tables = server_.sql("SHOW TABLES");
  EXPECT_EQ(tables.status, 200) << tables.body;
  EXPECT_EQ(tables.body.find(kTable), std::string::npos) << tables.body;
}

// The token the server issues to the user (POST /token with the user's Basic
// credentials), or "" with a test failure.
std::string issued_token(const msp::testing::ManticoreServer& server) {
  const msp::testing::HttpAnswer issued = server.http("POST", "/token");
  EXPECT_EQ(issued.status, 200) << issued.body << issued.error;
  const Result<json::Document> answer = json::parse(issued.body);
  const json::Value* token = answer ? answer->root().find("token") : nullptr;
  EXPECT_TRUE(token != nullptr && token->is_string()) << issued.body;
  return token != nullptr && token->is_string() ? std::string(token->as_string()) : std::string();
}

// A bearer token works for every operation; once the user has a new one the
// old one is refused, and the refusal, which names the token, shows it to no one.
TEST_F(Auth, TheUsersBearerTokenWorksUntilItIsReplaced) {
  FdCapture standard_error(2);
  const std::string first = issued_token(server_);
  ASSERT_FALSE(first.empty());
  const Plugin plugin(config("", {{"bearer_token", text(first)}}));
  every_operation([&](const Value& req) { return ok(plugin, req); });

  const std::string second = issued_token(server_);
  ASSERT_FALSE(second.empty());
  ASSERT_NE(second, first);
  EXPECT_EQ(error(plugin, request("count", kTable)),
            denied(R"({"error":"Access denied for token '<redacted>'"})"));
  const Plugin renewed(config("", {{"bearer_token", text(second)}}));
  EXPECT_EQ(ok(renewed, request("count", kTable)), object({{"count", 14}}));

  const std::string output = standard_error.finish();
  for (const std::string& token : {first, second}) {
    EXPECT_EQ(responses_.find(token), std::string::npos) << "the token in a response";
    EXPECT_EQ(output.find(token), std::string::npos) << "the token on standard error";
  }
}

// Failures that name the url (the server gone) or the configuration (a text
// that does not parse) never show the credentials either.
TEST_F(Auth, FailuresShowNoCredentials) {
  FdCapture standard_error(2);
  {
    const Plugin fields(config("", {{"username", text(kUser)}, {"password", text(kPassword)}}));
    const Plugin userinfo(config(std::string(kUser) + ":" + kEncodedPassword + "@"));
    for (const Plugin* plugin : {&fields, &userinfo}) ok(*plugin, request("ping", ""));
    server_.stop();
    for (const Plugin* plugin : {&fields, &userinfo}) {
      EXPECT_EQ(error(*plugin, request("ping", "")), sending_error(server_, "/sql?mode=raw"));
      EXPECT_EQ(error(*plugin, request("get", kTable, {{"id", "1"}})), sending_error(server_, "/search"));
    }
  }
  const std::string broken[] = {
      config("", {{"username", text(kUser)}, {"password", text(kPassword)}}) + ",",
      R"({"username":"alice","password":")" + std::string(kPassword),
      R"({"username":"alice","password":")" + std::string(kPassword) + "\xff\"}",
  };
  for (const std::string& text : broken) {
    EXPECT_EQ(boundary::testing::plugin().init(text.c_str()), nullptr) << text;
  }
  const std::string output = standard_error.finish();
  EXPECT_NE(output.find("[search-plugin] init failed: "), std::string::npos) << output;
  expect_no_secrets(output, {kPassword});
}

}  // namespace
}  // namespace msp::e2e::own
