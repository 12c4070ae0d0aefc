// The shared library as a host sees it: its dynamic symbols, the ABI version,
// the meta text and the null-tolerant release functions.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "loaded_plugin.h"
#include "request/names.h"
#include "request/types.h"

namespace msp::boundary::testing {
namespace {

// Names of the defined dynamic symbols, as `nm -D --defined-only` lists them.
std::set<std::string> exported_symbols(const std::string& library) {
  std::set<std::string> names;
  std::string command = "nm -D --defined-only '" + std::string(library) + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string field, last;
    while (fields >> field) last = field;
    if (!last.empty()) names.insert(last);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

TEST(Exports, OnlyTheSixFunctionsAreExported) {
  std::set<std::string> expected = {"search_plugin_abi_version", "search_plugin_meta",
                                    "search_plugin_init",        "search_plugin_execute",
                                    "search_plugin_free_string", "search_plugin_drop"};
  EXPECT_EQ(exported_symbols(MSP_PLUGIN_LIBRARY), expected);
}

// Hosts link and load the library by its SONAME, which carries the ABI's
// major version (the file itself is libsearch_plugin_manticore.so.1.0.0).
TEST(Exports, SonameCarriesTheMajorVersion) {
  std::string command = "objdump -p '" + std::string(MSP_PLUGIN_LIBRARY) + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> sonames;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string key, value;
    if (fields >> key >> value && key == "SONAME") sonames.push_back(value);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(sonames, std::vector<std::string>{"libsearch_plugin_manticore.so.1"});
}

TEST(Exports, AbiVersionIsOne) { EXPECT_EQ(plugin().abi_version(), 1u); }

// The names as a JSON array's elements: "a","b",...
template <class Names>
std::string quoted_list(const Names& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ',';
    out.append("\"").append(name).append("\"");
  }
  return out;
}

TEST(Exports, MetaIsBuiltOnceAndDescribesThePlugin) {
  const char* first = plugin().meta();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(plugin().meta(), first);

  ASSERT_EQ(request::operation_names().size(), 15u);
  std::vector<std::string_view> datasets;
  for (const catalog::DatasetSpec& entry : catalog::all_datasets()) datasets.push_back(entry.name);
  ASSERT_EQ(datasets.size(), 16u);

  // Members in declaration order, not sorted; operations in declared order,
  // datasets in catalog order.
  std::string expected =
      R"({"engine":"manticore","name":"manticore","version":"0.1.0","abi_version":1,"schema_version":1,"operations":[)" +
      quoted_list(request::operation_names()) + R"(],"datasets":[)" + quoted_list(datasets) + "]}";
  EXPECT_EQ(std::string(first), expected);
  EXPECT_NE(expected.find(R"(["describe","ping","ensure_schema",)"), std::string::npos);
  EXPECT_NE(expected.find(R"("delete_by_query","truncate"],"datasets":["resources",)"), std::string::npos);
}

TEST(Exports, ConcurrentFirstCallsOfMetaShareOneText) {
  // Each test program loads the library once, so this only checks agreement.
  std::vector<const char*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = plugin().meta(); });
  for (std::thread& t : threads) t.join();
  for (const char* p : seen) EXPECT_EQ(p, plugin().meta());
}

TEST(Exports, ReleaseFunctionsIgnoreNull) {
  plugin().drop(nullptr);
  plugin().free_string(nullptr);
}

}  // namespace
}  // namespace msp::boundary::testing
