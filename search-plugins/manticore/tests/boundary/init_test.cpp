// search_plugin_init: reading the configuration text, the settings it yields,
// and the one standard-error line of a failed init.
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/config.h"
#include "boundary/handle.h"
#include "loaded_plugin.h"

namespace msp::boundary::testing {
namespace {

struct ConfigCase {
  const char* config;  // null: no configuration at all
  std::string base_url;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

const std::string kDefault = "http://127.0.0.1:9308";

TEST(Init, ConfigurationGivesTheseClientSettings) {
  const std::vector<ConfigCase> cases = {
      // Defaults: no configuration, an empty object, and anything not an object.
      {nullptr, kDefault, {}, {}},
      {"{}", kDefault, {}, {}},
      {" \t\r\n{}\n", kDefault, {}, {}},
      {"null", kDefault, {}, {}},
      {"[]", kDefault, {}, {}},
      {"42", kDefault, {}, {}},
      {"true", kDefault, {}, {}},
      {R"("http://10.0.0.1:9308")", kDefault, {}, {}},
      {R"([{"url":"http://h:1","username":"u"}])", kDefault, {}, {}},
      // Every trailing slash goes, nothing else is touched.
      {R"({"url":"http://h:1"})", "http://h:1", {}, {}},
      {R"({"url":"http://h:1/"})", "http://h:1", {}, {}},
      {R"({"url":"http://h:1///"})", "http://h:1", {}, {}},
      {R"({"url":"http://h:1/mc/"})", "http://h:1/mc", {}, {}},
      {R"({"url":"/"})", "", {}, {}},
      {R"({"url":"//"})", "", {}, {}},
      {R"({"url":""})", "", {}, {}},
      {R"({"url":" h:1/ "})", " h:1/ ", {}, {}},
      {R"({"url":"h\/x\/"})", "h/x", {}, {}},
      // A url that is not a string counts as missing.
      {R"({"url":42})", kDefault, {}, {}},
      {R"({"url":null})", kDefault, {}, {}},
      {R"({"url":["http://h:1"]})", kDefault, {}, {}},
      // The later of two equal keys counts.
      {R"({"url":"http://a:1","url":"http://b:2/"})", "http://b:2", {}, {}},
      {R"({"url":"http://a:1","url":7})", kDefault, {}, {}},
      // Credentials: strings only, each on its own.
      {R"({"username":"u"})", kDefault, "u", {}},
      {R"({"password":"p"})", kDefault, {}, "p"},
      {R"({"username":"u","password":"p"})", kDefault, "u", "p"},
      {R"({"username":"","password":""})", kDefault, "", ""},
      {R"({"username":" u ","password":"p\u00e9"})", kDefault, " u ", "p\xc3\xa9"},
      {R"({"username":7,"password":false})", kDefault, {}, {}},
      {R"({"username":null,"password":{}})", kDefault, {}, {}},
      // Unknown keys and nested look-alikes change nothing.
      {R"({"timeout":5,"tls":{"verify":false},"nested":{"url":"http://x:1","username":"n"}})", kDefault, {}, {}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "<null>");
    auto handle = make_handle(c.config);
    ASSERT_TRUE(handle) << handle.error().message;
    const transport::ClientConfig& got = (*handle)->client->config();
    EXPECT_EQ(got.base_url, c.base_url);
    EXPECT_EQ(got.username, c.username);
    EXPECT_EQ(got.password, c.password);
  }
}

struct FailureCase {
  std::string config;
  std::string message;
};

const std::vector<FailureCase>& init_failures() {
  static const std::vector<FailureCase> cases = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"url":})", "expected value at line 1 column 8"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {R"({"url":"x"} x)", "trailing characters at line 1 column 13"},
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"{\"url\":\"\xc3(\"}", "invalid utf-8 sequence of 1 bytes from index 8"},
      {"{\"url\":\"\xe2\x82", "incomplete utf-8 byte sequence from index 8"},
  };
  return cases;
}

TEST(Init, MalformedConfigurationFailsWithTheReadersMessage) {
  for (const FailureCase& c : init_failures()) {
    SCOPED_TRACE(c.config);
    auto handle = make_handle(c.config.c_str());
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().message, c.message);
  }
}

TEST(Init, FailedInitWritesOneLineToStandardErrorOnly) {
  for (const FailureCase& c : init_failures()) {
    SCOPED_TRACE(c.config);
    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    SearchPluginHandle* handle = plugin().init(c.config.c_str());
    std::string written_err = err.finish();
    std::string written_out = out.finish();
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(written_err, "[search-plugin] init failed: " + c.message + "\n");
    EXPECT_EQ(written_out, "");
  }
}

// libcurl would take the url up to the NUL, so "http://127.0.0.1:9308\u0000.corp.example"
// would reach a host other than the one the text names.
TEST(Init, UrlHoldingANulIsRefused) {
  for (const char* config : {R"({"url":"http://127.0.0.1:9308\u0000.corp.example"})", R"({"url":"\u0000"})",
                             R"({"url":"http://h:1/\u0000/"})"}) {
    SCOPED_TRACE(config);
    auto handle = make_handle(config);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().message, "builder error");
    FdCapture err(STDERR_FILENO);
    EXPECT_EQ(plugin().init(config), nullptr);
    EXPECT_EQ(err.finish(), "[search-plugin] init failed: builder error\n");
  }
  // NUL bytes elsewhere in the configuration change nothing.
  auto handle = make_handle(R"({"username":"u\u0000v","other":"\u0000"})");
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->client->config().username, std::string("u\0v", 3));
}

// The cluster name goes into SQL text unquoted ("TRUNCATE TABLE c:impressions",
// "ALTER CLUSTER c ADD impressions"), so only an identifier is taken; a value
// that is not a string counts as missing, as for every key.
TEST(Init, ClusterIsAnIdentifierOrRefused) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> taken = {
      {R"({"cluster":"c"})", "c"},
      {R"({"cluster":"Prod_EU_2"})", "Prod_EU_2"},
      {R"({"cluster":"_c9"})", "_c9"},
      {R"({})", std::nullopt},
      {R"({"cluster":null})", std::nullopt},
      {R"({"cluster":7})", std::nullopt},
      {R"({"cluster":["c"]})", std::nullopt},
      {R"({"nested":{"cluster":"x y"}})", std::nullopt},
  };
  for (const auto& [config, cluster] : taken) {
    SCOPED_TRACE(config);
    auto handle = make_handle(config.c_str());
    ASSERT_TRUE(handle) << handle.error().message;
    EXPECT_EQ((*handle)->client->config().cluster, cluster);
  }
  // The name as the message shows it: a JSON string, so the line stays one line.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"cluster":""})", R"("")"},
      {R"({"cluster":"9c"})", R"("9c")"},
      {R"({"cluster":"c:impressions"})", R"("c:impressions")"},
      {R"({"cluster":"c impressions"})", R"("c impressions")"},
      {R"({"cluster":"c; DROP TABLE impressions"})", R"("c; DROP TABLE impressions")"},
      {R"({"cluster":"c'"})", R"("c'")"},
      {R"({"cluster":"c-d"})", R"("c-d")"},
      {R"({"cluster":"c%"})", R"("c%")"},
      {R"({"cluster":"c\n"})", R"("c\n")"},
      {R"({"cluster":"c\u0000"})", R"("c\u0000")"},
      {R"({"cluster":"\u00e9"})", "\"\xc3\xa9\""},
      {R"({"cluster":"c","cluster":"c d"})", R"("c d")"},
  };
  for (const auto& [config, shown] : refused) {
    SCOPED_TRACE(config);
    const std::string message =
        "invalid cluster name " + shown + ": only ASCII letters, digits and _, not starting with a digit";
    auto handle = make_handle(config.c_str());
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().message, message);
    FdCapture err(STDERR_FILENO);
    EXPECT_EQ(plugin().init(config.c_str()), nullptr);
    EXPECT_EQ(err.finish(), "[search-plugin] init failed: " + message + "\n");
  }
}

TEST(Init, SuccessfulInitWritesNothing) {
  for (const char* config : {static_cast<const char*>(nullptr), "{}", "null", R"({"url":"http://h:1/"})"}) {
    SCOPED_TRACE(config ? config : "<null>");
    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    SearchPluginHandle* handle = plugin().init(config);
    std::string written_err = err.finish();
    std::string written_out = out.finish();
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(written_err, "");
    EXPECT_EQ(written_out, "");
    plugin().drop(handle);
  }
}

TEST(Init, HandlesAreIndependent) {
  auto a = make_handle(R"({"url":"http://a:1","username":"ua"})");
  auto b = make_handle(R"({"url":"http://b:2"})");
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->client.get(), (*b)->client.get());
  EXPECT_EQ((*a)->client->config().base_url, "http://a:1");
  EXPECT_EQ((*b)->client->config().base_url, "http://b:2");
  EXPECT_EQ((*b)->client->config().username, std::nullopt);
}

}  // namespace
}  // namespace msp::boundary::testing
