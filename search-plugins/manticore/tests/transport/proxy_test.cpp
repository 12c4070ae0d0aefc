// Proxies from the environment, read when the client is created (make_client
// restores the environment before any request is sent).
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "support/loopback_server.h"
#include "transport/client_harness.h"

namespace msp::transport {
namespace {

using testing::LoopbackServer;
using testing::Reply;

TEST(Proxies, HttpProxyReceivesTheAbsoluteUrl) {
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    LoopbackServer proxy;
    proxy.enqueue(Reply::manticore(200, R"({"via":"proxy"})"));
    auto client = make_client("http://backend.invalid:9308",
                              ClientOptions().with_user("u", "p").with_env(variable, proxy.url()));
    const Result<json::Document> answer = client->post_sql("SHOW STATUS");
    ASSERT_TRUE(answer) << variable << ": " << answer.error().message;
    EXPECT_EQ(answer->root(), json::parse(R"({"via":"proxy"})")->root());
    const auto request = proxy.requests().at(0);
    EXPECT_EQ(request.target, "http://backend.invalid:9308/sql?mode=raw") << variable;
    EXPECT_EQ(request.header("host"), "backend.invalid:9308");
    EXPECT_EQ(request.body, "query=SHOW%20STATUS");
    EXPECT_EQ(request.all("authorization"), std::vector<std::string>{"Basic dTpw"});
  }
}

TEST(Proxies, HttpsUrlsTunnelThroughTheHttpsProxy) {
  LoopbackServer proxy;
  proxy.enqueue(Reply::raw("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"));
  // The http proxy must not be used for https.
  LoopbackServer wrong_proxy;
  auto client = make_client("https://backend.invalid",
                            ClientOptions().with_env("HTTPS_PROXY", proxy.url()).with_env("HTTP_PROXY", wrong_proxy.url()));
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
            "error sending request for url (https://backend.invalid/search)");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].target, "backend.invalid:443");
  EXPECT_TRUE(wrong_proxy.requests().empty());
}

TEST(Proxies, DirectConnectionWhenExcludedOrInACgiProgram) {
  const std::map<std::string, std::optional<std::string>> cases[] = {
      {{"NO_PROXY", "127.0.0.1"}},
      {{"no_proxy", "127.0.0.1"}},
      {{"NO_PROXY", "*"}},
      {{"REQUEST_METHOD", "GET"}},
  };
  for (const auto& extra : cases) {
    LoopbackServer proxy;
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, "{}"));
    ClientOptions options;
    options.env = extra;
    options.env["HTTP_PROXY"] = proxy.url();
    auto client = make_client(server.url(), options);
    const Result<json::Document> answer = client->post_json("/search", empty_object());
    ASSERT_TRUE(answer) << extra.begin()->first << ": " << answer.error().message;
    EXPECT_EQ(server.requests().size(), 1u) << extra.begin()->first;
    EXPECT_TRUE(proxy.requests().empty()) << extra.begin()->first;
  }
}

TEST(Proxies, EnvironmentCountsOnlyAtCreation) {
  LoopbackServer proxy;
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, "{}"));
  proxy.enqueue(Reply::manticore(200, "{}"));
  auto direct = make_client(server.url());
  auto proxied = make_client("http://backend.invalid:9308", ClientOptions().with_env("HTTP_PROXY", proxy.url()));
  {
    ScopedEnv later({{"HTTP_PROXY", proxy.url()}, {"http_proxy", proxy.url()}, {"NO_PROXY", "*"}, {"no_proxy", "*"}});
    EXPECT_TRUE(direct->post_json("/search", empty_object()));
    EXPECT_TRUE(proxied->post_json("/search", empty_object()));
  }
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://backend.invalid:9308/search");
}

TEST(Proxies, UnreachableProxyFailsToSend) {
  auto client = make_client("http://backend.invalid:9308",
                            ClientOptions().with_env("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(closed_port())));
  EXPECT_EQ(client->post_json("/search", empty_object()).error().message,
            "error sending request for url (http://backend.invalid:9308/search)");
}

}  // namespace
}  // namespace msp::transport
