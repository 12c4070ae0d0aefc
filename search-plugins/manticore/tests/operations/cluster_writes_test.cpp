// The write operations of a handle whose tables are in a replication
// cluster, against the loopback server replaying a 3-node cluster's recorded
// answers: every write form names the cluster as the cluster accepted it,
// the same writes without the cluster are the tables' refusals, and a
// conflict between nodes is the server's error, never retried.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "operations/dispatch.h"
#include "server_fixture.h"
#include "support/recorded_exchange.h"
#include "translate/recorded_answer.h"

namespace msp::operations {
namespace {

using msp::testing::decode;
using msp::testing::RecordedExchange;

RecordedExchange exchange_of(const std::string& file) { return msp::testing::recorded_exchange(file); }

// A JSON text as the plugin writes one: compact, keys sorted.
std::string sorted(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? json::to_string(parsed->root()) : std::string();
}

// The recorded answer's body, written the same way.
std::string answer_of(const std::string& file) {
  const json::Document answer = msp::testing::recorded_answer(file);
  return json::to_string(answer.root());
}

std::string outcome(const OperationResult& result) {
  return result ? msp::testing::data_text(*result) : "error: " + result.error().message;
}

// One loopback server; a client whose configuration names the cluster "c"
// and one that names none.
class ClusterWrites : public ::testing::Test {
 protected:
  ClusterWrites() : clustered_(client_for("c")), plain_(client_for(std::nullopt)) {}

  std::string run(bool cluster, std::string_view request) {
    return outcome(dispatch(cluster ? *clustered_ : *plain_, decode(request)));
  }

  msp::testing::LoopbackServer server_;

 private:
  std::unique_ptr<transport::ManticoreClient> client_for(std::optional<std::string> cluster) {
    transport::ClientConfig config{server_.url(), std::nullopt, std::nullopt};
    config.cluster = std::move(cluster);
    auto client = transport::ManticoreClient::create(std::move(config));
    EXPECT_TRUE(client.has_value());
    return client ? std::move(*client) : nullptr;
  }

