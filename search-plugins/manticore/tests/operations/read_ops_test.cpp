// "get" and the search family against the loopback server: the bodies on the
// wire, the mapped data, and the failures (nothing sent, server text unchanged).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "operations/read_ops.h"
#include "server_fixture.h"
#include "support/refused_port.h"
#include "translate/answer/results.h"
#include "translate/recorded_answer.h"

namespace msp::operations {
namespace {

using msp::testing::decode;
using msp::testing::recorded_reply;
using msp::testing::Reply;

class ReadOps : public msp::testing::ServerTest {
 protected:
  // Runs the request's handler; the data as compact text, or "error: " + message.
  std::string run(std::string_view request_text) {
    const PluginRequest request = decode(request_text);
    const OperationResult result =
        request.operation == request::Operation::get ? get(client(), request)
                                                     : search_family(client(), request);
    return result ? msp::testing::data_text(*result) : "error: " + result.error().message;
  }
  // The single request the server received: path and body.
  std::string only_body() {
    const auto requests = sent();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.size() != 1) return "";
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/search");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    return requests[0].body;
  }
};

TEST_F(ReadOps, WorkedSearchExample) {
  server().enqueue(Reply::manticore(
      200, R"({"hits":{"hits":[{"_id":"11","_score":1,"_source":{"title":"a"}},{"_id":12,"_score":1,"_source":{"title":"b"}}],"total":5}})"));
  EXPECT_EQ(run(R"({"operation":"search","dataset":"resources","query":{"filter":{"kind":"condition","field":"status","op":"eq","value":"active"},"limit":2}})"),
            R"({"documents":[{"id":"11","score":1.0,"source":{"title":"a"}},{"id":"12","score":1.0,"source":{"title":"b"}}],)"
            R"("hits":[{"id":"11","score":1.0,"source":{"title":"a"}},{"id":"12","score":1.0,"source":{"title":"b"}}],)"
            R"("next_cursor":null,"total":5})");
  EXPECT_EQ(only_body(),
            R"({"index":"resources","limit":2,"offset":0,"query":{"bool":{"must":[{"equals":{"status":"active"}}]}},"sort":[{"id":"asc"}]})");
}

TEST_F(ReadOps, SearchFamilyBodiesAndResults) {
  struct Case {
    const char* request;
    const char* reply_file;
    std::string body;
    std::string data;
  };
  const std::string default_body =
      R"({"index":"impressions","limit":100,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})";
  const std::vector<Case> cases = {
      // No query at all is the default query.
      {R"({"operation":"search","dataset":"impressions"})", "79-search-limit0-sorted.txt", default_body,
       R"({"documents":[],"hits":[],"next_cursor":null,"total":4})"},
      {R"({"operation":"query","dataset":"impressions","query":{}})", "79-search-limit0-sorted.txt", default_body,
       R"({"documents":[],"hits":[],"next_cursor":null,"total":4})"},
      {R"({"operation":"count","dataset":"impressions","query":{"limit":3}})", "60-search-match-all.txt",
       R"({"index":"impressions","limit":0,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})", R"({"count":4})"},
      // A full scan page continues after itself.
      {R"({"operation":"scan","dataset":"impressions","query":{"limit":4,"cursor":"8","fields":["uuid"]}})",
       "60-search-match-all.txt",
       R"({"_source":["uuid"],"index":"impressions","limit":4,"offset":8,"query":{"match_all":{}},"sort":[{"id":"asc"}]})",
       ""},
      {R"({"operation":"aggregate","dataset":"impressions","query":{"aggregations":[{"name":"r","operation":"avg","field":"rank"},{"name":"s","operation":"sum","field":"rank"}],"limit":0}})",
       "96-aggs-multi-metrics.txt",
       R"({"aggs":{"r":{"avg":{"field":"rank"}},"s":{"sum":{"field":"rank"}}},"index":"impressions","limit":0,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})",
       R"({"aggregations":{"c":{"buckets":[]},"mn":{"value":1},"mx":{"value":5},"r":{"value":2.75},"s":{"value":11},"total":{"buckets":[]}},"rows":[{"r":2.75,"s":11}]})"},
  };
  for (const Case& c : cases) {
    msp::testing::LoopbackServer& s = server();
    s.enqueue(recorded_reply(c.reply_file));
    const std::size_t before = sent().size();
    const std::string data = run(c.request);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), before + 1) << c.request;
    EXPECT_EQ(requests.back().target, "/search");
    EXPECT_EQ(requests.back().body, c.body) << c.request;
    if (!c.data.empty()) {
      EXPECT_EQ(data, c.data) << c.request;
    }
  }
}

