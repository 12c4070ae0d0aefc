// The write operations against the loopback server: bodies on the wire, check
// order (nothing sent when a check fails), upsert order and stop, and the
// whole-table and empty parts of write filters.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "json/writer.h"
#include "operations/dispatch.h"
#include "operations/write_ops.h"
#include "server_fixture.h"

namespace msp::operations {
namespace {

using msp::testing::decode;
using msp::testing::recorded_reply;
using msp::testing::RecordedRequest;
using msp::testing::Reply;

std::string outcome(const OperationResult& result) {
  return result ? msp::testing::data_text(*result) : "error: " + result.error().message;
}

struct WriteCase {
  const char* request;
  std::string target;    // empty: nothing may be sent
  std::string expected;  // the body sent, or the error
};

class WriteOps : public msp::testing::ServerTest {
 protected:
  WriteOps() = default;
  explicit WriteOps(msp::testing::LoopbackServer::Handler handler) : ServerTest(std::move(handler)) {}

  std::string run(std::string_view request_text) { return outcome(dispatch(client(), decode(request_text))); }

  // Each case either fails before sending (expected is the error) or sends
  // exactly one request (expected is its body), answered with `reply_file`.
  void expect_cases(const std::vector<WriteCase>& cases, const char* reply_file) {
    for (const WriteCase& c : cases) {
      const std::size_t before = sent().size();
      if (!c.target.empty()) server().enqueue(recorded_reply(reply_file));
      const std::string result = run(c.request);
      const auto requests = sent();
      if (c.target.empty()) {
        EXPECT_EQ(requests.size(), before) << c.request;
        EXPECT_EQ(result, c.expected) << c.request;
        continue;
      }
      ASSERT_EQ(requests.size(), before + 1) << c.request;
      EXPECT_EQ(requests.back().target, c.target) << c.request;
      EXPECT_EQ(requests.back().body, c.expected) << c.request;
    }
  }
};

TEST_F(WriteOps, UpsertSendsEveryDocumentInOrder) {
  for (int i = 0; i < 3; ++i) server().enqueue(recorded_reply("40-replace-doc1.txt"));
  EXPECT_EQ(run(R"({"operation":"upsert","dataset":"impressions","documents":[)"
                R"({"id":"2","source":{"uuid":"b","rank":1},"score":9.5},)"
                R"(["550e8400-e29b-41d4-a716-446655440000",null],)"
                R"({"id":"abc","source":[1,{"z":1,"a":2}]}]})"),
            R"({"replaced":3})");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  const std::vector<std::string> bodies = {
      R"({"doc":{"rank":1,"uuid":"b"},"id":2,"index":"impressions"})",
      R"({"doc":null,"id":2816513823274696704,"index":"impressions"})",
      R"({"doc":[1,{"a":2,"z":1}],"id":7430836138530658123,"index":"impressions"})",
  };
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(requests[i].target, "/replace");
    EXPECT_EQ(requests[i].header("content-type"), "application/json");
    EXPECT_EQ(requests[i].body, bodies[i]);
  }
}

TEST_F(WriteOps, UpsertOfNothingSendsNothing) {
  EXPECT_EQ(run(R"({"operation":"upsert","dataset":"impressions"})"), R"({"replaced":0})");
  EXPECT_EQ(run(R"({"operation":"upsert","dataset":"no_such_table","documents":[]})"), R"({"replaced":0})");
  EXPECT_TRUE(sent().empty());
}

// The server files a document with id 0 under a generated id, so such an id
// would duplicate and lose its document: refused before anything is sent,
// wherever it stands in the list.
TEST_F(WriteOps, UpsertRefusesIdsThatMapToZero) {
  for (const char* id : {"0", "+0", "000", "00000000-0000-0000-0000-000000000000",
                         "00000000-0000-0000-8000-000000000000"}) {
    SCOPED_TRACE(id);
    const std::string documents = std::string(R"([{"id":"1","source":{}},{"id":")") + id + R"(","source":{}}])";
    EXPECT_EQ(run(R"({"operation":"upsert","dataset":"impressions","documents":)" + documents + "}"),
              "error: upsert requires document ids other than 0");
  }
  EXPECT_TRUE(sent().empty());
  // Reading, changing or removing id 0 finds nothing, so those are sent as ever.
  server().enqueue(recorded_reply("172-delete-missing-id.txt"));
  run(R"({"operation":"delete","dataset":"impressions","id":"0"})");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].body, R"({"id":0,"index":"impressions"})");
}

// Writes other than truncate leave the table name to the server.
TEST_F(WriteOps, UnknownTableIsTheServersRefusal) {
  server().enqueue(recorded_reply("44-replace-unknown-table.txt"));
  EXPECT_EQ(run(R"({"operation":"upsert","dataset":"no_such_table","documents":[{"id":"1","source":{"uuid":"a"}}]})"),
            R"(error: Manticore HTTP 409 Conflict: {"error":{"reason":"table 'no_such_table' absent",)"
            R"("table":"no_such_table","type":"action_request_validation_exception"},"status":409})");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].body, R"({"doc":{"uuid":"a"},"id":1,"index":"no_such_table"})");
}

