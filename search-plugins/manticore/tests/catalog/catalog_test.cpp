#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace msp::catalog {
namespace {

using Names = std::vector<std::string_view>;

Names names_of(std::span<const std::string_view> list) { return Names(list.begin(), list.end()); }

struct ExpectedShape {
  std::string_view name;
  std::size_t fields;
  std::string_view first;
  std::string_view last;
};

// Catalog order, field count (without id), first and last column.
const ExpectedShape kShapes[] = {
    {"resources", 65, "uuid", "tag_mids"},
    {"index_applications", 17, "uuid", "updated_at"},
    {"login_audits", 18, "uuid", "created_at"},
    {"operation_logs", 18, "uuid", "created_at"},
    {"bot_requests", 15, "uuid", "created_at"},
    {"ai_call_logs", 17, "uuid", "created_at"},
    {"search_logs", 17, "uuid", "created_at"},
    {"impressions", 9, "uuid", "created_at"},
    {"exposures", 16, "uuid", "created_at"},
    {"tg_messages", 16, "uuid", "created_at"},
    {"tg_contents", 12, "uuid", "created_at"},
    {"ad_exec_logs", 12, "uuid", "created_at"},
    {"ad_metrics", 15, "uuid", "created_at"},
    {"kw_watch_keywords", 9, "uuid", "updated_at"},
    {"kw_watch_chats", 11, "uuid", "updated_at"},
    {"kw_watch_hits", 18, "uuid", "created_at"},
};

TEST(Catalog, DatasetsInCatalogOrderWithTheirFieldCounts) {
  auto all = all_datasets();
  ASSERT_EQ(all.size(), std::size(kShapes));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(kShapes[i].name);
    EXPECT_EQ(all[i].name, kShapes[i].name);
    const Names columns = column_names(all[i]);
    ASSERT_EQ(columns.size(), kShapes[i].fields);
    EXPECT_EQ(columns.front(), kShapes[i].first);
    EXPECT_EQ(columns.back(), kShapes[i].last);
  }
}

TEST(Catalog, Invariants) {
  std::set<std::string> lowered_names;
  for (const DatasetSpec& dataset : all_datasets()) {
    SCOPED_TRACE(dataset.name);
    std::string lowered;
    for (char c : dataset.name) lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    EXPECT_TRUE(lowered_names.insert(lowered).second) << "dataset name twice";

    std::set<std::string_view> seen;
    std::size_t total = 0;
    for (FieldType type : kFieldTypes) {
      const FieldNames list = dataset.of(type);
      for (std::string_view field : list) {
        ++total;
        EXPECT_NE(field, "id");
        EXPECT_TRUE(seen.insert(field).second) << "field twice: " << field;
        for (char c : field) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << field;
      }
    }
    // With unique fields nothing is skipped, so every listed field is a column.
    EXPECT_EQ(column_names(dataset).size(), total);
  }
}

TEST(Catalog, ResourcesListsEveryTypeInOrder) {
  const DatasetSpec& resources = all_datasets()[0];
  EXPECT_EQ(resources.of(FieldType::STRING).size(), 25u);
  EXPECT_EQ(names_of(resources.of(FieldType::TEXT)), (Names{"title", "description"}));
  EXPECT_EQ(resources.of(FieldType::INTEGER).size(), 7u);
  EXPECT_EQ(resources.of(FieldType::BIGINT).size(), 10u);
  EXPECT_EQ(names_of(resources.of(FieldType::FLOAT)), (Names{"score", "quality_score", "ai_audit_confidence"}));
  EXPECT_EQ(names_of(resources.of(FieldType::BOOL)),
            (Names{"is_free", "search_indexable", "bot_in_chat", "bot_is_admin", "monitor_enabled"}));
  EXPECT_EQ(resources.of(FieldType::TIMESTAMP).size(), 7u);
  EXPECT_EQ(names_of(resources.of(FieldType::JSON)), (Names{"category_ids", "tag_ids", "tags", "platform_data"}));
  EXPECT_EQ(names_of(resources.of(FieldType::MULTI64)), (Names{"category_mids", "tag_mids"}));

  const Names columns = column_names(resources);
  EXPECT_EQ(Names(columns.begin(), columns.begin() + 3), (Names{"uuid", "resource_type", "url"}));
  // Strings first, then the full-text fields: column order is not member order.
  EXPECT_EQ(columns[24], "video_url");
  EXPECT_EQ(columns[25], "title");
  EXPECT_EQ(Names(columns.end() - 2, columns.end()), (Names{"category_mids", "tag_mids"}));
}

TEST(Catalog, ImpressionsColumns) {
  auto impressions = find_dataset("impressions");
  ASSERT_TRUE(impressions.has_value());
  EXPECT_EQ(column_names(**impressions), (Names{"uuid", "resource_id", "keyword", "source", "account_id", "kind",
                                                "rank", "tg_chat_id", "created_at"}));
}