TEST_F(ReadOps, ScanReportsTheNextCursor) {
  server().enqueue(recorded_reply("60-search-match-all.txt"));
  const std::string data = run(R"({"operation":"scan","dataset":"impressions","query":{"limit":4,"cursor":"8"}})");
  EXPECT_NE(data.find(R"("next_cursor":"12","total":4})"), std::string::npos) << data;
  EXPECT_EQ(data.rfind(R"({"documents":[{"id":"1","score":1.0,"source":{"account_id":"","created_at":1700000000,)", 0), 0u)
      << data;
}

TEST_F(ReadOps, SearchAndQueryAreTheSame) {
  const char* answer = R"({"hits":{"hits":[{"_id":3,"_score":2,"_source":{"uuid":"c"}}],"total":1,"total_relation":"eq"}})";
  server().enqueue(Reply::manticore(200, answer));
  server().enqueue(Reply::manticore(200, answer));
  const char* query = R"("dataset":"impressions","query":{"filter":["or",[["match",["title","keyword"],"cats"]]],"sort":[["rank",true]],"offset":1}})";
  const std::string search = run(std::string(R"({"operation":"search",)") + query);
  const std::string same = run(std::string(R"({"operation":"query",)") + query);
  EXPECT_EQ(search, same);
  EXPECT_EQ(search, R"({"documents":[{"id":"3","score":2.0,"source":{"uuid":"c"}}],"hits":[{"id":"3","score":2.0,"source":{"uuid":"c"}}],"next_cursor":null,"total":1})");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].body,
            R"({"index":"impressions","limit":100,"offset":1,"query":{"bool":{"must":[{"bool":{"should":[{"bool":{"should":)"
            R"([{"match":{"title":{"query":"cats"}}},{"match":{"keyword":{"query":"cats"}}}]}}]}}]}},"sort":[{"rank":"desc"}]})");
}

// Answers of the usual shape are written from their text hit by hit, any
// other from their document: the result is the same either way.
TEST_F(ReadOps, SearchResultsOfEveryAnswerShape) {
  const std::string one = R"({"id":"3","score":2.0,"source":{"a":"x","b":1}})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"took":1,"hits":{"hits":[{"_id":3,"_score":2,"_source":{"b":1,"a":"x"}}],"total":7}})",
       R"({"documents":[)" + one + R"(],"hits":[)" + one + R"(],"next_cursor":null,"total":7})"},
      // An empty error text is no failure; the answer is read as a document.
      {R"({"error":"","hits":{"hits":[{"_id":3,"_score":2,"_source":{"b":1,"a":"x"}}],"total":7}})",
       R"({"documents":[)" + one + R"(],"hits":[)" + one + R"(],"next_cursor":null,"total":7})"},
      // Of two equal members the later counts, as in any object read.
      {R"({"hits":{"hits":[],"total":1},"hits":{"hits":[{"_id":3,"_score":2,"_source":{"b":1,"a":"x"}}],"total":7}})",
       R"({"documents":[)" + one + R"(],"hits":[)" + one + R"(],"next_cursor":null,"total":7})"},
      {R"({"hits":[{"_id":3}]})", R"({"documents":[],"hits":[],"next_cursor":null,"total":0})"},
      {R"({"hits":{"hits":[{"_id":3},]}})", "error: error decoding response body"},
      {R"({"error":"bad","hits":{"hits":[]}})", R"(error: Manticore HTTP 200 OK: {"error":"bad","hits":{"hits":[]}})"},
  };
  for (const auto& [answer, expected] : cases) {
    server().enqueue(Reply::manticore(200, answer));
    EXPECT_EQ(run(R"({"operation":"search","dataset":"impressions","query":{"limit":5}})"), expected) << answer;
  }
}

