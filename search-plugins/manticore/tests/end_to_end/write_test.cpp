// "patch", "delete", "delete_by_query" and "truncate" on 1,000 impressions,
// and the filter parts that select everything or nothing on writes: after
// each write the test counts what remains or what changed.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/harness.h"
#include "json/writer.h"

namespace msp::e2e {
namespace {

constexpr std::uint64_t kImpressions = 1000;
constexpr const char* kTable = "impressions";
constexpr std::uint64_t kMarker = 100'000;  // a rank no impression has

struct Impression {
  std::uint64_t id;
  std::string kind;
  std::uint64_t rank;
  std::int64_t tg_chat_id;
};

// Everything follows from the id, so a test can work out what a filter should hit without asking
// the server. Id 10 is a "reel" of rank 10 in chat -1000000000003. Over ids 1 to 1000 each kind
// occurs 250 times and each rank from 0 to 99 ten times.
Impression impression(std::uint64_t i) {
  static const char* const kKinds[] = {"post", "story", "reel", "ad"};
  // Without the cast the subtraction would be unsigned, and the braces do not allow narrowing that
  // to tg_chat_id.
  return {i, kKinds[i % 4], i % 100, -1'000'000'000'000 - static_cast<std::int64_t>(i % 7)};
}

// The uuid is derived from the id as well, which lets a test name the value it expects, such as
// "imp-10".
Value impression_document(std::uint64_t i) {
  const Impression m = impression(i);
  return document(std::to_string(i), object({{"uuid", text("imp-" + std::to_string(i))},
                                             {"kind", text(m.kind)},
                                             {"rank", m.rank},
                                             {"tg_chat_id", m.tg_chat_id},
                                             {"created_at", 1'700'000'000 + i}}));
}

using Keep = bool (*)(const Impression&);

// The expected side of each comparison: the ids, ascending, whose impression passes `keep`. The
// rule has to say in C++ what the filter sent to the server says; rank < 10 gives 100 ids.
std::vector<std::uint64_t> selected(Keep keep) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 1; i <= kImpressions; ++i) {
    if (keep(impression(i))) out.push_back(i);
  }
  return out;
}

// Each test starts from the full set of impressions and may change it freely, since SetUp loads
// the table again.
class Writes : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    // A skip or a fatal failure inside the base SetUp returns only from that function, so without
    // this check the load would still run.
    if (IsSkipped() || HasFatalFailure()) return;
    reload();
  }

  void reload() const {
    empty(kTable);
    rewrite(selected([](const Impression&) { return true; }));
  }

  // Writes whole documents under their own ids. That brings back deleted ones and also undoes a
  // patch, as the marker in rank is replaced by the impression's own rank.
  void rewrite(const std::vector<std::uint64_t>& ids) const {
    std::vector<Value> documents;
    for (std::uint64_t i : ids) documents.push_back(impression_document(i));
    upsert_all(plugin(), kTable, documents);
  }

  // Loaded ranks end at 99, so a document with the marker is one that a patch has changed.
  std::uint64_t marked() const { return count(plugin(), kTable, condition("rank", "eq", kMarker)); }

  Value patch_where(const Value& filter) const {
    return plugin().ok(request("patch", kTable,
                               {{"patch", object({{"rank", kMarker}})}, {"query", object({{"filter", filter}})}}));
  }
};

TEST_F(Writes, PatchById) {
  EXPECT_EQ(plugin().ok(request("patch", kTable, {{"id", "10"}, {"patch", object({{"rank", kMarker}, {"kind", "patched"}})}})),
            object({{"id", 10}, {"result", "updated"}, {"table", text(kTable)}}));
  const Value got = plugin().ok(request("get", kTable, {{"id", "10"}}));
  EXPECT_EQ(at(got, {"source", "rank"}), Value(kMarker));
  EXPECT_EQ(at(got, {"source", "kind"}), Value("patched"));
  // The uuid was not in the patch; finding it intact shows that the other fields survive.
  EXPECT_EQ(at(got, {"source", "uuid"}), Value("imp-10"));
  EXPECT_EQ(marked(), 1u);
  // An id that is not there changes nothing.
  EXPECT_EQ(plugin().ok(request("patch", kTable, {{"id", "5000"}, {"patch", object({{"rank", kMarker}})}})),
            object({{"id", 5000}, {"result", "noop"}, {"table", text(kTable)}}));
  // The count stays the same, so patching an unknown id did not create a document either.
  EXPECT_EQ(count(plugin(), kTable), kImpressions);
}

TEST_F(Writes, PatchByQueryChangesEveryMatch) {
  const std::uint64_t posts = selected([](const Impression& m) { return m.kind == "post"; }).size();
  EXPECT_EQ(patch_where(condition("kind", "eq", "post")), object({{"table", text(kTable)}, {"updated", posts}}));
  EXPECT_EQ(marked(), posts);
  // Together with the count above this pins down which documents changed: 250 carry the marker and
  // 250 posts carry it, so no other kind was touched.
  EXPECT_EQ(count(plugin(), kTable, all_of({condition("kind", "eq", "post"), condition("rank", "eq", kMarker)})), posts);
  // A query without a filter changes every document.
  EXPECT_EQ(plugin().ok(request("patch", kTable, {{"patch", object({{"rank", kMarker}})}, {"query", object({})}})),
            object({{"table", text(kTable)}, {"updated", kImpressions}}));
  // The 250 posts already held the marker from the first patch, and the answer still counts them
  // as updated.
  EXPECT_EQ(marked(), kImpressions);
}

TEST_F(Writes, DeleteById) {
  EXPECT_EQ(plugin().ok(request("delete", kTable, {{"id", "5"}})),
            object({{"found", true}, {"id", 5}, {"result", "deleted"}, {"table", text(kTable)}}));
  EXPECT_EQ(plugin().ok(request("get", kTable, {{"id", "5"}})), Value());
  EXPECT_EQ(count(plugin(), kTable), kImpressions - 1);
  EXPECT_EQ(plugin().ok(request("delete", kTable, {{"id", "5"}})),
            object({{"found", false}, {"id", 5}, {"result", "not found"}, {"table", text(kTable)}}));
  // The second delete of the same id is answered as not found and takes nothing more away.
  EXPECT_EQ(count(plugin(), kTable), kImpressions - 1);
}

TEST_F(Writes, DeleteByQueryRemovesEveryMatchAndNothingElse) {
  const std::uint64_t low = selected([](const Impression& m) { return m.rank < 10; }).size();
  EXPECT_EQ(plugin().ok(request("delete_by_query", kTable, {{"query", object({{"filter", condition("rank", "lt", 10)}})}})),
            object({{"deleted", low}, {"table", text(kTable)}}));
  // Both counts are needed: this one shows that no more than the 100 matches went, the next that
  // the matches are the ones that went.
  EXPECT_EQ(count(plugin(), kTable), kImpressions - low);
  EXPECT_EQ(count(plugin(), kTable, condition("rank", "lt", 10)), 0u);
  // Without a query every document goes.
  EXPECT_EQ(plugin().ok(request("delete_by_query", kTable)),
            object({{"deleted", kImpressions - low}, {"table", text(kTable)}}));
  EXPECT_EQ(count(plugin(), kTable), 0u);
}

TEST_F(Writes, TruncateEmptiesTheTable) {
  EXPECT_EQ(plugin().ok(request("truncate", kTable)), array({object({{"error", ""}, {"total", 0}, {"warning", ""}})}));
  EXPECT_EQ(count(plugin(), kTable), 0u);
  // An unknown table is an error, not an empty success.
  EXPECT_EQ(plugin().error(request("truncate", "nope")), "unknown search dataset: nope");
}

// The server reads an empty "in" list, an empty "should" and must_not around
// whole-table parts as "every document"; on writes the plugin folds such parts
// away first. Each case runs as "delete_by_query" and as "patch" by query.
TEST_F(Writes, PartsThatSelectEverythingOrNothing) {
  // A filter beside the rule it must amount to. `keep` is a plain function pointer, so the lambdas
  // in the table cannot capture anything.
  struct Case {
    const char* name;
    Value filter;
    Keep keep;
  };
  const Keep everything = [](const Impression&) { return true; };
  const Keep nothing = [](const Impression&) { return false; };
  const Value post = condition("kind", "eq", "post");
  const std::vector<Case> cases = {
      {"in with an empty list", condition("kind", "in", array({})), nothing},
      {"not_in with an empty list", condition("kind", "not_in", array({})), everything},
      {"or without clauses", any_of({}), nothing},
      {"and without clauses", all_of({}), everything},
      {"match_all", match_all(), everything},
      {"not match_all", negation(match_all()), nothing},
      {"match on no field", match({}, "post"), nothing},
      {"not of an empty in", negation(condition("kind", "in", array({}))), everything},
      {"not of an empty and", negation(all_of({})), nothing},
      {"and with an empty or", all_of({post, any_of({})}), nothing},
      {"or with match_all", any_of({post, match_all()}), everything},
      {"or with an empty in", any_of({post, condition("kind", "in", array({}))}),
       [](const Impression& m) { return m.kind == "post"; }},
      {"and with an empty not_in", all_of({post, condition("kind", "not_in", array({}))}),
       [](const Impression& m) { return m.kind == "post"; }},
      {"not of an or with an empty in", negation(any_of({post, condition("kind", "in", array({}))})),
       [](const Impression& m) { return m.kind != "post"; }},
      {"and with not match_all", all_of({negation(match_all()), post}), nothing},
      {"or of nothing and a range", any_of({negation(condition("kind", "not_in", array({}))), condition("rank", "lt", 10)}),
       [](const Impression& m) { return m.rank < 10; }},
  };
  // Every case needs the full, unmarked table, so the loop repairs it after the delete and again
  // after the patch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint64_t> hit = selected(c.keep);

    const Value deleted = plugin().ok(request("delete_by_query", kTable, {{"query", object({{"filter", c.filter}})}}));
    EXPECT_EQ(at(deleted, {"deleted"}), Value(hit.size())) << json::to_string(deleted);
    // Kept in a variable because it decides two things: whether the test fails here, and how the
    // table is repaired.
    const bool delete_ok = count(plugin(), kTable) == kImpressions - hit.size();
    EXPECT_TRUE(delete_ok) << "remaining " << count(plugin(), kTable) << ", expected " << kImpressions - hit.size();
    // If the right number went, writing back the expected ids is enough. If not, it is unknown
    // which documents are missing, so the whole table is loaded again and the next step is not
    // judged on leftovers.
    delete_ok ? rewrite(hit) : reload();

    const Value patched = patch_where(c.filter);
    EXPECT_EQ(at(patched, {"updated"}), Value(hit.size())) << json::to_string(patched);
    const bool patch_ok = marked() == hit.size();
    EXPECT_TRUE(patch_ok) << "changed " << marked() << ", expected " << hit.size();
    patch_ok ? rewrite(hit) : reload();
    // Fatal, because every later count would be wrong on an incomplete table.
    ASSERT_EQ(count(plugin(), kTable), kImpressions);
  }
}

}  // namespace
}  // namespace msp::e2e
