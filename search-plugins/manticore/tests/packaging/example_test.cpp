// The example hosts of examples/, built here against the built library: the
// dlopen host and the linked host each run "describe".
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_command.h"

namespace msp::testing {
namespace {

// The describe envelope as the plugin writes it: data keys sorted, the
// envelope in declaration order.
bool is_describe_envelope(const std::string& line) {
  return line.starts_with(R"({"status":"ok","data":{"abi_version":1,"datasets":["resources",)") &&
         line.find(R"("engine":"manticore","name":"manticore","operations":["describe","ping",)") != std::string::npos &&
         line.ends_with(R"("schema_version":1,"version":"0.1.0"},"error":""})");
}

TEST(ExampleHosts, DlopenHostRunsDescribe) {
  // With the library named on the command line, and with the built-in path.
  for (const std::string& argument : {shell_quoted(MSP_PLUGIN_LIBRARY), std::string()}) {
    SCOPED_TRACE(argument);
    Outcome o = run_command(shell_quoted(MSP_EXAMPLE_DESCRIBE_HOST) + " " + argument);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::vector<std::string> got = lines(o.out);
    ASSERT_EQ(got.size(), 2u) << o.out;
    EXPECT_EQ(got[0], "abi_version 1");
    EXPECT_TRUE(is_describe_envelope(got[1])) << got[1];
  }
}

TEST(ExampleHosts, DlopenHostReportsALibraryItCannotLoad) {
  Outcome o = run_command(shell_quoted(MSP_EXAMPLE_DESCRIBE_HOST) + " /nonexistent/libnothing.so");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with("describe_host: cannot load /nonexistent/libnothing.so: ")) << o.err;
}

TEST(ExampleHosts, LinkedHostRunsDescribe) {
  Outcome o = run_command(shell_quoted(MSP_EXAMPLE_LINKED_HOST));
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), 3u) << o.out;
  EXPECT_EQ(got[0], "abi_version 1");
  EXPECT_EQ(got[1], R"(meta {"engine":"manticore",...)");
  EXPECT_TRUE(is_describe_envelope(got[2])) << got[2];
}

}  // namespace
}  // namespace msp::testing