// Nothing lost: documents 1..k are sent once each, in order; the refusal of
// document k ends the call and nothing after it is sent.
class UpsertRefusal : public WriteOps, public ::testing::WithParamInterface<int> {
 protected:
  static std::atomic<int> refuse_at;
  static std::atomic<int> seen;
  UpsertRefusal()
      : WriteOps([](const RecordedRequest&) {
          return ++seen == refuse_at ? recorded_reply("44-replace-unknown-table.txt")
                                     : recorded_reply("40-replace-doc1.txt");
        }) {}
};
std::atomic<int> UpsertRefusal::refuse_at{0};
std::atomic<int> UpsertRefusal::seen{0};

TEST_P(UpsertRefusal, StopsAtTheRefusedDocument) {
  const int k = GetParam();
  refuse_at = k;
  seen = 0;
  std::string documents;
  for (int i = 1; i <= 5; ++i) {
    documents += (i > 1 ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","source":{"n":)" +
                 std::to_string(i) + "}}";
  }
  const std::string result = run(R"({"operation":"upsert","dataset":"impressions","documents":[)" + documents + "]}");
  EXPECT_EQ(result, R"(error: Manticore HTTP 409 Conflict: {"error":{"reason":"table 'no_such_table' absent",)"
                    R"("table":"no_such_table","type":"action_request_validation_exception"},"status":409})");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(k));
  for (int i = 1; i <= k; ++i) {
    EXPECT_EQ(requests[static_cast<std::size_t>(i - 1)].body,
              R"({"doc":{"n":)" + std::to_string(i) + R"(},"id":)" + std::to_string(i) + R"(,"index":"impressions"})");
  }
}

INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, UpsertRefusal, ::testing::Values(1, 3, 5));

TEST_F(WriteOps, PatchChecksThenSends) {
  expect_cases({
      // The patch is checked first, then id or query.
      {R"({"operation":"patch","dataset":"impressions"})", "", "error: patch requires document fields"},
      {R"({"operation":"patch","dataset":"impressions","id":"1","patch":null})", "", "error: patch requires document fields"},
      {R"({"operation":"patch","dataset":"impressions","query":{}})", "", "error: patch requires document fields"},
      {R"({"operation":"patch","dataset":"impressions","patch":{"rank":1}})", "", "error: patch requires document id or query"},
      // By id; a query beside it is ignored.
      {R"({"operation":"patch","dataset":"impressions","id":"1","patch":{"rank":9},"query":{"filter":{"kind":"match_all"}}})",
       "/update", R"({"doc":{"rank":9},"id":1,"index":"impressions"})"},
      {R"({"operation":"patch","dataset":"x","id":"-5","patch":7})", "/update", R"({"doc":7,"id":562966479190349815,"index":"x"})"},
      // By query: always inside bool/must; paging members are ignored.
      {R"({"operation":"patch","dataset":"impressions","patch":{"rank":1},"query":{"limit":1,"offset":3,"sort":[["rank"]]}})",
       "/update", R"({"doc":{"rank":1},"index":"impressions","query":{"bool":{"must":[{"match_all":{}}]}}})"},
      {R"({"operation":"patch","dataset":"impressions","patch":{"rank":1},"query":{"filter":["condition","uuid","eq","c"]}})",
       "/update", R"({"doc":{"rank":1},"index":"impressions","query":{"bool":{"must":[{"equals":{"uuid":"c"}}]}}})"},
      {R"({"operation":"patch","dataset":"impressions","patch":{"rank":1},"query":{"filter":["condition","rank","in",[]]}})",
       "/update", R"({"doc":{"rank":1},"index":"impressions","query":{"bool":{"must":[{"equals":{"id":0}}]}}})"},
      {R"({"operation":"patch","dataset":"impressions","patch":{"rank":1},"query":{"filter":["not",["match_all"]]}})",
       "/update", R"({"doc":{"rank":1},"index":"impressions","query":{"bool":{"must":[{"equals":{"id":0}}]}}})"},
      {R"({"operation":"patch","dataset":"impressions","patch":{"rank":1},"query":{"filter":["condition","rank","not_in",[]]}})",
       "/update", R"({"doc":{"rank":1},"index":"impressions","query":{"bool":{"must":[{"match_all":{}}]}}})"},
  }, "162-update-by-query.txt");
}

TEST_F(WriteOps, PatchReturnsTheAnswerUnchanged) {
  server().enqueue(recorded_reply("162-update-by-query.txt"));
  EXPECT_EQ(run(R"({"operation":"patch","dataset":"impressions","patch":{"rank":1},"query":{}})"),
            R"({"table":"impressions","updated":4})");
  server().enqueue(recorded_reply("160-update-by-id.txt"));
  EXPECT_EQ(run(R"({"operation":"patch","dataset":"impressions","patch":{"rank":9},"id":"1"})"),
            R"({"id":1,"result":"updated","table":"impressions"})");
}

