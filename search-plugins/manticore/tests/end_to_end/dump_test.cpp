// The command-line host's export and import against real servers: a dataset
// of every column type copied from one server to an empty second one through
// `export | import`, compared with what the test wrote; a filtered export; a
// malformed line that stops an import before its batch is sent; and --trace
// of a search on a server with authentication, its one exchange and no
// credential.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "end_to_end/harness.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/manticore_server.h"
#include "support/run_command.h"

namespace msp::e2e {
namespace {

using catalog::FieldType;
using msp::testing::ManticoreServer;
using msp::testing::Outcome;
using msp::testing::shell_quoted;

constexpr const char* kDataset = "resources";
constexpr std::uint64_t kDocuments = 5000;

Outcome host(const ManticoreServer& server, const std::string& arguments, const std::string& input = "") {
  return msp::testing::run_command(
      shell_quoted(MSP_HOST_PROGRAM) + " --config " + shell_quoted(server.plugin_config()) + " " + arguments, input);
}

// The id text of document k: decimal mostly, then UUIDs, texts that are
// hashed, and the largest decimal ids upsert takes (just below 2^63).
std::string id_text(std::uint64_t k) {
  switch (k % 10) {
    case 7: {
      char uuid[64];
      std::snprintf(uuid, sizeof uuid, "550e8400-e29b-41d4-a716-%012llx", static_cast<unsigned long long>(k));
      return uuid;
    }
    case 8: return "doc:" + std::to_string(k);
    case 9: return std::to_string(9'223'372'036'854'775'807ULL - k);
    default: return std::to_string(k);
  }
}

// Every column of the dataset, each value a function of k and the column;
// floats exact in 32 bits, MULTI64 ascending (the server sorts them), texts
// without markup (the table strips HTML).
Value source_of(std::uint64_t k) {
  const catalog::DatasetSpec& dataset = **catalog::find_dataset(kDataset);
  std::vector<Member> members;
  std::uint64_t column = 0;
  for (std::string_view name : catalog::column_names(dataset)) {
    ++column;
    const std::uint64_t v = k * 31 + column;
    switch (catalog::field_type(dataset, name)) {
      case FieldType::STRING:
        members.push_back({name, text(k % 5 == 0 ? "é \"q\" \\ 日本 " + std::to_string(v) : "s" + std::to_string(v))});
        break;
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
        members.push_back({name, object({{"k", Value(v)}, {"list", array({Value(v), "x"})}, {"s", text("é" + std::to_string(v))}})});
        break;
      case FieldType::MULTI64: members.push_back({name, array({Value(v), Value(v + 1'000'000'000'000)})}); break;
      case FieldType::kCount: break;
    }
  }
  return object(members);
}

// id (Manticore's, as decimal text) -> source, of every document written.
std::map<std::string, std::string> expected_documents(std::uint64_t first, std::uint64_t last) {
  std::map<std::string, std::string> out;
  for (std::uint64_t k = first; k <= last; ++k) out[std::to_string(manticore_id(id_text(k)))] = json::to_string(source_of(k));
  return out;
}

// Every document of the dataset, read through the plugin's own "scan" by
// cursor (not the export's paging): id -> source.
std::map<std::string, std::string> stored_documents(const Plugin& plugin) {
  std::map<std::string, std::string> out;
  Value cursor;
  while (true) {
    std::vector<Member> query = {{"limit", 1000}};
    if (!cursor.is_null()) query.push_back({"cursor", cursor});
    const Value page = plugin.ok(request("scan", kDataset, {{"query", object(query)}}));
    if (page.is_null()) break;
    for (const Value& d : at(page, {"documents"}).as_array()) {
      out[std::string(at(d, {"id"}).as_string())] = json::to_string(at(d, {"source"}));
    }
    cursor = at(page, {"next_cursor"});
    if (cursor.is_null()) break;
  }
  return out;
}

// The exported lines read back: id -> source.
std::map<std::string, std::string> exported_documents(const std::string& out) {
  std::map<std::string, std::string> got;
  for (const std::string& line : msp::testing::lines(out)) {
    auto parsed = json::parse(line);
    if (!parsed) {
      ADD_FAILURE() << parsed.error().message << ": " << line;
      continue;
    }
    EXPECT_EQ(parsed->root().as_object().size(), 2u) << line;  // "id" and "source" only
    got[std::string(at(parsed->root(), {"id"}).as_string())] = json::to_string(at(parsed->root(), {"source"}));
  }
  return got;
}

class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    MSP_NEED_MANTICORE();
    destination_.with_auth("alice", "secret1");
    ASSERT_TRUE(source_.start());
    ASSERT_TRUE(destination_.start());
    from_ = std::make_unique<Plugin>(source_.plugin_config());
    to_ = std::make_unique<Plugin>(destination_.plugin_config());
    for (const Plugin* p : {from_.get(), to_.get()}) {
      ASSERT_EQ(p->ok(request("ensure_schema", kDataset)), object({{"ok", true}}));
    }
  }
  void TearDown() override {
    from_.reset();
    to_.reset();
  }

  ManticoreServer source_, destination_;
  std::unique_ptr<Plugin> from_, to_;
};