TEST(Catalog, FindDataset) {
  auto resources = find_dataset("resources");
  ASSERT_TRUE(resources.has_value());
  EXPECT_EQ(*resources, &all_datasets()[0]);
  auto last = find_dataset("kw_watch_hits");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, &all_datasets()[15]);

  // Exact bytes only; the message carries the name as given.
  const std::pair<std::string_view, std::string_view> unknown[] = {
      {"Resources", "unknown search dataset: Resources"},
      {" resources", "unknown search dataset:  resources"},
      {"resources ", "unknown search dataset: resources "},
      {"", "unknown search dataset: "},
      {"all", "unknown search dataset: all"},
      {"*", "unknown search dataset: *"},
      {"resources\"x", "unknown search dataset: resources\"x"},
  };
  for (const auto& [name, message] : unknown) {
    auto found = find_dataset(name);
    ASSERT_FALSE(found.has_value()) << name;
    EXPECT_EQ(found.error().message, message);
  }
}

TEST(Catalog, SelectDatasets) {
  for (std::string_view selector : {"", "*", "all"}) {
    auto selected = select_datasets(selector);
    ASSERT_TRUE(selected.has_value()) << selector;
    ASSERT_EQ(selected->size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ((*selected)[i], &all_datasets()[i]);
  }
  auto one = select_datasets("tg_messages");
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front()->name, "tg_messages");

  for (std::string_view selector : {"ALL", "All", " all", "**", "nope"}) {
    auto selected = select_datasets(selector);
    ASSERT_FALSE(selected.has_value()) << selector;
    EXPECT_EQ(selected.error().message, "unknown search dataset: " + std::string(selector));
  }
}

TEST(Catalog, FieldType) {
  struct Case {
    std::string_view dataset;
    std::string_view field;
    FieldType type;
  };
  const Case cases[] = {
      {"resources", "score", FieldType::FLOAT},
      {"resources", "status", FieldType::STRING},
      {"bot_requests", "status", FieldType::INTEGER},
      {"resources", "tags", FieldType::JSON},
      {"exposures", "tags", FieldType::TEXT},
      {"resources", "title", FieldType::TEXT},
      {"resources", "member_count", FieldType::INTEGER},
      {"resources", "tg_chat_id", FieldType::BIGINT},
      {"resources", "is_free", FieldType::BOOL},
      {"resources", "created_at", FieldType::TIMESTAMP},
      {"resources", "tag_mids", FieldType::MULTI64},
      {"resources", "no_such_field", FieldType::STRING},
      {"resources", "id", FieldType::STRING},
      {"resources", "Score", FieldType::STRING},
  };
  for (const Case& c : cases) {
    auto dataset = find_dataset(c.dataset);
    ASSERT_TRUE(dataset.has_value());
    EXPECT_EQ(field_type(**dataset, c.field), c.type) << c.dataset << "." << c.field;
  }
}

TEST(Catalog, TypeWords) {
  const std::pair<FieldType, std::string_view> words[] = {
      {FieldType::STRING, "STRING"}, {FieldType::TEXT, "TEXT"},         {FieldType::INTEGER, "INTEGER"},
      {FieldType::BIGINT, "BIGINT"}, {FieldType::FLOAT, "FLOAT"},       {FieldType::BOOL, "BOOL"},
      {FieldType::TIMESTAMP, "TIMESTAMP"}, {FieldType::JSON, "JSON"},   {FieldType::MULTI64, "MULTI64"},
  };
  for (const auto& [type, word] : words) EXPECT_EQ(type_word(type), word);
}

// column_names keeps the first occurrence of a name that two lists share.
TEST(Catalog, ColumnNamesSkipsRepeatedNames) {
  constexpr std::string_view strings[] = {"a", "b"};
  constexpr std::string_view texts[] = {"b", "c"};
  constexpr std::string_view ints[] = {"a", "d", "d"};
  const DatasetSpec entry = make_dataset("made_up", {.string = strings, .text = texts, .integer = ints});
  EXPECT_EQ(column_names(entry), (Names{"a", "b", "c", "d"}));
  // The first typed list decides, strings fall through.
  EXPECT_EQ(field_type(entry, "b"), FieldType::TEXT);
  EXPECT_EQ(field_type(entry, "a"), FieldType::INTEGER);
  // declared_type tells a string field from a name the dataset lacks.
  EXPECT_EQ(declared_type(entry, "b"), FieldType::TEXT);
  EXPECT_EQ(declared_type(entry, "a"), FieldType::INTEGER);
  constexpr std::string_view only_strings[] = {"s"};
  const DatasetSpec plain = make_dataset("plain", {.string = only_strings, .integer = ints});
  EXPECT_EQ(declared_type(plain, "s"), FieldType::STRING);
  EXPECT_EQ(declared_type(plain, "zz"), std::nullopt);
  EXPECT_EQ(declared_type(plain, "S"), std::nullopt);
}

}  // namespace
}  // namespace msp::catalog