TEST_F(ReadOps, GroupedAggregate) {
  server().enqueue(Reply::manticore(
      200, R"({"hits":{"total":5,"hits":[]},"aggregations":{"category_id":{"buckets":[{"key":4,"doc_count":5,"status":{"buckets":[)"
           R"({"key":0,"doc_count":3,"total":{"value":30}},{"key":1,"doc_count":2,"total":{"value":7}}]}}]}}})"));
  const std::string data = run(
      R"({"operation":"aggregate","dataset":"resources","query":{"group_by":["category_id","status"],"limit":10,)"
      R"("aggregations":[{"name":"n","operation":"count"},{"name":"total","operation":"sum","field":"price_cents"}]}})");
  EXPECT_EQ(data.substr(data.find(R"("rows":)")),
            R"("rows":[{"category_id":4,"n":3,"status":0,"total":30},{"category_id":4,"n":2,"status":1,"total":7}]})");
  EXPECT_EQ(only_body(),
            R"({"aggs":{"category_id":{"aggs":{"status":{"aggs":{"n":{"count":{"field":"id"}},"total":{"sum":{"field":"price_cents"}}},)"
            R"("terms":{"field":"status","size":10}}},"terms":{"field":"category_id","size":10}}},)"
            R"("index":"resources","limit":10,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})");
}

TEST_F(ReadOps, UnknownDatasetSendsNothing) {
  for (const char* op : {"search", "query", "scan", "count", "aggregate"}) {
    EXPECT_EQ(run(std::string(R"({"operation":")") + op + R"(","dataset":"no_such_table","query":{"limit":1}})"),
              "error: unknown search dataset: no_such_table")
        << op;
  }
  EXPECT_EQ(run(R"({"operation":"search","dataset":""})"), "error: unknown search dataset: ");
  EXPECT_TRUE(sent().empty());
}

// Refusals of the recorded server version reach the caller as the server's own text.
TEST_F(ReadOps, ServerRefusalsPassUnchanged) {
  struct Case {
    const char* request;
    const char* reply_file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"operation":"search","dataset":"impressions","query":{"filter":{"kind":"condition","field":"created_at","op":"exists","value":null}}})",
       "64-search-must-not-equals-null.txt",
       R"(error: Manticore HTTP 400 Bad Request: {"error":"\"equals\" filter expects numeric or string values"})"},
      // The refusal of nested aggregations is the one that leads on (aggregate_test.cpp).
      {R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind"],"aggregations":[{"name":"n","operation":"sum","field":"rank"}]}})",
       "74-search-unknown-table.txt",
       R"(error: Manticore HTTP 500 Internal Server Error: {"error":"unknown local table(s) 'no_such_table' in search request"})"},
      {R"({"operation":"count","dataset":"impressions"})", "74-search-unknown-table.txt",
       R"(error: Manticore HTTP 500 Internal Server Error: {"error":"unknown local table(s) 'no_such_table' in search request"})"},
      {R"({"operation":"get","dataset":"no_such_table","id":"1"})", "74-search-unknown-table.txt",
       R"(error: Manticore HTTP 500 Internal Server Error: {"error":"unknown local table(s) 'no_such_table' in search request"})"},
  };
  for (const Case& c : cases) {
    server().enqueue(recorded_reply(c.reply_file));
    EXPECT_EQ(run(c.request), c.error) << c.request;
  }
  const auto requests = sent();
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_EQ(requests[0].body,
            R"({"index":"impressions","limit":100,"offset":0,"query":{"bool":{"must":[{"bool":{"must_not":[{"equals":{"created_at":null}}]}}]}},"sort":[{"id":"asc"}]})");
}

