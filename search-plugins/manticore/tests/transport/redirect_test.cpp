// Redirects: followed up to ten times, refused beyond that or towards targets
// that cannot be requested, the method each code repeats, and no authorization
// for another server.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(Redirects, SameServerRedirectKeepsMethodBodyAndAuthorization) {
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.target == "/search") return Reply::redirect(307, "/moved?x=1");
    return Reply::manticore(200, R"({"moved":true})");
  });
  auto client = make_client(server.url(), ClientOptions().with_user("u", "p"));
  json::Document doc;
  const Result<json::Document> answer = client->post_json("/search", doc.object({{"a", 1}}));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->root(), json::parse(R"({"moved":true})")->root());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/moved?x=1");
  EXPECT_EQ(requests[1].body, R"({"a":1})");
  EXPECT_EQ(requests[1].all("authorization"), requests[0].all("authorization"));
  EXPECT_EQ(requests[1].all("authorization").size(), 1u);
}

// libcurl's rule: 301, 302 and 303 repeat the request as a GET without a body,
// 307 and 308 repeat the POST with its body.
TEST(Redirects, MethodAndBodyAfterARedirectFollowItsCode) {
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.target.starts_with("/moved")) return Reply::manticore(200, "{}");
    return Reply::redirect(std::stoi(request.target.substr(1)), "/moved");
  });
  auto client = make_client(server.url());
  json::Document doc;
  const json::Value body = doc.object({{"a", 1}});
  for (const int code : {301, 302, 303, 307, 308}) {
    const std::size_t before = server.requests().size();
    const Result<json::Document> answer = client->post_json("/" + std::to_string(code), body);
    ASSERT_TRUE(answer) << code << ": " << answer.error().message;
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2) << code;
    const RecordedRequest& repeated = requests.back();
    const bool keeps_post = code >= 307;
    EXPECT_EQ(repeated.method, keeps_post ? "POST" : "GET") << code;
    EXPECT_EQ(repeated.body, keeps_post ? R"({"a":1})" : "") << code;
    EXPECT_EQ(repeated.header("content-length"), keeps_post ? std::optional<std::string>("7") : std::nullopt) << code;
  }
}

TEST(Redirects, AnotherServerGetsNoAuthorization) {
  // Another port of the same address is another server.
  LoopbackServer other;
  other.enqueue(Reply::manticore(200, R"({"other":true})"));
  LoopbackServer first;
  first.enqueue(Reply::redirect(307, other.url() + "/search"));
  auto client = make_client("http://me:secret@127.0.0.1:" + std::to_string(first.port()),
                            ClientOptions().with_user("u", "p"));
  const Result<json::Document> answer = client->post_json("/search", empty_object());
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->root(), json::parse(R"({"other":true})")->root());
  EXPECT_EQ(first.requests().at(0).all("authorization").size(), 2u);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_TRUE(other.requests()[0].all("authorization").empty());
  EXPECT_EQ(other.requests()[0].header("content-type"), "application/json");
}

TEST(Redirects, TenAreFollowedTheEleventhFails) {
  for (const int redirects : {10, 11}) {
    std::atomic<int> seen = 0;
    LoopbackServer server([&](const RecordedRequest&) {
      return ++seen <= redirects ? Reply::redirect(302, "/search") : Reply::manticore(200, "{}");
    });
    auto client = make_client(server.url());
    const Result<json::Document> answer = client->post_json("/search", empty_object());
    if (redirects == 10) {
      EXPECT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(server.requests().size(), 11u);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, "error following redirect for url (" + server.url() + "/search)");
    }
  }
}

TEST(Redirects, UnusableTargetsFailToFollow) {
  const char* const targets[] = {"ftp://x/", "http://", "http://a b/", "foo:bar", "mailto:x@y", "http://x:99999/"};
  LoopbackServer server;
  auto client = make_client(server.url());
  for (const char* target : targets) {
    server.enqueue(Reply::redirect(302, target));
    const Result<json::Document> answer = client->post_sql("SHOW STATUS");
    ASSERT_FALSE(answer) << target;
    EXPECT_EQ(answer.error().message, "error following redirect for url (" + server.url() + "/sql?mode=raw)")
        << target;
  }
}

TEST(Redirects, UnreachableTargetFailsToSend) {
  LoopbackServer server;
  server.enqueue(Reply::redirect(307, "http://127.0.0.1:" + std::to_string(closed_port()) + "/search"));
  auto client = make_client(server.url());
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
            "error sending request for url (" + server.url() + "/search)");
}

TEST(Redirects, StalledTargetFailsToSendWithinTheHeadLimit) {
  LoopbackServer target;
  target.enqueue(Reply::stall());
  LoopbackServer server;
  server.enqueue(Reply::redirect(307, target.url() + "/search"));
  auto client = make_client(server.url());
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
            "error sending request for url (" + server.url() + "/search)");
}

}  // namespace
}  // namespace msp::transport
