// The command-line host: requests from arguments or standard input, one
// response line each, and its exit status.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_command.h"

namespace msp::boundary::testing {
namespace {

using msp::testing::lines;
using msp::testing::Outcome;

// Runs the host through the shell with `arguments` (already quoted).
Outcome run_host(const std::string& arguments, const std::string& input = "") {
  // The macro must expand to a string literal, since it is joined to its neighbours at compile
  // time. The quotes keep a program path with spaces in one piece; the arguments get no quoting
  // here.
  return msp::testing::run_command("'" MSP_HOST_PROGRAM "' " + arguments, input);
}

// The single quotes are part of the value, so the shell passes each JSON text to the host as one
// argument.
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
  // The failing request comes first, which shows both that later requests still run and that a
  // later success does not reset the exit status.
  Outcome o = run_host(kGetWithoutId + " " + kDescribe);
  EXPECT_EQ(o.status, 1);
  std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], kGetFailure);
  EXPECT_EQ(got[1].substr(0, 15), R"({"status":"ok",)");
}

TEST(Host, ReadsStandardInputLinesSkippingEmptyOnes) {
  // The lines are: empty, get, empty, two spaces, describe. Blank ones yield no response, and the
  // last request runs although no newline ends it.
  std::string input = "\n" R"({"operation":"get","dataset":"resources"})" "\n\n  \n" R"({"operation":"describe","dataset":""})";
  Outcome o = run_host("", input);
  EXPECT_EQ(o.status, 1);
  std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], kGetFailure);
  EXPECT_EQ(got[1].substr(0, 15), R"({"status":"ok",)");
}

// A line cut at its NUL would run a request other than the one given.
TEST(Host, InputLineHoldingANulIsRefusedNotCut) {
  // The part before the NUL is a complete describe request, so cutting the line there would give
  // two ok responses. One response is expected, from the second line, while the refusal goes to
  // standard error and still makes the exit status 1.
  std::string input = std::string(R"({"operation":"describe","dataset":""})") + std::string(1, '\0') + "junk\n" +
                      R"({"operation":"describe","dataset":""})" + "\n";
  Outcome o = run_host("", input);
  EXPECT_EQ(o.status, 1);
  std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 15), R"({"status":"ok",)");
  EXPECT_EQ(o.err, "search-plugin: request 1 holds a NUL byte and was not run\n");
}

TEST(Host, ExplicitPluginAndConfigOptions) {
  // Tries both spellings, a separate value and then the equals sign. The builder error proves the
  // configuration reached the plugin; as init itself succeeded, the status is 1 rather than 2.
  Outcome o = run_host("--plugin '" MSP_PLUGIN_LIBRARY "' --config '{\"url\":\"\"}' '{\"operation\":\"ping\",\"dataset\":\"\"}'");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "{\"status\":\"error\",\"data\":null,\"error\":\"builder error\"}\n");
  o = run_host("--plugin='" MSP_PLUGIN_LIBRARY "' --config='{}' " + kDescribe);
  EXPECT_EQ(o.status, 0);
}

TEST(Host, SetupProblemsGiveExitTwo) {
  // An unknown option, an option lacking its value, and a library that cannot be loaded. Standard
  // output must stay empty, so that a reader of responses never meets a diagnostic there.
  for (const std::string& arguments : {std::string("--bogus"), std::string("--plugin"),
                                       std::string("--plugin /nonexistent/libnothing.so ") + kDescribe}) {
    SCOPED_TRACE(arguments);
    Outcome o = run_host(arguments);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
  }
}

TEST(Host, FailedInitIsReportedByThePluginAndGivesExitTwo) {
  Outcome o = run_host("--config '{' " + kDescribe);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  // Compares all of standard error, so the host must add no line of its own to the plugin's.
  EXPECT_EQ(o.err, "[search-plugin] init failed: EOF while parsing an object at line 1 column 1\n");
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
