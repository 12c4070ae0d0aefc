// A host's whole session with the loaded library, short enough to run under
// valgrind's memcheck (./dev valgrind): every export, successful and failing
// requests of each layer, several handles, concurrent calls, and every text
// and handle given back. Memcheck then proves nothing is lost or misused.
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loaded_plugin.h"
#include "support/loopback_server.h"

namespace msp::boundary::testing {
namespace {

using msp::testing::LoopbackServer;
using msp::testing::manticore_head;
using msp::testing::Reply;

// The message goes in verbatim, so text containing quotes must arrive with its JSON escapes, as in
// the 409 step below.
std::string error_envelope(const std::string& message) {
  return R"({"status":"error","data":null,"error":")" + message + R"("})";
}

TEST(Lifecycle, HostSessionFromInitToDrop) {
  const LoadedPlugin& lib = plugin();
  EXPECT_EQ(lib.abi_version(), 1u);
  // Compares addresses, not contents: repeated calls return the same text, and this session never
  // passes it to free_string.
  EXPECT_EQ(lib.meta(), lib.meta());

  // Handles that fail, and handles dropped unused.
  {
    // One capture spans both failing calls, so the expected text is their two lines in call order.
    FdCapture err(STDERR_FILENO);
    EXPECT_EQ(lib.init("{\"url\":"), nullptr);
    EXPECT_EQ(lib.init("\xc3"), nullptr);
    EXPECT_EQ(err.finish(),
              "[search-plugin] init failed: EOF while parsing a value at line 1 column 7\n"
              "[search-plugin] init failed: incomplete utf-8 byte sequence from index 0\n");
  }
  lib.drop(lib.init(nullptr));
  lib.drop(nullptr);
  lib.free_string(nullptr);

  LoopbackServer server;
  // The slash added after the server's url is one that init trims.
  const std::string config = R"({"url":")" + server.url() + R"(/","username":"u","password":"p"})";
  SearchPluginHandle* handle = lib.init(config.c_str());
  ASSERT_NE(handle, nullptr);
  // Nothing is expected to listen on port 1, so init succeeds and a request that needs the server
  // fails while being sent.
  const std::string refused_config = R"({"url":"http://127.0.0.1:1"})";
  SearchPluginHandle* unreachable = lib.init(refused_config.c_str());
  ASSERT_NE(unreachable, nullptr);

  struct Step {
    // Borrowed, and null in the step that tests the missing handle; the real handles are dropped
    // only after all steps have run.
    const SearchPluginHandle* handle;
    const char* request;
    std::vector<Reply> replies;  // what the server answers meanwhile
    std::string response;        // the start of the expected response
  };
  // The numeric id 7 and score 2 are chosen to show the conversion: the response carries "7" as a
  // string and 2.0 as a float.
  const std::string hits = R"({"hits":{"total":1,"hits":[{"_id":7,"_score":2,"_source":{"title":"a"}}]}})";
  // The steps run in order against one server, so each must list exactly the replies its request
  // uses up. The upsert gets two, 200 and then 409, and reports the failure although the first
  // reply was a success.
  const std::vector<Step> steps = {
      {handle, R"({"operation":"describe","dataset":""})", {}, R"({"status":"ok","data":{"abi_version":1,)"},
      {handle,
       R"({"operation":"ping","dataset":""})",
       {Reply::manticore(200, "[]")},
       R"({"status":"ok","data":[],"error":""})"},
      {handle,
       R"({"operation":"search","dataset":"resources","query":{"limit":1}})",
       {Reply::manticore(200, hits)},
       R"({"status":"ok","data":{"documents":[{"id":"7","score":2.0,"source":{"title":"a"}}],)"},
      {handle,
       R"({"operation":"upsert","dataset":"resources","documents":[{"id":"1","source":{}},{"id":"2","source":{}}]})",
       {Reply::manticore(200, "{}"), Reply::manticore(409, R"({"error":"no"})")},
       error_envelope(R"(Manticore HTTP 409 Conflict: {\"error\":\"no\"})")},
      {handle,
       R"({"operation":"count","dataset":"resources"})",
       {Reply::raw(manticore_head(200, 4) + "{]", Reply::After::kClose)},
       error_envelope("error decoding response body")},
      {handle, R"({"operation":"ensure_schema","dataset":"nope"})", {}, error_envelope("unknown search dataset: nope")},
      {handle,
       R"({"operation":"get"})",
       {},
       error_envelope("bad plugin request: missing field `dataset` at line 1 column 19")},
      {handle, "\xff", {}, error_envelope("invalid utf-8 sequence of 1 bytes from index 0")},
      {nullptr, R"({"operation":"describe","dataset":""})", {}, error_envelope("null plugin handle or request")},
      {unreachable,
       R"({"operation":"truncate","dataset":"resources"})",
       {},
       error_envelope("error sending request for url (http://127.0.0.1:1/sql?mode=raw)")},
  };
  for (const Step& step : steps) {
    // Replies are queued before the call because run does not return until the request has been
    // answered.
    for (const Reply& reply : step.replies) server.enqueue(reply);
    const std::string response = lib.run(step.handle, step.request);
    // Only the start is compared, which lets long answers be given by their opening. A response
    // shorter than expected is no problem for substr and simply compares unequal.
    EXPECT_EQ(response.substr(0, step.response.size()), step.response) << step.request;
  }

  // Concurrent calls on both handles.
  std::vector<std::thread> threads;
  // The first handle is listed twice, so two threads share it while a third uses the other.
  for (SearchPluginHandle* h : {handle, unreachable, handle}) {
    threads.emplace_back([&lib, h] {
      for (int i = 0; i < 3; ++i) {
        // Get without an id fails before any server is needed, so both handles give the same
        // answer and no reply has to be queued. Each thread releases its own text.
        char* response = lib.execute(h, R"({"operation":"get","dataset":"resources"})");
        EXPECT_STREQ(response, R"({"status":"error","data":null,"error":"get requires document id"})");
        lib.free_string(response);
      }
    });
  }
  // All threads must have finished before the drops below, since they still use the handles.
  for (std::thread& thread : threads) thread.join();

  lib.drop(unreachable);
  lib.drop(handle);
}

}  // namespace
}  // namespace msp::boundary::testing
