// Which values each column type keeps as given, on replace and on update, as
// measured on the server (docs/datasets.md), and the refusal's message.
#include "catalog/stored_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"

namespace msp::catalog {
namespace {

const DatasetSpec& resources() { return **find_dataset("resources"); }

// The refusal for {"field": value} in "resources", if any.
std::optional<std::string> check(const std::string& field, const std::string& value, WriteKind kind) {
  const auto doc = json::parse(R"({")" + field + R"(":)" + value + "}");
  EXPECT_TRUE(doc.has_value()) << value;
  return doc ? unfaithful_member(resources(), doc->root(), kind) : std::nullopt;
}

struct Case {
  const char* value;
  bool on_replace;  // kept as given by "/replace"
  bool on_update;   // kept as given by "/update"
};

void expect(const char* field, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(!check(field, c.value, WriteKind::replace), c.on_replace) << field << " replace " << c.value;
    EXPECT_EQ(!check(field, c.value, WriteKind::update), c.on_update) << field << " update " << c.value;
  }
}

// Every type takes null: the column's empty value on replace; an update
// refuses it by itself.
TEST(StoredValue, NullPassesEverywhere) {
  for (const char* field : {"title", "uuid", "member_count", "price_cents", "score", "is_free", "created_at",
                            "tags", "tag_mids"}) {
    EXPECT_EQ(check(field, "null", WriteKind::replace), std::nullopt) << field;
    EXPECT_EQ(check(field, "null", WriteKind::update), std::nullopt) << field;
  }
}

TEST(StoredValue, Texts) {
  for (const char* field : {"title", "uuid"}) {
    expect(field, {
                      {R"("abc")", true, true},
                      {R"("")", true, true},
                      {R"("12")", true, true},
                      {R"("\u00e9\n\"x")", true, true},
                      {R"("a\u0000b")", false, false},  // cut at the NUL
                      {"12", false, false},
                      {"true", false, false},
                      {R"(["a"])", false, false},  // stored as the text ["a"]
                      {R"({"a":1})", false, false},
                  });
  }
}

TEST(StoredValue, UnsignedThirtyTwoBitColumns) {
  for (const char* field : {"member_count", "created_at"}) {
    expect(field, {
                      {"0", true, true},
                      {"1700000000", true, true},
                      {"4294967295", true, true},
                      {"4294967296", false, false},  // wraps to 0
                      {"-1", false, false},          // wraps to 4294967295
                      {"-5", false, false},
                      {"5.0", true, false},  // an update stores the float's bits
                      {"-0.0", true, false},
                      {"16777216.0", true, false},
                      {"16777217.0", false, false},  // through a float: 16777216
                      {"2147483520.0", true, false},
                      {"2147483647.0", false, false},
                      {"4294967296.0", false, false},
                      {"-3.0", false, false},
                      {"1.9", false, false},
                      {"true", false, false},
                      {R"("12")", false, false},
                      {R"("2024-01-01")", false, false},
                      {"[1]", false, false},
                      {"{}", false, false},
                  });
  }
}

TEST(StoredValue, Bigint) {
  expect("price_cents", {
                            {"-9223372036854775808", true, true},
                            {"-1", true, true},
                            {"4294967297", true, true},
                            {"9223372036854775806", true, true},
                            {"9223372036854775807", true, false},  // an update wraps it
                            {"9223372036854775808", false, false},
                            {"18446744073709551615", false, false},
                            {"5.0", true, true},
                            {"-3.0", true, true},
                            {"4294967296.0", true, true},
                            {"1e18", false, false},  // through a float: 999999984306749440
                            {"1e20", false, false},
                            {"1.9", false, false},
                            {"false", false, false},
                            {R"("12")", false, false},
                            {"[]", false, false},
                        });
}

TEST(StoredValue, Float) {
  expect("score", {
                      {"1.9", true, true},
                      {"-1.5", true, true},
                      {"0.1", true, true},
                      {"1e-50", true, true},
                      {"3.4028234663852886e38", true, true},
                      {"-3.4028234663852886e38", true, true},
                      {"3.4028235677973366e38", false, false},  // rounds to an infinite float
                      {"1e39", false, false},
                      {"-5", true, true},
                      {"9223372036854775807", true, true},
                      {"9223372036854775808", false, true},  // replace wraps it first
                      {"18446744073709551615", false, true},
                      {"true", false, false},
                      {R"("1.5")", false, false},
                      {"[1.5]", false, false},
                  });
}

TEST(StoredValue, Bool) {
  expect("is_free", {
                        {"true", true, true},
                        {"false", true, true},
                        {"0", false, false},
                        {"1", false, false},
                        {"1.0", false, false},
                        {R"("true")", false, false},
                        {"[true]", false, false},
                    });
}

TEST(StoredValue, Multi64) {
  expect("tag_mids", {
                         {"[]", true, true},
                         {"[1,2]", true, true},
                         {"[2,1,2]", true, true},  // kept as the set [1,2]
                         {"[-1]", true, true},
                         {"[-9223372036854775808]", true, true},
                         {"[9223372036854775806]", true, true},
                         {"[9223372036854775807]", false, false},
                         {"[18446744073709551615]", false, false},
                         {"[5.0]", true, false},
                         {"[16777217.0]", true, false},
                         {"[1.5]", false, false},
                         {"[1e20]", false, false},
                         {R"(["3"])", false, false},
                         {"[true]", false, false},
                         {"[null]", false, false},
                         {"1", false, false},
                         {R"("1,2")", false, false},
                         {R"({"a":1})", false, false},
                     });
}

TEST(StoredValue, Json) {
  expect("tags", {
                     {"[]", true, true},
                     {"{}", true, true},
                     {R"(["a",1,null,true])", true, true},
                     {R"({"a":{"b":[1,[2,"x"]]}})", true, true},
                     {R"({"a":-9223372036854775808,"b":9223372036854775807})", true, true},
                     {R"({"a":1.5,"b":0.1,"c":123456.5,"d":5.0,"e":1e300,"f":-1e23})", true, true},
                     {R"({"a":0.0,"b":-0.000001})", true, true},
                     {R"({"a":1e16,"b":1e24,"c":1e25,"d":3.5e38})", true, true},
                     // Scalars are stored as null; a text is parsed as JSON.
                     {"1", false, false},
                     {"true", false, false},
                     {R"("[1,2]")", false, false},
                     // Integers from 2^63 become doubles.
                     {R"({"a":9223372036854775808})", false, false},
                     {"[18446744073709551615]", false, false},
                     // Doubles are shown with six decimals, or six digits from 1e25.
                     {R"({"a":0.1234567})", false, false},
                     {R"({"a":1e-7})", false, false},
                     {R"({"a":123456789.123456789})", false, false},
                     {R"({"a":1.2345678e39})", false, false},
                     // -0.0 is stored as the integer 0: the sign is lost.
                     {R"({"a":-0.0})", false, false},
                     {"[1,[-0.0]]", false, false},
                     {R"({"a":-1e-7})", false, false},
                     // Longer than 31 characters in fixed notation: the answer breaks.
                     {R"({"a":-1e24})", false, false},
                     {R"({"a":9.5e24})", false, false},
                     // Texts and keys end at a NUL.
                     {R"({"a":"x\u0000y"})", false, false},
                     {R"({"x\u0000y":1})", false, false},
                 });
}

TEST(StoredValue, TheMessageNamesFieldTypeAndValue) {
  EXPECT_EQ(check("rank", "-5", WriteKind::replace), std::nullopt);  // not a field of resources
  const auto impressions = find_dataset("impressions");
  ASSERT_TRUE(impressions.has_value());
  const auto doc = json::parse(R"({"kind":"post","rank":-5,"tg_chat_id":-5,"zzz":-5})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(unfaithful_member(**impressions, doc->root(), WriteKind::replace),
            "field `rank` of type INTEGER cannot hold -5");
  EXPECT_EQ(check("created_at", R"("12")", WriteKind::replace), "field `created_at` of type TIMESTAMP cannot hold \"12\"");
  EXPECT_EQ(check("score", "1e39", WriteKind::update), "field `score` of type FLOAT cannot hold 1e+39");
  EXPECT_EQ(check("tag_mids", "[1,1.5]", WriteKind::replace), "field `tag_mids` of type MULTI64 cannot hold [1,1.5]");
  // For a JSON column, the part that would change.
  EXPECT_EQ(check("tags", R"({"a":[1,{"b":18446744073709551615}]})", WriteKind::replace),
            "field `tags` of type JSON cannot hold 18446744073709551615");
  EXPECT_EQ(check("tags", R"({"a":[-0.0]})", WriteKind::update), "field `tags` of type JSON cannot hold -0.0");
  // The first offending member in key order; unknown names and non-object
  // documents pass.
  EXPECT_EQ(check("is_free", R"(1,"ad_count":-1)", WriteKind::replace), "field `ad_count` of type INTEGER cannot hold -1");
  EXPECT_EQ(check("no_such_field", R"("x","other":-1)", WriteKind::replace), std::nullopt);
  for (const char* doc_text : {"[1,2]", "-5", "null"}) {
    const auto other = json::parse(doc_text);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(unfaithful_member(resources(), other->root(), WriteKind::replace), std::nullopt) << doc_text;
  }
}

}  // namespace
}  // namespace msp::catalog
