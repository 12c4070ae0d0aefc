// The command-line host: requests from arguments or standard input, one
// response line each, and its exit status.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace msp::boundary::testing {
namespace {

struct Outcome {
  int status;
  std::string out;
};

// Runs the host through the shell with `arguments` (already quoted) and
// returns its exit status and standard output. Standard error goes to
// `error_file` when given, else is dropped.
Outcome run_host(const std::string& arguments, const std::string& input = "", const std::string& error_file = "") {
  std::string command = "printf '%s' '" + input + "' | '" MSP_HOST_PROGRAM "' " + arguments + " 2>" +
                        (error_file.empty() ? "/dev/null" : error_file);
  Outcome outcome{-1, {}};
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) outcome.out.append(buffer, n);
  int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

const std::string kDescribe = R"('{"operation":"describe","dataset":""}')";
const std::string kGetWithoutId = R"('{"operation":"get","dataset":"resources"}')";
const std::string kGetFailure = R"({"status":"error","data":null,"error":"get requires document id"})";

TEST(Host, RunsArgumentsAndExitsZeroWhenAllAreOk) {
  Outcome o = run_host(kDescribe + " " + kDescribe);
  EXPECT_EQ(o.status, 0);
  std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(0, 23), R"({"status":"ok","data":{)");
  EXPECT_EQ(got[1], got[0]);
}

TEST(Host, AnyErrorResponseGivesExitOne) {
  Outcome o = run_host(kGetWithoutId + " " + kDescribe);
  EXPECT_EQ(o.status, 1);
  std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], kGetFailure);
  EXPECT_EQ(got[1].substr(0, 15), R"({"status":"ok",)");
}

TEST(Host, ReadsStandardInputLinesSkippingEmptyOnes) {
  std::string input = "\n" R"({"operation":"get","dataset":"resources"})" "\n\n  \n" R"({"operation":"describe","dataset":""})";
  Outcome o = run_host("", input);
  EXPECT_EQ(o.status, 1);
  std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], kGetFailure);
  EXPECT_EQ(got[1].substr(0, 15), R"({"status":"ok",)");
}

TEST(Host, ExplicitPluginAndConfigOptions) {
  Outcome o = run_host("--plugin '" MSP_PLUGIN_LIBRARY "' --config '{\"url\":\"\"}' '{\"operation\":\"ping\",\"dataset\":\"\"}'");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "{\"status\":\"error\",\"data\":null,\"error\":\"builder error\"}\n");
  o = run_host("--plugin='" MSP_PLUGIN_LIBRARY "' --config='{}' " + kDescribe);
  EXPECT_EQ(o.status, 0);
}

TEST(Host, SetupProblemsGiveExitTwo) {
  for (const std::string& arguments : {std::string("--bogus"), std::string("--plugin"),
                                       std::string("--plugin /nonexistent/libnothing.so ") + kDescribe}) {
    SCOPED_TRACE(arguments);
    Outcome o = run_host(arguments);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
  }
}

TEST(Host, FailedInitIsReportedByThePluginAndGivesExitTwo) {
  std::string error_file = ::testing::TempDir() + "host_init_error.txt";
  Outcome o = run_host("--config '{' " + kDescribe, "", error_file);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  std::FILE* f = std::fopen(error_file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buffer[256] = {};
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  std::remove(error_file.c_str());
  EXPECT_EQ(std::string(buffer, n), "[search-plugin] init failed: EOF while parsing an object at line 1 column 1\n");
}

TEST(Host, HelpExplainsUsage) {
  Outcome o = run_host("--help");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.substr(0, 20), "usage: search-plugin");
  EXPECT_NE(o.out.find("--config JSON"), std::string::npos);
  EXPECT_NE(o.out.find("examples:"), std::string::npos);
}

}  // namespace
}  // namespace msp::boundary::testing
