// Inputs whose depth or length the host or the server chooses, run through the
// loaded library on a thread with a 64 KiB stack (what small thread pools and
// musl hosts give): the deepest requests and
// answers the reader accepts (127 levels), and an aggregation whose body nests
// one level per group-by name, 100,000 of them, through the JSON body and
// through SQL. None may need more stack than a constant.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "loaded_plugin.h"
#include "support/loopback_server.h"
#include "support/small_stack.h"

namespace msp::boundary::testing {
namespace {

using msp::testing::LoopbackServer;
using msp::testing::RecordedRequest;
using msp::testing::Reply;
using msp::testing::kSmallStack;
using msp::testing::run_on_stack;

// The reader accepts 127 levels of arrays and objects; the 128th is refused.
constexpr int kDeepest = 127;

// `levels` arrays around `inner`.
std::string nested_arrays(int levels, const std::string& inner) {
  return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

// `levels` copies of `open` around `inner`, each closed by `close`.
std::string wrapped(int levels, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += inner;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// Filter chains around a match_all node: not-clauses (one level each),
// and-clauses (two: the object and its clause list), and or-clauses in the
// positional form (two).
std::string not_chain(int levels) { return wrapped(levels, R"({"kind":"not","clause":)", R"({"kind":"match_all"})", "}"); }
std::string and_chain(int levels) {
  return wrapped(levels, R"({"kind":"and","clauses":[)", R"({"kind":"match_all"})", "]}");
}
std::string or_chain_positional(int levels) { return wrapped(levels, R"(["or",[)", R"(["match_all"])", "]]"); }

// A handle on a loopback server that answers every request with `answer`.
class DeepInput : public ::testing::Test {
 protected:
  void serve(std::string answer) {
    serve_by([answer = std::move(answer)](const RecordedRequest&) { return Reply::manticore(200, answer); });
  }
  void serve_by(LoopbackServer::Handler handler) {
    if (handle_ != nullptr) plugin().drop(handle_);
    handle_ = nullptr;
    server_ = std::make_unique<LoopbackServer>(std::move(handler));
    const std::string config = R"({"url":")" + server_->url() + R"("})";
    handle_ = plugin().init(config.c_str());
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    if (handle_ != nullptr) plugin().drop(handle_);
  }
  // The response to `request`, executed on a small stack.
  std::string run_small(const std::string& request) {
    std::string response;
    run_on_stack(kSmallStack, [&] { response = plugin().run(handle_, request.c_str()); });
    return response;
  }

  std::unique_ptr<LoopbackServer> server_;
  SearchPluginHandle* handle_ = nullptr;
};

bool is_ok(const std::string& response) { return response.starts_with(R"({"status":"ok")"); }

TEST_F(DeepInput, DeepestRequestsRunOnASmallStack) {
  serve(R"({"hits":{"hits":[],"total":0}})");
  // Levels used by the envelope around each deep part: the request object, the
  // query (or documents list and document), the filter or source.
  const std::string search = R"({"operation":"search","dataset":"resources","query":{"filter":)";
  const std::string condition = search + R"({"kind":"condition","field":"f","op":"eq","value":)";
  const std::string upsert = R"({"operation":"upsert","dataset":"resources","documents":[{"id":"1","source":{"a":)";
  // The writes by query also fold the filter before translating it.
  const std::string delete_by_query = R"({"operation":"delete_by_query","dataset":"resources","query":{"filter":)";
  const std::string patch_by_query = R"({"operation":"patch","dataset":"resources","patch":{"a":1},"query":{"filter":)";
  struct Case {
    std::string name;
    std::string request;        // exactly kDeepest levels deep
    std::string one_level_more;  // refused by the reader
  };
  const Case cases[] = {
      {"not chain", search + not_chain(kDeepest - 3) + "}}", search + not_chain(kDeepest - 2) + "}}"},
      {"and chain", search + and_chain((kDeepest - 3) / 2) + "}}", search + and_chain((kDeepest - 1) / 2) + "}}"},
      {"positional or chain", search + or_chain_positional((kDeepest - 3) / 2) + "}}",
       search + or_chain_positional((kDeepest - 1) / 2) + "}}"},
      {"skipped member", R"({"operation":"search","dataset":"resources","x":)" + nested_arrays(kDeepest - 1, "1") + "}",
       R"({"operation":"search","dataset":"resources","x":)" + nested_arrays(kDeepest, "1") + "}"},
      {"condition value", condition + nested_arrays(kDeepest - 3, "1") + "}}}",
       condition + nested_arrays(kDeepest - 2, "1") + "}}}"},
      {"upsert source", upsert + nested_arrays(kDeepest - 4, "1") + "}}]}",
       upsert + nested_arrays(kDeepest - 3, "1") + "}}]}"},
      {"delete_by_query not chain", delete_by_query + not_chain(kDeepest - 3) + "}}",
       delete_by_query + not_chain(kDeepest - 2) + "}}"},
      {"patch by query and chain", patch_by_query + and_chain((kDeepest - 3) / 2) + "}}",
       patch_by_query + and_chain((kDeepest - 1) / 2) + "}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sent_before = server_->requests().size();
    EXPECT_TRUE(is_ok(run_small(c.request))) << run_small(c.request).substr(0, 200);
    EXPECT_EQ(server_->requests().size(), sent_before + 1);
    EXPECT_NE(run_small(c.one_level_more).find("recursion limit exceeded"), std::string::npos);
  }
  // The deep parts reach the server whole.
  auto sent = server_->requests();
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_NE(sent[4].body.find(nested_arrays(kDeepest - 3, "1")), std::string::npos);
  EXPECT_NE(sent[5].body.find(nested_arrays(kDeepest - 4, "1")), std::string::npos);
}

TEST_F(DeepInput, DeepestAnswersAreMappedAndWrittenOnASmallStack) {
  // A hit whose source nests to the reader's limit: the answer object, "hits",
  // the hit list, the hit, "_source", then the arrays.
  const std::string deep_source = nested_arrays(kDeepest - 5, R"("x")");
  serve(R"({"hits":{"hits":[{"_id":1,"_score":1,"_source":)" + deep_source + R"(}],"total":1}})");
  const std::string response = run_small(R"({"operation":"search","dataset":"resources"})");
  ASSERT_TRUE(is_ok(response)) << response.substr(0, 200);
  // Documents and hits both carry it.
  const std::size_t first = response.find(deep_source);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(response.find(deep_source, first + 1), std::string::npos);
  // The envelope puts the source as deep as the answer held it, so the host's
  // reader accepts the response too.
  EXPECT_TRUE(json::parse(response).has_value());

  // Aggregations come back as the server wrote them.
  const std::string deep_value = nested_arrays(kDeepest - 4, "2");
  serve(R"({"aggregations":{"n":{"value":)" + deep_value + R"(}},"hits":{"hits":[],"total":0}})");
  const std::string aggregate = run_small(
      R"({"operation":"aggregate","dataset":"resources","query":{"aggregations":[{"name":"n","operation":"sum","field":"f"}]}})");
  ASSERT_TRUE(is_ok(aggregate)) << aggregate.substr(0, 200);
  EXPECT_NE(aggregate.find(deep_value), std::string::npos);
}

// A grouped aggregation whose body the server refuses goes on through SQL:
// the deepest filters are translated to a WHERE clause on the small stack too.
TEST_F(DeepInput, DeepestFiltersOfAGroupedAggregationThroughSqlRunOnASmallStack) {
  serve_by([](const RecordedRequest& r) {
    if (r.target == "/search") return Reply::manticore(400, R"({"error":"nested \"aggs\" is not supported"})");
    if (r.body.starts_with("query=SELECT%20COUNT%28%2A%29%20FROM")) {
      return Reply::manticore(200, R"x([{"columns":[{"count(*)":{"type":"long long"}}],"data":[{"count(*)":2}],)x"
                                   R"("total":1,"error":"","warning":""}])");
    }
    return Reply::manticore(200, R"([{"columns":[{"k0":{"type":"string"}},{"doc_count":{"type":"long long"}}],)"
                                 R"("data":[{"k0":"post","doc_count":2}],"total":1,"error":"","warning":""}])");
  });
  const std::string condition = R"({"kind":"condition","field":"rank","op":"eq","value":1})";
  const std::string grouped = R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":["kind"],"filter":)";
  const std::string chains[] = {
      wrapped(kDeepest - 4, R"({"kind":"not","clause":)", condition, "}"),
      wrapped((kDeepest - 4) / 2, R"({"kind":"and","clauses":[)", condition, "]}"),
  };
  for (const std::string& chain : chains) {
    const std::string response = run_small(grouped + chain + "}}");
    EXPECT_EQ(response, R"({"status":"ok","data":{"aggregations":{"kind":{"buckets":[{"doc_count":2,"key":"post"}]}},)"
                        R"("rows":[{"kind":"post"}]},"error":""})");
  }
  // Each time the body first, then the bound of the groups and the statement.
  auto sent = server_->requests();
  ASSERT_EQ(sent.size(), 6u);
  for (std::size_t i : {1u, 2u, 4u, 5u}) EXPECT_EQ(sent[i].target, "/sql?mode=raw");
  // Both statements hold the whole chain: one NOT ( per level.
  for (std::size_t i : {1u, 2u}) {
    std::size_t nots = 0;
    for (std::size_t at = sent[i].body.find("NOT%20%28"); at != std::string::npos;
         at = sent[i].body.find("NOT%20%28", at + 1)) {
      ++nots;
    }
    EXPECT_EQ(nots, static_cast<std::size_t>(kDeepest - 4)) << i;
  }
}

// Group-by lists of any length through SQL: the server accepts a GROUP BY of
// hundreds of columns but sorts by at most 5 keys, so the statement is
// refused before it is sent, and nothing on the way needs more stack.
TEST_F(DeepInput, LongGroupByListThroughSqlRunsOnASmallStack) {
  serve_by([](const RecordedRequest&) { return Reply::manticore(400, R"({"error":"nested \"aggs\" is not supported"})"); });
  for (int names : {6, 341, 100'000}) {
    SCOPED_TRACE(names);
    std::string request = R"({"operation":"aggregate","dataset":"impressions","query":{"group_by":[)";
    for (int i = 0; i < names; ++i) request += i == 0 ? "\"kind\"" : ",\"kind\"";
    request += "]}}";
    EXPECT_EQ(run_small(request),
              R"({"status":"error","data":null,"error":"grouped aggregate: a stable order of the groups takes )" +
                  std::to_string(names) + " sort keys (each of the " + std::to_string(names) +
                  R"( group_by fields), more than the 5 the server sorts by"})");
  }
  auto sent = server_->requests();
  ASSERT_EQ(sent.size(), 3u);
  for (const RecordedRequest& r : sent) EXPECT_EQ(r.target, "/search");
}

// A boolean deep in a filter, refused by the server, is sent again as a
// number: the body's rewrite walks the deepest bodies on the small stack too.
TEST_F(DeepInput, DeepestBooleanRetryRunsOnASmallStack) {
  serve_by([](const RecordedRequest& r) {
    if (r.body.find(R"("is_free":true)") != std::string::npos) {
      return Reply::manticore(400, R"({"error":"\"equals\" filter expects numeric or string values"})");
    }
    return Reply::manticore(200, R"({"hits":{"hits":[],"total":0}})");
  });
  const std::string condition = R"({"kind":"condition","field":"is_free","op":"eq","value":true})";
  const std::string search = R"({"operation":"search","dataset":"resources","query":{"filter":)";
  const std::string response = run_small(search + wrapped(kDeepest - 4, R"({"kind":"not","clause":)", condition, "}") + "}}");
  EXPECT_TRUE(is_ok(response)) << response.substr(0, 200);
  auto sent = server_->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].body.find(R"("is_free":1)"), std::string::npos);
}

TEST_F(DeepInput, LongGroupByListRunsOnASmallStack) {
  serve(R"({"aggregations":{},"hits":{"hits":[],"total":0}})");
  constexpr int kNames = 100'000;
  std::string request = R"({"operation":"aggregate","dataset":"resources","query":{"group_by":[)";
  for (int i = 0; i < kNames; ++i) {
    if (i != 0) request += ',';
    request += "\"g\"";
  }
  request += "]}}";
  const std::string response = run_small(request);
  EXPECT_EQ(response, R"({"status":"ok","data":{"aggregations":{},"rows":[]},"error":""})");

  // One terms level per name, each inside the "aggs" of the one before.
  auto sent = server_->requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::string level = R"({"g":{"aggs":)";
  std::size_t levels = 0;
  for (std::size_t at = sent[0].body.find(level); at != std::string::npos; at = sent[0].body.find(level, at + 1)) {
    ++levels;
  }
  EXPECT_EQ(levels, static_cast<std::size_t>(kNames));
  EXPECT_TRUE(sent[0].body.starts_with(R"({"aggs":{"g":{"aggs":{"g":{"aggs":)")) << sent[0].body.substr(0, 80);
}

}  // namespace
}  // namespace msp::boundary::testing
