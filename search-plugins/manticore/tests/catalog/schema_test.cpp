#include "catalog/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "support/root_of.h"

namespace msp::catalog {
namespace {

using Names = std::vector<std::string>;

const DatasetSpec& dataset(std::string_view name) {
  auto found = find_dataset(name);
  EXPECT_TRUE(found.has_value()) << name;
  return **found;
}

json::Document parse(std::string_view text) {
  auto read = json::parse(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? std::move(*read) : json::Document();
}

constexpr std::string_view kOptions =
    " morphology='stem_en, stem_ru' charset_table='non_cjk' ngram_chars='cjk' ngram_len='1' html_strip='1' "
    "min_word_len='1'";

TEST(Schema, CreateStatementOfImpressions) {
  EXPECT_EQ(create_table_statement(dataset("impressions")),
            "CREATE TABLE IF NOT EXISTS impressions (id BIGINT, uuid STRING, resource_id STRING, keyword STRING, "
            "source STRING, account_id STRING, kind STRING, rank INTEGER, tg_chat_id BIGINT, created_at TIMESTAMP)");
}

TEST(Schema, CreateStatementOfResourcesCarriesTheOptions) {
  const std::string sql = create_table_statement(dataset("resources"));
  EXPECT_EQ(kOptions.size(), 118u);
  EXPECT_EQ(sql.size(), 1545u);
  EXPECT_TRUE(sql.starts_with("CREATE TABLE IF NOT EXISTS resources (id BIGINT, uuid STRING, resource_type STRING, "));
  EXPECT_TRUE(sql.ends_with(std::string("category_mids MULTI64, tag_mids MULTI64)") + std::string(kOptions)));
  // One definition per column, id included.
  const std::string columns = sql.substr(sql.find('(') + 1, sql.find(')') - sql.find('(') - 1);
  std::size_t definitions = 1;
  for (std::size_t at = columns.find(", "); at != std::string::npos; at = columns.find(", ", at + 1)) ++definitions;
  EXPECT_EQ(definitions, 66u);
  // Every type word shows up where its fields are.
  for (std::string_view piece : {", title TEXT, description TEXT, member_count INTEGER", ", score FLOAT,",
                                 ", is_free BOOL,", ", published_at TIMESTAMP,", ", platform_data JSON, "}) {
    EXPECT_NE(sql.find(piece), std::string::npos) << piece;
  }
}

TEST(Schema, OnlyResourcesHasOptions) {
  for (const DatasetSpec& entry : all_datasets()) {
    const std::string sql = create_table_statement(entry);
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(sql.starts_with("CREATE TABLE IF NOT EXISTS " + std::string(entry.name) + " (id BIGINT, uuid STRING"));
    EXPECT_EQ(sql.ends_with(")"), entry.name != "resources");
  }
}

TEST(Schema, DescribeAndAddColumnStatements) {
  EXPECT_EQ(describe_statement(dataset("impressions")), "DESCRIBE impressions");
  EXPECT_EQ(add_column_statement(dataset("impressions"), "uuid"), "ALTER TABLE impressions ADD COLUMN uuid STRING");
  EXPECT_EQ(add_column_statement(dataset("impressions"), "created_at"),
            "ALTER TABLE impressions ADD COLUMN created_at TIMESTAMP");
  EXPECT_EQ(add_column_statement(dataset("resources"), "tag_mids"), "ALTER TABLE resources ADD COLUMN tag_mids MULTI64");
  EXPECT_EQ(add_column_statement(dataset("exposures"), "tags"), "ALTER TABLE exposures ADD COLUMN tags TEXT");
}

// The body of the real server's describe answer for "impressions".
constexpr std::string_view kRealDescribe = R"([{
"columns":[{"Field":{"type":"string"}},{"Type":{"type":"string"}},{"Properties":{"type":"string"}}],
"data":[
{"Field":"id","Type":"bigint","Properties":""},
{"Field":"uuid","Type":"string","Properties":""},
{"Field":"resource_id","Type":"string","Properties":""},
{"Field":"keyword","Type":"string","Properties":""},
{"Field":"source","Type":"string","Properties":""},
{"Field":"account_id","Type":"string","Properties":""},
{"Field":"kind","Type":"string","Properties":""},
{"Field":"rank","Type":"uint","Properties":""},
{"Field":"tg_chat_id","Type":"bigint","Properties":""},
{"Field":"created_at","Type":"timestamp","Properties":""}
],
"total":10,
"error":"",
"warning":""
}])";

