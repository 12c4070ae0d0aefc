// The command-line host's --trace against the scripted server: one line per
// exchange, the bodies and their cut, no credential anywhere, and the plugin
// sees exactly what it sees without the trace (the same requests reach the
// server, the same envelope comes out, no exchange is added).
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/refused_port.h"
#include "support/run_command.h"
#include "support/tls_server.h"

namespace msp::testing {
namespace {

const std::string kHost = shell_quoted(MSP_HOST_PROGRAM);
const std::string kSearch = R"({"operation":"search","dataset":"impressions","query":{"limit":2}})";
const std::string kPing = R"({"operation":"ping","dataset":""})";
const std::string kUpsert = R"({"operation":"upsert","dataset":"impressions","documents":[{"id":"1","source":{"uuid":"a","rank":3}}]})";

Outcome host(const std::string& config, const std::string& arguments) {
  return run_command(kHost + " --config " + shell_quoted(config) + " " + arguments);
}

std::string config_for(const std::string& url) { return R"({"url":")" + url + R"("})"; }

// The envelope of a ping that could not reach `url`.
std::string ping_unreachable(const std::string& url) {
  return R"({"status":"error","data":null,"error":"error sending request for url ()" + url + "/sql?mode=raw)\"}\n";
}

// The lines of standard error that start with the trace's prefix.
std::vector<std::string> trace_lines(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& line : lines(err)) {
    if (line.starts_with("search-plugin: trace: ")) out.push_back(line.substr(22));
  }
  return out;
}

// A request as the server saw it, less the Host header (each server has a port of its own).
std::string seen(const RecordedRequest& r) {
  std::string text = r.method + " " + r.target + "\n";
  for (const auto& [name, value] : r.headers) {
    if (name != "host") text += name + ": " + value + "\n";
  }
  return text + "\n" + r.body;
}

// One case: the requests of one run of the host, and the answers a fresh
// server gives, in order (a function of the server, for answers that name it).
struct Case {
  const char* name;
  std::vector<std::string> requests;
  std::function<std::vector<Reply>(const LoopbackServer&)> replies;
};

std::string arguments(const std::vector<std::string>& requests) {
  std::string out;
  for (const std::string& request : requests) out += " " + shell_quoted(request);
  return out;
}

