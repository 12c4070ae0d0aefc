// The command-line host's reading and timing flags: --pretty, --config @FILE,
// --url, the warnings about the configuration, --time and --version.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/run_command.h"

namespace msp::testing {
namespace {

using msp::testing::LoopbackServer;
using msp::testing::RecordedRequest;
using msp::testing::Reply;

const std::string kHost = shell_quoted(MSP_HOST_PROGRAM);
const std::string kDescribe = R"({"operation":"describe","dataset":""})";
const std::string kGetWithoutId = R"({"operation":"get","dataset":"resources"})";
const std::string kPing = R"({"operation":"ping","dataset":""})";

Outcome host(const std::string& arguments, const std::string& input = "") {
  return run_command(kHost + " " + arguments, input);
}

// The text without the whitespace outside JSON strings.
std::string compacted(const std::string& text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

// A file in the test's temporary folder holding `text`; removed with the object.
class TempFile {
 public:
  // The pid in the name keeps checkouts that run the tests at once apart.
  TempFile(const std::string& name, const std::string& text)
      : path_(::testing::TempDir() + std::to_string(::getpid()) + "-" + name) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(HostPretty, IndentsTheEnvelopeInThePluginsKeyOrder) {
  Outcome plain = host(shell_quoted(kDescribe));
  Outcome pretty = host("--pretty " + shell_quoted(kDescribe));
  ASSERT_EQ(pretty.status, 0);
  EXPECT_EQ(pretty.err, "");
  std::vector<std::string> got = lines(pretty.out);
  ASSERT_GT(got.size(), 40u);
  // Envelope members as written (status, data, error), data's keys sorted as
  // the plugin sorted them, arrays one element per line.
  const std::vector<std::string> head = {"{",
                                         R"(  "status": "ok",)",
                                         R"(  "data": {)",
                                         R"(    "abi_version": 1,)",
                                         R"(    "datasets": [)",
                                         R"(      "resources",)",
                                         R"(      "index_applications",)"};
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 7), head);
  const std::vector<std::string> tail = {R"(    "version": "0.1.0")", "  },", R"(  "error": "")", "}"};
  EXPECT_EQ(std::vector<std::string>(got.end() - 4, got.end()), tail);
  // Only whitespace was added: the same tokens in the same order.
  EXPECT_EQ(compacted(pretty.out), compacted(plain.out));
  EXPECT_EQ(plain.out.substr(0, 23), R"({"status":"ok","data":{)");
}

TEST(HostPretty, AppliesToEveryResponseFromStandardInput) {
  Outcome o = host("--pretty", kGetWithoutId + "\n\n" + kGetWithoutId + "\n");
  EXPECT_EQ(o.status, 1);
  const std::string one = "{\n  \"status\": \"error\",\n  \"data\": null,\n  \"error\": \"get requires document id\"\n}\n";
  EXPECT_EQ(o.out, one + one);
}

TEST(HostConfigFile, TheFileIsTheConfiguration) {
  msp::testing::LoopbackServer server;
  server.enqueue(msp::testing::Reply::recorded("01-show-status.txt"));
  // A trailing line feed, as editors leave it, is whitespace to the plugin.
  TempFile config("host_config.json", R"({"url":")" + server.url() + R"(/","username":"u","password":"p"})" "\n");

  Outcome o = host("--config @" + shell_quoted(config.path()) + " " + shell_quoted(kPing));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with(R"({"status":"ok","data":[{"columns":)")) << o.out;
  std::vector<msp::testing::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/sql?mode=raw");
  EXPECT_EQ(requests[0].header("authorization"), "Basic dTpw");
}

TEST(HostConfigFile, BothSpellingsPassTheContentsUnchanged) {
  // An empty url makes every request fail with "builder error"; an unfinished
  // object makes the plugin refuse the handle, at the position in the file.
  TempFile empty_url("host_config_empty_url.json", R"({"url":""})");
  TempFile unfinished("host_config_unfinished.json", "\n{");
  const std::string builder_error = R"({"status":"error","data":null,"error":"builder error"})" "\n";
  for (const char* option : {"--config @", "--config=@"}) {
    SCOPED_TRACE(option);
    Outcome o = host(std::string(option) + shell_quoted(empty_url.path()) + " " + shell_quoted(kPing));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, builder_error);

    o = host(std::string(option) + shell_quoted(unfinished.path()) + " " + shell_quoted(kDescribe));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "[search-plugin] init failed: EOF while parsing an object at line 2 column 1\n");
  }
}

