// "ensure_schema" and "schema_status" against a server of their own, which
// starts without tables. The server's own DESCRIBE (raw SQL) and its query
// log are the witnesses.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "end_to_end/harness.h"
#include "json/reader.h"
#include "json/writer.h"

namespace msp::e2e {
namespace {

using catalog::FieldType;
using Columns = std::map<std::string, std::string>;  // name -> the server's type word

std::string server_type(FieldType type) {
  switch (type) {
    case FieldType::STRING: return "string";
    case FieldType::TEXT: return "text";
    case FieldType::INTEGER: return "uint";
    case FieldType::BIGINT: return "bigint";
    case FieldType::FLOAT: return "float";
    case FieldType::BOOL: return "bool";
    case FieldType::TIMESTAMP: return "timestamp";
    case FieldType::JSON: return "json";
    case FieldType::MULTI64: return "mva64";
    case FieldType::kCount: break;
  }
  return "?";
}

// What DESCRIBE must list for a dataset: id and every catalog column.
Columns catalog_columns(const catalog::DatasetSpec& dataset) {
  Columns out{{"id", "bigint"}};
  for (std::string_view name : catalog::column_names(dataset)) {
    out[std::string(name)] = server_type(catalog::field_type(dataset, name));
  }
  return out;
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    MSP_NEED_MANTICORE();
    ASSERT_TRUE(server_.start());
    plugin_ = std::make_unique<Plugin>(server_.plugin_config());
  }
  void TearDown() override { plugin_.reset(); }

  // The server's DESCRIBE of a table, as name -> type.
  Columns describe(std::string_view table) const {
    const msp::testing::HttpAnswer answer = server_.sql("DESCRIBE " + std::string(table));
    EXPECT_EQ(answer.status, 200) << answer.body << answer.error;
    Columns out;
    auto parsed = json::parse(answer.body);
    if (!parsed || !parsed->root().is_array() || parsed->root().as_array().empty()) return out;
    const Value rows = at(parsed->root().as_array()[0], {"data"});
    if (!rows.is_array()) return out;
    for (const Value& row : rows.as_array()) {
      out[std::string(at(row, {"Field"}).as_string())] = at(row, {"Type"}).as_string();
    }
    return out;
  }

  // The query log written since `mark` (a previous size).
  std::string log_since(std::size_t mark) const { return server_.query_log().substr(mark); }

  msp::testing::ManticoreServer server_;  // this suite's own: starts empty
  std::unique_ptr<Plugin> plugin_;
};

Value ok_answer() { return object({{"ok", true}}); }

TEST_F(Schema, EnsureSchemaCreatesEveryCatalogColumnAndARepeatChangesNothing) {
  ASSERT_EQ(plugin_->ok(request("ensure_schema", "all")), ok_answer());
  const std::string first = server_.query_log();
  EXPECT_EQ(occurrences(first, "CREATE TABLE IF NOT EXISTS "), 16u);
  EXPECT_EQ(occurrences(first, "ADD COLUMN"), 0u);
  for (const catalog::DatasetSpec& dataset : catalog::all_datasets()) {
    SCOPED_TRACE(dataset.name);
    EXPECT_EQ(describe(dataset.name), catalog_columns(dataset));
  }

  // Every selector of all datasets, and one dataset by name: described again,
  // nothing added.
  for (const std::string_view selector : {"all", "", "*", "impressions"}) {
    SCOPED_TRACE(selector);
    const std::size_t mark = server_.query_log().size();
    EXPECT_EQ(plugin_->ok(request("ensure_schema", selector)), ok_answer());
    const std::string log = log_since(mark);
    EXPECT_EQ(occurrences(log, "DESCRIBE "), selector == "impressions" ? 1u : 16u);
    EXPECT_EQ(occurrences(log, "ADD COLUMN"), 0u) << log;
  }
  for (const catalog::DatasetSpec& dataset : catalog::all_datasets()) {
    EXPECT_EQ(describe(dataset.name), catalog_columns(dataset)) << dataset.name;
  }

  // The full-text table carries its text options (min_word_len='1' is the
  // server's default, which SHOW CREATE TABLE leaves out).
  EXPECT_EQ(occurrences(first, "morphology='stem_en, stem_ru' charset_table='non_cjk' ngram_chars='cjk' "
                               "ngram_len='1' html_strip='1' min_word_len='1'"),
            1u);
  const msp::testing::HttpAnswer created = server_.sql("SHOW CREATE TABLE resources");
  for (const char* option :
       {"morphology='stem_en, stem_ru'", "charset_table='non_cjk'", "ngram_chars='cjk'", "ngram_len='1'", "html_strip='1'"}) {
    EXPECT_NE(created.body.find(option), std::string::npos) << option << " in " << created.body;
  }
}

TEST_F(Schema, EnsureSchemaAddsOnlyTheMissingColumnAndKeepsForeignOnes) {
  ASSERT_EQ(plugin_->ok(request("ensure_schema", "impressions")), ok_answer());
  ASSERT_EQ(server_.sql("ALTER TABLE impressions DROP COLUMN rank").status, 200);
  ASSERT_EQ(server_.sql("ALTER TABLE impressions ADD COLUMN extra STRING").status, 200);

  const std::size_t mark = server_.query_log().size();
  EXPECT_EQ(plugin_->ok(request("ensure_schema", "impressions")), ok_answer());
  const std::string log = log_since(mark);
  EXPECT_EQ(occurrences(log, "ADD COLUMN"), 1u) << log;
  EXPECT_EQ(occurrences(log, "ALTER TABLE impressions ADD COLUMN rank INTEGER"), 1u) << log;

  Columns expected = catalog_columns(**catalog::find_dataset("impressions"));
  expected["extra"] = "string";
  EXPECT_EQ(describe("impressions"), expected);
}

TEST_F(Schema, SchemaStatusReportsEachSelectedTable) {
  ASSERT_EQ(plugin_->ok(request("ensure_schema", "impressions")), ok_answer());
  const Value status = plugin_->ok(request("schema_status", "all"));
  ASSERT_TRUE(status.is_object()) << json::to_string(status);
  EXPECT_EQ(status.as_object().size(), 16u);
  for (const catalog::DatasetSpec& dataset : catalog::all_datasets()) {
    SCOPED_TRACE(dataset.name);
    const Value entry = at(status, {dataset.name});
    if (dataset.name == "impressions") {
      EXPECT_EQ(at(entry, {"exists"}), Value(true));
      Columns described;
      const Value rows = at(entry, {"description"});
      ASSERT_TRUE(rows.is_array());
      for (const Value& row : rows.as_array()) {
        described[std::string(at(row, {"Field"}).as_string())] = at(row, {"Type"}).as_string();
      }
      EXPECT_EQ(described, catalog_columns(dataset));
    } else {
      EXPECT_EQ(at(entry, {"exists"}), Value(false));
      EXPECT_EQ(at(entry, {"error"}), text("Manticore HTTP 500 Internal Server Error: {\"error\":\"no such table '" +
                                           std::string(dataset.name) + "'\"}"));
    }
  }

  ASSERT_EQ(plugin_->ok(request("ensure_schema", "all")), ok_answer());
  const Value one = plugin_->ok(request("schema_status", "kw_watch_hits"));
  ASSERT_TRUE(one.is_object());
  EXPECT_EQ(one.as_object().size(), 1u);
  EXPECT_EQ(at(one, {"kw_watch_hits", "exists"}), Value(true));
  EXPECT_EQ(plugin_->error(request("schema_status", "nope")), "unknown search dataset: nope");
}

}  // namespace
}  // namespace msp::e2e
