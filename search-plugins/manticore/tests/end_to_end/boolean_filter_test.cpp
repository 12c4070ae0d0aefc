// Filters on BOOL fields select the documents written with those values, in
// the read operations and in the writes by query. (The server refuses
// booleans in "equals"; the plugin then sends them as 1 and 0.)
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/harness.h"
#include "json/writer.h"

namespace msp::e2e {
namespace {

constexpr const char* kTable = "resources";
constexpr std::uint64_t kDocuments = 1200;
constexpr std::uint64_t kMarker = 100'000;  // a member_count no document has

bool is_free(std::uint64_t i) { return i % 3 == 0; }
bool bot_in_chat(std::uint64_t i) { return i % 2 == 0; }

using Keep = std::function<bool(std::uint64_t)>;

std::vector<std::string> ids_where(const Keep& keep) {
  std::vector<std::string> ids;
  for (std::uint64_t i = 1; i <= kDocuments; ++i) {
    if (keep(i)) ids.push_back(std::to_string(i));
  }
  return ids;
}

class BooleanFilters : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    empty(kTable);
    std::vector<Value> documents;
    for (std::uint64_t i = 1; i <= kDocuments; ++i) {
      documents.push_back(document(std::to_string(i), object({{"uuid", text("b-" + std::to_string(i))},
                                                              {"is_free", is_free(i)},
                                                              {"bot_in_chat", bot_in_chat(i)},
                                                              {"member_count", i}})));
    }
    upsert_all(plugin(), kTable, documents);
  }
};

TEST_F(BooleanFilters, SelectExactlyTheDocumentsWrittenWithThoseValues) {
  struct Case {
    const char* name;
    Value filter;
    Keep keep;
  };
  const std::vector<Case> cases = {
      {"eq true", condition("is_free", "eq", true), is_free},
      {"eq false", condition("is_free", "eq", false), [](std::uint64_t i) { return !is_free(i); }},
      {"contains true", condition("bot_in_chat", "contains", true), bot_in_chat},
      {"ne true", condition("is_free", "ne", true), [](std::uint64_t i) { return !is_free(i); }},
      {"ne false", condition("bot_in_chat", "ne", false), bot_in_chat},
      {"in [true]", condition("is_free", "in", array({true})), is_free},
      {"in [false]", condition("bot_in_chat", "in", array({false})), [](std::uint64_t i) { return !bot_in_chat(i); }},
      {"not_in [true]", condition("is_free", "not_in", array({true})), [](std::uint64_t i) { return !is_free(i); }},
      {"and of two", all_of({condition("is_free", "eq", true), condition("bot_in_chat", "eq", false)}),
       [](std::uint64_t i) { return is_free(i) && !bot_in_chat(i); }},
      {"or with not", any_of({negation(condition("is_free", "eq", false)), condition("member_count", "lt", 10)}),
       [](std::uint64_t i) { return is_free(i) || i < 10; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> expected = ids_where(c.keep);
    const Value page = plugin().ok(
        request("search", kTable, {{"query", object({{"filter", c.filter}, {"limit", kDocuments}, {"fields", strings({"uuid"})}})}}));
    EXPECT_EQ(ids_of(page), expected);
    EXPECT_EQ(count(plugin(), kTable, c.filter), expected.size());
  }
}

TEST_F(BooleanFilters, WritesByQueryChangeExactlyTheMatches) {
  const std::uint64_t free = ids_where(is_free).size();
  EXPECT_EQ(plugin().ok(request("patch", kTable,
                                {{"patch", object({{"member_count", kMarker}})},
                                 {"query", object({{"filter", condition("is_free", "eq", true)}})}})),
            object({{"table", text(kTable)}, {"updated", free}}));
  EXPECT_EQ(count(plugin(), kTable, condition("member_count", "eq", kMarker)), free);
  EXPECT_EQ(count(plugin(), kTable, all_of({condition("member_count", "eq", kMarker), condition("is_free", "eq", false)})),
            0u);
  EXPECT_EQ(plugin().ok(request("delete_by_query", kTable, {{"query", object({{"filter", condition("is_free", "ne", true)}})}})),
            object({{"deleted", kDocuments - free}, {"table", text(kTable)}}));
  EXPECT_EQ(count(plugin(), kTable), free);
  EXPECT_EQ(count(plugin(), kTable, condition("is_free", "eq", true)), free);
}

// The second try after the server's refusal of booleans in "equals" changes
// only the filter: the patch is stored as given, its booleans and "equals"
// keys included, and reads back byte for byte.
TEST_F(BooleanFilters, TheRetriedPatchStoresItsDocumentAsGiven) {
  const Value given = object({{"equals", object({{"flag", true}})}, {"list", array({true, false})}, {"n", 1}});
  const std::vector<std::string> free_ids = ids_where(is_free);
  EXPECT_EQ(plugin().ok(request("patch", kTable,
                                {{"patch", object({{"platform_data", given}})},
                                 {"query", object({{"filter", condition("is_free", "eq", true)}})}})),
            object({{"table", text(kTable)}, {"updated", free_ids.size()}}));
  for (const std::string& id : {free_ids.front(), free_ids.back()}) {
    const Value stored = at(plugin().ok(request("get", kTable, {{"id", text(id)}})), {"source", "platform_data"});
    EXPECT_EQ(json::to_string(stored), json::to_string(given)) << id;
  }
  EXPECT_EQ(at(plugin().ok(request("get", kTable, {{"id", "1"}})), {"source", "platform_data"}), Value());
}

}  // namespace
}  // namespace msp::e2e
