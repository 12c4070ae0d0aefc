// "scan" by the server's scroll ("scan_cursor": "scroll") against the scripted
// server, replaying a real server's recorded answers: the first page asks for
// a token, the next ones send it back in the same body; the order ends with
// the id; the last page is the first short one; what cannot be scrolled is
// refused before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "operations/read_ops.h"
#include "operations/scroll_scan.h"
#include "server_fixture.h"
#include "translate/recorded_answer.h"
#include "transport/answer.h"

namespace msp::operations {
namespace {

using msp::testing::decode;
using msp::testing::Reply;

// The tokens of the recorded pages (the answers' "scroll" members).
constexpr const char* kToken350 =
    "eyJvcmRlcl9ieV9zdHIiOiJpZCBhc2MiLCJvcmRlcl9ieSI6W3siYXR0ciI6ImlkIiwiZGVzYyI6ZmFsc2UsInZhbHVlIjozLCJ0eXBlIjoiaW50In1dfQ==";
constexpr const char* kToken351 =
    "eyJvcmRlcl9ieV9zdHIiOiJpZCBhc2MiLCJvcmRlcl9ieSI6W3siYXR0ciI6ImlkIiwiZGVzYyI6ZmFsc2UsInZhbHVlIjo2LCJ0eXBlIjoiaW50In1dfQ==";
constexpr const char* kToken352 =
    "eyJvcmRlcl9ieV9zdHIiOiJpZCBhc2MiLCJvcmRlcl9ieSI6W3siYXR0ciI6ImlkIiwiZGVzYyI6ZmFsc2UsInZhbHVlIjo3LCJ0eXBlIjoiaW50In1dfQ==";
constexpr const char* kToken362 =
    "eyJvcmRlcl9ieV9zdHIiOiJyYW5rIGRlc2MsIGlkIGFzYyIsIm9yZGVyX2J5IjpbeyJhdHRyIjoicmFuayIsImRlc2MiOnRydWUsInZhbHVlIjoxLCJ0eXBlIjoiaW50In0seyJhdHRyIjoiaWQiLCJkZXNjIjpmYWxzZSwidmFsdWUiOjQsInR5cGUiOiJpbnQifV19";
constexpr const char* kToken370 =
    "eyJvcmRlcl9ieV9zdHIiOiJpZCBhc2MiLCJvcmRlcl9ieSI6W3siYXR0ciI6ImlkIiwiZGVzYyI6ZmFsc2UsInZhbHVlIjoyLCJ0eXBlIjoiaW50In1dfQ==";
constexpr const char* kToken371 =
    "eyJvcmRlcl9ieV9zdHIiOiJpZCBhc2MiLCJvcmRlcl9ieSI6W3siYXR0ciI6ImlkIiwiZGVzYyI6ZmFsc2UsInZhbHVlIjo0LCJ0eXBlIjoiaW50In1dfQ==";

// `query` (members of a query object, without braces) with the cursor added.
std::string scan_request(const std::string& query, const std::optional<std::string>& cursor) {
  std::string members = query;
  if (cursor) members += std::string(members.empty() ? "" : ",") + R"("cursor":")" + *cursor + "\"";
  return R"({"operation":"scan","dataset":"impressions","query":{)" + members + "}}";
}

// A scan body of the scroll form: `paging` the members from "limit" to
// "offset", `scroll` true or a token, then the query and the order.
std::string scroll_body(const std::string& paging, const std::optional<std::string>& token,
                        const std::string& query = R"({"match_all":{}})",
                        const std::string& sort = R"([{"id":"asc"}])") {
  return R"({"index":"impressions",)" + paging + R"(,"options":{"scroll":)" +
         (token ? "\"" + *token + "\"" : std::string("true")) + R"(},"query":)" + query + R"(,"sort":)" + sort + "}";
}

class ScrollScan : public ::testing::Test {
 protected:
  ScrollScan() {
    transport::ClientConfig config{server_.url(), std::nullopt, std::nullopt};
    config.scroll_scans = true;
    auto client = transport::ManticoreClient::create(std::move(config), {std::chrono::seconds(5), std::chrono::seconds(5)});
    EXPECT_TRUE(client.has_value());
    if (client) client_ = std::move(*client);
  }

