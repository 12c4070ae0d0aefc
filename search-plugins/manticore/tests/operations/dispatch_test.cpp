#include "operations/dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/schema.h"
#include "json/writer.h"
#include "operations/meta.h"
#include "operations/recorded_sql.h"
#include "request/names.h"
#include "server_fixture.h"
#include "support/root_of.h"

namespace msp::operations {
namespace {

using msp::testing::LoopbackServer;
using msp::testing::RecordedRequest;
using msp::testing::Reply;
using request::Operation;
using request::PluginRequest;

constexpr std::string_view kHitsAnswer = R"({"hits":{"hits":[],"total":0,"total_relation":"eq"},"timed_out":false,"took":0})";
constexpr std::string_view kWriteAnswer = R"({"table":"impressions","updated":1})";
// Written with sorted keys, so that an answer passed on unchanged reads back the same.
constexpr std::string_view kSqlAnswer = R"([{"error":"","total":0,"warning":""}])";

// Answers like a server on which every table exists and every write succeeds.
Reply answer(const RecordedRequest& request) {
  if (request.target == "/search") return Reply::manticore(200, kHitsAnswer);
  if (request.target != "/sql?mode=raw") return Reply::manticore(200, kWriteAnswer);
  const std::string statement = msp::testing::decode_sql_form(request.body);
  if (statement == "DESCRIBE impressions") {
    std::string rows = R"({"Field":"id"})";
    for (std::string_view column : catalog::column_names(**catalog::find_dataset("impressions"))) {
      rows += R"(,{"Field":")" + std::string(column) + R"("})";
    }
    return Reply::manticore(200, R"([{"data":[)" + rows + R"(],"total":10,"error":"","warning":""}])");
  }
  return Reply::manticore(200, kSqlAnswer);
}

PluginRequest make(Operation operation, std::string dataset = "impressions") {
  PluginRequest request;
  request.operation = operation;
  request.dataset = std::move(dataset);
  return request;
}

TEST(Dispatch, EachOperationReachesItsHandler) {
  struct Case {
    PluginRequest request;
    std::vector<std::string> targets;  // of the requests sent, in order
    std::string first_statement;        // decoded, for the SQL endpoint
    std::optional<std::string> result;  // when the handler's result is fixed here
  };
  PluginRequest upsert = make(Operation::upsert);
  upsert.documents.push_back(request::Document{"7", upsert.values.object({}), 0.0});
  PluginRequest patch = make(Operation::patch);
  patch.id = "7";
  patch.patch = patch.values.object({});
  PluginRequest get = make(Operation::get);
  get.id = "7";
  PluginRequest remove = make(Operation::delete_);
  remove.id = "7";
  const std::vector<std::string> sql = {"/sql?mode=raw"};
  const std::vector<std::string> search = {"/search"};
  std::vector<Case> cases;
  auto add = [&cases](PluginRequest request, std::vector<std::string> targets, std::string statement,
                      std::optional<std::string> result) {
    cases.push_back(Case{std::move(request), std::move(targets), std::move(statement), std::move(result)});
  };
  add(make(Operation::ping), sql, "SHOW STATUS", std::string(kSqlAnswer));
  add(make(Operation::ensure_schema), {sql[0], sql[0]},
      catalog::create_table_statement(**catalog::find_dataset("impressions")), R"({"ok":true})");
  add(make(Operation::schema_status), sql, "DESCRIBE impressions", std::nullopt);
  add(std::move(upsert), {"/replace"}, "", R"({"replaced":1})");
  add(std::move(patch), {"/update"}, "", std::string(kWriteAnswer));
  add(std::move(get), search, "", "null");
  add(make(Operation::search), search, "", std::nullopt);
  add(make(Operation::query), search, "", std::nullopt);
  add(make(Operation::scan), search, "", std::nullopt);
  add(make(Operation::count), search, "", R"({"count":0})");
  add(make(Operation::aggregate), search, "", std::nullopt);
  add(std::move(remove), {"/delete"}, "", std::string(kWriteAnswer));
  add(make(Operation::delete_by_query), {"/delete"}, "", std::string(kWriteAnswer));
  add(make(Operation::truncate), sql, "TRUNCATE TABLE impressions", std::string(kSqlAnswer));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(request::operation_names()[static_cast<std::size_t>(c.request.operation)]));
    LoopbackServer server(answer);
    auto client = msp::testing::client_for(server.url());
    auto result = dispatch(*client, c.request);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    if (c.result) {
      EXPECT_EQ(msp::testing::data_text(*result), *c.result);
    }
    const std::vector<RecordedRequest> requests = server.requests();
    std::vector<std::string> targets;
    for (const RecordedRequest& r : requests) targets.push_back(r.target);
    EXPECT_EQ(targets, c.targets);
    if (!c.first_statement.empty() && !requests.empty()) {
      EXPECT_EQ(msp::testing::decode_sql_form(requests[0].body), c.first_statement);
    }
  }
}

TEST(Dispatch, SchemaOperationsGetTheDatasetAsSelector) {
  LoopbackServer server(answer);
  auto client = msp::testing::client_for(server.url());
  auto status = dispatch(*client, make(Operation::schema_status, "all"));
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(msp::testing::root_of(msp::testing::data_value(*status)).as_object().size(), 16u);
  EXPECT_EQ(server.requests().size(), 16u);

  auto unknown = dispatch(*client, make(Operation::ensure_schema, "ALL"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown search dataset: ALL");
  EXPECT_EQ(server.requests().size(), 16u);
}

TEST(Dispatch, DescribeNeedsNoServer) {
  msp::testing::RefusedPort port;
  auto client = msp::testing::client_for(port.url());
  for (std::string dataset : {"", "nope", "resources", "all"}) {
    auto described = dispatch(*client, make(Operation::describe, dataset));
    ASSERT_TRUE(described.has_value()) << described.error().message;
    EXPECT_EQ(msp::testing::root_of(msp::testing::data_value(*described)), msp::testing::root_of(describe_document()));
  }
}

TEST(Dispatch, HandlerFailuresPassUnchanged) {
  msp::testing::RefusedPort port;
  auto client = msp::testing::client_for(port.url());
  const std::string unreachable = "error sending request for url (" + port.url() + "/sql?mode=raw)";
  struct Case {
    PluginRequest request;
    std::string message;
  };
  PluginRequest patch = make(Operation::patch);
  patch.id = "7";
  std::vector<Case> cases;
  cases.push_back({make(Operation::ping), unreachable});
  cases.push_back({make(Operation::ensure_schema), unreachable});
  cases.push_back({make(Operation::truncate, "nope"), "unknown search dataset: nope"});
  cases.push_back({make(Operation::search, "Resources"), "unknown search dataset: Resources"});
  cases.push_back({std::move(patch), "patch requires document fields"});
  cases.push_back({make(Operation::delete_), "delete requires document id"});
  cases.push_back({make(Operation::get), "get requires document id"});
  for (const Case& c : cases) {
    auto result = dispatch(*client, c.request);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message, c.message);
  }
}

}  // namespace
}  // namespace msp::operations
