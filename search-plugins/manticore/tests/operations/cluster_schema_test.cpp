// "ensure_schema" and "schema_status" of a handle whose tables are in a
// replication cluster, against the loopback server replaying a 3-node
// cluster's recorded answers: the cluster's tables as the node lists them, a
// table outside the cluster made and added to it, a table of the cluster that
// lacks columns refused with the statements an operator runs, and a cluster
// the node does not know.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "json/writer.h"
#include "operations/recorded_sql.h"
#include "operations/schema_ops.h"
#include "translate/recorded_answer.h"

namespace msp::operations {
namespace {

using msp::testing::recorded_form_body;
using msp::testing::recorded_reply;
using msp::testing::sql_statements;
using Statements = std::vector<std::string>;

constexpr std::string_view kStatus = "241-cluster-show-status-cluster.txt";  // cluster c: impressions, resources

std::string text_of(const Result<json::Document>& result) {
  return result ? json::to_string(result->root()) : "error: " + result.error().message;
}

// The statement a recording was sent ("### STATEMENT: ...").
std::string recorded_statement(std::string_view file) {
  return msp::testing::decode_sql_form(recorded_form_body(file));
}

class ClusterSchema : public ::testing::Test {
 protected:
  // A client of the loopback server whose configuration names `cluster`.
  std::unique_ptr<transport::ManticoreClient> client(std::string cluster) {
    transport::ClientConfig config{server_.url(), std::nullopt, std::nullopt};
    config.cluster = std::move(cluster);
    auto made = transport::ManticoreClient::create(std::move(config));
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }
  void answer(std::initializer_list<std::string_view> files) {
    for (std::string_view file : files) server_.enqueue(recorded_reply(file));
  }