  // The data of the request as compact text, or "error: " + message.
  std::string run(const std::string& request_text) {
    const PluginRequest request = decode(request_text);
    const OperationResult result = search_family(*client_, request);
    return result ? msp::testing::data_text(*result) : "error: " + result.error().message;
  }

  struct Scan {
    std::vector<std::string> bodies;       // of every page, in order
    std::vector<std::uint64_t> ids;        // of every document, in order
    std::vector<std::string> cursors;      // every next_cursor, "null" for none
  };
  // Scans from the first page, each next page with the cursor of the one
  // before, the server answering each with the next of `answers`; stops at a
  // null cursor, an error or when the answers run out.
  Scan scan(const std::string& query, const std::vector<const char*>& answers) {
    Scan out;
    std::optional<std::string> cursor;
    for (const char* answer : answers) {
      server_.enqueue(Reply::recorded(answer));
      const std::size_t before = server_.requests().size();
      const std::string data = run(scan_request(query, cursor));
      const auto requests = server_.requests();
      EXPECT_EQ(requests.size(), before + 1) << answer;
      if (requests.size() != before + 1) break;
      EXPECT_EQ(requests.back().target, "/search");
      out.bodies.push_back(requests.back().body);
      auto parsed = json::parse(data);
      EXPECT_TRUE(parsed.has_value()) << answer << ": " << data;
      if (!parsed) break;
      const json::Value& page = parsed->root();
      EXPECT_EQ(*page.find("documents"), *page.find("hits"));
      for (const json::Value& d : page.find("documents")->as_array()) {
        out.ids.push_back(std::stoull(std::string(d.find("id")->as_string())));
      }
      const json::Value& next = *page.find("next_cursor");
      out.cursors.push_back(json::to_string(next));
      if (!next.is_string()) break;
      cursor = std::string(next.as_string());
    }
    return out;
  }

  msp::testing::LoopbackServer server_;
  std::unique_ptr<transport::ManticoreClient> client_;
};

std::string quoted(const char* token) { return "\"" + std::string(token) + "\""; }

// Seven documents, ids 1-7, in pages of three: the third page is short and
// ends the scan (the server still gave a token for it).
TEST_F(ScrollScan, PagesUntilAShortPage) {
  const Scan s = scan(R"("limit":3)", {"350-scroll-id-first-page.txt", "351-scroll-id-next-page.txt",
                                       "352-scroll-id-next-page.txt"});
  const std::string paging = R"("limit":3,"offset":0)";
  EXPECT_EQ(s.bodies, (std::vector<std::string>{scroll_body(paging, std::nullopt), scroll_body(paging, kToken350),
                                                 scroll_body(paging, kToken351)}));
  EXPECT_EQ(s.cursors, (std::vector<std::string>{quoted(kToken350), quoted(kToken351), "null"}));
  std::vector<std::uint64_t> all(7);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(s.ids, all);
}

// A full last page hands on its token; the page after it is empty and has
// none, which ends the scan too.
TEST_F(ScrollScan, ThePageAfterAFullLastPageEndsIt) {
  for (const auto& [token, answer, query] :
       {std::tuple{kToken352, "353-scroll-id-next-page.txt", R"("limit":3)"},
        std::tuple{kToken362, "363-scroll-rank-desc-id-next-page.txt", R"("limit":2,"sort":[["rank",true]])"}}) {
    server_.enqueue(Reply::recorded(answer));
    EXPECT_EQ(run(scan_request(query, token)), R"({"documents":[],"hits":[],"next_cursor":null,"total":0})") << answer;
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, scroll_body(R"("limit":3,"offset":0)", kToken352));
  EXPECT_EQ(requests[1].body, scroll_body(R"("limit":2,"offset":0)", kToken362, R"({"match_all":{}})",
                                          R"([{"rank":"desc"},{"id":"asc"}])"));
}

// An order with ties gets the id appended, which makes the server give
// tokens; every document comes once, in the order of rank then id.
TEST_F(ScrollScan, ATiedOrderEndsWithTheId) {
  const Scan s = scan(R"("limit":2,"sort":[{"field":"rank","descending":true}])",
                      {"359-scroll-rank-desc-id-first-page.txt", "360-scroll-rank-desc-id-next-page.txt",
                       "361-scroll-rank-desc-id-next-page.txt", "362-scroll-rank-desc-id-next-page.txt"});
  ASSERT_EQ(s.bodies.size(), 4u);
  const std::string sort = R"([{"rank":"desc"},{"id":"asc"}])";
  EXPECT_EQ(s.bodies[0], scroll_body(R"("limit":2,"offset":0)", std::nullopt, R"({"match_all":{}})", sort));
  for (std::size_t page = 1; page < s.bodies.size(); ++page) {
    const std::string token = s.cursors[page - 1].substr(1, s.cursors[page - 1].size() - 2);
    EXPECT_EQ(s.bodies[page], scroll_body(R"("limit":2,"offset":0)", token, R"({"match_all":{}})", sort));
  }
  EXPECT_EQ(s.cursors.back(), "null");
  // The table's ranks, by id (1-7): the order is rank descending, then id.
  const std::vector<int> rank = {5, 3, 9, 1, 7, 5, 5};
  std::vector<std::uint64_t> expected(rank.size());
  std::iota(expected.begin(), expected.end(), 1);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return rank[a - 1] > rank[b - 1]; });
  EXPECT_EQ(s.ids, expected);
}

