// What each failure of an exchange is, beside its text: every fault the
// scripted server can play (and the targets that never answer) gives a
// transport failure of the phase where the exchange stopped, or a decoding
// failure for an answer that came whole but is no JSON; every refusal a real
// server answered gives a refusal with its status and its answer, the
// "error" value as the server wrote it. Whether the words of the cause are
// asked for changes none of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/loopback_server.h"
#include "support/tls_server.h"
#include "translate/recorded_answer.h"
#include "transport/client_harness.h"

namespace msp::transport {
namespace {

using testing::LoopbackServer;
using testing::manticore_head;
using testing::Reply;
using After = Reply::After;

struct Kind {
  FailureKind kind;
  TransportPhase phase = TransportPhase::kCount;  // for transport failures only
};

constexpr Kind transport(TransportPhase phase) { return {FailureKind::kTransport, phase}; }
constexpr Kind kDecoding{FailureKind::kDecoding};

void expect_kind(const PluginError& failure, const Kind& expected) {
  EXPECT_EQ(failure.kind(), expected.kind) << failure.message;
  const TransportPhase* phase = failure.transport_phase();
  if (expected.kind == FailureKind::kTransport) {
    ASSERT_NE(phase, nullptr) << failure.message;
    EXPECT_EQ(*phase, expected.phase) << failure.message;
  } else {
    EXPECT_EQ(phase, nullptr) << failure.message;
  }
  EXPECT_EQ(failure.refusal(), nullptr) << failure.message;
}

struct Fault {
  std::string name;
  std::function<void(LoopbackServer&)> script;
  Kind kind;
};

void answer(LoopbackServer& server, Reply reply) { server.enqueue(std::move(reply)); }

TEST(FailureKind, EveryFaultOfTheScriptedServerHasItsPhase) {
  const std::string body = R"({"hits":{"total":1}})";
  const std::string head = manticore_head(200, body.size());
  const std::string html = "<html><body>bad gateway</body></html>";
  // A head without a length: the body is read until the connection ends.
  const std::string open_head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  std::string many_values = "[0";
  for (int i = 0; i < 3000; ++i) many_values += ",0";
  many_values += "]";
  const std::vector<Fault> faults = {
      {"never answers", [](auto& s) { answer(s, Reply::stall()); }, transport(TransportPhase::kHeadTimeout)},
      {"closes before the head", [](auto& s) { answer(s, Reply::raw("", After::kClose)); },
       transport(TransportPhase::kSend)},
      {"resets before the head", [](auto& s) { answer(s, Reply::raw("", After::kReset)); },
       transport(TransportPhase::kSend)},
      {"garbage instead of a status line", [](auto& s) { answer(s, Reply::raw("garbage\r\n\r\n", After::kClose)); },
       transport(TransportPhase::kSend)},
      {"half a head then close",
       [](auto& s) { answer(s, Reply::raw("HTTP/1.1 200 OK\r\nContent-Le", After::kClose)); },
       transport(TransportPhase::kSend)},
      {"half a head then stall", [](auto& s) { answer(s, Reply::raw("HTTP/1.1 200 OK\r\n", After::kStall)); },
       transport(TransportPhase::kHeadTimeout)},
      {"an interim answer only",
       [](auto& s) { answer(s, Reply::raw("HTTP/1.1 100 Continue\r\n\r\n", After::kStall)); },
       transport(TransportPhase::kHeadTimeout)},
      {"head then stall", [&](auto& s) { answer(s, Reply::raw(head, After::kStall)); },
       transport(TransportPhase::kBodyTimeout)},
      {"head then close", [&](auto& s) { answer(s, Reply::raw(head, After::kClose)); },
       transport(TransportPhase::kBody)},
      {"half the body then close", [&](auto& s) { answer(s, Reply::raw(head + body.substr(0, 7), After::kClose)); },
       transport(TransportPhase::kBody)},
      {"half the body then reset", [&](auto& s) { answer(s, Reply::raw(head + body.substr(0, 7), After::kReset)); },
       transport(TransportPhase::kBody)},
      {"a length past the size limit", [](auto& s) { answer(s, Reply::manticore(200, std::string(9000, ' ') + "{}")); },
       transport(TransportPhase::kBodyTooLarge)},
      {"a body without a length past the size limit",
       [&](auto& s) { answer(s, Reply::raw(open_head + std::string(9000, ' ') + "{}", After::kClose)); },
       transport(TransportPhase::kBodyTooLarge)},
      {"redirects without end",
       [](auto& s) {
         for (int i = 0; i < 11; ++i) answer(s, Reply::redirect(307, s.url() + "/search"));
       },
       transport(TransportPhase::kRedirect)},
      {"a redirect to another scheme", [](auto& s) { answer(s, Reply::redirect(302, "ftp://x/")); },
       transport(TransportPhase::kRedirect)},
      // Answers that came whole.
      {"an HTML error page", [&](auto& s) { answer(s, Reply::raw(manticore_head(502, html.size()) + html)); },
       kDecoding},
      {"two JSON values", [](auto& s) { answer(s, Reply::manticore(200, "{} {}")); }, kDecoding},
      {"no content", [](auto& s) { answer(s, Reply::raw("HTTP/1.1 204 No Content\r\n\r\n")); }, kDecoding},
      {"values past the memory budget", [&](auto& s) { answer(s, Reply::manticore(200, many_values)); }, kDecoding},
  };
  Limits limits = short_limits();
  limits.max_body_bytes = 8192;
  limits.max_answer_memory = 16 << 10;
  for (const bool detail : {false, true}) {
    LoopbackServer server;
    auto client = make_client(server.url(), ClientOptions().with_limits(limits).with_detail(detail));
    for (const Fault& f : faults) {
      SCOPED_TRACE(f.name + (detail ? ", with detail" : ""));
      const std::size_t before = server.requests().size();
      f.script(server);
      const Result<json::Document> failed = client->post_json("/search", empty_object());
      ASSERT_FALSE(failed);
      expect_kind(failed.error(), f.kind);
      // Every one of them comes after the request reached the server.
      EXPECT_GT(server.requests().size(), before);

      server.enqueue(Reply::manticore(200, "{}"));
      EXPECT_TRUE(client->post_json("/search", empty_object()));
    }
  }
}

TEST(FailureKind, TargetsThatCannotBeReachedStopBeforeSending) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
  testing::TlsServer self_signed;
  struct Target {
    std::string name;
    std::string base_url;
    Kind kind;
  };
  const std::vector<Target> targets = {
      {"a closed port", refused, transport(TransportPhase::kConnect)},
      {"a host name without an address", "http://nothing.invalid:9308", transport(TransportPhase::kConnect)},
      {"a server certificate not trusted", self_signed.url(), transport(TransportPhase::kConnect)},
      {"an unparsable url", "http://a b", transport(TransportPhase::kBuild)},
      {"another scheme", "ftp://x", transport(TransportPhase::kBuild)},
  };
  for (const Target& t : targets) {
    for (const bool detail : {false, true}) {
      SCOPED_TRACE(t.name + (detail ? ", with detail" : ""));
      auto client = make_client(t.base_url, ClientOptions().with_detail(detail));
      const Result<json::Document> failed = client->post_json("/search", empty_object());
      ASSERT_FALSE(failed);
      expect_kind(failed.error(), t.kind);
    }
  }
  // The request went out on a kept connection, which then ended.
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, "{}"));
  server.enqueue(Reply::raw("", After::kClose));
  auto client = make_client(server.url());
  ASSERT_TRUE(client->post_json("/search", empty_object()));
  const Result<json::Document> lost = client->post_json("/delete", empty_object());
  ASSERT_FALSE(lost);
  expect_kind(lost.error(), transport(TransportPhase::kSend));
  EXPECT_EQ(server.requests().size(), 2u);
}

