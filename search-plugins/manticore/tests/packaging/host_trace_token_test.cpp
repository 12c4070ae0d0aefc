// The command-line host's --trace with a bearer token: Manticore names a token
// it refuses in its answer, and neither the trace's lines nor the envelope show
// it (recorded answers of a real server).
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/recorded_exchange.h"
#include "support/run_command.h"

namespace msp::testing {
namespace {

// The token the recorded request carried.
std::string recorded_token(const std::string& file) {
  const std::optional<std::string> authorization = recorded_exchange(file).header("authorization");
  if (authorization && authorization->starts_with("Bearer ")) return authorization->substr(7);
  ADD_FAILURE() << file << " holds no bearer token";
  return "";
}

TEST(HostTrace, ABearerTokenShowsInNoLine) {
  const std::string denied = R"(Manticore HTTP 401 Unauthorized: {\"error\":\"Access denied for token '<redacted>'\"})";
  for (const char* file : {"286-auth-search-wrong-bearer-token.txt", "288-auth-search-bearer-previous-token.txt"}) {
    SCOPED_TRACE(file);
    const std::string token = recorded_token(file);
    LoopbackServer server;
    server.enqueue(Reply::recorded(file));
    const std::string config = R"({"url":")" + server.url() + R"(","bearer_token":")" + token + R"("})";
    const std::string search = R"({"operation":"search","dataset":"impressions","query":{"limit":5}})";
    const Outcome o = run_command(shell_quoted(MSP_HOST_PROGRAM) + " --config " + shell_quoted(config) +
                                  " --trace=bodies " + shell_quoted(search));
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + token);
    EXPECT_EQ(o.out, R"({"status":"error","data":null,"error":")" + denied + "\"}\n");
    // The exchange's line, the body sent and the answer, each without the token.
    std::vector<std::string> trace;
    for (const std::string& line : lines(o.err)) {
      if (line.starts_with("search-plugin: trace: ")) trace.push_back(line.substr(22));
    }
    ASSERT_EQ(trace.size(), 3u) << o.err;
    EXPECT_TRUE(trace[0].ends_with(" ms, authorization Bearer <redacted>")) << trace[0];
    EXPECT_EQ(trace[2], R"(  received: {"error":"Access denied for token '<redacted>'"})");
    EXPECT_EQ(o.err.find(token), std::string::npos) << o.err;
  }
}

}  // namespace
}  // namespace msp::testing