TEST_F(Dump, ExportThenImportCopiesTheDatasetExactly) {
  std::vector<Value> documents;
  for (std::uint64_t k = 1; k <= kDocuments; ++k) documents.push_back(document(id_text(k), source_of(k)));
  upsert_all(*from_, kDataset, documents);
  const std::map<std::string, std::string> expected = expected_documents(1, kDocuments);
  ASSERT_EQ(expected.size(), kDocuments) << "the ids must map to distinct numbers";

  // Pages of a size that does not divide the total, past the server's 1000.
  Outcome exported = host(source_, "export resources --page-size 1300");
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(msp::testing::lines(exported.out).size(), kDocuments);
  EXPECT_EQ(exported_documents(exported.out), expected);
  EXPECT_TRUE(std::regex_match(exported.err, std::regex("search-plugin: exported 5000 documents of resources in "
                                                        "[0-9]+\\.[0-9]{3} s\n")))
      << exported.err;

  // From a file this time (standard input below).
  const std::string file = ::testing::TempDir() + "dump_test_resources_" + std::to_string(::getpid()) + ".jsonl";
  std::ofstream(file, std::ios::binary) << exported.out;
  Outcome imported = host(destination_, "import resources --batch-size 700 " + shell_quoted(file));
  std::remove(file.c_str());
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(std::regex_match(imported.err, std::regex("search-plugin: imported 5000 documents into resources in "
                                                        "[0-9]+\\.[0-9]{3} s\n")))
      << imported.err;
  EXPECT_EQ(count(*to_, kDataset), kDocuments);
  EXPECT_EQ(stored_documents(*to_), expected);
}

TEST_F(Dump, AFilteredExportWritesOnlyTheSelectedDocuments) {
  std::vector<Value> documents;
  for (std::uint64_t k = 1; k <= 1500; ++k) documents.push_back(document(id_text(k), source_of(k)));
  upsert_all(*from_, kDataset, documents);
  // member_count of k is 4e9 + ... for every third k.
  std::map<std::string, std::string> expected;
  for (std::uint64_t k = 1; k <= 1500; ++k) {
    if (k % 3 == 0) expected[std::to_string(manticore_id(id_text(k)))] = json::to_string(source_of(k));
  }
  const std::string filter = R"({"kind":"condition","field":"member_count","op":"gte","value":4000000000})";
  Outcome exported = host(source_, "export resources --page-size 128 --filter " + shell_quoted(filter));
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported_documents(exported.out), expected);
  EXPECT_EQ(exported.err.substr(0, 40), "search-plugin: exported 500 documents of");
}

TEST_F(Dump, AMalformedLineStopsTheImportBeforeItsBatchIsSent) {
  std::string input;
  for (std::uint64_t k = 1; k <= 250; ++k) {
    input += json::to_string(document(id_text(k), source_of(k))) + "\n";
    if (k == 230) input += "\n";  // blank lines are skipped but counted
  }
  // Line 232 (document 231) breaks off; with batches of 100 the first two are written.
  std::vector<std::string> input_lines = msp::testing::lines(input);
  input_lines[231] = R"({"id":"231","source":)";
  std::string broken;
  for (const std::string& line : input_lines) broken += line + "\n";

  Outcome imported = host(destination_, "import resources --batch-size 100", broken);
  EXPECT_EQ(imported.status, 1);
  EXPECT_TRUE(imported.err.starts_with("search-plugin: import into resources stopped at line 232: "
                                       "EOF while parsing a value at line 1 column 21; 200 documents written, "
                                       "none of the batch holding this line"))
      << imported.err;
  EXPECT_EQ(stored_documents(*to_), expected_documents(1, 200));

  // A line that is JSON but not a document is refused the same way.
  Outcome not_document = host(destination_, "import resources", R"({"id":7,"source":{}})" "\n");
  EXPECT_EQ(not_document.status, 1);
  EXPECT_EQ(not_document.err, "search-plugin: import into resources stopped at line 1: no string \"id\"; "
                              "0 documents written, none of the batch holding this line\n");
}

TEST_F(Dump, AFailedExportSaysHowManyDocumentsWereWritten) {
  Outcome o = host(source_, "export no_such_table");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "search-plugin: export of no_such_table stopped after 0 documents: "
                   "unknown search dataset: no_such_table\n");
}

TEST_F(Dump, TheTraceOfASearchShowsItsOneExchangeAndNoCredential) {
  upsert_all(*to_, kDataset, {document("1", source_of(1)), document("2", source_of(2))});
  const std::string search = R"({"operation":"search","dataset":"resources","query":{"limit":2,"fields":["uuid"]}})";
  Outcome plain = host(destination_, shell_quoted(search));
  Outcome traced = host(destination_, "--trace=bodies " + shell_quoted(search));
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(traced.out, plain.out);
  std::vector<std::string> trace = msp::testing::lines(traced.err);
  ASSERT_EQ(trace.size(), 3u) << traced.err;
  const std::string body =
      R"({"_source":["uuid"],"index":"resources","limit":2,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})";
  EXPECT_TRUE(std::regex_match(trace[0], std::regex("search-plugin: trace: request 1: POST " + destination_.url() +
                                                    "/search 200, " + std::to_string(body.size()) +
                                                    R"( B sent, [0-9]+ B received, [0-9.]+ ms, )"
                                                    "authorization Basic <redacted>")))
      << trace[0];
  EXPECT_EQ(trace[1], "search-plugin: trace:   sent: " + body);
  EXPECT_TRUE(trace[2].starts_with(R"(search-plugin: trace:   received: {"took":)")) << trace[2];
  for (const char* secret : {"secret1", "YWxpY2U6c2VjcmV0MQ"}) {  // the password and Base64 of alice:secret1
    EXPECT_EQ(traced.err.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace msp::e2e
