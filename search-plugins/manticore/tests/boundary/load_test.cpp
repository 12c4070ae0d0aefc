// Load through the loaded library: many threads on one handle, each response
// checked against its own request; handles made and dropped by the thousand
// while other handles work, with no thread or descriptor left afterwards.
//
// The server's answers are derived from each request (an id or a filter value
// comes back in the answer), so a response handed to the wrong caller, or a
// body sent for another request, shows as a mismatch.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "loaded_plugin.h"
#include "support/loopback_server.h"
#include "support/resource_counts.h"

namespace msp::boundary::testing {
namespace {

using msp::testing::LoopbackServer;
using msp::testing::RecordedRequest;
using msp::testing::Reply;
using msp::testing::ResourceCount;

// Fewer rounds where every memory access or synchronisation is instrumented.
#if defined(__SANITIZE_THREAD__)
constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 150;
constexpr int kHandles = 150;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kThreads = 16;
constexpr int kRequestsPerThread = 400;
constexpr int kHandles = 1000;
#else
constexpr int kThreads = 16;
constexpr int kRequestsPerThread = 2000;
constexpr int kHandles = 1000;
#endif

constexpr const char* kStatusAnswer = R"([{"columns":[],"data":[],"total":0,"error":"","warning":""}])";

// The first integer met depth-first in `value`, or nullptr.
const json::Value* first_integer(const json::Value& value) {
  if (value.is_unsigned()) return &value;
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      if (const json::Value* found = first_integer(element)) return found;
    }
  }
  if (value.is_object()) {
    for (const json::Member& member : value.as_object()) {
      if (const json::Value* found = first_integer(member.value)) return found;
    }
  }
  return nullptr;
}

// "/search": one hit whose id, source and total are the number in the query
// (the id of a get, the value of a filter). "/replace": the document's id.
// "/delete": refused, naming the id. "/sql": the status answer.
Reply answer(const RecordedRequest& request) {
  if (request.target == "/sql?mode=raw") return Reply::manticore(200, kStatusAnswer);
  const Result<json::Document> body = json::parse(request.body);
  const json::Value* query = body ? body->root().find("query") : nullptr;
  const json::Value* number = query ? first_integer(*query) : body ? body->root().find("id") : nullptr;
  if (number == nullptr) return Reply::manticore(400, R"({"error":"unexpected request"})");
  const std::string n = json::to_string(*number);
  if (request.target == "/search") {
    return Reply::manticore(
        200, R"({"hits":{"hits":[{"_id":)" + n + R"(,"_score":1,"_source":{"echo":)" + n + "}}],\"total\":" + n + "}}");
  }
  if (request.target == "/replace") return Reply::manticore(201, R"({"_id":)" + n + R"(,"result":"created"})");
  if (request.target == "/delete") return Reply::manticore(409, R"({"error":"refused )" + n + R"("})");
  return Reply::manticore(404, R"({"error":"no such endpoint"})");
}

std::string ok(const std::string& data) { return R"({"status":"ok","data":)" + data + R"(,"error":""})"; }
std::string error(const std::string& message) {
  std::string text = R"({"status":"error","data":null,"error":)";
  json::write_string(message, text);
  return text + "}";
}

struct Exchange {
  std::string request;
  std::string response;         // exactly as expected
  std::size_t server_requests;  // how many requests it sends to the server
};