// The recorded refusals, each with the status and "error" value read off its
// file.
TEST(FailureKind, EveryRecordedRefusalKeepsItsStatusAndErrorValue) {
  struct Case {
    std::string file;
    long status;
    std::string error;  // the "error" value as the file shows it
  };
  const std::vector<Case> cases = {
      {"14-alter-add-existing-column-uuid.txt", 500, R"("table impressions: 'uuid' attribute already in schema")"},
      {"15-describe-missing-table.txt", 500, R"("no such table 'no_such_table'")"},
      {"44-replace-unknown-table.txt", 409,
       R"({"type":"action_request_validation_exception","reason":"table 'no_such_table' absent","table":"no_such_table"})"},
      {"64-search-must-not-equals-null.txt", 400, R"("\"equals\" filter expects numeric or string values")"},
      {"74-search-unknown-table.txt", 500, R"("unknown local table(s) 'no_such_table' in search request")"},
      {"97-aggs-terms-with-sum.txt", 400, R"("nested \"aggs\" is not supported")"},
      {"182-truncate-missing-table.txt", 500, R"("TRUNCATE RTINDEX requires an existing RT table")"},
      {"211-cluster-update-by-id-node1-no-cluster.txt", 409,
       R"({"type":"action_request_validation_exception","reason":"table impressions: table 'impressions' is a part of cluster 'c', use \"cluster\":\"c\" and \"table\":\"impressions\" properties","table":"impressions"})"},
      {"248-cluster-replace-conflict-postrollback.txt", 409,
       R"({"type":"action_request_validation_exception","reason":"error at PostRollback, code 3 (transaction aborted, server can continue), seqno 29","table":"impressions"})"},
      {"253-bulk-second-line-unknown-table.txt", 500, R"("table 'no_such_table' absent")"},
      {"255-bulk-second-line-not-json.txt", 400, R"("unable to parse: ")"},
      {"280-auth-search-no-credentials.txt", 401, R"("Authorization header field missed")"},
      {"287-auth-search-bearer-token-short.txt", 401,
       R"("Access denied for token 'abc', error: argument 'token' has wrong hash size 1, expected 32")"},
      {"367-scroll-bad-token.txt", 400, R"("unable to decode BASE64: not-a-token")"},
  };
  LoopbackServer server;
  auto client = make_client(server.url());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    server.enqueue(Reply::recorded(c.file));
    const Result<json::Document> refused = client->post_json("/search", empty_object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), FailureKind::kRefusal);
    EXPECT_EQ(refused.error().transport_phase(), nullptr);
    const Refusal* refusal = refused.error().refusal();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->status(), c.status);
    const Result<json::Document> error = json::parse(c.error);
    ASSERT_TRUE(error);
    ASSERT_NE(refusal->error(), nullptr);
    EXPECT_EQ(json::to_string(*refusal->error()), json::to_string(error->root()));
    const json::Document recorded = testing::recorded_answer(c.file);
    EXPECT_EQ(json::to_string(refusal->answer()), json::to_string(recorded.root()));
  }
}

