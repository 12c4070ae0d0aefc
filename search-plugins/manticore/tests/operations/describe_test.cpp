#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "operations/meta.h"
#include "operations/server_ops.h"
#include "support/root_of.h"

namespace msp::operations {
namespace {

constexpr std::string_view kOperations =
    R"(["describe","ping","ensure_schema","schema_status","upsert","patch","get","search","query","scan",)"
    R"("count","aggregate","delete","delete_by_query","truncate"])";
constexpr std::string_view kDatasets =
    R"(["resources","index_applications","login_audits","operation_logs","bot_requests","ai_call_logs",)"
    R"("search_logs","impressions","exposures","tg_messages","tg_contents","ad_exec_logs","ad_metrics",)"
    R"("kw_watch_keywords","kw_watch_chats","kw_watch_hits"])";

TEST(Meta, TextKeepsDeclarationOrder) {
  const std::string expected = std::string(R"({"engine":"manticore","name":"manticore","version":"0.1.0",)") +
                               R"("abi_version":1,"schema_version":1,"operations":)" + std::string(kOperations) +
                               R"(,"datasets":)" + std::string(kDatasets) + "}";
  EXPECT_EQ(meta_text(), expected);
  // The text is one JSON value that reads back to the describe result.
  auto parsed = json::parse(meta_text());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->root(), msp::testing::root_of(describe_document()));
}

TEST(Meta, DescribeListsTheSameMembersSorted) {
  const std::string expected = std::string(R"({"abi_version":1,"datasets":)") + std::string(kDatasets) +
                               R"(,"engine":"manticore","name":"manticore","operations":)" +
                               std::string(kOperations) + R"(,"schema_version":1,"version":"0.1.0"})";
  EXPECT_EQ(json::to_string(msp::testing::root_of(describe_document())), expected);
  auto described = describe();
  ASSERT_TRUE(described.has_value());
  const json::Value& root = described->root();
  EXPECT_EQ(json::to_string(root), expected);
  // Versions are unsigned integers, not doubles or texts.
  ASSERT_NE(root.find("abi_version"), nullptr);
  EXPECT_TRUE(root.find("abi_version")->is_unsigned());
  EXPECT_TRUE(root.find("schema_version")->is_unsigned());
}

}  // namespace
}  // namespace msp::operations
