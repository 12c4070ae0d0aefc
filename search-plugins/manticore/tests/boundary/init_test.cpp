// search_plugin_init: reading the configuration text, the settings it yields,
// and the one standard-error line of a failed init (a text that is not JSON,
// or transport keys that cannot be used).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/config.h"
#include "boundary/handle.h"
#include "loaded_plugin.h"
#include "refused_init.h"
#include "support/tls_server.h"

namespace msp::boundary::testing {
namespace {

struct ConfigCase {
  const char* config;  // null: no configuration at all
  std::string base_url;
  // An absent optional means the setting was not given, which differs from an empty string: an
  // empty username in the configuration is kept as a present, empty value.
  std::optional<std::string> username;
  std::optional<std::string> password;
};

const std::string kDefault = "http://127.0.0.1:9308";

TEST(Init, ConfigurationGivesTheseClientSettings) {
  // The url is decoded first and trimmed second: "h\/x\/" becomes "h/x/" and then "h/x". A
  // trailing space shields the slash before it. A url that is empty, or becomes so by trimming,
  // stays empty and does not fall back to the default. When a key is repeated, a later non-string
  // value hides the earlier string, so the default applies.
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
    // This refers to settings inside the client that the handle owns, so the handle must outlive
    // it.
    const transport::ClientConfig& got = (*handle)->client->config();
    EXPECT_EQ(got.base_url, c.base_url);
    EXPECT_EQ(got.username, c.username);
    EXPECT_EQ(got.password, c.password);
  }
}

// The transport keys: strings for the token and the CA file, only `true` for
// the detail; anything else counts as missing.
struct TransportKeysCase {
  std::string config;
  std::optional<std::string> bearer_token;
  std::optional<std::string> ca_file;
  bool error_detail;
};

TEST(Init, TransportKeysGiveTheseClientSettings) {
  const msp::testing::TestCertificateAuthority ca;
  const std::string ca_file = std::filesystem::temp_directory_path() / ("msp-init-ca-" + std::to_string(::getpid()));
  std::ofstream(ca_file) << ca.certificate_pem();
  const std::vector<TransportKeysCase> cases = {
      {"{}", {}, {}, false},
      {R"({"bearer_token":"abc"})", "abc", {}, false},
      {R"({"bearer_token":7})", {}, {}, false},
      {R"({"bearer_token":null,"username":"u"})", {}, {}, false},
      {R"({"ca_file":")" + ca_file + R"("})", {}, ca_file, false},
      {R"({"ca_file":["x"]})", {}, {}, false},
      {R"({"error_detail":true})", {}, {}, true},
      {R"({"error_detail":false})", {}, {}, false},
      {R"({"error_detail":"true"})", {}, {}, false},
      {R"({"error_detail":1})", {}, {}, false},
      {R"({"error_detail":true,"error_detail":false})", {}, {}, false},
      {R"({"bearer_token":"t0k","ca_file":")" + ca_file + R"(","error_detail":true})", "t0k", ca_file, true},
      {R"({"tls":{"ca_file":"/nowhere"},"auth":{"bearer_token":"x y"}})", {}, {}, false},
  };
  for (const TransportKeysCase& c : cases) {
    SCOPED_TRACE(c.config);
    auto handle = make_handle(c.config.c_str());
    ASSERT_TRUE(handle) << handle.error().message;
    const transport::ClientConfig& got = (*handle)->client->config();
    EXPECT_EQ(got.bearer_token, c.bearer_token);
    EXPECT_EQ(got.ca_file, c.ca_file);
    EXPECT_EQ(got.error_detail, c.error_detail);
  }
  std::filesystem::remove(ca_file);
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
      // Transport keys that cannot be used.
      {R"({"ca_file":"/nonexistent/company-ca.pem"})",
       R"(ca_file "/nonexistent/company-ca.pem" cannot be read: No such file or directory)"},
      {R"({"ca_file":""})", R"(ca_file "" cannot be read: No such file or directory)"},
      {R"({"ca_file":"/dev/null"})", R"(ca_file "/dev/null" holds no certificate)"},
      {R"({"bearer_token":"abc","username":"u","password":"p"})",
       R"("bearer_token" cannot be combined with "username" or "password")"},
      {R"({"bearer_token":"abc\r\nX-Admin: 1"})",
       R"("bearer_token" must be letters, digits and "-._~+/", then "=" padding only)"},
  };
  return cases;
}

TEST(Init, UnusableConfigurationFailsWithItsMessage) {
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
    // Both captures start before init and are read before the first expectation, so nothing gtest
    // prints about a failure can get into the compared texts.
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
  // The length is spelled out because the literal would otherwise be cut to "u"; the expected
  // username has three bytes with the NUL in the middle.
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
    expect_init_refused(config, message);
  }
}

// "upsert_bulk" switches how "upsert" writes, so only a boolean is taken:
// anything else there fails init rather than counting as missing.
TEST(Init, UpsertBulkIsABooleanOrRefused) {
  const std::vector<std::pair<std::string, bool>> taken = {
      {R"({"upsert_bulk":true})", true},
      {R"({"upsert_bulk":false})", false},
      {R"({})", false},
      {R"({"upsert_bulk":"x","upsert_bulk":true})", true},
      {R"({"nested":{"upsert_bulk":1}})", false},
      {R"([{"upsert_bulk":1}])", false},
      {"true", false},
  };
  for (const auto& [config, bulk] : taken) {
    SCOPED_TRACE(config);
    auto handle = make_handle(config.c_str());
    ASSERT_TRUE(handle) << handle.error().message;
    EXPECT_EQ((*handle)->client->config().upsert_bulk, bulk);
  }
  // The value as the message shows it: compact JSON, one line.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"upsert_bulk":1})", "1"},
      {R"({"upsert_bulk":0})", "0"},
      {R"({"upsert_bulk":"true"})", R"("true")"},
      {R"({"upsert_bulk":null})", "null"},
      {R"({"upsert_bulk":[true]})", "[true]"},
      {R"({"upsert_bulk":{ "on" : true }})", R"({"on":true})"},
      {R"({"upsert_bulk":"a\nb"})", R"("a\nb")"},
      {R"({"upsert_bulk":true,"upsert_bulk":"yes"})", R"("yes")"},
  };
  for (const auto& [config, shown] : refused) {
    SCOPED_TRACE(config);
    const std::string message = "invalid upsert_bulk " + shown + ": expected true or false";
    expect_init_refused(config, message);
  }
}

TEST(Init, SuccessfulInitWritesNothing) {
  // The cast gives the list a single element type; a bare nullptr beside string literals would
  // stop the compiler from deducing one.
  for (const char* config : {static_cast<const char*>(nullptr), "{}", "null", R"({"url":"http://h:1/"})"}) {
    SCOPED_TRACE(config ? config : "<null>");
    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    SearchPluginHandle* handle = plugin().init(config);
    std::string written_err = err.finish();
    std::string written_out = out.finish();
    // An EXPECT lets the loop go on after a failure, and the drop below accepts a null handle.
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
  // The first handle has a username and the second was given none, so a value here would mean that
  // settings are shared between them.
  EXPECT_EQ((*b)->client->config().username, std::nullopt);
}

}  // namespace
}  // namespace msp::boundary::testing
