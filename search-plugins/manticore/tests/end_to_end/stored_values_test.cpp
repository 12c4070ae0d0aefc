// Values that hold on the server: for every column type of "resources", each
// value "upsert" or "patch" accepts reads back as written, and each it refuses
// leaves nothing behind. Expected values come from what the test wrote: the
// value itself, its 32-bit float for FLOAT, the sorted set for MULTI64, and
// the column's empty value for null.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "end_to_end/harness.h"
#include "json/reader.h"
#include "json/writer.h"

namespace msp::e2e {
namespace {

using catalog::FieldType;

constexpr const char* kTable = "resources";

// A value of the test from its JSON text.
Value parsed(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? values().import(doc->root()) : Value();
}

// Equal numbers, whatever their kinds (5.0 reads back as 5).
bool same_number(const Value& a, const Value& b) {
  struct Integer {
    bool negative;
    std::uint64_t magnitude;
  };
  const auto integer = [](const Value& v) -> std::optional<Integer> {
    if (v.is_unsigned()) return Integer{false, v.as_unsigned()};
    if (v.is_signed()) {
      const std::int64_t i = v.as_signed();
      return i < 0 ? Integer{true, 0 - static_cast<std::uint64_t>(i)} : Integer{false, static_cast<std::uint64_t>(i)};
    }
    return std::nullopt;
  };
  const auto x = integer(a);
  const auto y = integer(b);
  if (x && y) return x->negative == y->negative && x->magnitude == y->magnitude;
  // The sign of a zero counts: -0.0 read back as 0 is a change.
  return a.is_number() && b.is_number() && a.to_double() == b.to_double() &&
         std::signbit(a.to_double()) == std::signbit(b.to_double());
}

// Deep equality with numbers compared by value.
bool same_json(const Value& a, const Value& b) {
  if (a.is_number() || b.is_number()) return same_number(a, b);
  if (a.is_array() && b.is_array()) {
    const auto x = a.as_array();
    const auto y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same_json(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    const auto x = a.as_object();
    const auto y = b.as_object();
    if (x.size() != y.size()) return false;
    for (const Member& m : x) {
      const Value* other = y.find(m.key);
      if (other == nullptr || !same_json(m.value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// Whether `got` is what a column of `type` holds after `sent` was written.
bool reads_back(FieldType type, const Value& sent, const Value& got) {
  if (sent.is_null()) return got == unset_value(type);
  switch (type) {
    case FieldType::FLOAT:
      return got.is_number() && static_cast<float>(got.to_double()) == static_cast<float>(sent.to_double());
    case FieldType::MULTI64: {
      std::vector<Value> set(sent.as_array().begin(), sent.as_array().end());
      std::sort(set.begin(), set.end(), [](const Value& a, const Value& b) { return a.to_double() < b.to_double(); });
      set.erase(std::unique(set.begin(), set.end(), same_number), set.end());
      return same_json(array(set), got);
    }
    default:
      return same_json(sent, got);
  }
}

struct Written {
  const char* field;
  const char* value;  // JSON text
  bool held;          // the plugin accepts it
};

// Values of every column type around its edges; `held` as measured.
const std::vector<Written>& replace_cases() {
  static const std::vector<Written> cases = {
      {"title", R"("My cat sleeps")", true},   {"title", "null", true},         {"title", "12", false},
      {"title", R"(["a"])", false},            {"title", R"("a\u0000b")", false},
      {"uuid", R"("u-1")", true},              {"uuid", R"("12")", true},       {"uuid", "12", false},
      {"uuid", "true", false},                 {"uuid", R"({"a":1})", false},
      {"member_count", "0", true},             {"member_count", "4294967295", true},
      {"member_count", "5.0", true},           {"member_count", "16777216.0", true},
      {"member_count", "null", true},          {"member_count", "-5", false},
      {"member_count", "4294967296", false},   {"member_count", "1.9", false},
      {"member_count", "16777217.0", false},   {"member_count", R"("12")", false},
      {"member_count", "true", false},
      {"created_at", "1700000000", true},      {"created_at", "1700000000.0", true},
      {"created_at", "-1", false},             {"created_at", R"("2024-01-01")", false},
      {"created_at", "4294967297", false},
      {"price_cents", "-9223372036854775808", true}, {"price_cents", "9223372036854775807", true},
      {"price_cents", "9007199254740993", true},     {"price_cents", "-3.0", true},
      {"price_cents", "4294967296.0", true},         {"price_cents", "9223372036854775808", false},
      {"price_cents", "18446744073709551615", false}, {"price_cents", "1e18", false},
      {"price_cents", "1.9", false},                  {"price_cents", R"("-5")", false},
      {"score", "1.9", true},                  {"score", "-1.5", true},         {"score", "0.1", true},
      {"score", "16777217", true},             {"score", "-9223372036854775808", true},
      {"score", "3.4028234663852886e38", true}, {"score", "null", true},
      {"score", "9223372036854775808", false}, {"score", "1e39", false},      {"score", R"("0x10")", false},
      {"score", "false", false},
      {"is_free", "true", true},               {"is_free", "false", true},      {"is_free", "null", true},
      {"is_free", "1", false},                 {"is_free", "0", false},         {"is_free", R"("true")", false},
      {"tag_mids", "[2,1,2]", true},           {"tag_mids", "[-1,9223372036854775806]", true},
      {"tag_mids", "[-9223372036854775808]", true}, {"tag_mids", "[5.0]", true},
      {"tag_mids", "[]", true},                {"tag_mids", "null", true},      {"tag_mids", "[1.5]", false},
      {"tag_mids", "[9223372036854775807]", false}, {"tag_mids", "[1e20]", false},
      {"tag_mids", R"(["3"])", false},         {"tag_mids", "7", false},
      {"tags", R"({"a":[1,{"b":"x"}],"c":null,"d":true})", true},
      {"tags", R"([1,"a",null,-9223372036854775808,9223372036854775807])", true},
      {"tags", R"({"a":1.5,"b":0.1,"c":123456.5,"d":5.0,"e":1e300,"f":-1e23,"g":1e24})", true},
      {"tags", "[]", true},                    {"tags", "{}", true},            {"tags", "null", true},
      {"tags", "12", false},                   {"tags", R"("[1,2]")", false},   {"tags", "true", false},
      {"tags", R"({"a":9223372036854775808})", false}, {"tags", R"({"a":0.1234567})", false},
      {"tags", R"({"a":1e-7})", false},        {"tags", R"({"a":1.2345678e39})", false},
      {"tags", R"({"a":-1e24})", false},       {"tags", R"({"a":"x\u0000y"})", false},
      {"tags", R"({"a":0.0,"b":-0.000001})", true}, {"tags", R"({"a":-0.0})", false},
      {"tags", R"([1,[-0.0]])", false},
  };
  return cases;
}

class StoredValues : public EndToEnd {};

TEST_F(StoredValues, UpsertKeepsWhatItAcceptsAndRefusesTheRest) {
  empty(kTable);
  const catalog::DatasetSpec& resources = **catalog::find_dataset(kTable);
  std::uint64_t id = 1000;
  std::uint64_t stored = 0;
  for (const Written& c : replace_cases()) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value);
    const std::string doc_id = std::to_string(++id);
    const Value value = parsed(c.value);
    const Value write = request("upsert", kTable, {{"documents", array({document(doc_id, object({{c.field, value}}))})}});
    const FieldType type = catalog::field_type(resources, c.field);
    if (c.held) {
      ASSERT_EQ(plugin().ok(write), object({{"replaced", 1}}));
      ++stored;
      const Value got = at(plugin().ok(request("get", kTable, {{"id", text(doc_id)}})), {"source", c.field});
      EXPECT_TRUE(reads_back(type, value, got)) << "read back " << json::to_string(got);
    } else {
      const std::string error = plugin().error(write);
      EXPECT_EQ(error.rfind(std::string("field `") + c.field + "` of type " + std::string(catalog::type_word(type)) +
                                " cannot hold ",
                            0),
                0u)
          << error;
      EXPECT_EQ(plugin().ok(request("get", kTable, {{"id", text(doc_id)}})), Value());
    }
  }
  EXPECT_EQ(count(plugin(), kTable), stored);
}

// A patch goes through "/update", which converts some values unlike
// "/replace": doubles into INTEGER and TIMESTAMP, BIGINT 2^63-1.
TEST_F(StoredValues, PatchKeepsWhatItAcceptsAndRefusesTheRest) {
  empty(kTable);
  const catalog::DatasetSpec& resources = **catalog::find_dataset(kTable);
  const Value original = object({{"uuid", "p"},
                                 {"member_count", 7},
                                 {"created_at", 1'700'000'000},
                                 {"price_cents", 42},
                                 {"score", 2.5},
                                 {"is_free", true},
                                 {"tag_mids", array({3})},
                                 {"tags", object({{"k", 1}})}});
  upsert_all(plugin(), kTable, {document("1", original)});
  const std::vector<Written> cases = {
      {"member_count", "4294967295", true},    {"member_count", "0", true},       {"member_count", "5.0", false},
      {"member_count", "-1", false},           {"created_at", "1700000001", true}, {"created_at", "1700000000.0", false},
      {"price_cents", "-9223372036854775808", true}, {"price_cents", "9223372036854775806", true},
      {"price_cents", "5.0", true},            {"price_cents", "9223372036854775807", false},
      {"price_cents", "1e18", false},          {"score", "18446744073709551615", true}, {"score", "-0.75", true},
      {"score", "1e39", false},                {"is_free", "false", true},        {"is_free", "1", false},
      {"tag_mids", "[9,8]", true},             {"tag_mids", "[1.5]", false},      {"tags", R"({"b":[1,"x"]})", true},
      {"tags", R"({"b":0.1234567})", false},   {"tags", R"({"b":-0.0})", false},  {"uuid", R"("q")", true},
      {"uuid", "5", false},
  };
  for (const char* by : {"id", "query"}) {
    for (const Written& c : cases) {
      SCOPED_TRACE(std::string("by ") + by + ": " + c.field + " = " + c.value);
      const Value before = at(plugin().ok(request("get", kTable, {{"id", "1"}})), {"source", c.field});
      const Value value = parsed(c.value);
      const Value patch =
          std::string_view(by) == "id"
              ? request("patch", kTable, {{"id", "1"}, {"patch", object({{c.field, value}})}})
              : request("patch", kTable, {{"patch", object({{c.field, value}})},
                                          {"query", object({{"filter", condition("uuid", "in", array({"p", "q"}))}})}});
      if (c.held) {
        plugin().ok(patch);
        const Value got = at(plugin().ok(request("get", kTable, {{"id", "1"}})), {"source", c.field});
        EXPECT_TRUE(reads_back(catalog::field_type(resources, c.field), value, got)) << "read back " << json::to_string(got);
      } else {
        EXPECT_EQ(plugin().error(patch).rfind(std::string("field `") + c.field + "`", 0), 0u);
        EXPECT_EQ(at(plugin().ok(request("get", kTable, {{"id", "1"}})), {"source", c.field}), before);
      }
    }
  }
}

}  // namespace
}  // namespace msp::e2e
