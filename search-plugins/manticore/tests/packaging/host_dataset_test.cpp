// The command-line host's export and import against the scripted server:
// export pages through with any filter the plugin accepts and refuses one it
// cannot page with before writing anything; import names the line of every
// document the plugin refuses and says truly what was written.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/run_command.h"

namespace msp::testing {
namespace {

const std::string kHost = shell_quoted(MSP_HOST_PROGRAM);

Outcome host(const LoopbackServer& server, const std::string& arguments, const std::string& input = "") {
  return run_command(kHost + " --config " + shell_quoted(R"({"url":")" + server.url() + R"("})") + " " + arguments,
                     input);
}

// The documents of the recorded scan pages 390 (ids 1 to 3) and 391 (4 and 5),
// as export writes them.
const std::vector<std::string> kExported = {
    R"({"id":"1","source":{"keyword":"cats"}})",  R"({"id":"2","source":{"keyword":"dogs"}})",
    R"({"id":"3","source":{"keyword":"birds"}})", R"({"id":"4","source":{"keyword":"cats"}})",
    R"({"id":"5","source":{"keyword":"fish"}})",
};

// The count, then two pages of three: the second one short, so the last.
void enqueue_export(LoopbackServer& server) {
  server.enqueue(Reply::recorded("79-search-limit0-sorted.txt"));
  server.enqueue(Reply::recorded("390-demo-search.txt"));
  server.enqueue(Reply::recorded("391-demo-search.txt"));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostExport, PagesThroughWithAnyFilterThePluginAccepts) {
  const std::string equals_post = R"({"equals":{"kind":"post"}})";
  const struct {
    const char* name;
    std::string arguments;
    std::string selection;  // what of the filter every request body holds ("": none)
  } cases[] = {
      {"no filter", "", ""},
      // The plugin reads a null filter at the top of a query as none.
      {"a null filter", "--filter null", ""},
      {"a condition", R"(--filter '{"kind":"condition","field":"kind","op":"eq","value":"post"}')", equals_post},
      {"a condition as an array", R"(--filter '["condition","kind","eq","post"]')", equals_post},
  };
  std::vector<RecordedRequest> unfiltered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    enqueue_export(server);
    Outcome o = host(server, "export impressions --page-size 3 " + c.arguments);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, joined(kExported));
    EXPECT_TRUE(o.err.starts_with("search-plugin: exported 5 documents of impressions in ")) << o.err;

    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const RecordedRequest& r : requests) {
      EXPECT_EQ(r.target, "/search");
      if (!c.selection.empty()) {
        EXPECT_TRUE(contains(r.body, c.selection)) << r.body;
      }
    }
    EXPECT_TRUE(contains(requests[1].body, R"("limit":3)")) << requests[1].body;
    EXPECT_FALSE(contains(requests[1].body, R"({"range":{"id")")) << requests[1].body;
    EXPECT_TRUE(contains(requests[2].body, R"({"range":{"id":{"gt":3}}})")) << requests[2].body;
    if (c.selection.empty()) {
      if (unfiltered.empty()) unfiltered = requests;
      for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].body, unfiltered[i].body);
    }
  }
}

// {"kind":"not","clause":...} around match_all, `levels` objects deep in all.
std::string nested_filter(int levels) {
  std::string filter = R"({"kind":"match_all"})";
  for (int i = 1; i < levels; ++i) filter = R"({"kind":"not","clause":)" + filter + "}";
  return filter;
}

TEST(HostExport, AFilterItCannotPageWithIsRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    std::string filter;
    std::size_t requests;  // reaching the server: the count, when the plugin takes the filter alone
    std::string why;
  } cases[] = {
      {"refused by the plugin", R"({"kind":"nope"})", 0,
       "bad plugin request: unknown variant `nope`, expected one of"},
      // JSON nests 127 levels deep at most: the filter stands at level 3 of
      // the count, and two levels deeper inside the "and" of every page.
      {"read alone, not inside an and", nested_filter(125), 1, "bad plugin request: recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    enqueue_export(server);
    Outcome o = host(server, "export impressions --page-size 3 --filter " + shell_quoted(c.filter));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("search-plugin: export of impressions stopped after 0 documents: " + c.why)) << o.err;
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

TEST(HostImport, NamesTheLineOfEveryRefusedDocumentAndWhatWasWritten) {
  const std::string good1 = R"({"id":"1","source":{"uuid":"a","rank":3}})";
  const std::string good2 = R"({"id":"2","source":{"uuid":"b","rank":1}})";
  const std::string good3 = R"({"id":"3","source":{"uuid":"c","rank":2}})";
  const struct {
    const char* name;
    std::vector<std::string> lines;  // in batches of two; "" is a blank line
    std::string message;
    std::size_t replaces;  // documents that reached the server
  } cases[] = {
      {"a value its column cannot hold", {good1, good2, good3, R"({"id":"4","source":{"rank":"x"}})"},
       "at line 4: field `rank` of type INTEGER cannot hold \"x\"; 2 documents written, none of the batch "
       "holding this line",
       2},
      // The position is the line's own, as for a line the host cannot read.
      {"a null score, after a blank line", {good1, "", R"({"id":"2","score":null,"source":{}})"},
       "at line 3: bad plugin request: invalid type: null, expected f64 at line 1 column 22; 0 documents "
       "written, none of the batch holding this line",
       0},
      {"an id the plugin never writes", {good1, good2, R"({"id":"0","source":{}})", good3},
       "at line 3: upsert requires document ids other than 0; 2 documents written, none of the batch holding "
       "this line",
       2},
      {"an id past 2^63", {R"({"id":"9223372036854775808","source":{}})"},
       "at line 1: upsert requires document ids below 2^63; 0 documents written, none of the batch holding "
       "this line",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    for (int i = 0; i < 4; ++i) server.enqueue(Reply::recorded("40-replace-doc1.txt"));
    Outcome o = host(server, "import impressions --batch-size 2", joined(c.lines));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "search-plugin: import into impressions stopped " + c.message + "\n");
    EXPECT_EQ(server.requests().size(), c.replaces);
  }
}

TEST(HostImport, ABatchThatFailsWhileBeingWrittenSaysWhatMayHaveBeenWritten) {
  LoopbackServer server;
  server.enqueue(Reply::recorded("40-replace-doc1.txt"));
  server.enqueue(Reply::recorded("40-replace-doc1.txt"));
  server.enqueue(Reply::recorded("44-replace-unknown-table.txt"));
  const std::vector<std::string> lines = {
      R"({"id":"1","source":{"rank":1}})", R"({"id":"2","source":{"rank":2}})", R"({"id":"3","source":{"rank":3}})",
      R"({"id":"4","source":{"rank":4}})", R"({"id":"5","source":{"rank":5}})"};
  Outcome o = host(server, "import impressions --batch-size 2", joined(lines));
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("search-plugin: import into impressions stopped after 2 documents: Manticore HTTP 409 "
                                "Conflict: "))
      << o.err;
  EXPECT_TRUE(o.err.ends_with("; the batch of lines 3 to 4 failed while being written (one document at a time, in "
                              "order): some of its documents, up to the one that failed, may have been written\n"))
      << o.err;
  // The first batch and the first document of the second: the search for a
  // refused line sent nothing.
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace msp::testing
