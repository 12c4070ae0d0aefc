// What a handle's configuration does on the wire: the request path and the
// authorization header of a "ping", sent by the loaded library to the tests'
// loopback server; and the answer coming back inside the envelope.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loaded_plugin.h"
#include "support/loopback_server.h"

namespace msp::boundary::testing {
namespace {

using msp::testing::LoopbackServer;
using msp::testing::Reply;

constexpr const char* kPing = R"({"operation":"ping","dataset":""})";
constexpr const char* kShowStatusAnswer =
    R"([{"columns":[{"Counter":{"type":"string"}}],"data":[{"Counter":"uptime","Value":"5"}],"total":1,"error":"","warning":""}])";

struct WireCase {
  std::string config_tail;  // JSON members after "url":"<server url>..."
  std::string url_suffix;   // appended to the server's url inside the configuration
  std::string target;
  std::optional<std::string> authorization;
};

TEST(Wire, ConfigurationShapesThePingRequest) {
  const std::vector<WireCase> cases = {
      {"", "", "/sql?mode=raw", std::nullopt},
      {"", "/", "/sql?mode=raw", std::nullopt},
      {"", "///", "/sql?mode=raw", std::nullopt},
      {"", "/mc/", "/mc/sql?mode=raw", std::nullopt},
      {R"(,"username":"u")", "", "/sql?mode=raw", "Basic dTo="},
      {R"(,"username":"u","password":"p")", "", "/sql?mode=raw", "Basic dTpw"},
      {R"(,"username":"","password":"p")", "", "/sql?mode=raw", "Basic OnA="},
      {R"(,"username":"\u00e9")", "", "/sql?mode=raw", "Basic w6k6"},
      {R"(,"password":"p")", "", "/sql?mode=raw", std::nullopt},
      {R"(,"username":7,"password":"p")", "", "/sql?mode=raw", std::nullopt},
      {R"(,"timeout":1,"proxy":"http://nowhere:1")", "", "/sql?mode=raw", std::nullopt},
  };
  for (const WireCase& c : cases) {
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, kShowStatusAnswer));
    std::string config = R"({"url":")" + server.url() + c.url_suffix + R"(")" + c.config_tail + "}";
    SCOPED_TRACE(config);
    SearchPluginHandle* handle = plugin().init(config.c_str());
    ASSERT_NE(handle, nullptr);
    std::string response = plugin().run(handle, kPing);
    plugin().drop(handle);

    EXPECT_EQ(response,
              R"({"status":"ok","data":[{"columns":[{"Counter":{"type":"string"}}],"data":[{"Counter":"uptime","Value":"5"}],"error":"","total":1,"warning":""}],"error":""})");
    std::vector<msp::testing::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, "query=SHOW%20STATUS");
    EXPECT_EQ(requests[0].header("authorization"), c.authorization);
  }
}

TEST(Wire, ServerFailureIsTheEnvelopesErrorAndTheHandleGoesOn) {
  LoopbackServer server;
  server.enqueue(Reply::manticore(500, R"({"error":"bad"})"));
  server.enqueue(Reply::manticore(200, R"({"ok":true})"));
  std::string config = R"({"url":")" + server.url() + R"("})";
  SearchPluginHandle* handle = plugin().init(config.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(plugin().run(handle, kPing),
            R"({"status":"error","data":null,"error":"Manticore HTTP 500 Internal Server Error: {\"error\":\"bad\"}"})");
  EXPECT_EQ(plugin().run(handle, kPing), R"({"status":"ok","data":{"ok":true},"error":""})");
  plugin().drop(handle);
}

// "cluster" in the configuration reaches the writes: JSON bodies carry it,
// SQL names the table "c:impressions"; reads are sent as without it.
TEST(Wire, ClusterIsNamedByWritesOnly) {
  LoopbackServer server;
  server.enqueue(Reply::recorded("202-cluster-replace-node1-cluster-index.txt"));
  server.enqueue(Reply::recorded("229-cluster-truncate-prefixed-node1.txt"));
  server.enqueue(Reply::recorded("230-cluster-search-node3-after-truncate.txt"));
  const std::string config = R"({"url":")" + server.url() + R"(","cluster":"c"})";
  SearchPluginHandle* handle = plugin().init(config.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(plugin().run(handle, R"({"operation":"upsert","dataset":"impressions","documents":[{"id":"1","source":{"kind":"a"}}]})"),
            R"({"status":"ok","data":{"replaced":1},"error":""})");
  EXPECT_EQ(plugin().run(handle, R"({"operation":"truncate","dataset":"impressions"})"),
            R"({"status":"ok","data":[{"error":"","total":0,"warning":""}],"error":""})");
  EXPECT_EQ(plugin().run(handle, R"({"operation":"count","dataset":"impressions"})"),
            R"({"status":"ok","data":{"count":0},"error":""})");
  plugin().drop(handle);
  const std::vector<msp::testing::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, R"({"cluster":"c","doc":{"kind":"a"},"id":1,"index":"impressions"})");
  EXPECT_EQ(requests[1].body, "query=TRUNCATE%20TABLE%20c%3Aimpressions");
  EXPECT_EQ(requests[2].target, "/search");
  EXPECT_EQ(requests[2].body.find("cluster"), std::string::npos) << requests[2].body;
}

TEST(Wire, DescribeNeverContactsTheServer) {
  LoopbackServer server;
  std::string config = R"({"url":")" + server.url() + R"("})";
  SearchPluginHandle* handle = plugin().init(config.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(plugin().run(handle, R"({"operation":"describe","dataset":""})").substr(0, 15), R"({"status":"ok",)");
  plugin().drop(handle);
  EXPECT_EQ(server.connections_accepted(), 0u);
}

}  // namespace
}  // namespace msp::boundary::testing