TEST(HostConfigFile, AnUnreadableFileIsAUsageError) {
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {"/nonexistent/config.json", "No such file or directory"},
      {"/", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome o = host("--config @" + c.path + " " + shell_quoted(kDescribe));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "search-plugin: cannot read the configuration file " + c.path + ": " + c.reason + "\n");
  }
}

TEST(HostUrl, IsTheConfigurationsUrl) {
  const struct {
    const char* name;
    std::string config;  // "" for none
    std::optional<std::string> authorization;
  } cases[] = {
      {"alone", "", std::nullopt},
      {"added to the configuration", R"({"username":"u","password":"p"})", "Basic dTpw"},
      {"in place of the configuration's own", R"({"url":"http://127.0.0.1:1","password":"p","username":"u"})",
       "Basic dTpw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.enqueue(Reply::recorded("01-show-status.txt"));
    const std::string config = c.config.empty() ? "" : "--config " + shell_quoted(c.config) + " ";
    // Before or after --config: the same.
    for (const std::string& arguments : {config + "--url " + server.url(), "--url=" + server.url() + " " + config}) {
      Outcome o = host(arguments + " " + shell_quoted(kPing));
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.err, "");
      server.enqueue(Reply::recorded("01-show-status.txt"));
    }
    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& r : requests) {
      EXPECT_EQ(r.target, "/sql?mode=raw");
      EXPECT_EQ(r.header("authorization"), c.authorization);
    }
  }
  // A configuration that is not an object has no url member to set.
  for (const char* config : {"[1]", "\"http://127.0.0.1:1\"", "{"}) {
    Outcome o = host("--config " + shell_quoted(config) + " --url http://127.0.0.1:1 " + shell_quoted(kPing));
    EXPECT_EQ(o.status, 2) << config;
    EXPECT_EQ(o.out, "") << config;
    EXPECT_EQ(o.err, "search-plugin: --url goes into the configuration, so --config must be a JSON object (see --help)\n")
        << config;
  }
}

TEST(HostConfigWarnings, WhatThePluginIgnoresIsNamedOnStandardError) {
  const struct {
    std::string config;
    std::vector<std::string> warnings;
  } cases[] = {
      {R"({"url":"http://127.0.0.1:1","username":"u","password":"p"})", {}},
      {R"({"uri":"http://127.0.0.1:1"})",
       {R"(the configuration key "uri" is not one the plugin reads, so it is ignored (did you mean "url"?))"}},
      {R"({"user":"u","pasword":"p","timeout":5})",
       {R"(the configuration key "pasword" is not one the plugin reads, so it is ignored (did you mean "password"?))",
        R"(the configuration key "timeout" is not one the plugin reads, so it is ignored)",
        R"(the configuration key "user" is not one the plugin reads, so it is ignored)"}},
      {R"({"url":9308,"username":null})",
       {R"(the configuration key "url" is ignored: its value is not a string)",
        R"(the configuration key "username" is ignored: its value is not a string)"}},
      {R"(["http://127.0.0.1:1"])",
       {"the configuration is not a JSON object: the plugin ignores it and uses every default"}},
  };
  const Outcome plain = host(shell_quoted(kDescribe));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Outcome o = host("--config " + shell_quoted(c.config) + " " + shell_quoted(kDescribe));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, plain.out);
    std::string expected;
    for (const std::string& w : c.warnings) expected += "search-plugin: warning: " + w + "\n";
    EXPECT_EQ(o.err, expected);
  }
}