// The i-th request of a mix of every kind: server reads, writes, a server
// refusal, ping, describe and failures found before anything is sent.
Exchange mixed(std::uint64_t n, const std::string& describe) {
  const std::string id = std::to_string(n);
  const std::string document = R"({"id":")" + id + R"(","score":1.0,"source":{"echo":)" + id + "}}";
  const std::string filter = R"({"filter":{"kind":"condition","field":"rank","op":"eq","value":)" + id + "}}";
  switch (n % 9) {
    case 0:
      return {R"({"operation":"get","dataset":"resources","id":")" + id + R"("})", ok(document), 1};
    case 1:
      return {R"({"operation":"search","dataset":"resources","query":)" + filter + "}",
              ok(R"({"documents":[)" + document + R"(],"hits":[)" + document + R"(],"next_cursor":null,"total":)" + id +
                 "}"),
              1};
    case 2:
      return {R"({"operation":"count","dataset":"resources","query":)" + filter + "}", ok(R"({"count":)" + id + "}"),
              1};
    case 3: {
      const std::size_t k = n % 4;
      std::string documents;
      for (std::size_t d = 0; d < k; ++d) {
        documents += (d ? "," : "") + std::string(R"({"id":")") + std::to_string(n + d) + R"(","source":{}})";
      }
      return {R"({"operation":"upsert","dataset":"resources","documents":[)" + documents + "]}",
              ok(R"({"replaced":)" + std::to_string(k) + "}"), k};
    }
    case 4:
      return {R"({"operation":"delete","dataset":"resources","id":")" + id + R"("})",
              error(R"(Manticore HTTP 409 Conflict: {"error":"refused )" + id + R"("})"), 1};
    case 5:
      return {R"({"operation":"ping","dataset":""})",
              ok(R"([{"columns":[],"data":[],"error":"","total":0,"warning":""}])"), 1};
    case 6:
      return {R"({"operation":"describe","dataset":""})", describe, 0};
    case 7:
      return {R"({"operation":"search","dataset":"no_such_)" + id + R"("})",
              error("unknown search dataset: no_such_" + id), 0};
    default:
      return {R"({"operation":"get","dataset":")" + id + R"(","id":)" + id + "}",
              error("bad plugin request: invalid type: integer `" + id + "`, expected a string at line 1 column " +
                    std::to_string(37 + 2 * id.size())),
              0};
  }
}

TEST(Load, ThreadsOnOneHandleEachGetTheirOwnResponse) {
  LoopbackServer server(answer);
  const std::string config = R"({"url":")" + server.url() + R"("})";
  SearchPluginHandle* handle = plugin().init(config.c_str());
  ASSERT_NE(handle, nullptr);
  const std::string describe = plugin().run(handle, R"({"operation":"describe","dataset":""})");

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::string> first_mismatch(kThreads);
  std::vector<std::size_t> sent(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequestsPerThread; ++i) {
        const Exchange exchange =
            mixed(static_cast<std::uint64_t>(t) * 1'000'000 + static_cast<std::uint64_t>(i), describe);
        sent[t] += exchange.server_requests;
        const std::string response = plugin().run(handle, exchange.request.c_str());
        if (response != exchange.response && mismatches[t]++ == 0) {
          first_mismatch[t] = exchange.request + "\n  got " + response + "\n  not " + exchange.response;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  plugin().drop(handle);

  std::size_t expected_requests = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << first_mismatch[t];
    expected_requests += sent[t];
  }
  // Nothing sent twice, nothing lost.
  EXPECT_EQ(server.requests().size(), expected_requests);
}

TEST(Load, HandlesComeAndGoWhileOthersWork) {
  plugin();  // loaded before counting
  const ResourceCount before;
  {
    LoopbackServer server(answer);
    const std::string config = R"({"url":")" + server.url() + R"("})";
    SearchPluginHandle* busy[2] = {plugin().init(config.c_str()), plugin().init(config.c_str())};
    ASSERT_NE(busy[0], nullptr);
    ASSERT_NE(busy[1], nullptr);
    const std::string describe = plugin().run(busy[0], R"({"operation":"describe","dataset":""})");

    std::atomic<bool> done = false;
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&, w] {
        for (std::uint64_t i = 0; !done; ++i) {
          const Exchange exchange = mixed(static_cast<std::uint64_t>(w + 1) * 1'000'000 + i, describe);
          if (plugin().run(busy[w % 2], exchange.request.c_str()) != exchange.response) ++mismatches;
        }
      });
    }
    for (int h = 0; h < kHandles; ++h) {
      SearchPluginHandle* handle = plugin().init(config.c_str());
      ASSERT_NE(handle, nullptr);
      // Some are used before they go, some never are.
      if (h % 10 == 0) {
        const Exchange exchange = mixed(5'000'000 + static_cast<std::uint64_t>(h), describe);
        EXPECT_EQ(plugin().run(handle, exchange.request.c_str()), exchange.response);
      }
      plugin().drop(handle);
    }
    done = true;
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(mismatches, 0);
    plugin().drop(busy[0]);
    plugin().drop(busy[1]);
  }
  before.expect_back();
}

}  // namespace
}  // namespace msp::boundary::testing
