// "scan" by the server's scroll ("scan_cursor": "scroll") on a real server:
// thousands of documents in pages past the server's default window, in the
// id order and in orders with ties; each document must come exactly once, in
// the order asked (ties by id), and the scan must end by itself. The expected
// ids come from the documents the test wrote.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/harness.h"

namespace msp::e2e {
namespace {

constexpr std::uint64_t kDocuments = 5'500;

std::uint64_t rank_of(std::uint64_t i) { return i % 7; }  // many ties

// The handle's configuration with scans by scroll.
std::string scroll_config() {
  std::string config = shared_server().plugin_config();
  config.insert(config.size() - 1, R"(,"scan_cursor":"scroll")");
  return config;
}

struct Written {
  std::uint64_t id;  // Manticore's
  std::uint64_t rank;
};

class ScrollScan : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scroll_ = std::make_unique<Plugin>(scroll_config());
    empty("impressions");
    std::vector<Value> documents;
    for (std::uint64_t i = 1; i <= kDocuments; ++i) {
      // Decimal ids, every tenth a UUID (a Manticore id far above the others).
      char uuid[40];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-0002-0000%08llx", static_cast<unsigned long long>(i));
      const std::string id = i % 10 == 0 ? std::string(uuid) : std::to_string(i);
      documents.push_back(document(id, object({{"uuid", text(id)}, {"rank", rank_of(i)}})));
      written_.push_back({manticore_id(id), rank_of(i)});
    }
    upsert_all(plugin(), "impressions", documents);
  }
  void TearDown() override {
    scroll_.reset();
    EndToEnd::TearDown();
  }

  struct Scan {
    std::vector<Written> seen;  // in the order of the pages
    std::size_t pages = 0;
    bool ended = false;         // a page gave no next cursor
  };
  // Every page of the scan, from the first (no cursor) on.
  Scan scan_all(const std::vector<Member>& query_members, std::uint64_t limit) const {
    Scan out;
    std::optional<std::string> cursor;
    const std::size_t most_pages = kDocuments / limit + 2;
    while (out.pages < most_pages) {
      std::vector<Member> query = query_members;
      query.push_back({"limit", limit});
      if (cursor) query.push_back({"cursor", text(*cursor)});
      const Value page = scroll_->ok(request("scan", "impressions", {{"query", object(query)}}));
      ++out.pages;
      const Value documents = at(page, {"documents"});
      EXPECT_TRUE(documents.is_array());
      if (!documents.is_array()) break;
      for (const Value& d : documents.as_array()) {
        out.seen.push_back({std::stoull(std::string(at(d, {"id"}).as_string())), unsigned_of(at(d, {"source", "rank"}))});
      }
      const Value next = at(page, {"next_cursor"});
      if (next.is_null()) {
        out.ended = true;
        break;
      }
      EXPECT_EQ(documents.as_array().size(), limit) << "only a full page goes on";
      cursor = std::string(next.as_string());
    }
    return out;
  }

  std::unique_ptr<Plugin> scroll_;
  std::vector<Written> written_;
};

TEST_F(ScrollScan, EveryDocumentOnceInEveryOrder) {
  ASSERT_EQ(count(plugin(), "impressions"), kDocuments);
  using Less = bool (*)(const Written&, const Written&);
  const Less by_id = [](const Written& a, const Written& b) { return a.id < b.id; };
  const Less by_rank_desc = [](const Written& a, const Written& b) {
    return a.rank != b.rank ? a.rank > b.rank : a.id < b.id;
  };
  const Less by_rank = [](const Written& a, const Written& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.id < b.id;
  };
  struct Case {
    const char* name;
    std::vector<Member> query;
    std::uint64_t limit;
    Less order;
    std::uint64_t skipped = 0;                      // the query's offset
    std::optional<std::uint64_t> rank_below = {};   // the query's filter
  };
  const std::vector<Case> cases = {
      {"by id, pages of 1,000", {}, 1'000, by_id},
      {"by rank descending, ties by id", {{"sort", array({by("rank", true)})}}, 1'000, by_rank_desc},
      {"by rank, pages past the server's window", {{"sort", array({by("rank")})}}, 2'500, by_rank},
      {"by id descending", {{"sort", array({by("id", true)})}}, 1'000,
       [](const Written& a, const Written& b) { return a.id > b.id; }},
      {"full pages to the end, then an empty one", {{"sort", array({by("rank", true)})}}, 1'100, by_rank_desc},
      {"an offset skips on the first page", {{"offset", 10}}, 1'000, by_id, 10},
      {"filtered", {{"filter", condition("rank", "lt", 5)}, {"sort", array({by("rank", true)})}}, 1'000,
       by_rank_desc, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Written> expected;
    for (const Written& w : written_) {
      if (!c.rank_below || w.rank < *c.rank_below) expected.push_back(w);
    }
    std::sort(expected.begin(), expected.end(), c.order);
    expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(c.skipped));

    const Scan s = scan_all(c.query, c.limit);
    EXPECT_TRUE(s.ended);
    // A short last page ends the scan; a full one is followed by an empty one.
    EXPECT_EQ(s.pages, expected.size() / c.limit + 1);
    ASSERT_EQ(s.seen.size(), expected.size());
    std::size_t out_of_place = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      out_of_place += s.seen[i].id != expected[i].id || s.seen[i].rank != expected[i].rank ? 1 : 0;
    }
    EXPECT_EQ(out_of_place, 0u);
  }
}

TEST_F(ScrollScan, WhatCannotBeScrolledIsRefused) {
  EXPECT_EQ(scroll_->error(request("scan", "impressions", {{"query", object({{"random", true}})}})),
            "scan: \"random\" cannot be scrolled: the server's scroll continues after the last document's sort "
            "values, of which a random order has none (\"scan_cursor\": \"scroll\")");
  EXPECT_EQ(scroll_->error(request("scan", "impressions", {{"query", object({{"cursor", text("1000")}})}})),
            "scan: the cursor \"1000\" is an offset, but this handle scans by scroll token (\"scan_cursor\": "
            "\"scroll\"): start without a cursor and pass back each page's next_cursor");
}

}  // namespace
}  // namespace msp::e2e