// A refusal is the server's answer: outside 200-299 whatever its shape, or
// in it with an error text; the "error" value is kept as it came, also where
// the text shows a credential replaced; NDJSON refusals alike.
TEST(FailureKind, RefusalsOfEveryShape) {
  struct Case {
    std::string name;
    Reply reply;
    long status;
    std::string error;  // compact; "" when the answer has no "error"
  };
  const std::vector<Case> cases = {
      {"an error text with a success status", Reply::manticore(200, R"({"error":"x"})"), 200, R"("x")"},
      {"an array", Reply::manticore(409, "[]"), 409, ""},
      {"an object without error", Reply::manticore(404, R"({"a":[1,2]})"), 404, ""},
      {"an error of null", Reply::manticore(500, R"({"error":null})"), 500, "null"},
      {"an unknown status", Reply::manticore(599, R"({"error":"e"})"), 599, R"("e")"},
  };
  LoopbackServer server;
  auto client = make_client(server.url());
  for (const Case& c : cases) {
    for (const bool lines : {false, true}) {
      SCOPED_TRACE(c.name + (lines ? ", NDJSON" : ""));
      server.enqueue(c.reply);
      json::Document handed;
      const Result<json::Document> refused =
          lines ? client->post_ndjson("/bulk", "{}\n", &handed) : client->post_json("/search", empty_object());
      ASSERT_FALSE(refused);
      const Refusal* refusal = refused.error().refusal();
      ASSERT_NE(refusal, nullptr) << refused.error().message;
      EXPECT_EQ(refusal->status(), c.status);
      if (c.error.empty()) {
        EXPECT_EQ(refusal->error(), nullptr);
      } else {
        ASSERT_NE(refusal->error(), nullptr);
        EXPECT_EQ(json::to_string(*refusal->error()), c.error);
      }
      if (lines) {
        EXPECT_EQ(json::to_string(refusal->answer()), json::to_string(handed.root()));
      }
    }
  }

  // The bearer token the server names is replaced in the text only.
  const std::string token(64, '0');
  auto bearer = make_client(server.url(), ClientOptions().with_token(token));
  server.enqueue(Reply::recorded("286-auth-search-wrong-bearer-token.txt"));
  const Result<json::Document> denied = bearer->post_json("/search", empty_object());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message.find(token), std::string::npos);
  const Refusal* refusal = denied.error().refusal();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->status(), 401);
  ASSERT_NE(refusal->error(), nullptr);
  EXPECT_EQ(refusal->error()->as_string(), "Access denied for token '" + token + "'");
}

}  // namespace
}  // namespace msp::transport