  std::unique_ptr<transport::ManticoreClient> clustered_;
  std::unique_ptr<transport::ManticoreClient> plain_;
};

// Each request is the plugin's form of the recorded one: it sends one request,
// to the recorded path, whose body means what the recorded body means (JSON
// compared as values, SQL forms byte for byte), and gives what the recorded
// answer says.
struct Form {
  const char* recording;
  bool cluster;            // sent by the handle that names the cluster
  std::string request;
  std::string body = {};   // when not the recorded body
  std::string data = {};   // the result when it is not the answer itself
  const char* refusal = nullptr;  // status and reason of an answer outside 2xx
};

TEST_F(ClusterWrites, EveryFormAsTheClusterAnswersIt) {
  const std::string impressions = R"({"operation":"upsert","dataset":"impressions","documents":[{"id":")";
  const std::vector<Form> forms = {
      // Written on node 1, on node 2, on node 1 the moment node 3 died
      // (answered once the cluster had evicted it, 2.9 s later) and on node 2
      // with node 3 gone.
      {"202-cluster-replace-node1-cluster-index.txt", true,
       impressions + R"(1","source":{"kind":"a","keyword":"kw1","rank":1,"created_at":1700000001,"title":"title 1"}}]})",
       "", R"({"replaced":1})"},
      {"205-cluster-replace-node2-cluster-index.txt", true,
       impressions + R"(4","source":{"kind":"a","keyword":"kw4","rank":4,"created_at":1700000004,"title":"title 4"}}]})",
       "", R"({"replaced":1})"},
      {"242-cluster-replace-node1-right-after-kill.txt", true,
       impressions + R"(100","source":{"kind":"k","keyword":"kw100","rank":100,"created_at":1700000100,"title":"title 100"}}]})",
       "", R"({"replaced":1})"},
      {"244-cluster-replace-node2-node3-down.txt", true,
       impressions + R"(101","source":{"kind":"k","keyword":"kw101","rank":101,"created_at":1700000101,"title":"title 101"}}]})",
       "", R"({"replaced":1})"},
      {"210-cluster-update-by-id-node1-cluster.txt", true,
       R"({"operation":"patch","dataset":"impressions","id":"1","patch":{"rank":11}})"},
      // The plugin wraps the query of an update in bool/must.
      {"212-cluster-update-by-query-node1-cluster.txt", true,
       R"({"operation":"patch","dataset":"impressions","patch":{"rank":21},"query":{"filter":["condition","kind","eq","a"]}})",
       R"({"cluster":"c","doc":{"rank":21},"index":"impressions","query":{"bool":{"must":[{"equals":{"kind":"a"}}]}}})"},
      {"219-cluster-delete-by-id-node1-cluster.txt", true, R"({"operation":"delete","dataset":"impressions","id":"10"})"},
      {"221-cluster-delete-by-query-node1-cluster.txt", true,
       R"({"operation":"delete_by_query","dataset":"impressions","query":{"filter":["condition","kind","eq","x"]}})"},
      {"225-cluster-delete-by-query-node2-cluster.txt", true,
       R"({"operation":"delete_by_query","dataset":"impressions","query":{"filter":["condition","kind","eq","y"]}})"},
      {"229-cluster-truncate-prefixed-node1.txt", true, R"({"operation":"truncate","dataset":"impressions"})"},
      // Without the cluster, the same writes are today's bodies and
      // statements, and a table in a cluster refuses each of them.
      {"204-cluster-replace-node1-no-cluster.txt", false,
       impressions + R"(3","source":{"kind":"c","keyword":"kw3","rank":3,"created_at":1700000003,"title":"title 3"}}]})",
       "", "", "409 Conflict"},
      {"211-cluster-update-by-id-node1-no-cluster.txt", false,
       R"({"operation":"patch","dataset":"impressions","id":"1","patch":{"rank":12}})", "", "", "409 Conflict"},
      {"220-cluster-delete-by-id-node1-no-cluster.txt", false, R"({"operation":"delete","dataset":"impressions","id":"11"})",
       "", "", "409 Conflict"},
      {"222-cluster-delete-by-query-node1-no-cluster.txt", false,
       R"({"operation":"delete_by_query","dataset":"impressions","query":{"filter":["condition","kind","eq","y"]}})", "",
       "", "409 Conflict"},
      {"228-cluster-truncate-plain-node1.txt", false, R"({"operation":"truncate","dataset":"impressions"})", "", "",
       "500 Internal Server Error"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.recording);
    const RecordedExchange recorded = exchange_of(form.recording);
    const std::size_t before = server_.requests().size();
    server_.enqueue(recorded.reply);
    const std::string result = run(form.cluster, form.request);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, recorded.method);
    EXPECT_EQ(requests.back().target, recorded.target);
    if (!form.body.empty()) {
      EXPECT_EQ(requests.back().body, form.body);
    } else if (recorded.target.starts_with("/sql")) {
      EXPECT_EQ(requests.back().body, recorded.body);
    } else {
      EXPECT_EQ(requests.back().body, sorted(recorded.body));
    }
    const std::string answer = answer_of(form.recording);
    if (form.refusal != nullptr) {
      EXPECT_EQ(result, "error: Manticore HTTP " + std::string(form.refusal) + ": " + answer);
    } else {
      EXPECT_EQ(result, form.data.empty() ? answer : form.data);
    }
  }
}

// Writes of one id on several nodes at once: the cluster aborts some of them
// with a 409 (an error at "PostRollback"). That is the call's failure, as any
// refusal: the document is not sent again, and the documents after it are
// not sent.
TEST_F(ClusterWrites, ConflictBetweenNodesIsTheServersErrorAndNeverRetried) {
  const RecordedExchange written = exchange_of("247-cluster-replace-node3-after-rejoin.txt");
  const RecordedExchange aborted = exchange_of("248-cluster-replace-conflict-postrollback.txt");
  server_.enqueue(written.reply);
  server_.enqueue(aborted.reply);
  EXPECT_EQ(run(true, R"({"operation":"upsert","dataset":"impressions","documents":[)"
                      R"({"id":"102","source":{"kind":"k","keyword":"kw102","rank":102,"created_at":1700000102,"title":"title 102"}},)"
                      R"({"id":"500","source":{"kind":"z","keyword":"r0k2","rank":2,"created_at":1700000500,"title":"t"}},)"
                      R"({"id":"501","source":{"kind":"z"}}]})"),
            "error: Manticore HTTP 409 Conflict: " + answer_of("248-cluster-replace-conflict-postrollback.txt"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, sorted(written.body));
  EXPECT_EQ(requests[1].body, sorted(aborted.body));
}

// Reads go to any node as they are: no cluster in their bodies.
TEST_F(ClusterWrites, ReadsAreUnchanged) {
  const RecordedExchange search = exchange_of("208-cluster-search-node3-after-replace.txt");
  const char* request = R"({"operation":"search","dataset":"impressions","query":{"limit":20}})";
  server_.enqueue(search.reply);
  server_.enqueue(search.reply);
  const std::string clustered = run(true, request);
  EXPECT_EQ(clustered, run(false, request));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/search");
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].body.find("cluster"), std::string::npos) << requests[0].body;
}

}  // namespace
}  // namespace msp::operations