TEST(HostTrace, ThePluginSeesWhatItSeesWithoutTheTrace) {
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
      "7\r\n{\"took\"\r\n4\r\n:0}\n\r\n0\r\n\r\n";
  const Case cases[] = {
      {"a recorded search answer", {kSearch}, [](auto&) { return std::vector{Reply::recorded("60-search-match-all.txt")}; }},
      {"an error answer", {kSearch}, [](auto&) { return std::vector{Reply::recorded("74-search-unknown-table.txt")}; }},
      {"a chunked answer", {kPing}, [&](auto&) { return std::vector{Reply::raw(chunked)}; }},
      {"a redirect, then the answer", {kPing},
       [](const LoopbackServer& s) {
         return std::vector{Reply::redirect(307, s.url() + "/elsewhere"), Reply::recorded("01-show-status.txt")};
       }},
      {"closed before the head", {kPing}, [](auto&) { return std::vector{Reply::raw("", Reply::After::kClose)}; }},
      {"garbage instead of a status line", {kPing},
       [](auto&) { return std::vector{Reply::raw("garbage\r\n\r\n", Reply::After::kClose)}; }},
      {"the body cut short", {kPing},
       [](auto&) { return std::vector{Reply::raw(manticore_head(200, 40) + R"({"took":)", Reply::After::kClose)}; }},
      // The write reaches the server once: the plugin sends no request twice,
      // and neither may the proxy.
      {"a write whose kept connection is dropped once it is read", {kPing, kUpsert},
       [](auto&) { return std::vector{Reply::recorded("01-show-status.txt"), Reply::raw("", Reply::After::kClose)}; }},
      // Refused by the plugin at its head, before the time limits; the proxy
      // must not wait for the two gibibytes.
      {"an answer announcing more than the plugin reads", {kPing},
       [](auto&) {
         return std::vector{Reply::raw(manticore_head(200, std::size_t{2} << 30) + "[", Reply::After::kStall)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer direct, traced;
    for (Reply& r : c.replies(direct)) direct.enqueue(std::move(r));
    for (Reply& r : c.replies(traced)) traced.enqueue(std::move(r));

    Outcome plain = host(config_for(direct.url()), arguments(c.requests));
    Outcome with_trace = host(config_for(traced.url()), "--trace" + arguments(c.requests));
    EXPECT_EQ(plain.err, "");
    // The error texts name the server's url, which differs in its port alone.
    std::string expected = plain.out;
    for (std::size_t at; (at = expected.find(direct.url())) != std::string::npos;) {
      expected.replace(at, direct.url().size(), traced.url());
    }
    EXPECT_EQ(with_trace.out, expected);
    EXPECT_EQ(with_trace.status, plain.status);

    std::vector<RecordedRequest> want = direct.requests(), got = traced.requests();
    EXPECT_EQ(got.size(), want.size());
    if (got.size() != want.size()) continue;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(seen(got[i]), seen(want[i]));
    // One line per exchange the server saw, each naming its request's url.
    std::vector<std::string> trace = trace_lines(with_trace.err);
    EXPECT_EQ(trace.size(), got.size()) << with_trace.err;
    if (trace.size() != got.size()) continue;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(std::regex_search(trace[i], std::regex("^request [0-9]+: POST "))) << trace[i];
      EXPECT_NE(trace[i].find(": POST " + traced.url() + got[i].target), std::string::npos) << trace[i];
    }
  }
}

TEST(HostTrace, OneLinePerExchangeWithBothBodies) {
  LoopbackServer server;
  server.enqueue(Reply::recorded("60-search-match-all.txt"));
  server.enqueue(Reply::recorded("01-show-status.txt"));
  Outcome o = host(config_for(server.url()), "--trace=bodies " + shell_quoted(kSearch) + " " + shell_quoted(kPing));
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);

  // The bodies as the server got them and as it answered (the recorded files'
  // bodies, through the proxy's line escaping of their line feeds).
  const std::string search_body = R"({"index":"impressions","limit":2,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})";
  EXPECT_EQ(requests[0].body, search_body);
  std::vector<std::string> trace = trace_lines(o.err);
  ASSERT_EQ(trace.size(), 6u) << o.err;
  EXPECT_TRUE(std::regex_match(
      trace[0], std::regex("request 1: POST " + server.url() + "/search 200, " + std::to_string(search_body.size()) +
                           R"( B sent, 833 B received, [0-9]+\.[0-9]{3} ms)")))
      << trace[0];
  EXPECT_EQ(trace[1], "  sent: " + search_body);
  EXPECT_TRUE(trace[2].starts_with(R"(  received: {"took":0,"timed_out":false,"hits":{"total":4,)")) << trace[2];
  EXPECT_TRUE(trace[3].starts_with("request 2: POST " + server.url() + "/sql?mode=raw 200, 19 B sent, ")) << trace[3];
  EXPECT_EQ(trace[4], "  sent: query=SHOW%20STATUS");
  EXPECT_TRUE(trace[5].starts_with(R"(  received: [{\n"columns":)")) << trace[5];
  // Every trace line comes before the envelope of its request, and standard
  // output holds the envelopes alone.
  EXPECT_EQ(lines(o.out).size(), 2u);
}

TEST(HostTrace, ABodyPastTheLimitIsCutSayingHowMuchWasLeftOut) {
  const std::string body = "{\"pad\":\"" + std::string(3000, 'x') + "\",\n\"hits\":{\"total\":0,\"hits\":[]}}";
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, body));
  Outcome o = host(config_for(server.url()), "--trace=bodies " + shell_quoted(kSearch));
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> trace = trace_lines(o.err);
  ASSERT_EQ(trace.size(), 3u) << o.err;
  EXPECT_EQ(trace[2], "  received: " + body.substr(0, 2048) + "... (" + std::to_string(body.size() - 2048) +
                          " more bytes)");
}

