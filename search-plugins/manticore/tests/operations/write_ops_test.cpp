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

// A value the table would store changed is refused before anything is sent,
// for upsert not even the documents before it. Ids from 2^63 (decimal ids
// only: UUIDs and hashes stay below) are refused the same way.
TEST_F(WriteOps, UpsertRefusesWhatTheServerWouldChange) {
  struct Case {
    const char* dataset;
    const char* source;  // of the second of three documents
    std::string error;
  };
  const std::vector<Case> cases = {
      {"impressions", R"({"rank":-5})", "field `rank` of type INTEGER cannot hold -5"},
      {"impressions", R"({"rank":4294967296})", "field `rank` of type INTEGER cannot hold 4294967296"},
      {"impressions", R"({"rank":1.9})", "field `rank` of type INTEGER cannot hold 1.9"},
      {"impressions", R"({"created_at":"12"})", R"(field `created_at` of type TIMESTAMP cannot hold "12")"},
      {"impressions", R"({"tg_chat_id":9223372036854775808})",
       "field `tg_chat_id` of type BIGINT cannot hold 9223372036854775808"},
      {"impressions", R"({"kind":true,"uuid":"u"})", "field `kind` of type STRING cannot hold true"},
      {"resources", R"({"is_free":1})", "field `is_free` of type BOOL cannot hold 1"},
      {"resources", R"({"score":1e39})", "field `score` of type FLOAT cannot hold 1e+39"},
      {"resources", R"({"tag_mids":[1,2.5]})", "field `tag_mids` of type MULTI64 cannot hold [1,2.5]"},
      {"resources", R"({"tags":{"a":0.1234567}})", "field `tags` of type JSON cannot hold 0.1234567"},
      {"resources", R"({"title":["a"]})", R"(field `title` of type TEXT cannot hold ["a"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(std::string(R"({"operation":"upsert","dataset":")") + c.dataset + R"(","documents":[)" +
                  R"({"id":"1","source":{}},{"id":"2","source":)" + c.source + R"(},{"id":"3","source":{}}]})"),
              "error: " + c.error)
        << c.source;
  }
  for (const char* id : {"9223372036854775808", "+9223372036854775808", "18446744073709551615"}) {
    EXPECT_EQ(run(std::string(R"({"operation":"upsert","dataset":"impressions","documents":[{"id":"1","source":{}},{"id":")") +
                  id + R"(","source":{}}]})"),
              "error: upsert requires document ids below 2^63")
        << id;
  }
  EXPECT_TRUE(sent().empty());
}

// What the server keeps as given goes as ever: faithful values, members that
// are no field of the dataset, sources that are no object, tables outside the
// catalog, and the largest id below 2^63.
TEST_F(WriteOps, UpsertSendsWhatTheServerKeeps) {
  const std::vector<std::string> documents = {
      R"({"id":"9223372036854775807","source":{"created_at":1700000000.0,"rank":4294967295,"tg_chat_id":-9223372036854775808}})",
      R"({"id":"2","source":{"kind":null,"n":-5,"rank":null}})",
      R"({"id":"3","source":[-5]})",
  };
  const std::vector<std::string> bodies = {
      R"({"doc":{"created_at":1700000000.0,"rank":4294967295,"tg_chat_id":-9223372036854775808},"id":9223372036854775807,"index":"impressions"})",
      R"({"doc":{"kind":null,"n":-5,"rank":null},"id":2,"index":"impressions"})",
      R"({"doc":[-5],"id":3,"index":"impressions"})",
  };
  for (std::size_t i = 0; i < documents.size(); ++i) server().enqueue(recorded_reply("40-replace-doc1.txt"));
  std::string list;
  for (const std::string& d : documents) list += (list.empty() ? "" : ",") + d;
  EXPECT_EQ(run(R"({"operation":"upsert","dataset":"impressions","documents":[)" + list + "]}"), R"({"replaced":3})");
  server().enqueue(recorded_reply("44-replace-unknown-table.txt"));
  run(R"({"operation":"upsert","dataset":"no_such_table","documents":[{"id":"4","source":{"rank":-5}}]})");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), bodies.size() + 1);
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(requests[i].body, bodies[i]);
  EXPECT_EQ(requests.back().body, R"({"doc":{"rank":-5},"id":4,"index":"no_such_table"})");
}

