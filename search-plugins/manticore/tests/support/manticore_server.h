// A real Manticore Search server for tests: the test program starts its own
// `searchd --nodetach` and talks to nothing else.
//
//   class Something : public ::testing::Test {
//     void SetUp() override { MSP_NEED_MANTICORE(); ASSERT_TRUE(server_.start()); }
//     msp::testing::ManticoreServer server_;
//   };
//   ... search_plugin_init(server_.plugin_config().c_str()) ...
//   auto answer = server_.sql("DESCRIBE impressions");   // status and body
//
// Each instance owns a fresh folder (mkdtemp: configuration, logs, data) and
// two loopback ports (HTTP and MySQL protocol), picked on its first start by
// binding port 0 (or given by with_ports). searchd shares a port with another
// listener instead of failing (it sets SO_REUSEPORT), and the kernel then
// splits connections between the two, so a start also checks that every
// listener on the two ports belongs to its own process, and when one does not
// (a port collision: shared, or held by a process that made the server fail)
// it stops the server and starts it again on new ports. A start returns once
// the server answers `GET /` on ports that are its own alone.
//
// stop() sends SIGTERM and waits (SIGKILL after 30 seconds), kill() sends
// SIGKILL; after either, start() brings the server back on the same ports
// and data (restart() does both). The destructor stops the server and
// removes the folder. Nothing outlives the test program, however it ends:
//   - the server gets SIGKILL when the thread that started it ends
//     (PR_SET_PDEATHSIG), so start servers from the main thread (gtest runs
//     tests there);
//   - on exit() every instance still running is stopped and its folder
//     removed, also for instances whose destructors never run;
//   - a watcher process (one small shell per test program, in a process
//     group of its own) learns of every folder and server; when the test
//     program is gone (abort, crash, SIGKILL) it kills what is left of the
//     servers and removes the folders.
//
// with_auth(user, password), before the first start, switches on HTTP Basic
// authentication (auth = 1 with the LOW password policy and six-character
// minimum) and creates that first user with `searchd --auth-non-interactive`
// once the server runs. http() and sql() then send those credentials.
//
// The binary: $MANTICORE_SEARCHD (no server binary comes with the project).
// Without it, MSP_NEED_MANTICORE() skips the test with a reason saying how to
// enable it; when MANTICORE_SEARCHD is given and MSP_REQUIRE_SERVER=1, a
// binary that is not there fails the test instead. with_binary() runs another
// program started the same way (the tests' searchd stand-in).
//
// In a forked copy of the test program an instance of the parent is left
// alone (neither stopped nor removed); the copy may start instances of its own.
//
// Thread-safety: one instance belongs to one thread; http(), sql() and the
// accessors may be called from any thread while no other member runs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace msp::testing {

struct HttpAnswer {
  int status = 0;        // 0 when no answer came (see `error`)
  std::string body;      // after removing any chunked framing
  std::string error;     // why no answer came
};

struct Credentials {
  std::string user;
  std::string password;
};

// One HTTP/1.1 exchange with 127.0.0.1:`port` (Connection: close), with a
// Basic authorization header when credentials are given. Gives up after 60
// seconds without progress.
HttpAnswer http_request(int port, std::string_view method, std::string_view target, std::string_view body = {},
                        std::string_view content_type = "application/json",
                        const std::optional<Credentials>& credentials = std::nullopt);

class ManticoreServer {
 public:
  // The searchd to run, or nullopt when there is none.
  static std::optional<std::string> binary();
  // One line: why there is no binary and how to provide one.
  static std::string missing_reason();
  // MANTICORE_SEARCHD given and MSP_REQUIRE_SERVER=1: a binary that is not
  // there fails the tests instead of skipping them.
  static bool required();

  ManticoreServer();
  ~ManticoreServer();
  ManticoreServer(const ManticoreServer&) = delete;
  ManticoreServer& operator=(const ManticoreServer&) = delete;

  // Before the first start: Basic authentication with this first user.
  ManticoreServer& with_auth(std::string user, std::string password);
  // Before the first start: run `path` instead of the server binary.
  ManticoreServer& with_binary(std::string path);
  // Before the first start: try these ports first (they move on a collision).
  ManticoreServer& with_ports(int http_port, int mysql_port);

  ::testing::AssertionResult start();
  void stop();
  void kill();
  ::testing::AssertionResult restart();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }  // -1 when not running

  // Valid from the first start on.
  int http_port() const { return http_port_; }
  int mysql_port() const { return mysql_port_; }
  std::string url() const;                  // http://127.0.0.1:PORT
  std::string plugin_config() const;        // {"url":...} plus the credentials under auth
  const std::string& folder() const { return folder_; }
  const std::optional<Credentials>& credentials() const { return credentials_; }

  // http_request to this server, with its credentials under auth.
  HttpAnswer http(std::string_view method, std::string_view target, std::string_view body = {},
                  std::string_view content_type = "application/json") const;
  // One statement through /sql?mode=raw.
  HttpAnswer sql(std::string_view statement) const;

  // The server's query log (every search and, with query_log_commands, every
  // SQL statement) and its own log with what it printed.
  std::string query_log() const;
  std::string server_log() const;

  // Stops and cleans up every instance still running; run at exit.
  static void stop_all();

 private:
  ::testing::AssertionResult prepare_folder();
  ::testing::AssertionResult launch();
  // Empty when the server answers, else why not; `collision` when another
  // listener shares one of the ports.
  std::string wait_until_ready(bool& collision);
  ::testing::AssertionResult create_user();
  void write_config() const;
  void reap(int signal_number);

  std::optional<Credentials> credentials_;
  std::string binary_override_;
  bool user_created_ = false;
  std::string binary_;
  std::string folder_;
  int http_port_ = 0;
  int mysql_port_ = 0;
  pid_t pid_ = -1;
  pid_t owner_ = 0;  // the process that created the folder and starts the server
};

}  // namespace msp::testing

// In a test or its SetUp: skips when no server binary is given (or fails,
// when MANTICORE_SEARCHD names one that is not there and MSP_REQUIRE_SERVER=1).
#define MSP_NEED_MANTICORE()                                                        \
  do {                                                                              \
    if (!::msp::testing::ManticoreServer::binary()) {                               \
      if (::msp::testing::ManticoreServer::required()) {                            \
        FAIL() << "MSP_REQUIRE_SERVER=1: " << ::msp::testing::ManticoreServer::missing_reason(); \
      } else {                                                                      \
        GTEST_SKIP() << ::msp::testing::ManticoreServer::missing_reason();          \
      }                                                                             \
    }                                                                               \
  } while (false)
