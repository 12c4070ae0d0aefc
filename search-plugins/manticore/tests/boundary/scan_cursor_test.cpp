// The "scan_cursor" key: which values it takes, the init failure for any
// other, and what a scan sends and returns through the loaded library with
// each (the scripted server answering with a real server's recorded answers).
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/handle.h"
#include "loaded_plugin.h"
#include "refused_init.h"
#include "support/loopback_server.h"

namespace msp::boundary::testing {
namespace {

using msp::testing::LoopbackServer;
using msp::testing::Reply;

TEST(ScanCursor, OffsetByDefaultScrollWhenAsked) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"{}", false},
      {"null", false},
      {R"({"scan_cursor":"offset"})", false},
      {R"({"scan_cursor":"scroll"})", true},
      {R"({"scan_cursor":"offset","scan_cursor":"scroll"})", true},
      {R"({"scan_cursor":"scr\u006fll"})", true},
      // Only at the top level, as every key.
      {R"({"nested":{"scan_cursor":"x"}})", false},
      {R"([{"scan_cursor":"x"}])", false},
  };
  for (const auto& [config, scroll] : cases) {
    SCOPED_TRACE(config);
    auto handle = make_handle(config);
    ASSERT_TRUE(handle) << handle.error().message;
    EXPECT_EQ((*handle)->client->config().scroll_scans, scroll);
  }
}

TEST(ScanCursor, AnyOtherValueFailsInit) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"scan_cursor":"Scroll"})", R"(invalid scan_cursor "Scroll": expected "offset" or "scroll")"},
      {R"({"scan_cursor":""})", R"(invalid scan_cursor "": expected "offset" or "scroll")"},
      {R"({"scan_cursor":" scroll"})", R"(invalid scan_cursor " scroll": expected "offset" or "scroll")"},
      {R"({"scan_cursor":"id"})", R"(invalid scan_cursor "id": expected "offset" or "scroll")"},
      {R"({"scan_cursor":"a\nb\"c"})", R"(invalid scan_cursor "a\nb\"c": expected "offset" or "scroll")"},
      {R"({"scan_cursor":"scroll","scan_cursor":1})", R"(invalid scan_cursor 1: expected "offset" or "scroll")"},
      {R"({"scan_cursor":true})", R"(invalid scan_cursor true: expected "offset" or "scroll")"},
      {R"({"scan_cursor":null})", R"(invalid scan_cursor null: expected "offset" or "scroll")"},
      {R"({"scan_cursor":["scroll"]})", R"(invalid scan_cursor ["scroll"]: expected "offset" or "scroll")"},
  };
  for (const auto& [config, message] : cases) {
    SCOPED_TRACE(config);
    expect_init_refused(config, message);
  }
}

// The same scan with each configuration: the body on the wire and the
// envelope coming back.
TEST(ScanCursor, WhatAScanSendsAndReturns) {
  constexpr const char* kScan = R"({"operation":"scan","dataset":"impressions","query":{"limit":3}})";
  const std::string offset_body =
      R"({"index":"impressions","limit":3,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})";
  const std::string token =
      "eyJvcmRlcl9ieV9zdHIiOiJpZCBhc2MiLCJvcmRlcl9ieSI6W3siYXR0ciI6ImlkIiwiZGVzYyI6ZmFsc2UsInZhbHVlIjozLCJ0eXBlIjoiaW50In1dfQ==";
  struct Case {
    std::string config_tail;
    std::string body;
    std::string next_cursor;
  };
  const std::vector<Case> cases = {
      {"", offset_body, R"("3")"},
      {R"(,"scan_cursor":"offset")", offset_body, R"("3")"},
      {R"(,"scan_cursor":"scroll")",
       R"({"index":"impressions","limit":3,"offset":0,"options":{"scroll":true},"query":{"match_all":{}},"sort":[{"id":"asc"}]})",
       "\"" + token + "\""},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    server.enqueue(Reply::recorded("350-scroll-id-first-page.txt"));
    const std::string config = R"({"url":")" + server.url() + "\"" + c.config_tail + "}";
    SCOPED_TRACE(config);
    SearchPluginHandle* handle = plugin().init(config.c_str());
    ASSERT_NE(handle, nullptr);
    const std::string response = plugin().run(handle, kScan);
    plugin().drop(handle);
    EXPECT_EQ(response.rfind(R"({"status":"ok","data":{"documents":[{"id":"1","score":1.0,"source":{"created_at":1700000001,)", 0), 0u)
        << response;
    EXPECT_NE(response.find(R"(,"next_cursor":)" + c.next_cursor + R"(,"total":7},"error":""})"), std::string::npos)
        << response;
    const std::vector<msp::testing::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/search");
    EXPECT_EQ(requests[0].body, c.body);
  }
}

}  // namespace
}  // namespace msp::boundary::testing