  msp::testing::LoopbackServer server_;
};

TEST_F(ClusterSchema, TableOfTheClusterWithEveryColumnIsOnlyDescribed) {
  answer({kStatus, "05-describe-impressions.txt"});
  EXPECT_EQ(text_of(ensure_schema(*client("c"), "impressions")), R"({"ok":true})");
  EXPECT_EQ(sql_statements(server_), (Statements{"SHOW STATUS LIKE 'cluster%'", "DESCRIBE impressions"}));
  EXPECT_EQ(server_.requests()[0].body, recorded_form_body(kStatus));
}

// The server refuses ALTER TABLE for a table of a cluster. Taking the
// table out, altering it and adding it back (232-234) would replace the other
// nodes' copies with this one, losing what they took meanwhile, so nothing is
// altered: the message names those statements, and nothing is sent after the
// describe.
TEST_F(ClusterSchema, TableOfTheClusterLackingColumnsNamesTheStatementsToRun) {
  answer({kStatus, "235-cluster-describe-impressions-node2.txt"});  // lacks five catalog columns
  const std::string drop = recorded_statement("232-cluster-alter-cluster-drop-impressions.txt");
  const std::string add = recorded_statement("234-cluster-alter-cluster-add-impressions-again.txt");
  EXPECT_EQ(text_of(ensure_schema(*client("c"), "impressions")),
            "error: table impressions of cluster c lacks columns, and a table in a cluster cannot be altered; with "
            "writes to it stopped on every node, run on one node: " + drop +
                "; ALTER TABLE impressions ADD COLUMN uuid STRING; ALTER TABLE impressions ADD COLUMN resource_id STRING; "
                "ALTER TABLE impressions ADD COLUMN source STRING; ALTER TABLE impressions ADD COLUMN account_id STRING; "
                "ALTER TABLE impressions ADD COLUMN tg_chat_id BIGINT; " + add +
                " (adding it back gives every node this node's copy)");
  EXPECT_EQ(sql_statements(server_), (Statements{"SHOW STATUS LIKE 'cluster%'", "DESCRIBE impressions"}));
}

// A table the cluster does not list is made (or completed) on this node as
// without a cluster, then added to the cluster, which gives it to every node
// (237-240). The describe answer is a cluster node's for a fresh table of the
// columns title, status and n: of kw_watch_keywords it lists only status.
TEST_F(ClusterSchema, TableOutsideTheClusterIsCompletedThenAdded) {
  const std::vector<std::string> missing = {"uuid STRING",        "order_id STRING",   "account_id STRING",
                                            "keyword STRING",     "telegram_id BIGINT", "end_at TIMESTAMP",
                                            "created_at TIMESTAMP", "updated_at TIMESTAMP"};
  answer({kStatus, "237-cluster-create-second-table-node1.txt", "240-cluster-describe-second-table-node3.txt"});
  for (std::size_t i = 0; i < missing.size(); ++i) answer({"233-cluster-alter-add-column-after-drop.txt"});
  answer({"239-cluster-alter-cluster-add-second-table.txt"});

  EXPECT_EQ(text_of(ensure_schema(*client("c"), "kw_watch_keywords")), R"({"ok":true})");
  Statements expected = {"SHOW STATUS LIKE 'cluster%'",
                         "CREATE TABLE IF NOT EXISTS kw_watch_keywords (id BIGINT, uuid STRING, order_id STRING, "
                         "account_id STRING, keyword STRING, status STRING, telegram_id BIGINT, end_at TIMESTAMP, "
                         "created_at TIMESTAMP, updated_at TIMESTAMP)",
                         "DESCRIBE kw_watch_keywords"};
  for (const std::string& column : missing) expected.push_back("ALTER TABLE kw_watch_keywords ADD COLUMN " + column);
  expected.push_back("ALTER CLUSTER c ADD kw_watch_keywords");
  EXPECT_EQ(sql_statements(server_), expected);
}

// A node outside the named cluster lists none of its counters: nothing is
// made or described for a cluster that would then refuse the table.
TEST_F(ClusterSchema, ClusterTheNodeDoesNotKnowFailsBeforeAnyTable) {
  answer({kStatus});
  EXPECT_EQ(text_of(ensure_schema(*client("d"), "impressions")),
            "error: cluster d is unknown to this server (SHOW STATUS LIKE 'cluster%' has no cluster_d_indexes): "
            "create the cluster or join this node to it first");
  EXPECT_EQ(sql_statements(server_), Statements{"SHOW STATUS LIKE 'cluster%'"});
}

std::string json_text(std::string_view text) {
  std::string json;
  json::write_string(text, json);
  return json;
}

// The member `key` of the entry of `dataset` in a status result, as JSON
// text, or "none".
std::string entry_member(const Result<json::Document>& status, std::string_view dataset, std::string_view key) {
  if (!status) return "error: " + status.error().message;
  const json::Value* entry = status->root().find(dataset);
  const json::Value* member = entry != nullptr ? entry->find(key) : nullptr;
  return member != nullptr ? json::to_string(*member) : "none";
}

// "in_cluster" beside each entry; "cluster_error" in its place when the
// cluster's tables could not be read.
TEST_F(ClusterSchema, StatusSaysWhetherEachTableIsInTheCluster) {
  const json::Document described = msp::testing::recorded_answer("05-describe-impressions.txt");
  const std::string rows = json::to_string(*described.root().as_array()[0].find("data"));
  const json::Document refused = msp::testing::recorded_answer("15-describe-missing-table.txt");
  const std::string missing = "Manticore HTTP 500 Internal Server Error: " + json::to_string(refused.root());

  answer({kStatus, "05-describe-impressions.txt"});
  const auto in = schema_status(*client("c"), "impressions");
  EXPECT_EQ(entry_member(in, "impressions", "description"), rows);
  EXPECT_EQ(entry_member(in, "impressions", "exists"), "true");
  EXPECT_EQ(entry_member(in, "impressions", "in_cluster"), "true");

  answer({kStatus, "15-describe-missing-table.txt"});
  const auto out = schema_status(*client("c"), "kw_watch_hits");
  EXPECT_EQ(entry_member(out, "kw_watch_hits", "error"), json_text(missing));
  EXPECT_EQ(entry_member(out, "kw_watch_hits", "exists"), "false");
  EXPECT_EQ(entry_member(out, "kw_watch_hits", "in_cluster"), "false");

  answer({kStatus, "05-describe-impressions.txt"});
  const auto unknown = schema_status(*client("d"), "impressions");
  EXPECT_EQ(entry_member(unknown, "impressions", "description"), rows);
  EXPECT_EQ(entry_member(unknown, "impressions", "in_cluster"), "none");
  EXPECT_EQ(entry_member(unknown, "impressions", "cluster_error"),
            json_text("cluster d is unknown to this server (SHOW STATUS LIKE 'cluster%' has no cluster_d_indexes): "
                   "create the cluster or join this node to it first"));

  EXPECT_EQ(sql_statements(server_),
            (Statements{"SHOW STATUS LIKE 'cluster%'", "DESCRIBE impressions", "SHOW STATUS LIKE 'cluster%'",
                        "DESCRIBE kw_watch_hits", "SHOW STATUS LIKE 'cluster%'", "DESCRIBE impressions"}));
}

}  // namespace
}  // namespace msp::operations