TEST_F(WriteOps, DeleteById) {
  expect_cases({
      {R"({"operation":"delete","dataset":"impressions"})", "", "error: delete requires document id"},
      {R"({"operation":"delete","dataset":"impressions","query":{}})", "", "error: delete requires document id"},
      {R"({"operation":"delete","dataset":"impressions","id":"2"})", "/delete", R"({"id":2,"index":"impressions"})"},
      {R"({"operation":"delete","dataset":"impressions","id":"18446744073709551615"})", "/delete",
       R"({"id":18446744073709551615,"index":"impressions"})"},
  }, "171-delete-by-id.txt");
  server().enqueue(recorded_reply("171-delete-by-id.txt"));
  EXPECT_EQ(run(R"({"operation":"delete","dataset":"impressions","id":"2"})"),
            R"({"found":true,"id":2,"result":"deleted","table":"impressions"})");
}

// The query is sent unwrapped; parts the server would read as "whole table"
// are folded first, so an empty "in" list deletes nothing.
TEST_F(WriteOps, DeleteByQueryBodies) {
  const std::string all = R"({"index":"impressions","query":{"match_all":{}}})";
  const std::string none = R"({"index":"impressions","query":{"equals":{"id":0}}})";
  auto with_filter = [](const char* filter) {
    return std::string(R"({"operation":"delete_by_query","dataset":"impressions","query":{"filter":)") + filter + "}}";
  };
  const std::vector<std::string> requests = {
      R"({"operation":"delete_by_query","dataset":"impressions"})",
      R"({"operation":"delete_by_query","dataset":"impressions","query":{"limit":0}})",
      with_filter(R"({"kind":"condition","field":"uuid","op":"eq","value":"c"})"),
      with_filter(R"({"kind":"condition","field":"rank","op":"in","value":[]})"),
      with_filter(R"(["or",[]])"),
      with_filter(R"(["match",[],"cats"])"),
      with_filter(R"(["and",[["match_all"],["condition","uuid","eq","c"]]])"),
      with_filter(R"(["and",[["condition","rank","in",[1,3]],["or",[["condition","rank","in",[]],["condition","kind","ne","post"]]]]])"),
      with_filter(R"(["not",["or",[["match_all"],["condition","uuid","eq","c"]]]])"),
      with_filter(R"(["not",["and",[]]])"),
      with_filter(R"(["condition","rank","not_in",[]])"),
      with_filter(R"(["match_all"])"),
  };
  const std::vector<std::string> bodies = {
      all,
      all,
      R"({"index":"impressions","query":{"equals":{"uuid":"c"}}})",
      none,
      none,
      none,
      R"({"index":"impressions","query":{"bool":{"must":[{"equals":{"uuid":"c"}}]}}})",
      R"({"index":"impressions","query":{"bool":{"must":[{"in":{"rank":[1,3]}},{"bool":{"should":[{"bool":{"must_not":[{"equals":{"kind":"post"}}]}}]}}]}}})",
      none,
      none,
      all,
      all,
  };
  ASSERT_EQ(requests.size(), bodies.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    server().enqueue(recorded_reply("175-delete-by-query-equals.txt"));
    EXPECT_EQ(run(requests[i]), R"({"deleted":1,"table":"impressions"})") << requests[i];
    const auto sent_now = sent();
    ASSERT_EQ(sent_now.size(), i + 1);
    EXPECT_EQ(sent_now.back().target, "/delete");
    EXPECT_EQ(sent_now.back().body, bodies[i]) << requests[i];
  }
}

TEST_F(WriteOps, Truncate) {
  server().enqueue(recorded_reply("180-truncate.txt"));
  EXPECT_EQ(run(R"({"operation":"truncate","dataset":"impressions"})"), R"([{"error":"","total":0,"warning":""}])");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].target, "/sql?mode=raw");
  EXPECT_EQ(sent()[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent()[0].body, "query=TRUNCATE%20TABLE%20impressions");

  server().enqueue(recorded_reply("182-truncate-missing-table.txt"));
  EXPECT_EQ(run(R"({"operation":"truncate","dataset":"resources"})"),
            R"(error: Manticore HTTP 500 Internal Server Error: {"error":"TRUNCATE RTINDEX requires an existing RT table"})");
  EXPECT_EQ(sent().back().body, "query=TRUNCATE%20TABLE%20resources");

  EXPECT_EQ(run(R"({"operation":"truncate","dataset":"no_such_table"})"), "error: unknown search dataset: no_such_table");
  EXPECT_EQ(sent().size(), 2u);
}

}  // namespace
}  // namespace msp::operations
