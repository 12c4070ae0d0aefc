// "search", "query", "scan" and "count" over the 3,000-message corpus: every
// filter operator and kind, nesting, full-text match, sorting, random order,
// source fields, offsets and cursors.
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/corpus.h"
#include "json/writer.h"

namespace msp::e2e {
namespace {

Value search_request(const char* operation, std::vector<Member> query) {
  return request(operation, kCorpus, {{"query", object(query)}});
}

// Models a page limit on the expected side: 3,000 ids cut to 1,000 keep the leading 1,000, and a
// shorter list comes back unchanged.
std::vector<std::string> first(std::vector<std::string> ids, std::size_t n) {
  if (ids.size() > n) ids.resize(n);
  return ids;
}

// The tests here send nothing but reads, so they leave the corpus as they found it and do not
// depend on their order.
class Search : public Corpus {};

TEST_F(Search, EachFilterSelectsWhatItSays) {
  for (const FilterCase& c : filter_cases()) {
    SCOPED_TRACE(c.name);
    // The expected ids come from running the case's C++ predicate over the messages in memory, so
    // the server's filter is checked against an independent reading of the same condition.
    const std::vector<std::string> expected = ids_where(c.keep);
    ASSERT_FALSE(expected.empty()) << "a case must select something";
    EXPECT_EQ(count(plugin(), kCorpus, c.filter), expected.size());
    const Value page = plugin().ok(search_request("search", {{"filter", c.filter}, {"limit", 1000}}));
    EXPECT_EQ(ids_of(page), first(expected, 1000));
    // The total counts the matches before the limit, so it is compared with the full list and not
    // with the cut one.
    EXPECT_EQ(at(page, {"total"}), Value(expected.size()));
    // "search" hands out no cursor even when more documents match than the page holds; continuing
    // by cursor is tested with "scan".
    EXPECT_EQ(at(page, {"next_cursor"}), Value());
    EXPECT_EQ(at(page, {"hits"}), at(page, {"documents"}));
  }
}

TEST_F(Search, DocumentsCarryTheirWholeSource) {
  const Value page = plugin().ok(search_request("search", {{"filter", condition("id", "in", array({7, 1234}))}}));
  const Value documents = at(page, {"documents"});
  ASSERT_TRUE(documents.is_array());
  ASSERT_EQ(documents.as_array().size(), 2u);
  // Ids start at 1 and messages() at index 0, so id 7 is element 6 and id 1234 is element 1233. No
  // sort is given, so the documents are expected in ascending id order.
  EXPECT_EQ(at(documents.as_array()[0], {"source"}), messages()[6].source());
  EXPECT_EQ(at(documents.as_array()[1], {"source"}), messages()[1233].source());
}

TEST_F(Search, QueryIsTheSameOperation) {
  for (const FilterCase& c : filter_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<Member> query = {{"filter", c.filter}, {"limit", 20}, {"offset", 3}};
    // The whole answers are compared, so total, cursor and both document lists must agree, not
    // just the ids.
    EXPECT_EQ(plugin().ok(search_request("query", query)), plugin().ok(search_request("search", query)));
  }
}

// The server closes the connection after every error answer without saying
// so; the next request of the same handle must still be served.
TEST_F(Search, ARequestRightAfterAnErrorAnswerIsServed) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    EXPECT_NE(plugin().error(search_request("search", {{"filter", condition("no_such_column", "eq", 1)}})), "");
    EXPECT_EQ(count(plugin(), kCorpus), kMessages);
  }
}

TEST_F(Search, CountIgnoresPaging) {
  EXPECT_EQ(count(plugin(), kCorpus), kMessages);
  // Were paging applied, at most 5 could be counted; the answer must still be the full corpus.
  const Value answer = plugin().ok(search_request("count", {{"limit", 5}, {"offset", 10}}));
  EXPECT_EQ(answer, object({{"count", kMessages}}));
}