// A patch is checked as an update: the server converts some values there
// unlike on replace (a double into an integer column becomes its float bits,
// BIGINT 2^63-1 wraps).
TEST_F(WriteOps, PatchRefusesWhatTheServerWouldChange) {
  expect_cases({
      {R"({"operation":"patch","dataset":"impressions","id":"1","patch":{"rank":-5}})", "",
       "error: field `rank` of type INTEGER cannot hold -5"},
      {R"({"operation":"patch","dataset":"impressions","id":"1","patch":{"rank":5.0}})", "",
       "error: field `rank` of type INTEGER cannot hold 5.0"},
      {R"({"operation":"patch","dataset":"impressions","id":"1","patch":{"tg_chat_id":9223372036854775807}})", "",
       "error: field `tg_chat_id` of type BIGINT cannot hold 9223372036854775807"},
      {R"({"operation":"patch","dataset":"impressions","patch":{"created_at":"2024-01-01"},"query":{}})", "",
       R"(error: field `created_at` of type TIMESTAMP cannot hold "2024-01-01")"},
      {R"({"operation":"patch","dataset":"resources","patch":{"is_free":0},"query":{"filter":["condition","uuid","eq","c"]}})", "",
       "error: field `is_free` of type BOOL cannot hold 0"},
      // The member checks come after the checks on absent members.
      {R"({"operation":"patch","dataset":"impressions","patch":{"rank":-5}})", "", "error: patch requires document id or query"},
      // Kept as given: sent unchanged.
      {R"({"operation":"patch","dataset":"impressions","id":"1","patch":{"rank":4294967295,"tg_chat_id":9223372036854775806}})",
       "/update", R"({"doc":{"rank":4294967295,"tg_chat_id":9223372036854775806},"id":1,"index":"impressions"})"},
      {R"({"operation":"patch","dataset":"resources","id":"1","patch":{"score":18446744073709551615}})", "/update",
       R"({"doc":{"score":18446744073709551615},"id":1,"index":"resources"})"},
      {R"({"operation":"patch","dataset":"no_such_table","id":"1","patch":{"rank":-5}})", "/update",
       R"({"doc":{"rank":-5},"id":1,"index":"no_such_table"})"},
  }, "160-update-by-id.txt");
}

// On the server's refusal of booleans in "equals", a write by query goes once
// more with them as 1 and 0 (the refused body changed nothing).
TEST_F(WriteOps, BooleanEqualsGoOnceMoreAsNumbersAfterTheirRefusal) {
  // "/update" and "/delete" refuse them with an error object naming the table.
  const auto refusal = [](const char* table) {
    return Reply::manticore(400, std::string(R"({"error":{"type":"parse_exception","reason":"\"equals\" filter expects numeric or string values","table":")") +
                                     table + R"("},"status":400})");
  };
  server().enqueue(refusal("resources"));
  server().enqueue(recorded_reply("162-update-by-query.txt"));
  EXPECT_EQ(run(R"({"operation":"patch","dataset":"resources","patch":{"score":1.5},"query":{"filter":["condition","is_free","eq",true]}})"),
            R"({"table":"impressions","updated":4})");
  server().enqueue(refusal("resources"));
  server().enqueue(recorded_reply("175-delete-by-query-equals.txt"));
  EXPECT_EQ(run(R"({"operation":"delete_by_query","dataset":"resources","query":{"filter":["condition","is_free","ne",false]}})"),
            R"({"deleted":1,"table":"impressions"})");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body, R"({"doc":{"score":1.5},"index":"resources","query":{"bool":{"must":[{"equals":{"is_free":true}}]}}})");
  EXPECT_EQ(requests[1].target, "/update");
  EXPECT_EQ(requests[1].body, R"({"doc":{"score":1.5},"index":"resources","query":{"bool":{"must":[{"equals":{"is_free":1}}]}}})");
  EXPECT_EQ(requests[2].body, R"({"index":"resources","query":{"bool":{"must_not":[{"equals":{"is_free":false}}]}}})");
  EXPECT_EQ(requests[3].target, "/delete");
  EXPECT_EQ(requests[3].body, R"({"index":"resources","query":{"bool":{"must_not":[{"equals":{"is_free":0}}]}}})");
  // Only the filter's equals values change on the second try: the patch goes
  // byte for byte as given, booleans and "equals" keys in it included, and so
  // does a range on a field named "equals".
  const std::string patch = R"({"platform_data":{"equals":{"flag":true}},"tags":{"equals":[true,{"equals":false}]}})";
  server().enqueue(refusal("resources"));
  server().enqueue(recorded_reply("162-update-by-query.txt"));
  run(R"({"operation":"patch","dataset":"resources","patch":)" + patch +
      R"(,"query":{"filter":["and",[["condition","is_free","eq",true],["condition","equals","gte",true]]]}})");
  ASSERT_EQ(sent().size(), 6u);
  EXPECT_EQ(sent()[4].body, R"({"doc":)" + patch + R"(,"index":"resources","query":{"bool":{"must":[{"bool":{"must":[)"
                                R"({"equals":{"is_free":true}},{"range":{"equals":{"gte":true}}}]}}]}}})");
  EXPECT_EQ(sent()[5].body, R"({"doc":)" + patch + R"(,"index":"resources","query":{"bool":{"must":[{"bool":{"must":[)"
                                R"({"equals":{"is_free":1}},{"range":{"equals":{"gte":true}}}]}}]}}})");
  // A boolean the write query folds away leaves nothing to rewrite: the
  // refusal (here of "exists") is final.
  server().enqueue(refusal("resources"));
  EXPECT_EQ(run(R"({"operation":"delete_by_query","dataset":"resources","query":{"filter":["and",[)"
                R"(["condition","published_at","exists",null],["or",[["condition","is_free","eq",true],["condition","tag_mids","not_in",[]]]]]]}})"),
            R"(error: Manticore HTTP 400 Bad Request: {"error":{"reason":"\"equals\" filter expects numeric or string values",)"
            R"("table":"resources","type":"parse_exception"},"status":400})");
  ASSERT_EQ(sent().size(), 7u);
  EXPECT_EQ(sent()[6].body, R"({"index":"resources","query":{"bool":{"must":[{"bool":{"must_not":[{"equals":{"published_at":null}}]}}]}}})");
  // A patch by id carries no filter: its refusal is final; so is the refusal
  // of another table than the body's.
  server().enqueue(refusal("resources"));
  run(R"({"operation":"patch","dataset":"resources","id":"1","patch":{"is_free":true}})");
  server().enqueue(refusal("impressions"));
  EXPECT_EQ(run(R"({"operation":"delete_by_query","dataset":"resources","query":{"filter":["condition","is_free","eq",true]}})"),
            R"(error: Manticore HTTP 400 Bad Request: {"error":{"reason":"\"equals\" filter expects numeric or string values",)"
            R"("table":"impressions","type":"parse_exception"},"status":400})");
  EXPECT_EQ(sent().size(), 9u);
}