// The server refuses booleans in "equals" and reads 1 and 0 the same on a BOOL
// field: on exactly that refusal the body goes once more with them as numbers.
TEST_F(ReadOps, BooleanEqualsGoOnceMoreAsNumbersAfterTheirRefusal) {
  struct Case {
    const char* operation;
    const char* filter;
    std::string first;   // the query as the contract writes it
    std::string second;  // the same with the booleans as numbers
  };
  const std::vector<Case> cases = {
      {"search", R"(["condition","is_free","eq",true])", R"({"equals":{"is_free":true}})", R"({"equals":{"is_free":1}})"},
      {"count", R"(["condition","is_free","ne",false])", R"({"bool":{"must_not":[{"equals":{"is_free":false}}]}})",
       R"({"bool":{"must_not":[{"equals":{"is_free":0}}]}})"},
      {"scan", R"(["and",[["condition","is_free","contains",true],["condition","bot_in_chat","in",[true]],["condition","uuid","eq","x"]]])",
       R"({"bool":{"must":[{"equals":{"is_free":true}},{"in":{"bot_in_chat":[true]}},{"equals":{"uuid":"x"}}]}})",
       R"({"bool":{"must":[{"equals":{"is_free":1}},{"in":{"bot_in_chat":[true]}},{"equals":{"uuid":"x"}}]}})"},
      {"aggregate", R"(["or",[["not",["condition","is_free","eq",false]],["condition","monitor_enabled","eq",true]]])",
       R"({"bool":{"should":[{"bool":{"must_not":[{"equals":{"is_free":false}}]}},{"equals":{"monitor_enabled":true}}]}})",
       R"({"bool":{"should":[{"bool":{"must_not":[{"equals":{"is_free":0}}]}},{"equals":{"monitor_enabled":1}}]}})"},
      // Only the filter's equals values change: a range bound or a match
      // query on a field named "equals" stays as given.
      {"search", R"(["and",[["condition","equals","gte",true],["condition","is_free","eq",true],["condition","equals","like",true]]])",
       R"({"bool":{"must":[{"range":{"equals":{"gte":true}}},{"equals":{"is_free":true}},{"match":{"equals":{"query":true}}}]}})",
       R"({"bool":{"must":[{"range":{"equals":{"gte":true}}},{"equals":{"is_free":1}},{"match":{"equals":{"query":true}}}]}})"},
      {"search", R"(["condition","equals","eq",false])", R"({"equals":{"equals":false}})", R"({"equals":{"equals":0}})"},
  };
  const auto body = [](const char* operation, const std::string& query) {
    const bool aggregate = std::string_view(operation) == "aggregate";
    return std::string(aggregate ? R"({"aggs":{},)" : "{") + R"("index":"resources","limit":)" +
           (std::string_view(operation) == "count" ? "0" : "100") + R"(,"offset":0,"query":{"bool":{"must":[)" + query +
           R"(]}},"sort":[{"id":"asc"}]})";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const std::size_t before = sent().size();
    server().enqueue(recorded_reply("64-search-must-not-equals-null.txt"));
    server().enqueue(recorded_reply("60-search-match-all.txt"));
    const std::string data = run(std::string(R"({"operation":")") + c.operation +
                                 R"(","dataset":"resources","query":{"filter":)" + c.filter + "}}");
    EXPECT_EQ(data.rfind("error", 0), std::string::npos) << data;
    const auto requests = sent();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].body, body(c.operation, c.first));
    EXPECT_EQ(requests[before + 1].target, "/search");
    EXPECT_EQ(requests[before + 1].body, body(c.operation, c.second));
  }
  // The second answer is the result, a refusal too.
  server().enqueue(recorded_reply("64-search-must-not-equals-null.txt"));
  server().enqueue(recorded_reply("64-search-must-not-equals-null.txt"));
  EXPECT_EQ(run(R"({"operation":"count","dataset":"resources","query":{"filter":["and",[["condition","is_free","eq",true],["condition","published_at","exists",null]]]}})"),
            R"(error: Manticore HTTP 400 Bad Request: {"error":"\"equals\" filter expects numeric or string values"})");
  // Nothing goes twice on any other answer, nor without a boolean to rewrite.
  const std::size_t before = sent().size();
  server().enqueue(recorded_reply("60-search-match-all.txt"));
  run(R"({"operation":"search","dataset":"resources","query":{"filter":["condition","is_free","eq",true]}})");
  server().enqueue(recorded_reply("74-search-unknown-table.txt"));
  run(R"({"operation":"search","dataset":"resources","query":{"filter":["condition","is_free","eq",true]}})");
  server().enqueue(recorded_reply("64-search-must-not-equals-null.txt"));
  run(R"({"operation":"search","dataset":"resources","query":{"filter":["condition","published_at","exists",null]}})");
  EXPECT_EQ(sent().size(), before + 3);
}