TEST_F(ScrollScan, AFilteredFirstPage) {
  const Scan s = scan(R"("limit":2,"filter":{"kind":"condition","field":"kind","op":"eq","value":"post"})",
                      {"366-scroll-filtered-first-page.txt"});
  EXPECT_EQ(s.bodies, std::vector<std::string>{scroll_body(R"("limit":2,"offset":0)", std::nullopt,
                                                           R"({"bool":{"must":[{"equals":{"kind":"post"}}]}})")});
  EXPECT_EQ(s.cursors, std::vector<std::string>{quoted(kToken350)});
  EXPECT_EQ(s.ids, (std::vector<std::uint64_t>{1, 3}));
}

// The query's offset skips documents on the first page only (the next
// pages' bodies: translate/search_body_test).
TEST_F(ScrollScan, AnOffsetSkipsOnTheFirstPage) {
  const Scan s = scan(R"("limit":2,"offset":2)", {"368-scroll-with-offset.txt"});
  EXPECT_EQ(s.bodies, std::vector<std::string>{scroll_body(R"("limit":2,"offset":2)", std::nullopt)});
  EXPECT_EQ(s.ids, (std::vector<std::uint64_t>{3, 4}));
  ASSERT_EQ(s.cursors.size(), 1u);
  EXPECT_NE(s.cursors[0], "null");
}