TEST_F(Search, SortKeysOrderTheResults) {
  using Less = std::function<bool(const Message&, const Message&)>;
  struct Case {
    const char* name;
    Value filter;
    Predicate keep;
    Value sort;
    // Must be a strict ordering, as std::stable_sort requires. It may leave out a final ascending
    // id, which the stable sort supplies, but a descending id has to be spelled out: within one
    // chat, id 30 then comes before id 20.
    Less less;
  };
  const std::vector<Case> cases = {
      {"integer descending, then id", condition("chat_type", "eq", "group"),
       [](const Message& m) { return m.chat_type == "group"; }, array({by("text_len", true), by("id")}),
       [](const Message& a, const Message& b) { return a.text_len > b.text_len; }},
      {"negative chat ids ascending, then id descending", condition("link_count", "eq", 3),
       [](const Message& m) { return m.link_count == 3; }, array({by("tg_chat_id"), by("id", true)}),
       [](const Message& a, const Message& b) {
         return a.tg_chat_id != b.tg_chat_id ? a.tg_chat_id < b.tg_chat_id : a.id > b.id;
       }},
      {"string descending, then timestamp", condition("quality_flag", "eq", "spam"),
       [](const Message& m) { return m.quality_flag == "spam"; }, array({by("content_type", true), by("posted_at")}),
       [](const Message& a, const Message& b) {
         return a.content_type != b.content_type ? a.content_type > b.content_type : a.posted_at < b.posted_at;
       }},
      {"no sort keys: ascending id", condition("content", "like", "alpha"),
       [](const Message& m) { return m.has_word("alpha"); }, array({}),
       [](const Message& a, const Message& b) { return a.id < b.id; }},
      {"id descending", match_all(), [](const Message&) { return true; }, array({by("id", true)}),
       [](const Message& a, const Message& b) { return a.id > b.id; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pointers into messages(), so sorting moves no messages and leaves the shared list in its own
    // order.
    std::vector<const Message*> expected;
    for (const Message& m : messages()) {
      if (c.keep(m)) expected.push_back(&m);
    }
    // Messages come in ascending id order, so a stable sort breaks ties by id.
    std::stable_sort(expected.begin(), expected.end(), [&](const Message* a, const Message* b) { return c.less(*a, *b); });
    const Value page = plugin().ok(search_request("search", {{"filter", c.filter}, {"sort", c.sort}, {"limit", 1000}}));
    EXPECT_EQ(ids_of(page), first(ids_of(expected), 1000));
  }
}

TEST_F(Search, RandomOrderGivesTheSameDocumentsInAnotherOrder) {
  const Value filter = condition("link_count", "eq", 3);
  const std::vector<std::string> expected = ids_where([](const Message& m) { return m.link_count == 3; });
  // The sort list is ignored when random is set.
  const Value page = plugin().ok(
      search_request("search", {{"filter", filter}, {"random", true}, {"sort", array({by("id")})}, {"limit", 1000}}));
  std::vector<std::string> got = ids_of(page);
  EXPECT_NE(got, expected) << "300 documents in ascending order by chance";
  // Ids are texts, so they are compared as numbers: as plain strings "10" would come before "9"
  // and the result would not line up with `expected`. Equality after sorting shows that no
  // document was lost or repeated.
  std::sort(got.begin(), got.end(), [](const std::string& a, const std::string& b) { return std::stoull(a) < std::stoull(b); });
  EXPECT_EQ(got, expected);
}

TEST_F(Search, FieldsSelectTheSourceMembers) {
  const Value page = plugin().ok(search_request(
      "search", {{"filter", condition("id", "lte", 20)}, {"fields", strings({"chat_type", "text_len"})}}));
  const Value documents = at(page, {"documents"});
  ASSERT_TRUE(documents.is_array());
  // No limit is sent, so this also relies on the default page holding at least 20 documents.
  ASSERT_EQ(documents.as_array().size(), 20u);
  for (std::size_t k = 0; k < 20; ++k) {
    const Message& m = messages()[k];
    // Compares the whole source object, so a member that was not asked for fails the test as much
    // as a missing one.
    EXPECT_EQ(at(documents.as_array()[k], {"source"}), object({{"chat_type", text(m.chat_type)}, {"text_len", m.text_len}}));
  }
}

TEST_F(Search, OffsetsAndCursorsPickThePage) {
  // A cursor is the decimal text of the number of documents to skip, so "40" with limit 10 gives
  // ids 41 to 50. Ids run from 1 without gaps, which makes the first id of a page its offset plus
  // one.
  struct Case {
    std::uint64_t offset;
    std::optional<std::string> cursor;
    std::uint64_t limit;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, 10, decimal_range(1, 10)},
      {990, std::nullopt, 10, decimal_range(991, 1000)},
      {995, std::nullopt, 5, decimal_range(996, 1000)},
      {5, "40", 10, decimal_range(41, 50)},                // the cursor wins
      {5, "abc", 10, decimal_range(6, 15)},                // not a number: the offset counts
      {0, std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " cursor " + c.cursor.value_or("-"));
    std::vector<Member> query = {{"offset", c.offset}, {"limit", c.limit}};
    if (c.cursor) query.push_back({"cursor", text(*c.cursor)});
    const Value page = plugin().ok(search_request("search", query));
    EXPECT_EQ(ids_of(page), c.expected);
    // The total stays that of the corpus for every case, including limit 0, where no document is
    // returned.
    EXPECT_EQ(at(page, {"total"}), Value(kMessages));
  }
}

// Pages through "scan" by its cursor; the ids in the order seen.
std::vector<std::string> scan_all(const Plugin& plugin, const Value& filter, std::uint64_t limit, std::size_t& pages) {
  std::vector<std::string> seen;
  std::optional<std::string> cursor;
  // The bound keeps a cursor that never ends from hanging the test. Running into it leaves `pages`
  // at 101 after the increment below, which matches no expected count.
  for (pages = 0; pages < 100; ++pages) {
    std::vector<Member> query = {{"filter", filter}, {"limit", limit}};
    if (cursor) query.push_back({"cursor", text(*cursor)});
    const Value page = plugin.ok(search_request("scan", query));
    const std::vector<std::string> ids = ids_of(page);
    seen.insert(seen.end(), ids.begin(), ids.end());
    const Value next = at(page, {"next_cursor"});
    // The cursor counts documents from the start of the scan, not within the page: with limit 100,
    // the third full page must answer "300". A full page must carry one even when nothing follows,
    // since the scan cannot tell yet.
    if (ids.size() == limit) {
      EXPECT_EQ(next, text(std::to_string(seen.size()))) << "a full page continues where it ended";
    }
    if (next.is_null()) break;
    cursor = std::string(next.as_string());
  }
  // The break skips the loop's own increment, so the last page is added here: a scan that ends on
  // its first page leaves 0 in the loop and reports 1.
  ++pages;
  return seen;
}

TEST_F(Search, ScanPagesByItsCursorUntilExhausted) {
  struct Case {
    const char* name;
    Value filter;
    Predicate keep;
    std::uint64_t limit;
    std::size_t pages;
  };
  // With limit 100, 700 documents fill seven pages. The seventh is full and so answers cursor
  // "700", and the eighth comes back empty without a cursor, which gives 8 pages. With limit 1000,
  // 999 documents make one short page that ends at once.
  const std::vector<Case> cases = {
      {"last page short", condition("chat_type", "eq", "group"), [](const Message& m) { return m.chat_type == "group"; },
       100, 8},
      {"exact multiple: an empty page ends it", condition("id", "lte", 700), [](const Message& m) { return m.id <= 700; },
       100, 8},
      {"one page", condition("id", "lte", 999), [](const Message& m) { return m.id <= 999; }, 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t pages = 0;
    const std::vector<std::string> seen = scan_all(plugin(), c.filter, c.limit, pages);
    EXPECT_EQ(seen, ids_where(c.keep)) << "each document once, in id order";
    EXPECT_EQ(pages, c.pages);
  }
}

// Deep pages: the server keeps only 1,000 matches unless the body asks for
// more ("max_matches"). (Needs the search-body mend in src/translate.)
TEST_F(Search, ScanBeyondAThousandMatchesSeesEachDocumentOnce) {
  std::size_t pages = 0;
  // 2,500 documents at 1,000 a page come as 1,000, 1,000 and 500. The second and third requests
  // carry the cursors "1000" and "2000" and so reach past the first thousand matches.
  const std::vector<std::string> seen = scan_all(plugin(), condition("id", "lte", 2500), 1000, pages);
  EXPECT_EQ(seen.size(), 2500u);
  // Checked apart from the full comparison below so that a repeated document is reported as such,
  // not just as two long lists that differ.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size()) << "a document seen twice";
  EXPECT_EQ(seen, decimal_range(1, 2500));
  EXPECT_EQ(pages, 3u);
}

TEST_F(Search, PageBeyondAThousandMatches) {
  // The server has to keep at least 1,510 matches to fill this page, the 1,500 skipped and the 10
  // returned. This takes the plain offset of "search" past the limit that the scan above passes by
  // cursor.
  const Value page = plugin().ok(search_request("search", {{"offset", 1500}, {"limit", 10}, {"sort", array({by("id")})}}));
  EXPECT_EQ(ids_of(page), decimal_range(1501, 1510));
  EXPECT_EQ(at(page, {"total"}), Value(kMessages));
}

}  // namespace
}  // namespace msp::e2e