TEST(HostVersion, ShowsThePackagesAndThePluginsVersion) {
  Outcome o = host("--plugin " + shell_quoted(MSP_PLUGIN_LIBRARY) + " --version");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, std::string("search-plugin ") + MSP_PACKAGE_VERSION + "\nplugin library " + MSP_PLUGIN_LIBRARY +
                       ": version 0.1.0\n");
  EXPECT_EQ(o.err, "");
  o = host("--plugin /nonexistent/plugin.so --version");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, std::string("search-plugin ") + MSP_PACKAGE_VERSION + "\n");
}

TEST(HostTime, OneLinePerRequestOnStandardErrorOnly) {
  Outcome plain = host(shell_quoted(kDescribe) + " " + shell_quoted(kGetWithoutId));
  EXPECT_EQ(plain.err, "");
  Outcome timed = host("--time " + shell_quoted(kDescribe) + " " + shell_quoted(kGetWithoutId));
  EXPECT_EQ(timed.status, 1);
  EXPECT_EQ(timed.out, plain.out);
  std::vector<std::string> got = lines(timed.err);
  ASSERT_EQ(got.size(), 2u) << timed.err;
  EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(search-plugin: request 1 took [0-9]+\.[0-9]{3} ms)"))) << got[0];
  EXPECT_TRUE(std::regex_match(got[1], std::regex(R"(search-plugin: request 2 took [0-9]+\.[0-9]{3} ms)"))) << got[1];

  // Standard input: empty lines are not requests and are not counted.
  timed = host("--time --pretty", "\n" + kDescribe + "\n\n" + kDescribe + "\n");
  EXPECT_EQ(timed.status, 0);
  got = lines(timed.err);
  ASSERT_EQ(got.size(), 2u) << timed.err;
  EXPECT_TRUE(std::regex_match(got[1], std::regex(R"(search-plugin: request 2 took [0-9]+\.[0-9]{3} ms)"))) << got[1];
}

TEST(HostCommands, UsageErrorsStopBeforeAnythingIsSent) {
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"export", "export takes DATASET (see --help)"},
      {"export impressions resources", "export takes DATASET (see --help)"},
      {"import a b c", "import takes DATASET [FILE] (see --help)"},
      {"export impressions --filter '{\"kind\":'", "--filter is not JSON: EOF while parsing a value at line 1 column 8"},
      {"export impressions --page-size 0", "--page-size takes a whole number from 1 up, not \"0\""},
      {"import impressions --batch-size=-3", "--batch-size takes a whole number from 1 up, not \"-3\""},
      {"export impressions --batch-size 5", "--batch-size belongs to import (see --help)"},
      {"import impressions --filter '{}'", "--filter and --page-size belong to export (see --help)"},
      {"--trace=all export impressions", "unknown option --trace=all (see --help)"},
      {"import impressions /nonexistent/input.jsonl", "cannot read /nonexistent/input.jsonl: No such file or directory"},
  };
  // No server at all: a request sent would fail with another message.
  const std::string config = "--config '{\"url\":\"http://127.0.0.1:1\"}' ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome o = host(config + c.arguments);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "search-plugin: " + c.message + "\n");
  }
}

TEST(HostHelp, ListsTheFlags) {
  Outcome o = host("--help");
  EXPECT_EQ(o.status, 0);
  for (const char* flag : {"--plugin PATH", "--config JSON", "--config @FILE", "--url URL", "--pretty", "--time",
                           "--trace", "--trace=bodies", "export DATASET", "import DATASET", "--filter JSON",
                           "--page-size N", "--batch-size N", "--version"}) {
    EXPECT_NE(o.out.find(flag), std::string::npos) << flag;
  }
}

}  // namespace
}  // namespace msp::testing