// Filters as they go out on the wire: a wide "or" in groups of 150, and
// values no integer column holds written as what they mean (the SQL of a
// grouped aggregate: aggregate_test.cpp).
TEST_F(ReadOps, WideOrsAndIntegersPastTheSignedRange) {
  std::string clauses;
  std::string first;
  for (int i = 0; i < 151; ++i) {
    const std::string n = std::to_string(i);
    clauses += (i == 0 ? "" : ",") + (R"(["condition","member_count","eq",)" + n + "]");
    if (i < 150) first += (i == 0 ? "" : ",") + (R"({"equals":{"member_count":)" + n + "}}");
  }
  server().enqueue(recorded_reply("60-search-match-all.txt"));
  run(R"({"operation":"count","dataset":"resources","query":{"filter":["and",[["or",[)" + clauses +
      R"(]],["condition","price_cents","ne",18446744073709551615],["condition","tag_mids","lt",9223372036854775808]]]}})");
  EXPECT_EQ(only_body(),
            R"({"index":"resources","limit":0,"offset":0,"query":{"bool":{"must":[{"bool":{"must":[)"
            R"({"bool":{"should":[{"bool":{"should":[)" + first + R"(]}},{"bool":{"should":[{"equals":{"member_count":150}}]}}]}},)"
            R"({"bool":{"must_not":[{"equals":{"id":0}}]}},{"range":{"tag_mids":{"lte":9223372036854775807}}}]}}]}},)"
            R"("sort":[{"id":"asc"}]})");
}

TEST_F(ReadOps, GetSendsTheMappedIdUnchecked) {
  struct Case {
    const char* request;
    std::string answer;
    std::string body;
    std::string data;
  };
  const std::vector<Case> cases = {
      {R"({"operation":"get","dataset":"impressions","id":"007"})",
       R"({"hits":{"total":1,"hits":[{"_id":7,"_score":1,"_source":{"uuid":"g"}}]}})",
       R"({"index":"impressions","limit":1,"query":{"bool":{"must":[{"equals":{"id":7}}]}}})",
       R"({"id":"7","score":1.0,"source":{"uuid":"g"}})"},
      {R"({"operation":"get","dataset":"not_in_catalog","id":"550e8400-e29b-41d4-a716-446655440000","query":{"limit":5}})",
       R"({"hits":{"total":0,"hits":[]}})",
       R"({"index":"not_in_catalog","limit":1,"query":{"bool":{"must":[{"equals":{"id":2816513823274696704}}]}}})", "null"},
      {R"({"operation":"get","dataset":"impressions","id":"abc"})", R"({"hits":{"hits":[{"_source":{}},{"_id":1}]}})",
       R"({"index":"impressions","limit":1,"query":{"bool":{"must":[{"equals":{"id":7430836138530658123}}]}}})", "null"},
  };
  for (const Case& c : cases) {
    server().enqueue(Reply::manticore(200, c.answer));
    EXPECT_EQ(run(c.request), c.data) << c.request;
    EXPECT_EQ(sent().back().body, c.body) << c.request;
  }
}