TEST(HostTrace, NoCredentialAppears) {
  LoopbackServer server;
  server.enqueue(Reply::recorded("60-search-match-all.txt"));
  std::string url = server.url();
  url.insert(7, "bob:hunter2-pw@");
  const std::string config = R"({"url":")" + url + R"(","username":"alice","password":"s3cret-pw"})";
  Outcome o = host(config, "--trace=bodies " + shell_quoted(kSearch));
  ASSERT_EQ(o.status, 0) << o.err;
  // The plugin sent both headers: the url's userinfo first, then the configured user.
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].all("authorization"),
            (std::vector<std::string>{"Basic Ym9iOmh1bnRlcjItcHc=", "Basic YWxpY2U6czNjcmV0LXB3"}));

  std::vector<std::string> trace = trace_lines(o.err);
  ASSERT_FALSE(trace.empty()) << o.err;
  EXPECT_TRUE(trace[0].starts_with("request 1: POST " + server.url() + "/search 200, ")) << trace[0];
  EXPECT_TRUE(trace[0].ends_with(" ms, authorization Basic <redacted>, authorization Basic <redacted>")) << trace[0];
  for (const char* secret : {"hunter2", "s3cret", "bob:", "alice", "Ym9iOmh1bnRlcjItcHc", "YWxpY2U6czNjcmV0LXB3"}) {
    EXPECT_EQ(o.err.find(secret), std::string::npos) << secret;
  }
}

TEST(HostTrace, HttpsShowsTheTunnelOnly) {
  // A server whose certificate the plugin refuses: the handshake runs through
  // the tunnel and fails as it fails without the trace.
  SelfSignedTlsServer direct, traced;
  Outcome plain = host(config_for(direct.url()), shell_quoted(kPing));
  Outcome with_trace = host(config_for(traced.url()), "--trace " + shell_quoted(kPing));
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, ping_unreachable(direct.url()));
  EXPECT_EQ(with_trace.status, 1);
  EXPECT_EQ(with_trace.out, ping_unreachable(traced.url()));
  ASSERT_TRUE(traced.wait_for_handshakes(1));
  EXPECT_NE(traced.handshakes()[0], "");  // refused by the plugin, end to end
  std::vector<std::string> trace = trace_lines(with_trace.err);
  ASSERT_EQ(trace.size(), 2u) << with_trace.err;
  const std::string authority = traced.url().substr(8);
  EXPECT_EQ(trace[0], "request 1: CONNECT " + authority +
                          ": https, so only the tunnel can be seen (no methods, paths, statuses or bodies)");
  EXPECT_TRUE(std::regex_match(trace[1], std::regex("tunnel to " + authority +
                                                    R"( closed: [0-9]+ B sent, [0-9]+ B received, open [0-9.]+ s)")))
      << trace[1];
}

TEST(HostTrace, AServerThatCannotBeReachedFailsAsWithoutTheTrace) {
  const std::string url = "http://127.0.0.1:" + std::to_string(refused_port());
  Outcome o = host(config_for(url), "--trace " + shell_quoted(kPing));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, ping_unreachable(url));
  std::vector<std::string> trace = trace_lines(o.err);
  ASSERT_EQ(trace.size(), 1u) << o.err;
  EXPECT_TRUE(std::regex_match(trace[0], std::regex("request 1: POST " + url + R"(/sql\?mode=raw, 19 B sent, 0 B received, )"
                                                    R"([0-9.]+ ms, cannot connect to )" + url.substr(7) +
                                                    ": Connection refused")))
      << trace[0];
}

}  // namespace
}  // namespace msp::testing