TEST(Schema, ExistingColumns) {
  struct Case {
    std::string_view answer;
    Names columns;
  };
  const Case cases[] = {
      // The raw SQL endpoint's array of result sets: the first one is read.
      {kRealDescribe, {"id", "uuid", "resource_id", "keyword", "source", "account_id", "kind", "rank", "tg_chat_id",
                       "created_at"}},
      {R"([{"data":[{"Field":"a"}]},{"data":[{"Field":"b"}]}])", {"a"}},
      // An object answer is read as it is.
      {R"({"data":[{"Field":"uuid"},{"field":"kind"},{"Field":"UUID"}]})", {"uuid", "kind", "UUID"}},
      // "Field" wins over "field" even when it is not a string.
      {R"({"data":[{"Field":5,"field":"uuid"},{"Field":null,"field":"a"},{"field":"b","Field":"c"}]})", {"c"}},
      {R"({"data":[{"field":7},{"FIELD":"x"},"uuid",3,null,[{"Field":"y"}],{"Field":"z"}]})", {"z"}},
      {R"({"data":[]})", {}},
      {R"({"data":null})", {}},
      {R"({"data":{"Field":"uuid"}})", {}},
      {R"({"Data":[{"Field":"uuid"}]})", {}},
      {R"({})", {}},
      // No usable first result set.
      {R"([])", {}},
      {R"([[{"Field":"uuid"}]])", {}},
      {R"(["x",{"data":[{"Field":"uuid"}]}])", {}},
      {R"([{"total":0,"error":"","warning":""}])", {}},
      {R"("uuid")", {}},
      {R"(null)", {}},
      {R"(12)", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(existing_columns(msp::testing::root_of(parse(c.answer))), c.columns) << c.answer;
  }
}

TEST(Schema, DescribeResultSet) {
  const json::Document array = parse(R"([{"data":[1]},{"data":[2]}])");
  EXPECT_EQ(&describe_result_set(array.root()), &array.root().as_array()[0]);
  const json::Document object = parse(R"({"data":[1]})");
  EXPECT_EQ(&describe_result_set(object.root()), &object.root());
  const json::Document scalar = parse("3");
  EXPECT_EQ(&describe_result_set(scalar.root()), &scalar.root());
  // An array that holds no result set yields a value without members.
  for (std::string_view text : {"[]", "[1,{\"data\":[]}]", "[[]]"}) {
    EXPECT_FALSE(describe_result_set(msp::testing::root_of(parse(text))).is_object()) << text;
  }
}

TEST(Schema, ColumnExistsFoldsAsciiLettersOnly) {
  const Names existing = {"UUID", "Created_At", "caf\xc3\xa9", "k\xc3\x89y"};
  struct Case {
    std::string_view column;
    bool exists;
  };
  const Case cases[] = {
      {"uuid", true},       {"UUID", true},       {"created_at", true},    {"CREATED_AT", true},
      {"uuid ", false},     {"uui", false},       {"uuids", false},        {"caf\xc3\xa9", true},
      {"CAF\xc3\xa9", true}, {"caf\xc3\x89", false}, {"K\xc3\x89Y", true}, {"k\xc3\xa9y", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(column_exists(existing, c.column), c.exists) << c.column;
  EXPECT_FALSE(column_exists({}, "uuid"));
  // '@' and '[' sit next to the letters and must not fold onto '`' and '{'.
  EXPECT_FALSE(column_exists({"@"}, "`"));
  EXPECT_FALSE(column_exists({"["}, "{"));
}

}  // namespace
}  // namespace msp::catalog
