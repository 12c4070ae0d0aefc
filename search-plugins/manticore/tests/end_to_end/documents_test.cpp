// "upsert" and "get": every column type written and read back, document ids
// through the id mapping, replacement, and the ids that map to 0.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "end_to_end/harness.h"
#include "json/writer.h"

namespace msp::e2e {
namespace {

using catalog::FieldType;

// Writes documents through the plugin's "upsert" and reads them back with "get", comparing what
// returns with what was sent. Each test calls empty on its dataset first, because the later counts
// and lookups of absent ids hold only if no rows remain from elsewhere. Requests are built as JSON
// values: plugin().ok yields the data of a successful answer, plugin().error the text of a refused
// one. Expected ids come from manticore_id or a literal, and answers carry them as decimal text.
class Documents : public EndToEnd {};

// The integers are chosen to expose narrowing: 4,000,000,000 overflows a signed 32-bit integer,
// -5,000,000,000 any 32-bit one, and 9,007,199,254,740,993 is 2^53 + 1, which a double cannot
// hold.
TEST_F(Documents, EveryColumnTypeRoundTrips) {
  empty("resources");
  // Floats exact in 32 bits; the MULTI64 values unsorted (they come back sorted).
  const Value written = object({
      {"uuid", "u-1"},
      {"title", "My cat sleeps"},
      {"description", "<b>Cats</b> like warm places."},
      {"member_count", Value(std::uint64_t{4'000'000'000})},
      {"kd_score", Value(std::int64_t{-5'000'000'000})},
      {"price_cents", Value(std::uint64_t{9'007'199'254'740'993})},
      {"tg_chat_id", Value(std::int64_t{-1'001'234'567'890})},
      {"score", 1.5},
      {"quality_score", -0.25},
      {"is_free", true},
      {"published_at", 1'700'000'000},
      {"tags", object({{"a", array({1, 2})}, {"b", "x"}})},
      {"category_ids", array({3, 1, 2})},
      {"category_mids", array({30, 10, 20})},
  });
  const std::string id = "550e8400-e29b-41d4-a716-446655440000";
  ASSERT_EQ(plugin().ok(request("upsert", "resources", {{"documents", array({document(id, written)})}})),
            object({{"replaced", 1}}));

  // The expectation walks the catalog's columns rather than the written keys, so a column left out
  // of the document must still come back, holding the unset value of its type.
  std::vector<Member> expected;
  const catalog::DatasetSpec& resources = **catalog::find_dataset("resources");
  for (std::string_view name : catalog::column_names(resources)) {
    const Value* given = written.find(name);
    expected.push_back({name, given != nullptr ? *given : unset_value(catalog::field_type(resources, name))});
  }
  expected.push_back({"category_mids", array({10, 20, 30})});  // the later key wins

  const Value got = plugin().ok(request("get", "resources", {{"id", text(id)}}));
  // The id is compared as a string; at this size a JSON reader that uses doubles would lose its
  // last digits.
  EXPECT_EQ(at(got, {"id"}), Value("2816513823274696704"));
  EXPECT_EQ(at(got, {"source"}), object(expected)) << json::to_string(got);
  // This score sits beside "id" and "source" in the answer and is not the score column, which was
  // written as 1.5 and is compared inside "source".
  EXPECT_TRUE(at(got, {"score"}).is_double()) << json::to_string(got);
}

TEST_F(Documents, IdsGoThroughTheIdMapping) {
  empty("impressions");
  // The decimal ids straddle the 32-bit edge (2^32 - 1, 2^32, 2^32 + 1) and reach 2^63 - 1; the
  // rest are signed, zero-padded, UUID and free-text forms.
  const std::vector<std::string> ids = {
      "1", "+7", "0042", "4294967295", "4294967296", "4294967297", "9223372036854775807",
      "550e8400-e29b-41d4-a716-446655440000", "6BA7B8109DAD11D180B400C04FD430C8",
      "-1001234567890", "-5", "abc", "chat:-100123",
  };
  std::vector<Value> documents;
  std::set<std::uint64_t> mapped;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // Two ids sharing a number would overwrite each other and upset the count below, so the set's
    // size is checked before anything is sent.
    mapped.insert(manticore_id(ids[k]));
    // Every document gets its own chat id, falling by one per index: -1001234567890 for k = 0,
    // -1001234567891 for k = 1. A lookup that lands on another row therefore shows.
    const auto chat = static_cast<std::int64_t>(-1'001'234'567'890 - static_cast<std::int64_t>(k));
    documents.push_back(document(ids[k], object({{"uuid", text(ids[k])}, {"tg_chat_id", Value(chat)}})));
  }
  ASSERT_EQ(mapped.size(), ids.size()) << "the table's ids must map to distinct numbers";
  upsert_all(plugin(), "impressions", documents);
  EXPECT_EQ(count(plugin(), "impressions"), ids.size());

  for (std::size_t k = 0; k < ids.size(); ++k) {
    SCOPED_TRACE(ids[k]);
    const std::string number = std::to_string(manticore_id(ids[k]));
    const Value got = plugin().ok(request("get", "impressions", {{"id", text(ids[k])}}));
    EXPECT_EQ(at(got, {"id"}), text(number));
    EXPECT_EQ(at(got, {"source", "uuid"}), text(ids[k]));
    EXPECT_EQ(at(got, {"source", "tg_chat_id"}), at(documents[k], {"source", "tg_chat_id"}));
    // The number read back finds the same document.
    EXPECT_EQ(plugin().ok(request("get", "impressions", {{"id", text(number)}})), got);
  }
  // A missing document is a successful answer with null data, not an error.
  for (const char* absent : {"2", "999999", "-6", "00000000-0000-0000-0000-0000000000ff", "xyz"}) {
    EXPECT_EQ(plugin().ok(request("get", "impressions", {{"id", text(absent)}})), Value()) << absent;
  }
}

TEST_F(Documents, UpsertReplacesTheWholeDocument) {
  empty("impressions");
  upsert_all(plugin(), "impressions", {document("5", object({{"uuid", "a"}, {"rank", 3}, {"kind", "post"}}))});
  // "+5" and "5" name the same row, so this replaces the first document. Its rank 3 and kind
  // "post" must not survive: both read back as unset values, 0 and "".
  upsert_all(plugin(), "impressions", {document("+5", object({{"uuid", "b"}}))});
  const Value got = plugin().ok(request("get", "impressions", {{"id", "5"}}));
  EXPECT_EQ(at(got, {"source", "uuid"}), Value("b"));
  EXPECT_EQ(at(got, {"source", "rank"}), Value(0));
  EXPECT_EQ(at(got, {"source", "kind"}), Value(""));
  EXPECT_EQ(count(plugin(), "impressions"), 1u);
}

TEST_F(Documents, ThousandsOfDocumentsInOneRequest) {
  empty("impressions");
  std::vector<Value> documents;
  for (int i = 1; i <= 3000; ++i) {
    documents.push_back(document(std::to_string(i), object({{"uuid", text("i-" + std::to_string(i))}, {"rank", i}})));
  }
  // Sent as one request, so a single "replaced" figure has to account for all 3000 documents.
  ASSERT_EQ(plugin().ok(request("upsert", "impressions", {{"documents", array(documents)}})),
            object({{"replaced", 3000}}));
  EXPECT_EQ(count(plugin(), "impressions"), 3000u);
  EXPECT_EQ(at(plugin().ok(request("get", "impressions", {{"id", "2999"}})), {"source", "uuid"}), Value("i-2999"));
}

// The server gives a document written with id 0 an id of its own choosing, so
// the plugin refuses such ids before sending anything. (Needs the upsert
// mend in src/operations.)
TEST_F(Documents, UpsertRefusesIdsThatMapToZero) {
  empty("impressions");
  for (const char* id : {"0", "+0", "000"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(plugin().error(request("upsert", "impressions", {{"documents", array({document(id, object({{"uuid", "z"}}))})}})),
              "upsert requires document ids other than 0");
    // The error text alone would not prove that nothing was stored; the table began empty, so any
    // row counted here would come from a refused upsert.
    EXPECT_EQ(count(plugin(), "impressions"), 0u);
  }
}

}  // namespace
}  // namespace msp::e2e