// Through a distributed table of two local tables (ids 1, 3, 5 and 2, 4, 6)
// the pages and tokens are the same as on one table. The catalog name stands
// for the front (the recorded one was named imp_all).
TEST_F(ScrollScan, ThroughADistributedTable) {
  const Scan s = scan(R"("limit":2)", {"370-scroll-distributed-first-page.txt", "371-scroll-distributed-next-page.txt"});
  EXPECT_EQ(s.bodies, (std::vector<std::string>{scroll_body(R"("limit":2,"offset":0)", std::nullopt),
                                                 scroll_body(R"("limit":2,"offset":0)", kToken370)}));
  EXPECT_EQ(s.cursors, (std::vector<std::string>{quoted(kToken370), quoted(kToken371)}));
  EXPECT_EQ(s.ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

// The server gives no token for an order without the id (358) or without an
// order (369). The plugin never sends such an order; a server answering a
// full page so (one without scroll) fails the scan rather than ending it.
TEST_F(ScrollScan, AFullPageWithoutATokenFails) {
  for (const char* answer : {"358-scroll-rank-desc-first-page.txt", "369-scroll-without-sort.txt"}) {
    server_.enqueue(Reply::recorded(answer));
    EXPECT_EQ(run(scan_request(R"("limit":2)", std::nullopt)),
              "error: scan: the server gave no scroll token for a full page, so the scan cannot go on after it (a "
              "server without scroll scans with \"scan_cursor\": \"offset\")")
        << answer;
  }
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(ScrollScan, RefusedBeforeAnythingIsSent) {
  const std::string not_a_token =
      " is not a scroll token of the server (\"scan_cursor\": \"scroll\"): pass back a page's next_cursor as it came, "
      "or start without a cursor";
  const std::string an_offset =
      " is an offset, but this handle scans by scroll token (\"scan_cursor\": \"scroll\"): start without a cursor and "
      "pass back each page's next_cursor";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("random":true)",
       "scan: \"random\" cannot be scrolled: the server's scroll continues after the last document's sort values, of "
       "which a random order has none (\"scan_cursor\": \"scroll\")"},
      {R"("random":true,"sort":[["rank",true]],"cursor":")" + std::string(kToken350) + "\"",
       "scan: \"random\" cannot be scrolled: the server's scroll continues after the last document's sort values, of "
       "which a random order has none (\"scan_cursor\": \"scroll\")"},
      {R"("cursor":"40")", "scan: the cursor \"40\"" + an_offset},
      {R"("cursor":"+7")", "scan: the cursor \"+7\"" + an_offset},
      {R"("cursor":"1000")", "scan: the cursor \"1000\"" + an_offset},
      {R"("cursor":"")", "scan: the cursor \"\"" + not_a_token},
      {R"("cursor":"not-a-token")", "scan: the cursor \"not-a-token\"" + not_a_token},
      {R"("cursor":"eyJhIjoxfQ==")", "scan: the cursor \"eyJhIjoxfQ==\"" + not_a_token},
      {R"("cursor":"a\"b\\\n")", "scan: the cursor \"a\\\"b\\\\\\n\"" + not_a_token},
  };
  for (const auto& [query, message] : cases) {
    EXPECT_EQ(run(R"({"operation":"scan","dataset":"impressions","query":{)" + query + "}}"), "error: " + message)
        << query;
  }
  EXPECT_EQ(server_.requests().size(), 0u);
}

// The server's own refusal of a cursor it cannot decode (367) says the same
// as the refusal before sending; any other failure is passed on unchanged.
TEST(ScrollScanFailure, TheServersRefusalOfACursor) {
  const json::Document answer = msp::testing::recorded_answer("367-scroll-bad-token.txt");
  const PluginError refused = transport::refusal_failure(400, answer.root());
  request::Query query;
  query.cursor = "not-a-token";
  EXPECT_EQ(scroll_scan_failure(refused, query).message,
            "scan: the cursor \"not-a-token\" is not a scroll token of the server (\"scan_cursor\": \"scroll\"): pass "
            "back a page's next_cursor as it came, or start without a cursor");
  for (const std::string& other :
       {std::string("error sending request for url (http://127.0.0.1:9308/search)"),
        transport::failure_message(500, answer.root())}) {
    EXPECT_EQ(scroll_scan_failure(PluginError{other}, query).message, other);
  }
  query.cursor = "another";
  EXPECT_EQ(scroll_scan_failure(refused, query).message, refused.message);
  query.cursor.reset();
  EXPECT_EQ(scroll_scan_failure(refused, query).message, refused.message);
}

// Only "scan" scrolls: search, query and count send what they always send.
TEST_F(ScrollScan, OtherOperationsAreUnchanged) {
  server_.enqueue(Reply::recorded("350-scroll-id-first-page.txt"));
  server_.enqueue(Reply::recorded("350-scroll-id-first-page.txt"));
  server_.enqueue(Reply::recorded("350-scroll-id-first-page.txt"));
  for (const char* operation : {"search", "query", "count"}) {
    const std::string data =
        run(std::string(R"({"operation":")") + operation + R"(","dataset":"impressions","query":{"limit":3}})");
    if (std::string_view(operation) == "count") {
      EXPECT_EQ(data, R"({"count":7})");
    } else {
      EXPECT_NE(data.find(R"("next_cursor":null,"total":7})"), std::string::npos) << data;
    }
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].body,
              R"({"index":"impressions","limit":3,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})");
  }
  EXPECT_EQ(requests[2].body,
            R"({"index":"impressions","limit":0,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})");
}

}  // namespace
}  // namespace msp::operations