// Counts of every shape of answer: those read from the text and those read
// as a document give the same data.
TEST_F(ReadOps, CountOfEveryAnswerShape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"took":1,"timed_out":false,"hits":{"total":1234567,"total_relation":"eq","hits":[]}})", R"({"count":1234567})"},
      {R"({"hits":{"total":18446744073709551615}})", R"({"count":18446744073709551615})"},
      {R"({"hits":{"total":3},"hits":{"total":8}})", R"({"count":8})"},  // the later member, as in a document
      {R"({"hits":{"total":-2}})", R"({"count":0})"},
      {R"({"hits":{"total":7.0}})", R"({"count":0})"},
      {R"({"hits":{}})", R"({"count":0})"},
      {R"({"error":"","hits":{"total":6}})", R"({"count":6})"},
      {"[]", R"({"count":0})"},
  };
  for (const auto& [answer, expected] : cases) {
    server().enqueue(Reply::manticore(200, answer));
    EXPECT_EQ(run(R"({"operation":"count","dataset":"impressions"})"), expected) << answer;
  }
  server().enqueue(Reply::manticore(200, R"({"error":"boom","hits":{"total":1}})"));
  EXPECT_EQ(run(R"({"operation":"count","dataset":"impressions"})"),
            R"(error: Manticore HTTP 200 OK: {"error":"boom","hits":{"total":1}})");
  server().enqueue(Reply::manticore(200, R"({"hits":{"total":1})"));
  EXPECT_EQ(run(R"({"operation":"count","dataset":"impressions"})"), "error: error decoding response body");
}

TEST_F(ReadOps, GetWithoutIdSendsNothing) {
  EXPECT_EQ(run(R"({"operation":"get","dataset":"impressions"})"), "error: get requires document id");
  EXPECT_EQ(run(R"({"operation":"get","dataset":"impressions","id":null,"query":{}})"), "error: get requires document id");
  EXPECT_TRUE(sent().empty());
}

