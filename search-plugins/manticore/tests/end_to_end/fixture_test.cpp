// The real-server fixture itself: ports (a collision moves the second
// server), restart on the same port and data, a hard kill, the authenticated
// instance, and nothing left behind however the test program ends.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "support/manticore_server.h"

namespace msp::testing {
namespace {

namespace fs = std::filesystem;

// True while `pid` is a live process (a zombie counts as gone).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// Cleanup after a program ends runs in other processes; give it time
// (generously: this waits for an outcome, it measures nothing).
bool eventually(const auto& condition) {
  for (int i = 0; i < 600; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

int count_of(const std::string& answer_body) {
  // "total":N of the first result set of a raw SQL answer.
  const std::size_t at = answer_body.find("\"total\":");
  return at == std::string::npos ? -1 : std::stoi(answer_body.substr(at + 8));
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override { MSP_NEED_MANTICORE(); }
};

TEST_F(Fixture, StartsOnItsOwnPortsAndLeavesNothing) {
  pid_t pid = -1;
  std::string folder;
  {
    ManticoreServer a, b;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    pid = a.pid();
    folder = a.folder();
    EXPECT_NE(a.http_port(), b.http_port());
    EXPECT_NE(a.http_port(), a.mysql_port());
    EXPECT_EQ(a.url(), "http://127.0.0.1:" + std::to_string(a.http_port()));
    EXPECT_EQ(a.plugin_config(), R"({"url":")" + a.url() + R"("})");
    EXPECT_EQ(a.http("GET", "/").status, 200);
    const HttpAnswer version = a.sql("SHOW STATUS LIKE 'version'");
    EXPECT_EQ(version.status, 200) << version.body << version.error;
    EXPECT_NE(version.body.find("\"Counter\":\"version\""), std::string::npos) << version.body;
    EXPECT_TRUE(fs::exists(folder + "/manticore.conf"));
  }
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(fs::exists(folder));
}

// searchd shares a port that another server holds (SO_REUSEPORT) instead of
// failing; a second fixture given the first one's ports must move, or some
// requests meant for one server would land in the other's tables.
TEST_F(Fixture, ASecondServerOnAHeldPortMovesToPortsOfItsOwn) {
  ManticoreServer first, second;
  ASSERT_TRUE(first.start());
  ASSERT_EQ(first.sql("CREATE TABLE only_in_first (id BIGINT, name STRING)").status, 200);
  second.with_ports(first.http_port(), first.mysql_port());
  ASSERT_TRUE(second.start());
  for (const int port : {second.http_port(), second.mysql_port()}) {
    EXPECT_NE(port, first.http_port());
    EXPECT_NE(port, first.mysql_port());
  }
  for (int i = 0; i < 40; ++i) {
    EXPECT_NE(first.sql("SHOW TABLES").body.find("only_in_first"), std::string::npos) << "request " << i;
    EXPECT_EQ(second.sql("SHOW TABLES").body.find("only_in_first"), std::string::npos) << "request " << i;
  }
}

TEST_F(Fixture, RestartKeepsPortAndData) {
  ManticoreServer server;
  ASSERT_TRUE(server.start());
  const int port = server.http_port();
  const pid_t first = server.pid();
  ASSERT_EQ(server.sql("CREATE TABLE kept (id BIGINT, name STRING)").status, 200);
  ASSERT_EQ(server.sql("INSERT INTO kept (id, name) VALUES (1, 'a'), (2, 'b')").status, 200);

  ASSERT_TRUE(server.restart());
  EXPECT_EQ(server.http_port(), port);
  EXPECT_NE(server.pid(), first);
  EXPECT_FALSE(alive(first));
  EXPECT_EQ(count_of(server.sql("SELECT * FROM kept").body), 2);
}

TEST_F(Fixture, KillEndsTheServerAtOnceAndStartBringsItBack) {
  ManticoreServer server;
  ASSERT_TRUE(server.start());
  const pid_t pid = server.pid();
  ASSERT_EQ(server.sql("CREATE TABLE survivor (id BIGINT, name STRING)").status, 200);
  server.kill();
  EXPECT_FALSE(server.running());
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(server.http("GET", "/").status, 0);
  ASSERT_TRUE(server.start());
  const HttpAnswer tables = server.sql("SHOW TABLES");
  EXPECT_NE(tables.body.find("survivor"), std::string::npos) << tables.body;
}

TEST_F(Fixture, AuthenticatedInstanceAcceptsOnlyItsUser) {
  ManticoreServer server;
  server.with_auth("alice", "secret1");
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.plugin_config(),
            R"({"url":")" + server.url() + R"(","username":"alice","password":"secret1"})");
  EXPECT_EQ(server.sql("SHOW TABLES").status, 200);
  const HttpAnswer anonymous = http_request(server.http_port(), "GET", "/");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, R"({"error":"Authorization header field missed"})");
  const HttpAnswer wrong = http_request(server.http_port(), "GET", "/", {}, {}, Credentials{"alice", "wrong-1"});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, R"x({"error":"Access denied for user 'alice' (using password: YES)"})x");

  ASSERT_TRUE(server.restart());  // the user lives in the data folder
  EXPECT_EQ(server.sql("SHOW TABLES").status, 200);
}

// However the test program ends, its server and folder go with it. A forked
// copy of this program starts a server, reports its process and folder, then
// ends without running any cleanup of its own.
TEST_F(Fixture, NothingOutlivesAProgramThatEndsAbruptly) {
  enum class End { kAbort, kKilled, kQuickExit };
  const std::pair<End, const char*> ends[] = {
      {End::kAbort, "abort()"}, {End::kKilled, "SIGKILL"}, {End::kQuickExit, "_exit(0)"}};
  for (const auto& [end, name] : ends) {
    SCOPED_TRACE(name);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      auto* server = new ManticoreServer;  // never destroyed
      if (!server->start()) ::_exit(3);
      const std::string line = std::to_string(server->pid()) + " " + server->folder() + "\n";
      (void)!::write(report[1], line.data(), line.size());
      if (end == End::kAbort) std::abort();
      if (end == End::kQuickExit) ::_exit(0);
      ::pause();  // killed by the parent
      ::_exit(0);
    }
    ::close(report[1]);
    std::string line;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
      line.append(buffer, static_cast<std::size_t>(n));
      if (line.find('\n') != std::string::npos) break;
    }
    ::close(report[0]);
    if (end == End::kKilled) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_NE(line.find(' '), std::string::npos) << "the child did not start its server";
    const pid_t server = std::stoi(line.substr(0, line.find(' ')));
    const std::string folder = line.substr(line.find(' ') + 1, line.size() - line.find(' ') - 2);
    EXPECT_TRUE(eventually([&] { return !alive(server); })) << "server " << server << " still runs";
    EXPECT_TRUE(eventually([&] { return !fs::exists(folder); })) << folder << " is still there";
  }
}

}  // namespace
}  // namespace msp::testing
