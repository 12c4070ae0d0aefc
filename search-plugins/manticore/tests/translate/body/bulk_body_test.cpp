// The "/bulk" lines and the reading of bulk answers, against a real server's
// recordings: each line is the recorded line as the plugin writes JSON (keys
// sorted), its "replace" object is the document's "/replace" body, and the
// lines an answer shows committed are the lines the server's own search
// found stored afterwards.
#include "translate/body/bulk_body.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/recorded_exchange.h"
#include "translate/body/write_body.h"
#include "translate/recorded_answer.h"

namespace msp::translate {
namespace {

std::vector<std::string> recorded_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream body(msp::testing::recorded_exchange(file).body);
  for (std::string line; std::getline(body, line);) lines.push_back(line);
  return lines;
}

// Each recorded line rebuilt from its parts: the same JSON value, written
// compactly with sorted keys, one line ending in a line feed; and its
// "replace" object is exactly the "/replace" body of the document.
TEST(BulkBody, LinesAreTheRecordedOnesAsThePluginWritesJson) {
  for (const char* file : {"251-bulk-3-replace-ok.txt", "263-bulk-second-line-unknown-column.txt",
                           "270-cluster-bulk-3-replace-with-cluster.txt"}) {
    SCOPED_TRACE(file);
    const std::vector<std::string> recorded = recorded_lines(file);
    ASSERT_EQ(recorded.size(), 3u);
    for (const std::string& text : recorded) {
      const json::Document line = *json::parse(text);
      const json::Value& replace = *line.root().find("replace");
      const json::Value* cluster = replace.find("cluster");
      const std::optional<std::string_view> cluster_name =
          cluster ? std::optional<std::string_view>(cluster->as_string()) : std::nullopt;
      const std::string_view dataset = replace.find("index")->as_string();
      const std::uint64_t id = replace.find("id")->as_unsigned();
      ReplaceLines lines(line, dataset, cluster_name);
      std::string out = "kept|";
      lines.append(out, id, *replace.find("doc"));
      EXPECT_EQ(out, "kept|" + json::to_string(line.root()) + "\n");

      json::Document body = build_replace_body(line, dataset, id, *replace.find("doc"));
      if (cluster_name) body = with_cluster(std::move(body), *cluster_name);
      EXPECT_EQ(out, "kept|{\"replace\":" + json::to_string(body.root()) + "}\n");
    }
  }
}

// Whatever a source or a table name holds, a line stays one line of JSON.
TEST(BulkBody, EveryLineIsOneLine) {
  const json::Document values = *json::parse(R"([{"title":"a\nb\r\u2028","k":"\"}\n{"}, null, [1,"\n"]])");
  ReplaceLines lines(values, "t\n\"x", "c");
  std::string out;
  for (const json::Value& source : values.root().as_array()) lines.append(out, 18446744073709551615u, source);
  std::istringstream text(out);
  std::size_t count = 0;
  for (std::string line; std::getline(text, line); ++count) {
    SCOPED_TRACE(line);
    auto parsed = json::parse(line);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->root().find("replace")->find("index")->as_string(), "t\n\"x");
    EXPECT_EQ(*parsed->root().find("replace")->find("doc"), values.root().as_array()[count]);
  }
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(out.back(), '\n');
}

// What each recorded answer shows committed, next to what the server's own
// search then found stored of the batch's ids.
TEST(BulkBody, CommittedLinesAreWhatTheServerStored) {
  struct Case {
    const char* answer;
    std::uint64_t lines;  // sent in the body
    std::uint64_t committed;
    bool errors;
    const char* search;              // the search of the batch's ids that followed
    std::uint64_t stored_before = 0;  // of those ids, stored by an earlier batch
  };
  const std::vector<Case> cases = {
      {"251-bulk-3-replace-ok.txt", 3, 3, false, "252-bulk-search-after-3-replace.txt"},
      // Line 2 names another table: line 1, a run of its own, was committed.
      {"253-bulk-second-line-unknown-table.txt", 3, 1, true, "254-bulk-search-after-unknown-table.txt"},
      {"255-bulk-second-line-not-json.txt", 3, 0, true, "256-bulk-search-after-not-json.txt"},
      {"263-bulk-second-line-unknown-column.txt", 3, 0, true, "264-bulk-search-after-unknown-column.txt"},
      // Id 1, the refused line, was written by 251.
      {"265-bulk-insert-second-line-existing-id.txt", 3, 0, true, "266-bulk-search-after-insert-existing-id.txt", 1},
      {"267-bulk-1000-replace.txt", 1000, 1000, false, "275-bulk-search-after-1000-limit0-sorted.txt"},
      // 273 reads what 270 and 272 wrote on other nodes, and nothing of 271 or 274.
      {"270-cluster-bulk-3-replace-with-cluster.txt", 3, 3, false, nullptr},
      {"271-cluster-bulk-3-replace-without-cluster.txt", 3, 0, true, nullptr},
      {"274-cluster-bulk-3-replace-index-prefixed.txt", 3, 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const json::Document answer = msp::testing::recorded_answer(c.answer);
    EXPECT_EQ(committed_lines(answer.root(), c.lines), c.committed);
    EXPECT_EQ(reports_errors(answer.root()), c.errors);
    if (c.search != nullptr) {
      const json::Document search = msp::testing::recorded_answer(c.search);
      EXPECT_EQ(search.root().find("hits")->find("total")->as_unsigned(), c.committed + c.stored_before);
    }
  }
  const json::Document cluster_search = msp::testing::recorded_answer("273-cluster-search-node3-after-bulk.txt");
  std::vector<std::uint64_t> stored;
  for (const json::Value& hit : cluster_search.root().find("hits")->find("hits")->as_array()) {
    stored.push_back(hit.find("_id")->as_unsigned());
  }
  EXPECT_EQ(stored, (std::vector<std::uint64_t>{601, 602, 603, 607, 608, 609}));

  // Never more than the lines sent, and nothing from an answer of another shape.
  const json::Document written = msp::testing::recorded_answer("251-bulk-3-replace-ok.txt");
  const json::Document replace_answer = msp::testing::recorded_answer("44-replace-unknown-table.txt");
  EXPECT_EQ(committed_lines(written.root(), 2), 2u);
  EXPECT_EQ(committed_lines(replace_answer.root(), 3), 0u);
  EXPECT_EQ(committed_lines(json::Value(), 3), 0u);
}

}  // namespace
}  // namespace msp::translate