// A filter value no integer column holds (from 2^63 on) is written as what
// it means on a catalog dataset, and goes as given to a table outside it.
TEST_F(WriteOps, WritesByQuerySayWhatIntegersPastTheSignedRangeMean) {
  const auto with_filter = [](const char* operation, const char* dataset, const char* filter) {
    return std::string(R"({"operation":")") + operation + R"(","dataset":")" + dataset + R"(",)" +
           (std::string_view(operation) == "patch" ? R"("patch":{"uuid":"x"},)" : "") + R"("query":{"filter":)" +
           filter + "}}";
  };
  const std::vector<std::string> requests = {
      with_filter("delete_by_query", "impressions", R"(["condition","tg_chat_id","eq",18446744073709551615])"),
      with_filter("delete_by_query", "impressions", R"(["condition","rank","not_in",[9223372036854775808,5]])"),
      with_filter("delete_by_query", "impressions", R"(["condition","rank","in",[9223372036854775808]])"),
      with_filter("delete_by_query", "no_such_table", R"(["condition","rank","in",[9223372036854775808]])"),
  };
  const std::vector<std::string> bodies = {
      R"({"index":"impressions","query":{"equals":{"id":0}}})",
      R"({"index":"impressions","query":{"bool":{"must_not":[{"in":{"rank":[5]}}]}}})",
      R"({"index":"impressions","query":{"equals":{"id":0}}})",
      R"({"index":"no_such_table","query":{"in":{"rank":[9223372036854775808]}}})",
  };
  for (const std::string& r : requests) {
    server().enqueue(recorded_reply("175-delete-by-query-equals.txt"));
    run(r);
  }
  server().enqueue(recorded_reply("162-update-by-query.txt"));
  run(with_filter("patch", "impressions", R"(["condition","tg_chat_id","lt",9223372036854775808])"));
  const auto sent_now = sent();
  ASSERT_EQ(sent_now.size(), bodies.size() + 1);
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(sent_now[i].body, bodies[i]) << requests[i];
  EXPECT_EQ(sent_now.back().body, R"({"doc":{"uuid":"x"},"index":"impressions","query":{"bool":{"must":[)"
                                  R"({"bool":{"must_not":[{"equals":{"id":0}}]}}]}}})");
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
