// "upsert" with "upsert_bulk" against a real server: thousands of documents
// of every column type in one request, so in several "/bulk" bodies, read
// back whole and compared with what the test wrote; written again with other
// values; a request whose second body the server refuses, where what is
// stored is compared with what the plugin reported written; and the
// command-line import through "/bulk" with several jobs.
#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "end_to_end/harness.h"
#include "json/writer.h"
#include "support/run_command.h"

namespace msp::e2e {
namespace {

using catalog::FieldType;

constexpr const char* kDataset = "resources";
constexpr std::uint64_t kDocuments = 4500;  // four bodies and a part of one

// The id text of document k: decimal, UUIDs and hashed texts.
std::string id_text(std::uint64_t k) {
  switch (k % 10) {
    case 7: return "550e8400-e29b-41d4-a716-" + std::string(12 - std::to_string(k).size(), '0') + std::to_string(k);
    case 8: return "doc:" + std::to_string(k);
    default: return std::to_string(k);
  }
}

// Every column of the dataset, a function of k, the column and `round`;
// floats exact in 32 bits, MULTI64 ascending (the server sorts them), texts
// without markup, strings with what a line must escape.
Value source_of(std::uint64_t k, std::uint64_t round) {
  const catalog::DatasetSpec& dataset = **catalog::find_dataset(kDataset);
  std::vector<Member> members;
  std::uint64_t column = 0;
  for (std::string_view name : catalog::column_names(dataset)) {
    const std::uint64_t v = k * 31 + ++column + round * 7;
    switch (catalog::field_type(dataset, name)) {
      case FieldType::STRING: {
        const std::string n = std::to_string(v);
        members.push_back({name, text(k % 5 == 0 ? "é \"q\"\n\\ 日本 " + n : "s" + n)});
        break;
      }
      case FieldType::TEXT: members.push_back({name, text("word" + std::to_string(v) + " cats")}); break;
      case FieldType::INTEGER: members.push_back({name, Value(k % 3 == 0 ? 4'000'000'000 + v : v)}); break;
      case FieldType::BIGINT:
        members.push_back({name, k % 2 == 0 ? Value(-static_cast<std::int64_t>(v * 1'000'003))
                                            : Value(std::uint64_t{9'007'199'254'740'993} + v)});
        break;
      case FieldType::FLOAT: members.push_back({name, Value(static_cast<double>(v) / 4.0 - 1000.0)}); break;
      case FieldType::BOOL: members.push_back({name, Value(v % 2 == 0)}); break;
      case FieldType::TIMESTAMP: members.push_back({name, Value(1'700'000'000 + v)}); break;
      case FieldType::JSON:
        members.push_back({name, object({{"k", Value(v)}, {"s", text("é\n" + std::to_string(v))}})});
        break;
      case FieldType::MULTI64: members.push_back({name, array({Value(v), Value(v + 1'000'000'000'000)})}); break;
      case FieldType::kCount: break;
    }
  }
  return object(members);
}

// The upsert request of documents first..last of `round`.
Value upsert_of(std::uint64_t first, std::uint64_t last, std::uint64_t round) {
  std::vector<Value> documents;
  for (std::uint64_t k = first; k <= last; ++k) documents.push_back(document(id_text(k), source_of(k, round)));
  return request("upsert", kDataset, {{"documents", array(documents)}});
}

// id (Manticore's, as decimal text) -> source, as the test wrote them.
std::map<std::string, std::string> written(std::uint64_t first, std::uint64_t last, std::uint64_t round) {
  std::map<std::string, std::string> out;
  for (std::uint64_t k = first; k <= last; ++k) {
    out[std::to_string(manticore_id(id_text(k)))] = json::to_string(source_of(k, round));
  }
  return out;
}

// Every stored document, read by "scan": id -> source.
std::map<std::string, std::string> stored(const Plugin& plugin) {
  std::map<std::string, std::string> out;
  Value cursor;
  do {
    std::vector<Member> query = {{"limit", 1000}};
    if (!cursor.is_null()) query.push_back({"cursor", cursor});
    const Value page = plugin.ok(request("scan", kDataset, {{"query", object(query)}}));
    if (page.is_null()) break;
    for (const Value& d : at(page, {"documents"}).as_array()) {
      out[std::string(at(d, {"id"}).as_string())] = json::to_string(at(d, {"source"}));
    }
    cursor = at(page, {"next_cursor"});
  } while (!cursor.is_null());
  return out;
}

class BulkUpsert : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string config = shared_server().plugin_config();
    config.back() = ',';  // {"url":...,"upsert_bulk":true}
    bulk_config_ = config + R"("upsert_bulk":true})";
    bulk_ = std::make_unique<Plugin>(bulk_config_);
    empty(kDataset);
  }
  void TearDown() override {
    bulk_.reset();
    EndToEnd::TearDown();
  }
  const Plugin& bulk() const { return *bulk_; }
  const std::string& bulk_config() const { return bulk_config_; }

 private:
  std::string bulk_config_;
  std::unique_ptr<Plugin> bulk_;
};

TEST_F(BulkUpsert, EveryDocumentIsStoredAsWritten) {
  EXPECT_EQ(bulk().ok(upsert_of(1, kDocuments, 0)), object({{"replaced", kDocuments}}));
  EXPECT_EQ(stored(plugin()), written(1, kDocuments, 0));

  // Written again, the first half with other values: replaced, not added.
  EXPECT_EQ(bulk().ok(upsert_of(1, kDocuments / 2, 1)), object({{"replaced", kDocuments / 2}}));
  std::map<std::string, std::string> expected = written(kDocuments / 2 + 1, kDocuments, 0);
  expected.merge(written(1, kDocuments / 2, 1));
  EXPECT_EQ(stored(plugin()), expected);
}

// Document 1,500 names a column the table lacks, which the plugin passes on
// and the server refuses with the whole of its body, the second: the first
// 1,000 documents are written, nothing after them.
TEST_F(BulkUpsert, RefusedBodyLeavesWhatThePluginReported) {
  constexpr std::uint64_t kCount = 2500;
  constexpr std::uint64_t kFaulty = 1500;
  std::vector<Value> documents;
  for (std::uint64_t k = 1; k <= kCount; ++k) {
    const Value source = source_of(k, 0);
    std::vector<Member> members(source.as_object().members().begin(), source.as_object().members().end());
    if (k == kFaulty) members.push_back({"no_such_column", 1});
    documents.push_back(document(id_text(k), object(members)));
  }
  const std::string error = bulk().error(request("upsert", kDataset, {{"documents", array(documents)}}));
  std::smatch reported;
  const std::regex form("^upsert: ([0-9]+) of 2500 documents written for certain; ");
  ASSERT_TRUE(std::regex_search(error, reported, form))
      << error;
  EXPECT_NE(error.find("Manticore HTTP 500 Internal Server Error: "), std::string::npos) << error;
  EXPECT_NE(error.find("no_such_column"), std::string::npos) << error;
  const std::uint64_t k = std::stoull(reported[1]);
  EXPECT_EQ(k, 1000u);
  // The first k are stored as written; the rest of the failing body is
  // discarded and the body after it was not sent.
  EXPECT_EQ(stored(plugin()), written(1, k, 0));
}

// The lines an export would write, imported in batches of a body each, four
// at a time.
TEST_F(BulkUpsert, ImportWithJobsStoresEveryDocument) {
  std::string input;
  for (std::uint64_t k = 1; k <= kDocuments; ++k) {
    input += json::to_string(object({{"id", text(id_text(k))}, {"source", source_of(k, 0)}})) + "\n";
  }
  using msp::testing::shell_quoted;
  const msp::testing::Outcome imported = msp::testing::run_command(
      shell_quoted(MSP_HOST_PROGRAM) + " --config " + shell_quoted(bulk_config()) +
          " import resources --batch-size 1000 --jobs 4",
      input);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(std::regex_match(imported.err, std::regex("search-plugin: imported 4500 documents into resources in "
                                                        "[0-9]+\\.[0-9]{3} s\n")))
      << imported.err;
  EXPECT_EQ(stored(plugin()), written(1, kDocuments, 0));
}

}  // namespace
}  // namespace msp::e2e
