// The programs that load the library with dlopen and unload it again (the
// command-line host, the example dlopen host) reach the leak check at their
// exit with no dynamic TLS in any thread: unloading the library unloads it
// alone, so no destructor of a library it brought in runs in the unloading
// thread, and nothing the programs run touches thread-local storage of a
// library loaded at run time. GCC 12's leak checker can take such a block for
// another layout and crash scanning a garbage range, at random, as the block's
// address falls.
//
// Seen only in the AddressSanitizer build, whose verbose log names every
// block a thread's first access gives it: "static tls" for one in the static
// TLS the thread started with, else a guess at glibc's layout. The tracer of
// the leak check logs "Processing thread" for each thread it scans.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/run_command.h"

namespace msp::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)

const std::string kDescribe = R"({"operation":"describe","dataset":""})";
const std::string kPing = R"({"operation":"ping","dataset":""})";

// The verbose log of the sanitizers, and the leak check's list of threads.
const std::string kVerbose = R"(ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=1:verbosity=2" LSAN_OPTIONS=log_threads=1 )";

struct TlsLog {
  bool leak_check_ran = false;
  std::set<std::string> dynamic;  // the blocks given before the leak check that are not static TLS
};

// The text from `key` to the next ';' or the end of the line.
std::string after(const std::string& line, const std::string& key) {
  std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return line.substr(at, line.find(';', at) - at);
}

// A block's first access logs "__tls_get_addr: ... tls_beg: X; ..." and, when
// the block is static TLS, "__tls_get_addr: static tls: X" (threads may log
// in between, so the two are matched by the address).
TlsLog read_tls_log(const std::string& err) {
  TlsLog log;
  std::set<std::string> given, static_tls;
  for (const std::string& line : lines(err)) {
    if (line.find("Processing thread ") != std::string::npos) {
      log.leak_check_ran = true;
      break;
    }
    if (std::string x = after(line, "__tls_get_addr: static tls: "); !x.empty()) static_tls.insert(x);
    if (std::string x = after(line, " tls_beg: "); !x.empty()) given.insert(x);
  }
  std::set_difference(given.begin(), given.end(), static_tls.begin(), static_tls.end(),
                      std::inserter(log.dynamic, log.dynamic.end()));
  return log;
}

TEST(HostExit, NoThreadHoldsDynamicTlsAtTheLeakCheck) {
  LoopbackServer server;
  for (int i = 0; i < 2; ++i) server.enqueue(Reply::recorded("01-show-status.txt"));
  const std::string host = shell_quoted(MSP_HOST_PROGRAM);
  const std::string config = shell_quoted(R"({"url":")" + server.url() + R"("})");
  const struct {
    const char* name;
    std::string command;
  } cases[] = {
      {"host, describe", host + " " + shell_quoted(kDescribe)},
      {"host, a request over HTTP", host + " --config " + config + " " + shell_quoted(kPing)},
      {"host, the same through --trace", host + " --config " + config + " --trace " + shell_quoted(kPing)},
      {"example dlopen host", shell_quoted(MSP_EXAMPLE_DESCRIBE_HOST)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run_command(kVerbose + c.command);
    EXPECT_EQ(o.status, 0) << o.err.substr(o.err.size() > 4000 ? o.err.size() - 4000 : 0);
    TlsLog log = read_tls_log(o.err);
    EXPECT_TRUE(log.leak_check_ran) << "no leak check in the log";
    EXPECT_EQ(log.dynamic, std::set<std::string>()) << "the blocks at these addresses are dynamic TLS";
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

#else

TEST(HostExit, NoThreadHoldsDynamicTlsAtTheLeakCheck) {
  GTEST_SKIP() << "only the AddressSanitizer build logs thread-local storage";
}

#endif

}  // namespace
}  // namespace msp::testing