TEST(ReadOpsTransport, UnreachableServerFailsWithTheTransportText) {
  const std::string url = "http://127.0.0.1:" + std::to_string(msp::testing::refused_port());
  auto client = transport::ManticoreClient::create({url, std::nullopt, std::nullopt});
  ASSERT_TRUE(client.has_value());
  const auto result = search_family(**client, decode(R"({"operation":"count","dataset":"impressions"})"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "error sending request for url (" + url + "/search)");
}

// A count is read from the answer's text only where reading the answer as a
// document could not have run out of memory, so the budget decides alike on
// both paths: under a small ceiling an ordinary count answer padded with many
// tiny values fails to decode, as its document would; under the usual one it
// is counted.
TEST(ReadOpsTransport, CountAnswersPastTheMemoryBudgetFailAsDocumentsDo) {
  std::string padded = R"({"took":0,"timed_out":false,"hits":{"total":5,"total_relation":"eq","hits":[]},"pad":[0)";
  for (int i = 0; i < 30'000; ++i) padded += ",0";
  padded += "]}";
  ASSERT_LE(padded.size(), std::size_t{64} << 10);
  const PluginRequest count = decode(R"({"operation":"count","dataset":"impressions"})");
  msp::testing::LoopbackServer server;

  transport::Limits small;
  small.max_answer_memory = 256 << 10;
  auto budgeted = transport::ManticoreClient::create({server.url(), std::nullopt, std::nullopt}, small);
  ASSERT_TRUE(budgeted.has_value());
  server.enqueue(Reply::manticore(200, padded));
  const OperationResult refused = search_family(**budgeted, count);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "error decoding response body");

  auto usual = transport::ManticoreClient::create({server.url(), std::nullopt, std::nullopt});
  ASSERT_TRUE(usual.has_value());
  server.enqueue(Reply::manticore(200, padded));
  const OperationResult counted = search_family(**usual, count);
  ASSERT_TRUE(counted.has_value()) << counted.error().message;
  EXPECT_EQ(msp::testing::data_text(*counted), R"({"count":5})");
}

// A search answer that arrives in many small pieces is read as it comes, and
// gives what the whole answer's reading gives: the result of its document;
// the refusal of an answer whose "error" text comes after its hits, written
// from its document; the reader's message, with its line and column, for a
// text that is not one JSON value; the transfer's own failure for a body cut
// short or past the size limit; each with and without error_detail.
TEST(ReadOpsTransport, SearchAnswersReadInPiecesGiveWhatTheirDocumentGives) {
  // The recorded answer's hits, many times over, on lines of their own.
  const json::Document recorded = msp::testing::recorded_answer("60-search-match-all.txt");
  std::string hits;
  for (int round = 0; round < 40; ++round) {
    for (const json::Value& hit : recorded.root().find("hits")->find("hits")->as_array()) {
      hits += hits.empty() ? "\n" : ",\n";
      hits += json::to_string(hit);
    }
  }
  const std::string open = R"({"took":0,"timed_out":false,"hits":{"total":160,"total_relation":"eq","hits":[)" + hits + "]}";
  const std::string usual = open + "}";
  const std::string refused = open + R"(,"error":"late refusal \"x\""})";
  const std::string malformed = open + ",}";
  const std::string bad_escape = open.substr(0, open.size() - 40) + R"("\q"]}})";
  const PluginRequest search = decode(R"({"operation":"search","dataset":"impressions","query":{"limit":160}})");

  // The body after the head in pieces of 97 bytes, a pause now and then.
  const auto in_pieces = [](const std::string& body, std::size_t announced) {
    Reply reply = Reply::raw(msp::testing::manticore_head(200, announced));
    for (std::size_t at = 0; at < body.size(); at += 97) {
      reply.then_send(std::chrono::milliseconds(at % (97 * 16) == 0 ? 1 : 0), body.substr(at, 97));
    }
    return reply;
  };
  const auto document_of = [](const std::string& body) { return json::parse(body); };
  for (const bool detail : {false, true}) {
    msp::testing::LoopbackServer server;
    transport::ClientConfig config{server.url(), std::nullopt, std::nullopt};
    config.error_detail = detail;
    transport::Limits limits{std::chrono::seconds(5), std::chrono::seconds(5)};
    limits.max_body_bytes = usual.size() + 64;
    auto client = transport::ManticoreClient::create(config, limits);
    ASSERT_TRUE(client.has_value());
    const auto run = [&](Reply reply) {
      server.enqueue(std::move(reply));
      const OperationResult result = search_family(**client, search);
      return result ? msp::testing::data_text(*result) : "error: " + result.error().message;
    };
    const auto undecodable = [&](const std::string& body) {
      const std::string why = document_of(body).error().message;
      return detail ? "error: error decoding response body: HTTP 200 answer is not one JSON value (" + why + ")"
                    : std::string("error: error decoding response body");
    };

    request::Query query;
    query.limit = 160;
    const Result<json::Document> usual_document = document_of(usual);
    EXPECT_EQ(run(in_pieces(usual, usual.size())),
              std::string(translate::map_hits_result(usual_document->root(), query, translate::NextCursor::none).view()));
    EXPECT_EQ(run(in_pieces(refused, refused.size())),
              "error: Manticore HTTP 200 OK: " + json::to_string(document_of(refused)->root()));
    EXPECT_EQ(run(in_pieces(malformed, malformed.size())), undecodable(malformed)) << detail;
    EXPECT_EQ(run(in_pieces(bad_escape, bad_escape.size())), undecodable(bad_escape)) << detail;
    // Cut short: the connection closes before the announced length.
    Reply cut = in_pieces(usual.substr(0, usual.size() / 2), usual.size());
    cut.then(Reply::After::kClose);
    const std::string cut_short = run(std::move(cut));
    EXPECT_TRUE(detail ? cut_short.starts_with("error: error decoding response body: ")
                       : cut_short == "error: error decoding response body")
        << cut_short;
    // Past the size limit, announced by no length: chunks of a body without end.
    Reply endless = Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk_body = usual.substr(0, 4000);
    for (int i = 0; i < 8; ++i) {
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk_body.size());
      endless.then_send(std::chrono::milliseconds(0), size + chunk_body + "\r\n");
    }
    const std::string too_long = run(std::move(endless));
    EXPECT_TRUE(detail ? too_long.starts_with("error: error decoding response body: ")
                       : too_long == "error: error decoding response body")
        << too_long;
  }
}

}  // namespace
}  // namespace msp::operations
