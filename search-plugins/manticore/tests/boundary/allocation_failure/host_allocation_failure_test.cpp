// Allocation failures in the command-line host: its export and import run
// with the nth allocation of the host's main thread failing (the allocator
// preloaded into it, failing_allocator_preload.cpp), for every n the run
// reaches. Each run must end with a message and an exit status of its own
// (never an abort or a crash), say truly what it wrote, and a run that gets
// through must give the output of a run without a failure. The runs are
// processes of their own, a few at once, each against a server of its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/run_command.h"

extern char** environ;

namespace msp::testing {
namespace {

// The count, then the two pages of three of an export with --page-size 3 (the
// recorded scan pages 390, ids 1 to 3, and 391, ids 4 and 5); each document an
// upsert writes.
Reply answer_for(const RecordedRequest& request) {
  if (request.target == "/replace") return Reply::recorded("40-replace-doc1.txt");
  if (request.body.find(R"("limit":0)") != std::string::npos) return Reply::recorded("79-search-limit0-sorted.txt");
  if (request.body.find(R"({"gt":3})") != std::string::npos) return Reply::recorded("391-demo-search.txt");
  return Reply::recorded("390-demo-search.txt");
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct HostRun {
  Outcome outcome;
  std::string report;    // "fired\n", "not reached\n", or "" when the run never got to say
  std::size_t sent = 0;  // requests the server got meanwhile
};

// One worker: a server, its files, and runs of the host one after another.
class Worker {
 public:
  explicit Worker(int index) : base_(::testing::TempDir() + "host_allocation_failure_" +
                                     std::to_string(::getpid()) + "_" + std::to_string(index)) {}
  ~Worker() {
    for (const char* suffix : {".in", ".out", ".err", ".report"}) std::remove((base_ + suffix).c_str());
  }

  // The host with `arguments`, standard input `input`, allocation `n`
  // failing (0: none).
  HostRun run(const std::vector<std::string>& arguments, const std::string& input, std::uint64_t n) {
    std::ofstream(base_ + ".in", std::ios::binary) << input;
    std::remove((base_ + ".report").c_str());
    std::vector<std::string> args = {MSP_HOST_PROGRAM, "--config", R"({"url":")" + server_.url() + R"("})"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + MSP_FAILING_ALLOCATOR_PRELOAD,
                                    "MSP_FAIL_ALLOCATION=" + std::to_string(n),
                                    "MSP_FAIL_ALLOCATION_REPORT=" + base_ + ".report"};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v = *e;
      if (!v.starts_with("LD_PRELOAD=") && v.find("_PROXY=") == std::string_view::npos &&
          v.find("_proxy=") == std::string_view::npos) {
        env.emplace_back(v);
      }
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, (base_ + ".in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, (base_ + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (base_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::size_t before = server_.requests().size();
    HostRun r;
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) == 0 && waitpid(pid, &status, 0) == pid) {
      r.outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&files);
    r.outcome.out = read_file(base_ + ".out");
    r.outcome.err = read_file(base_ + ".err");
    r.report = read_file(base_ + ".report");
    r.sent = server_.requests().size() - before;
    return r;
  }

 private:
  LoopbackServer server_{[](const RecordedRequest& request) { return answer_for(request); }};
  std::string base_;
};

// "stopped after N documents" of a message, or -1.
long documents_stopped_after(const std::string& err) {
  std::smatch m;
  static const std::regex kAfter("stopped after ([0-9]+) documents");
  return std::regex_search(err, m, kAfter) ? std::stol(m[1]) : -1;
}

using Check = std::function<void(const HostRun& run, const HostRun& right, const std::string& context)>;

// Every allocation point of the run, each judged by the rules above and by
// `check` when it stopped. Returns the number of points.
std::uint64_t every_point(const std::vector<std::string>& arguments, const std::string& input, const Check& check) {
  const HostRun right = Worker(0).run(arguments, input, 0);
  EXPECT_EQ(right.outcome.status, 0) << right.outcome.err;
  const std::string summary = lines(right.outcome.err).empty() ? "" : lines(right.outcome.err).back().substr(0, 40);

  std::atomic<std::uint64_t> next{1};
  std::atomic<std::uint64_t> end{~std::uint64_t{0}};  // the first point not reached
  std::atomic<std::size_t> stopped{0};
  std::mutex mu;  // the test's assertions, from every worker
  auto work = [&](int index) {
    Worker worker(index);
    for (std::uint64_t n; (n = next++) < end.load() && n < 100'000;) {
      const HostRun r = worker.run(arguments, input, n);
      const std::string context = "allocation " + std::to_string(n) + " failing: " + r.outcome.err;
      std::lock_guard lock(mu);
      if (r.report == "not reached\n") {
        // Past the last point: as without a failure.
        EXPECT_EQ(r.outcome.status, right.outcome.status) << context;
        EXPECT_EQ(r.outcome.out, right.outcome.out) << context;
        std::uint64_t seen = end.load();
        while (n < seen && !end.compare_exchange_weak(seen, n)) {
        }
        continue;
      }
      // An abort or a crash never gets to report.
      EXPECT_EQ(r.report, "fired\n") << context << " (status " << r.outcome.status << ")";
      if (r.outcome.status == 0) {
        // Got through: as a run without a failure (a library may have said
        // something of its own on the way).
        EXPECT_EQ(r.outcome.out, right.outcome.out) << context;
        EXPECT_NE(r.outcome.err.find(summary), std::string::npos) << context;
        continue;
      }
      ++stopped;
      // Stopped: with a status of its own and a last line that says why.
      EXPECT_TRUE(r.outcome.status == 1 || r.outcome.status == 2) << context;
      const std::vector<std::string> err = lines(r.outcome.err);
      EXPECT_TRUE(!err.empty() && (err.back().starts_with("search-plugin: ") ||
                                   err.back().starts_with("[search-plugin] init failed: ")))
          << context;
      check(r, right, context);
    }
  };
  const int workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u));
  std::vector<std::thread> threads;
  for (int i = 1; i <= workers; ++i) threads.emplace_back(work, i);
  for (std::thread& t : threads) t.join();
  EXPECT_LT(end.load(), 100'000u) << "the run never got through";
  std::printf("%s: %llu allocation points, %zu runs stopped\n", arguments.front().c_str(),
              static_cast<unsigned long long>(end.load() - 1), stopped.load());
  return end.load() - 1;
}

TEST(HostAllocationFailure, AnExportEndsWithAMessageAndItsCompleteLines) {
  const std::vector<std::string> arguments = {"export", "impressions", "--page-size", "3", "--filter",
                                              R"({"kind":"condition","field":"kind","op":"eq","value":"post"})"};
  EXPECT_GT(every_point(arguments, "", [](const HostRun& r, const HostRun& right, const std::string& context) {
              // What was written is whole lines of the right output, as many as
              // the message says.
              EXPECT_TRUE(right.outcome.out.starts_with(r.outcome.out)) << context;
              EXPECT_TRUE(r.outcome.out.empty() || r.outcome.out.ends_with("\n")) << context;
              const long after = documents_stopped_after(r.outcome.err);
              if (after >= 0) {
                EXPECT_EQ(static_cast<std::size_t>(after), lines(r.outcome.out).size()) << context;
              }
            }),
            100u);
}

// The same with batches sent two at a time, from threads of the host's own.
TEST(HostAllocationFailure, AnImportEndsWithAMessageThatSaysWhatWasWritten) {
  std::string input;
  for (int id = 1; id <= 3; ++id) {
    input += R"({"id":")" + std::to_string(id) + R"(","source":{"rank":)" + std::to_string(id) + "}}\n";
  }
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    EXPECT_GT(every_point({"import", "impressions", "--batch-size", "2", "--jobs", jobs}, input,
                          [](const HostRun& r, const HostRun&, const std::string& context) {
                            // Never more said to be written than the server was sent.
                            const long after = documents_stopped_after(r.outcome.err);
                            if (after >= 0) {
                              EXPECT_LE(static_cast<std::size_t>(after), r.sent) << context;
                            }
                          }),
              100u);
  }
}

}  // namespace
}  // namespace msp::testing
